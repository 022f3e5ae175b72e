// Registry entry IDs of the simulated chassis. Each unit owns the block
// 0x5100_0000_0000 + slot * 0x100, where the slot follows from the unit's
// name: an ID names its unit without a walk and stays the same while other
// units come and go.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::sim {

inline constexpr std::uint64_t kSimIDBase = 0x510000000000ULL;
inline constexpr std::uint64_t kSimSlotCount = 1ULL << 24;

// The slot of a unit name (FNV-1a folded to 24 bits).
inline std::uint64_t simSlot(std::string_view name)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return ((h >> 24) ^ h) & (kSimSlotCount - 1);
}

inline std::uint64_t simPciID(std::uint64_t slot) { return kSimIDBase + slot * 0x100 + 0x01; }
inline std::uint64_t simLevelID(std::uint64_t slot, int level) { return kSimIDBase + slot * 0x100 + 0x02 + level; }
inline std::uint64_t simUnitID(std::uint64_t slot) { return kSimIDBase + slot * 0x100 + 0x40; }
inline std::uint64_t simUserClientID(std::uint64_t slot) { return kSimIDBase + slot * 0x100 + 0x41; }

inline std::optional<std::uint64_t> simSlotOf(std::uint64_t id)
{
    if (id < kSimIDBase || id >= kSimIDBase + kSimSlotCount * 0x100)
        return std::nullopt;
    return (id - kSimIDBase) / 0x100;
}

}  // namespace korvane::sim
