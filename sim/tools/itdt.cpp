// Stand-in for IBM ITDT: scan, the drive tests with their throughput tables
// and result files, the drive dump, Reset TDS ("rmp") and microcode ("ucode");
// a test can script any command's output, files and end (runScript).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <fstream>

#include "platform/firmware_container.h"
#include "platform/paths.h"
#include "sim/drive.h"
#include "sim/media.h"
#include "standin.h"

namespace fs = std::filesystem;

namespace korvane::sim::standin {

namespace {

// Unscaled drive times of the stand-in's runs.
constexpr std::int64_t kTestStepMs = 20'000;
constexpr std::int64_t kDumpMs = 5'000;
constexpr std::int64_t kMicrocodeStepMs = 15'000;
// ITDT sends a microcode image in pieces of this size.
constexpr std::size_t kMicrocodePiece = 0x40000;
// The first byte of a firmware container.
constexpr std::uint8_t kContainerMagic = 0x48;
constexpr int kPartitionedExit = 60;
constexpr int kDumpWriteFailedExit = 1;
// The cartridge-memory attributes that label an LTFS volume: application
// vendor, name and version, and the user medium text label.
constexpr std::uint16_t kLtfsLabelAttributes[] = {0x0800, 0x0801, 0x0802, 0x0803};
// The standard test's thermal report: the highest temperature seen lies this
// far above the current one (as the environment log page reports it), and the
// drive fences itself at, and lifts the fence below, these temperatures.
constexpr int kMaxTemperatureRiseC = 14;
constexpr int kFencingThresholdC = 60;
constexpr int kFencingRemovalThresholdC = 55;

struct Options {
    std::string device, resultFolder, command;
    std::vector<std::string> rest;
};

Options parse(const std::vector<std::string> &args)
{
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        const bool takesValue = a == "-LL" || a == "-ll" || a == "-R" || a == "-LP" || a == "-f";
        if (takesValue && i + 1 < args.size()) {
            if (a == "-f")
                o.device = args[i + 1];
            else if (a == "-R")
                o.resultFolder = args[i + 1];
            ++i;
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.rest.push_back(a);
        }
    }
    return o;
}

// "tapeN" or an HBTL address "H<h>-B<b>-T<t>-L<l>".
std::optional<int> deviceIndex(const Chassis &chassis, const std::string &device)
{
    if (device.rfind("tape", 0) == 0)
        return driveNumber(device.substr(4));
    int h, b, t, l;
    if (std::sscanf(device.c_str(), "H%d-B%d-T%d-L%d", &h, &b, &t, &l) != 4)
        return std::nullopt;
    const auto names = chassis.tapeUnitNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (auto s = chassis.load(names[i]); s && s->hostAdapter == h && s->targetID == t)
            return int(i);
    return std::nullopt;
}

// A result file in the folder; its name carries the drive's serial number,
// so it is made safe first. Every write and the close are checked: the
// result is empty when the whole file was written, else what went wrong
// ("/path/X.dmp: File too large").
std::string writeFile(const std::string &folder, const std::string &name, std::size_t bytes)
{
    if (folder.empty())
        return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string path = (fs::path(folder) / platform::sanitizeFileComponent(name)).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    const std::string block(4096, '\x5A');
    int error = 0;
    for (std::size_t done = 0; done < bytes && !error;) {
        const ssize_t n = ::write(fd, block.data(), std::min(block.size(), bytes - done));
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    if (::close(fd) != 0 && !error)
        error = errno;
    return error ? path + ": " + std::strerror(error) : std::string();
}

// A script a test leaves in DIR/itdt-script-COMMAND ("itdt-script-systemtest",
// "itdt-script-scan") replaces what the stand-in does for that command, one
// step a line:
//   out TEXT       a line on standard output
//   err TEXT       a line on standard error
//   file NAME N    a result file of N bytes in the result folder
//   wait NAME      waits until DIR/NAME exists
//   hang           waits until it is killed
// (both also end, with status 1, when the chassis folder is removed)
//   kill           ends through SIGKILL
//   exit N         ends with status N (without one: 0)
//   once           the script is removed when read (the next run is normal)
std::optional<int> runScript(const Chassis &chassis, const Options &o)
{
    const fs::path path = fs::path(chassis.folder()) / ("itdt-script-" + o.command);
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    in.close();
    for (const auto &line : lines)
        if (line == "once")
            fs::remove(path);
    for (const auto &line : lines) {
        const auto blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (verb == "out") {
            std::printf("%s\n", rest.c_str());
            std::fflush(stdout);
        } else if (verb == "err") {
            std::fprintf(stderr, "%s\n", rest.c_str());
            std::fflush(stderr);
        } else if (verb == "file") {
            std::istringstream words(rest);
            std::string name;
            std::size_t bytes = 0;
            words >> name >> bytes;
            writeFile(o.resultFolder, name, bytes);
        } else if (verb == "wait" || verb == "hang") {
            // Both also end when the chassis folder is gone: a test that
            // stopped half way leaves no stand-in behind.
            const fs::path marker = fs::path(chassis.folder()) / platform::sanitizeFileComponent(rest);
            while ((verb == "hang" || !fs::exists(marker)) && fs::exists(chassis.folder()))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!fs::exists(chassis.folder()))
                return 1;
        } else if (verb == "kill") {
            std::fflush(stdout);
            ::kill(::getpid(), SIGKILL);
        } else if (verb == "exit") {
            return std::atoi(rest.c_str());
        }
    }
    return 0;
}

int scan(const Chassis &chassis)
{
    std::printf("Scanning SCSI Bus ...\n");
    const auto names = chassis.tapeUnitNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto s = chassis.load(names[i]);
        // A unit whose iSCSI session has ended is not attached to the host.
        if (!s || s->iscsiLoggedOut)
            continue;
        std::printf("#%zu tape%zu - [%s]-[%s] S/N:%s H%d-B0-T%d-L0\n", i, i, s->product.c_str(),
                    s->revision.c_str(), s->serial.c_str(), s->hostAdapter, s->targetID);
    }
    std::printf("Exit with code: 0\n");
    return 0;
}

// systemtest, standardtest, fullwrite.
int driveTest(const Chassis &chassis, const std::string &unit, const Options &o)
{
    auto s = chassis.load(unit);
    if (!s->cartridge || s->cartridgeState != "loaded") {
        std::fprintf(stderr, "NO MEDIUM PRESENT: load a cartridge first\n");
        return 1;
    }
    const Cartridge &c = *s->cartridge;
    if (c.ltfsFormatted || c.partitions > 1) {
        std::printf("CARTRIDGE IS PARTITIONED: remove the partitions before testing\n");
        return kPartitionedExit;
    }
    if (writeProtectedInDrive(*s)) {
        std::fprintf(stderr, "WRITE PROTECTED: the cartridge cannot be written\n");
        return 1;
    }
    std::printf("Running %s on %s (S/N %s)\n", o.command.c_str(), o.device.c_str(), s->serial.c_str());
    std::fflush(stdout);
    const bool table = o.command != "standardtest";
    if (table) {
        std::printf("Run  Compression  Block (KiB)  Data Size (MB)  Elapsed (s)  Rate (MB/s)\n");
        std::printf("--------------------------------------------------------------------\n");
        const int runs = o.command == "fullwrite" ? 5 : 4;
        const double sizeMB = o.command == "fullwrite"
                                  ? double(writableBytes(c)) / 1e6 / runs
                                  : 10240.0;
        for (int run = 1; run <= runs; ++run) {
            const bool compressible = o.command == "systemtest" && run > 2;
            const double rate = double(nativeRateBytesPerSecond(*s)) / 1e6 * (compressible ? 2.5 : 1.0)
                                * (0.95 + 0.01 * run);
            const double seconds = sizeMB / rate;
            sleepScaled(chassis, std::int64_t(seconds * 1000));
            std::printf("#%d %s %d %.2f %.2f %.2f\n", run, compressible ? "yes" : "no",
                        run % 2 ? 256 : 512, sizeMB, seconds, rate);
            std::fflush(stdout);
        }
    } else {
        for (int step = 1; step <= 5; ++step) {
            sleepScaled(chassis, kTestStepMs);
            std::printf("Test step %d of 5 passed\n", step);
            std::fflush(stdout);
        }
        const int temperature = int(s->temperatureC);
        std::printf("Thermal Value:              %d C\n", temperature);
        std::printf("Max Thermal Value:          %d C\n", temperature + kMaxTemperatureRiseC);
        std::printf("Fencing Threshold:          %d C\n", kFencingThresholdC);
        std::printf("Fencing Removal Threshold:  %d C\n", kFencingRemovalThresholdC);
    }
    chassis.update(unit, [&](DriveState &d) {
        if (d.cartridge && o.command == "fullwrite") {
            d.cartridge->writtenBytes = writableBytes(*d.cartridge);
            d.cartridge->recordedBlocks.clear();  // its blocks are not kept
        }
        return true;
    });
    writeFile(o.resultFolder, s->serial + "_" + o.command + ".blz", 8192);
    std::printf("Result:PASSED\n");
    return 0;
}

// The drive's answer to one command from the stand-in: its status with the
// sense key, ASC and ASCQ of a CHECK CONDITION, the data it returned, and how
// long it keeps the host waiting. `offBus`: no answer at all (the drive is
// restarting or out of the chassis, or the command timed out).
struct Answer {
    std::uint32_t status = kGood;
    std::uint8_t key = 0, asc = 0, ascq = 0;
    std::int64_t holdMs = 0;
    bool offBus = false;
    Bytes data;
    bool good() const { return !offBus && status == kGood; }
};

// Sends one command, as the host's transport does (a status injected into
// the chassis answers it first); `prepare` changes the drive's state first,
// in the same step, and `undo` reverts that change when the command fails.
Answer send(const Chassis &chassis, const std::string &unit, const std::uint8_t (&cdb)[10], const Bytes &data,
            const std::function<void(DriveState &)> &prepare = {},
            const std::function<void(DriveState &)> &undo = {}, std::uint32_t allocation = 0)
{
    CommandOutcome out;
    const bool found = chassis.update(unit, [&](DriveState &d) {
        std::uint64_t transfer = 0;
        if (takeInjectedStatus(d, cdb[0], out, transfer))
            return true;
        if (prepare)
            prepare(d);
        CommandContext ctx{chassis, d, cdb, sizeof cdb, data, allocation};
        out = runCommand(ctx);
        if (out.status == kCheckCondition && undo)
            undo(d);
        return true;
    });
    Answer a;
    a.holdMs = out.holdMs;
    // Statuses above FFh are the transport's own: nothing came back.
    a.offBus = !found || out.offBus || out.status > 0xFF;
    a.status = out.status;
    if (out.status == kCheckCondition && out.sense.size() >= 14) {
        a.key = out.sense[2] & 0x0F;
        a.asc = out.sense[12];
        a.ascq = out.sense[13];
    }
    if (out.status == kGood)
        a.data = out.dataIn;
    return a;
}

// Pending unit attentions first, as a host clears them before its commands:
// every one the drive holds, within a generous bound.
constexpr int kMaxPendingAttentions = 16;

void clearUnitAttentions(const Chassis &chassis, const std::string &unit)
{
    const std::uint8_t testUnitReady[10] = {};
    for (int i = 0; i < kMaxPendingAttentions && send(chassis, unit, testUnitReady, {}).key == 0x06; ++i) {
    }
}

// ITDT's "rmp": rewinds the loaded cartridge and removes its partitions with
// FORMAT MEDIUM (the default format), which erases what it held, the LTFS
// volume and its labels in the cartridge memory with it. An LTO-9 or later
// cartridge has its characterisation reset, so that the drive characterises
// it again after the format, on its own and for a long while after ITDT has
// ended (the drive shows 'c').
int removePartitions(const Chassis &chassis, const std::string &unit, const Options &o)
{
    const auto s = chassis.load(unit);
    if (!s->cartridge || s->cartridgeState != "loaded") {
        std::fprintf(stderr, "NO MEDIUM PRESENT: load a cartridge first\n");
        return 1;
    }
    const auto refused = [](const char *command, const Answer &a) {
        std::fprintf(stderr, "%s failed (Sense Key 0x%02X, ASC/ASCQ 0x%02X/0x%02X)\n", command, a.key, a.asc,
                     a.ascq);
        return 1;
    };
    clearUnitAttentions(chassis, unit);
    std::printf("Rewinding to BOT ...\n");
    std::fflush(stdout);
    const std::uint8_t rewind[10] = {0x01};
    const Answer rewound = send(chassis, unit, rewind, {});
    if (!rewound.good())
        return refused("REWIND", rewound);
    std::this_thread::sleep_for(std::chrono::milliseconds(rewound.holdMs));

    const bool characterise = s->generation >= 9 && s->cartridge->mediaGeneration >= 9;
    std::printf("Removing partitions (FORMAT MEDIUM) ...\n");
    if (characterise)
        std::printf("Media characterisation follows: the drive shows 'c' until it is complete (up to 2 hours)\n");
    std::fflush(stdout);
    bool wasNew = false;
    int optimisation = 0;
    std::map<std::uint16_t, MamAttribute> labels;
    const auto prepare = [&](DriveState &d) {
        if (!d.cartridge)
            return;
        Cartridge &c = *d.cartridge;
        wasNew = c.newMedia;
        optimisation = c.mediaOptimisation;
        if (characterise) {
            c.newMedia = true;
            c.mediaOptimisation = 1;
        }
        for (std::uint16_t id : kLtfsLabelAttributes)
            if (const auto it = c.mam.find(id); it != c.mam.end()) {
                labels.insert(*it);
                c.mam.erase(it);
            }
    };
    const auto undo = [&](DriveState &d) {
        if (!d.cartridge)
            return;
        d.cartridge->newMedia = wasNew;
        d.cartridge->mediaOptimisation = optimisation;
        d.cartridge->mam.insert(labels.begin(), labels.end());
    };
    const std::uint8_t formatMedium[10] = {0x04};
    const Answer a = send(chassis, unit, formatMedium, {}, prepare, undo);
    if (!a.good())
        return refused("FORMAT MEDIUM", a);
    std::this_thread::sleep_for(std::chrono::milliseconds(a.holdMs));
    writeFile(o.resultFolder, "rmp.blz", 1024);
    std::printf("Result:PASSED\n");
    return 0;
}

// The whole microcode file, or the line that tells why it cannot be had (a
// folder, a file that cannot be opened or read); empty on success.
std::string readMicrocodeFile(const std::string &file, Bytes &bytes)
{
    const auto refusal = [&](const char *what, int error) {
        return std::string("Unable to ") + what + " microcode file " + file + ": " + std::strerror(error);
    };
    std::error_code ec;
    if (fs::is_directory(file, ec))
        return refusal("open", EISDIR);
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return refusal("open", errno ? errno : ENOENT);
    // istream::read reports a failed read in the stream's state (a stream
    // buffer iterator would throw it).
    char piece[65536];
    while (in.read(piece, sizeof piece) || in.gcount() > 0)
        bytes.insert(bytes.end(), piece, piece + in.gcount());
    if (in.bad())
        return refusal("read", EIO);
    return {};
}

// The drive's reset (29h) or its microcode-changed attention (3Fh/01h).
bool driveReset(const Answer &a)
{
    return !a.offBus && a.status == kCheckCondition && a.key == 0x06
           && (a.asc == 0x29 || (a.asc == 0x3F && a.ascq == 0x01));
}

// No answer: no status came back (the drive off the bus, a time-out), or
// CHECK CONDITION without sense (the device going away).
bool noAnswer(const Answer &a)
{
    return a.offBus || (a.status == kCheckCondition && a.key == 0 && a.asc == 0 && a.ascq == 0);
}

// NOT READY, becoming ready (02h/04h/01h).
bool becomingReady(const Answer &a)
{
    return !a.offBus && a.status == kCheckCondition && a.key == 0x02 && a.asc == 0x04 && a.ascq == 0x01;
}

// What a drive that restarts answers on the last piece or after it.
bool restartSign(const Answer &a)
{
    return driveReset(a) || becomingReady(a) || noAnswer(a);
}

// What the drive answered, for a person.
std::string answerText(const Answer &a)
{
    char text[64];
    if (noAnswer(a))
        return "no answer";
    if (a.status == kCheckCondition)
        std::snprintf(text, sizeof text, "Sense Key 0x%02X, ASC/ASCQ 0x%02X/0x%02X", a.key, a.asc, a.ascq);
    else if (a.status == 0x08)
        return "BUSY";
    else if (a.status == 0x18)
        return "RESERVATION CONFLICT";
    else if (a.status == kGood)
        std::snprintf(text, sizeof text, "a reply of %zu bytes", a.data.size());
    else
        std::snprintf(text, sizeof text, "status 0x%02X", unsigned(a.status));
    return text;
}

// A fixed-width text field without its trailing blanks and NULs.
std::string trimmedField(const std::uint8_t *bytes, std::size_t size)
{
    std::string text(bytes, bytes + size);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// How long the drive may take to come back after the download, in polls a
// second apart, and how many answers of a drive on the bus end the watch.
constexpr int kRestartPolls = 120;
constexpr int kRestartAnswers = 5;

// Watches the drive once the image has gone: a restart (no answer, becoming
// ready) is waited out; its reset, or enough answers of a drive that is
// there, end the watch. `polls` counts the seconds spent, shared with the
// revision's questions. True when a restart sign came: a reset, becoming
// ready or no answer.
bool watchRestart(const Chassis &chassis, const std::string &unit, int &polls)
{
    const std::uint8_t testUnitReady[10] = {};
    for (int answers = 0, signs = 0;; ++polls) {
        const Answer a = send(chassis, unit, testUnitReady, {});
        if (driveReset(a))
            return true;
        const bool away = noAnswer(a) || becomingReady(a);
        signs += away;
        if ((!away && ++answers >= kRestartAnswers) || polls >= kRestartPolls)
            return signs > 0;
        sleepScaled(chassis, 1000);
    }
}

// What INQUIRY gave: the revision (bytes 32-35 without trailing blanks and
// NULs, once its 36 bytes came back), no answer, or an answer without it.
struct Inquired {
    enum Kind { read, none, refused } kind = none;
    std::string revision;
    Answer answer;
};

Inquired askRevision(const Chassis &chassis, const std::string &unit)
{
    const std::uint8_t inquiry[10] = {0x12, 0x00, 0x00, 0x00, 36, 0x00};
    Inquired r;
    r.answer = send(chassis, unit, inquiry, {}, {}, {}, 36);
    if (r.answer.good() && r.answer.data.size() >= 36) {
        r.kind = Inquired::read;
        r.revision = trimmedField(r.answer.data.data() + 32, 4);
    } else {
        r.kind = noAnswer(r.answer) ? Inquired::none : Inquired::refused;
    }
    return r;
}

// The revision the drive reports, asked until it does within the polls
// left; once they are spent, asked once.
Inquired reportedRevision(const Chassis &chassis, const std::string &unit, int &polls)
{
    for (;; ++polls) {
        const Inquired r = askRevision(chassis, unit);
        if (r.kind == Inquired::read || polls >= kRestartPolls)
            return r;
        sleepScaled(chassis, 1000);
    }
}

// ITDT's microcode download: a firmware container is checked and its "ramf"
// image sent, any other file is sent as the image itself; WRITE BUFFER mode
// 07h in pieces of 256 KiB. The drive decides whether it takes the image,
// and only the revision it reports once it is back tells: the container's
// version, or another than it ran before, is the image taken. A reset on an
// earlier piece ends the download there (an image shorter than its segment
// is complete before the file ends, but a bus reset or another host's reads
// the same). A drive still off the bus when the wait ends is restarting, as
// a drive that took its image does.
int microcode(const Chassis &chassis, const std::string &unit, const Options &o)
{
    if (o.rest.empty()) {
        std::fprintf(stderr, "ucode: no microcode file given\n");
        return 2;
    }
    const std::string file = o.rest.front();
    Bytes bytes;
    if (const std::string refusal = readMicrocodeFile(file, bytes); !refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return 1;
    }
    const std::uint8_t *image = bytes.data();
    std::size_t total = bytes.size();
    std::optional<std::string> version;  // the container's; none for a bare image
    if (!bytes.empty() && bytes[0] == kContainerMagic) {
        const auto container = platform::readFirmwareContainer(bytes.data(), bytes.size(), bytes.size());
        if (!container.usable()) {
            std::fprintf(stderr, "Microcode file %s is not a valid firmware image: %s\n", file.c_str(),
                         container.error.c_str());
            return 1;
        }
        const auto &ramf = container.segments[std::size_t(container.ramf)];
        image += ramf.offset;
        total = ramf.size;
        version = trimmedField(reinterpret_cast<const std::uint8_t *>(container.version.data()),
                               container.version.size());
    }
    // Before the download the drive is on the bus: asked a few times.
    std::optional<std::string> before;
    for (int asked = 0; asked < kRestartAnswers && !before; ++asked) {
        if (asked)
            sleepScaled(chassis, 1000);
        if (const Inquired r = askRevision(chassis, unit); r.kind == Inquired::read)
            before = r.revision;
    }
    // Attentions held from before are taken first: a reset during the
    // download is then the drive's answer to it.
    clearUnitAttentions(chassis, unit);
    int nextMark = 25;
    Answer answer;       // the answer that ended the download, when not GOOD
    bool last = false;   // the piece that ended the download was the last
    std::size_t sent = 0, offset = 0;
    for (;;) {
        const std::size_t chunk = std::min<std::size_t>(total - sent, kMicrocodePiece);
        Bytes piece(image + sent, image + sent + chunk);
        piece.resize((chunk + 3) & ~std::size_t(3), 0);
        const std::uint8_t writeBuffer[10] = {0x3B, 0x07, 0x00, std::uint8_t(sent >> 16), std::uint8_t(sent >> 8),
                                              std::uint8_t(sent), std::uint8_t(piece.size() >> 16),
                                              std::uint8_t(piece.size() >> 8), std::uint8_t(piece.size()), 0x00};
        answer = send(chassis, unit, writeBuffer, piece);
        last = sent + chunk >= total;
        offset = sent;
        sent += chunk;
        // A piece the drive took: GOOD, or the reset or becoming ready of a
        // drive that completed its image with it.
        if (answer.good() || driveReset(answer) || becomingReady(answer)) {
            for (const std::size_t percent = total ? sent * 100 / total : 100; nextMark <= int(percent);
                 nextMark += 25) {
                sleepScaled(chassis, kMicrocodeStepMs);
                std::printf("Downloading microcode ... %d%%\n", nextMark);
                std::fflush(stdout);
            }
        }
        if (!answer.good() || last)
            break;
    }
    const bool stopped = !answer.good();
    // A drive that restarts (every piece GOOD, or one answered as a
    // restarting drive answers) is watched first; a reset that answered a
    // piece is the restart itself. Then the revision it reports decides.
    const bool watched = !stopped || restartSign(answer);
    const bool ranToTheEnd = last && watched;
    int polls = 0;
    bool sign = stopped && restartSign(answer);
    if (watched) {
        std::printf("Waiting for the drive to restart ...\n");
        std::fflush(stdout);
        if (!(stopped && driveReset(answer)))
            sign = watchRestart(chassis, unit, polls) || sign;
    }
    const Inquired now = reportedRevision(chassis, unit, polls);
    const bool containers = version && now.revision == *version;

    enum class Verdict { taken, notTaken, notConfirmed, gone, failed } verdict;
    if (now.kind == Inquired::none)
        verdict = ranToTheEnd ? Verdict::gone : Verdict::failed;
    else if (now.kind == Inquired::refused)
        verdict = ranToTheEnd ? Verdict::notConfirmed : Verdict::failed;
    else if (before ? now.revision != *before : containers)
        verdict = Verdict::taken;
    else if (!ranToTheEnd)
        verdict = Verdict::failed;
    else if (!before)
        verdict = Verdict::notConfirmed;
    else if (!containers)
        verdict = Verdict::notTaken;
    else  // the version it ran before: a reflash shows itself only by a restart
        verdict = sign ? Verdict::taken : Verdict::notConfirmed;

    // A blank revision field is a revision too, shown as such.
    const auto shown = [](const std::string &r) { return r.empty() ? std::string("(blank)") : r; };
    const std::string expected = version ? ", not the container's " + shown(*version) : std::string();
    std::string revision;  // what the drive told of its revision, for a failure
    if (now.kind == Inquired::none)
        revision = "it did not report its firmware revision";
    else if (now.kind == Inquired::refused)
        revision = "it answered INQUIRY with " + answerText(now.answer) + " and did not report its revision";
    else if (containers)
        revision = "it reports firmware revision " + shown(now.revision) + ", the container's version, which it ran "
                                                                          "before";
    else
        revision = "it reports firmware revision " + shown(now.revision) + expected
                   + (before ? " and keeps its current firmware" : "");
    switch (verdict) {
    case Verdict::taken:
    case Verdict::gone: break;
    case Verdict::notTaken:
        std::fprintf(stderr, "Microcode download failed: the drive did not activate the image after %zu bytes; %s\n",
                     sent, revision.c_str());
        return 1;
    case Verdict::notConfirmed: {
        std::string what;
        if (now.kind == Inquired::refused)
            what = "the drive answered INQUIRY with " + answerText(now.answer);
        else if (!before)
            what = "the drive reports firmware revision " + shown(now.revision) + expected
                   + "; what it ran before the download is not known";
        else
            what = "the drive reports firmware revision " + shown(now.revision)
                   + ", the container's version, which it ran before, and showed no restart";
        std::fprintf(stderr,
                     "Microcode download not confirmed after %zu bytes: %s; ITDT cannot tell whether the drive "
                     "took the image\n",
                     sent, what.c_str());
        return 1;
    }
    case Verdict::failed:
        // "Rejected" only where the drive answered with a sense.
        if (driveReset(answer))
            std::fprintf(stderr,
                         "Microcode download failed: the drive reset at offset %zu before the image was complete "
                         "(Sense Key 0x%02X, ASC/ASCQ 0x%02X/0x%02X); %s\n",
                         offset, answer.key, answer.asc, answer.ascq, revision.c_str());
        else if (answer.status == kCheckCondition && !noAnswer(answer))
            std::fprintf(stderr,
                         "Microcode download failed: the drive rejected the image at offset %zu (Sense Key 0x%02X, "
                         "ASC/ASCQ 0x%02X/0x%02X); %s\n",
                         offset, answer.key, answer.asc, answer.ascq, revision.c_str());
        else if (noAnswer(answer))
            std::fprintf(stderr, "Microcode download failed: the drive did not answer the piece at offset %zu; %s\n",
                         offset, revision.c_str());
        else
            std::fprintf(stderr, "Microcode download failed: the drive answered the piece at offset %zu with %s; %s\n",
                         offset, answerText(answer).c_str(), revision.c_str());
        return 1;
    }
    if (verdict == Verdict::gone) {
        std::printf("The drive is off the bus, restarting; rescan it to confirm its firmware level\n");
    } else if (containers) {
        std::printf("The drive reports firmware revision %s, the container's version\n", shown(now.revision).c_str());
    } else {
        std::printf("The drive reports firmware revision %s (it ran %s before)\n", shown(now.revision).c_str(),
                    shown(*before).c_str());
    }
    if (!last) {
        // A reset, or becoming ready, answered the piece that completed the
        // image; anything else came after the image was complete.
        const std::size_t took = driveReset(answer) || becomingReady(answer) ? sent : offset;
        std::printf("The drive activated the image after %zu of %zu bytes; the remaining %zu bytes were not sent\n",
                    took, total, total - sent);
    }
    chassis.update(unit, [&](DriveState &d) {
        // The new firmware runs after the restart: a reset for the next host command.
        d.unitAttentions.push_back({0x29, 0x00});
        // The reset ends the session of a drive behind an iSCSI bridge.
        d.iscsiLoggedOut = !d.iscsiBridge.empty();
        return true;
    });
    writeFile(o.resultFolder, "ucode.blz", 1024);
    std::printf("Microcode download completed successfully\n");
    return 0;
}

}  // namespace

int itdtMain(const Chassis &chassis, const std::vector<std::string> &args)
{
    const Options o = parse(args);
    if (o.command == "scan") {
        if (const auto scripted = runScript(chassis, o))
            return *scripted;
        return scan(chassis);
    }
    if (o.command.empty()) {
        std::fprintf(stderr, "itdt: no command given\n");
        return 2;
    }
    const auto index = deviceIndex(chassis, o.device);
    HeldDrive drive;
    const Claim claim = index ? claimDrive(chassis, *index, drive, "itdt " + o.command) : Claim::noSuchDrive;
    if (claim == Claim::noSuchDrive) {
        std::fprintf(stderr, "Unable to open device %s: no such device\n", o.device.c_str());
        return 2;
    }
    if (claim == Claim::inUse) {
        std::fprintf(stderr, "Unable to open device %s: Device or resource busy\n", o.device.c_str());
        return 1;
    }
    if (const auto scripted = runScript(chassis, o))
        return *scripted;
    if (o.command == "systemtest" || o.command == "standardtest" || o.command == "fullwrite")
        return driveTest(chassis, drive.unit, o);
    if (o.command == "dump") {
        const auto s = chassis.load(drive.unit);
        sleepScaled(chassis, kDumpMs);
        // A full disk (or a file size limit) fails the write instead of
        // ending the tool, so the failure is reported.
        ::signal(SIGXFSZ, SIG_IGN);
        if (const std::string problem = writeFile(o.resultFolder, s->serial + ".dmp", std::size_t(s->dumpSize));
            !problem.empty()) {
            std::fprintf(stderr, "Dump failed: cannot write the dump file %s\n", problem.c_str());
            return kDumpWriteFailedExit;
        }
        std::printf("Dump written: %s.dmp\n", s->serial.c_str());
        return 0;
    }
    if (o.command == "rmp")
        return removePartitions(chassis, drive.unit, o);
    if (o.command == "ucode")
        return microcode(chassis, drive.unit, o);
    std::fprintf(stderr, "itdt: unknown command %s\n", o.command.c_str());
    return 2;
}

}  // namespace korvane::sim::standin
