// LOG SENSE transport and parameter parser, device activity, temperature and
// humidity, and the TapeAlert walk.
#include "log_sense_service.h"

#include <algorithm>
#include <cstdio>

#include "logging.h"
#include "scsi_bridge.h"
#include "scsi_task_executor.h"

namespace {

constexpr std::uint32_t kLogSenseTimeoutMs = 10000;
constexpr std::uint16_t kActivityPageAllocation = 128;
constexpr std::uint16_t kEnvironmentPageAllocation = 256;
constexpr std::uint16_t kTemperaturePageAllocation = 64;
// A reading of 80h marks an environmental value as absent. The subpage 01h checks in
// readTemperature reject exactly this value.
constexpr std::uint8_t kMissingEnvironmentValue = 0x80;
constexpr std::uint8_t kMaxHumidityPercent = 100;

// The byte is converted to unsigned because QByteArray yields char, so 80h and above would
// otherwise compare as negative. There is no bounds check: every caller checks the size first.
std::uint8_t at(const QByteArray &b, qsizetype i)
{
    return std::uint8_t(b[i]);
}

// Value byte 1 of parameter `code` when the value has two bytes and `ok`
// accepts it.
template <typename Accept>
std::optional<std::uint8_t> secondByte(const LogSenseService::ParameterMap &m, std::uint16_t code, Accept ok)
{
    // For example, parameter 0000h with value {00h, 23h} gives 23h (35) when `ok` accepts it. A
    // one-byte value, or no entry for the code, gives none.
    auto it = m.find(code);
    if (it == m.end() || it->second.size() < 2 || !ok(at(it->second, 1)))
        return std::nullopt;
    return at(it->second, 1);
}

// An extreme read from its own parameter (0001h-0004h, 0101h-0104h), which
// some drives return; the field takes the reading (or none) when it is there.
// Drives that lay the page out as SPC-5 does carry the extremes in the report
// parameter itself (0000h, 0100h): value bytes 2-5 are the lifetime maximum
// and minimum and the maximum and minimum since power on. The field is read
// from there when its own parameter is missing, and otherwise kept.
template <typename T, typename Accept>
void readExtreme(const LogSenseService::ParameterMap &m, std::uint16_t code, std::optional<T> &field, Accept ok)
{
    if (m.count(code)) {
        field = secondByte(m, code, ok);
        return;
    }
    // For example, code 0103h gives report 0100h and index 1 + 3 = 4. The read therefore needs
    // that report's value to be at least 5 bytes long.
    const std::uint16_t report = code & 0xFF00;
    const qsizetype index = 1 + (code & 0x00FF);  // 0001h: byte 2, ... 0004h: byte 5
    const auto it = m.find(report);
    if (it == m.end() || it->second.size() <= index)
        return;
    const std::uint8_t v = at(it->second, index);
    // A rejected byte here clears the field to none, whereas a missing or short report returns
    // above and leaves the field as it was.
    field = ok(v) ? std::optional<T>(v) : std::nullopt;
}

}  // namespace

std::optional<LogSenseService::DeviceActivity> LogSenseService::deviceActivity(std::uint8_t raw)
{
    // Bytes 10h and above have no enumerator and give none; for example, 12h is rejected.
    if (raw & 0xF0)
        return std::nullopt;
    return DeviceActivity(raw);
}

const char *LogSenseService::caseName(DeviceActivity activity)
{
    static const char *const names[] = {
        "none", "cleaning", "loading", "unloading", "otherMedium", "reading", "writing", "locating",
        "rewinding", "erasing", "formatting", "calibrating", "otherDevice", "microcodeUpdate",
        "readingEncrypted", "writingEncrypted"};
    // The mask keeps the index within the 16-entry table even for a value cast from an
    // out-of-range byte.
    return names[std::uint8_t(activity) & 0x0F];
}

std::vector<std::uint8_t> LogSenseService::logSenseCDB(std::uint8_t page, std::uint8_t subpage,
                                                       std::uint16_t allocationLength)
{
    // The command is 10 bytes with opcode 4Dh. Byte 2 puts page control 01b in bits 7-6 above the
    // 6-bit page code, and bytes 7-8 carry the allocation length big-endian. For example, page
    // 0Dh, subpage 01h and length 256 give 4D 00 4D 01 00 00 00 01 00 00.
    return {0x4D, 0x00, std::uint8_t(0x40 | (page & 0x3F)), subpage, 0x00, 0x00, 0x00,
            std::uint8_t(allocationLength >> 8), std::uint8_t(allocationLength), 0x00};
}

std::optional<QByteArray> LogSenseService::fetchPage(std::uint64_t userClientID, std::uint8_t page,
                                                     std::uint8_t subpage, std::uint16_t allocationLength)
{
    const SCSIResult r = SCSITaskExecutor::execute(userClientID, logSenseCDB(page, subpage, allocationLength),
                                                   allocationLength, kLogSenseTimeoutMs);
    // These buffers hold two hex digits and a terminator for the page and subpage shown in the log
    // lines.
    char pageText[8], subpageText[8];
    std::snprintf(pageText, sizeof pageText, "%02X", unsigned(page));
    std::snprintf(subpageText, sizeof subpageText, "%02X", unsigned(subpage));
    // Only GOOD returns data. CHECK CONDITION logs its sense description, while an error or busy
    // result falls through to the generic failure line below.
    switch (r.kind()) {
    case SCSIResult::Kind::good:
        return r.data();
    case SCSIResult::Kind::checkCondition:
        qCDebug(lcLogSense, "LOG SENSE page 0x%s[0x%s]: CHECK CONDITION %s", pageText, subpageText,
                qPrintable(r.sense().description()));
        return std::nullopt;
    case SCSIResult::Kind::error:
    case SCSIResult::Kind::busy:
        break;
    }
    qCDebug(lcLogSense, "LOG SENSE page 0x%s[0x%s]: failed", pageText, subpageText);
    return std::nullopt;
}

LogSenseService::ParameterMap LogSenseService::parseParameters(const QByteArray &page)
{
    ParameterMap m;
    if (page.size() < 4)
        return m;
    // Bytes 2-3 give the page length, which excludes the 4-byte header. The end is capped at the
    // received size, so a short transfer is never read past.
    const qsizetype pageLength = (qsizetype(at(page, 2)) << 8) | at(page, 3);
    const qsizetype end = std::min(page.size(), pageLength + 4);
    qsizetype offset = 4;
    // Each parameter is a 2-byte code, a control byte, a length byte and then the value. For
    // example, 0D 01 00 06 00 00 03 02 00 1E gives code 0000h with value {00h, 1Eh} and an end of
    // 10.
    while (offset + 4 <= end) {
        const auto code = std::uint16_t((at(page, offset) << 8) | at(page, offset + 1));
        const qsizetype valueEnd = offset + 4 + at(page, offset + 3);
        // A parameter whose length runs past the end stops the walk, and every parameter before it
        // is kept.
        if (valueEnd > end)
            break;
        m[code] = page.mid(offset + 4, valueEnd - offset - 4);
        offset = valueEnd;
    }
    return m;
}

std::uint64_t bigEndianValue(const QByteArray &bytes)
{
    std::uint64_t v = 0;
    for (char b : bytes)
        v = (v << 8) | std::uint8_t(b);
    return v;
}

std::optional<LogSenseService::DeviceActivity> LogSenseService::queryDeviceActivity(std::uint64_t registryEntryID)
{
    // Zero means the entry has no SCSI user client child, or the entry itself is gone.
    const std::uint64_t userClient = SCSIBridgeFindUserClient(registryEntryID);
    if (userClient == 0) {
        qCDebug(lcLogSense, "queryDeviceActivity: no child for %llu", (unsigned long long)registryEntryID);
        return std::nullopt;
    }
    const auto page = fetchPage(userClient, 0x11, 0x00, kActivityPageAllocation);
    if (!page) {
        qCDebug(lcLogSense, "queryDeviceActivity: LP 11h fetch failed");
        return std::nullopt;
    }
    const ParameterMap m = parseParameters(*page);
    const auto it = m.find(0x0000);
    const long size = it == m.end() ? 0 : long(it->second.size());
    // The activity code sits in value byte 2, and a value shorter than 4 bytes is refused.
    if (size < 4) {
        qCDebug(lcLogSense, "queryDeviceActivity: param 0x0000 not found or too short (%ld bytes)", size);
        return std::nullopt;
    }
    const std::uint8_t raw = at(it->second, 2);
    const auto activity = deviceActivity(raw);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", unsigned(raw));
    // Codes above 0Fh are logged as "unknown" next to their raw hex value.
    qCInfo(lcLogSense, "LP 11h device activity: 0x%s (%s)", hex, activity ? caseName(*activity) : "unknown");
    return activity;
}

void LogSenseService::readTemperature(std::uint64_t userClientID, DriveHealthData &data)
{
    // Subpage 01h readings reject only the 80h marker. Humidity must also lie in 0-100.
    const auto notMissing = [](std::uint8_t v) { return v != kMissingEnvironmentValue; };
    const auto isPercent = [](std::uint8_t v) { return v <= kMaxHumidityPercent; };
    // Subpage 01h is tried first and also supplies humidity and the extremes. The method returns
    // early only when this subpage yields a current temperature; otherwise it falls back to
    // subpage 00h.
    if (const auto page = fetchPage(userClientID, 0x0D, 0x01, kEnvironmentPageAllocation)) {
        const ParameterMap m = parseParameters(*page);
        // The temperature is written only when it is readable, so any value already in `data` is
        // kept otherwise.
        if (const auto t = secondByte(m, 0x0000, notMissing))
            data.temperatureCelsius = t;
        readExtreme(m, 0x0001, data.tempLifetimeMax, notMissing);
        readExtreme(m, 0x0002, data.tempLifetimeMin, notMissing);
        readExtreme(m, 0x0003, data.tempPowerOnMax, notMissing);
        readExtreme(m, 0x0004, data.tempPowerOnMin, notMissing);
        if (const auto h = secondByte(m, 0x0100, isPercent))
            data.relativeHumidityPercent = *h;
        readExtreme(m, 0x0101, data.humidityLifetimeMax, isPercent);
        readExtreme(m, 0x0102, data.humidityLifetimeMin, isPercent);
        readExtreme(m, 0x0103, data.humidityPowerOnMax, isPercent);
        readExtreme(m, 0x0104, data.humidityPowerOnMin, isPercent);
        if (data.temperatureCelsius)
            return;
    }
    // Subpage 00h accepts 01h-FEh, rejecting both 00h and FFh.
    const auto inRange = [](std::uint8_t v) { return v >= 0x01 && v <= 0xFE; };
    if (const auto page = fetchPage(userClientID, 0x0D, 0x00, kTemperaturePageAllocation)) {
        const ParameterMap m = parseParameters(*page);
        if (const auto t = secondByte(m, 0x0000, inRange)) {
            data.temperatureCelsius = t;
            qCDebug(lcLogSense, "Temperature from LP 0Dh[00h]: %hhu°C", *t);
        }
        // The reference temperature (parameter 0001h) is read only from subpage 00h.
        if (const auto ref = secondByte(m, 0x0001, inRange))
            data.referenceTemperatureCelsius = ref;
        if (data.temperatureCelsius)
            return;
    }
    // When neither subpage gives a temperature, `data` keeps whatever it held before and the
    // failure is only logged.
    qCDebug(lcLogSense, "Temperature: not available from LP 0Dh[01h] or LP 0Dh[00h]");
}

QList<TapeAlertFlag> LogSenseService::tapeAlertFlags(const ParameterMap &page2E)
{
    // The map is ordered by code, so the flags come out sorted by id.
    QList<TapeAlertFlag> flags;
    // Only codes 1-64 count, and a flag is active when bit 0 of its first value byte is set. For
    // example, code 0014h with value {01h} yields flag 20.
    for (const auto &[code, value] : page2E)
        if (code >= 1 && code <= 64 && !value.isEmpty() && (at(value, 0) & 0x01))
            flags.append(TapeAlertFlag(code));
    return flags;
}
