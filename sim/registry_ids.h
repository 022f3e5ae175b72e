// Registry entry IDs of the simulated chassis: unit n owns the block
// 0x5100_0000_0000 + n * 0x100, so an ID names its unit without a walk.
#pragma once

#include <cstdint>
#include <optional>

namespace korvane::sim {

inline constexpr std::uint64_t kSimIDBase = 0x510000000000ULL;

inline std::uint64_t simPciID(std::size_t unit) { return kSimIDBase + unit * 0x100 + 0x01; }
inline std::uint64_t simLevelID(std::size_t unit, int level) { return kSimIDBase + unit * 0x100 + 0x02 + level; }
inline std::uint64_t simUnitID(std::size_t unit) { return kSimIDBase + unit * 0x100 + 0x40; }
inline std::uint64_t simUserClientID(std::size_t unit) { return kSimIDBase + unit * 0x100 + 0x41; }

inline std::optional<std::size_t> simUnitIndex(std::uint64_t id)
{
    if (id < kSimIDBase)
        return std::nullopt;
    return std::size_t((id - kSimIDBase) / 0x100);
}

}  // namespace korvane::sim
