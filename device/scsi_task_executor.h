// Runs one SCSI command through the bridge and turns its outcome into a
// SCSIResult. Static and blocking: callers run it off the main thread.
#pragma once

#include <QList>
#include <cstdint>
#include <optional>
#include <vector>

#include "drive_types.h"
#include "scsi_result.h"

class SCSITaskExecutor {
public:
    SCSITaskExecutor() = delete;

    static SCSIResult execute(std::uint64_t userClientID, const std::vector<std::uint8_t> &cdb,
                              std::uint32_t allocationLength, std::uint32_t timeoutMs);

    // The text for a bridge error code ("Drive in use", "Unknown error (-8)").
    static QString bridgeErrorText(int code);
    // The text for the thread's last refused exclusive access: "Drive in use"
    // when another client holds the drive, "Device not found" when its node is
    // gone, the platform's "No permission for /dev/sg3 (group tape)" when this
    // user may not open it.
    static QString accessFailureText();

    // One attribute of a READ ATTRIBUTE reply: its identifier and its value
    // as text (decoded UTF-8, or the bytes in hexadecimal).
    struct MAMAttribute {
        std::uint16_t identifier = 0;
        QString value;

        bool operator==(const MAMAttribute &) const = default;
    };

    // The drive's tape state from TEST UNIT READY (one retry after a unit
    // attention), by the registry entry ID of its logical unit.
    static TapeStatus fetchDriveStatus(std::uint64_t registryEntryID);
    // Cartridge attributes 0806h, 0803h and 1010h through READ ATTRIBUTE; none
    // when the drive, the cartridge or the attribute cannot be read.
    static std::optional<QString> readBarcode(std::uint64_t registryEntryID);
    static std::optional<QString> readUserMediumTextLabel(std::uint64_t registryEntryID);
    static std::optional<MediaOptimisationStatus> readMediaOptimisationStatus(std::uint64_t registryEntryID);
    // The attributes of a READ ATTRIBUTE (attribute values) reply, in order; a
    // truncated attribute ends the list.
    static QList<MAMAttribute> parseAttributes(const QByteArray &data);
};
