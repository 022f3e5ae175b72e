// Sends one command to a simulated unit straight through the platform layer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/backend.h"

namespace korvane::test {

struct RawOutcome {
    platform::IOReturn rc = 0;
    platform::TaskStatus status = platform::kTaskStatusNoStatus;
    platform::SenseBuffer sense{};
    std::vector<std::uint8_t> data;
};

// The user client of the unit at `index` in registry order (by unit name in
// the chassis KORVANE_SIM_DIR names); an index past the last unit gives an ID
// that names no unit.
platform::EntryID userClientOf(std::size_t index);
platform::EntryID unitOf(std::size_t index);

RawOutcome sendCommand(platform::EntryID userClient, const std::vector<std::uint8_t> &cdb,
                       std::uint32_t allocation, const std::vector<std::uint8_t> &dataOut = {},
                       std::uint32_t timeoutMs = 60000);

}  // namespace korvane::test
