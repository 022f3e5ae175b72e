// Diagnostic and vendor log pages read by korvane-ltocheck.
#include <algorithm>

#include "log_pages.h"
#include "media.h"

namespace korvane::sim {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Tape capacity (31h): remaining and maximum capacity of partition 0 (main)
// and partition 1 (alternate) in MiB, all zero without a loaded cartridge.
// The medium's writable area is what the drive writes before early warning;
// a partitioned (LTFS) cartridge has its small index partition first and
// keeps its data in partition 1.
std::vector<LogParameter> tapeCapacity(DriveState &d, CommandOutcome &)
{
    const bool loaded = d.cartridgeState == "loaded" && d.cartridge;
    if (!loaded)
        return {counterParameter(0x0001, 0), counterParameter(0x0002, 0), counterParameter(0x0003, 0),
                counterParameter(0x0004, 0)};
    const Cartridge &c = *d.cartridge;
    const std::uint64_t writable = writableBytes(c) / kMiB;
    const std::uint64_t remaining = remainingBytes(c) / kMiB;
    if (c.partitions < 2)
        return {counterParameter(0x0001, remaining), counterParameter(0x0002, 0),
                counterParameter(0x0003, writable), counterParameter(0x0004, 0)};
    const std::uint64_t index = writable / kIndexPartitionShare;
    const std::uint64_t data = writable - index;
    return {counterParameter(0x0001, index), counterParameter(0x0002, std::min(remaining, data)),
            counterParameter(0x0003, index), counterParameter(0x0004, data)};
}

// The vendor performance pages (37h, one subpage per area): four counters each.
LogPageBuilder performancePage(std::uint8_t subpage)
{
    return [subpage](DriveState &d, CommandOutcome &) {
        std::vector<LogParameter> params;
        for (std::uint16_t code = 0; code < 4; ++code) {
            const std::uint16_t key = std::uint16_t((subpage << 8) | code);
            params.push_back(counterParameter(code, counter(d, 0x37, key, 0)));
        }
        return params;
    };
}

constexpr std::uint8_t kPerformanceSubpages[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                                                 0x70, 0x80, 0x90, 0xA0, 0xB0};

}  // namespace

void registerDiagnosticLogPages(LogPageTable &t)
{
    t.add(0x31, 0x00, tapeCapacity);
    for (std::uint8_t subpage : kPerformanceSubpages)
        t.add(0x37, subpage, performancePage(subpage));
}

}  // namespace korvane::sim
