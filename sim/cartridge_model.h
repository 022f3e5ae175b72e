// One model of an LTO cartridge and drive per generation: every figure the
// virtual drives report about a medium (cartridge memory, capacity log page,
// density support, write limits, korvane-sim) comes from this table.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::sim {

struct Cartridge;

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

// The physical identity of a cartridge: its maker, its serial number and its
// load count. A cartridge keeps them in its state; one that has none (recorded
// before they were kept, or made without them) gets those the simulator
// derived from its barcode before it kept them, counting the load in progress
// when `loaded`.
struct CartridgeIdentity {
    std::string manufacturer;
    std::string serial;
    std::uint64_t loads = 0;
};
CartridgeIdentity cartridgeIdentity(const Cartridge &c, bool loaded);
// Stores the identity in the cartridge, so that it stays whatever happens to
// the barcode; one the cartridge has is kept as it is.
void keepCartridgeIdentity(Cartridge &c, bool loaded);
// The seed of the figures a cartridge's maker and its past give it (the date
// it was made, its earlier use): the number of its serial number, so that
// they stay with the cartridge whatever its barcode becomes.
std::uint32_t cartridgeSeed(const Cartridge &c);

// What a drive of `driveGeneration` does with a cartridge of `mediaGeneration`:
// a drive writes its own generation and the one before it, and reads two back
// until LTO-8 (LTO-10 takes only its own).
enum class MediaAccess { none, readOnly, readWrite };
MediaAccess mediaAccess(int driveGeneration, int mediaGeneration);

}  // namespace korvane::sim
