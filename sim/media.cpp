/*
 * Moves a cartridge through the drive's states and answers capacity, protection and rate questions
 * about it. cartridgeState goes from "none" to "seated" to "loaded" through insertCartridge and
 * threadCartridge and is set back by unthreadCartridge. removeCartridge drops the cartridge record
 * altogether. Threading counts a load and starts a timed loading activity, and both threading and
 * unthreading reset the tape position.
 */
#include "media.h"

#include "cartridge_model.h"
#include "mam.h"

#include <algorithm>

namespace korvane::sim {

namespace {
// Resets the block, byte and filemark position to the beginning; does nothing without a cartridge.
void rewound(DriveState &d)
{
    if (d.cartridge) {
        d.cartridge->blockPosition = 0;
        d.cartridge->positionBytes = 0;
        d.cartridge->positionFilemarks = 0;
    }
}
}  // namespace

void countLoad(Cartridge &c)
{
    keepCartridgeIdentity(c, false);
    ++*c.loadCount;
}

void threadCartridge(DriveState &d, std::int64_t loadMs, bool unitAttention)
{
    // Only a change from another state counts, so threading an already loaded cartridge again adds
    // no load.
    if (d.cartridge && d.cartridgeState != "loaded")
        countLoad(*d.cartridge);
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
    // Refused while a cartridge is seated or loaded; a kept cartridge is reused, otherwise a fresh
    // one of the drive's generation with no barcode is made.
    if (d.cartridgeState != "none")
        return false;
    if (!d.cartridge)
        d.cartridge = makeCartridge(d.generation, "", false);
    d.cartridgeState = "seated";
    // The load time is scaled by the chassis, and the default argument raises the unit attention.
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
    // New media exist only from generation 9: a generation 8 cartridge asked for as new gets
    // newMedia false and optimisation 0.
    c.newMedia = newMedia && generation >= 9;
    c.mediaOptimisation = c.newMedia ? 1 : 0;
    keepCartridgeIdentity(c, false);
    return c;
}

std::uint64_t nativeCapacityBytes(const Cartridge &c)
{
    return cartridgeModel(c.mediaGeneration).nativeBytes;
}

std::uint64_t writableBytes(const Cartridge &c)
{
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const std::uint64_t native = nativeCapacityBytes(c);
    // A set writable area caps the capacity: 1000 MiB gives 1048576000 bytes when that is below
    // the native size.
    return c.writableMiB ? std::min(*c.writableMiB * kMiB, native) : native;
}

std::uint64_t remainingBytes(const Cartridge &c)
{
    const std::uint64_t writable = writableBytes(c);
    // Clamped at zero when more was written than is writable.
    return writable > c.writtenBytes ? writable - c.writtenBytes : 0;
}

bool writeProtectedInDrive(const DriveState &d)
{
    if (!d.cartridge)
        return false;
    return d.cartridge->writeProtected
           || mediaAccess(d.generation, d.cartridge->mediaGeneration) != MediaAccess::readWrite;
}

std::uint64_t nativeRateBytesPerSecond(const DriveState &d)
{
    // A generation 9 drive holding a generation 8 cartridge uses the generation 8 rate; with no
    // cartridge the drive's own generation applies.
    const int generation = d.cartridge ? std::min(d.generation, d.cartridge->mediaGeneration) : d.generation;
    return std::uint64_t(cartridgeModel(generation).nativeRateMBps) * 1'000'000ULL;
}

void markLtfsFormatted(Cartridge &c, const std::string &volumeName)
{
    // With two partitions, mode page 11h reports the first as a fiftieth of the writable
    // gigabytes.
    c.partitions = 2;
    c.ltfsFormatted = true;
    c.ltfsVolumeName = volumeName;
}

}  // namespace korvane::sim
