// Reads SCSI log pages from a tape drive: the LOG SENSE command block, the
// page fetch, the parameter parser, the device activity (page 11h), the
// temperature and humidity (page 0Dh) and the full health collection.
// Static and blocking: callers run it off the main thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "drive_health_data.h"

class LogSenseService {
public:
    LogSenseService() = delete;

    // The drive's current activity, the device activity field of page 11h.
    enum class DeviceActivity : std::uint8_t {
        none = 0x00,
        cleaning = 0x01,
        loading = 0x02,
        unloading = 0x03,
        otherMedium = 0x04,
        reading = 0x05,
        writing = 0x06,
        locating = 0x07,
        rewinding = 0x08,
        erasing = 0x09,
        formatting = 0x0A,
        calibrating = 0x0B,
        otherDevice = 0x0C,
        microcodeUpdate = 0x0D,
        readingEncrypted = 0x0E,
        writingEncrypted = 0x0F,
    };
    // None for 10h and above.
    static std::optional<DeviceActivity> deviceActivity(std::uint8_t raw);
    static const char *caseName(DeviceActivity activity);  // "loading", ...

    // Parameter code to value bytes; a code seen twice keeps its last value.
    using ParameterMap = std::map<std::uint16_t, QByteArray>;

    static std::vector<std::uint8_t> logSenseCDB(std::uint8_t page, std::uint8_t subpage,
                                                 std::uint16_t allocationLength);
    // The page as returned, or none when the drive did not return it.
    static std::optional<QByteArray> fetchPage(std::uint64_t userClientID, std::uint8_t page,
                                               std::uint8_t subpage, std::uint16_t allocationLength);
    static ParameterMap parseParameters(const QByteArray &page);

    // Page 11h of the drive with this registry entry ID.
    static std::optional<DeviceActivity> queryDeviceActivity(std::uint64_t registryEntryID);
    // Temperature, humidity and their extremes from page 0Dh into `data`.
    static void readTemperature(std::uint64_t userClientID, DriveHealthData &data);

    // The active TapeAlert flags of a parsed page 2Eh, sorted by id.
    static QList<TapeAlertFlag> tapeAlertFlags(const ParameterMap &page2E);

    // Every health page of the drive with this registry entry ID in one
    // record. Never fails: problems show as absent fields and in `errors`.
    static DriveHealthData collect(std::uint64_t registryEntryID);
};

// The bytes as one unsigned big-endian number; of a longer buffer only the
// last 8 bytes count, and an empty one is 0.
std::uint64_t bigEndianValue(const QByteArray &bytes);
