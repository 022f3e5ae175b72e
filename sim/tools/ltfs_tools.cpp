// Stand-ins for the LTFS tools (ltfs, mkltfs, ltfsck) and for the system's
// mount listing and FUSE unmount, over the simulated drives.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "platform/printable_text.h"
#include "sim/media.h"
#include "standin.h"

namespace fs = std::filesystem;

namespace korvane::sim::standin {

namespace {

// Unscaled drive times.
constexpr std::int64_t kMountMs = 10'000;
constexpr std::int64_t kFormatStepMs = 5'000;
constexpr std::int64_t kCharacteriseMs = 10 * 60'000;
constexpr std::int64_t kWipeMs = 20'000;
constexpr std::int64_t kCheckMs = 15'000;
// Real-time polls of the serving ltfs and of the unmount.
constexpr std::chrono::milliseconds kServePoll{50};
constexpr std::chrono::milliseconds kUnmountWaitStep{20};
constexpr int kUnmountWaitSteps = 250;

// Set only by onTerminate and read by the serve loop in ltfsMain; a volatile sig_atomic_t is the
// type a signal handler may write.
volatile std::sig_atomic_t gTerminate = 0;
void onTerminate(int) { gTerminate = 1; }

// Normalises a mount point so that ltfs and fusermount3 compare the same form: lexically_normal
// collapses "/mnt//tape" to "/mnt/tape", and the loop strips trailing slashes, so "/mnt/tape/"
// also becomes "/mnt/tape" while a lone "/" is kept.
std::string normalPath(const std::string &p)
{
    std::string s = fs::path(p).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// A FUSE option list: commas separate, a backslash takes the next character.
std::vector<std::string> splitFuseOptions(const std::string &list)
{
    // Starts with one empty entry, so an empty list gives {""} and a trailing comma gives a final
    // empty option; "devname=0,volname=a\,b" gives {"devname=0", "volname=a,b"}.
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A backslash at the very end has no next character and falls to the last branch, so it is
        // kept as is.
        if (list[i] == '\\' && i + 1 < list.size())
            out.back().push_back(list[++i]);
        else if (list[i] == ',')
            out.emplace_back();
        else
            out.back().push_back(list[i]);
    }
    return out;
}

// Formats random_device draws as 8-4-4-4-12 hex groups, 36 characters plus the terminator in the
// 40-byte buffer; the literal "4" and "a" fill the first digit of the third and fourth groups.
std::string newUuid()
{
    std::random_device rd;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%04x%08x", rd(), rd() & 0xFFFF, rd() & 0xFFF,
                  rd() & 0xFFF, rd() & 0xFFFF, rd());
    return buf;
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Changes the cartridge in the drive. Someone may have taken it out while the
// tool worked: false then, and nothing is changed.
bool updateCartridge(const Chassis &chassis, const std::string &unit, const std::function<void(Cartridge &)> &fn)
{
    // fn runs only when the drive holds a cartridge whose state is not "none"; the callback
    // returns the same flag it reports to the caller.
    bool present = false;
    chassis.update(unit, [&](DriveState &d) {
        present = d.cartridge && d.cartridgeState != "none";
        if (present)
            fn(*d.cartridge);
        return present;
    });
    return present;
}

// Every path where the cartridge vanishes between steps ends here with status 1.
int mediumGone(const char *tool, int index)
{
    std::fprintf(stderr, "%s: LTFS11006E Medium is not present in device '%d'\n", tool, index);
    return 1;
}

// The tool's own line for a device it cannot open: ltfsck has its own
// message, ltfs and mkltfs the library's.
std::string openFailure(const char *tool, int index)
{
    // ltfsck gets LTFS16011E and any other tool name LTFS10004E.
    const char *id = std::string_view(tool) == "ltfsck" ? "LTFS16011E" : "LTFS10004E";
    return std::string(id) + " Cannot open device '" + std::to_string(index) + "'.";
}

// Claims drive `index` and makes sure a cartridge is threaded; gives the
// cartridge as it is then, or prints the tool's error and gives its exit status.
std::optional<int> prepareDrive(const Chassis &chassis, int index, HeldDrive &drive, const char *tool,
                                Cartridge &cartridge)
{
    const Claim claim = claimDrive(chassis, index, drive, tool);
    // Any result other than ok prints the same four lines; only Claim::inUse reports EBUSY, every
    // other failure reports ENODEV.
    if (claim != Claim::ok) {
        // As the LTFS tools report a device they cannot open: the backend's
        // line with the system's error number, then the tool's own line.
        std::fprintf(stderr, "LTFS30209I Opening a device through sg-ibmtape driver (%d).\n", index);
        std::fprintf(stderr, "LTFS30210I Cannot open device: failed to open %d (%d).\n", index,
                     claim == Claim::inUse ? EBUSY : ENODEV);
        std::fprintf(stderr, "LTFS12012E Cannot open device: failed backend open call.\n");
        std::fprintf(stderr, "%s\n", openFailure(tool, index).c_str());
        return 1;
    }
    holdWhenAsked(chassis, tool);
    // A missing drive state, no cartridge, or state "none" all count as no medium.
    const auto s = chassis.load(drive.unit);
    if (!s || !s->cartridge || s->cartridgeState == "none")
        return mediumGone(tool, index);
    // The copy is taken before threading, so for a seated cartridge the caller sees it as it was
    // before countLoad.
    cartridge = *s->cartridge;
    if (s->cartridgeState == "seated") {  // the LTFS tools load the tape themselves
        // The load wait runs outside the update, so the cartridge is checked again inside it in
        // case it was removed meanwhile.
        sleepScaled(chassis, kLoadMs);
        bool threaded = false;
        chassis.update(drive.unit, [&](DriveState &d) {
            threaded = d.cartridge && d.cartridgeState != "none";
            if (threaded) {
                // countLoad runs only when the state actually changes to "loaded".
                if (d.cartridgeState != "loaded")
                    countLoad(*d.cartridge);
                d.cartridgeState = "loaded";
                d.activity = "idle";
            }
            return threaded;
        });
        if (!threaded)
            return mediumGone(tool, index);
    }
    // nullopt means the drive is ready; any value is the exit status the tool must return.
    return std::nullopt;
}

// A text the tape holds (bar code, volume name, UUID) as the tools print it:
// control characters escaped, so it never makes a line of its own.
std::string tapeText(const std::string &text) { return korvane::platform::printableText(text); }

// Only the bar code, UUID and medium label come from the cartridge; the other lines are fixed.
void printVolumeInfo(const Cartridge &c)
{
    std::printf("Volser (bar code) : %s\n", tapeText(c.barcode).c_str());
    std::printf("Volume UUID       : %s\n", tapeText(c.ltfsVolumeUuid).c_str());
    std::printf("Format time       : 2026-01-05 09:30:00.000000000 UTC\n");
    std::printf("Block size        : 524288\n");
    std::printf("Compression       : Enabled\n");
    std::printf("Index partition   : ID = a, SCSI Partition = 0\n");
    std::printf("Data partition    : ID = b, SCSI Partition = 1\n");
    std::printf("LTFS17085I Tape attribute: Medium Label = %s.\n", tapeText(c.ltfsVolumeName).c_str());
}

// Lists generations from newest down to 1, and 1 is always printed as the initial index. With
// newest = 3, generation 3 prints day 08, "(1, 3000) -> (0, 11)" and, being odd, "No commit
// message".
void printGenerations(int newest)
{
    std::printf("LTFS16202I Index generations on the medium, newest first\n");
    for (int g = newest; g >= 1; --g) {
        if (g == 1)
            std::printf("1: 2026-01-05 09:30:00.000000000 UTC (0, 5) <<Initial Index>>\n");
        else
            std::printf("%d: 2026-01-%02d 10:00:00.000000000 UTC (1, %d) -> (0, %d)\n", g, 5 + g % 20,
                        1000 * g, 5 + 2 * g);
        // The day wraps with g % 20, so generation 20 prints the same day as generation 1.
        std::printf("    (2026-01-%02dT10:00:00Z)\n", 5 + (g == 1 ? 0 : g % 20));
        if (g % 2 == 0)
            std::printf("Index of generation %d\n", g);
        else
            std::printf("No commit message\n");
    }
}

}  // namespace

// ---- ltfs: mounts in the foreground and serves until unmounted ------------

int ltfsMain(const Chassis &chassis, const std::vector<std::string> &args)
{
    std::string mountPoint, devname, volname;
    bool eject = false;
    // "-o" takes the next argument as a FUSE option list; the first other argument that is not
    // "-f" is the mount point, and later ones are ignored, as are unknown options inside the list.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) {
            for (const auto &opt : splitFuseOptions(args[++i])) {
                // substr(8) drops the eight characters of "devname="; "volname=" has the same
                // length.
                if (startsWith(opt, "devname="))
                    devname = opt.substr(8);
                else if (startsWith(opt, "volname="))
                    volname = opt.substr(8);
                else if (opt == "eject")
                    eject = true;
            }
        } else if (args[i] != "-f" && mountPoint.empty()) {
            mountPoint = args[i];
        }
    }
    // Without a devname that driveNumber accepts, ltfs stops before claiming any drive.
    const auto parsed = driveNumber(devname);
    if (!parsed) {
        std::fprintf(stderr, "LTFS14000I LTFS starting, LTFS version %s\n"
                             "LTFS9010E devname option is required\n", kLtfsVersion);
        return 1;
    }
    const int index = *parsed;
    std::fprintf(stderr, "LTFS14000I LTFS starting, LTFS version %s (Korvane stand-in), log level 2\n",
                 kLtfsVersion);
    // Checked before the drive is claimed, so a bad mount point never holds a drive.
    if (mountPoint.empty() || !fs::is_directory(mountPoint)) {
        std::fprintf(stderr, "fuse: bad mount point `%s': No such file or directory\n", mountPoint.c_str());
        return 1;
    }
    HeldDrive drive;
    Cartridge c;
    if (const auto failed = prepareDrive(chassis, index, drive, "ltfs", c))
        return *failed;
    // An unformatted tape is refused only after it has been threaded, so it stays loaded.
    if (!c.ltfsFormatted) {
        std::fprintf(stderr, "LTFS14062E Cannot mount the volume: medium does not appear to be LTFS formatted\n");
        return 1;
    }
    sleepScaled(chassis, kMountMs);
    std::fprintf(stderr, "LTFS11005I Mounting the volume from device '%d'\n", index);
    std::fprintf(stderr, "LTFS17085I Tape attribute: Barcode = %s.\n", tapeText(c.barcode).c_str());
    std::fprintf(stderr, "LTFS17085I Tape attribute: Medium Label = %s.\n", tapeText(c.ltfsVolumeName).c_str());
    std::fprintf(stderr, "LTFS14111I Initial setup completed successfully\n");
    // Flushed so a reader of stderr sees setup complete before the serve loop starts waiting.
    std::fflush(stderr);

    // The handlers are installed only once the mount has succeeded; until then these signals keep
    // their default action.
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    // This process's pid and the normalised path identify its mount record for the loop below and
    // for fusermount3.
    const long pid = long(::getpid());
    const std::string path = normalPath(mountPoint);
    updateMounts(chassis, [&](std::vector<MountRecord> &m) {
        // The volname option wins over the tape's own volume name only when it is non-empty.
        m.push_back({pid, devname, path, volname.empty() ? c.ltfsVolumeName : volname});
    });
    // Every 50 ms the loop ends when the record is gone, as fusermount3 removes it, or when a
    // signal arrived, in which case this process removes every record with its pid itself.
    for (;;) {
        std::this_thread::sleep_for(kServePoll);
        bool listed = false;
        for (const auto &m : loadMounts(chassis))
            listed = listed || (m.pid == pid && m.path == path);
        if (!listed)
            break;
        if (gTerminate) {
            updateMounts(chassis, [&](std::vector<MountRecord> &m) {
                std::erase_if(m, [&](const MountRecord &r) { return r.pid == pid; });
            });
            break;
        }
    }
    // The index is written at unmount: one generation more.
    chassis.update(drive.unit, [&](DriveState &d) {
        // The generation is raised to at least 1 before the increment: 0 becomes 2, 3 becomes 4.
        // This runs on both ways out of the loop.
        if (d.cartridge)
            d.cartridge->ltfsGeneration = std::max(d.cartridge->ltfsGeneration, 1) + 1;
        // The cartridge is unthreaded to "none" only when the eject option was given.
        if (eject)
            unthreadCartridge(d, "none");
        return true;
    });
    std::fprintf(stderr, "LTFS14113I Volume unmounted from %s\n", path.c_str());
    return 0;
}

// ---- mkltfs: format and wipe ---------------------------------------------------

int mkltfsMain(const Chassis &chassis, const std::vector<std::string> &args)
{
    std::string device, volumeName, tapeSerial;
    bool force = false, wipe = false;
    for (const auto &a : args) {
        // Prefix lengths: "--device=" is 9 characters, "--volume-name=" and "--tape-serial=" are
        // 14; any other argument is ignored.
        if (startsWith(a, "--device="))
            device = a.substr(9);
        else if (startsWith(a, "--volume-name="))
            volumeName = a.substr(14);
        else if (startsWith(a, "--tape-serial="))
            tapeSerial = a.substr(14);
        else if (a == "--force")
            force = true;
        else if (a == "--wipe")
            wipe = true;
    }
    const auto parsed = driveNumber(device);
    if (!parsed) {
        std::fprintf(stderr, "LTFS15016E Device name must be specified (--device)\n");
        return 1;
    }
    const int index = *parsed;
    std::printf("LTFS15003I Formatting device '%d'\n", index);
    // Flushed so the formatting line appears before any error the drive claim prints.
    std::fflush(stdout);
    HeldDrive drive;
    Cartridge loaded;
    if (const auto failed = prepareDrive(chassis, index, drive, "mkltfs", loaded))
        return *failed;
    // Write protection stops both the wipe and the format.
    if (loaded.writeProtected) {
        std::fprintf(stderr, "LTFS15018E Medium is write protected\n");
        return 1;
    }
    // A wipe ignores --force and whether the medium is formatted, and it never formats afterwards.
    if (wipe) {
        std::fprintf(stderr, "LTFS15039I Removing the LTFS partitions\n");
        sleepScaled(chassis, kWipeMs);
        // Leaves one partition, clears every LTFS field, and erases entries 0x0800 to 0x0803 from
        // mam.
        const bool wiped = updateCartridge(chassis, drive.unit, [](Cartridge &c) {
            c.partitions = 1;
            c.ltfsFormatted = false;
            c.ltfsVolumeName.clear();
            c.ltfsVolumeUuid.clear();
            c.ltfsGeneration = 0;
            for (std::uint16_t id : {0x0800, 0x0801, 0x0802, 0x0803})
                c.mam.erase(id);
        });
        if (!wiped)
            return mediumGone("mkltfs", index);
        std::fprintf(stderr, "LTFS15040I Medium is unformatted\n");
        return 0;
    }
    // Formatting over an LTFS volume needs --force; an unformatted tape needs nothing.
    if (loaded.ltfsFormatted && !force) {
        std::fprintf(stderr, "LTFS15047E Medium is already formatted with LTFS (use --force to overwrite)\n");
        return 1;
    }
    const char *steps[] = {"LTFS15049I Checking the medium (mount)",
                           "LTFS15010I Creating data partition b on SCSI partition 1",
                           "LTFS15011I Creating index partition a on SCSI partition 0",
                           "LTFS17165I Resetting the medium's capacity proportion",
                           "LTFS11097I Partitioning the medium",
                           "LTFS11100I Writing label to partition b",
                           "LTFS11278I Writing index to partition b",
                           "LTFS17236I Wrote index of (Part = b, Pos = 5)",
                           "LTFS11100I Writing label to partition a",
                           "LTFS11278I Writing index to partition a",
                           "LTFS17236I Wrote index of (Part = a, Pos = 5)"};
    // Each of the 11 steps waits kFormatStepMs after its line, 55 s unscaled in all.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        std::fprintf(stderr, "%s\n", steps[i]);
        std::fflush(stderr);
        // Step 4 is "Partitioning the medium"; only new media add the optimisation wait there, ten
        // minutes unscaled.
        if (i == 4 && loaded.newMedia) {
            std::fprintf(stderr, "LTFS17214I Media optimization is in progress (this takes time)\n");
            sleepScaled(chassis, kCharacteriseMs);
        }
        sleepScaled(chassis, kFormatStepMs);
    }
    // The UUID is drawn before the update, so the callback only assigns fields.
    const std::string uuid = newUuid();
    const bool formatted = updateCartridge(chassis, drive.unit, [&](Cartridge &c) {
        c.newMedia = false;
        c.mediaOptimisation = 0;
        markLtfsFormatted(c, volumeName);
        c.ltfsVolumeUuid = uuid;
        c.ltfsGeneration = 1;
        c.ltfsConsistency = "clean";
        // An empty --tape-serial keeps the existing bar code; a given one is set before
        // writeLtfsLabel is called.
        if (!tapeSerial.empty())
            c.barcode = tapeSerial;
        writeLtfsLabel(c, volumeName);
    });
    if (!formatted)
        return mediumGone("mkltfs", index);
    // Capacity comes from the pre-format copy, in whole decimal gigabytes rounded down:
    // 2,500,000,000,000 bytes prints 2500.
    std::fprintf(stderr, "LTFS15019I Volume capacity is %llu GB\n",
                 (unsigned long long)(writableBytes(loaded) / 1'000'000'000ULL));
    std::fprintf(stderr, "LTFS15024I Medium formatted successfully with LTFS %s compatible format\n",
                 kLtfsVersion);
    return 0;
}

// ---- ltfsck: check, list, verify, roll back, recover ----------------------

int ltfsckMain(const Chassis &chassis, const std::vector<std::string> &args)
{
    bool list = false, salvage = false, verify = false, rollback = false, deep = false, full = false;
    // -1 marks a missing -g and fails every generation range check below.
    int generation = -1;
    std::string device;
    // "-j" and "-k" are accepted and ignored; any other unknown argument becomes the device, so
    // the last one wins.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "-l")
            list = true;
        else if (a == "--salvage-rollback-points")
            salvage = true;
        else if (a == "-n")
            verify = true;
        else if (a == "-r")
            rollback = true;
        else if (a == "-z")
            deep = true;
        else if (a == "-f")
            full = true;
        else if (a == "-g" && i + 1 < args.size())
            generation = std::atoi(args[++i].c_str());
        else if (a != "-j" && a != "-k")
            device = a;
    }
    const auto parsed = driveNumber(device);
    if (!parsed) {
        std::fprintf(stderr, "LTFS16001E Device name must be specified\n");
        return 1;
    }
    const int index = *parsed;
    HeldDrive drive;
    Cartridge c;
    if (const auto failed = prepareDrive(chassis, index, drive, "ltfsck", c))
        return *failed;
    if (!c.ltfsFormatted) {
        // As ltfsck reports a tape without an LTFS volume: the library's
        // reason (no partitions, or a first label that is not LTFS), then the
        // mode's own line with ltfsck's operational error, and its status.
        if (c.partitions < 2) {
            std::fprintf(stderr, "LTFS17168E Cannot read volume: medium is not partitioned.\n");
        } else {
            std::fprintf(stderr, "LTFS11176E The ANSI label indicates this is not an LTFS volume.\n");
            std::fprintf(stderr, "LTFS11009E Cannot read volume: failed to read partition labels.\n");
        }
        // List and salvage modes exit 8, verify and rollback exit 8, and the plain check exits 4.
        if (list || salvage) {
            std::fprintf(stderr, "LTFS16074E Cannot list rollback points: failed to load the volume (8).\n");
            return 8;
        }
        if (verify || rollback) {
            std::fprintf(stderr, "LTFS16070E Cannot roll back: failed to load the volume (8).\n");
            return 8;
        }
        std::fprintf(stderr, "LTFS16080E Cannot check volume (8).\n");
        return 4;
    }
    // The check wait applies to every mode on a formatted medium.
    sleepScaled(chassis, kCheckMs);
    printVolumeInfo(c);
    // A tape whose generation is 0 is still treated as having generation 1.
    const int newest = std::max(c.ltfsGeneration, 1);
    // This refers to the local copy, so later setConsistency calls do not change it.
    const std::string &state = c.ltfsConsistency;
    // Writes the consistency and, when gen is given, the generation; false when the cartridge was
    // removed meanwhile.
    auto setConsistency = [&](const std::string &value, std::optional<int> gen) {
        return updateCartridge(chassis, drive.unit, [&](Cartridge &changed) {
            changed.ltfsConsistency = value;
            if (gen)
                changed.ltfsGeneration = *gen;
        });
    };

    // Modes are tested in a fixed order, salvage, list, verify, rollback, then -z/-f, then the
    // plain check, and only the first that is set acts; salvage lists even an unrecoverable
    // volume.
    if (salvage) {
        std::fprintf(stderr, "LTFS16204I Salvaging rollback points from the medium\n");
        printGenerations(newest);
        return 0;
    }
    if (list) {
        if (state == "unrecoverable") {
            std::fprintf(stderr, "LTFS16103E Cannot read the index generations of the volume\n");
            return 2;
        }
        printGenerations(newest);
        return 0;
    }
    if (verify) {
        // With newest = 3, -g 2 is valid while -g 4, -g 0 or no -g fails.
        if (generation >= 1 && generation <= newest && state != "unrecoverable") {
            std::printf("LTFS16205I Generation %d is valid\n", generation);
            return 0;
        }
        std::fprintf(stderr, "LTFS16206E Generation %d cannot be verified\n", generation);
        return 1;
    }
    if (rollback) {
        if (generation < 1 || generation > newest || state == "unrecoverable") {
            std::fprintf(stderr, "LTFS16207E Cannot roll back to generation %d\n", generation);
            return 1;
        }
        // Rolling back sets the generation to the target: newest 5 and -g 3 leave generation 3, so
        // a later -l lists 3 down to 1.
        if (!setConsistency("clean", generation))
            return mediumGone("ltfsck", index);
        std::printf("LTFS16086I Volume was rolled back to generation %d\n", generation);
        return 0;
    }
    if (deep || full) {
        if (state == "unrecoverable") {
            std::fprintf(stderr, "LTFS16208E Recovery of the volume failed\n");
            return 4;
        }
        if (state == "clean") {
            if (deep)
                std::printf("LTFS17141I The End-Of-Data markers are intact\n");
            std::printf("LTFS16022I Volume is consistent\n");
            return 0;
        }
        // When both -z and -f are given, the -z message is printed; either way the volume is
        // marked clean.
        std::printf(deep ? "LTFS17142I Rebuilding the End-Of-Data marker from the last index\n"
                         : "LTFS16209I Recovered 3 orphaned data blocks\n");
        if (!setConsistency("clean", std::nullopt))
            return mediumGone("ltfsck", index);
        std::printf("LTFS16086I Volume was recovered\n");
        return 0;
    }
    // Any state other than "clean" is inconsistent; "unrecoverable" exits 4 and every other state
    // 1.
    if (state == "clean") {
        std::printf("LTFS16022I Volume is consistent\n");
        return 0;
    }
    std::fprintf(stderr, "LTFS16021E Volume is inconsistent\n");
    return state == "unrecoverable" ? 4 : 1;
}

// ---- mount: the listing ----------------------------------------------------------

int mountMain(const Chassis &chassis, const std::vector<std::string> &args)
{
    // Any argument is refused; only the plain listing is produced.
    if (!args.empty()) {
        std::fprintf(stderr, "mount: only the listing is simulated\n");
        return 1;
    }
    std::vector<MountRecord> mounts;
    updateMounts(chassis, [&](std::vector<MountRecord> &m) {
        // A serving ltfs that died without unmounting leaves no mount.
        std::erase_if(m, [](const MountRecord &r) { return r.pid > 0 && ::kill(pid_t(r.pid), 0) != 0 && errno == ESRCH; });
        mounts = m;
    });
    // These three system mounts are fixed and always precede the LTFS ones.
    std::printf("sysfs on /sys type sysfs (rw,nosuid,nodev,noexec,relatime)\n");
    std::printf("proc on /proc type proc (rw,nosuid,nodev,noexec,relatime)\n");
    std::printf("/dev/sda1 on / type ext4 (rw,relatime)\n");
    for (const auto &m : mounts)
        std::printf("ltfs:%s on %s type fuse (rw,nosuid,nodev,relatime,user_id=0,group_id=0)\n",
                    m.device.c_str(), m.path.c_str());
    return 0;
}

// ---- fusermount3 -u: the unmount -----------------------------------------------------

int fusermountMain(const Chassis &chassis, const std::vector<std::string> &args)
{
    // Exactly "-u" and one mount point are accepted.
    if (args.size() != 2 || args[0] != "-u") {
        std::fprintf(stderr, "fusermount3: only -u MOUNTPOINT is simulated\n");
        return 1;
    }
    // Normalised the same way ltfs stored it, so "/mnt/tape/" finds the record for "/mnt/tape".
    const std::string path = normalPath(args[1]);
    long pid = -1;
    // Only the first record with that path is removed; removing it is what ends the serving ltfs's
    // poll loop.
    updateMounts(chassis, [&](std::vector<MountRecord> &m) {
        for (auto it = m.begin(); it != m.end(); ++it)
            if (it->path == path) {
                pid = it->pid;
                m.erase(it);
                return;
            }
    });
    // pid stays -1 only when no record matched.
    if (pid < 0) {
        std::fprintf(stderr, "fusermount3: entry for %s not found in /etc/mtab\n", path.c_str());
        return 1;
    }
    // Returns once the file system has let go of the volume.
    for (int i = 0; pid > 0 && i < kUnmountWaitSteps && ::kill(pid_t(pid), 0) == 0; ++i)
        std::this_thread::sleep_for(kUnmountWaitStep);
    return 0;
}

}  // namespace korvane::sim::standin
