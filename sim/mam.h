// The cartridge memory (MAM) the virtual drives serve.
#pragma once

#include <map>

#include "drive.h"

namespace korvane::sim {

// Every attribute of the cartridge in the drive, by identifier: those the
// drive derives from the cartridge's state, overlaid by the stored ones.
std::map<std::uint16_t, MamAttribute> cartridgeAttributes(const DriveState &d);

void registerAttributeCommands(CommandTable &table);

}  // namespace korvane::sim
