#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace korvane::sim {

// The units of a named preset ("demo", "empty"); false for an unknown name.
bool presetUnits(const std::string &preset, std::vector<DriveState> &units);

// A tape drive of the given generation and form factor with plausible identity.
DriveState makeTapeDrive(const std::string &name, int generation, const std::string &formFactor,
                         int targetID);

}  // namespace korvane::sim
