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
// Unit attentions a drive may hold from before the download (a reset, a
// changed medium, changed parameters): at most this many are taken.
constexpr int kMaxPendingAttentions = 8;

// A drive answers the piece that completes a mode-07h image by saving and
// activating it and restarting: the reset's unit attention (29h), or the one
// that says its microcode has changed (3Fh/01h). Nothing else means the
// image was taken: a drive that answered GOOD may still hold a part of it.
bool drive_restarted(const SenseTriple &s)
{
    return s.key() == 0x06 && (s.asc == 0x29 || (s.asc == 0x3F && s.ascq == 0x01));
}

// No sense at all: the device went away, as a drive does while it restarts.
bool device_gone(const SenseTriple &s)
{
    return s.key() == 0 && s.asc == 0 && s.ascq == 0;
}

// Takes the unit attentions the drive holds from before, so that a reset it
// reports during the download can only be the download's own.
void clear_unit_attentions(DriveContext *ctx)
{
    for (int i = 0; i < kMaxPendingAttentions; ++i) {
        SenseTriple sense;
        if (scsi_test_unit_ready(ctx, &sense) >= 0 || sense.key() != 0x06)
            return;
    }
}

// After a last piece that ended GOOD: asks the drive whether it restarted
// all the same. True with the answer that says so in `sense`.
bool restarted_after_download(DriveContext *ctx, SenseTriple &sense)
{
    for (int i = 0; i < timing().restartProbes; ++i) {
        if (i > 0)
            sleep_ms(timing().restartProbeMs);
        sense.clear();
        if (scsi_test_unit_ready(ctx, &sense) < 0 && (drive_restarted(sense) || device_gone(sense)))
            return true;
    }
    return false;
}

void print_restart(const SenseTriple &sense)
{
    std::printf("\r%-70s\n", "");
    if (device_gone(sense))
        std::puts("DEVICE DISCONNECTED — drive rebooting (expected for mode 07h).");
    else
        std::printf("Drive rebooting (SK=0x%02X ASC=0x%02X — normal).\n", sense.key(), sense.asc);
}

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
    clear_unit_attentions(ctx.get());
    std::printf("Downloading microcode (%u bytes)...\n", total);
    // Only the drive's restart says it took the image; `taken` is how far the
    // download had come then.
    std::uint32_t sent = 0;
    std::uint32_t taken = 0;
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
            if (!last) {
                sent = end;
                continue;
            }
            // Every byte went over and the drive answered GOOD: it has not
            // restarted yet, or it holds a download it still waits to
            // complete (an image whose header promises more than the file
            // holds) and keeps the firmware it runs.
            SenseTriple probe;
            if (!restarted_after_download(ctx.get(), probe)) {
                std::printf("\nFirmware download not taken: the drive did not restart after the last chunk "
                            "(SK=0x%02X ASC=0x%02X ASCQ=0x%02X) — it keeps its current firmware\n",
                            probe.key(), probe.asc, probe.ascq);
                return 1;
            }
            print_restart(probe);
            taken = total;
            break;
        }
        // The drive restarted: it took the image. Before the last piece the
        // image ended inside this one (the segment holds more bytes after
        // it), and nothing more is sent to the restarting drive. On the last
        // piece a drive may also drop off the bus or be becoming ready.
        if (drive_restarted(sense) || (last && (device_gone(sense) || (sense.key() == 0x02 && sense.asc == 0x04)))) {
            print_restart(sense);
            taken = end;
            break;
        }
        std::printf("\nFirmware download failed at offset %u (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", sent,
                    sense.key(), sense.asc, sense.ascq);
        return 1;
    }
    if (taken == total) {
        std::printf("\rDownloading: %u / %u bytes (100%%)  \n", total, total);
    } else {
        std::printf("\rDownloading: %u / %u bytes (%.0f%%)  \n", taken, total, 100.0 * taken / total);
        std::printf("WARNING: the drive took the image after %u of %u bytes — the remaining %u bytes were not sent\n",
                    taken, total, total - taken);
    }
    ctx.reset();
    std::puts("Firmware Update: OK");
    std::puts("NOTE: Rescan the drive after 30-60 seconds to confirm new firmware level.");
    return 0;
}

}  // namespace ltocheck
