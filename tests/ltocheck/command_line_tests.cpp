// The command line: usage, options before the command word, drive words,
// missing arguments, and the drive enumeration of scan.
#include "ltocheck_test_support.h"
#include "sim/state.h"

using namespace korvane;
using korvane::test::LtocheckTest;

namespace {

std::string str(const char8_t *text)
{
    return reinterpret_cast<const char *>(text);
}

const char8_t *const kUsage =
    u8"korvane-ltocheck - Native LTO Tape Diagnostics Tool\n"
    "v202604260001 b056\n"
    "\n"
    "Usage: korvane-ltocheck [-v] [-n] [-r] <command> [drive] [args...]\n"
    "\n"
    "Options:\n"
    "  -v        Verbose output (show CDB bytes)\n"
    "  -n        Dry run (don't execute dangerous commands)\n"
    "  -r        Raw hex dump output\n"
    "\n"
    "Drive addressing:\n"
    "  <N>       Drive index (0-based discovery order from scan)\n"
    "\n"
    "Diagnostic Commands:\n"
    "  scan                  Scan for tape drives\n"
    "  tur <drive>           Test Unit Ready\n"
    "  devinfo <drive>       Device information summary\n"
    "  selftest <drive>      Drive self-test (SEND DIAGNOSTIC)\n"
    "  dump <drive> [dir]    Retrieve drive dump buffers A+B to directory\n"
    "  systemtest <drive>    Host Validation write/read test\n"
    "  standardtest <drive> [dir]  Full standard diagnostic test (~20-25 min)\n"
    "  fullwrite <drive>     Full tape write (incompressible, 512 KiB blocks)\n"
    "  ucode <drive> <file>  Update drive firmware (fmrz container, WRITE BUFFER mode 07h)\n"
    "\n"
    "Query Commands:\n"
    "  qrypart <drive>       Query partition status\n"
    "  qrymon <drive>        Query media optimization (LTO-9+)\n"
    "  qrytemp <drive>       Query drive temperature\n"
    "  qryhumid <drive>      Query drive humidity (LTO-9+)\n"
    "  density <drive>       Report density support\n"
    "  logsense <drive> <page> [subpage]  Read log sense page\n"
    "  readattr <drive> <attr_id>         Read MAM attribute (hex)\n"
    "  readitdvpd <drive>                 Read ITD VPD fields (drive_pn, mfg_date, drive_ec)\n"
    "  modepage <drive> <page>            Read mode page (hex)\n"
    "\n"
    "Media Commands:\n"
    u8"  load <drive>          Load tape (LOAD=1 — thread tape into drive)\n"
    u8"  unload <drive>        Unload/eject tape (LOAD=0, HOLD=0 — cartridge ejects)\n"
    u8"  unthread <drive>      Unthread tape (LOAD=0, HOLD=1 — cartridge stays in drive)\n"
    "  rewind <drive>        Rewind to BOT\n"
    "  rmp <drive>           Remove partitions (FORMAT MEDIUM)\n"
    "\n"
    "Common Log Pages:\n"
    "  0x02 - Write Errors    0x03 - Read Errors\n"
    "  0x0D - Temperature     0x14 - Environmental/Humidity\n"
    "  0x17 - Volume Stats    0x2E - Tape Alert\n"
    "  0x31 - Tape Capacity\n"
    "\n"
    "Common MAM Attributes:\n"
    "  0x0000 - Remaining Capacity   0x0001 - Maximum Capacity\n"
    "  0x0003 - Load Count           0x0400 - Manufacturer\n"
    "  0x0401 - Medium Serial        0x0806 - Barcode\n"
    "  0x1010 - Media Opt Needed\n"
    "\n"
    "Examples:\n"
    "  sudo korvane-ltocheck scan\n"
    "  sudo korvane-ltocheck dump 0 /tmp/drive-dump\n"
    "  sudo korvane-ltocheck systemtest 0\n"
    "  sudo korvane-ltocheck ucode 0 LTO8_S2T1.sas_hh.fmrz\n";

const char *const kScan =
    "Scanning for tape drives...\n"
    "\n"
    "#0 tape0 - IBM ULTRIUM-HH9 [LTO-9] FW:S9A1 S/N:10WT019000\n"
    "#1 tape1 - IBM ULTRIUM-TD8 [LTO-8] FW:Q3F5 S/N:10WT018001\n"
    "#2 tape2 - IBM ULTRIUM-HH7 [LTO-7] FW:H991 S/N:10WT017002\n"
    "\n"
    "Found 3 tape drive(s).\n";

}  // namespace

TEST_F(LtocheckTest, UsageAndOptionErrors)
{
    for (const char *help : {"-h", "--help"}) {
        const auto r = ltocheck({help});
        EXPECT_EQ(r.exitCode, 0) << help;
        EXPECT_EQ(r.out, str(kUsage)) << help;
        EXPECT_EQ(r.err, "") << help;
    }
    auto r = ltocheck({"-v", "--help", "tur", "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, str(kUsage));

    // No command word, and an unknown option (the option parser names it).
    r = ltocheck({"-v"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, str(kUsage));
    r = ltocheck({"-x", "tur"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, str(kUsage));
    EXPECT_EQ(r.err, test::builtProgram("korvane-ltocheck") + ": invalid option -- 'x'\n");

    r = ltocheck({"frobnicate", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, str(kUsage));
    EXPECT_EQ(r.err, "Unknown command: frobnicate\n");
    // Command words are compared exactly.
    EXPECT_EQ(ltocheck({"TUR", "0"}).err, "Unknown command: TUR\n");
}

TEST_F(LtocheckTest, MissingRequiredArgumentsLeaveTheDriveAlone)
{
    captureCommands();
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"ucode", "0"}, "Usage: korvane-ltocheck ucode <drive> <firmware.fmrz>\n"},
        {{"ucode", "0", ""}, "Usage: korvane-ltocheck ucode <drive> <firmware.fmrz>\n"},
        {{"logsense", "0"}, "Usage: korvane-ltocheck logsense <drive> <page> [subpage]\n"},
        {{"readattr"}, "Usage: korvane-ltocheck readattr <drive> <attr_id>\n"},
        {{"modepage", "tape1"}, "Usage: korvane-ltocheck modepage <drive> <page>\n"},
        {{"ucode"}, "ERROR: No drive given\nUsage: korvane-ltocheck ucode <drive> <firmware.fmrz>\n"},
        {{"-n", "rmp"}, "ERROR: No drive given\nUsage: korvane-ltocheck rmp <drive>\n"},
    };
    for (const auto &c : cases) {
        const auto r = ltocheck(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(allCommandsSent().empty());
}

TEST_F(LtocheckTest, DriveWords)
{
    const struct {
        std::vector<std::string> args;
        int drive;
    } cases[] = {
        {{"tur"}, 0},          {{"tur", "1"}, 1},  {{"tur", "tape1"}, 1}, {{"tur", "TAPE1"}, 1},
        {{"tur", "abc"}, 0},   {{"tur", "2x"}, 2},
        // Options after the command word are not options: -v is the drive word.
        {{"tur", "-v"}, 0},
    };
    for (const auto &c : cases) {
        const auto r = ltocheck(c.args);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Test Unit Ready on drive " + std::to_string(c.drive) + "...")
            << c.args.back();
        EXPECT_EQ(r.out.find("CDB"), std::string::npos) << "verbose stayed off";
    }
    auto r = ltocheck({"tur", "5"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Test Unit Ready on drive 5...\n");
    EXPECT_EQ(r.err, "ERROR: Drive 5 not found\n");
}

TEST_F(LtocheckTest, ScanNumbersTheTapeDrivesOnly)
{
    // The disk and the optical unit of the demo chassis are not drives; a
    // drive word after scan is ignored.
    auto r = ltocheck({"scan", "7"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kScan);
    EXPECT_EQ(r.err, "");

    // A drive held by another process has no line but still counts.
    {
        sim::FileLock held(env.chassis().exclusivePath("drive1"), true, false);
        ASSERT_TRUE(held.held());
        r = ltocheck({"scan"});
    }
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Scanning for tape drives...\n"
                     "\n"
                     "#0 tape0 - IBM ULTRIUM-HH9 [LTO-9] FW:S9A1 S/N:10WT019000\n"
                     "#2 tape2 - IBM ULTRIUM-HH7 [LTO-7] FW:H991 S/N:10WT017002\n"
                     "\n"
                     "Found 3 tape drive(s).\n");
    EXPECT_EQ(r.err, str(u8"ERROR: kSCSIBridgeErrorPluginCreation (drive in use or permission denied — "
                         u8"0xE00002C5)\n"));

    // A unit serial number of 16 characters does not fit: the serial stays empty.
    env.update("drive2", [](sim::DriveState &s) {
        s.serial = "ABCDEFGHIJKLMNOP";
        s.product = "ULTRIUM-TD5";
    });
    env.update("drive1", [](sim::DriveState &s) { s.faults.exclusiveAccess = std::int32_t(0xE00002BC); });
    r = ltocheck({"scan"});
    EXPECT_EQ(r.out, "Scanning for tape drives...\n"
                     "\n"
                     "#0 tape0 - IBM ULTRIUM-HH9 [LTO-9] FW:S9A1 S/N:10WT019000\n"
                     "#2 tape2 - IBM ULTRIUM-TD5 [LTO-5] FW:H991 S/N:\n"
                     "\n"
                     "Found 3 tape drive(s).\n");
    EXPECT_EQ(r.err, "ERROR: Could not get exclusive access (0xE00002BC)\n");

    // No drive at all: status 1.
    for (const char *unit : {"drive0", "drive1", "drive2"})
        env.update(unit, [](sim::DriveState &s) { s.peripheralType = 0; });
    r = ltocheck({"scan"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Scanning for tape drives...\n\n\nFound 0 tape drive(s).\n");
}

TEST_F(LtocheckTest, DriveOpeningFailures)
{
    const struct {
        const char *step;
        std::function<void(sim::Faults &)> inject;
        std::string err;
    } cases[] = {
        {"plug-in", [](sim::Faults &f) { f.plugIn = std::int32_t(0xE00002BE); },
         "ERROR: Could not create plugin interface\n"},
        {"interface", [](sim::Faults &f) { f.interfaceQuery = std::int32_t(0x80004002); },
         "ERROR: Could not get SCSI device interface\n"},
        {"permission", [](sim::Faults &f) { f.exclusiveAccess = std::int32_t(0xE00002E2); },
         str(u8"ERROR: kSCSIBridgeErrorPluginCreation (drive in use or permission denied — 0xE00002E2)\n")},
    };
    for (const auto &c : cases) {
        env.update("drive0", [&](sim::DriveState &s) {
            s.faults = {};
            c.inject(s.faults);
        });
        const auto r = ltocheck({"devinfo", "0"});
        EXPECT_EQ(r.exitCode, 1) << c.step;
        EXPECT_EQ(r.out, "Device Information for drive 0...\n\n") << c.step;
        EXPECT_EQ(r.err, c.err) << c.step;
    }
}
