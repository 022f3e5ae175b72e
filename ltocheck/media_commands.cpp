// Media commands: load, unload, unthread, rewind, remove partitions, self-test.
#include <cstdio>

#include "ltocheck.h"

namespace ltocheck {
namespace {

constexpr int kPartitionModePage = 0x11;

// Opens the drive, sends one command and prints its result line.
int simple(int drive, const char *announce, const char *result, long long (*send)(DriveContext *))
{
    std::printf(announce, drive);
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    const bool failed = send(ctx.get()) < 0;
    std::printf(result, failed ? "FAILED" : "OK");
    return failed ? 1 : 0;
}

}  // namespace

int cmd_load(int drive)
{
    return simple(drive, "Loading tape in drive %d...\n", "Load: %s\n",
                  [](DriveContext *c) { return scsi_load_unload(c, 1); });
}

int cmd_unload(int drive)
{
    return simple(drive, "Unloading tape from drive %d...\n", "Unload: %s\n",
                  [](DriveContext *c) { return scsi_load_unload(c, 0); });
}

int cmd_unthread(int drive)
{
    return simple(drive, "Unthreading tape in drive %d (HOLD=1, cartridge stays in drive)...\n", "Unthread: %s\n",
                  scsi_unthread);
}

int cmd_rewind(int drive)
{
    return simple(drive, "Rewinding tape in drive %d...\n", "Rewind: %s\n", scsi_rewind);
}

int cmd_selftest(int drive)
{
    std::printf("Issuing drive self-test on drive %d...\n", drive);
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    SenseTriple sense;
    if (scsi_self_test(ctx.get(), &sense) < 0) {
        std::printf("Self-test: FAILED (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", sense.key(), sense.asc, sense.ascq);
        return 1;
    }
    std::puts("Self-test: PASSED");
    return 0;
}

int cmd_rmp(int drive)
{
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    std::uint8_t mode[64] = {};
    const long long n = scsi_mode_sense6(ctx.get(), kPartitionModePage, mode, sizeof mode, nullptr);
    int partitions = 0;
    if (n > 3 && mode[3] + 7 < n)
        partitions = mode[mode[3] + 7];
    std::printf("Current additional partitions: %d\n", partitions);
    if (g_dry_run) {
        std::puts("[DRY RUN] Would send REWIND + FORMAT MEDIUM");
        if (ctx->is_lto9_plus)
            std::puts("[DRY RUN] WARNING: LTO-9+ may trigger characterization!");
        return 0;
    }
    SenseTriple sense;
    if (scsi_test_unit_ready(ctx.get(), &sense) < 0) {
        std::printf("Drive not ready (SK=0x%02X ASC=0x%02X ASCQ=0x%02X) - tape loaded?\n", sense.key(), sense.asc,
                    sense.ascq);
        return 1;
    }
    std::puts("Rewinding to BOT...");
    if (scsi_rewind(ctx.get()) < 0) {
        std::puts("Rewind failed");
        return 1;
    }
    std::puts("Sending FORMAT MEDIUM (default format, removes partitions)...");
    if (ctx->is_lto9_plus)
        std::puts("WARNING: LTO-9+ may trigger media optimization (2-3 hours)");
    if (scsi_format_medium(ctx.get(), &sense) < 0) {
        std::printf("FORMAT MEDIUM: FAILED (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", sense.key(), sense.asc,
                    sense.ascq);
        return 1;
    }
    std::puts("FORMAT MEDIUM: OK");
    return 0;
}

}  // namespace ltocheck
