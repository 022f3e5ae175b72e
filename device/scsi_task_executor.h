// Runs one SCSI command through the bridge and turns its outcome into a
// SCSIResult. Static and blocking: callers run it off the main thread.
#pragma once

#include <QList>
#include <cstdint>
#include <optional>
#include <vector>

#include "scsi_result.h"

class SCSITaskExecutor {
public:
    SCSITaskExecutor() = delete;

    static SCSIResult execute(std::uint64_t userClientID, const std::vector<std::uint8_t> &cdb,
                              std::uint32_t allocationLength, std::uint32_t timeoutMs);

    // The text for a bridge error code ("Drive in use", "Unknown error (-8)").
    static QString bridgeErrorText(int code);
};
