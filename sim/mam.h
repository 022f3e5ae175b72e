// The cartridge memory (MAM) the virtual drives serve, and the usage figures
// of a cartridge that the cartridge memory and the volume log pages share.
#pragma once

#include <map>

#include "drive.h"

namespace korvane::sim {

// What the cartridge in the drive has been through: its load count, its
// earlier use derived from its serial number (so each cartridge has its own
// history) and what was written since it came in.
struct CartridgeUsage {
    std::uint64_t loads = 0;
    std::uint64_t mbWritten = 0;         // over the medium's life
    std::uint64_t mbRead = 0;
    std::uint64_t sessionMBWritten = 0;  // during the current or last load
    std::uint64_t sessionMBRead = 0;
    std::uint64_t datasetsWritten = 0;
    std::uint64_t datasetsRead = 0;
    std::uint64_t motionMetres = 0;
};
CartridgeUsage cartridgeUsage(const DriveState &d);

// A stable 32-bit hash of a text, for per-unit and per-cartridge figures.
std::uint32_t stableHash(const std::string &text);

// Every attribute of the cartridge in the drive, by identifier: those the
// drive derives from the cartridge's state, overlaid by the stored ones.
std::map<std::uint16_t, MamAttribute> cartridgeAttributes(const DriveState &d);

void registerAttributeCommands(CommandTable &table);

}  // namespace korvane::sim
