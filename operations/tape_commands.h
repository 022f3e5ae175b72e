// The SCSI step and the LTFS device argument that the tape operations and
// the drive tests share. Blocking: call them off the main thread.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "device/scsi_result.h"

// LOAD UNLOAD command blocks (IMMED = 0: each completes when the drive is done).
namespace LoadUnload {
inline const std::vector<std::uint8_t> load{0x1B, 0x00, 0x00, 0x00, 0x01, 0x00};
inline const std::vector<std::uint8_t> unloadHold{0x1B, 0x00, 0x00, 0x00, 0x08, 0x00};
inline const std::vector<std::uint8_t> eject{0x1B, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint32_t loadTimeoutMs = 120'000;
constexpr std::uint32_t unloadTimeoutMs = 300'000;
constexpr std::uint32_t ejectTimeoutMs = 300'000;
}  // namespace LoadUnload

// Runs a command block without data phase on the drive's SCSI task user
// client: error "No SCSI child node found" when the drive has none, else the
// executor's result unchanged.
SCSIResult sendNoDataCommand(std::uint64_t registryEntryID, const std::vector<std::uint8_t> &cdb,
                             std::uint32_t timeoutMs);

// How the LTFS tools (ltfs devname=, mkltfs --device=, ltfsck) name a drive:
// on the simulated chassis its LTFS device number; on a real host the SCSI
// generic node of its user client ("/dev/sg3"), as the Linux LTFS tools
// expect, falling back to the number when the node is not known.
QString ltfsDeviceArgument(int ltfsDeviceIndex, std::uint64_t registryEntryID);
