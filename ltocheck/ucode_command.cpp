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
#include <optional>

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
    return s.present && s.key() == 0x06 && (s.asc == 0x29 || (s.asc == 0x3F && s.ascq == 0x01));
}

// NOT READY, becoming ready (02h/04h/01h).
bool becoming_ready(const SenseTriple &s)
{
    return s.present && s.key() == 0x02 && s.asc == 0x04 && s.ascq == 0x01;
}

// No status came back from the drive: the command could not be sent, got no
// response, failed in the transport or timed out (every status the platform
// reports of its own), or ended CHECK CONDITION with sense key, ASC and ASCQ
// all 0 (the device going away). BUSY, RESERVATION CONFLICT and any other
// status are answers of a drive on the bus.
bool no_answer(const SenseTriple &s)
{
    if (!s.sent || s.status > 0xFF)
        return true;
    return s.status == korvane::platform::kTaskStatusCheckCondition && s.key() == 0 && s.asc == 0 && s.ascq == 0;
}

// What a drive that restarts answers on the last piece or after it: its
// reset, becoming ready, or nothing.
bool restart_sign(const SenseTriple &s)
{
    return drive_reset(s) || becoming_ready(s) || no_answer(s);
}

// The firmware revision of a fixed-width field (INQUIRY bytes 32-35, the
// container's version): its bytes without trailing blanks and NULs. The
// revision before the download and after it are read alike.
std::string revision_text(const std::uint8_t *field, std::size_t size = 4)
{
    std::string text(reinterpret_cast<const char *>(field), size);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

std::string shown(const std::string &revision)
{
    return printable(revision.data(), revision.size());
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

// A question's time-out while the wait after the download runs: no longer
// than what is left of the wait, a second at least.
constexpr int kQuestionTimeoutMs = 30000;
int within(double until)
{
    const double left = until - monotonic_seconds();
    return left < 1.0 ? 1000 : int(std::min(left * 1000.0, double(kQuestionTimeoutMs)));
}

// The pause between two questions, never past `until`.
void pause_within(double until)
{
    const double left = (until - monotonic_seconds()) * 1000.0;
    sleep_ms(int(std::max(0.0, std::min<double>(timing().restartProbeMs, left + 1))));
}

// What the watch after the download saw.
struct Watched {
    bool sign = false;                 // a restart sign came: a reset, becoming ready, no answer
    std::optional<SenseTriple> reset;  // the reset, when one ended the watch
};

// Watches the drive once the image has gone, until `until`: a restart (no
// answer, becoming ready) is waited out; its reset, or enough answers of a
// drive that is there, end the watch. Its questions time out with the wait,
// a second at least.
Watched watch_restart(DriveContext *ctx, double until)
{
    Watched w;
    for (int answers = 0;;) {
        SenseTriple sense;
        const bool good = scsi_test_unit_ready(ctx, &sense, within(until)) >= 0;
        if (!good && drive_reset(sense))
            return {true, sense};
        const bool away = !good && (no_answer(sense) || becoming_ready(sense));
        w.sign = w.sign || away;
        if ((!away && ++answers >= timing().restartProbes) || monotonic_seconds() >= until)
            return w;
        pause_within(until);
    }
}

// What INQUIRY gave: the revision read (36 bytes came back), no answer, or
// an answer without the data (a status, a sense, a short reply).
struct Inquired {
    enum Kind { read, none, refused } kind = none;
    std::string revision;  // read
    std::string answer;    // refused: what the drive answered
    bool waited = false;   // the waiting line was printed
};

// Asks the drive for its revision until it reports one, within `until`;
// once that has passed, once more. `waiting` is printed before the first
// question asked again, when given.
Inquired ask_revision(DriveContext *ctx, double until, const char *waiting)
{
    for (bool waited = false;;) {
        const bool last = monotonic_seconds() >= until;
        std::uint8_t inquiry[36] = {};
        SenseTriple sense;
        const long long got =
            scsi_inquiry(ctx, inquiry, sizeof inquiry, &sense, last ? 0 : within(until));
        Inquired r;
        r.waited = waited;
        if (got >= int(sizeof inquiry)) {
            r.kind = Inquired::read;
            r.revision = revision_text(inquiry + 32);
            return r;
        }
        if (got < 0 && no_answer(sense)) {
            r.kind = Inquired::none;
        } else {
            r.kind = Inquired::refused;
            r.answer = got < 0 ? failure_name(sense) : "a reply of " + std::to_string(got) + " bytes";
        }
        if (last)
            return r;
        if (waiting && !waited) {
            std::puts(waiting);
            std::fflush(stdout);
            waited = true;
        }
        pause_within(until);
    }
}

// The drive's restart as the answer to the last piece showed it.
void print_restart(const SenseTriple &sense)
{
    if (no_answer(sense))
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
    // What the drive ran before, read as the revision after the download is:
    // a drive is opened only once INQUIRY returned its 36 bytes, so it is
    // always known.
    const std::string before = revision_text(reinterpret_cast<const std::uint8_t *>(ctx->revision));
    const std::string expected = revision_text(reinterpret_cast<const std::uint8_t *>(c.layout.version.data()),
                                               std::min<std::size_t>(c.layout.version.size(), 4));
    std::puts("Initializing device...");
    clear_unit_attentions(ctx.get());
    std::printf("Downloading microcode (%u bytes)...\n", total);
    // `stopped`: the piece at `sent` did not end GOOD but with `answer`;
    // `last`: the piece that ended the download was the last one.
    bool stopped = false;
    bool last = false;
    SenseTriple answer;
    std::uint32_t sent = 0;
    std::uint32_t end = 0;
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
        end = sent + chunk;
        last = end >= total;
        if (result < 0) {
            stopped = true;
            answer = sense;
            break;
        }
        std::printf("\rDownloading: %u / %u bytes (%.0f%%)", end, total, 100.0 * end / total);
        std::fflush(stdout);
        if (last)
            break;
        sent = end;
    }

    // No answer to a piece says whether the drive took the image; the
    // revision it reports afterwards does. A drive that restarts (every
    // piece GOOD, or one answered as a restart answers) is watched first.
    const bool watched = !stopped || restart_sign(answer);
    // The download ran to its last piece, which the drive took or answered
    // as a restarting drive does.
    const bool ranToTheEnd = last && watched;
    bool progressOpen = true;
    const double until = monotonic_seconds() + timing().restartReadyLimitS;
    Watched w;
    if (watched) {
        std::printf("\r%-70s\n", "");
        std::puts("Waiting for the drive to restart and report its firmware revision...");
        std::fflush(stdout);
        progressOpen = false;
        // A reset that answered a piece is the restart itself: nothing to wait for.
        if (stopped && drive_reset(answer))
            w = {true, answer};
        else
            w = watch_restart(ctx.get(), until);
    }
    const Inquired now = ask_revision(ctx.get(), until,
                                      watched ? nullptr : "\nWaiting for the drive to report its firmware revision...");
    progressOpen = progressOpen && !now.waited;
    const bool sign = (stopped && restart_sign(answer)) || w.sign;

    // The verdict: taken, not taken, not confirmed, gone (off the bus, as a
    // drive that took its image is), or the failure at the piece that ended
    // the download.
    enum class Verdict { taken, notTaken, notConfirmed, gone, failed } verdict;
    if (now.kind == Inquired::none)
        verdict = ranToTheEnd ? Verdict::gone : Verdict::failed;
    else if (now.kind == Inquired::refused)
        verdict = ranToTheEnd ? Verdict::notConfirmed : Verdict::failed;
    else if (now.revision != before)
        verdict = Verdict::taken;
    else if (!ranToTheEnd)
        verdict = Verdict::failed;
    else if (now.revision != expected)
        verdict = Verdict::notTaken;
    else  // the version it ran before: a reflash shows itself only by a restart
        verdict = sign ? Verdict::taken : Verdict::notConfirmed;

    const std::string revision = shown(now.revision);
    switch (verdict) {
    case Verdict::taken:
    case Verdict::gone: break;
    case Verdict::notTaken:
        std::printf("Firmware download not taken: the drive reports firmware revision '%s', not the container's "
                    "'%s' — it keeps its current firmware\n",
                    revision.c_str(), shown(expected).c_str());
        return 1;
    case Verdict::notConfirmed:
        if (now.kind == Inquired::refused)
            std::printf("Firmware download not confirmed: the drive answered INQUIRY with %s and did not report "
                        "its firmware revision — korvane-ltocheck cannot tell whether it took the image\n",
                        now.answer.c_str());
        else
            std::printf("Firmware download not confirmed: the drive reports firmware revision '%s', the "
                        "container's version, which it ran before the download, and showed no restart — "
                        "korvane-ltocheck cannot tell whether it took the image\n",
                        revision.c_str());
        return 1;
    case Verdict::failed:
        print_failed_at(sent, answer, progressOpen);
        if (now.kind == Inquired::none)
            std::printf("The drive did not report its firmware revision; it is not known to run the container's "
                        "'%s'\n",
                        shown(expected).c_str());
        else if (now.kind == Inquired::refused)
            std::printf("The drive answered INQUIRY with %s; it did not report its firmware revision\n",
                        now.answer.c_str());
        else if (now.revision == expected)
            std::printf("The drive reports firmware revision '%s', the container's version, which it ran before "
                        "the download\n",
                        revision.c_str());
        else
            std::printf("The drive reports firmware revision '%s', not the container's '%s' — it did not take "
                        "the image\n",
                        revision.c_str(), shown(expected).c_str());
        return 1;
    }

    if (progressOpen)
        std::printf("\n");
    if (verdict == Verdict::gone) {
        // Off the bus for as long as it may take, or silent: a drive that
        // took the image goes away to restart.
        print_restart(SenseTriple{});
    } else {
        if (w.reset || (stopped && restart_sign(answer)))
            print_restart(w.reset.value_or(answer));
        if (now.revision == expected)
            std::printf("The drive reports firmware revision '%s', the container's version\n", revision.c_str());
        else
            std::printf("The drive reports firmware revision '%s' (it ran '%s' before the download)\n",
                        revision.c_str(), shown(before).c_str());
    }
    if (last) {
        std::printf("\rDownloading: %u / %u bytes (100%%)  \n", total, total);
    } else {
        // An earlier piece ended the download: a reset, or becoming ready,
        // answered the piece that completed the image; anything else came
        // after the image was complete.
        const std::uint32_t took = drive_reset(answer) || becoming_ready(answer) ? end : sent;
        std::printf("\rDownloading: %u / %u bytes (%.0f%%)  \n", took, total, 100.0 * took / total);
        if (took == end)
            std::printf("WARNING: the drive took the image after %u of %u bytes — the remaining %u bytes were not "
                        "sent\n",
                        took, total, total - took);
        else
            std::printf("WARNING: the drive took the image after %u of %u bytes — the piece after it got %s and "
                        "the remaining %u bytes were not sent\n",
                        took, total, no_answer(answer) ? "no answer" : failure_name(answer), total - end);
    }
    ctx.reset();
    std::puts("Firmware Update: OK");
    std::puts("NOTE: Rescan the drive after 30-60 seconds to confirm new firmware level.");
    return 0;
}

}  // namespace ltocheck
