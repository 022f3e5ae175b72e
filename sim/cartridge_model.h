// One model of an LTO cartridge and drive per generation: every figure the
// virtual drives report about a medium (cartridge memory, capacity log page,
// density support, write limits, korvane-sim) comes from this table.
#pragma once

#include <cstdint>

namespace korvane::sim {

struct CartridgeModel {
    int generation;             // 3..10; 70 is LTO-7 type M (M8)
    std::uint8_t densityCode;
    std::uint32_t bitsPerMm;
    std::uint16_t tracks;
    std::uint64_t nativeBytes;  // native capacity of a whole cartridge
    std::uint32_t tapeMetres;
    int wraps;                  // wraps a full write passes over the tape
    std::uint64_t mamBytes;     // cartridge memory size
    int firstYear;              // when the generation's cartridges came out
    std::uint32_t nativeRateMBps;  // native data rate of the generation's drives
    const char *densityName;
    const char *description;
};

// The generations a cartridge can be (3..10); M8 is a density, not a cartridge.
inline constexpr int kOldestCartridgeGeneration = 3;
inline constexpr int kNewestGeneration = 10;
inline constexpr int kM8Generation = 70;

// The model of a generation; generations outside the table get the nearest one.
const CartridgeModel &cartridgeModel(int generation);
// Whether a generation has a row of its own (3..10 and M8).
bool knownGeneration(int generation);

// What a drive of `driveGeneration` does with a cartridge of `mediaGeneration`:
// a drive writes its own generation and the one before it, and reads two back
// until LTO-8 (LTO-10 takes only its own).
enum class MediaAccess { none, readOnly, readWrite };
MediaAccess mediaAccess(int driveGeneration, int mediaGeneration);

}  // namespace korvane::sim
