// A simulated chassis in bad state is reported, never silently skipped:
// korvane-sim list and korvane-ltocheck scan name the unit and the reason,
// and the other drives keep their numbers.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ltocheck_test_support.h"
#include "sim/state.h"

using namespace korvane::test;
namespace fs = std::filesystem;

namespace {

std::string lineOf(const std::string &text, const std::string &start)
{
    const auto at = text.find(start);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

}  // namespace

TEST_F(LtocheckTest, UnusableUnitIsNamedAndTheOthersKeepTheirNumbers)
{
    const std::string path = env.chassis().statePath("drive0");
    const struct {
        const char *name;
        std::function<void()> spoil;
        std::string problem;
    } cases[] = {
        {"unreadable",
         [&] {
             fs::remove(path);
             fs::create_directory(path);  // a folder where the file belongs
         },
         "drive0: unreadable state file: Is a directory"},
        {"not JSON", [&] { std::ofstream(path) << "{\"generation\": 9,"; }, "drive0: state file is not valid JSON"},
        {"impossible value",
         [&] {
             auto s = env.chassis().load("drive0");
             std::string text = korvane::sim::toJson(*s);
             const auto at = text.find("\"dumpSize\": ");
             text.replace(at, text.find(',', at) - at, "\"dumpSize\": 1e20");
             std::ofstream(path) << text;
         },
         "drive0: impossible value: dumpSize 1e+20 is not an integer of 0 to 18446744073709551615"},
    };
    const std::string sim = builtProgram("korvane-sim");
    const std::string original = korvane::sim::toJson(*env.chassis().load("drive0"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();

        const auto list = runProcess({sim, "list", env.simDir()});
        EXPECT_EQ(list.exitCode, 0);
        EXPECT_EQ(lineOf(list.out, "drive0 "), "drive0         " + c.problem.substr(8));
        EXPECT_NE(lineOf(list.out, "drive1 ").find("ULTRIUM-TD8"), std::string::npos) << list.out;

        const auto scan = ltocheck({"scan"});
        EXPECT_EQ(lineOf(scan.out, "#0 "), "#0 tape0 - " + c.problem) << scan.out;
        EXPECT_EQ(lineOf(scan.out, "#1 "), "#1 tape1 - IBM ULTRIUM-TD8 [LTO-8] FW:Q3F5 S/N:10WT018001") << scan.out;
        EXPECT_NE(scan.out.find("Found 3 tape drive(s)."), std::string::npos) << scan.out;
        EXPECT_EQ(scan.err, "");

        const auto devinfo = ltocheck({"devinfo", "0"});
        EXPECT_EQ(devinfo.exitCode, 1);
        EXPECT_NE(devinfo.err.find("ERROR: " + c.problem), std::string::npos) << devinfo.err;
        const auto other = ltocheck({"devinfo", "1"});
        EXPECT_EQ(other.exitCode, 0) << other.err;
        EXPECT_NE(other.out.find("10WT018001"), std::string::npos) << other.out;

        std::error_code ec;
        fs::remove_all(path, ec);
        std::ofstream(path) << original;
    }
}

TEST_F(LtocheckTest, MissingOrBrokenChassisIsNamed)
{
    const std::string sim = builtProgram("korvane-sim");
    const std::string missing = env.root() + "/no-chassis-here";
    const std::string empty = env.root() + "/empty-folder";
    fs::create_directory(empty);
    const struct {
        const char *name;
        std::string dir;
        std::function<void()> prepare;
        std::string problem;
    } cases[] = {
        {"missing folder", missing, [] {},
         "KORVANE_SIM_DIR names " + missing + ", which is not a folder: no simulated chassis to use"},
        {"empty folder", empty, [] {},
         "KORVANE_SIM_DIR names " + empty + ", which holds no simulated chassis (create one with korvane-sim init "
             + empty + ")"},
        {"broken chassis.json", env.simDir(), [&] { std::ofstream(env.simDir() + "/chassis.json") << "{ nope"; },
         "the simulated chassis at " + env.simDir()
             + " (KORVANE_SIM_DIR) cannot be used: chassis.json is not valid JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        ::setenv("KORVANE_SIM_DIR", c.dir.c_str(), 1);
        const auto scan = ltocheck({"scan"});
        EXPECT_EQ(scan.exitCode, 1);
        EXPECT_EQ(scan.err, "ERROR: " + c.problem + "\n");
        EXPECT_EQ(scan.out, "Scanning for tape drives...\n\n\nFound 0 tape drive(s).\n");
        const auto open = ltocheck({"tur", "0"});
        EXPECT_NE(open.err.find("ERROR: " + c.problem + "\nERROR: Drive 0 not found\n"), std::string::npos)
            << open.err;
    }
    // korvane-sim reports the broken settings and does not replace them.
    const auto list = runProcess({sim, "list", env.simDir()});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_NE(list.err.find("chassis.json is not valid JSON"), std::string::npos) << list.err;
    std::ifstream in(env.simDir() + "/chassis.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ nope");
}

// A drive number is found from the chassis listing, which each run keeps up
// to date from the units whose state files changed: after any change of
// another unit a number still names the drive that scan gives it.
TEST_F(LtocheckTest, DriveNumbersFollowEveryChangeOfTheChassis)
{
    const auto serialOf = [&](const char *number) {
        const auto r = ltocheck({"devinfo", number});
        const auto at = r.out.find("10WT01");
        return r.exitCode == 0 && at != std::string::npos ? r.out.substr(at, 10) : "(" + r.err + ")";
    };
    const struct {
        const char *name;
        std::function<void()> change;
        std::string drive1;  // the serial number of drive 1 afterwards
    } cases[] = {
        {"as made", [] {}, "10WT018001"},
        {"drive0 loses its user client",
         [&] { env.update("drive0", [](korvane::sim::DriveState &s) { s.faults.noUserClient = true; }); }, "10WT017002"},
        {"drive0 back", [&] { env.update("drive0", [](korvane::sim::DriveState &s) { s.faults.noUserClient = false; }); },
         "10WT018001"},
        {"drive0 logged out of its iSCSI bridge",
         [&] { env.update("drive0", [](korvane::sim::DriveState &s) { s.iscsiLoggedOut = true; }); }, "10WT017002"},
        {"drive0 logged in again", [&] { env.update("drive0", [](korvane::sim::DriveState &s) { s.iscsiLoggedOut = false; }); },
         "10WT018001"},
        {"drive0 becomes a disk", [&] { env.update("drive0", [](korvane::sim::DriveState &s) { s.peripheralType = 0; }); },
         "10WT017002"},
        {"drive0 a tape again", [&] { env.update("drive0", [](korvane::sim::DriveState &s) { s.peripheralType = 1; }); },
         "10WT018001"},
        {"drive0 unreadable (keeps its number)",
         [&] { std::ofstream(env.chassis().statePath("drive0")) << "{\"generation\": 9,"; }, "10WT018001"},
        {"drive0 gone", [&] { fs::remove(env.chassis().statePath("drive0")); }, "10WT017002"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(serialOf("1"), c.drive1);
        // The same without the listing: every unit read again.
        fs::remove(fs::path(env.simDir()) / "units.listing");
        EXPECT_EQ(serialOf("1"), c.drive1);
    }
}

// A unit file whose name holds a line feed keeps to its own line of the
// chassis listing: the rest of its name cannot pass for another unit's line
// and take that unit's number away.
TEST_F(LtocheckTest, UnitNameWithALineFeedKeepsToItsLine)
{
    const auto serialOf = [&](const char *number) {
        const auto r = ltocheck({"devinfo", number});
        const auto at = r.out.find("10WT01");
        return r.exitCode == 0 && at != std::string::npos ? r.out.substr(at, 10) : "(" + r.err + ")";
    };
    // The crafted line names drive0, with its file's stamp, as no tape drive.
    struct stat st {};
    ASSERT_EQ(::stat(env.chassis().statePath("drive0").c_str(), &st), 0);
    const auto ns = [](const timespec &t) { return std::to_string(std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec); };
    const std::string crafted = "zz\n" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " "
                                + std::to_string(st.st_size) + " " + ns(st.st_mtim) + " " + ns(st.st_ctim)
                                + " 0 0 drive0";
    {
        std::ifstream in(env.chassis().statePath("drive2"));
        std::ofstream(env.chassis().statePath(crafted)) << in.rdbuf();
    }
    EXPECT_EQ(serialOf("1"), "10WT018001");  // writes the listing
    std::ifstream in(fs::path(env.simDir()) / "units.listing");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines.size(), env.chassis().unitNames().size());
    EXPECT_NE(lines.back().find(" zz\\n"), std::string::npos) << lines.back();
    // Read again once drive0's stamp counts as settled: the listing's word.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(serialOf("0"), "10WT019000");
    EXPECT_EQ(serialOf("1"), "10WT018001");
}
