#include "panel_rows.h"

#include <QStringList>

#include "app/drive_report_generator.h"
#include "device/text.h"
#include "tools/itdt_command_runner.h"
#include "tools/text_format.h"

using Kind = TapeStatus::Kind;
using R = ITDTCommandRunner;
using Report = DriveReportGenerator;

namespace {

const QString kDash = QStringLiteral("-");
const QString kDot = QStringLiteral(u" · ");

template <typename T>
QString number(const std::optional<T> &v)
{
    return v ? QString::number(*v) : kDash;
}

template <typename T, typename F>
QString orDash(const std::optional<T> &v, F format)
{
    return v ? format(*v) : kDash;
}

// Text a drive or a cartridge reports, as the panels show it: its control
// characters escaped ("\x1b", "\n"), as the drive reports write them.
QString text(const QString &v) { return escapeControlCharacters(v); }
QString text(const std::optional<QString> &v) { return v ? text(*v) : kDash; }

QString megabytes(const std::optional<std::uint64_t> &v) { return orDash(v, Report::formatMegabytes); }
QString dataSize(const std::optional<std::uint64_t> &v) { return orDash(v, R::dataSizeText); }
QString density(const std::optional<std::uint64_t> &v)
{
    return orDash(v, [](std::uint64_t code) { return R::densityCodeName(std::uint8_t(code & 0xFF)); });
}
QString hex8(const std::optional<std::uint64_t> &v)
{
    return orDash(v, [](std::uint64_t x) { return cFormat("0x%08llX", (unsigned long long)x); });
}

// A field of the cartridge memory, absent without one.
template <typename T>
std::optional<T> mam(const TapeDrive &drive, std::optional<T> MAMAttributes::*field)
{
    return drive.mamData() ? (*drive.mamData()).*field : std::nullopt;
}
template <typename T>
std::optional<T> health(const TapeDrive &drive, std::optional<T> DriveHealthData::*field)
{
    return drive.healthData() ? (*drive.healthData()).*field : std::nullopt;
}
// The cartridge memory's value, else the LOG SENSE value of the same name.
template <typename T, typename U>
std::optional<std::uint64_t> mamElseHealth(const TapeDrive &drive, std::optional<T> MAMAttributes::*m,
                                           std::optional<U> DriveHealthData::*h)
{
    if (const auto v = mam(drive, m))
        return std::uint64_t(*v);
    if (const auto v = health(drive, h))
        return std::uint64_t(*v);
    return std::nullopt;
}

// "0", or the count with a marker after a blank.
QString marked(std::uint64_t count, const char16_t *marker)
{
    if (count == 0)
        return QStringLiteral("0");
    return QString::number(count) + u' ' + QString::fromUtf16(marker);
}
constexpr const char16_t *kWarning = u"⚠";
constexpr const char16_t *kInfo = u"ℹ";

QString mamText(const TapeDrive &drive, std::optional<QString> (MAMAttributes::*fn)() const)
{
    if (!drive.mamData())
        return kDash;
    return text((*drive.mamData().*fn)());
}

}  // namespace

QString volumeSizeText(std::int64_t bytes)
{
    const double gigabytes = double(bytes) / 1e9;
    if (gigabytes < 1000)
        return cFormat("%.1f GB", gigabytes);
    return cFormat("%.2f TB", gigabytes / 1000);
}

// ---- tape status banner -----------------------------------------------------

QString TapeStatusBannerValues::statusText(const TapeStatus &status)
{
    switch (status.kind()) {
    case Kind::loaded: return QStringLiteral("Tape Present - Ready for operation");
    case Kind::mounted: return QStringLiteral("Mounted");
    case Kind::notReady: return QStringLiteral("Tape seated, not loaded");
    case Kind::empty: return QStringLiteral("No tape loaded");
    case Kind::needsFormat: return QStringLiteral("Tape Present - Requires formatting");
    case Kind::loading: return QStringLiteral("Loading...");
    case Kind::characterising: return QStringLiteral(u"Characterising tape — please wait");
    case Kind::unknown:
    case Kind::driveInUse: return status.displayText();
    }
    return status.displayText();
}

QString TapeStatusBannerValues::statusIcon(const TapeStatus &status)
{
    switch (status.kind()) {
    case Kind::loaded: return QStringLiteral("arrow.up.circle.fill");
    case Kind::mounted: return QStringLiteral("checkmark.circle.fill");
    case Kind::notReady: return QStringLiteral("clock.fill");
    case Kind::empty: return QStringLiteral("tray");
    case Kind::needsFormat: return QStringLiteral("exclamationmark.triangle.fill");
    case Kind::loading: return QStringLiteral("arrow.down.circle.fill");
    case Kind::characterising: return QStringLiteral("arrow.clockwise.circle.fill");
    case Kind::unknown:
    case Kind::driveInUse: return QStringLiteral("questionmark.circle");
    }
    return QStringLiteral("questionmark.circle");
}

PanelColor TapeStatusBannerValues::statusTint(const TapeStatus &status)
{
    switch (status.kind()) {
    case Kind::loaded: return {PanelColor::Role::accent};
    case Kind::mounted: return PanelColor::green();
    case Kind::notReady:
    case Kind::needsFormat:
    case Kind::loading:
    case Kind::characterising: return PanelColor::orange();
    case Kind::empty:
    case Kind::unknown:
    case Kind::driveInUse: return PanelColor::secondary();
    }
    return PanelColor::secondary();
}

// ---- drive card -------------------------------------------------------------

bool DriveCardRows::tapePresent(const TapeDrive &drive)
{
    const Kind k = drive.tapeStatus().kind();
    return tapeIsPresentForMetrics(drive.tapeStatus()) || k == Kind::characterising;
}

PanelRows DriveCardRows::driveRows(const TapeDrive &drive)
{
    const PanelColor secondary = PanelColor::secondary();
    PanelRows rows{{QStringLiteral("FW"), drive.firmwareDisplayText(), secondary}};
    const auto &h = drive.healthData();
    if (h && h->serialNumbersDiffer() == true) {
        rows.append({QStringLiteral("S/N"), *h->mfgSerialNumber, secondary});
        rows.append({QStringLiteral("Lib S/N"), *h->librarySerialNumber, secondary});
    } else {
        rows.append({QStringLiteral("S/N"), drive.serialNumber().isEmpty() ? kDash : drive.serialNumber(), secondary});
    }
    return rows;
}

PanelRows DriveCardRows::tapeRows(const TapeDrive &drive)
{
    PanelRows rows;
    if (drive.volumeLabel())
        rows.append({QStringLiteral("BAR"), text(*drive.volumeLabel()), PanelColor::primary()});
    if (drive.ltfsVolumeName())
        rows.append({QStringLiteral("VOL"), text(*drive.ltfsVolumeName()), PanelColor::primary()});
    return rows;
}

PanelRows DriveCardRows::healthRows(const TapeDrive &drive)
{
    PanelRows rows;
    const auto &h = drive.healthData();
    if (!h)
        return rows;
    const PanelColor secondary = PanelColor::secondary();
    if (const auto t = h->temperatureText())
        rows.append({QStringLiteral("TMP"), *t,
                     DriveCardViewValues::temperatureColor(h->temperatureCelsius, h->referenceTemperatureCelsius)});
    if (h->relativeHumidityPercent)
        rows.append({QStringLiteral("HUM"), QString::number(*h->relativeHumidityPercent) + u'%', secondary});
    if (const auto poh = h->powerOnText()) {
        QString value = *poh;
        if (h->loadCount)
            value += kDot + QString::number(*h->loadCount) + QStringLiteral(" loads");
        rows.append({QStringLiteral("POH"), value, secondary});
    }
    if (h->driveLifetimeMBWritten && h->driveLifetimeMBRead)
        rows.append({QStringLiteral("W/R"), Report::formatMegabytes(*h->driveLifetimeMBWritten) + QStringLiteral(" / ")
                                                + Report::formatMegabytes(*h->driveLifetimeMBRead),
                     secondary});
    if (!tapePresent(drive))
        return rows;
    if (h->mediaOptimisationStatus) {
        switch (*h->mediaOptimisationStatus) {
        case MediaOptimisationStatus::notNeeded:
            rows.append({QStringLiteral("OPT"), QStringLiteral("Characterised"), secondary});
            break;
        case MediaOptimisationStatus::needed:
            rows.append({QStringLiteral("OPT"), QStringLiteral("Needs characterisation"), PanelColor::orange()});
            break;
        case MediaOptimisationStatus::inProgress:
            rows.append({QStringLiteral("OPT"), QStringLiteral("In progress"), PanelColor::yellow()});
            break;
        }
    }
    if (h->writeErrorsUncorrected > 0 || h->readErrorsUncorrected > 0)
        rows.append({QStringLiteral("ERR"), QStringLiteral("W:") + QString::number(h->writeErrorsUncorrected)
                                                + QStringLiteral(" R:") + QString::number(h->readErrorsUncorrected),
                     PanelColor::orange()});
    return rows;
}

std::optional<PanelRow> DriveCardRows::wormRow(const TapeDrive &drive)
{
    if (drive.healthData() && drive.healthData()->isWORM && tapePresent(drive))
        return PanelRow{QStringLiteral("TYPE"), QStringLiteral("WORM"), PanelColor::purple()};
    return std::nullopt;
}

PanelRows DriveCardRows::mediaRows(const TapeDrive &drive)
{
    const auto row = [](const char *label, const std::optional<QString> &value) {
        return value ? PanelRow{QLatin1String(label), text(*value), PanelColor::secondary()}
                     : PanelRow{QLatin1String(label), kDash, PanelColor::secondary(0.4)};
    };
    const auto loads = mam(drive, &MAMAttributes::loadCount);
    return {row("MFR", mam(drive, &MAMAttributes::manufacturer)),
            row("CSN", mam(drive, &MAMAttributes::mediumSerial)),
            row("CAP", DriveCardViewValues::mediaCapacitySummary(drive)),
            row("LDS", loads ? std::optional(QString::number(*loads)) : std::nullopt)};
}

// ---- media detail strip -----------------------------------------------------

QString MediaDetailStripRows::tapeAlertText(const DriveHealthData &health)
{
    if (health.tapeAlertFlags.isEmpty())
        return QStringLiteral("None");
    return QString::number(health.tapeAlertFlags.size()) + QStringLiteral(" flag(s)");
}

QString MediaDetailStripRows::retriesText(std::uint64_t count)
{
    return marked(count, count > 600 ? kWarning : kInfo);
}

QString MediaDetailStripRows::permanentErrorsText(std::uint64_t count)
{
    return marked(count, count > 10 ? kWarning : kInfo);
}

PanelRows MediaDetailStripRows::rows(TapeMetricPanelValues::MediaMetric metric, const TapeDrive &drive)
{
    using M = TapeMetricPanelValues::MediaMetric;
    const auto row = [](const char *label, const QString &value) { return PanelRow{QLatin1String(label), value, {}}; };
    const auto &h = drive.healthData();
    switch (metric) {
    case M::remaining: {
        PanelRows rows;
        if (const auto space = drive.mountedVolumeSpaceReading()) {
            rows << row("Remaining", volumeSizeText(space->first) + QStringLiteral(" (mounted)"))
                 << row("Total", volumeSizeText(space->second));
        } else {
            QString remaining = kDash, maximum = kDash;
            if (const auto t = MediaDetailStripValues::remainingSpaceText(drive))
                remaining = *t;
            else if (const auto v = mam(drive, &MAMAttributes::remainingCapacityGB))
                remaining = R::capacityText(*v);
            if (const auto total = health(drive, &DriveHealthData::totalNativeCapacityMB))
                maximum = Report::formatMegabytes(*total);
            else if (const auto v = mam(drive, &MAMAttributes::maximumCapacityGB))
                maximum = R::capacityText(*v);
            rows << row("Remaining", remaining) << row("Maximum", maximum);
        }
        rows << row("Formatted", density(mam(drive, &MAMAttributes::formattedDensityCode)))
             << row("Init count", number(mam(drive, &MAMAttributes::initCount)))
             << row("TDS ver", number(mam(drive, &MAMAttributes::mediumOptimizationVersion)));
        return rows;
    }
    case M::loads:
        return {row("Load count", number(mamElseHealth(drive, &MAMAttributes::loadCount, &DriveHealthData::loadCount))),
                row("Last drive", mamText(drive, &MAMAttributes::lastLoadDriveSerialText)),
                row("Medium type", mamText(drive, &MAMAttributes::mediumTypeText)),
                row("Init count", number(mam(drive, &MAMAttributes::initCount))),
                row("Vol ref", hex8(mam(drive, &MAMAttributes::volumeChangeRef)))};
    case M::motion:
        return {row("Tape motion", mamText(drive, &MAMAttributes::tapeMotionText)),
                row("Cart. serial", text(mam(drive, &MAMAttributes::mediumSerial))),
                row("Manufacturer", text(mam(drive, &MAMAttributes::manufacturer))),
                row("Mfr date", mamText(drive, &MAMAttributes::manufactureDateText)),
                row("Density", density(mam(drive, &MAMAttributes::mediumDensityCode)))};
    case M::throughput:
        return {row("Written (life)",
                    dataSize(mamElseHealth(drive, &MAMAttributes::lifetimeMBWritten, &DriveHealthData::lifetimeMBWritten))),
                row("Read (life)",
                    dataSize(mamElseHealth(drive, &MAMAttributes::lifetimeMBRead, &DriveHealthData::lifetimeMBRead))),
                row("Written (session)",
                    dataSize(mamElseHealth(drive, &MAMAttributes::sessionMBWritten, &DriveHealthData::sessionMBWritten))),
                row("Read (session)",
                    dataSize(mamElseHealth(drive, &MAMAttributes::sessionMBRead, &DriveHealthData::sessionMBRead)))};
    case M::health: {
        static const char *labels[] = {"EOD validity", "TapeAlert", "Wr recov. (lifetime)", "Wr perm. (lifetime)",
                                       "Rd recov. (lifetime)", "Rd perm. (lifetime)", "Servo rd perm. (session)",
                                       "Temperature", "Medium type", "App"};
        PanelRows rows;
        if (!tapeIsPresentForMetrics(drive.tapeStatus())) {
            for (const char *label : labels)
                rows << row(label, kDash);
            return rows;
        }
        const auto zero = [&](std::optional<std::uint64_t> DriveHealthData::*f) {
            return health(drive, f).value_or(0);
        };
        const std::uint64_t servo = saturatingAdd(zero(&DriveHealthData::readServoPermsOutbound),
                                                  zero(&DriveHealthData::readServoPermsInbound));
        rows << row(labels[0], mamText(drive, &MAMAttributes::eodValidityText))
             << row(labels[1], h ? tapeAlertText(*h) : kDash)
             << row(labels[2], retriesText(zero(&DriveHealthData::lifetimeWriteRetries)))
             << row(labels[3], permanentErrorsText(zero(&DriveHealthData::lifetimeUnrecoveredWriteErrors)))
             << row(labels[4], retriesText(zero(&DriveHealthData::lifetimeReadRetries)))
             << row(labels[5], permanentErrorsText(zero(&DriveHealthData::lifetimeUnrecoveredReadErrors)))
             << row(labels[6], marked(servo, kWarning))
             << row(labels[7], h ? text(h->temperatureText()) : kDash)
             << row(labels[8], mamText(drive, &MAMAttributes::mediumTypeText))
             << row(labels[9], MediaDetailStripValues::applicationText(drive));
        return rows;
    }
    }
    return {};
}

// ---- drive detail strip -----------------------------------------------------

bool DriveDetailStripRows::showsFootnote(DriveMetricPanelValues::DriveMetric metric, const TapeDrive &drive)
{
    return metric == DriveMetricPanelValues::DriveMetric::temp && drive.healthData()
           && drive.healthData()->temperatureCelsius;
}

PanelColor DriveDetailStripRows::valueColor(const QString &value)
{
    return value.toLower().contains(QLatin1String("fault")) ? PanelColor::red() : PanelColor::primary();
}

PanelRows DriveDetailStripRows::rows(DriveMetricPanelValues::DriveMetric metric, const TapeDrive &drive)
{
    using M = DriveMetricPanelValues::DriveMetric;
    const auto row = [](const char *label, const QString &value) { return PanelRow{QLatin1String(label), value, {}}; };
    const auto &h = drive.healthData();
    PanelRows rows;
    // A row shown only when its value is present.
    const auto optional = [&](const char *label, const auto &value, auto format) {
        if (value)
            rows << row(label, format(*value));
    };
    const auto plain = [](auto v) { return QString::number(v); };
    const auto duration = [](std::uint64_t s) { return DriveDetailStripValues::durationText(s); };
    switch (metric) {
    case M::poh:
        rows << row("Lifetime POH", h ? text(h->powerOnText()) : kDash);
        if (h) {
            optional("Lifetime (sec)", h->lifetimePowerOnSeconds, plain);
            optional("This session", h->sessionPowerOnSeconds, duration);
        }
        break;
    case M::loads:
        rows << row("Drive loads", number(health(drive, &DriveHealthData::loadCount)));
        if (h) {
            optional("Tape loads", h->volumeLifetimeMounts, plain);
            optional("Since last clean", h->mountsSinceClean, plain);
            optional("Written (lifetime)", h->lifetimeMBWritten, Report::formatMegabytes);
            optional("Read (lifetime)", h->lifetimeMBRead, Report::formatMegabytes);
        }
        break;
    case M::temp:
        if (h) {
            const auto t = h->temperatureCelsius;
            if (t && *t != 255)
                rows << row("Drive sensor", QString::number(*t) + QStringLiteral(u"°C"));
            if (t && *t >= 22 && *t <= 254)
                rows << row("Est. ambient", QString::number(*t - 21) + QStringLiteral(u"°C"));
            if (h->tempLifetimeMax && h->tempLifetimeMin)
                rows << row("Lifetime max/min", QString::number(*h->tempLifetimeMax) + QStringLiteral(u"°/")
                                                    + QString::number(*h->tempLifetimeMin) + QStringLiteral(u"°C"));
            if (h->tempPowerOnMax && h->tempPowerOnMin)
                rows << row("Session max/min", QString::number(*h->tempPowerOnMax) + QStringLiteral(u"°/")
                                                   + QString::number(*h->tempPowerOnMin) + QStringLiteral(u"°C"));
            optional("Humidity", h->relativeHumidityPercent,
                     [](std::uint32_t v) { return QString::number(v) + QStringLiteral("%RH"); });
            if (h->humidityLifetimeMax && h->humidityLifetimeMin)
                rows << row("Humidity lt. max/min", QString::number(*h->humidityLifetimeMax) + QStringLiteral("%/")
                                                        + QString::number(*h->humidityLifetimeMin) + u'%');
        }
        if (rows.isEmpty())
            rows << row("Temperature", kDash);
        break;
    case M::powerCycles:
        rows << row("Lifetime cycles", number(health(drive, &DriveHealthData::lifetimePowerCycles)));
        if (h) {
            optional("Lifetime POH (sec)", h->lifetimePowerOnSeconds, plain);
            optional("This session", h->sessionPowerOnSeconds, duration);
            optional("Reset seconds", h->resetSeconds, plain);
        }
        break;
    case M::cleaning:
        rows << row("Required", h && h->cleaningRequired ? QStringLiteral("Yes") : QStringLiteral("No"))
             << row("Ops lifetime", number(health(drive, &DriveHealthData::lifetimeCleaningOps)))
             << row("Tape loads", number(health(drive, &DriveHealthData::cleaningTapeLoads)));
        if (h) {
            optional("MMH since clean", h->mmhSinceLastClean,
                     [](std::uint32_t v) { return QString::number(v) + u'h'; });
            optional("Written since clean", h->mbWrittenSinceClean, Report::formatMegabytes);
            optional("Read since clean", h->mbReadSinceClean, Report::formatMegabytes);
            optional("Loads since clean", h->mountsSinceClean, plain);
        }
        break;
    case M::health: {
        const auto element = [](std::uint8_t count) {
            if (count == 0)
                return QStringLiteral("OK");
            return QString::number(count) + (count == 1 ? QStringLiteral(" fault") : QStringLiteral(" faults"));
        };
        if (h) {
            optional("Open data writers", h->openDataWriters, element);
            optional("Open data readers", h->openDataReaders, element);
            optional("Open servo readers", h->openServoReaders, element);
            optional("Short data readers", h->shortedDataReaders, element);
            optional("Short servo rdr", h->shortedServoReaders, element);
        }
        const std::pair<const char *, std::uint16_t> flags[] = {
            {"Hardware A", 30}, {"Hardware B", 31}, {"Memory chip", 15}, {"Loader HW", 42}, {"Diag. required", 39}};
        for (const auto &[label, id] : flags) {
            bool active = false;
            if (h)
                for (const TapeAlertFlag &f : h->tapeAlertFlags)
                    active = active || f.id == id;
            rows << row(label, active ? QStringLiteral("! Active") : QStringLiteral("OK"));
        }
        break;
    }
    }
    return rows;
}

// ---- cartridge memory panel -------------------------------------------------

QString MAMDisclosurePanelRows::tapeSummary(const TapeDrive &drive)
{
    QStringList parts;
    if (const auto percent = TapeMetricPanelValues::remainingPercentText(drive))
        parts << *percent + QStringLiteral(" remaining");
    if (const auto loads = mamElseHealth(drive, &MAMAttributes::loadCount, &DriveHealthData::loadCount))
        parts << QStringLiteral("Load #") + QString::number(*loads);
    if (drive.mamData())
        if (const auto eod = drive.mamData()->eodValidityText())
            parts << QStringLiteral("EOD: ") + *eod;
    return parts.isEmpty() ? QStringLiteral("No tape data") : parts.join(kDot);
}

QString MAMDisclosurePanelRows::mediaSummary(const TapeDrive &drive)
{
    QStringList parts;
    if (const auto v = mam(drive, &MAMAttributes::manufacturer))
        parts << text(*v);
    if (const auto v = mam(drive, &MAMAttributes::mediumSerial))
        parts << text(*v);
    if (const auto v = mam(drive, &MAMAttributes::mediumDensityCode))
        parts << density(v);
    return parts.isEmpty() ? kDash : parts.join(kDot);
}

QString MAMDisclosurePanelRows::labelSummary(const TapeDrive &drive)
{
    QStringList parts;
    if (const auto v = mam(drive, &MAMAttributes::userLabel))
        parts << text(*v);
    if (drive.mamData())
        if (const auto v = drive.mamData()->lastWrittenText())
            parts << QStringLiteral("last written ") + *v;
    if (const auto v = mam(drive, &MAMAttributes::appName))
        parts << text(*v);
    return parts.isEmpty() ? QStringLiteral("No host attributes written") : parts.join(kDot);
}

MAMDisclosurePanelRows::CapacityFigures MAMDisclosurePanelRows::capacityFigures(const TapeDrive &drive)
{
    if (const auto space = drive.mountedVolumeSpaceReading())
        return {volumeSizeText(space->first), volumeSizeText(space->second),
                double(space->first) / double(space->second)};
    if (const auto capacity = healthCapacity(drive)) {
        const auto [total, used] = *capacity;
        return {Report::formatMegabytes(total - used), Report::formatMegabytes(total),
                double(total - used) / double(total)};
    }
    const auto remaining = mam(drive, &MAMAttributes::remainingCapacityGB);
    const auto maximum = mam(drive, &MAMAttributes::maximumCapacityGB);
    if (remaining && maximum && *maximum != 0)
        return {R::capacityText(*remaining), R::capacityText(*maximum), double(*remaining) / double(*maximum)};
    return {kDash, kDash, std::nullopt};
}

PanelRows MAMDisclosurePanelRows::tapeRows(const TapeDrive &drive)
{
    const auto row = [](const char *label, const QString &value, std::optional<PanelColor> color = {}) {
        return PanelRow{QLatin1String(label), value, color};
    };
    const auto eod = mam(drive, &MAMAttributes::eodValidity);
    PanelRows rows{
        row("Load count", number(mamElseHealth(drive, &MAMAttributes::loadCount, &DriveHealthData::loadCount))),
        row("Init count", number(mam(drive, &MAMAttributes::initCount))),
        row("Formatted", density(mam(drive, &MAMAttributes::formattedDensityCode))),
        row("Medium type", mamText(drive, &MAMAttributes::mediumTypeText)),
        row("EOD validity", mamText(drive, &MAMAttributes::eodValidityText),
            eod && *eod != 1 ? std::optional(PanelColor::orange()) : std::nullopt),
        row("Tape motion", mamText(drive, &MAMAttributes::tapeMotionText)),
        row("Written (life)",
            dataSize(mamElseHealth(drive, &MAMAttributes::lifetimeMBWritten, &DriveHealthData::lifetimeMBWritten))),
        row("Read (life)",
            dataSize(mamElseHealth(drive, &MAMAttributes::lifetimeMBRead, &DriveHealthData::lifetimeMBRead))),
        row("Written (session)",
            dataSize(mamElseHealth(drive, &MAMAttributes::sessionMBWritten, &DriveHealthData::sessionMBWritten))),
        row("Read (session)",
            dataSize(mamElseHealth(drive, &MAMAttributes::sessionMBRead, &DriveHealthData::sessionMBRead))),
    };
    const auto &h = drive.healthData();
    const auto counter = [&](std::uint64_t DriveHealthData::*f) { return marked(h ? (*h).*f : 0, kWarning); };
    rows << row("Wr ECC (session)", counter(&DriveHealthData::writeErrorsCorrected))
         << row("Wr uncorr. (session)", counter(&DriveHealthData::writeErrorsUncorrected))
         << row("Rd ECC (session)", counter(&DriveHealthData::readErrorsCorrected))
         << row("Rd uncorr. (session)", counter(&DriveHealthData::readErrorsUncorrected));
    if (h && h->volumeWriteServoErrors)
        rows << row("Wr servo (lifetime)", marked(*h->volumeWriteServoErrors, kInfo));
    if (h && h->volumeWriteServoPerms)
        rows << row("Wr servo perm. (lifetime)", marked(*h->volumeWriteServoPerms, kWarning));
    return rows;
}

PanelRows MAMDisclosurePanelRows::mediaRows(const TapeDrive &drive)
{
    const auto bytes = mam(drive, &MAMAttributes::mamCapacityBytes);
    return {{QStringLiteral("Cart. serial"), text(mam(drive, &MAMAttributes::mediumSerial)), {}},
            {QStringLiteral("Manufacturer"), text(mam(drive, &MAMAttributes::manufacturer)), {}},
            {QStringLiteral("Mfr date"), mamText(drive, &MAMAttributes::manufactureDateText), {}},
            {QStringLiteral("Native density"), density(mam(drive, &MAMAttributes::mediumDensityCode)), {}},
            {QStringLiteral("MAM capacity"), bytes ? QString::number(*bytes) + QStringLiteral(" B") : kDash, {}}};
}

PanelRows MAMDisclosurePanelRows::labelRows(const TapeDrive &drive)
{
    return {{QStringLiteral("User label"), text(mam(drive, &MAMAttributes::userLabel)), {}},
            {QStringLiteral("App name"), text(mam(drive, &MAMAttributes::appName)), {}},
            {QStringLiteral("App version"), text(mam(drive, &MAMAttributes::appVersion)), {}},
            {QStringLiteral("Last written"), mamText(drive, &MAMAttributes::lastWrittenText), {}},
            {QStringLiteral("Owning host"), text(mam(drive, &MAMAttributes::owningHost)), {}},
            {QStringLiteral("Barcode"), text(mam(drive, &MAMAttributes::barcode)), {}}};
}

PanelRows MAMDisclosurePanelRows::historyRows(const TapeDrive &drive)
{
    return {{QStringLiteral("Last load"), mamText(drive, &MAMAttributes::lastLoadDriveSerialText), {}},
            {QStringLiteral("Vol ref"), hex8(mam(drive, &MAMAttributes::volumeChangeRef)), {}}};
}

// ---- drive information sheet ------------------------------------------------

QString DriveInfoSheetRows::identitySummary(const TapeDrive &drive)
{
    return drive.modelName() + QStringLiteral(u" · FW ") + drive.firmwareRevision();
}

QString DriveInfoSheetRows::usageSummary(const TapeDrive &drive)
{
    const auto &h = drive.healthData();
    if (!h)
        return kDash;
    QStringList parts;
    if (const auto poh = h->powerOnText())
        parts << *poh;
    if (h->loadCount)
        parts << QString::number(*h->loadCount) + QStringLiteral(" loads");
    if (h->temperatureCelsius && *h->temperatureCelsius != 255)
        parts << QString::number(*h->temperatureCelsius) + QStringLiteral(u"°C");
    return parts.isEmpty() ? kDash : parts.join(kDot);
}

QString DriveInfoSheetRows::cleaningSummary(const TapeDrive &drive)
{
    const auto &h = drive.healthData();
    if (h && h->cleaningRequired)
        return QStringLiteral("Cleaning required");
    if (h && h->lifetimeCleaningOps)
        return QString::number(*h->lifetimeCleaningOps) + QStringLiteral(" cleaning ops");
    return QStringLiteral("No cleaning data");
}

QString DriveInfoSheetRows::errorsSummary(const TapeDrive &drive)
{
    const auto &h = drive.healthData();
    const auto zero = [&](std::optional<std::uint32_t> DriveHealthData::*f) { return h ? ((*h).*f).value_or(0) : 0u; };
    const std::uint32_t W = zero(&DriveHealthData::driveLifetimeWritePerms);
    const std::uint32_t R = zero(&DriveHealthData::driveLifetimeReadPerms);
    const std::uint32_t w = zero(&DriveHealthData::driveLifetimeWriteTemps);
    const std::uint32_t r = zero(&DriveHealthData::driveLifetimeReadTemps);
    const bool flags = h && !h->tapeAlertFlags.isEmpty();
    if (W == 0 && R == 0 && w == 0 && r == 0 && !flags)
        return QStringLiteral("No errors");
    return QStringLiteral("Write ") + QString::number(W) + u'/' + QString::number(w) + QStringLiteral(u" · Read ")
           + QString::number(R) + u'/' + QString::number(r) + QStringLiteral(" (perms/temps)");
}

QString DriveInfoSheetRows::connectivitySummary(const TapeDrive &drive)
{
    QStringList parts{rawValue(drive.connectionProtocol())};
    if (const auto &sas = drive.sasConnectivity())
        parts << sas->hbaShortName << QStringLiteral("Domain ") + QString::number(sas->sasDomain);
    if (drive.hbtlAddress())
        parts << *drive.hbtlAddress();
    if (const auto &h = drive.healthData()) {
        const std::uint32_t p0 = h->hostRecoveriesPort0.value_or(0), p1 = h->hostRecoveriesPort1.value_or(0);
        if (p0 != 0 || p1 != 0)
            parts << QStringLiteral("Recov: P0=") + QString::number(p0) + QStringLiteral(" P1=") + QString::number(p1);
    }
    return parts.join(kDot);
}

QString DriveInfoSheetRows::throughputSummary(const TapeDrive &drive)
{
    if (const auto written = health(drive, &DriveHealthData::driveLifetimeMBWritten))
        return Report::formatMegabytes(*written) + QStringLiteral(" written lifetime");
    return kDash;
}

PanelRows DriveInfoSheetRows::identityRows(const TapeDrive &drive)
{
    PanelRows rows{{QStringLiteral("Model"), drive.modelName(), {}}};
    const auto &h = drive.healthData();
    if (h && h->serialNumbersDiffer() == true) {
        rows << PanelRow{QStringLiteral("S/N"), *h->mfgSerialNumber, {}}
             << PanelRow{QStringLiteral("Lib S/N"), *h->librarySerialNumber, {}};
    } else {
        rows << PanelRow{QStringLiteral("Serial"), drive.serialNumber().isEmpty() ? kDash : drive.serialNumber(), {}};
    }
    rows << PanelRow{QStringLiteral("Firmware"), drive.firmwareDisplayText(), {}};
    if (drive.drivePartNumber())
        rows << PanelRow{QStringLiteral("Part No."), *drive.drivePartNumber(), {}};
    if (drive.driveEC())
        rows << PanelRow{QStringLiteral("EC"), *drive.driveEC(), {}};
    if (drive.driveMfgDate())
        rows << PanelRow{QStringLiteral("Mfg date"), DriveInfoSheetValues::mfgDateText(*drive.driveMfgDate()), {}};
    return rows;
}

PanelRows DriveInfoSheetRows::usageRows(const TapeDrive &drive)
{
    const auto &h = drive.healthData();
    PanelRows rows{{QStringLiteral("Power-on hours"), h ? text(h->powerOnText()) : kDash, {}},
                   {QStringLiteral("Drive loads"), number(health(drive, &DriveHealthData::loadCount)), {}},
                   {QStringLiteral("Power cycles"), number(health(drive, &DriveHealthData::lifetimePowerCycles)), {}}};
    if (!h)
        return rows;
    if (h->lifetimePowerOnSeconds)
        rows << PanelRow{QStringLiteral("POH (seconds)"), QString::number(*h->lifetimePowerOnSeconds), {}};
    if (const auto t = h->temperatureText())
        rows << PanelRow{QStringLiteral("Temperature"), *t, {}};
    if (h->relativeHumidityPercent)
        rows << PanelRow{QStringLiteral("Humidity"), QString::number(*h->relativeHumidityPercent) + u'%', {}};
    return rows;
}

PanelRows DriveInfoSheetRows::cleaningRows(const TapeDrive &drive)
{
    const auto &h = drive.healthData();
    const bool required = h && h->cleaningRequired;
    PanelRows rows{
        {QStringLiteral("Cleaning required"), required ? QStringLiteral("Yes") : QStringLiteral("No"),
         required ? std::optional(PanelColor::orange()) : std::nullopt},
        {QStringLiteral("Cleaning ops (lifetime)"), number(health(drive, &DriveHealthData::lifetimeCleaningOps)), {}},
        {QStringLiteral("Cleaning tape loads"), number(health(drive, &DriveHealthData::cleaningTapeLoads)), {}},
        {QStringLiteral("Loads since last clean"), number(health(drive, &DriveHealthData::mountsSinceClean)), {}}};
    if (h && h->mbWrittenSinceClean)
        rows << PanelRow{QStringLiteral("Written since clean"), Report::formatMegabytes(*h->mbWrittenSinceClean), {}};
    if (h && h->mbReadSinceClean)
        rows << PanelRow{QStringLiteral("Read since clean"), Report::formatMegabytes(*h->mbReadSinceClean), {}};
    return rows;
}

PanelRows DriveInfoSheetRows::errorsRows(const TapeDrive &drive)
{
    const auto &h = drive.healthData();
    const auto servo = [&](std::optional<std::uint64_t> DriveHealthData::*out,
                           std::optional<std::uint64_t> DriveHealthData::*in) {
        const std::uint64_t total = h ? saturatingAdd(((*h).*out).value_or(0), ((*h).*in).value_or(0)) : 0;
        return marked(total, kWarning);
    };
    const bool fault = h && h->hasHeadElementFault();
    return {
        {QStringLiteral("Write perms (hard)"), number(health(drive, &DriveHealthData::driveLifetimeWritePerms)), {}},
        {QStringLiteral("Read perms (hard)"), number(health(drive, &DriveHealthData::driveLifetimeReadPerms)), {}},
        {QStringLiteral("Load perms"), number(health(drive, &DriveHealthData::driveLifetimeLoadPerms)), {}},
        {QStringLiteral("Unload perms"), number(health(drive, &DriveHealthData::driveLifetimeUnloadPerms)), {}},
        {QStringLiteral("Write temps (recv.)"), number(health(drive, &DriveHealthData::driveLifetimeWriteTemps)), {}},
        {QStringLiteral("Read temps (recv.)"), number(health(drive, &DriveHealthData::driveLifetimeReadTemps)), {}},
        {QStringLiteral("Wr servo perm. (session)"),
         servo(&DriveHealthData::writeServoPermsOutbound, &DriveHealthData::writeServoPermsInbound), {}},
        {QStringLiteral("Rd servo perm. (session)"),
         servo(&DriveHealthData::readServoPermsOutbound, &DriveHealthData::readServoPermsInbound), {}},
        {QStringLiteral("Non-medium errors"), h ? QString::number(h->nonMediumErrors) : kDash, {}},
        {QStringLiteral("Head element fault"), fault ? QStringLiteral("Yes") : QStringLiteral("No"),
         fault ? std::optional(PanelColor::red()) : std::nullopt},
    };
}

QList<DriveInfoSheetRows::AlertLine> DriveInfoSheetRows::tapeAlertLines(const TapeDrive &drive)
{
    QList<AlertLine> lines;
    if (!drive.healthData())
        return lines;
    for (const TapeAlertFlag &f : drive.healthData()->tapeAlertFlags)
        lines.append({f.id, QStringLiteral(u"• ") + f.label,
                      f.severity == TapeAlertFlag::Severity::critical ? PanelColor::red() : PanelColor::orange()});
    return lines;
}

PanelRows DriveInfoSheetRows::connectivityRows(const TapeDrive &drive)
{
    PanelRows rows{{QStringLiteral("Connection"), rawValue(drive.connectionProtocol()), {}}};
    if (const auto &sas = drive.sasConnectivity())
        rows << PanelRow{QStringLiteral("SAS Domain"), QStringLiteral("Domain ") + QString::number(sas->sasDomain), {}}
             << PanelRow{QStringLiteral("HBA"), sas->hbaShortName, {}}
             << PanelRow{QStringLiteral("HBA SAS addr."), sas->hbaSASAddress, {}}
             << PanelRow{QStringLiteral("Drive SAS addr."), sas->driveSASAddress, {}};
    if (drive.hbtlAddress())
        rows << PanelRow{QStringLiteral("HBTL (itdt)"), *drive.hbtlAddress(), {}};
    const auto recoveries = [&](const char *label, std::optional<std::uint32_t> DriveHealthData::*f) {
        const auto v = health(drive, f);
        return PanelRow{QLatin1String(label), number(v),
                        v && *v != 0 ? std::optional(PanelColor::orange()) : std::nullopt};
    };
    rows << recoveries("Host recov. Port 0", &DriveHealthData::hostRecoveriesPort0)
         << recoveries("Host recov. Port 1", &DriveHealthData::hostRecoveriesPort1);
    return rows;
}

PanelRows DriveInfoSheetRows::throughputRows(const TapeDrive &drive)
{
    const auto motion = health(drive, &DriveHealthData::driveLifetimeMotionMeters);
    return {{QStringLiteral("Written (lifetime)"), megabytes(health(drive, &DriveHealthData::driveLifetimeMBWritten)), {}},
            {QStringLiteral("Read (lifetime)"), megabytes(health(drive, &DriveHealthData::driveLifetimeMBRead)), {}},
            {QStringLiteral("Drive motion (lifetime)"),
             orDash(motion, [](std::uint32_t m) { return cFormat("%.1f km", m / 1000.0); }), {}}};
}
