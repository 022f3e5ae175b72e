// ucode: microcode download from a firmware container (".fmrz").
//
// Container layout, big-endian: magic byte 48h at 00h, the firmware version
// (4 ASCII characters) at 0Ch, "IBMTpDrv" at 20h, the table of contents'
// offset (50h), length (200h), segment data base (250h) and bytes in use at
// 38h, 3Ch, 40h and 44h; 32-byte entries from 50h (name, -, offset from the
// data base, size); segment data from 250h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ltocheck.h"

namespace ltocheck {
namespace {

constexpr std::uint8_t kMagic = 0x48;
constexpr std::uint32_t kTocOffset = 0x50;
constexpr std::uint32_t kTocLength = 0x200;
constexpr std::uint32_t kDataBase = 0x250;
constexpr std::size_t kMinimumSize = kDataBase;
constexpr std::uint32_t kTocEntrySize = 32;
constexpr std::uint32_t kMaxTocEntries = 16;
constexpr std::uint32_t kChunkSize = 0x40000;
// WRITE BUFFER carries 24-bit offsets: a larger image cannot be addressed.
constexpr std::uint64_t kMaxImageSize = 0x1000000;

struct Segment {
    char name[5] = {};
    std::uint64_t offset = 0;  // from the start of the file
    std::uint32_t size = 0;
};

struct Container {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    char version[5] = {};
    Segment segments[kMaxTocEntries];
    int count = 0;
    const Segment *ramf = nullptr;
};

int container_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
int container_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    return 1;
}

// Reads the whole file; every failure has its line on standard error.
bool read_container(const char *path, Container &c)
{
    // Opened without waiting, so a FIFO or a device at the path cannot hang
    // the command; only a regular file is read.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "Cannot open firmware file: %s\n", printable(path).c_str());
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        std::fprintf(stderr, "Firmware file is empty or unreadable\n");
        ::close(fd);
        return false;
    }
    FILE *f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        std::fprintf(stderr, "Cannot open firmware file: %s\n", printable(path).c_str());
        return false;
    }
    c.size = std::size_t(st.st_size);
    c.data.reset(new (std::nothrow) std::uint8_t[c.size]);
    if (!c.data) {
        std::fprintf(stderr, "malloc failed for %ld bytes\n", long(st.st_size));
        std::fclose(f);
        return false;
    }
    const std::size_t got = std::fread(c.data.get(), 1, c.size, f);
    std::fclose(f);
    if (got < c.size) {
        std::fprintf(stderr, "Failed to read firmware file\n");
        return false;
    }
    return true;
}

// The layout checks, in order. All arithmetic on offsets is 64-bit, so no
// crafted length can point outside the file.
bool check_container(Container &c)
{
    const std::uint8_t *d = c.data.get();
    if (c.size < kMinimumSize)
        return !container_error("fmrz: file too small (%zu bytes)\n", c.size);
    if (d[0] != kMagic)
        return !container_error("fmrz: bad magic byte 0x%02X (expected 0x%02X)\n", d[0], kMagic);
    if (std::memcmp(d + 0x20, "IBMTpDrv", 8) != 0)
        return !container_error("fmrz: missing 'IBMTpDrv' signature at 0x20\n");
    const std::uint32_t tocOffset = std::uint32_t(be(d + 0x38, 4));
    const std::uint32_t tocLength = std::uint32_t(be(d + 0x3C, 4));
    if (tocOffset != kTocOffset || tocLength != kTocLength)
        return !container_error("fmrz: unexpected TOC geometry (off=0x%X len=0x%X)\n", tocOffset, tocLength);
    const std::uint32_t base = std::uint32_t(be(d + 0x40, 4));
    if (base != kDataBase)
        return !container_error("fmrz: segment data base mismatch (expected 0x%X, got 0x%X)\n", kDataBase, base);
    const std::uint32_t used = std::uint32_t(be(d + 0x44, 4));
    if (used > kTocLength)
        return !container_error("fmrz: toc_used (%u) exceeds toc_len (%u)\n", used, kTocLength);
    if (used < kTocEntrySize)
        return !container_error("fmrz: no TOC entries found\n");

    std::memcpy(c.version, d + 0x0C, 4);
    const std::uint32_t entries = used / kTocEntrySize < kMaxTocEntries ? used / kTocEntrySize : kMaxTocEntries;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t *e = d + kTocOffset + i * kTocEntrySize;
        if (e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0)
            break;
        Segment &s = c.segments[c.count];
        std::memcpy(s.name, e, 4);
        s.offset = std::uint64_t(kDataBase) + be(e + 8, 4);
        s.size = std::uint32_t(be(e + 12, 4));
        if (s.offset + s.size > c.size)
            return !container_error("fmrz: segment '%s' out of bounds (off=0x%llX size=%u file=%zu)\n",
                                    printable(s.name).c_str(),
                                    static_cast<unsigned long long>(s.offset), s.size, c.size);
        ++c.count;
    }
    if (c.count == 0)
        return !container_error("fmrz: 'ramf' segment not found — cannot flash\n");
    // The container's texts are shown escaped: a file can never write a line
    // of its own or drive the terminal.
    std::printf("fmrz: version '%s', %d segment(s):\n", printable(c.version).c_str(), c.count);
    for (int i = 0; i < c.count; ++i) {
        const Segment &s = c.segments[i];
        std::printf("  [%d] '%s'  abs_offset=0x%08llX  size=%u bytes\n", i, printable(s.name).c_str(),
                    static_cast<unsigned long long>(s.offset), s.size);
        if (!c.ramf && std::strcmp(s.name, "ramf") == 0)
            c.ramf = &s;
    }
    if (!c.ramf)
        return !container_error("fmrz: 'ramf' segment not found — cannot flash\n");
    if (c.ramf->size == 0)
        return !container_error("fmrz: 'ramf' segment is empty — cannot flash\n");
    if (c.ramf->size > kMaxImageSize)
        return !container_error("fmrz: 'ramf' segment too large for WRITE BUFFER (%u bytes)\n", c.ramf->size);
    std::printf("fmrz: using 'ramf' payload at abs 0x%08llX, %u bytes\n",
                static_cast<unsigned long long>(c.ramf->offset), c.ramf->size);
    for (int i = 0; i < c.count; ++i) {
        const Segment &s = c.segments[i];
        if (std::strcmp(s.name, "fcod") == 0 || std::strcmp(s.name, "pcod") == 0)
            std::printf("fmrz: WARNING — '%s' segment present (%u bytes) but NOT sent (awaiting IBM OEM "
                        "confirmation of required segment order)\n",
                        printable(s.name).c_str(), s.size);
    }
    return true;
}

// Ejects a loaded tape and runs the self-test. False when the update must stop.
bool prepare_drive(int drive)
{
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return false;
    SenseTriple sense;
    if (scsi_test_unit_ready(ctx.get(), &sense) >= 0) {
        std::puts("Tape is loaded — ejecting before firmware update...");
        if (scsi_load_unload(ctx.get(), 0, &sense) < 0)
            std::printf("WARNING: Eject failed (SK=0x%02X ASC=0x%02X ASCQ=0x%02X) — continuing anyway\n",
                        sense.key(), sense.asc, sense.ascq);
        else
            std::puts("Tape ejected.");
    }
    ctx.reset();

    std::puts("Running drive self-test...");
    ctx = drive_open(drive);
    if (!ctx)
        return true;
    const long long result = scsi_self_test(ctx.get(), &sense);
    ctx.reset();
    if (result < 0 && sense.key() == 0x04) {
        std::fprintf(stderr, "Self-test FAILED (SK=0x%02X ASC=0x%02X ASCQ=0x%02X) — aborting firmware update\n",
                     sense.key(), sense.asc, sense.ascq);
        return false;
    }
    if (result < 0)
        std::printf("Self-test returned SK=0x%02X ASC=0x%02X — non-fatal, continuing\n", sense.key(), sense.asc);
    else
        std::puts("Self-test: PASSED");
    return true;
}

// Opens the drive and tells what the update would send; sends nothing that
// moves the tape or touches the firmware.
int dry_run(int drive, const Container &c)
{
    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    SenseTriple sense;
    if (scsi_test_unit_ready(ctx.get(), &sense) >= 0)
        std::puts("[DRY RUN] Would eject the loaded tape (LOAD/UNLOAD)");
    std::puts("[DRY RUN] Would send SEND DIAGNOSTIC (self-test)");
    const std::uint32_t total = c.ramf->size;
    std::printf("[DRY RUN] Would send WRITE BUFFER mode 07h: %u bytes in %u chunk(s) of up to %u bytes\n", total,
                (total + kChunkSize - 1) / kChunkSize, kChunkSize);
    return 0;
}

}  // namespace

int cmd_ucode(int drive, const char *path)
{
    if (!path || !*path) {
        std::fprintf(stderr, "Usage: korvane-ltocheck ucode <drive> <firmware.fmrz>\n");
        return 1;
    }
    std::printf("Updating firmware on drive %d from %s...\n", drive, printable(path).c_str());
    Container c;
    if (!read_container(path, c) || !check_container(c))
        return 1;
    if (g_dry_run)
        return dry_run(drive, c);
    if (!prepare_drive(drive))
        return 1;

    DriveHandle ctx = drive_open(drive);
    if (!ctx)
        return 1;
    const std::uint32_t total = c.ramf->size;
    const std::uint8_t *image = c.data.get() + c.ramf->offset;
    std::puts("Initializing device...");
    std::printf("Downloading microcode (%u bytes)...\n", total);
    std::uint32_t sent = 0;
    for (;;) {
        const std::uint32_t chunk = total - sent < kChunkSize ? total - sent : kChunkSize;
        const std::uint32_t padded = (chunk + 3) & ~3u;
        // The padding is zeros, never the bytes that follow the segment.
        std::unique_ptr<std::uint8_t[]> padding;
        const std::uint8_t *bytes = image + sent;
        if (padded != chunk) {
            padding.reset(new (std::nothrow) std::uint8_t[padded]());
            if (!padding) {
                std::fprintf(stderr, "\nOut of memory for final chunk padding\n");
                return 1;
            }
            std::memcpy(padding.get(), image + sent, chunk);
            bytes = padding.get();
        }
        SenseTriple sense;
        const long long result = scsi_write_buffer_microcode(ctx.get(), sent, bytes, padded, &sense);
        const std::uint32_t end = sent + chunk;
        const bool last = end >= total;
        if (result >= 0) {
            std::printf("\rDownloading: %u / %u bytes (%.0f%%)", end, total, 100.0 * end / total);
            std::fflush(stdout);
            if (last)
                break;
            sent = end;
            continue;
        }
        if (last && sense.key() == 0 && sense.asc == 0 && sense.ascq == 0) {
            std::printf("\r%-70s\n", "");
            std::puts("DEVICE DISCONNECTED — drive rebooting (expected for mode 07h).");
            break;
        }
        if (last && (sense.key() == 0x06 || (sense.key() == 0x02 && sense.asc == 0x04))) {
            std::printf("\r%-70s\n", "");
            std::printf("Drive rebooting (SK=0x%02X ASC=0x%02X — normal).\n", sense.key(), sense.asc);
            break;
        }
        std::printf("\nFirmware download failed at offset %u (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", sent,
                    sense.key(), sense.asc, sense.ascq);
        return 1;
    }
    std::printf("\rDownloading: %u / %u bytes (100%%)  \n", total, total);
    ctx.reset();
    std::puts("Firmware Update: OK");
    std::puts("NOTE: Rescan the drive after 30-60 seconds to confirm new firmware level.");
    return 0;
}

}  // namespace ltocheck
