// Safety at the edges: which drive a command reaches, dry runs, drives that
// answer BUSY or are held, WRITEs that end without sense data, vital product
// data records at a buffer boundary, text from a cartridge that looks like a
// line of output, and a firmware path that is no regular file.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "firmware_container.h"
#include "ltocheck_test_support.h"
#include "sim/state.h"

using namespace korvane;
using korvane::test::LtocheckTest;

namespace {

using test::kDriveInUse;
using test::str;

class SafetyTest : public LtocheckTest {
protected:
    // The commands that write do so to the end of a small tape.
    SafetyTest()
    {
        smallTape();
        captureCommands();
    }

    // The units that received any command since the last call.
    std::set<std::string> unitsReached() const
    {
        std::set<std::string> units;
        for (const auto &line : allCommandsSent())
            units.insert(line.substr(0, line.find(' ')));
        clearCommandLog();
        return units;
    }

    std::string firmwareFile() const
    {
        test::FirmwareContainer c;
        c.segments = {{"ramf", test::microcodeImage(300000, "S9B2")}};
        const test::Bytes b = c.build();
        return test::writeTempFile(env.root(), "fw.fmrz", std::string(b.begin(), b.end()));
    }

    // Makes every command with `opcode` (-1: every command) of the unit end
    // with `status` and no sense data, after `skip` of them.
    void injectStatus(const std::string &unit, std::uint32_t status, int opcode = -1, int skip = 0) const
    {
        env.update(unit, [&](sim::DriveState &s) {
            s.faults.status = status;
            s.faults.statusSense.clear();
            s.faults.statusCount = -1;
            s.faults.statusOpcode = opcode;
            s.faults.statusSkip = skip;
        });
    }
};

// What the state file says about the medium, the mode pages and the firmware.
struct Snapshot {
    std::string cartridgeState;
    std::uint64_t written = 0, filemarks = 0, position = 0;
    int partitions = 0;
    bool ltfsFormatted = false;
    bool compression = false;
    std::string revision;
    std::uint64_t microcode = 0, microcodeLength = 0;
    std::map<std::string, std::uint64_t> counters;

    static Snapshot of(const sim::Chassis &chassis, const std::string &unit)
    {
        const auto s = chassis.load(unit);
        Snapshot n;
        n.cartridgeState = s->cartridgeState;
        if (s->cartridge) {
            n.written = s->cartridge->writtenBytes;
            n.filemarks = s->cartridge->filemarks;
            n.position = s->cartridge->positionBytes;
            n.partitions = s->cartridge->partitions;
            n.ltfsFormatted = s->cartridge->ltfsFormatted;
        }
        n.compression = s->dataCompression;
        n.revision = s->revision;
        n.microcode = s->microcodeBytes;
        n.microcodeLength = s->microcodeLength;
        n.counters = s->counters;
        return n;
    }
    bool operator==(const Snapshot &) const = default;
};

}  // namespace

// Every drive word against read-only and destructive commands: the read-only
// ones keep the classic reading (leading digits, 0 for none); the ones that
// write, erase, flash or move the medium take digits only, refuse anything
// else and refuse a missing word (with their usage line) before a single
// command is sent. The command log shows which unit was reached.
TEST_F(SafetyTest, DriveWordsReachOnlyTheNamedDrive)
{
    const std::string fw = firmwareFile();
    const std::string out = env.root() + "/out";
    struct Command {
        std::vector<std::string> before;  // options and the command word
        std::vector<std::string> after;   // arguments after the drive word
        const char *usage;                // the usage line of a destructive command
    };
    // The commands that write run as dry runs; those that move the medium
    // or ask the drive for a test or a dump run for real.
    const std::vector<Command> commands = {
        {{"tur"}, {}, nullptr},
        {{"devinfo"}, {}, nullptr},
        {{"readattr"}, {"0x0806"}, nullptr},
        {{"logsense"}, {"0x31"}, nullptr},
        {{"-n", "fullwrite"}, {}, "Usage: korvane-ltocheck fullwrite <drive>\n"},
        {{"-n", "systemtest"}, {}, "Usage: korvane-ltocheck systemtest <drive>\n"},
        {{"-n", "standardtest"}, {out}, "Usage: korvane-ltocheck standardtest <drive> [dir]\n"},
        {{"-n", "rmp"}, {}, "Usage: korvane-ltocheck rmp <drive>\n"},
        {{"-n", "ucode"}, {fw}, "Usage: korvane-ltocheck ucode <drive> <firmware.fmrz>\n"},
        {{"load"}, {}, "Usage: korvane-ltocheck load <drive>\n"},
        {{"unthread"}, {}, "Usage: korvane-ltocheck unthread <drive>\n"},
        {{"rewind"}, {}, "Usage: korvane-ltocheck rewind <drive>\n"},
        {{"unload"}, {}, "Usage: korvane-ltocheck unload <drive>\n"},
        {{"selftest"}, {}, "Usage: korvane-ltocheck selftest <drive>\n"},
        {{"dump"}, {out}, "Usage: korvane-ltocheck dump <drive> [dir]\n"},
    };
    // The drive a word reaches: a number, nullopt for none (not found or
    // refused). `word` null: no drive word at all.
    struct Word {
        const char *word;
        std::optional<int> readOnly;
        std::optional<int> destructive;
    };
    const std::vector<Word> words = {
        {nullptr, 0, {}},     {"0", 0, 0},
        {"1", 1, 1},          {"tape1", 1, 1},
        {"TAPE2", 2, 2},      {"01", 1, 1},
        {"abc", 0, {}},       {"0x1", 0, {}},
        {"1.5", 1, {}},       {"2x", 2, {}},
        {"tape", 0, {}},      {"-1", {}, {}},
        {"+1", 1, {}},        {"", 0, {}},
        {"5", {}, {}},        {"99999999999", {}, {}},
    };
    for (const Command &c : commands) {
        const bool destructive = c.usage != nullptr;
        for (const Word &w : words) {
            // Without a word the next argument would stand for it: below.
            if (!w.word && !c.after.empty())
                continue;
            // A number too large for an int: the classic reading is undefined.
            if (!destructive && w.word && std::string(w.word) == "99999999999")
                continue;
            std::vector<std::string> args = c.before;
            if (w.word)
                args.push_back(w.word);
            args.insert(args.end(), c.after.begin(), c.after.end());
            SCOPED_TRACE(c.before.back() + " " + (w.word ? w.word : "(no word)"));
            const std::optional<int> drive = destructive ? w.destructive : w.readOnly;
            const bool notFound = w.word && (std::string(w.word) == "5");
            if (destructive && !drive && !notFound) {
                const auto r = ltocheck(args);
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, w.word ? std::string("ERROR: Invalid drive: ") + w.word + "\n"
                                        : std::string("ERROR: No drive given\n") + c.usage);
                EXPECT_TRUE(unitsReached().empty());
                continue;
            }
            const auto r = ltocheck(args);
            if (drive) {
                EXPECT_EQ(unitsReached(), std::set<std::string>{"drive" + std::to_string(*drive)}) << r.out << r.err;
                EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_NE(r.err.find("ERROR: Drive "), std::string::npos) << r.err;
                EXPECT_TRUE(unitsReached().empty());
            }
        }
    }

    // The destructive commands with further arguments: with no word at all
    // they ask for the drive; with the argument alone it stands where the
    // drive word goes and is refused.
    for (const Command &c : commands) {
        if (!c.usage || c.after.empty())
            continue;
        SCOPED_TRACE(c.before.back());
        auto r = ltocheck(c.before);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string("ERROR: No drive given\n") + c.usage);
        std::vector<std::string> args = c.before;
        args.insert(args.end(), c.after.begin(), c.after.end());
        r = ltocheck(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "ERROR: Invalid drive: " + c.after.front() + "\n");
        EXPECT_TRUE(unitsReached().empty());
    }
}

// A page, subpage or attribute identifier is read whole and in range, or
// refused before the drive is opened: a mistyped word never reads page 0,
// attribute 0000h or another page.
TEST_F(SafetyTest, IdentifierWordsAreReadWholeOrRefused)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"readattr", "0", "zzz"}, "ERROR: Invalid attribute ID: zzz\n"},
        {{"readattr", "0", "0x"}, "ERROR: Invalid attribute ID: 0x\n"},
        {{"readattr", "0", "0x10000"}, "ERROR: Invalid attribute ID: 0x10000\n"},
        {{"readattr", "0", "0x10010"}, "ERROR: Invalid attribute ID: 0x10010\n"},
        {{"readattr", "0", "0x0806h"}, "ERROR: Invalid attribute ID: 0x0806h\n"},
        {{"readattr", "0", "-1"}, "ERROR: Invalid attribute ID: -1\n"},
        {{"readattr", "0", " 12"}, "ERROR: Invalid attribute ID:  12\n"},
        {{"readattr", "0", ""}, "ERROR: Invalid attribute ID: \n"},
        {{"readattr", "0", "99999999999999999999"}, "ERROR: Invalid attribute ID: 99999999999999999999\n"},
        {{"logsense", "0", "xyz"}, "ERROR: Invalid page ID: xyz\n"},
        {{"logsense", "0", "0x1FF"}, "ERROR: Invalid page ID: 0x1FF\n"},
        {{"logsense", "0", "0x40"}, "ERROR: Invalid page ID: 0x40\n"},
        {{"logsense", "0", "LP"}, "ERROR: Invalid page ID: LP\n"},
        {{"logsense", "0", "0x"}, "ERROR: Invalid page ID: 0x\n"},
        {{"logsense", "0", "2G"}, "ERROR: Invalid page ID: 2G\n"},
        {{"logsense", "0", "0x2E", "0x100"}, "ERROR: Invalid subpage ID: 0x100\n"},
        {{"logsense", "0", "0x2E", "no"}, "ERROR: Invalid subpage ID: no\n"},
        {{"modepage", "0", "0x111"}, "ERROR: Invalid page ID: 0x111\n"},
        {{"modepage", "0", "0x40"}, "ERROR: Invalid page ID: 0x40\n"},
        {{"modepage", "0", "zz"}, "ERROR: Invalid page ID: zz\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        const auto r = ltocheck(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(unitsReached().empty());
    }
    // The edges that are in range read what they name.
    const struct {
        std::vector<std::string> args;
        std::string cdb;
    } accepted[] = {
        {{"readattr", "0", "0xFFFF"}, "8C00000000000000FFFF000002000000"},
        {{"readattr", "0", "0"}, "8C000000000000000000000002000000"},
        {{"logsense", "0", "0x3F", "0xFF"}, "4D007FFF0000001000" "00"},
        {{"logsense", "0", "lp2e"}, "4D006E000000001000" "00"},
        {{"modepage", "0", "0x3F"}, "1A003F00FF00"},
    };
    for (const auto &c : accepted) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        ltocheck(c.args);
        const auto sent = commandsSentTo("drive0");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), c.cdb);
        clearCommandLog();
    }
}

// -n with each command that writes, erases or flashes: the drive is opened
// and checked, the "[DRY RUN] Would" lines name what would be sent, and the
// state file keeps its written bytes, mode pages, counters and revision.
TEST_F(SafetyTest, DryRunsChangeNothingOnTheDrive)
{
    const std::string fw = firmwareFile();
    const std::string out = env.root() + "/dry";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-n", "fullwrite", "0"},
         "Running Full Write on drive 0...\n"
         "WARNING: This will overwrite ALL data on the tape.\n"
         "[DRY RUN] Would send REWIND + WRITE(6) of 524288 bytes until EOM + WRITE FILEMARKS(2)\n"},
        {{"-n", "systemtest", "0"},
         str(u8"Running Host Validation on drive 0...\n\n"
             u8"Tape remaining capacity: {#}MB\n\n"
             u8"[DRY RUN] Would send LOG SELECT (reset log parameters)\n"
             u8"[DRY RUN] Would send REWIND + {#}× WRITE(6) of 65536 bytes + WRITE FILEMARKS(2)\n"
             u8"[DRY RUN] Would send REWIND + {#}× WRITE(6) of 262144 bytes + WRITE FILEMARKS(2)\n"
             u8"[DRY RUN] Would send REWIND + {#}× WRITE(6) of 524288 bytes + WRITE FILEMARKS(2)\n"
             u8"[DRY RUN] Would send REWIND + {#}× WRITE(6) of 1048576 bytes + WRITE FILEMARKS(2)\n"
             u8"[DRY RUN] Would send REWIND\n")},
        {{"-n", "standardtest", "0", out},
         str(u8"Standard Test: starting on drive 0\n"
             u8"  Sequence: SEQ_SICO_STANDARD_TEST\n"
             u8"  Duration: approximately 20-25 minutes\n"
             u8"[DRY RUN] Would create the output directory ") + out + "\n" +
             str(u8"[DRY RUN] Would send LOAD + 3 × (LOAD + UNLOAD) + UNLOAD (eject) + LOAD\n"
                 u8"[DRY RUN] Would send MODE SELECT (data compression off) + LOG SELECT (reset log parameters)\n"
                 u8"[DRY RUN] Would send REWIND + WRITE(6) of 1048576 bytes until the wrap boundary + WRITE "
                 u8"FILEMARKS(2)\n"
                 u8"[DRY RUN] Would send SEND DIAGNOSTIC (thermal request, dump capture)\n"
                 u8"[DRY RUN] Would write the SCSI trace buffer to ") + out + "/scsi_trace_10WT019000.dmp\n"},
        {{"-n", "rmp", "0"},
         "Current additional partitions: 1\n"
         "[DRY RUN] Would send REWIND + FORMAT MEDIUM\n"
         "[DRY RUN] WARNING: LTO-9+ may trigger characterization!\n"},
        {{"-n", "ucode", "0", fw},
         str(u8"Updating firmware on drive 0 from ") + fw + "...\n" +
             str(u8"fmrz: version 'S9B2', 1 segment(s):\n"
                 u8"  [0] 'ramf'  abs_offset=0x00000250  size=300000 bytes\n"
                 u8"fmrz: using 'ramf' payload at abs 0x00000250, 300000 bytes\n"
                 u8"[DRY RUN] Would eject the loaded tape (LOAD/UNLOAD)\n"
                 u8"[DRY RUN] Would send SEND DIAGNOSTIC (self-test)\n"
                 u8"[DRY RUN] Would send WRITE BUFFER mode 07h: 300000 bytes in 2 chunk(s) of up to 262144 "
                 u8"bytes\n")},
    };
    // A tape with data and two partitions, positioned away from the start,
    // and some counters that a LOG SELECT would reset.
    env.update("drive0", [](sim::DriveState &s) {
        s.cartridge->writtenBytes = s.cartridge->positionBytes = 8 << 20;
        s.cartridge->filemarks = 2;
        s.cartridge->partitions = 2;
        s.cartridge->ltfsFormatted = true;
        s.counters["2.2"] = 77;
    });
    const Snapshot before = Snapshot::of(env.chassis(), "drive0");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto r = ltocheck(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(test::matchesTemplate(r.out, c.out));
        EXPECT_TRUE(Snapshot::of(env.chassis(), "drive0") == before);
        // Only reads: INQUIRY, TEST UNIT READY, MODE SENSE, LOG SENSE.
        for (const auto &cdb : commandsSentTo("drive0"))
            EXPECT_TRUE(cdb.rfind("12", 0) == 0 || cdb.rfind("00", 0) == 0 || cdb.rfind("1A", 0) == 0
                        || cdb.rfind("4D", 0) == 0)
                << cdb;
        clearCommandLog();
    }
    EXPECT_FALSE(std::filesystem::exists(out));  // a dry run creates no folder
}

// A drive that answers BUSY or CHECK CONDITION to INQUIRY, or whose bridge
// fails, is reported as such with status 1, never shown with empty fields;
// tur names what it got; a drive held by another program is in use.
TEST_F(SafetyTest, BusyFailingAndHeldDrives)
{
    const std::string scanHead = "Scanning for tape drives...\n\n"
                                 "#0 tape0 - IBM ULTRIUM-HH9 [LTO-9] FW:S9A1 S/N:10WT019000\n";
    const std::string scanTail = "#2 tape2 - IBM ULTRIUM-HH7 [LTO-7] FW:H991 S/N:10WT017002\n\n"
                                 "Found 3 tape drive(s).\n";
    const struct {
        std::string name;
        std::function<void()> inject;
        std::string err;
    } identification[] = {
        {"busy", [&] { injectStatus("drive1", 0x08); }, "ERROR: Could not read drive identification (BUSY)\n"},
        {"reservation conflict", [&] { injectStatus("drive1", 0x18, 0x12); },
         "ERROR: Could not read drive identification (RESERVATION CONFLICT)\n"},
        {"check condition", [&] { injectCheckCondition("drive1", 0x12, 0x04, 0x44, 0x00, -1); },
         "ERROR: Could not read drive identification (HARDWARE ERROR)\n"},
        {"bridge", [&] { env.update("drive1", [](sim::DriveState &s) { s.faults.taskCreation = true; }); },
         "ERROR: Could not read drive identification (command could not be sent)\n"},
    };
    for (const auto &c : identification) {
        SCOPED_TRACE(c.name);
        env.update("drive1", [](sim::DriveState &s) { s.faults = {}; });
        c.inject();
        auto r = ltocheck({"devinfo", "1"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Device Information for drive 1...\n\n");
        EXPECT_EQ(r.err, c.err);
        r = ltocheck({"tur", "1"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Test Unit Ready on drive 1...\n");
        EXPECT_EQ(r.err, c.err);
        r = ltocheck({"scan"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, scanHead + scanTail);
        EXPECT_EQ(r.err, c.err);
    }
    env.update("drive1", [](sim::DriveState &s) { s.faults = {}; });

    // TEST UNIT READY alone fails: tur names the answer, devinfo's unit status too.
    const struct {
        std::string name;
        std::function<void()> inject;
        std::string tur;
        std::string ready;
    } unitReady[] = {
        {"busy", [&] { injectStatus("drive0", 0x08, 0x00); }, "Test Unit Ready: BUSY\n", "  Ready:    No (BUSY)\n"},
        {"reservation conflict", [&] { injectStatus("drive0", 0x18, 0x00); },
         "Test Unit Ready: RESERVATION CONFLICT\n", "  Ready:    No (RESERVATION CONFLICT)\n"},
        {"unit attention", [&] { injectCheckCondition("drive0", 0x00, 0x06, 0x29, 0x00, -1); },
         "Test Unit Ready: UNIT ATTENTION\n  Sense Key: 0x06\n  ASC/ASCQ:  0x29/0x00\n",
         "  Ready:    No (SK=0x06 ASC=0x29)\n"},
    };
    for (const auto &c : unitReady) {
        SCOPED_TRACE(c.name);
        env.update("drive0", [](sim::DriveState &s) { s.faults = {}; });
        c.inject();
        auto r = ltocheck({"tur", "0"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Test Unit Ready on drive 0...\n" + c.tur);
        EXPECT_EQ(r.err, "");
        r = ltocheck({"devinfo", "0"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("=== UNIT STATUS ===\n" + c.ready), std::string::npos) << r.out;
    }
    env.update("drive0", [](sim::DriveState &s) { s.faults = {}; });

    // Held by another program.
    test::DriveHolder holder(env.simDir(), "drive1");
    ASSERT_TRUE(holder.holding());
    auto r = ltocheck({"devinfo", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Device Information for drive 1...\n\n");
    EXPECT_EQ(r.err, kDriveInUse);
    r = ltocheck({"tur", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Test Unit Ready on drive 1...\n");
    EXPECT_EQ(r.err, kDriveInUse);
    r = ltocheck({"scan"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, scanHead + scanTail);
    EXPECT_EQ(r.err, kDriveInUse);
}

// A WRITE that ends without sense data is a failure in every command that
// writes, never the end of the medium.
TEST_F(SafetyTest, AWriteWithoutSenseDataFails)
{
    const struct {
        std::string name;
        std::uint32_t status;
        int skip;
        std::string what;
    } answers[] = {
        {"busy", 0x08, 0, "Write error at block 0 (BUSY)"},
        {"reservation conflict", 0x18, 3, "Write error at block 3 (RESERVATION CONFLICT)"},
        {"task aborted", 0x40, 0, "Write error at block 0 (TASK ABORTED)"},
        {"check condition without sense", 0x02, 0, "Write error at block 0 (CHECK CONDITION without sense data)"},
    };
    for (const auto &a : answers) {
        SCOPED_TRACE(a.name);
        injectStatus("drive0", a.status, 0x0A, a.skip);
        auto r = ltocheck({"fullwrite", "0"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("\n" + a.what + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("COMPLETE"), std::string::npos) << r.out;

        injectStatus("drive0", a.status, 0x0A, a.skip);
        r = ltocheck({"systemtest", "0"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("  " + a.what + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nHost Validation: FAILED\n"), std::string::npos) << r.out;

        injectStatus("drive0", a.status, 0x0A, a.skip);
        r = ltocheck({"standardtest", "0", env.root()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("  " + a.what + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Standard Test: WARNINGS (check output above)\n"), std::string::npos) << r.out;
    }
}

// The drive_ec record starting anywhere before the first 64 KiB boundary of
// the vital product data buffer, including 1 to 7 bytes before it (fewer
// than a record header), is found.
TEST_F(SafetyTest, VitalProductDataRecordsAcrossTheBufferBoundary)
{
    for (int before : {1, 2, 3, 4, 5, 6, 7, 8, 24, 59, 60, 61}) {
        SCOPED_TRACE(before);
        env.update("drive0", [&](sim::DriveState &s) { s.vpdStraddleBytes = before; });
        const auto r = ltocheck({"readitdvpd", "0"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "drive_pn=02JH837\nmfg_date=06142023\ndrive_ec=N12345\n");
    }
}

// Text from the cartridge cannot forge a line of output: its control
// characters are printed escaped.
TEST_F(SafetyTest, CartridgeTextCannotForgeALine)
{
    const std::string label = "LINE1\nValue (string): \"FAKE\"\x1b[2J\x7f";
    env.update("drive0", [&](sim::DriveState &s) {
        s.cartridge->mam[0x0803] = {1, false, sim::Bytes(label.begin(), label.end())};
    });
    auto r = ltocheck({"readattr", "0", "0x0803"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string tail = r.out.substr(r.out.find("\nAttribute ID:"));
    EXPECT_EQ(tail, "\nAttribute ID: 0x0803, Length: " + std::to_string(label.size())
                        + "\nValue (string): \"LINE1\\nValue (string): \"FAKE\"\\x1b[2J\\x7f\"\n");

    // The drive's identity and vital product data are printed the same way.
    env.update("drive0", [](sim::DriveState &s) {
        s.manufactureDate = "1\ndrive_ec=BAD";
        s.serial = "10WT\r01900";
    });
    r = ltocheck({"readitdvpd", "0"});
    EXPECT_EQ(r.out, "drive_pn=02JH837\nmfg_date=1\\ndrive_ec=BAD\ndrive_ec=N12345\n");
    r = ltocheck({"scan"});
    EXPECT_NE(r.out.find("#0 tape0 - IBM ULTRIUM-HH9 [LTO-9] FW:S9A1 S/N:10WT\\r01900\n"), std::string::npos)
        << r.out;
}

// ucode reads regular files only: a FIFO at the path is refused at once
// instead of waiting for a writer forever.
TEST_F(SafetyTest, FirmwareFromAFifoIsRefused)
{
    const std::string fifo = env.root() + "/fw.fmrz";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Bounded by timeout(1), so a tool that waits on the FIFO fails the test.
    const auto r = test::runProcess({"/usr/bin/timeout", "60", test::builtProgram("korvane-ltocheck"), "ucode",
                                     "0", fifo});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Firmware file is empty or unreadable\n");
    EXPECT_TRUE(allCommandsSent().empty());
}

// standardtest checks its output folder before the drive is touched, and a
// trace file that cannot be written keeps the run from passing.
TEST_F(SafetyTest, StandardTestOutputFolder)
{
    // A file where the folder should be.
    const std::string file = test::writeTempFile(env.root(), "not-a-folder", "x");
    auto r = ltocheck({"standardtest", "0", file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cannot create output directory: " + file + "\n");
    EXPECT_EQ(r.out.find("Step 1"), std::string::npos) << r.out;
    EXPECT_TRUE(allCommandsSent().empty());
    r = ltocheck({"standardtest", "0", file + "/below"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cannot create output directory: " + file + "/below\n");
    EXPECT_TRUE(allCommandsSent().empty());

    // A folder that does not exist yet is made and used.
    const std::string fresh = env.root() + "/new/traces";
    r = ltocheck({"standardtest", "0", fresh});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(fresh + "/scsi_trace_10WT019000.dmp"));
    EXPECT_NE(r.out.find("Standard Test: PASS\n"), std::string::npos);

    // The trace file's name is taken by a folder: the file cannot be written.
    const std::string taken = env.root() + "/taken";
    std::filesystem::create_directories(taken + "/scsi_trace_10WT019000.dmp");
    r = ltocheck({"standardtest", "0", taken});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("  Could not create output file: " + taken + "/scsi_trace_10WT019000.dmp\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Standard Test: WARNINGS (check output above)\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Standard Test: PASS"), std::string::npos);
}
