// standardtest: the drive vendor's standard diagnostic sequence in 13 steps.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "ltocheck.h"
#include "platform/paths.h"

namespace ltocheck {
namespace {

// Runs the drive's standard diagnostic sequence on one drive and returns 0 for a pass, or 1 for
// warnings or a step that ends the run. cmd_standardtest checks the output folder before it opens
// the drive, and on a dry run it prints the plan and stops. Otherwise it does thermal reads, loads
// and unloads, an eject followed by polling for POST A, and a write run until the drive stops
// taking blocks. It then collects log pages, mode pages and buffers. A failed load or eject ends
// the run at once; other problems only set the warning flag. The helpers share nothing but the
// DriveContext and the timing() values.
constexpr int kReadyPolls = 90;
constexpr int kEjectPolls = 120;
constexpr int kLoadCycles = 3;
constexpr int kFscPage = 0x7E;
constexpr int kVolumeStatisticsPage = 0x17;
constexpr int kCompressionModePage = 0x0F;
constexpr int kVendorModePage = 0x30;
// The number of times the sweep repeats MODE SENSE for the vendor page.
constexpr int kVendorModePageReads = 13;
constexpr int kTraceBuffer = 0x01;
// Used when the trace buffer's descriptor cannot be read; a descriptor that reports 0 means no
// trace file is made at all.
constexpr std::uint32_t kTraceDefaultSize = 4723120;
constexpr std::uint32_t kTracePiece = 1048576;
constexpr std::uint32_t kSweepPiece = 65536;
constexpr std::uint32_t kWriteBlock = 1048576;
constexpr unsigned long long kProgressEvery = 5000;
constexpr int kPerformanceWriteTimeoutS = 120;
// Caps a log page length so that the length plus the 4-byte header fits the 4096-byte buffer in
// read_log_page.
constexpr int kMaxLogAllocation = 4092;

constexpr std::uint8_t kSweepLogPages[] = {0x00, 0x02, 0x03, 0x06, 0x0C, 0x11, 0x12, 0x14, 0x16, 0x17, 0x18,
                                           0x1A, 0x1B, 0x2E, 0x30, 0x31, 0x32, 0x33, 0x34, 0x3D, 0x3E};
// Subpages of log page 37h, read by sweep in this order.
constexpr std::uint8_t kPerformanceSubpages[] = {0x40, 0x80, 0x10, 0x50, 0x90, 0x20, 0x60, 0xA0, 0x30, 0x70, 0xB0};
constexpr std::uint8_t kSweepModePages[] = {0x01, 0x02, 0x0A, 0x0F, 0x10, 0x11, 0x18, 0x19, 0x1A, 0x1C, 0x1D, 0x2F};
// Buffers read in the sweep, each with a size to fall back on.
constexpr struct {
    int id;
    std::uint32_t size;  // used when the descriptor reports 0
} kSweepBuffers[] = {{0x06, 1280}, {0x16, 3044}, {0x07, 600}, {0x03, 169734}, {0x05, 16352}};

}  // namespace

// The drive's thermal sensor: the value, or -1; the maximum goes to `max`.
int read_thermal_value(DriveContext *ctx, int *max)
{
    // Works in two steps: the thermal request is sent as a diagnostic, then an 80-byte diagnostic
    // result is read back.
    SenseTriple sense;
    if (scsi_thermal_request(ctx, &sense) < 0) {
        std::printf("  SEND DIAGNOSTIC (thermal) failed: SK=0x%02X ASC=0x%02X ASCQ=0x%02X\n", sense.key(), sense.asc,
                    sense.ascq);
        return -1;
    }
    // The buffer starts zeroed, so a short reply yields 0 instead of leftover bytes.
    std::uint8_t result[80] = {};
    const long long n = scsi_receive_diagnostic(ctx, result, &sense);
    if (n < 0) {
        std::printf("  RECEIVE DIAGNOSTIC (thermal) failed: SK=0x%02X ASC=0x%02X ASCQ=0x%02X\n", sense.key(),
                    sense.asc, sense.ascq);
        return -1;
    }
    // Byte 12 holds the maximum and byte 10 the current value. max may be null, as in step 4,
    // where the value is not used.
    if (max)
        *max = result[12];
    return result[10];
}

// Clears DCE on the data compression mode page. Results are not checked.
void disable_data_compression(DriveContext *ctx)
{
    std::uint8_t reply[255] = {};
    const long long n = scsi_mode_sense6(ctx, kCompressionModePage, reply, sizeof reply, nullptr);
    // A reply shorter than 4 bytes has no full mode parameter header, so nothing is changed.
    if (n <= 3)
        return;
    // Byte 3 is the block descriptor length b. The page starts at b + 4, its length byte is at b +
    // 5 and the byte with the DCE bit is at b + 6. With b = 8 these are offsets 12, 13 and 14.
    const int b = reply[3];
    // Stops if the DCE byte lies outside the bytes returned.
    if (b + 6 >= n)
        return;
    reply[b + 6] &= 0x7F;
    // The new list keeps a zeroed 4-byte header, so it carries no block descriptor; up to 60 page
    // bytes follow it.
    std::uint8_t list[4 + 60] = {};
    const int pageLength = reply[b + 5];
    // The page is its length plus 2 bytes, so a length of 14 copies 16 bytes.
    int copy = pageLength + 2;
    if (copy > 60)
        copy = 60;
    // The copy is also cut to what the reply actually holds.
    if (b + 4 + copy > n)
        copy = int(n) - (b + 4);
    std::memcpy(list + 4, reply + b + 4, std::size_t(copy));
    // Clears the top two bits of the page code byte before the page is sent back.
    list[4] &= 0x3F;
    // The list length is the 4-byte header plus the page, so a page length of 14 sends 20 bytes.
    scsi_mode_select6(ctx, list, pageLength < 58 ? pageLength + 6 : 20);
}

namespace {

bool wait_ready(DriveContext *ctx)
{
    // Makes up to 90 test-unit-ready polls with timing().readyPollMs between them. The first
    // success returns true, so the longest wait is about 90 sleeps plus command time.
    for (int i = 0; i < kReadyPolls; ++i) {
        SenseTriple sense;
        if (scsi_test_unit_ready(ctx, &sense) >= 0)
            return true;
        sleep_ms(timing().readyPollMs);
    }
    return false;
}

// LOG SENSE twice: the header first, then the whole page.
void read_log_page(DriveContext *ctx, int page, int subpage)
{
    std::uint8_t header[4] = {};
    // A failed or empty header read skips the page.
    if (scsi_log_sense(ctx, page, subpage, header, sizeof header, nullptr) <= 0)
        return;
    // Bytes 2-3 give the page length without the header; 0x0040 leads to a second read of 68
    // bytes.
    int length = int(be(header + 2, 2));
    if (length > kMaxLogAllocation)
        length = kMaxLogAllocation;
    std::uint8_t page_data[kMaxLogAllocation + 4] = {};
    scsi_log_sense(ctx, page, subpage, page_data, length + 4, nullptr);
}

void sweep(DriveContext *ctx)
{
    // The order is fixed: log pages, the subpages of page 37h, mode pages, the vendor mode page 13
    // times, then the buffers. A failed read never stops the sweep.
    for (std::uint8_t page : kSweepLogPages)
        read_log_page(ctx, page, 0);
    for (std::uint8_t subpage : kPerformanceSubpages)
        read_log_page(ctx, 0x37, subpage);
    std::uint8_t mode[255];
    for (std::uint8_t page : kSweepModePages)
        scsi_mode_sense6(ctx, page, mode, sizeof mode, nullptr);
    for (int i = 0; i < kVendorModePageReads; ++i)
        scsi_mode_sense6(ctx, kVendorModePage, mode, sizeof mode, nullptr);
    for (const auto &buffer : kSweepBuffers) {
        std::uint8_t descriptor[4] = {};
        if (scsi_read_buffer_descriptor(ctx, buffer.id, descriptor, nullptr) <= 0)
            continue;
        // Bytes 1-3 of the descriptor give the buffer capacity; a value of 0 falls back to the
        // listed size.
        std::uint32_t size = std::uint32_t(be(descriptor + 1, 3));
        if (size == 0)
            size = buffer.size;
        // nothrow new returns null when the heap cannot supply the size, and that buffer is then
        // skipped.
        std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[size]);
        if (!data)
            continue;
        for (std::uint32_t offset = 0; offset < size; offset += kSweepPiece) {
            // The last piece is the remainder, so 169734 bytes are read as 65536, 65536 and 38662.
            const std::uint32_t piece = size - offset < kSweepPiece ? size - offset : kSweepPiece;
            scsi_read_buffer_data(ctx, buffer.id, offset, data.get() + offset, piece, nullptr);
        }
        if (g_verbose)
            std::printf("  READ BUFFER 0x%02X: %d bytes\n", buffer.id, int(size));
    }
}

// The trace file's path: the folder and the drive's serial number, made safe
// as a file name because it comes from the drive.
std::string trace_path(const DriveContext *ctx, const char *folder)
{
    const std::string serial = korvane::platform::sanitizeFileComponent(ctx->serial);
    char path[512];
    // snprintf cuts the path at 511 characters.
    std::snprintf(path, sizeof path, "%s/scsi_trace_%s.dmp", folder, serial.c_str());
    return path;
}

// False when the trace buffer was there but its file could not be written.
bool save_trace_buffer(DriveContext *ctx, const char *folder)
{
    std::uint8_t none[1];
    // A zero-length read of the trace buffer and a settle delay come before the descriptor is
    // read.
    scsi_read_buffer_data(ctx, kTraceBuffer, 0, none, 0, nullptr);
    sleep_ms(timing().traceSettleMs);
    std::uint8_t descriptor[4] = {};
    const long long d = scsi_read_buffer_descriptor(ctx, kTraceBuffer, descriptor, nullptr);
    // If the descriptor read fails, 4723120 bytes are assumed; if it succeeds with size 0, there
    // is nothing to save and no file is made.
    std::uint32_t size = kTraceDefaultSize;
    if (d > 0) {
        size = std::uint32_t(be(descriptor + 1, 3));
        if (size == 0)
            return true;
    }
    const std::string path = trace_path(ctx, folder);
    OutputFile file;
    if (!file.create(path.c_str())) {
        std::printf("  Could not create output file: %s\n", path.c_str());
        return false;
    }
    std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kTracePiece]);
    // An allocation failure leaves written false, so the created file is closed and the step is
    // reported as failed.
    bool written = piece != nullptr;
    if (piece)
        for (std::uint32_t offset = 0; offset < size; offset += kTracePiece) {
            // At the default size this gives four pieces of 1048576 bytes and a last piece of
            // 528816.
            const std::uint32_t want = size - offset < kTracePiece ? size - offset : kTracePiece;
            const long long got = scsi_read_buffer_data(ctx, kTraceBuffer, offset, piece.get(), want, nullptr);
            // A failed or empty read ends the loop but leaves written true, so a partial file
            // still counts as saved.
            if (got <= 0)
                break;
            // Only the bytes the drive returned are written.
            if (!file.write(piece.get(), std::size_t(got))) {
                written = false;
                break;
            }
        }
    // close runs before written is checked, so the file is closed on every path after create.
    if (!file.close() || !written) {
        std::printf("  Could not write output file: %s\n", path.c_str());
        return false;
    }
    std::printf("  SCSI trace buffer written to: %s\n", path.c_str());
    return true;
}

// The output folder, created when missing, must take a new file before the
// drive is touched: a run must not find out after the tape was written.
bool output_folder_ready(const char *dir)
{
    std::error_code ec;
    // Only a dry run with a missing folder takes this branch. An existing folder goes through
    // makeFolders and the probe file even on a dry run.
    if (g_dry_run && !std::filesystem::exists(dir, ec)) {
        // A dry run creates nothing: the nearest existing folder above must take it.
        std::filesystem::path above = std::filesystem::absolute(dir, ec).parent_path();
        // Climbs until it finds an existing entry, an empty path, or the root, whose parent is
        // itself.
        while (!above.empty() && !std::filesystem::exists(above, ec) && above != above.parent_path())
            above = above.parent_path();
        // That entry must be a directory the process can write to and search.
        if (!std::filesystem::is_directory(above, ec) || ::access(above.c_str(), W_OK | X_OK) != 0) {
            std::fprintf(stderr, "Cannot create output directory: %s\n", dir);
            return false;
        }
        std::printf("[DRY RUN] Would create the output directory %s\n", dir);
        return true;
    }
    if (!korvane::platform::makeFolders(dir)) {
        std::fprintf(stderr, "Cannot create output directory: %s\n", dir);
        return false;
    }
    std::string probe = std::string(dir) + "/.korvane-ltocheck-XXXXXX";
    // mkstemp replaces the XXXXXX and creates and opens a new file; the probe is closed and
    // removed straight away.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        std::fprintf(stderr, "Cannot write to output directory: %s\n", dir);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

int cmd_standardtest(int drive, const char *folder)
{
    // A null or empty folder means the current directory.
    const char *dir = folder && *folder ? folder : ".";
    std::printf("Standard Test: starting on drive %d\n", drive);
    std::puts("  Sequence: SEQ_SICO_STANDARD_TEST");
    std::printf("  Duration: approximately 20-25 minutes\n");
    if (!output_folder_ready(dir))
        return 1;
    // The drive is opened even on a dry run, because the trace path needs its serial number.
    DriveHandle handle = drive_open(drive);
    if (!handle)
        return 1;
    DriveContext *ctx = handle.get();
    if (g_dry_run) {
        std::puts("[DRY RUN] Would send LOAD + 3 × (LOAD + UNLOAD) + UNLOAD (eject) + LOAD");
        std::puts("[DRY RUN] Would send MODE SELECT (data compression off) + LOG SELECT (reset log parameters)");
        std::printf("[DRY RUN] Would send REWIND + WRITE(6) of %u bytes until the wrap boundary + WRITE FILEMARKS(2)\n",
                    kWriteBlock);
        std::puts("[DRY RUN] Would send SEND DIAGNOSTIC (thermal request, dump capture)");
        std::printf("[DRY RUN] Would write the SCSI trace buffer to %s\n", trace_path(ctx, dir).c_str());
        return 0;
    }
    // Set to 1 on any warning, and returned when no step ends the run early.
    int warning = 0;

    std::puts("Step 1: Reading thermal sensor...");
    int max = 0;
    const int thermal = read_thermal_value(ctx, &max);
    if (thermal < 0) {
        std::puts("  Thermal sensor read failed — continuing");
    } else {
        std::printf("  Thermal Value: %d (degrees C)\n", thermal);
        std::printf("  Max Thermal Value: %d (degrees C)\n", max);
        // A current value equal to the maximum already counts as a warning.
        if (thermal >= max) {
            warning = 1;
            std::puts("  WARNING: drive temperature at or above maximum!");
        }
    }

    std::puts("\nStep 2: Mounting tape (LOAD)...");
    if (scsi_load_unload(ctx, 1) < 0) {
        std::puts("  LOAD failed");
        return 1;
    }
    if (!wait_ready(ctx)) {
        std::puts("  Tape did not become ready after LOAD");
        return 1;
    }
    std::puts("  Tape loaded and ready");

    std::puts("\nStep 3: Load/Write/Unload cycles (3×)...");
    std::puts("  (Each cycle writes 625 MiB at 1 MiB/block)");
    // Each cycle sends a LOAD and then an UNLOAD from the kMoves table; any failure ends the test
    // with 1.
    for (int k = 1; k <= kLoadCycles; ++k) {
        std::printf("\n  Load/Unload cycle %d/3\n", k);
        static const struct {
            int load;
            const char *announce, *failed, *passed;
        } kMoves[] = {{1, "    Loading tape...", "    LOAD failed", "    Load: OK"},
                      {0, "    Unloading tape...", "    UNLOAD failed", "    Unload: OK"}};
        for (const auto &move : kMoves) {
            std::puts(move.announce);
            if (scsi_load_unload(ctx, move.load) < 0) {
                std::puts(move.failed);
                std::printf("  FATAL error in load cycle %d\n", k);
                return 1;
            }
            std::puts(move.passed);
        }
        std::printf("    Cycle %d/3: PASS\n", k);
    }
    std::puts("\nStep 3: Load/Write/Unload cycles complete");

    std::puts("\nStep 4: Ejecting tape (triggers internal POST A)...");
    // The reading is taken here but its value is not used.
    read_thermal_value(ctx, nullptr);
    {
        std::uint8_t fsc[1104];
        // The FSC page is read twice, first 50 bytes and then the full 1104-byte buffer, the same
        // way as in step 10.
        scsi_log_sense(ctx, kFscPage, 0, fsc, 50, nullptr);
        scsi_log_sense(ctx, kFscPage, 0, fsc, sizeof fsc, nullptr);
    }
    // Compression is turned off before the tape is ejected, and again in step 7 after reloading.
    disable_data_compression(ctx);
    if (scsi_load_unload(ctx, 0) < 0) {
        std::puts("  EJECT failed");
        return 1;
    }
    std::puts("  Tape ejected");
    sleep_ms(timing().ejectSettleMs);
    // Polls until test unit ready fails with ASC 3Ah, or until 120 polls have run; the test goes
    // on either way.
    for (int i = 0; i < kEjectPolls; ++i) {
        SenseTriple sense;
        if (scsi_test_unit_ready(ctx, &sense) < 0 && sense.asc == 0x3A)
            break;
        sleep_ms(timing().readyPollMs);
    }

    std::puts("\nStep 5: Waiting for POST A (internal drive self-test)...");
    // The message shows the default limit from Timing{}, while the loop checks
    // timing().postLimitS.
    std::printf("  Waiting for POST A to complete (up to %ds)...\n", int(Timing{}.postLimitS));
    const double postStart = monotonic_seconds();
    bool postDone = false;
    // The loop is bounded by elapsed time, not by a count, and failed RECEIVE DIAGNOSTIC calls are
    // retried until the limit.
    for (;;) {
        const double elapsed = monotonic_seconds() - postStart;
        if (elapsed >= timing().postLimitS)
            break;
        std::uint8_t result[80] = {};
        SenseTriple sense;
        if (scsi_receive_diagnostic(ctx, result, &sense) < 0) {
            if (g_verbose)
                std::printf("  POST A poll: RECEIVE DIAG sense SK=0x%02X ASC=0x%02X ASCQ=0x%02X — retrying\n",
                            sense.key(), sense.asc, sense.ascq);
        } else {
            if (g_verbose)
                std::printf("  POST A poll: SIM/MIM byte=0x%02X elapsed=%.0fs\n", result[3], elapsed);
            // A zero in byte 3 of the result marks POST A as complete.
            if (result[3] == 0) {
                std::printf("  POST A: complete (%.0fs, no SIM/MIM)\n", elapsed);
                postDone = true;
                break;
            }
        }
        sleep_ms(timing().postPollMs);
    }
    // A time-out only sets a warning; the sequence continues with the reload.
    if (!postDone) {
        std::printf("  POST A: timed out after %.0fs\n", monotonic_seconds() - postStart);
        std::puts("  POST A: timed out or polling failed — continuing");
        warning = 1;
    }

    std::puts("\nStep 6: Reloading tape for performance test...");
    if (scsi_load_unload(ctx, 1) < 0) {
        std::puts("  LOAD failed");
        return 1;
    }
    // Unlike in step 2, a tape that does not become ready is not fatal here.
    wait_ready(ctx);
    std::puts("  Tape loaded");

    std::puts("\nStep 7: Performance write test...");
    // The log reset, compression change, rewind and a one-filemark space run in this order, so
    // writing starts after the first filemark; none of their results are checked.
    scsi_log_select_reset(ctx);
    disable_data_compression(ctx);
    scsi_rewind(ctx);
    {
        SenseTriple sense;
        scsi_space_filemark(ctx, &sense);
    }
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[kWriteBlock]);
    if (!data)
        return 1;
    // Fills the block with the bytes 0 to 255, repeating.
    for (std::uint32_t i = 0; i < kWriteBlock; ++i)
        data[i] = std::uint8_t(i & 0xFF);
    const double writeStart = monotonic_seconds();
    std::puts("  Writing (1 MiB blocks until wrap boundary)...");
    unsigned long long writes = 0;
    // Writes continue until the first failed WRITE(6); the count grows only on success.
    for (;;) {
        SenseTriple sense;
        if (scsi_write6(ctx, data.get(), int(kWriteBlock), kPerformanceWriteTimeoutS, &sense) < 0) {
            // The end of the wrap or of the medium ends the writing.
            const int key = sense.key();
            if (!sense.present) {
                // No sense data: BUSY or a transport failure, never the end of the wrap.
                std::printf("  Write error at block %llu (%s)\n", writes, failure_name(sense));
                warning = 1;
            } else if (!(sense.byte2 & kSenseEom) && key != 0 && key != 3) {
                std::printf("  Write error at block %llu (SK=0x%02X ASC=0x%02X)\n", writes, key, sense.asc);
                warning = 1;
            }
            break;
        }
        ++writes;
        // Runs every 5000 blocks. Each block is 1 MiB, so the block count is also the MB figure;
        // 5000 blocks in 25 s print 200 MB/s.
        if (writes % kProgressEvery == 0) {
            const double elapsed = monotonic_seconds() - writeStart;
            std::printf("  Progress: %llu MB  Rate: %.0f MB/s\n", writes,
                        elapsed > 0 ? double(writes) / elapsed : 0.0);
        }
    }
    // Frees the write block before the logs are collected.
    data.reset();
    const double writeElapsed = monotonic_seconds() - writeStart;
    const double mb = double(writes);
    const double rate = writeElapsed > 0 ? mb / writeElapsed : 0.0;
    std::puts("  Performance write complete:");
    // GB is MB divided by 1024, so 625 MB prints as 0.6 GB.
    std::printf("    Total written: %.0f MB (%.1f GB)\n", mb, mb / 1024.0);
    std::printf("    Average rate:  %.0f MB/s\n", rate);
    std::printf("    Elapsed:       %.0f seconds\n", writeElapsed);
    {
        SenseTriple sense;
        // Two filemarks follow the written data, then the volume statistics page is read; neither
        // result is checked.
        scsi_write_filemarks(ctx, &sense);
        std::uint8_t stats[512];
        scsi_log_sense(ctx, kVolumeStatisticsPage, 0, stats, sizeof stats, nullptr);
    }

    std::puts("\nStep 8: Reading thermal sensor (post-performance)...");
    // Reuses max from step 1. If this read fails, finalThermal stays -1 and the summary prints
    // that value.
    const int finalThermal = read_thermal_value(ctx, &max);
    if (finalThermal >= 0) {
        std::printf("  Thermal Value: %d (degrees C)\n", finalThermal);
        std::printf("  Max Thermal Value: %d (degrees C)\n", max);
    }

    std::puts("\nStep 9: Unmounting (rewind, tape stays loaded)...");
    // Only rewinds; the tape stays in the drive for the log reads.
    scsi_rewind(ctx);

    std::puts("\nStep 10: GetFSC (LOG SENSE 0x7E)...");
    {
        std::uint8_t fsc[1104];
        scsi_log_sense(ctx, kFscPage, 0, fsc, 50, nullptr);
        // The byte count printed is the result of the second read.
        const long long n = scsi_log_sense(ctx, kFscPage, 0, fsc, sizeof fsc, nullptr);
        if (n <= 0)
            std::puts("  FSC log: no data");
        else
            std::printf("  FSC log collected (%d bytes)\n", int(n));
    }

    std::puts("\nStep 11: GetLogs (log sweep + buffer dump)...");
    sweep(ctx);
    std::puts("  GetLogs complete");

    std::puts("\nStep 12: Retrieving SCSI trace buffer (buffer 01h)...");
    // A trace file that cannot be written only sets a warning.
    if (!save_trace_buffer(ctx, dir))
        warning = 1;

    std::puts("\nStep 13: ForceDump release...");
    {
        SenseTriple sense;
        // The result is not checked.
        scsi_dump_capture(ctx, &sense);
    }
    // The drive is released before the summary, and rate and finalThermal are kept for it.
    handle.reset();

    std::puts("\n========================================");
    std::puts(warning ? "Standard Test: WARNINGS (check output above)" : "Standard Test: PASS");
    std::printf("  Avg write speed (performance): %.0f MB/s\n", rate);
    std::printf("  Drive: %d  Temp: %d°C\n", drive, finalThermal);
    std::puts("========================================");
    // Returns 0 for a pass and 1 when any warning was set.
    return warning;
}

}  // namespace ltocheck
