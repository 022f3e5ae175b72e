// The simulated chassis the benchmarks scan: `count` LTO-9 drives on two
// adapters, most of them PCI tunnelled, every other one with a loaded cartridge.
#pragma once

#include <cstdio>
#include <string>

#include "sim/media.h"
#include "sim/presets.h"

namespace korvane::bench {

inline void makeBenchDrives(const std::string &simDir, int count)
{
    sim::Chassis chassis(simDir);
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "drive%02d", i);
        sim::DriveState d = sim::makeTapeDrive(name, 9, "HH", i);
        d.hostAdapter = i % 2;
        d.pciTunnelled = i % 3 != 0;
        if (i % 2 == 0) {
            d.cartridge = sim::makeCartridge(9, "BENCH" + std::to_string(100 + i).substr(0, 3) + "L9", false);
            d.cartridgeState = "loaded";
        }
        chassis.save(d);
    }
}

}  // namespace korvane::bench
