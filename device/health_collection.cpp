// The drive health collection: supported pages, temperature, the wanted log
// pages with their parameter mapping, TapeAlert flags and head elements.
#include <QStringList>
#include <cstdio>
#include <limits>

#include "log_sense_service.h"
#include "logging.h"
#include "scsi_bridge.h"
#include "text.h"

namespace {

using ParameterMap = LogSenseService::ParameterMap;

// Allocation length used for page 00h, the list of supported pages.
constexpr std::uint16_t kSupportedPagesAllocation = 512;
// A capacity whose value equals this is treated as not reported, so capacity() leaves its field as
// it is.
constexpr std::uint64_t kCapacityNotReported = 0xFFFFFFFFULL;

// A counter in a field of at most `max`: a wider value is clamped to it.
std::uint64_t clamped(const QByteArray &value, std::uint64_t max)
{
    // Any nonzero byte before the last eight means the value needs more than 64 bits, so it
    // returns max. Otherwise the big-endian value is capped: with max 65535, bytes 00 01 00 00
    // (65536) give 65535.
    for (qsizetype i = 0; i + 8 < value.size(); ++i)
        if (value[i] != 0)
            return max;
    return std::min(bigEndianValue(value), max);
}

// Looks parameter codes of one page up and stores them into fields; a missing
// parameter leaves its field as it is.
class Mapping {
public:
    // Keeps a reference to the map, so the Mapping must not outlive it; collect builds both inside
    // one loop pass.
    explicit Mapping(const ParameterMap &m) : m_(m) {}

    const ParameterMap &parameters() const { return m_; }
    const QByteArray *find(std::uint16_t code) const
    {
        auto it = m_.find(code);
        return it == m_.end() ? nullptr : &it->second;
    }
    // The maximum of T is the clamp, so a wide drive counter saturates instead of wrapping when
    // narrowed.
    template <typename T>
    void counter(std::uint16_t code, std::optional<T> &field) const
    {
        if (const QByteArray *v = find(code))
            field = T(clamped(*v, std::numeric_limits<T>::max()));
    }
    // For plain counters; a found value overwrites the field, even when an earlier page set it.
    void counter(std::uint16_t code, std::uint64_t &field) const
    {
        if (const QByteArray *v = find(code))
            field = clamped(*v, std::numeric_limits<std::uint64_t>::max());
    }
    // The first value byte (head element counts).
    void firstByte(std::uint16_t code, std::optional<std::uint8_t> &field) const
    {
        // A parameter with an empty value leaves the field unchanged.
        if (const QByteArray *v = find(code); v && !v->isEmpty())
            field = std::uint8_t(v->at(0));
    }
    void bit0(std::uint16_t code, bool &field) const
    {
        if (const QByteArray *v = find(code); v && !v->isEmpty())
            field = (std::uint8_t(v->at(0)) & 0x01) != 0;
    }
    // A ratio the drive reports in hundredths; `skipZero` ignores 0.
    void ratio(std::uint16_t code, std::optional<double> &field, bool skipZero) const
    {
        const QByteArray *v = find(code);
        if (!v || v->isEmpty())
            return;
        const std::uint64_t value = bigEndianValue(*v);
        // A raw 250 becomes 2.5; with skipZero a raw 0 leaves any earlier value in place.
        if (!skipZero || value != 0)
            field = double(value) / 100.0;
    }
    void capacity(std::uint16_t code, std::optional<std::uint64_t> &field) const
    {
        // The not-reported test compares the whole big-endian value; any other value is clamped
        // and stored.
        if (const QByteArray *v = find(code); v && bigEndianValue(*v) != kCapacityNotReported)
            field = clamped(*v, std::numeric_limits<std::uint64_t>::max());
    }
    // ASCII text, trimmed of blanks and tabs; none when a byte is not ASCII.
    void ascii(std::uint16_t code, std::optional<QString> &field) const
    {
        const QByteArray *v = find(code);
        if (!v)
            return;
        // A single byte above 0x7F clears the field, discarding a value an earlier page may have
        // set.
        for (char c : *v)
            if (std::uint8_t(c) > 0x7F) {
                field.reset();
                return;
            }
        field = trimBlanks(QString::fromLatin1(*v));
    }

private:
    const ParameterMap &m_;
};

void mapErrorCounters02(const Mapping &p, DriveHealthData &d)
{
    p.counter(0x0003, d.writeErrorsCorrected);
    p.counter(0x0006, d.writeErrorsUncorrected);
}

void mapErrorCounters03(const Mapping &p, DriveHealthData &d)
{
    p.counter(0x0003, d.readErrorsCorrected);
    p.counter(0x0006, d.readErrorsUncorrected);
}

void mapNonMedium(const Mapping &p, DriveHealthData &d)
{
    p.counter(0x0000, d.nonMediumErrors);
}

void mapSequentialAccess(const Mapping &p, DriveHealthData &d)
{
    // Any nonzero value sets cleaningRequired and a zero clears it; without the parameter it stays
    // as it was.
    if (const QByteArray *v = p.find(0x0100))
        d.cleaningRequired = bigEndianValue(*v) != 0;
}

void mapDeviceStatistics(const Mapping &p, DriveHealthData &d)
{
    p.counter(0x0000, d.loadCount);
    p.counter(0x0001, d.lifetimeCleaningOps);
    p.counter(0x0002, d.powerOnHours);
    p.counter(0x0004, d.driveLifetimeMotionMeters);
    p.counter(0x000C, d.lifetimePowerCycles);
    p.counter(0x0008, d.mmhSinceLastClean);
    p.ascii(0x0040, d.mfgSerialNumber);
    p.ascii(0x0041, d.librarySerialNumber);
}

void mapVolumeStatistics(const Mapping &p, DriveHealthData &d)
{
    p.counter(0x0010, d.lifetimeMBWritten);
    p.counter(0x0011, d.lifetimeMBRead);
    p.counter(0x000E, d.sessionMBWritten);
    p.counter(0x000F, d.sessionMBRead);
    p.counter(0x0002, d.lifetimeDatasetsWritten);
    p.counter(0x0003, d.lifetimeWriteRetries);
    p.counter(0x0004, d.lifetimeUnrecoveredWriteErrors);
    p.counter(0x0005, d.volumeWriteServoErrors);
    p.counter(0x0006, d.volumeWriteServoPerms);
    p.counter(0x0007, d.lifetimeDatasetsRead);
    p.counter(0x0008, d.lifetimeReadRetries);
    p.counter(0x0009, d.lifetimeUnrecoveredReadErrors);
    p.ratio(0x0012, d.writeCompressionRatio, false);
    p.ratio(0x0013, d.readCompressionRatio, false);
    p.bit0(0x0080, d.writeProtected);
    p.bit0(0x0081, d.isWORM);
    p.capacity(0x0016, d.totalNativeCapacityMB);
    p.capacity(0x0017, d.usedNativeCapacityMB);
}

void mapDataCompression(const Mapping &p, DriveHealthData &d)
{
    // Page 1Bh is read after 17h, so its nonzero ratios replace those of 17h, while a zero leaves
    // the earlier value because skipZero is set.
    p.ratio(0x0000, d.readCompressionRatio, true);
    p.ratio(0x0001, d.writeCompressionRatio, true);
}

void mapHostPort0(const Mapping &p, DriveHealthData &d)
{
    p.counter(0x0010, d.hostRecoveriesPort0);
}

void mapHostPort1(const Mapping &p, DriveHealthData &d)
{
    p.counter(0x0010, d.hostRecoveriesPort1);
}

void mapSubsystemStatistics(const Mapping &p, DriveHealthData &d)
{
    p.counter(0x0020, d.volumeLifetimeMounts);
    p.counter(0x0021, d.volumeLifetimeMBWritten);
    p.counter(0x0022, d.volumeLifetimeMBRead);
    p.counter(0x0040, d.driveLifetimeMounts);
    p.counter(0x0041, d.driveLifetimeMBWritten);
    p.counter(0x0042, d.driveLifetimeMBRead);
    // Page 17h came first: its lifetime counters win.
    if (!d.lifetimeMBWritten)
        d.lifetimeMBWritten = d.driveLifetimeMBWritten;
    if (!d.lifetimeMBRead)
        d.lifetimeMBRead = d.driveLifetimeMBRead;
    p.counter(0x0060, d.cleanLifetimeMounts);
    p.counter(0x0061, d.mbWrittenSinceClean);
    p.counter(0x0062, d.mbReadSinceClean);
    p.counter(0x0063, d.mountsSinceClean);
    p.counter(0x0090, d.driveLifetimeWritePerms);
    p.counter(0x0091, d.driveLifetimeReadPerms);
    p.counter(0x0092, d.driveLifetimeLoadPerms);
    p.counter(0x0093, d.driveLifetimeUnloadPerms);
    p.counter(0x00A0, d.driveLifetimeWriteTemps);
    p.counter(0x00A1, d.driveLifetimeReadTemps);
    p.counter(0x0100, d.lifetimePowerOnSeconds);
    p.counter(0x0101, d.sessionPowerOnSeconds);
    p.counter(0x0102, d.resetSeconds);
}

void mapHeadElements(const Mapping &p, DriveHealthData &d)
{
    p.firstByte(0x0400, d.openDataReaders);
    p.firstByte(0x0401, d.openServoReaders);
    p.firstByte(0x0402, d.shortedDataReaders);
    p.firstByte(0x0403, d.shortedServoReaders);
    p.firstByte(0x0404, d.openDataWriters);
    p.counter(0x0118, d.writeServoPermsOutbound);
    p.counter(0x0119, d.writeServoPermsInbound);
    p.counter(0x0128, d.readServoPermsOutbound);
    p.counter(0x0129, d.readServoPermsInbound);
    // The check runs after every head count is mapped, since it reads them; a fault is logged at
    // critical level.
    if (d.hasHeadElementFault())
        qCCritical(lcLogSense, "LP3Eh head element fault detected: %s",
                   qPrintable(d.headFaultSummary().value_or(QStringLiteral("unknown"))));
}

void mapTapeAlerts(const Mapping &p, DriveHealthData &d)
{
    // Decodes the flags from the page's whole parameter map, replacing any earlier flags.
    d.tapeAlertFlags = LogSenseService::tapeAlertFlags(p.parameters());
}

// One log page to read: its code, the allocation length passed to fetchPage, and the function that
// maps its parameters.
struct WantedPage {
    std::uint8_t page;
    std::uint16_t allocationLength;
    bool always;  // read even when the drive does not list it
    void (*apply)(const Mapping &, DriveHealthData &);
};

// In reading order; the order decides which page wins a shared field.
const WantedPage kWantedPages[] = {
    {0x02, 256, false, mapErrorCounters02},
    {0x03, 256, false, mapErrorCounters03},
    {0x06, 128, false, mapNonMedium},
    {0x0C, 256, false, mapSequentialAccess},
    {0x14, 256, false, mapDeviceStatistics},
    {0x17, 512, false, mapVolumeStatistics},
    {0x1B, 256, true, mapDataCompression},
    {0x2E, 512, false, mapTapeAlerts},
    {0x39, 128, false, mapHostPort0},
    {0x3B, 128, false, mapHostPort1},
    {0x3D, 512, false, mapSubsystemStatistics},
    {0x3E, 1200, true, mapHeadElements},
};

}  // namespace

DriveHealthData LogSenseService::collect(std::uint64_t registryEntryID)
{
    DriveHealthData d;
    // Without a user client no page can be read, so it returns with one error and no pages
    // collected.
    const std::uint64_t userClient = SCSIBridgeFindUserClient(registryEntryID);
    if (userClient == 0) {
        d.errors << QStringLiteral("No SCSI child node found");
        return d;
    }

    // Page 00h lists the supported pages after a 4-byte header; more than 4 bytes means at least
    // one code follows.
    if (const auto supported = fetchPage(userClient, 0x00, 0x00, kSupportedPagesAllocation);
        supported && supported->size() > 4) {
        QStringList codes;
        for (qsizetype i = 4; i < supported->size(); ++i) {
            const auto code = std::uint8_t(supported->at(i));
            d.supportedPages << code;
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%02X", unsigned(code));
            codes << QLatin1String(buf);
        }
        // Page 00h counts as collected only when it lists at least one page.
        d.pagesCollected << 0x00;
        qCDebug(lcLogSense, "Supported log pages: %s", qPrintable(codes.join(u',')));
    }

    // The temperature is read before the log pages, through its own call.
    readTemperature(userClient, d);

    for (const WantedPage &w : kWantedPages) {
        // A page the drive does not list is skipped unless marked always; when page 00h gave no
        // list, every wanted page is tried.
        if (!w.always && !d.supportedPages.isEmpty() && !d.supportedPages.contains(w.page))
            continue;
        const auto page = fetchPage(userClient, w.page, 0x00, w.allocationLength);
        // A failed read is skipped without adding an error; the page just stays out of
        // pagesCollected.
        if (!page)
            continue;
        d.pagesCollected << w.page;
        // The map is a local of this pass, so the Mapping built from it stays valid for the whole
        // apply call.
        const ParameterMap m = parseParameters(*page);
        w.apply(Mapping(m), d);
    }

    qCInfo(lcLogSense, "LOG SENSE collected %ld pages for registry %llu", long(d.pagesCollected.size()),
           (unsigned long long)registryEntryID);
    return d;
}
