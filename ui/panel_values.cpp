/*
 * Computes the display values behind the drive list, drive cards and metric panels from one
 * TapeDrive record. Shared helpers at the top guard the capacity and counter arithmetic against
 * division by zero, wrapping and overflow. Most figures try the sources in a fixed order: the
 * mounted volume reading, then LOG SENSE health data, then cartridge memory, or cartridge memory
 * before health data for the counters. Status kinds, numeric thresholds and marker strings are
 * mapped to PanelColor roles and Verdict badges.
 */
#include "panel_values.h"

#include <algorithm>
#include <limits>

#include "app/drive_report_generator.h"
#include "device/text.h"
#include "tools/itdt_command_runner.h"
#include "tools/text_format.h"

using Kind = TapeStatus::Kind;

// The loading, characterising, empty, unknown and drive-in-use kinds all count as absent, so the
// tape verdict stays hidden while a cartridge is still being read.
bool tapeIsPresentForMetrics(const TapeStatus &status)
{
    switch (status.kind()) {
    case Kind::loaded:
    case Kind::mounted:
    case Kind::notReady:
    case Kind::needsFormat:
        return true;
    default:
        return false;
    }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> healthCapacity(const TapeDrive &drive)
{
    const auto &h = drive.healthData();
    // Both totals must be recorded; a record holding only one yields none rather than a partial
    // figure.
    if (!h || !h->totalNativeCapacityMB || !h->usedNativeCapacityMB)
        return std::nullopt;
    const std::uint64_t total = *h->totalNativeCapacityMB, used = *h->usedNativeCapacityMB;
    // Rejecting used > total lets callers compute total - used without unsigned wrap.
    if (total == 0 || used > total)
        return std::nullopt;
    return std::pair(total, used);
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Comparing against max - b detects overflow before it happens; a = max - 1 and b = 5 gives
    // max instead of a wrapped 3.
    return a > max - b ? max : a + b;
}

std::optional<std::uint64_t> percentOf(std::uint64_t part, std::uint64_t whole)
{
    if (whole == 0)
        return std::nullopt;
    // The 128-bit product keeps part * 100 exact for any 64-bit part; part 3 and whole 4 give 300
    // / 4 = 75.
    const unsigned __int128 p = (unsigned __int128)part * 100 / whole;
    const unsigned __int128 max = std::numeric_limits<std::uint64_t>::max();
    // The quotient can exceed 64 bits only when part is far larger than whole; it is then clamped
    // to the largest value.
    return std::uint64_t(p > max ? max : p);
}

// ---- drive list -------------------------------------------------------------

int DriveListPanelValues::drivePositionSortRank(DrivePosition position)
{
    using P = DrivePosition;
    switch (position) {
    case P::top: case P::left: return 0;
    case P::unset: case P::lone: return 1;
    case P::lower: case P::right: return 2;
    case P::slot1: return 10;
    case P::slot2: return 11;
    case P::slot3: return 12;
    case P::slot4: return 13;
    case P::expSlot1: return 14;
    case P::expSlot2: return 15;
    case P::expSlot3: return 16;
    case P::expSlot4: return 17;
    }
    // Reached only for a value outside the listed enumerators, which then sorts with unset and
    // lone drives.
    return 1;
}

QStringList DriveListPanelValues::orderKeys(const TapeDriveList &drives)
{
    QStringList keys;
    // Each key joins the raw position and chassis texts with an underscore, in discovery order, so
    // any change of either value changes the list.
    for (const TapeDriveRef &d : drives)
        keys << rawValue(d->position()) + QLatin1Char('_') + rawValue(d->chassisType());
    return keys;
}

QList<DriveEntry> DriveListPanelValues::orderedDrives(const TapeDriveList &drives)
{
    QList<DriveEntry> entries;
    entries.reserve(drives.size());
    for (int i = 0; i < drives.size(); ++i)
        entries.append({i, drives[i]});
    // std::sort is not stable; the index tie-break gives it a total order. Drives lower(0),
    // top(1), lone(2) have ranks 2, 0, 1 and come out as top(1), lone(2), lower(0).
    std::sort(entries.begin(), entries.end(), [](const DriveEntry &a, const DriveEntry &b) {
        const int ra = drivePositionSortRank(a.drive->position());
        const int rb = drivePositionSortRank(b.drive->position());
        return ra != rb ? ra < rb : a.index < b.index;
    });
    return entries;
}

// ---- drive card -------------------------------------------------------------

PanelColor DriveCardViewValues::tapeStatusColor(const TapeDrive &drive)
{
    switch (drive.tapeStatus().kind()) {
    case Kind::loaded: return PanelColor::blue(0.7);
    case Kind::mounted: return PanelColor::green();
    case Kind::notReady:
    case Kind::needsFormat:
    case Kind::loading:
    case Kind::characterising: return PanelColor::orange();
    case Kind::empty: return PanelColor::separator();
    case Kind::unknown:
    case Kind::driveInUse: return PanelColor::secondary(0.4);
    }
    // Fallback for a kind outside the enumerators; it matches the unknown colour.
    return PanelColor::secondary(0.4);
}

bool DriveCardViewValues::showsTapeDetails(const TapeDrive &drive)
{
    // A recorded label or LTFS name shows the section even when the status reads empty or unknown.
    if (drive.volumeLabel() || drive.ltfsVolumeName())
        return true;
    const Kind k = drive.tapeStatus().kind();
    return k != Kind::empty && k != Kind::unknown;
}

PanelColor DriveCardViewValues::temperatureColor(std::optional<std::uint8_t> temperature,
                                                 std::optional<std::uint8_t> limit)
{
    // A reading of 255 is treated the same as no reading.
    if (!temperature || *temperature == 255)
        return PanelColor::secondary();
    // Limits of 0 and 255 are ignored. A temperature of 45 against a limit of 50 gives ratio 0.9,
    // which is red.
    if (limit && *limit >= 1 && *limit <= 254) {
        const double ratio = double(*temperature) / double(*limit);
        if (ratio >= 0.9)
            return PanelColor::red();
        if (ratio >= 0.75)
            return PanelColor::orange();
    }
    // Still reached when a limit exists but its ratio stays below 0.75. With a limit of 100, a
    // temperature of 55 gives ratio 0.55 and then turns orange here.
    if (*temperature >= 60)
        return PanelColor::red();
    if (*temperature >= 50)
        return PanelColor::orange();
    return PanelColor::secondary();
}

std::optional<QString> DriveCardViewValues::mediaCapacitySummary(const TapeDrive &drive)
{
    // The LOG SENSE total, counted in megabytes, takes precedence over the cartridge memory
    // maximum, counted in gigabytes.
    if (drive.healthData() && drive.healthData()->totalNativeCapacityMB)
        return DriveReportGenerator::formatMegabytes(*drive.healthData()->totalNativeCapacityMB);
    if (drive.mamData() && drive.mamData()->maximumCapacityGB)
        return ITDTCommandRunner::capacityText(*drive.mamData()->maximumCapacityGB);
    return std::nullopt;
}

// ---- tape metric panel ------------------------------------------------------

namespace {

// Percent and fraction are computed together so that the text and the bar come from the same
// source.
struct RemainingShare {
    std::uint64_t percent;
    double fraction;
};

std::optional<RemainingShare> remainingShare(const TapeDrive &drive)
{
    // A reading from the mounted volume wins. A negative free value becomes 0 for the percent.
    if (const auto space = drive.mountedVolumeSpaceReading()) {
        const auto [free, total] = *space;
        const std::uint64_t freeBytes = free < 0 ? 0 : std::uint64_t(free);
        return RemainingShare{*percentOf(freeBytes, std::uint64_t(total)), double(free) / double(total)};
    }
    if (const auto capacity = healthCapacity(drive)) {
        const auto [total, used] = *capacity;
        // healthCapacity guarantees total > 0 and used <= total. Total 1000 and used 250 give 75
        // and 0.75.
        return RemainingShare{*percentOf(total - used, total), double(total - used) / double(total)};
    }
    if (const auto &m = drive.mamData()) {
        // The cartridge memory percent yields the fraction in steps of 0.01.
        if (const auto percent = m->remainingCapacityPercent())
            return RemainingShare{std::uint64_t(*percent), *percent / 100.0};
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> TapeMetricPanelValues::remainingPercentText(const TapeDrive &drive)
{
    const auto share = remainingShare(drive);
    if (!share)
        return std::nullopt;
    return QString::number(share->percent) + u'%';
}

std::optional<double> TapeMetricPanelValues::remainingFraction(const TapeDrive &drive)
{
    const auto share = remainingShare(drive);
    if (!share)
        return std::nullopt;
    return share->fraction;
}

// Cartridge memory is checked first; LOG SENSE serves only when it lacks the count.
std::optional<QString> TapeMetricPanelValues::loadCountText(const TapeDrive &drive)
{
    if (drive.mamData() && drive.mamData()->loadCount)
        return QString::number(*drive.mamData()->loadCount);
    if (drive.healthData() && drive.healthData()->loadCount)
        return QString::number(*drive.healthData()->loadCount);
    return std::nullopt;
}

std::optional<QString> TapeMetricPanelValues::lifeWrittenText(const TapeDrive &drive)
{
    if (drive.mamData() && drive.mamData()->lifetimeMBWritten)
        return ITDTCommandRunner::dataSizeText(*drive.mamData()->lifetimeMBWritten);
    if (drive.healthData() && drive.healthData()->lifetimeMBWritten)
        return ITDTCommandRunner::dataSizeText(*drive.healthData()->lifetimeMBWritten);
    return std::nullopt;
}

std::optional<Verdict> TapeMetricPanelValues::healthVerdict(const TapeDrive &drive)
{
    // No verdict at all while no cartridge is present, as opposed to a Healthy one.
    if (!tapeIsPresentForMetrics(drive.tapeStatus()))
        return std::nullopt;
    const auto &h = drive.healthData();
    const auto &m = drive.mamData();
    const auto nonZero = [](const std::optional<std::uint64_t> &v) { return v && *v != 0; };
    // Any TapeAlert flag, an EOD validity above 1, any unrecovered read or write error, or any
    // servo permanent error makes the badge red.
    const bool red = (h && !h->tapeAlertFlags.isEmpty()) || (m && m->eodValidity && *m->eodValidity > 1)
                     || (h && nonZero(h->lifetimeUnrecoveredWriteErrors))
                     || (h && nonZero(h->lifetimeUnrecoveredReadErrors))
                     // The servo sum is not 0 exactly when either count is not 0
                     // (testing the sum itself could wrap to 0).
                     || (h && (nonZero(h->readServoPermsOutbound) || nonZero(h->readServoPermsInbound)));
    if (red)
        return Verdict{QStringLiteral("Attention"), PanelColor::red()};
    // The threshold 601 matches the " ⚠" mark of retriesText: 600 retries stay Healthy, while 601
    // in either direction turns the badge orange.
    const auto many = [](const std::optional<std::uint64_t> &v) { return v && *v >= 601; };
    if (h && (many(h->lifetimeWriteRetries) || many(h->lifetimeReadRetries)))
        return Verdict{QStringLiteral("Attention"), PanelColor::orange()};
    return Verdict{QStringLiteral("Healthy"), PanelColor::green()};
}

// ---- media detail strip -----------------------------------------------------

std::optional<QString> MediaDetailStripValues::remainingSpaceText(const TapeDrive &drive)
{
    const auto capacity = healthCapacity(drive);
    if (!capacity)
        return std::nullopt;
    // The subtraction cannot wrap because healthCapacity has already rejected used > total.
    return DriveReportGenerator::formatMegabytes(capacity->first - capacity->second);
}

QString MediaDetailStripValues::applicationText(const TapeDrive &drive)
{
    const auto &m = drive.mamData();
    // Control characters inside a cartridge's texts show escaped, as in the rows.
    const QString name = m && m->appName ? escapeControlCharacters(trimBlanks(*m->appName)) : QString();
    const QString version = m && m->appVersion ? escapeControlCharacters(trimBlanks(*m->appVersion)) : QString();
    // Without a name the result is "-" even when a version is recorded.
    if (name.isEmpty())
        return QStringLiteral("-");
    return version.isEmpty() ? name : name + u' ' + version;
}

PanelColor MediaDetailStripValues::valueColor(const QString &value)
{
    // The warning suffix is checked first, so "601 ⚠" is orange even when its text would match a
    // later rule.
    if (value.endsWith(QStringLiteral(u" ⚠")))
        return PanelColor::orange();
    // Neutral answers are settled before the word scan.
    if (value == QStringLiteral(u"–") || value == u"None" || value == u"No")
        return PanelColor::primary();
    const QString upper = value.toUpper();
    // The scan runs on the upper-cased text, so the match ignores case and also finds words inside
    // longer values.
    for (const char *word : {"FAULT", "ACTIVE", "FAILED", "ERROR"})
        if (upper.contains(QLatin1String(word)))
            return PanelColor::red();
    // A plain "Yes" is red, while "No" was already made primary above.
    if (value == u"Yes")
        return PanelColor::red();
    return PanelColor::primary();
}

// ---- drive metric panel -----------------------------------------------------

QString DriveMetricPanelValues::cleaningText(const TapeDrive &drive)
{
    const auto &h = drive.healthData();
    // A cleaning request takes precedence over the lifetime count.
    if (h && h->cleaningRequired)
        return QStringLiteral("Clean now");
    if (h && h->lifetimeCleaningOps)
        return QString::number(*h->lifetimeCleaningOps) + QStringLiteral(" ops");
    return QStringLiteral("-");
}

std::optional<Verdict> DriveMetricPanelValues::healthVerdict(const TapeDrive &drive)
{
    const auto &h = drive.healthData();
    if (!h)
        return std::nullopt;
    // A head element fault is checked before the TapeAlert flags, so it turns red even when flags
    // are also set.
    if (h->hasHeadElementFault())
        return Verdict{QStringLiteral("Attention"), PanelColor::red()};
    if (!h->tapeAlertFlags.isEmpty())
        return Verdict{QStringLiteral("Attention"), PanelColor::orange()};
    return Verdict{QStringLiteral("Healthy"), PanelColor::green()};
}

// ---- drive detail strip and information sheet --------------------------------

QString DriveDetailStripValues::durationText(std::uint64_t seconds)
{
    // Minutes are taken within the current hour. 9000 s gives 2h 30m; 3599 s gives 59m; anything
    // under 60 s gives 0m.
    const std::uint64_t minutes = seconds % 3600 / 60;
    if (seconds >= 3600)
        return QString::number(seconds / 3600) + QStringLiteral("h ") + QString::number(minutes) + u'm';
    return QString::number(minutes) + u'm';
}

QString DriveInfoSheetValues::mfgDateText(const QString &text)
{
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Only an eight-digit text is reformatted; any other length or any non-digit returns the input
    // unchanged.
    if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return text;
    // The digits are read as two for the month, two for the day and four for the year.
    const int month = text.left(2).toInt(), day = text.mid(2, 2).toInt(), year = text.mid(4).toInt();
    // A month outside 1 to 12 or a day outside 1 to 31 returns the text unchanged; the day is not
    // checked against its month.
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return text;
    return QString::number(day) + u' ' + QLatin1String(months[month - 1]) + u' ' + QString::number(year);
}
