// FORMAT MEDIUM (04h): the default format, which removes the partitions and
// erases the recorded data. A new LTO-9 cartridge characterises afterwards.
#include "drive.h"
#include "media.h"

namespace korvane::sim {
namespace {

constexpr std::int64_t kFormatMs = 90'000;  // unscaled

void formatMedium(CommandContext &ctx, CommandOutcome &out)
{
    DriveState &d = ctx.drive;
    const bool immediate = ctx.byte(1) & 0x01;
    const std::uint8_t format = ctx.byte(2) & 0x0F;
    if (format != 0 || ctx.be(3, 2) != 0) {  // partitioning formats are not offered
        out.illegalRequest();
        return;
    }
    if (!requireReady(d, out))
        return;
    Cartridge &c = *d.cartridge;
    if (writeProtectedInDrive(d)) {
        out.checkCondition(0x07, 0x27, 0x00);
        return;
    }
    c.partitions = 1;
    c.writtenBytes = c.positionBytes = c.positionFilemarks = c.filemarks = c.blockPosition = 0;
    c.recordedBlocks.clear();
    c.ltfsFormatted = false;
    c.ltfsVolumeName.clear();
    c.ltfsVolumeUuid.clear();
    c.ltfsConsistency = "clean";

    const std::int64_t formatMs = ctx.chassis.scaled(kFormatMs);
    const bool characterise = c.newMedia && c.mediaGeneration >= 9;
    if (characterise) {
        d.activity = "calibrating";
        c.mediaOptimisation = 2;
        d.activityUntilMs = nowMs() + formatMs + ctx.chassis.scaled(kCharacterisationMs);
    } else if (immediate) {
        d.activity = "formatting";
        d.activityUntilMs = nowMs() + formatMs;
    }
    if (!immediate)
        out.holdMs = formatMs;
}

}  // namespace

void registerFormatCommands(CommandTable &t)
{
    t.add(0x04, formatMedium);
}

}  // namespace korvane::sim
