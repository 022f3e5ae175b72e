// Cartridge movements shared by the SCSI commands, korvane-sim and the
// stand-in tools.
#pragma once

#include <cstdint>
#include <string>

#include "state.h"

namespace korvane::sim {

// Unscaled drive times.
inline constexpr std::int64_t kLoadMs = 15'000;
inline constexpr std::int64_t kUnloadMs = 10'000;
// The power-on self-test that follows an eject.
inline constexpr std::int64_t kPostMs = 30'000;
// Media characterisation of a new LTO-9 (and later) cartridge.
inline constexpr std::int64_t kCharacterisationMs = 40LL * 60 * 1000;

// Puts a cartridge into the drive's slot: "seated" stops there, "loaded"
// threads it too. Keeps the cartridge that was ejected when none is given.
bool insertCartridge(DriveState &d, const std::string &to, const Chassis &chassis);
// Takes the cartridge out of the drive; its record is dropped.
void removeCartridge(DriveState &d);
// Threads a seated cartridge: loading for `loadMs`, then ready. A load the
// host asked for raises no unit attention for it; one the operator causes does.
void threadCartridge(DriveState &d, std::int64_t loadMs, bool unitAttention = true);
// One more load in the life of a cartridge that a drive threads.
void countLoad(Cartridge &c);
// Rewinds and unthreads: to "seated" (held) or "none" (ejected, kept).
void unthreadCartridge(DriveState &d, const std::string &to);
// A fresh cartridge of the drive's generation with its cartridge memory.
Cartridge makeCartridge(int generation, const std::string &barcode, bool newMedia);

// The cartridge's native capacity, the part of it that can be written (its
// writable area when set) and what is left of that after the recorded data.
std::uint64_t nativeCapacityBytes(const Cartridge &c);
std::uint64_t writableBytes(const Cartridge &c);
std::uint64_t remainingBytes(const Cartridge &c);
// Whether the drive refuses to write the cartridge: its switch is set, or the
// drive only reads its generation.
bool writeProtectedInDrive(const DriveState &d);
// The native data rate of the drive with its cartridge, in bytes per second:
// the slower of the drive's and the medium's generation.
std::uint64_t nativeRateBytesPerSecond(const DriveState &d);
// A partitioned cartridge keeps a fiftieth of its tape in partition 0 (the
// LTFS index partition); the data partitions share the rest.
inline constexpr std::uint64_t kIndexPartitionShare = 50;
// A cartridge formatted for LTFS: an index and a data partition.
void markLtfsFormatted(Cartridge &c, const std::string &volumeName);

}  // namespace korvane::sim
