// systemtest (host validation at four block sizes) and fullwrite (the whole
// tape in 512 KiB blocks). Both write from the beginning of the tape.
#include <cstdio>
#include <memory>
#include <new>

#include "ltocheck.h"

namespace ltocheck {
namespace {

constexpr int kTapeCapacityPage = 0x31;
constexpr unsigned long long kDefaultCapacityMB = 2048;
// At 4096 MB or more remaining, each block size writes the full 1 GiB cap. Below that, the
// capacity is split four ways, one share per entry of kBlockSizes. Example: 2048 MB gives 512 MiB
// per size, which is 8192 blocks of 64 KiB or 512 blocks of 1 MiB.
constexpr unsigned long long kFullSizeCapacityMB = 4096;
constexpr unsigned long long kMiB = 1048576;
constexpr unsigned long long kMaxBytesPerSize = 1024 * kMiB;
constexpr int kBlockSizes[] = {65536, 262144, 524288, 1048576};
constexpr int kValidationWriteTimeoutS = 60;
constexpr int kFullWriteTimeoutS = 120;
constexpr int kFullWriteBlock = 524288;
// A progress line is printed every 1000 blocks of 512 KiB, which is every 500 MB.
constexpr unsigned long long kProgressEvery = 1000;

// Remaining capacity of the main partition in MB (log page 31h), or 2048.
unsigned long long remaining_capacity_mb(DriveContext *ctx)
{
    std::uint8_t page[256] = {};
    const long long n = scsi_log_sense(ctx, kTapeCapacityPage, 0, page, sizeof page, nullptr);
    unsigned long long capacity = 0;
    bool seen = false;
    // Parameters are walked only when at least 4 bytes came back and the value taken from bytes
    // 2–3 is at least 4. Otherwise capacity stays 0 and the default is used.
    if (n >= 4 && be(page + 2, 2) >= 4)
        walk_log_parameters(page, n, [&](int code, int length, const std::uint8_t *value) {
            // Only the first parameter 0x0001 with 4 or more bytes counts, and later duplicates
            // are ignored. Values longer than 8 bytes are read from their first 8 bytes only.
            if (seen || code != 0x0001 || length < 4)
                return;
            seen = true;
            capacity = be(value, length < 8 ? length : 8);
        });
    // A reported capacity of 0 cannot be told apart from no answer, so both fall back to 2048 MB.
    return capacity ? capacity : kDefaultCapacityMB;
}

// Only sense data can tell the end of the medium: a WRITE that ended
// without it (BUSY, RESERVATION CONFLICT, an aborted task, a transport
// failure) failed, whatever the zeroed sense bytes would suggest.
bool failed_without_sense(const SenseTriple &sense)
{
    return !sense.present;
}

// Returns true and prints the sense key, ASC and ASCQ when TEST UNIT READY fails. A non-negative
// result counts as ready.
bool not_ready(DriveContext *ctx)
{
    SenseTriple sense;
    if (scsi_test_unit_ready(ctx, &sense) >= 0)
        return false;
    std::printf("Drive not ready (SK=0x%02X ASC=0x%02X ASCQ=0x%02X) — tape loaded?\n", sense.key(), sense.asc,
                sense.ascq);
    return true;
}

}  // namespace

// Returns 0 on a dry run or when every block size passes. It returns 1 otherwise, including when
// the open fails or the drive is not ready.
int cmd_systemtest(int drive)
{
    std::printf("Running Host Validation on drive %d...\n\n", drive);
    DriveHandle ctx = drive_open(drive);
    if (!ctx || not_ready(ctx.get()))
        return 1;
    const unsigned long long capacity = remaining_capacity_mb(ctx.get());
    std::printf("Tape remaining capacity: %llu MB\n\n", capacity);
    const unsigned long long perSize = capacity >= kFullSizeCapacityMB ? kMaxBytesPerSize : capacity / 4 * kMiB;
    // Each size writes at least one block, even when its share is smaller than one block. Example:
    // under 4 MB remaining, perSize is 0 and each size still writes one block.
    auto blocksFor = [&](int size) { return perSize < unsigned(size) ? 1 : perSize / unsigned(size); };
    if (g_dry_run) {
        std::puts("[DRY RUN] Would send LOG SELECT (reset log parameters)");
        for (const int size : kBlockSizes)
            std::printf("[DRY RUN] Would send REWIND + %llu × WRITE(6) of %d bytes + WRITE FILEMARKS(2)\n",
                        blocksFor(size), size);
        std::puts("[DRY RUN] Would send REWIND");
        return 0;
    }
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[kMiB]);
    if (!data) {
        std::fprintf(stderr, "malloc failed\n");
        return 1;
    }
    // Fills the 1 MiB buffer with a repeating 0..255 ramp. Every block size sends a prefix of this
    // same buffer.
    for (unsigned long long i = 0; i < kMiB; ++i)
        data[i] = std::uint8_t(i & 0xFF);
    std::printf("%-12s %-12s %-12s %-10s %-12s\n", "BlockSize", "Written(MB)", "Elapsed(s)", "Rate(MB/s)", "Result");
    std::printf("%-12s %-12s %-12s %-10s %-12s\n", "----------", "-----------", "----------", "---------", "------");
    // The log parameters are reset once, before all four passes, not once per size.
    scsi_log_select_reset(ctx.get());
    bool passed = true;
    for (const int size : kBlockSizes) {
        // Each size starts from the beginning of the tape, so each pass overwrites the one before
        // it.
        scsi_rewind(ctx.get());
        const unsigned long long blocks = blocksFor(size);
        const double start = monotonic_seconds();
        unsigned long long written = 0;
        bool failed = false;
        SenseTriple sense;
        for (unsigned long long b = 0; b < blocks; ++b) {
            if (scsi_write6(ctx.get(), data.get(), size, kValidationWriteTimeoutS, &sense) < 0) {
                // The end of the medium without an error is no failure.
                const bool excused = !failed_without_sense(sense)
                                     && ((sense.key() == 0 && sense.asc == 0) || (sense.asc == 0 && (sense.byte2 & 0x20)));
                // The loop stops either way. An excused end of medium ends that size early with
                // PASS, and its rate is computed from the blocks actually written.
                failed = !excused;
                break;
            }
            ++written;
        }
        // Filemarks are written after every pass, failed or not, before the elapsed time is taken,
        // so the time includes them.
        scsi_write_filemarks(ctx.get(), nullptr);
        const double elapsed = monotonic_seconds() - start;
        // Only completed blocks are counted. Example: 8192 blocks of 65536 bytes give 512.0 MB.
        const double mb = double(size) * double(written) / double(kMiB);
        std::printf("%-12u %-12.1f %-12.1f %-10.1f %-12s\n", unsigned(size / 1024), mb, elapsed,
                    elapsed > 0 ? mb / elapsed : 0.0, failed ? "FAIL" : "PASS");
        // The failure_name line is printed only for failures that came without sense. Failures
        // with sense show just FAIL in the table.
        if (failed && failed_without_sense(sense))
            std::printf("  Write error at block %llu (%s)\n", written, failure_name(sense));
        passed = passed && !failed;
    }
    data.reset();
    // A final rewind runs after the buffer is freed, and the handle is closed before the verdict
    // is printed.
    scsi_rewind(ctx.get());
    ctx.reset();
    std::printf("\nHost Validation: %s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}

// Writes 512 KiB blocks from the beginning of the tape until the drive reports the end of the
// medium. Any other write error returns 1 at once, and no filemarks are written in that case.
int cmd_fullwrite(int drive)
{
    std::printf("Running Full Write on drive %d...\n", drive);
    std::puts("WARNING: This will overwrite ALL data on the tape.");
    DriveHandle ctx = drive_open(drive);
    if (!ctx || not_ready(ctx.get()))
        return 1;
    if (g_dry_run) {
        std::printf("[DRY RUN] Would send REWIND + WRITE(6) of %d bytes until EOM + WRITE FILEMARKS(2)\n",
                    kFullWriteBlock);
        return 0;
    }
    std::puts("Rewinding...");
    scsi_rewind(ctx.get());
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[kFullWriteBlock]);
    if (!data)
        return 1;
    for (std::uint32_t i = 0; i < std::uint32_t(kFullWriteBlock); ++i)
        data[i] = std::uint8_t(((i * 155u + 55u) ^ (i >> 8)) & 0xFFu);
    const double start = monotonic_seconds();
    std::puts("Writing at 512 KiB/block until EOM...");
    unsigned long long blocks = 0;
    for (;;) {
        SenseTriple sense;
        bool full = false;
        if (scsi_write6(ctx.get(), data.get(), kFullWriteBlock, kFullWriteTimeoutS, &sense) >= 0) {
            ++blocks;
        } else {
            const int key = sense.key();
            if (failed_without_sense(sense)) {
                std::printf("\nWrite error at block %llu (%s)\n", blocks, failure_name(sense));
                return 1;
            }
            // The block that hit the end is not counted, because blocks is only incremented on a
            // successful write.
            full = (sense.byte2 & kSenseEom) || (sense.asc == 0 && (key == 0 || key == 2 || key == 3));
            if (!full) {
                std::printf("\nWrite error at block %llu (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", blocks, key,
                            sense.asc, sense.ascq);
                return 1;
            }
        }
        // A progress line is printed whenever blocks is a multiple of 1000, including 0. So a tape
        // that is full on the very first write still prints one.
        if (blocks % kProgressEvery == 0) {
            const double elapsed = monotonic_seconds() - start;
            // Dividing by two turns 512 KiB blocks into MB, rounding down. Example: 1001 blocks
            // show as 500 MB.
            const unsigned long long mb = blocks / 2;
            std::printf("\r  Written: %llu MB  Rate: %.0f MB/s", mb, elapsed > 0 ? double(mb) / elapsed : 0.0);
            std::fflush(stdout);
        }
        if (full)
            break;
    }
    std::printf("\n");
    data.reset();
    // Filemarks are reached only on the end-of-medium path, after the buffer has been freed.
    scsi_write_filemarks(ctx.get(), nullptr);
    ctx.reset();
    const double elapsed = monotonic_seconds() - start;
    // Example: 3,000,000 blocks give 1,500,000 MB, which is printed as 1464.8 GB.
    const unsigned long long mb = blocks / 2;
    const double rate = elapsed > 0 ? double(mb) / elapsed : 0.0;
    std::puts("Full Write: COMPLETE");
    std::printf("  Total written: %llu MB (%.1f GB)\n", mb, double(mb) / 1024.0);
    std::printf("  Elapsed:       %.0f seconds (%.1f hours)\n", elapsed, elapsed / 3600.0);
    std::printf("  Average rate:  %.0f MB/s\n", rate);
    return 0;
}

}  // namespace ltocheck
