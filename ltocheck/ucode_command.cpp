// ucode: microcode download from a firmware container (".fmrz"); the
// container's layout and checks are platform/firmware_container.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr int kMaxPendingAttentions = 16;

// The drive's reset (29h), or the unit attention that says its microcode has
// changed (3Fh/01h): what a drive answers when it saves and activates an
// image and restarts.
bool drive_reset(const SenseTriple &s)
{
    return s.key() == 0x06 && (s.asc == 0x29 || (s.asc == 0x3F && s.ascq == 0x01));
}

// NOT READY, becoming ready: a drive on its way back from a restart.
bool becoming_ready(const SenseTriple &s)
{
    return s.key() == 0x02 && s.asc == 0x04;
}

// The device went away: no sense at all, and nothing that a drive still on
// the bus answers (BUSY, RESERVATION CONFLICT, a full task set, an aborted
// task) or a command whose end never came back.
bool device_gone(const SenseTriple &s)
{
    if (s.key() != 0 || s.asc != 0 || s.ascq != 0)
        return false;
    if (!s.sent)
        return true;
    switch (s.status) {
    case korvane::platform::kTaskStatusCheckCondition:
    case korvane::platform::kTaskStatusDeviceNotResponding:
    case korvane::platform::kTaskStatusDeliveryFailure: return true;
    default: return false;
    }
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
// all the same. Only its reset, its microcode-changed attention or its
// becoming ready say so; BUSY, a reservation conflict, a transport failure
// or any other answer does not. A drive that is becoming ready is asked
// again, within a bound, for the answer that ends its restart. True with the
// answer that says so in `sense`.
bool restarted_after_download(DriveContext *ctx, SenseTriple &sense)
{
    SenseTriple becoming;
    bool sawBecoming = false;
    const double readyUntil = monotonic_seconds() + timing().restartReadyLimitS;
    for (int probes = 0;;) {
        sense.clear();
        const bool good = scsi_test_unit_ready(ctx, &sense) >= 0;
        if (!good && drive_reset(sense))
            return true;
        if (!good && becoming_ready(sense)) {
            becoming = sense;
            sawBecoming = true;
            if (monotonic_seconds() >= readyUntil)
                return true;
        } else if (sawBecoming) {
            // Back from its restart without a reset to report.
            sense = becoming;
            return true;
        } else if (++probes >= timing().restartProbes) {
            return false;
        }
        sleep_ms(timing().restartProbeMs);
    }
}

// The revision the drive reports now (standard INQUIRY, bytes 32-35, trailing
// blanks left out), asked until it answers, within a bound: a drive that has
// just reset may be off the bus for a while. Empty when it never answers.
std::string reported_revision(DriveContext *ctx)
{
    const double until = monotonic_seconds() + timing().restartReadyLimitS;
    for (;;) {
        std::uint8_t inquiry[36] = {};
        SenseTriple sense;
        if (scsi_inquiry(ctx, inquiry, sizeof inquiry, &sense) >= int(sizeof inquiry)) {
            char revision[5];
            copy_trimmed(revision, inquiry + 32, 4, true);
            return revision;
        }
        if (monotonic_seconds() >= until)
            return {};
        sleep_ms(timing().restartProbeMs);
    }
}

void print_restart(const SenseTriple &sense)
{
    std::printf("\r%-70s\n", "");
    if (device_gone(sense))
        std::puts("DEVICE DISCONNECTED — drive rebooting (expected for mode 07h).");
    else
        std::printf("Drive rebooting (SK=0x%02X ASC=0x%02X — normal).\n", sense.key(), sense.asc);
}

void print_failed_at(std::uint32_t offset, const SenseTriple &sense)
{
    std::printf("\nFirmware download failed at offset %u (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", offset, sense.key(),
                sense.asc, sense.ascq);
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
                std::printf("\nFirmware download not taken: the drive did not restart after the last chunk ");
                if (probe.present)
                    std::printf("(SK=0x%02X ASC=0x%02X ASCQ=0x%02X)", probe.key(), probe.asc, probe.ascq);
                else
                    std::printf("(%s)", failure_name(probe));
                std::puts(" — it keeps its current firmware");
                return 1;
            }
            print_restart(probe);
            taken = total;
            break;
        }
        if (last) {
            // On the last piece the drive restarts, drops off the bus or is
            // becoming ready: it took the image.
            if (!drive_reset(sense) && !device_gone(sense) && !becoming_ready(sense)) {
                print_failed_at(sent, sense);
                return 1;
            }
            print_restart(sense);
            taken = total;
            break;
        }
        // Anything but GOOD before the last piece is a failure at that
        // piece, a reset too: a bus reset, a power-on or another initiator's
        // reset reads the same. The one exception is an image shorter than
        // its segment, which the drive takes before the segment ends: then
        // it reports the container's version once it is back.
        if (!drive_reset(sense)) {
            print_failed_at(sent, sense);
            return 1;
        }
        const std::string revision = reported_revision(ctx.get());
        char expected[5] = {};
        copy_trimmed(expected, reinterpret_cast<const std::uint8_t *>(c.layout.version.data()),
                     int(std::min<std::size_t>(c.layout.version.size(), 4)), true);
        if (revision.empty() || revision != expected) {
            print_failed_at(sent, sense);
            if (revision.empty())
                std::printf("The drive did not report its firmware revision after the reset; it is not known to "
                            "run the container's '%s'\n",
                            printable(expected).c_str());
            else
                std::printf("The drive reports firmware revision '%s', not the container's '%s' — it did not take "
                            "the image\n",
                            printable(revision.c_str()).c_str(), printable(expected).c_str());
            return 1;
        }
        print_restart(sense);
        std::printf("The drive reports firmware revision '%s', the container's version\n",
                    printable(revision.c_str()).c_str());
        taken = end;
        break;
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
