// Finds the tape drives in the device registry without sending a command.
// Static and blocking: callers run it off the main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/registry.h"

class IOKitDeviceDiscovery {
public:
    IOKitDeviceDiscovery() = delete;

    struct RawDriveData {
        std::uint64_t registryEntryID = 0;
        int scsiTargetID = 0;
        QString vendorID;
        QString productID;
        QString firmwareRevision;
        QString serialNumber;
        QString sasAddress;
        QString deviceGUID;
        bool isPCITunnelled = false;

        bool operator==(const RawDriveData &) const = default;
    };

    // The drives of one registry snapshot and what the registry could not
    // describe (a unit whose state cannot be read, a missing chassis), each a
    // line for the user.
    struct Discovery {
        std::vector<RawDriveData> drives;
        QStringList problems;
    };
    static Discovery discover();

    // Every sequential-access logical unit, sorted by SCSI target ID (stable).
    static std::vector<RawDriveData> discoverDrives();
    // The same over a given registry snapshot.
    static std::vector<RawDriveData> discoverDrives(const korvane::platform::Registry &registry);

    static std::optional<RawDriveData>
    makeRawDriveData(const korvane::platform::Dictionary &properties, std::uint64_t registryEntryID,
                     const korvane::platform::Dictionary *childProperties, bool isPCITunnelled);

    // Whether the nearest PCI device above the entry (at most 20 levels up)
    // says it is tunnelled (Thunderbolt).
    static bool isPCITunnelled(const korvane::platform::Registry &registry,
                               korvane::platform::EntryID entry);
};

// Each byte as two upper-case hexadecimal digits.
QStringList hexByteStrings(const korvane::platform::Bytes &bytes);
