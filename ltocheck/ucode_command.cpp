// ucode: microcode download from a firmware container (".fmrz"); the
// container's layout and checks are platform/firmware_container.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ltocheck.h"
#include "platform/firmware_container.h"

namespace ltocheck {
namespace {

constexpr std::uint32_t kChunkSize = 0x40000;

struct Container {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    korvane::platform::FirmwareContainer layout;
    const korvane::platform::FirmwareSegment *ramf = nullptr;
};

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

// The layout checks; every refusal has its line on standard error, after the
// segment listing when the table of contents was read.
bool check_container(Container &c)
{
    c.layout = korvane::platform::readFirmwareContainer(c.data.get(), c.size, c.size);
    const auto &layout = c.layout;
    // The container's texts are shown escaped: a file can never write a line
    // of its own or drive the terminal.
    if (layout.segmentsRead) {
        std::printf("fmrz: version '%s', %d segment(s):\n", printable(layout.version.c_str()).c_str(),
                    int(layout.segments.size()));
        for (std::size_t i = 0; i < layout.segments.size(); ++i) {
            const auto &s = layout.segments[i];
            std::printf("  [%d] '%s'  abs_offset=0x%08llX  size=%u bytes\n", int(i), printable(s.name.c_str()).c_str(),
                        static_cast<unsigned long long>(s.offset), s.size);
        }
    }
    if (!layout.usable()) {
        std::fprintf(stderr, "%s\n", printable(layout.error.c_str()).c_str());
        return false;
    }
    c.ramf = &layout.segments[std::size_t(layout.ramf)];
    std::printf("fmrz: using 'ramf' payload at abs 0x%08llX, %u bytes\n",
                static_cast<unsigned long long>(c.ramf->offset), c.ramf->size);
    for (const auto &s : layout.segments)
        if (s.name == "fcod" || s.name == "pcod")
            std::printf("fmrz: WARNING — '%s' segment present (%u bytes) but NOT sent (awaiting IBM OEM "
                        "confirmation of required segment order)\n",
                        printable(s.name.c_str()).c_str(), s.size);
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
