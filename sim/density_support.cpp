// REPORT DENSITY SUPPORT (44h): the LTO densities a drive reads and writes.
#include <vector>

#include "cartridge_model.h"
#include "drive.h"
#include "media.h"

namespace korvane::sim {
namespace {

using Density = CartridgeModel;

const Density *density(int generation)
{
    return knownGeneration(generation) ? &cartridgeModel(generation) : nullptr;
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
    case 8: return {{7, true}, {kM8Generation, true}, {8, true}};
    case 9: return {{8, true}, {9, true}};
    case 10: return {{10, true}};
    default: return {};
    }
}

Bytes descriptor(const Density &d, bool writable, bool isDefault)
{
    Bytes b(52, 0);
    b[0] = d.densityCode;  // primary density code
    b[1] = d.densityCode;  // secondary density code
    b[2] = std::uint8_t((writable ? 0x80 : 0x00) | (isDefault ? 0x20 : 0x00) | 0x01);  // WRTOK, DEFLT, DLV
    putBE(b, 3, 0x31, 2);  // descriptor length
    putBE(b, 5, d.bitsPerMm, 3);
    putBE(b, 8, 127, 2);   // media width: 12.7 mm
    putBE(b, 10, d.tracks, 2);
    putBE(b, 12, d.nativeBytes / 1'000'000, 4);  // capacity in MB
    putText(b, 16, "LTO-CVE", 8);
    putText(b, 24, d.densityName, 8);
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
            const Bytes one = descriptor(*m, !writeProtectedInDrive(d), true);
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
