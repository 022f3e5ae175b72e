// The virtual drives answer as LTO drives do, and sg3-utils agrees.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "sim/state.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;
using korvane::test::sendCommand;
using korvane::test::userClientOf;

namespace {

// Bytes as sg3-utils reads them with --inhex: pairs separated by blanks.
std::string hex(const std::vector<std::uint8_t> &b)
{
    std::string text = sim::hexString(b), out;
    for (std::size_t i = 0; i < text.size(); i += 2)
        out += text.substr(i, 2) + ((i / 2) % 16 == 15 ? "\n" : " ");
    return out;
}

struct SenseTriple {
    int key, asc, ascq;
    bool operator==(const SenseTriple &) const = default;
};

SenseTriple triple(const test::RawOutcome &o)
{
    return {o.sense[2] & 0x0F, o.sense[12], o.sense[13]};
}

const std::vector<std::uint8_t> kTur = {0, 0, 0, 0, 0, 0};

}  // namespace

TEST(SimDrive, StandardInquiryAndVpdPages)
{
    test::TestEnvironment env;
    auto o = sendCommand(userClientOf(0), {0x12, 0, 0, 0, 96, 0}, 96);
    ASSERT_EQ(o.status, 0u);
    ASSERT_EQ(o.data.size(), 96u);
    EXPECT_EQ(o.data[0], 0x01);
    EXPECT_EQ(std::string(o.data.begin() + 8, o.data.begin() + 36), "IBM     ULTRIUM-HH9     S9A1");

    o = sendCommand(userClientOf(0), {0x12, 1, 0x80, 0, 64, 0}, 64);
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(o.data[3], 10);
    EXPECT_EQ(std::string(o.data.begin() + 4, o.data.end()), "10WT019000");

    // A page the drive does not have: ILLEGAL REQUEST, invalid field in CDB.
    o = sendCommand(userClientOf(0), {0x12, 1, 0xC7, 0, 64, 0}, 64);
    EXPECT_EQ(o.status, 2u);
    EXPECT_EQ(triple(o), (SenseTriple{5, 0x24, 0}));

    // An unknown operation code.
    o = sendCommand(userClientOf(0), {0xEE, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(triple(o), (SenseTriple{5, 0x20, 0}));
}

TEST(SimDrive, TestUnitReadyFollowsTheCartridge)
{
    test::TestEnvironment env;  // drive0 loaded, drive1 seated, drive2 empty
    EXPECT_EQ(sendCommand(userClientOf(0), kTur, 0).status, 0u);
    auto seated = sendCommand(userClientOf(1), kTur, 0);
    EXPECT_EQ(triple(seated), (SenseTriple{2, 0x04, 0x02}));
    EXPECT_EQ(triple(sendCommand(userClientOf(2), kTur, 0)), (SenseTriple{2, 0x3A, 0}));

    // REQUEST SENSE repeats the last failure.
    auto rs = sendCommand(userClientOf(2), {0x03, 0, 0, 0, 18, 0}, 18);
    ASSERT_EQ(rs.data.size(), 18u);
    EXPECT_EQ(rs.data[2], 0x02);
    EXPECT_EQ(rs.data[12], 0x3A);
}

TEST(SimDrive, LoadUnloadAndUnitAttention)
{
    test::TestEnvironment env;
    // LOAD a seated cartridge: ready when the command ends, and no unit
    // attention for the host that asked for the load.
    auto load = sendCommand(userClientOf(1), {0x1B, 0, 0, 0, 0x01, 0}, 0);
    ASSERT_EQ(load.status, 0u);
    EXPECT_EQ(sendCommand(userClientOf(1), kTur, 0).status, 0u);

    // UNLOAD with hold keeps it seated; UNLOAD without hold ejects it.
    EXPECT_EQ(sendCommand(userClientOf(1), {0x1B, 0, 0, 0, 0x08, 0}, 0).status, 0u);
    EXPECT_EQ(triple(sendCommand(userClientOf(1), kTur, 0)), (SenseTriple{2, 0x04, 0x02}));
    EXPECT_EQ(sendCommand(userClientOf(1), {0x1B, 0, 0, 0, 0x00, 0}, 0).status, 0u);
    EXPECT_EQ(triple(sendCommand(userClientOf(1), kTur, 0)), (SenseTriple{2, 0x3A, 0}));
    // The ejected cartridge still sits in the drive's mouth: a second UNLOAD
    // has nothing to do, and LOAD pulls it back in.
    EXPECT_EQ(sendCommand(userClientOf(1), {0x1B, 0, 0, 0, 0x00, 0}, 0).status, 0u);
    EXPECT_EQ(sendCommand(userClientOf(1), {0x1B, 0, 0, 0, 0x01, 0}, 0).status, 0u);
    EXPECT_EQ(sendCommand(userClientOf(1), kTur, 0).status, 0u);
    // A cartridge the operator loads raises the unit attention.
    env.update("drive1", [](sim::DriveState &s) { s.cartridgeState = "none"; });
    ASSERT_EQ(test::runProcess({test::builtProgram("korvane-sim"), "insert", env.simDir(), "drive1",
                                "--loaded"}).exitCode, 0);
    EXPECT_EQ(triple(sendCommand(userClientOf(1), kTur, 0)), (SenseTriple{6, 0x28, 0}));
    // LOAD with nothing in the drive.
    EXPECT_EQ(triple(sendCommand(userClientOf(2), {0x1B, 0, 0, 0, 0x01, 0}, 0)), (SenseTriple{2, 0x3A, 0}));
}

TEST(SimDrive, LoadingAndCharacterisationPassWithScaledTime)
{
    // Loading (15 s) then characterising (40 min) of a new LTO-9 cartridge
    // take about a second at 1:2000.
    test::TestEnvironment env("demo", 2000.0);
    ASSERT_EQ(test::runProcess({test::builtProgram("korvane-sim"), "remove", env.simDir(), "drive0"}).exitCode, 0);
    auto r = test::runProcess({test::builtProgram("korvane-sim"), "insert", env.simDir(), "drive0",
                               "--barcode", "NEW001L9", "--generation", "9", "--new", "--loaded"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(triple(sendCommand(userClientOf(0), kTur, 0)), (SenseTriple{6, 0x28, 0}));
    EXPECT_EQ(triple(sendCommand(userClientOf(0), kTur, 0)), (SenseTriple{2, 0x04, 0x01}));
    auto s = env.chassis().load("drive0");
    EXPECT_NE(s->cartridge->mediaOptimisation, 0);  // needed, then in progress
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        auto o = sendCommand(userClientOf(0), kTur, 0);
        ready = o.status == 0;
        if (!ready) {
            ASSERT_EQ(triple(o), (SenseTriple{2, 0x04, 0x01}));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(ready);
    s = env.chassis().load("drive0");
    ASSERT_TRUE(s && s->cartridge);
    EXPECT_FALSE(s->cartridge->newMedia);
    EXPECT_EQ(s->cartridge->mediaOptimisation, 0);
}

TEST(SimDrive, ExclusiveAccessIsHeldAcrossProcesses)
{
    test::TestEnvironment env;
    {
        test::DriveHolder holder(env.simDir(), "drive0");
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(sendCommand(userClientOf(0), kTur, 0).rc, platform::kIOReturnExclusiveAccess);
        EXPECT_EQ(sendCommand(userClientOf(1), kTur, 0).rc, 0);  // other drives are free
    }
    EXPECT_EQ(sendCommand(userClientOf(0), kTur, 0).rc, 0);
}

TEST(SimTool, ListsAndChangesTheChassis)
{
    test::TestEnvironment env;
    const std::string sim = test::builtProgram("korvane-sim");
    auto list = test::runProcess({sim, "list", env.simDir()});
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("drive0"), std::string::npos);
    EXPECT_NE(list.out.find("ULTRIUM-TD8"), std::string::npos);
    EXPECT_NE(list.out.find("loaded KZ0001L9"), std::string::npos);

    EXPECT_EQ(test::runProcess({sim, "set", env.simDir(), "drive2", "targetID=7", "vendor=HP"}).exitCode, 0);
    auto s = env.chassis().load("drive2");
    EXPECT_EQ(s->targetID, 7);
    EXPECT_EQ(s->vendor, "HP");

    auto bad = test::runProcess({sim, "insert", env.simDir(), "drive0"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("holds a cartridge already"), std::string::npos);
    EXPECT_EQ(test::runProcess({sim, "remove", env.simDir(), "nosuch"}).exitCode, 1);

    EXPECT_EQ(test::runProcess({sim, "fault", env.simDir(), "drive0", "status", "0x02", "--sense",
                                "700003000000000A00000000110000000000", "--count", "1"}).exitCode, 0);
    auto injected = sendCommand(userClientOf(0), kTur, 0);
    EXPECT_EQ(triple(injected), (SenseTriple{3, 0x11, 0}));
    EXPECT_EQ(sendCommand(userClientOf(0), kTur, 0).status, 0u);  // only once
}

// A cartridge taken out while mkltfs formats it: the tool fails and leaves
// the drive empty instead of writing a label to a cartridge that is gone.
// The cartridge is seated and new: mkltfs threads it once it has checked
// for it, then optimises it first, which takes seconds here; it goes once
// the tool has threaded it, however slowly this test gets to it.
TEST(SimTool, MkltfsFailsWhenTheCartridgeGoesMidway)
{
    test::TestEnvironment env("demo", 100.0);
    env.update("drive0", [](sim::DriveState &s) {
        s.cartridgeState = "seated";
        s.cartridge->newMedia = true;
    });
    test::BackgroundProcess mkltfs({env.toolRoot() + "/usr/local/korvaneltfs/bin/mkltfs", "--device=0",
                                    "--volume-name=NEW", "--force"});
    ASSERT_TRUE(mkltfs.started());
    ASSERT_TRUE(mkltfs.waitForOutput("LTFS15003I"));
    for (int i = 0; i < 6000 && env.chassis().load("drive0")->cartridgeState != "loaded"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(env.chassis().load("drive0")->cartridgeState, "loaded");
    env.update("drive0", [](sim::DriveState &s) {
        s.cartridgeState = "none";
        s.cartridge.reset();
    });
    EXPECT_EQ(mkltfs.wait(), 1);
    const auto s = env.chassis().load("drive0");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cartridgeState, "none");
    EXPECT_FALSE(s->cartridge);
}

// The stand-in ITDT names its result files by the drive's serial number,
// made safe: they stay inside the result folder.
TEST(SimTool, ItdtResultFilesStayInTheirFolder)
{
    test::TestEnvironment env;
    env.update("drive0", [](sim::DriveState &s) { s.serial = "../../evil"; });
    const std::string folder = env.root() + "/results/here";
    const auto r = test::runProcess(
        {env.toolRoot() + "/usr/local/bin/itdt-base/itdt", "-f", "tape0", "-R", folder, "dump"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(folder + "/.._.._evil.dmp"));
    EXPECT_FALSE(std::filesystem::exists(env.root() + "/evil.dmp"));
}

// A dump that cannot be written whole (a full disk, played by the file size
// limit, for root too) is a failed run: the stand-in ITDT says so on
// standard error and exits non-zero, whether its caller left SIGXFSZ at its
// default or ignored it.
TEST(SimTool, ItdtDumpThatCannotBeWrittenWholeFails)
{
    test::TestEnvironment env;
    const std::string itdt = env.toolRoot() + "/usr/local/bin/itdt-base/itdt";
    const std::string folder = env.root() + "/results";
    const std::string dump = folder + "/10WT019000.dmp";
    const struct {
        const char *name;
        void (*disposition)(int);
    } callers[] = {{"SIGXFSZ at its default", SIG_DFL}, {"SIGXFSZ ignored", SIG_IGN}};
    for (const auto &caller : callers) {
        SCOPED_TRACE(caller.name);
        test::ProcessResult r;
        {
            test::FileSizeLimit full(4096);
            ::signal(SIGXFSZ, caller.disposition);
            r = test::runProcess({itdt, "-f", "tape0", "-R", folder, "dump"});
        }
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "Dump failed: cannot write the dump file " + dump + ": File too large\n");
        EXPECT_EQ(r.out.find("Dump written"), std::string::npos) << r.out;
    }
    // With room the whole dump is written.
    const auto r = test::runProcess({itdt, "-f", "tape0", "-R", folder, "dump"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dump), env.chassis().load("drive0")->dumpSize);
}

// sg3-utils decodes what the simulator serves.
TEST(SimDrive, Sg3UtilsDecodesIdentityAndSense)
{
    if (!test::haveProgram("sg_vpd") || !test::haveProgram("sg_decode_sense"))
        GTEST_SKIP() << "sg3-utils is not installed";
    test::TestEnvironment env;
    auto page = sendCommand(userClientOf(0), {0x12, 1, 0x83, 0, 0xFF, 0}, 255);
    ASSERT_EQ(page.status, 0u);
    const std::string file = test::writeTempFile(env.root(), "vpd83.hex", hex(page.data));
    auto vpd = test::runProcess({"sg_vpd", "--inhex=" + file, "--page=di"});
    ASSERT_EQ(vpd.exitCode, 0) << vpd.err;
    EXPECT_NE(vpd.out.find("vendor specific: ULTRIUM-HH9     10WT019000"), std::string::npos) << vpd.out;
    EXPECT_NE(vpd.out.find("vendor id: IBM"), std::string::npos) << vpd.out;
    EXPECT_NE(vpd.out.find("0x500507630f009000"), std::string::npos) << vpd.out;
    EXPECT_NE(vpd.out.find("0x5000e11156a4e900"), std::string::npos) << vpd.out;
    EXPECT_NE(vpd.out.find("Serial Attached SCSI"), std::string::npos) << vpd.out;

    auto serial = sendCommand(userClientOf(0), {0x12, 1, 0x80, 0, 64, 0}, 64);
    const std::string sfile = test::writeTempFile(env.root(), "vpd80.hex", hex(serial.data));
    auto sn = test::runProcess({"sg_vpd", "--inhex=" + sfile, "--page=sn"});
    EXPECT_NE(sn.out.find("10WT019000"), std::string::npos) << sn.out;

    auto tur = sendCommand(userClientOf(2), kTur, 0);
    const std::string sense = test::writeTempFile(env.root(), "sense.hex",
                                                  hex({tur.sense.begin(), tur.sense.end()}));
    auto decoded = test::runProcess({"sg_decode_sense", "--file=" + sense});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("Fixed format"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("Not Ready"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("Medium not present"), std::string::npos) << decoded.out;
}
