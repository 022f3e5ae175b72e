// Health and usage log pages of the virtual drives: error counters, the
// sequential-access and environment pages, device activity, device and
// volume statistics, data compression, TapeAlert and the vendor pages with
// host port, usage and head-element figures.
//
// Every figure grows with the drive's power-on hours and generation, and
// each counter can be overridden through the unit's `counters` ("PP.CCCC").
#include <algorithm>

#include "log_pages.h"
#include "cartridge_model.h"
#include "mam.h"
#include "media.h"

namespace korvane::sim {
namespace {

using Params = std::vector<LogParameter>;

constexpr std::uint64_t kMB = 1000 * 1000;
constexpr std::uint8_t kBinaryFormat = 0x03;  // parameter control: binary format list
constexpr std::uint8_t kNoValidTemperature = 0x80;
constexpr std::uint8_t kNoValidHumidity = 0xFF;
constexpr std::uint8_t kReferenceTemperatureC = 60;

// Native capacity of the drive's own generation, in MB.
std::uint64_t nativeCapacityMB(int generation)
{
    return cartridgeModel(generation).nativeBytes / kMB;
}

// The drive's life in round figures, from its power-on hours and serial number.
struct DriveLife {
    std::uint64_t hours = 0;
    std::uint64_t loads = 0;
    std::uint64_t cleanings = 0;
    std::uint64_t powerCycles = 0;
    std::uint64_t motionHours = 0;
    std::uint64_t mbWritten = 0;
    std::uint64_t mbRead = 0;
    std::uint64_t hoursSinceClean = 0;
};

DriveLife driveLife(const DriveState &d)
{
    DriveLife l;
    const std::uint32_t seed = stableHash(d.serial);
    l.hours = std::uint64_t(std::max<std::int64_t>(d.powerOnHours, 0));
    l.loads = counter(d, 0x14, 0x0000, l.hours / 6 + seed % 40);
    l.cleanings = counter(d, 0x14, 0x0001, l.hours / 900);
    l.powerCycles = counter(d, 0x14, 0x000C, l.hours / 200 + 3);
    l.motionHours = l.hours * (30 + seed % 20) / 100;
    // About a fortieth of a cartridge written per load, a fiftieth read.
    l.mbWritten = l.loads * nativeCapacityMB(d.generation) / 40;
    l.mbRead = l.loads * nativeCapacityMB(d.generation) / 50;
    l.hoursSinceClean = counter(d, 0x14, 0x0008, l.motionHours % 150);
    return l;
}

bool volumeLoaded(const DriveState &d)
{
    return d.cartridge && d.cartridgeState == "loaded";
}

LogParameter counterOf(const DriveState &d, std::uint8_t page, std::uint16_t code, std::uint64_t fallback,
                       std::size_t width = 4)
{
    return counterParameter(code, counter(d, page, code, fallback), width);
}

LogParameter bytesParameter(std::uint16_t code, Bytes value, std::uint8_t control = kBinaryFormat)
{
    LogParameter p;
    p.code = code;
    p.control = control;
    p.value = std::move(value);
    return p;
}

// Write (02h) and read (03h) error counters, as SPC lays them out.
Params errorCounters(const DriveState &d, std::uint8_t page, std::uint64_t mbProcessed, std::uint64_t hours)
{
    const std::uint64_t quick = hours / 3, delayed = hours / 40;
    return {counterOf(d, page, 0x0000, quick),
            counterOf(d, page, 0x0001, delayed),
            counterOf(d, page, 0x0002, hours * 2),
            counterOf(d, page, 0x0003, quick + delayed),
            counterOf(d, page, 0x0004, quick + delayed),
            counterOf(d, page, 0x0005, mbProcessed * kMB, 8),
            counterOf(d, page, 0x0006, 0)};
}

std::uint8_t activityCode(const std::string &activity)
{
    static const std::pair<const char *, std::uint8_t> codes[] = {
        {"cleaning", 0x01}, {"loading", 0x02}, {"unloading", 0x03}, {"reading", 0x05},
        {"writing", 0x06}, {"locating", 0x07}, {"rewinding", 0x08}, {"erasing", 0x09},
        {"formatting", 0x0A}, {"calibrating", 0x0B}};
    for (const auto &[name, code] : codes)
        if (activity == name)
            return code;
    return 0x00;
}

// The very-high-frequency data of the DT device status page.
Bytes veryHighFrequencyData(const DriveState &d)
{
    const bool present = d.cartridge && d.cartridgeState != "none";
    const bool loaded = present && d.cartridgeState == "loaded";
    const bool moving = d.activity == "loading" || d.activity == "unloading";
    Bytes b(4, 0);
    b[0] = std::uint8_t(0x01                                               // DINIT
                        | (d.cleaningRequested ? 0x02 : 0)                 // CRQRD
                        | (present && writeProtectedInDrive(d) ? 0x08 : 0)  // WRTP
                        | 0x10                                             // CMPR
                        | (present ? 0x20 : 0));                           // MACC
    b[1] = std::uint8_t((moving ? 0x80 : 0)                                // INXTN
                        | 0x20                                             // RAA
                        | (present ? 0x10 | 0x04 : 0)                      // MPRSNT, MSTD
                        | (loaded && !moving ? 0x02 | 0x01 : 0));          // MTHRD, MOUNTED
    b[2] = activityCode(d.activity);
    b[3] = std::uint8_t(d.tapeAlerts.empty() ? 0 : 0x01);                  // TAFC
    return b;
}

// One environmental report: current, lifetime and power-on extremes, and
// two "other" values the drive does not keep.
Bytes environmentReport(int current, int lifetimeMax, int lifetimeMin, int sinceOnMax, int sinceOnMin,
                        std::uint8_t noValue)
{
    const auto v = [](int x) { return std::uint8_t(x); };
    return {0x00, v(current), v(lifetimeMax), v(lifetimeMin), v(sinceOnMax), v(sinceOnMin), noValue, noValue};
}

int clampPercent(double x)
{
    return std::clamp(int(x + 0.5), 0, 100);
}

}  // namespace

void registerHealthLogPages(LogPageTable &t)
{
    t.add(0x02, 0x00, [](DriveState &d, CommandOutcome &) {
        const DriveLife l = driveLife(d);
        return errorCounters(d, 0x02, l.mbWritten, l.hours);
    });
    t.add(0x03, 0x00, [](DriveState &d, CommandOutcome &) {
        const DriveLife l = driveLife(d);
        return errorCounters(d, 0x03, l.mbRead, l.hours / 2);
    });

    // Non-medium errors.
    t.add(0x06, 0x00, [](DriveState &d, CommandOutcome &) {
        return Params{counterOf(d, 0x06, 0x0000, stableHash(d.serial) % 4)};
    });

    // Sequential-access device: data moved since the last reset, native
    // capacities of the volume and whether the drive asks for cleaning.
    t.add(0x0C, 0x00, [](DriveState &d, CommandOutcome &) {
        const CartridgeUsage u = cartridgeUsage(d);
        const std::uint64_t written = u.sessionMBWritten * kMB, read = u.sessionMBRead * kMB;
        Params p = {counterOf(d, 0x0C, 0x0000, written * 2, 8), counterOf(d, 0x0C, 0x0001, written, 8),
                    counterOf(d, 0x0C, 0x0002, read, 8), counterOf(d, 0x0C, 0x0003, read * 2, 8)};
        if (volumeLoaded(d)) {
            const std::uint64_t capacityMB = writableBytes(*d.cartridge) / kMB;
            p.push_back(counterOf(d, 0x0C, 0x0004, d.cartridge->writtenBytes / kMB));
            p.push_back(counterOf(d, 0x0C, 0x0005, capacityMB));
            p.push_back(counterOf(d, 0x0C, 0x0006, capacityMB / 100));
            p.push_back(counterOf(d, 0x0C, 0x0007, d.cartridge->writtenBytes / kMB));
        }
        p.push_back(counterOf(d, 0x0C, 0x0100, d.cleaningRequested ? 1 : 0, 1));
        return p;
    });

    // Temperature: current and reference temperature.
    t.add(0x0D, 0x00, [](DriveState &d, CommandOutcome &) {
        return Params{bytesParameter(0x0000, {0x00, std::uint8_t(std::clamp(int(d.temperatureC), 0, 0xFE))}),
                      bytesParameter(0x0001, {0x00, kReferenceTemperatureC})};
    });
    // Environmental reporting (LTO-7 and later): temperature and relative
    // humidity with their extremes.
    t.add(
        0x0D, 0x01,
        [](DriveState &d, CommandOutcome &) {
            const int tc = std::clamp(int(d.temperatureC), -127, 127);
            const int rh = clampPercent(d.humidityPercent);
            return Params{
                bytesParameter(0x0000, environmentReport(tc, tc + 14, std::min(tc, 17), tc + 3, std::max(tc - 8, -127),
                                                         kNoValidTemperature)),
                bytesParameter(0x0100, environmentReport(rh, std::min(rh + 18, 100), std::max(rh - 22, 0),
                                                         std::min(rh + 5, 100), std::max(rh - 5, 0), kNoValidHumidity))};
        },
        [](const DriveState &d) { return d.generation >= 7; });

    // DT device status: the very-high-frequency data carries the activity,
    // so a loading, calibrating or formatting drive says so here.
    t.add(0x11, 0x00, [](DriveState &d, CommandOutcome &) {
        return Params{bytesParameter(0x0000, veryHighFrequencyData(d))};
    });

    // Device statistics over the drive's life.
    t.add(0x14, 0x00, [](DriveState &d, CommandOutcome &) {
        const DriveLife l = driveLife(d);
        const std::uint64_t metres = l.motionHours * 3600 * 5;  // about 5 m/s while moving
        Params p = {counterParameter(0x0000, l.loads),
                    counterParameter(0x0001, l.cleanings),
                    counterOf(d, 0x14, 0x0002, l.hours),
                    counterOf(d, 0x14, 0x0003, l.motionHours),
                    counterOf(d, 0x14, 0x0004, metres),
                    counterParameter(0x0008, l.hoursSinceClean),
                    counterParameter(0x000C, l.powerCycles),
                    counterOf(d, 0x14, 0x000D, l.loads % 50),
                    counterOf(d, 0x14, 0x000E, 0),
                    counterOf(d, 0x14, 0x000F, 0),
                    asciiParameter(0x0040, d.serial, 32),
                    asciiParameter(0x0041, d.serial, 32)};
        // LTO-9 and later carry a humidity sensor: its current reading in percent.
        if (d.generation >= 9)
            p.insert(p.begin() + 6, counterParameter(0x000A, std::uint64_t(clampPercent(d.humidityPercent))));
        return p;
    });

    // Volume statistics of the loaded cartridge; without one the page says
    // it holds nothing valid.
    t.add(0x17, 0x00, [](DriveState &d, CommandOutcome &) {
        if (!volumeLoaded(d))
            return Params{counterParameter(0x0000, 0, 1)};
        const Cartridge &c = *d.cartridge;
        const CartridgeUsage u = cartridgeUsage(d);
        const std::uint32_t seed = cartridgeSeed(c);
        const std::uint64_t capacityMB = writableBytes(c) / kMB;
        return Params{counterParameter(0x0000, 1, 1),
                      counterOf(d, 0x17, 0x0001, u.loads),
                      counterOf(d, 0x17, 0x0002, u.datasetsWritten),
                      // A healthy cartridge needs no retries; a test or a user sets
                      // counters to show a worn one.
                      counterOf(d, 0x17, 0x0003, 0),
                      counterOf(d, 0x17, 0x0004, 0),
                      counterOf(d, 0x17, 0x0005, u.loads / 30),
                      counterOf(d, 0x17, 0x0006, 0),
                      counterOf(d, 0x17, 0x0007, u.datasetsRead),
                      counterOf(d, 0x17, 0x0008, 0),
                      counterOf(d, 0x17, 0x0009, 0),
                      counterOf(d, 0x17, 0x000C, 0),
                      counterOf(d, 0x17, 0x000D, 0),
                      counterOf(d, 0x17, 0x000E, u.sessionMBWritten),
                      counterOf(d, 0x17, 0x000F, u.sessionMBRead),
                      counterOf(d, 0x17, 0x0010, u.mbWritten),
                      counterOf(d, 0x17, 0x0011, u.mbRead),
                      counterOf(d, 0x17, 0x0012, u.mbWritten ? 180 + seed % 90 : 0, 2),
                      counterOf(d, 0x17, 0x0013, u.mbRead ? 170 + seed % 80 : 0, 2),
                      counterOf(d, 0x17, 0x0016, capacityMB),
                      counterOf(d, 0x17, 0x0017, c.writtenBytes / kMB),
                      asciiParameter(0x0040, c.barcode, 32),
                      counterParameter(0x0080, writeProtectedInDrive(d) ? 1 : 0, 1),
                      counterParameter(0x0081, c.worm ? 1 : 0, 1)};
    });

    // Data compression since the cartridge was loaded.
    t.add(0x1B, 0x00, [](DriveState &d, CommandOutcome &) {
        const CartridgeUsage u = cartridgeUsage(d);
        const std::uint64_t writeRatio = u.sessionMBWritten ? 250 : 0;
        const std::uint64_t readRatio = u.sessionMBRead ? 210 : 0;
        return Params{counterOf(d, 0x1B, 0x0000, readRatio, 2),
                      counterOf(d, 0x1B, 0x0001, writeRatio, 2),
                      counterOf(d, 0x1B, 0x0002, u.sessionMBRead * readRatio / 100),
                      counterOf(d, 0x1B, 0x0003, 0),
                      counterOf(d, 0x1B, 0x0004, u.sessionMBRead),
                      counterOf(d, 0x1B, 0x0005, 0),
                      counterOf(d, 0x1B, 0x0006, u.sessionMBWritten * writeRatio / 100),
                      counterOf(d, 0x1B, 0x0007, 0),
                      counterOf(d, 0x1B, 0x0008, u.sessionMBWritten),
                      counterOf(d, 0x1B, 0x0009, 0)};
    });

    // TapeAlert: one flag per parameter. Reading the page clears the flags,
    // as SSC drives do; a drive that needs cleaning keeps saying so.
    t.add(0x2E, 0x00, [](DriveState &d, CommandOutcome &) {
        Params p;
        for (int flag = 1; flag <= 64; ++flag) {
            const bool set = d.tapeAlerts.count(flag) || (flag == 20 && d.cleaningRequested);
            p.push_back(bytesParameter(std::uint16_t(flag), {std::uint8_t(set ? 1 : 0)}));
        }
        d.tapeAlerts.clear();
        return p;
    });

    // Vendor pages: host port interface errors (39h port 0, 3Bh port 1).
    for (std::uint8_t page : {std::uint8_t(0x39), std::uint8_t(0x3B)}) {
        t.add(page, 0x00, [page](DriveState &d, CommandOutcome &) {
            const std::uint64_t port = page == 0x39 ? 0 : 1;
            const std::uint64_t hours = std::uint64_t(std::max<std::int64_t>(d.powerOnHours, 0));
            return Params{counterOf(d, page, 0x0000, 0), counterOf(d, page, 0x0001, 0),
                          counterOf(d, page, 0x0002, hours / 500 + port), counterOf(d, page, 0x0003, 0),
                          counterOf(d, page, 0x0010, hours / 700 + port)};
        });
    }

    // Vendor page: subsystem usage of the volume and the drive, since the
    // last cleaning, permanent and temporary errors, power-on time.
    t.add(0x3D, 0x00, [](DriveState &d, CommandOutcome &) {
        const DriveLife l = driveLife(d);
        const CartridgeUsage u = cartridgeUsage(d);
        const std::uint64_t sinceClean = l.cleanings ? l.loads / (l.cleanings + 1) : l.loads;
        const std::uint64_t seconds = l.hours * 3600;
        return Params{counterOf(d, 0x3D, 0x0020, u.loads),
                      counterOf(d, 0x3D, 0x0021, u.mbWritten, 8),
                      counterOf(d, 0x3D, 0x0022, u.mbRead, 8),
                      counterOf(d, 0x3D, 0x0040, l.loads),
                      counterOf(d, 0x3D, 0x0041, l.mbWritten, 8),
                      counterOf(d, 0x3D, 0x0042, l.mbRead, 8),
                      counterOf(d, 0x3D, 0x0060, sinceClean),
                      counterOf(d, 0x3D, 0x0061, l.mbWritten / (l.cleanings + 1), 8),
                      counterOf(d, 0x3D, 0x0062, l.mbRead / (l.cleanings + 1), 8),
                      counterOf(d, 0x3D, 0x0063, sinceClean),
                      counterOf(d, 0x3D, 0x0090, 0),
                      counterOf(d, 0x3D, 0x0091, 0),
                      counterOf(d, 0x3D, 0x0092, 0),
                      counterOf(d, 0x3D, 0x0093, 0),
                      counterOf(d, 0x3D, 0x00A0, l.mbWritten / 400'000),
                      counterOf(d, 0x3D, 0x00A1, l.mbRead / 600'000),
                      counterOf(d, 0x3D, 0x0100, seconds, 8),
                      counterOf(d, 0x3D, 0x0101, seconds % 86'400, 8),
                      counterOf(d, 0x3D, 0x0102, seconds % 86'400, 8)};
    });

    // Vendor page: servo permanent errors and the head elements. The unit's
    // `headElementFaults` holds the counts of open data readers, open servo
    // readers, shorted data readers, shorted servo readers and open data
    // writers, in that order; missing entries are 0.
    t.add(0x3E, 0x00, [](DriveState &d, CommandOutcome &) {
        Params p = {counterOf(d, 0x3E, 0x0118, 0, 8), counterOf(d, 0x3E, 0x0119, 0, 8),
                    counterOf(d, 0x3E, 0x0128, 0, 8), counterOf(d, 0x3E, 0x0129, 0, 8)};
        for (std::uint16_t i = 0; i < 5; ++i) {
            const int count = i < d.headElementFaults.size() ? d.headElementFaults[i] : 0;
            p.push_back(counterParameter(std::uint16_t(0x0400 + i), std::uint64_t(std::clamp(count, 0, 255)), 1));
        }
        return p;
    });
}

}  // namespace korvane::sim
