#include "cartridge_model.h"

#include <charconv>
#include <cstdio>

#include "mam.h"
#include "state.h"

namespace korvane::sim {
namespace {

constexpr std::uint64_t kGB = 1'000'000'000ULL;

constexpr CartridgeModel kModels[] = {
    {3, 0x44, 9638, 704, 400 * kGB, 680, 44, 4096, 2005, 80, "U-316", "Ultrium 3/16T"},
    {4, 0x46, 13250, 896, 800 * kGB, 820, 56, 8192, 2007, 120, "U-416", "Ultrium 4/16T"},
    {5, 0x58, 15142, 1280, 1500 * kGB, 846, 80, 8192, 2011, 140, "U-516", "Ultrium 5/16T"},
    {6, 0x5A, 15142, 2176, 2500 * kGB, 846, 136, 8192, 2013, 160, "U-616", "Ultrium 6/16T"},
    {7, 0x5C, 19107, 3584, 6000 * kGB, 960, 112, 16384, 2016, 300, "U-732", "Ultrium 7/32T"},
    {kM8Generation, 0x5D, 20669, 6656, 9000 * kGB, 960, 168, 16384, 2018, 300, "U-732M", "Ultrium M8/32T"},
    {8, 0x5E, 20670, 6656, 12000 * kGB, 960, 208, 16384, 2018, 360, "U-832", "Ultrium 8/32T"},
    {9, 0x60, 23165, 8960, 18000 * kGB, 1035, 280, 32768, 2021, 400, "U-932", "Ultrium 9/32T"},
    {10, 0x62, 26720, 8960, 30000 * kGB, 1085, 336, 32768, 2025, 400, "U-A32", "Ultrium 10/32T"},
};

}  // namespace

bool knownGeneration(int generation)
{
    for (const auto &m : kModels)
        if (m.generation == generation)
            return true;
    return false;
}

const CartridgeModel &cartridgeModel(int generation)
{
    for (const auto &m : kModels)
        if (m.generation == generation)
            return m;
    if (generation < kOldestCartridgeGeneration)
        return kModels[0];
    return kModels[sizeof kModels / sizeof kModels[0] - 1];
}

CartridgeIdentity cartridgeIdentity(const Cartridge &c, bool loaded)
{
    const std::uint32_t seed = stableHash(c.barcode);
    CartridgeIdentity id;
    if (!c.manufacturer.empty()) {
        id.manufacturer = c.manufacturer;
    } else {
        id.manufacturer = seed % 2 ? "FUJIFILM" : "SONY";
    }
    if (!c.cartridgeSerial.empty()) {
        id.serial = c.cartridgeSerial;
    } else {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%c%c%08X", 'A' + seed % 26, 'A' + (seed >> 5) % 26, seed);
        id.serial = serial;
    }
    if (c.loadCount)
        id.loads = *c.loadCount;
    else
        id.loads = (c.newMedia ? 0 : 12 + seed % 180) + (loaded ? 1 : 0);
    return id;
}

void keepCartridgeIdentity(Cartridge &c, bool loaded)
{
    CartridgeIdentity id = cartridgeIdentity(c, loaded);
    c.manufacturer = std::move(id.manufacturer);
    c.cartridgeSerial = std::move(id.serial);
    c.loadCount = id.loads;
}

std::uint32_t cartridgeSeed(const Cartridge &c)
{
    const std::string serial = cartridgeIdentity(c, false).serial;
    // A serial number the simulator made (two letters, eight hexadecimal
    // digits) is that number: the figures stay those it always gave.
    constexpr std::size_t kDigits = 8;
    if (serial.size() == kDigits + 2) {
        std::uint32_t number = 0;
        const char *digits = serial.data() + 2;
        const auto [end, error] = std::from_chars(digits, digits + kDigits, number, 16);
        if (error == std::errc() && end == digits + kDigits)
            return number;
    }
    return stableHash(serial);
}

MediaAccess mediaAccess(int driveGeneration, int mediaGeneration)
{
    if (driveGeneration >= kNewestGeneration)
        return mediaGeneration == driveGeneration ? MediaAccess::readWrite : MediaAccess::none;
    if (mediaGeneration == driveGeneration || mediaGeneration == driveGeneration - 1)
        return MediaAccess::readWrite;
    if (driveGeneration <= 7 && mediaGeneration == driveGeneration - 2)
        return MediaAccess::readOnly;
    return MediaAccess::none;
}

}  // namespace korvane::sim
