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

// NOT READY, becoming ready: what the last piece may end with when the
// drive restarts on it.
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

// While it restarts a drive is off the bus (no answer, a transport failure,
// a command that cannot be sent, CHECK CONDITION without sense) or becoming
// ready (02h/04h/01h exactly); nothing else it answers is part of a restart.
bool restarting(const SenseTriple &s)
{
    if (!s.present && (device_gone(s) || s.status == korvane::platform::kTaskStatusProtocolTimeout))
        return true;
    return s.present && s.key() == 0x02 && s.asc == 0x04 && s.ascq == 0x01;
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

// How the watch after the download ended.
enum class Watch {
    reset,     // the drive reported its reset or its changed microcode
    settled,   // it answered, as a drive on the bus, often enough
    offBus,    // the bound ended while it was off the bus
    becoming,  // the bound ended while it was becoming ready
};

// Watches the drive once the image has gone, until `until`: a restart is
// waited out; its reset, or enough answers of a drive that is there, end
// the watch. `reset` holds the reset when one came.
Watch watch_restart(DriveContext *ctx, double until, SenseTriple &reset)
{
    for (int answers = 0;;) {
        SenseTriple sense;
        const bool good = scsi_test_unit_ready(ctx, &sense) >= 0;
        if (!good && drive_reset(sense)) {
            reset = sense;
            return Watch::reset;
        }
        const bool away = !good && restarting(sense);
        if (!away && ++answers >= timing().restartProbes)
            return Watch::settled;
        if (monotonic_seconds() >= until) {
            if (!away)
                return Watch::settled;
            return sense.present ? Watch::becoming : Watch::offBus;
        }
        sleep_ms(timing().restartProbeMs);
    }
}

// The revision the drive reports now (standard INQUIRY, bytes 32-35, trailing
// blanks left out), asked until it answers, within `until` but a few times
// at least: a drive that has just reset may be off the bus for a while.
// Empty when it never answers.
std::string reported_revision(DriveContext *ctx, double until)
{
    for (int asked = 1;; ++asked) {
        std::uint8_t inquiry[36] = {};
        SenseTriple sense;
        if (scsi_inquiry(ctx, inquiry, sizeof inquiry, &sense) >= int(sizeof inquiry)) {
            char revision[5];
            copy_trimmed(revision, inquiry + 32, 4, true);
            return revision;
        }
        if (monotonic_seconds() >= until && asked >= timing().restartProbes)
            return {};
        sleep_ms(timing().restartProbeMs);
    }
}

// The drive's restart as the answer to the last piece showed it.
void print_restart(const SenseTriple &sense)
{
    if (device_gone(sense))
        std::puts("DEVICE DISCONNECTED — drive rebooting (expected for mode 07h).");
    else
        std::printf("Drive rebooting (SK=0x%02X ASC=0x%02X — normal).\n", sense.key(), sense.asc);
}

// `newLine`: the progress line is still open and ends first.
void print_failed_at(std::uint32_t offset, const SenseTriple &sense, bool newLine = true)
{
    std::printf("%sFirmware download failed at offset %u (SK=0x%02X ASC=0x%02X ASCQ=0x%02X)\n", newLine ? "\n" : "",
                offset, sense.key(), sense.asc, sense.ascq);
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
    // What the drive ran before: a revision other than this one afterwards is
    // the download's doing.
    const std::string before = ctx->revision;
    std::puts("Initializing device...");
    clear_unit_attentions(ctx.get());
    std::printf("Downloading microcode (%u bytes)...\n", total);
    // The drive's restart as it answered a piece, when it did (else the
    // last piece ended GOOD); `early` when a reset ended the download at the
    // piece at `sent`, before its last one; `delivered`, the bytes out then.
    SenseTriple restart;
    bool restarted = false;
    bool early = false;
    std::uint32_t sent = 0;
    std::uint32_t delivered = total;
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
        // On the last piece the drive may restart, drop off the bus or be
        // becoming ready; before it, only a reset may be the drive taking an
        // image shorter than its segment (a bus reset or another host's
        // reads the same). Anything else is a failure at that piece.
        if (last ? !drive_reset(sense) && !device_gone(sense) && !becoming_ready(sense) : !drive_reset(sense)) {
            print_failed_at(sent, sense);
            return 1;
        }
        restart = sense;
        restarted = true;
        early = !last;
        delivered = end;
        break;
    }

    // No answer to a piece says whether the drive took the image; the
    // revision it reports once it is back does.
    std::printf("\r%-70s\n", "");
    std::puts("Waiting for the drive to restart and report its firmware revision...");
    std::fflush(stdout);
    const double until = monotonic_seconds() + timing().restartReadyLimitS;
    // A reset that answered a piece is the restart itself: nothing to wait for.
    const Watch watch = restarted && drive_reset(restart) ? Watch::reset : watch_restart(ctx.get(), until, restart);
    restarted = restarted || watch == Watch::reset;
    const std::string revision = watch == Watch::offBus ? std::string() : reported_revision(ctx.get(), until);
    char expected[5] = {};
    copy_trimmed(expected, reinterpret_cast<const std::uint8_t *>(c.layout.version.data()),
                 int(std::min<std::size_t>(c.layout.version.size(), 4)), true);
    if (revision.empty()) {
        if (early) {
            print_failed_at(sent, restart, false);
            std::printf("The drive did not report its firmware revision after the reset; it is not known to run "
                        "the container's '%s'\n",
                        printable(expected).c_str());
            return 1;
        }
        // Off the bus for as long as it may take, or silent: a drive that
        // took the image goes away to restart.
        print_restart(SenseTriple{});
    } else if (revision == expected || (!before.empty() && revision != before)) {
        if (restarted)
            print_restart(restart);
        if (revision == expected)
            std::printf("The drive reports firmware revision '%s', the container's version\n",
                        printable(revision.c_str()).c_str());
        else
            std::printf("The drive reports firmware revision '%s' (it ran '%s' before the download)\n",
                        printable(revision.c_str()).c_str(), printable(before.c_str()).c_str());
    } else if (early) {
        print_failed_at(sent, restart, false);
        std::printf("The drive reports firmware revision '%s', not the container's '%s' — it did not take the "
                    "image\n",
                    printable(revision.c_str()).c_str(), printable(expected).c_str());
        return 1;
    } else {
        std::printf("Firmware download not taken: the drive reports firmware revision '%s', not the container's "
                    "'%s' — it keeps its current firmware\n",
                    printable(revision.c_str()).c_str(), printable(expected).c_str());
        return 1;
    }
    if (!early) {
        std::printf("\rDownloading: %u / %u bytes (100%%)  \n", total, total);
    } else {
        std::printf("\rDownloading: %u / %u bytes (%.0f%%)  \n", delivered, total, 100.0 * delivered / total);
        std::printf("WARNING: the drive took the image after %u of %u bytes — the remaining %u bytes were not sent\n",
                    delivered, total, total - delivered);
    }
    ctx.reset();
    std::puts("Firmware Update: OK");
    std::puts("NOTE: Rescan the drive after 30-60 seconds to confirm new firmware level.");
    return 0;
}

}  // namespace ltocheck
