#include "media.h"

#include "mam.h"

namespace korvane::sim {

namespace {
void rewound(DriveState &d)
{
    if (d.cartridge) {
        d.cartridge->blockPosition = 0;
        d.cartridge->positionBytes = 0;
        d.cartridge->positionFilemarks = 0;
    }
}
}  // namespace

void threadCartridge(DriveState &d, std::int64_t loadMs, bool unitAttention)
{
    d.cartridgeState = "loaded";
    d.activity = "loading";
    d.activityUntilMs = nowMs() + loadMs;
    rewound(d);
    if (unitAttention)
        d.unitAttentions.push_back({0x28, 0x00});  // not ready to ready change
}

void unthreadCartridge(DriveState &d, const std::string &to)
{
    rewound(d);
    d.cartridgeState = to;
    d.activity = "idle";
    d.activityUntilMs = 0;
}

bool insertCartridge(DriveState &d, const std::string &to, const Chassis &chassis)
{
    if (d.cartridgeState != "none")
        return false;
    if (!d.cartridge)
        d.cartridge = makeCartridge(d.generation, "", false);
    d.cartridgeState = "seated";
    if (to == "loaded")
        threadCartridge(d, chassis.scaled(kLoadMs));
    return true;
}

void removeCartridge(DriveState &d)
{
    d.cartridgeState = "none";
    d.cartridge.reset();
    d.activity = "idle";
    d.activityUntilMs = 0;
}

Cartridge makeCartridge(int generation, const std::string &barcode, bool newMedia)
{
    Cartridge c;
    c.mediaGeneration = generation;
    c.barcode = barcode;
    c.newMedia = newMedia && generation >= 9;
    c.capacityBytes = nativeCapacityBytes(generation);
    c.mediaOptimisation = c.newMedia ? 1 : 0;
    return c;
}

}  // namespace korvane::sim
