// REWIND, SPACE(6), WRITE(6) and WRITE FILEMARKS(6) over the cartridge's
// recorded data. The medium signals early warning at the end of the
// cartridge's writable area and ends a little after it; data moves at the
// drive's native rate.
#include "drive.h"
#include "media.h"

namespace korvane::sim {
namespace {

// Unscaled drive times.
constexpr std::int64_t kRewindMs = 20'000;
constexpr std::int64_t kSpaceMs = 5'000;
// Bytes between early warning and the physical end of the medium.
constexpr std::uint64_t kEarlyWarningZoneBytes = 8ULL << 20;

constexpr std::uint8_t kEom = 0x40;  // sense byte 2

// Real drive time to move `bytes` at the drive's native rate.
std::int64_t transferUs(const DriveState &d, std::uint64_t bytes)
{
    return std::int64_t(bytes * 1'000'000 / nativeRateBytesPerSecond(d));
}

bool requireWritable(const DriveState &d, CommandOutcome &out)
{
    if (!requireReady(d, out))
        return false;
    if (writeProtectedInDrive(d)) {
        out.checkCondition(0x07, 0x27, 0x00);  // DATA PROTECT, write protected
        return false;
    }
    return true;
}

// Writing ends the recorded data at the head.
void endDataAtPosition(Cartridge &c)
{
    c.writtenBytes = c.positionBytes;
    c.filemarks = c.positionFilemarks;
}

// The byte position of the head after spacing to a filemark, estimated from
// the share of filemarks passed (the recorded data is not kept).
void placeAtFilemark(Cartridge &c)
{
    c.positionBytes = c.filemarks == 0
                          ? 0
                          : std::uint64_t(double(c.writtenBytes) * double(c.positionFilemarks)
                                          / double(c.filemarks));
    c.blockPosition = c.positionFilemarks;
}

void earlyWarning(const Cartridge &c, CommandOutcome &out)
{
    if (c.positionBytes > writableBytes(c))
        out.checkCondition(0x00, 0x00, 0x02, kEom);  // end of partition/medium detected
}

void rewind(CommandContext &ctx, CommandOutcome &out)
{
    if (!requireReady(ctx.drive, out))
        return;
    Cartridge &c = *ctx.drive.cartridge;
    const bool moved = c.positionBytes != 0 || c.positionFilemarks != 0;
    c.positionBytes = c.positionFilemarks = c.blockPosition = 0;
    if (moved && !(ctx.byte(1) & 0x01))
        out.holdMs = ctx.chassis.scaled(kRewindMs);
}

void space6(CommandContext &ctx, CommandOutcome &out)
{
    const std::uint8_t code = ctx.byte(1) & 0x07;
    std::int32_t count = std::int32_t(ctx.be(2, 3));
    if (count & 0x800000)
        count -= 0x1000000;
    if (code != 1 && code != 3) {  // filemarks and end of data only
        out.illegalRequest();
        return;
    }
    if (!requireReady(ctx.drive, out))
        return;
    Cartridge &c = *ctx.drive.cartridge;
    out.holdMs = ctx.chassis.scaled(kSpaceMs);
    if (code == 3) {
        c.positionFilemarks = c.filemarks;
        c.positionBytes = c.writtenBytes;
        c.blockPosition = c.filemarks;
        return;
    }
    if (count >= 0) {
        const std::uint64_t ahead = c.filemarks > c.positionFilemarks ? c.filemarks - c.positionFilemarks : 0;
        if (std::uint64_t(count) <= ahead) {
            c.positionFilemarks += std::uint64_t(count);
            placeAtFilemark(c);
            return;
        }
        c.positionFilemarks = c.filemarks;
        c.positionBytes = c.writtenBytes;
        c.blockPosition = c.filemarks;
        // BLANK CHECK, end of data detected; the information field holds the residue.
        out.checkCondition(0x08, 0x00, 0x05, 0, std::int64_t(std::uint64_t(count) - ahead));
        return;
    }
    const std::uint64_t back = std::uint64_t(-std::int64_t(count));
    if (back <= c.positionFilemarks) {
        c.positionFilemarks -= back;
        placeAtFilemark(c);
        return;
    }
    const std::uint64_t residue = back - c.positionFilemarks;
    c.positionBytes = c.positionFilemarks = c.blockPosition = 0;
    out.checkCondition(0x00, 0x00, 0x04, kEom, std::int64_t(residue));  // beginning of medium
}

void write6(CommandContext &ctx, CommandOutcome &out)
{
    if (ctx.byte(1) & 0x01) {  // fixed blocks: the drive is in variable-block mode
        out.illegalRequest();
        return;
    }
    if (!requireWritable(ctx.drive, out))
        return;
    Cartridge &c = *ctx.drive.cartridge;
    const std::uint32_t length = ctx.be(2, 3);
    if (length == 0)
        return;
    const std::uint64_t end = c.positionBytes + length;
    if (end > writableBytes(c) + kEarlyWarningZoneBytes) {
        // Past the physical end: nothing is written.
        out.checkCondition(0x0D, 0x00, 0x02, kEom, length);  // VOLUME OVERFLOW
        return;
    }
    c.positionBytes = end;
    c.blockPosition += 1;
    endDataAtPosition(c);
    earlyWarning(c, out);
    out.holdUs = ctx.chassis.scaledUs(transferUs(ctx.drive, length));
}

void writeFilemarks6(CommandContext &ctx, CommandOutcome &out)
{
    if (ctx.byte(1) & 0x02) {  // setmarks are not supported
        out.illegalRequest();
        return;
    }
    if (!requireWritable(ctx.drive, out))
        return;
    Cartridge &c = *ctx.drive.cartridge;
    const std::uint32_t count = ctx.be(2, 3);
    if (count == 0)
        return;  // only flushes the buffer
    c.positionFilemarks += count;
    c.blockPosition += count;
    endDataAtPosition(c);
    earlyWarning(c, out);
}

}  // namespace

void registerSequentialAccessCommands(CommandTable &t)
{
    t.add(0x01, rewind);
    t.add(0x11, space6);
    t.add(0x0A, write6);
    t.add(0x10, writeFilemarks6);
}

}  // namespace korvane::sim
