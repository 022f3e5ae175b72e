// REPORT DENSITY SUPPORT (44h): the LTO densities a drive reads and writes.
#include <vector>

#include "drive.h"

namespace korvane::sim {
namespace {

struct Density {
    int generation;  // 70: LTO-7 type M (M8)
    std::uint8_t code;
    std::uint32_t bitsPerMm;
    std::uint16_t tracks;
    std::uint32_t capacityMB;
    const char *name;
    const char *description;
};

constexpr Density kDensities[] = {
    {3, 0x44, 9638, 704, 400'000, "U-316", "Ultrium 3/16T"},
    {4, 0x46, 13250, 896, 800'000, "U-416", "Ultrium 4/16T"},
    {5, 0x58, 15142, 1280, 1'500'000, "U-516", "Ultrium 5/16T"},
    {6, 0x5A, 15142, 2176, 2'500'000, "U-616", "Ultrium 6/16T"},
    {7, 0x5C, 19107, 3584, 6'000'000, "U-732", "Ultrium 7/32T"},
    {70, 0x5D, 20669, 6656, 9'000'000, "U-732M", "Ultrium M8/32T"},
    {8, 0x5E, 20670, 6656, 12'000'000, "U-832", "Ultrium 8/32T"},
    {9, 0x60, 23165, 8960, 18'000'000, "U-932", "Ultrium 9/32T"},
    {10, 0x62, 26720, 8960, 30'000'000, "U-A32", "Ultrium 10/32T"},
};

const Density *density(int generation)
{
    for (const auto &d : kDensities)
        if (d.generation == generation)
            return &d;
    return nullptr;
}

struct Support {
    int generation;
    bool writable;
};

// What a drive of a generation reads and writes, oldest first.
std::vector<Support> driveDensities(int generation)
{
    switch (generation) {
    case 5: return {{3, false}, {4, true}, {5, true}};
    case 6: return {{4, false}, {5, true}, {6, true}};
    case 7: return {{5, false}, {6, true}, {7, true}};
    case 8: return {{7, true}, {70, true}, {8, true}};
    case 9: return {{8, true}, {9, true}};
    case 10: return {{10, true}};
    default: return {};
    }
}

Bytes descriptor(const Density &d, bool writable, bool isDefault)
{
    Bytes b(52, 0);
    b[0] = d.code;  // primary density code
    b[1] = d.code;  // secondary density code
    b[2] = std::uint8_t((writable ? 0x80 : 0x00) | (isDefault ? 0x20 : 0x00) | 0x01);  // WRTOK, DEFLT, DLV
    putBE(b, 3, 0x31, 2);  // descriptor length
    putBE(b, 5, d.bitsPerMm, 3);
    putBE(b, 8, 127, 2);   // media width: 12.7 mm
    putBE(b, 10, d.tracks, 2);
    putBE(b, 12, d.capacityMB, 4);
    putText(b, 16, "LTO-CVE", 8);
    putText(b, 24, d.name, 8);
    putText(b, 32, d.description, 20);
    return b;
}

void reportDensitySupport(CommandContext &ctx, CommandOutcome &out)
{
    const DriveState &d = ctx.drive;
    const bool media = ctx.byte(1) & 0x01;
    if (ctx.byte(1) & 0x02) {  // medium type descriptors are not supported
        out.illegalRequest();
        return;
    }
    Bytes b(4, 0);
    if (media) {
        // The density of the mounted medium only.
        if (d.cartridgeState != "loaded" || !d.cartridge) {
            out.checkCondition(0x02, 0x3A, 0x00);
            return;
        }
        if (const Density *m = density(d.cartridge->mediaGeneration)) {
            const Bytes one = descriptor(*m, !d.cartridge->writeProtected, true);
            b.insert(b.end(), one.begin(), one.end());
        }
    } else {
        for (const auto &s : driveDensities(d.generation))
            if (const Density *m = density(s.generation)) {
                const Bytes one = descriptor(*m, s.writable, s.generation == d.generation);
                b.insert(b.end(), one.begin(), one.end());
            }
    }
    putBE(b, 0, b.size() - 2, 2);  // available density descriptor length
    out.dataIn = b;
}

}  // namespace

void registerDensityCommands(CommandTable &t)
{
    t.add(0x44, reportDensitySupport);
}

}  // namespace korvane::sim
