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

// Puts a cartridge into the drive's slot: "seated" stops there, "loaded"
// threads it too. Keeps the cartridge that was ejected when none is given.
bool insertCartridge(DriveState &d, const std::string &to, const Chassis &chassis);
// Takes the cartridge out of the drive; its record is dropped.
void removeCartridge(DriveState &d);
// Threads a seated cartridge: loading for `loadMs`, then ready.
void threadCartridge(DriveState &d, std::int64_t loadMs);
// Rewinds and unthreads: to "seated" (held) or "none" (ejected, kept).
void unthreadCartridge(DriveState &d, const std::string &to);
// A fresh cartridge of the drive's generation with its cartridge memory.
Cartridge makeCartridge(int generation, const std::string &barcode, bool newMedia);

}  // namespace korvane::sim
