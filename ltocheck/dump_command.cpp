// dump: the drive's dump buffer before (A) and after (B) a dump capture.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "ltocheck.h"
#include "platform/paths.h"

namespace ltocheck {
namespace {

constexpr const char *kDefaultDumpFolder = "/tmp/korvane-ltocheck-dump";
constexpr int kDumpBuffer = 0x01;
constexpr std::uint32_t kTransferSize = 1024 * 1024;

}  // namespace

// Saves buffer 01h to `path`: bytes written, 0 for an empty buffer (no file
// is created), -1 on failure.
long long dump_buffer_to_file(DriveContext *ctx, char label, const char *path)
{
    std::uint8_t descriptor[4] = {};
    SenseTriple sense;
    if (scsi_read_buffer_descriptor(ctx, kDumpBuffer, descriptor, &sense) < 0) {
        std::printf("  Buffer %c descriptor read failed (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", label, sense.key(),
                    sense.asc, sense.ascq);
        return -1;
    }
    const std::uint32_t size = std::uint32_t(be(descriptor + 1, 3));
    if (size == 0) {
        std::printf("  Buffer %c: empty (size=0)\n", label);
        return 0;
    }
    std::printf("  Buffer %c: %u bytes (%.2f MB)\n", label, size, size / 1048576.0);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kTransferSize]);
    if (!buffer) {
        std::fprintf(stderr, "  malloc failed\n");
        return -1;
    }
    OutputFile file;
    if (!file.create(path)) {
        std::fprintf(stderr, "  Cannot open %s for writing\n", path);
        return -1;
    }
    std::uint32_t offset = 0;
    while (offset < size) {
        const std::uint32_t want = size - offset < kTransferSize ? size - offset : kTransferSize;
        const long long got = scsi_read_buffer_data(ctx, kDumpBuffer, offset, buffer.get(), want, &sense);
        // A read that moves nothing would never finish: it counts as a failure.
        if (got <= 0) {
            std::printf("  Buffer %c read failed at offset %u (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", label, offset,
                        sense.key(), sense.asc, sense.ascq);
            return -1;
        }
        if (!file.write(buffer.get(), std::size_t(got))) {
            std::fprintf(stderr, "  Write to %s failed\n", path);
            return -1;
        }
        offset += std::uint32_t(got);
        std::printf("\r  Buffer %c: %u / %u bytes (%.0f%%)", label, offset, size, 100.0 * offset / size);
        std::fflush(stdout);
    }
    std::printf("\n");
    if (!file.close()) {
        std::fprintf(stderr, "  Write to %s failed\n", path);
        return -1;
    }
    return offset;
}

int cmd_dump(int drive, const char *folder)
{
    std::printf("Retrieving drive dump from drive %d...\n", drive);
    const char *dir = folder && *folder ? folder : kDefaultDumpFolder;
    struct stat st {};
    if (stat(dir, &st) != 0 && mkdir(dir, 0755) != 0) {
        std::fprintf(stderr, "Cannot create output directory: %s\n", dir);
        return 1;
    }
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    // The serial number comes from the drive: it names the files only once made safe.
    const std::string serial = ctx->serial[0] ? korvane::platform::sanitizeFileComponent(ctx->serial) : "";
    char pathA[512], pathB[512];
    std::snprintf(pathA, sizeof pathA, "%s/%s.a", dir, serial.c_str());
    std::snprintf(pathB, sizeof pathB, "%s/%s.b", dir, serial.c_str());

    std::puts("Reading pre-ForceDump state (buffer A)...");
    const long long a = dump_buffer_to_file(ctx.get(), 'A', pathA);
    std::puts("Triggering dump capture (this may take ~10 seconds)...");
    SenseTriple sense;
    if (scsi_dump_capture(ctx.get(), &sense) < 0)
        std::printf("  Capture trigger returned SK=0x%02X ASC=0x%02X — reading existing buffer as B\n", sense.key(),
                    sense.asc);
    else
        std::puts("  Capture trigger: OK");
    std::puts("Reading post-capture state (buffer B)...");
    const long long b = dump_buffer_to_file(ctx.get(), 'B', pathB);
    ctx.reset();

    if (a < 0 && b < 0) {
        std::puts("Dump: FAILED — both buffers unreadable");
        return 1;
    }
    std::puts("Dump complete.");
    if (a >= 0)
        std::printf("  Buffer A (.a): %s (%d bytes)\n", pathA, int(a));
    if (b >= 0)
        std::printf("  Buffer B (.b): %s (%d bytes)\n", pathB, int(b));
    std::puts("  NOTE: Open .a/.b files in ITDT-XE-OEM via File > Open for analysis.");
    return 0;
}

}  // namespace ltocheck
