// REWIND, SPACE(6), READ(6), WRITE(6) and WRITE FILEMARKS(6) over the
// cartridge's recorded data: which blocks (their lengths) and filemarks were
// written where, not their contents, which read back as zeros. The medium
// signals early warning at the end of the cartridge's writable area and ends
// a little after it; data moves at the drive's native rate.
#include <algorithm>
#include <limits>
#include <vector>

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

constexpr std::uint8_t kFilemark = 0x80;  // sense byte 2
constexpr std::uint8_t kIli = 0x20;

using Runs = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// What data recorded without its block lengths reads as.
constexpr std::uint32_t kUnkeptBlockBytes = 512 * 1024;
// A cartridge written with ever-changing block lengths stops keeping them
// beyond this many runs (its data then reads as unkept blocks).
constexpr std::size_t kMaxRecordedRuns = 4096;

void appendRun(Runs &runs, std::uint32_t length, std::uint64_t count)
{
    if (count == 0)
        return;
    if (!runs.empty() && runs.back().first == length)
        runs.back().second += count;
    else
        runs.emplace_back(length, count);
}

// Unkept data of `bytes`: whole blocks and a shorter last one.
void appendUnkept(Runs &runs, std::uint64_t bytes)
{
    appendRun(runs, kUnkeptBlockBytes, bytes / kUnkeptBlockBytes);
    appendRun(runs, std::uint32_t(bytes % kUnkeptBlockBytes), bytes % kUnkeptBlockBytes ? 1 : 0);
}

// The recorded data as runs: the kept ones while they agree with the counts,
// else the data as unkept blocks followed by the filemarks.
Runs recordedRuns(const Cartridge &c)
{
    std::uint64_t bytes = 0, marks = 0;
    for (const auto &[length, count] : c.recordedBlocks)
        (length ? bytes : marks) += length ? std::uint64_t(length) * count : count;
    if (bytes == c.writtenBytes && marks == c.filemarks)
        return c.recordedBlocks;
    Runs runs;
    appendUnkept(runs, c.writtenBytes);
    appendRun(runs, 0, c.filemarks);
    return runs;
}

// The head between two recorded objects: before object `index` of run `run`
// (run == runs.size(): at the end of data), with the bytes, filemarks and
// objects that lie before it.
struct Head {
    std::size_t run = 0;
    std::uint64_t index = 0;
    std::uint64_t bytes = 0;
    std::uint64_t marks = 0;
    std::uint64_t objects = 0;

    bool atEndOfData(const Runs &runs) const { return run >= runs.size(); }
    // Moves over the object at the head; returns its length (0: a filemark).
    std::uint32_t pass(const Runs &runs)
    {
        const auto [length, count] = runs[run];
        (length ? bytes += length : marks += 1);
        ++objects;
        if (++index == count) {
            ++run;
            index = 0;
        }
        return length;
    }
};

// The head at `bytes` of data and `marks` filemarks from the beginning in
// `runs`; a position between block boundaries (a state set by hand) counts as
// the start of its block.
Head locate(const Runs &runs, std::uint64_t bytes, std::uint64_t marks)
{
    Head h;
    for (; h.run < runs.size(); ++h.run) {
        const auto [length, count] = runs[h.run];
        if (length == 0 && marks < h.marks + count) {
            h.index = marks - h.marks;
            h.marks += h.index;
            h.objects += h.index;
            return h;
        }
        if (length != 0 && marks == h.marks && bytes < h.bytes + std::uint64_t(length) * count) {
            h.index = bytes > h.bytes ? (bytes - h.bytes) / length : 0;
            h.bytes += h.index * length;
            h.objects += h.index;
            return h;
        }
        (length ? h.bytes += std::uint64_t(length) * count : h.marks += count);
        h.objects += count;
    }
    return h;
}

Head locate(const Runs &runs, const Cartridge &c) { return locate(runs, c.positionBytes, c.positionFilemarks); }

// The head just before filemark `n` (counted from 0), or at the end of data.
Head beforeFilemark(const Runs &runs, std::uint64_t n)
{
    return locate(runs, std::numeric_limits<std::uint64_t>::max(), n);
}

void placeHead(Cartridge &c, const Head &h)
{
    c.positionBytes = h.bytes;
    c.positionFilemarks = h.marks;
    c.blockPosition = h.objects;
}

// Writing `count` blocks of `length` bytes (0: filemarks) at the head ends
// the recorded data after them. Data the head lies beyond (a position set by
// hand past the recorded data) counts as unkept blocks.
void recordAtHead(Cartridge &c, std::uint32_t length, std::uint64_t count)
{
    const Runs runs = recordedRuns(c);
    const Head h = locate(runs, c);
    Runs kept(runs.begin(), runs.begin() + std::ptrdiff_t(h.run));
    if (h.index)
        appendRun(kept, runs[h.run].first, h.index);
    std::uint64_t bytes = h.bytes, objects = h.objects;
    if (c.positionFilemarks == h.marks && c.positionBytes > h.bytes) {
        const std::uint64_t gap = c.positionBytes - h.bytes;
        appendUnkept(kept, gap);
        bytes = c.positionBytes;
        objects += gap / kUnkeptBlockBytes + (gap % kUnkeptBlockBytes ? 1 : 0);
    }
    appendRun(kept, length, count);
    std::uint64_t marks = h.marks;
    (length ? bytes += std::uint64_t(length) * count : marks += count);
    c.recordedBlocks = kept.size() <= kMaxRecordedRuns ? std::move(kept) : Runs{};
    c.writtenBytes = c.positionBytes = bytes;
    c.filemarks = c.positionFilemarks = marks;
    c.blockPosition = objects + count;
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
    if (code == 1 && count == 0)
        return;  // no motion
    out.holdMs = ctx.chassis.scaled(kSpaceMs);
    const Runs runs = recordedRuns(c);
    const Head endOfData = beforeFilemark(runs, c.filemarks);
    if (code == 3) {
        placeHead(c, endOfData);
        return;
    }
    if (count > 0) {
        // Forward: the head stops just past the count-th filemark.
        const std::uint64_t ahead = c.filemarks > c.positionFilemarks ? c.filemarks - c.positionFilemarks : 0;
        if (std::uint64_t(count) <= ahead) {
            Head h = beforeFilemark(runs, c.positionFilemarks + std::uint64_t(count) - 1);
            h.pass(runs);
            placeHead(c, h);
            return;
        }
        placeHead(c, endOfData);
        // BLANK CHECK, end of data detected; the information field holds the residue.
        out.checkCondition(0x08, 0x00, 0x05, 0, std::int64_t(std::uint64_t(count) - ahead));
        return;
    }
    // Backward: the head stops on the beginning-of-medium side of the last
    // filemark it crossed.
    const std::uint64_t back = std::uint64_t(-std::int64_t(count));
    if (back <= c.positionFilemarks) {
        placeHead(c, beforeFilemark(runs, c.positionFilemarks - back));
        return;
    }
    const std::uint64_t residue = back - c.positionFilemarks;
    c.positionBytes = c.positionFilemarks = c.blockPosition = 0;
    out.checkCondition(0x00, 0x00, 0x04, kEom, std::int64_t(residue));  // beginning of medium
}

// The block length the drive is set to (MODE SELECT); 0: variable blocks.
std::uint32_t fixedBlockLength(const DriveState &d) { return d.blockLength; }

// FIXED with a variable-block drive, or SILI with FIXED, is an invalid field.
bool validBlockMode(const CommandContext &ctx, CommandOutcome &out, bool readCommand)
{
    const bool fixed = ctx.byte(1) & 0x01;
    const bool sili = readCommand && (ctx.byte(1) & 0x02);
    if ((fixed && fixedBlockLength(ctx.drive) == 0) || (fixed && sili)) {
        out.illegalRequest();
        return false;
    }
    return true;
}

void read6(CommandContext &ctx, CommandOutcome &out)
{
    if (!validBlockMode(ctx, out, true))
        return;
    if (!requireReady(ctx.drive, out))
        return;
    const bool fixed = ctx.byte(1) & 0x01;
    const bool sili = ctx.byte(1) & 0x02;
    const std::uint32_t length = ctx.be(2, 3);  // bytes, or blocks when fixed
    if (length == 0)
        return;
    Cartridge &c = *ctx.drive.cartridge;
    const Runs runs = recordedRuns(c);
    Head h = locate(runs, c);
    const std::uint8_t pastEarlyWarning = c.positionBytes > writableBytes(c) ? kEom : 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t transferred = 0;  // what reaches the host
    const auto finish = [&] {
        placeHead(c, h);
        out.dataIn.assign(std::min<std::uint64_t>(transferred, ctx.allocation), 0);
        out.holdUs = ctx.chassis.scaledUs(transferUs(ctx.drive, bytesRead));
    };

    if (!fixed) {
        if (h.atEndOfData(runs)) {
            out.checkCondition(0x08, 0x00, 0x05, pastEarlyWarning, length);  // BLANK CHECK, end of data
            return finish();
        }
        const std::uint32_t block = h.pass(runs);
        if (block == 0) {
            out.checkCondition(0x00, 0x00, 0x01, kFilemark, length);  // filemark detected
            return finish();
        }
        bytesRead = block;
        transferred = std::min(block, length);
        // A shorter block is reported unless SILI; a longer one is cut to the
        // request and reported (SILI does not cover it with a fixed length set).
        const bool report = block < length ? !sili : !sili || fixedBlockLength(ctx.drive) != 0;
        if (block != length && report)
            out.checkCondition(0x00, 0x00, 0x00, kIli, std::int64_t(length) - std::int64_t(block));
        return finish();
    }

    const std::uint32_t size = fixedBlockLength(ctx.drive);
    for (std::uint32_t done = 0; done < length; ++done) {
        if (h.atEndOfData(runs)) {
            out.checkCondition(0x08, 0x00, 0x05, pastEarlyWarning, length - done);
            return finish();
        }
        const std::uint32_t block = h.pass(runs);
        if (block == 0) {
            out.checkCondition(0x00, 0x00, 0x01, kFilemark, length - done);
            return finish();
        }
        bytesRead += block;
        if (block != size) {
            // The blocks before it reach the host; the residue counts it.
            out.checkCondition(0x00, 0x00, 0x00, kIli, length - done);
            return finish();
        }
        transferred += block;
    }
    finish();
}

void write6(CommandContext &ctx, CommandOutcome &out)
{
    if (!validBlockMode(ctx, out, false))
        return;
    if (!requireWritable(ctx.drive, out))
        return;
    Cartridge &c = *ctx.drive.cartridge;
    const bool fixed = ctx.byte(1) & 0x01;
    const std::uint32_t length = ctx.be(2, 3);  // bytes, or blocks when fixed
    if (length == 0)
        return;
    const std::uint32_t blockLength = fixed ? fixedBlockLength(ctx.drive) : length;
    const std::uint64_t blocks = fixed ? length : 1;
    const std::uint64_t bytes = blockLength * blocks;
    if (c.positionBytes + bytes > writableBytes(c) + kEarlyWarningZoneBytes) {
        // Past the physical end: nothing is written.
        out.checkCondition(0x0D, 0x00, 0x02, kEom, length);  // VOLUME OVERFLOW
        return;
    }
    recordAtHead(c, blockLength, blocks);
    earlyWarning(c, out);
    out.holdUs = ctx.chassis.scaledUs(transferUs(ctx.drive, bytes));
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
    recordAtHead(c, 0, count);
    earlyWarning(c, out);
}

}  // namespace

void registerSequentialAccessCommands(CommandTable &t)
{
    t.add(0x01, rewind);
    t.add(0x11, space6);
    t.add(0x08, read6);
    t.add(0x0A, write6);
    t.add(0x10, writeFilemarks6);
}

}  // namespace korvane::sim
