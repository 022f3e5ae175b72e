// The simulated chassis's state files, its command-line tool and the figures
// its drives report: one model per cartridge generation, strict reading, bad
// state reported instead of lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/backend.h"
#include "sim/cartridge_model.h"
#include "sim/drive.h"
#include "sim/media.h"
#include "sim/microcode_image.h"
#include "sim/presets.h"
#include "sim/state.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;
using korvane::test::sendCommand;
using korvane::test::userClientOf;
namespace fs = std::filesystem;

namespace {

std::uint64_t be(const std::vector<std::uint8_t> &b, std::size_t at, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | b.at(at + i);
    return v;
}

// The value of a log parameter in a LOG SENSE reply.
std::uint64_t logParameter(const std::vector<std::uint8_t> &page, std::uint16_t code)
{
    for (std::size_t at = 4; at + 4 <= page.size();) {
        const std::size_t length = page[at + 3];
        if (be(page, at, 2) == code)
            return be(page, at + 4, length);
        at += 4 + length;
    }
    ADD_FAILURE() << "no parameter " << code;
    return 0;
}

// The value of a cartridge-memory attribute in a READ ATTRIBUTE reply.
std::uint64_t attribute(const std::vector<std::uint8_t> &list, std::uint16_t id)
{
    for (std::size_t at = 4; at + 5 <= list.size();) {
        const std::size_t length = be(list, at + 3, 2);
        if (be(list, at, 2) == id)
            return be(list, at + 5, length);
        at += 5 + length;
    }
    ADD_FAILURE() << "no attribute " << id;
    return 0;
}

std::vector<std::uint8_t> logPage(std::size_t unit, std::uint8_t page)
{
    auto o = sendCommand(userClientOf(unit), {0x4D, 0, std::uint8_t(0x40 | page), 0, 0, 0, 0, 4, 0, 0}, 1024);
    EXPECT_EQ(o.status, 0u) << "page " << int(page);
    return o.data;
}

std::vector<std::uint8_t> attributes(std::size_t unit)
{
    auto o = sendCommand(userClientOf(unit), {0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, 4096);
    EXPECT_EQ(o.status, 0u);
    return o.data;
}

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string stateText(const sim::DriveState &s) { return sim::toJson(s); }

}  // namespace

// What does not fit a field, or no drive can be, is refused with its reason.
TEST(SimState, LoaderRejectsWhatDoesNotFit)
{
    const sim::DriveState drive = sim::makeTapeDrive("drive0", 9, "HH", 0);
    sim::DriveState loaded = drive;
    loaded.cartridge = sim::makeCartridge(9, "A00001L9", false);
    loaded.cartridgeState = "loaded";

    const struct {
        const char *name;
        std::function<void(nlohmann::json &)> change;
        const char *reason;
    } cases[] = {
        {"a number too large for its field", [](auto &j) { j["dumpSize"] = 1e20; }, "dumpSize"},
        {"a fraction", [](auto &j) { j["targetID"] = 1.5; }, "targetID 1.5 is not an integer"},
        {"a negative count", [](auto &j) { j["dumpSize"] = -1; }, "dumpSize -1 is not an integer of 0 to"},
        {"text where a number belongs", [](auto &j) { j["powerOnHours"] = "many"; }, "powerOnHours"},
        {"a byte out of range",
         [](auto &j) { j["cartridge"]["mam"]["0806"] = {{"format", 256}, {"readOnly", false}, {"value", "41"}}; },
         "format 256"},
        {"a MAM key wider than 16 bits", [](auto &j) {
             j["cartridge"]["mam"]["1FFFF"] = {{"format", 0}, {"readOnly", true}, {"value", "00"}};
         },
         "mam key \"1FFFF\" is not an attribute identifier of 16 bits"},
        {"a generation no drive has", [](auto &j) { j["generation"] = 12; }, "generation 12"},
        {"a cartridge the drive cannot take", [](auto &j) { j["cartridge"]["mediaGeneration"] = 6; },
         "an LTO-9 drive cannot take an LTO-6 cartridge"},
        {"an LTFS cartridge with one partition", [](auto &j) { j["cartridge"]["ltfsFormatted"] = true; },
         "an LTFS cartridge has two partitions"},
        {"an unknown cartridge state", [](auto &j) { j["cartridgeState"] = "halfway"; }, "cartridgeState \"halfway\""},
        {"a TapeAlert flag out of range", [](auto &j) { j["tapeAlerts"] = {3, 65}; }, "tapeAlerts holds 65"},
        {"a writable area larger than the tape", [](auto &j) { j["cartridge"]["writableMiB"] = 1ULL << 40; },
         "more than the cartridge's native capacity"},
        {"sense that is not hexadecimal", [](auto &j) { j["lastSense"] = "70zz"; }, "lastSense"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json j = nlohmann::json::parse(stateText(loaded));
        c.change(j);
        std::string problem;
        EXPECT_FALSE(sim::fromJson(j.dump(), "drive0", &problem));
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_EQ(problem.rfind("impossible value: ", 0), 0u) << problem;
    }
    std::string problem;
    EXPECT_FALSE(sim::fromJson("{\"generation\": 9,", "drive0", &problem));
    EXPECT_EQ(problem, "state file is not valid JSON");

    // What the writer wrote reads back as it was.
    const auto back = sim::fromJson(stateText(loaded), "drive0", &problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(*back, loaded);
}

// Text a host sent (the firmware revision of a WRITE BUFFER image) is stored
// escaped when it is not UTF-8; the state still saves and loads.
TEST(SimState, HostTextIsStoredEscaped)
{
    EXPECT_EQ(sim::storableText("N1C0"), "N1C0");
    const std::string umlauts = "Gr\xC3\xB6\xC3\x9F" "e";
    EXPECT_EQ(sim::storableText(umlauts), umlauts);
    EXPECT_EQ(sim::storableText("\xFF\xFE" "A\xC3"), "\\xFF\\xFEA\\xC3");
    EXPECT_EQ(sim::storableText("\xED\xA0\x80"), "\\xED\\xA0\\x80");  // a UTF-16 surrogate

    test::TestEnvironment env;
    // A 64-byte image in two pieces; its header names the revision FF FE 00 80.
    std::vector<std::uint8_t> image(64, 0);
    image[3] = 64;
    image[8] = 0xFF, image[9] = 0xFE, image[10] = 0x00, image[11] = 0x80;
    sim::sealMicrocodeImage(image.data(), image.size());
    const std::vector<std::uint8_t> first(image.begin(), image.begin() + 32), second(image.begin() + 32, image.end());
    EXPECT_EQ(sendCommand(userClientOf(0), {0x3B, 0x07, 0, 0, 0, 0, 0, 0, 32, 0}, 0, first).status, 0u);
    auto stored = env.chassis().load("drive0");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->microcodeRevision, std::string("\\xFF\\xFE\0\\x80", 13));
    // The second piece completes the image: the drive resets and keeps its
    // revision, as the image carries none it can show.
    auto done = sendCommand(userClientOf(0), {0x3B, 0x07, 0, 0, 0, 32, 0, 0, 32, 0}, 0, second);
    EXPECT_EQ(done.status, 2u);
    stored = env.chassis().load("drive0");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->revision, "S9A1");
    EXPECT_EQ(stored->microcodeBytes, 64u);
}

// A command that changes nothing leaves the file alone; a change made by
// another process is seen by the next command, even within one clock tick.
TEST(SimState, ParsedOnceAndWrittenOnlyOnChange)
{
    test::TestEnvironment env;
    const std::string path = env.chassis().statePath("drive0");
    EXPECT_EQ(sendCommand(userClientOf(0), {0, 0, 0, 0, 0, 0}, 0).status, 0u);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sendCommand(userClientOf(0), {0, 0, 0, 0, 0, 0}, 0).status, 0u);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    const std::string sim = test::builtProgram("korvane-sim");
    for (int temperature : {30, 31, 32, 33}) {
        ASSERT_TRUE(env.chassis().load("drive0"));  // cached in this process
        ASSERT_EQ(test::runProcess({sim, "set", env.simDir(), "drive0",
                                    "temperatureC=" + std::to_string(temperature)}).exitCode, 0);
        EXPECT_EQ(env.chassis().load("drive0")->temperatureC, temperature);
    }
}

// One cartridge model per generation: the cartridge memory, the capacity page,
// density support and korvane-sim show agree; a writable area shows everywhere.
TEST(SimFigures, OneCapacityEverywhere)
{
    test::TestEnvironment env;
    // drive1 (LTO-8) gets an unpartitioned LTO-8 tape, loaded.
    env.update("drive1", [](sim::DriveState &s) { s.cartridgeState = "loaded"; });
    const struct {
        std::size_t unit;
        std::uint64_t nativeBytes;
    } drives[] = {{0, 18'000'000'000'000ULL}, {1, 12'000'000'000'000ULL}};
    for (const auto &d : drives) {
        SCOPED_TRACE(d.unit);
        sendCommand(userClientOf(d.unit), {0, 0, 0, 0, 0, 0}, 0);  // a pending unit attention
        const std::uint64_t mib = d.nativeBytes / kMiB;
        const auto mam = attributes(d.unit);
        EXPECT_EQ(attribute(mam, 0x0001), mib);
        EXPECT_EQ(attribute(mam, 0x0000), mib);
        const auto page31 = logPage(d.unit, 0x31);
        const auto page17 = logPage(d.unit, 0x17);
        EXPECT_EQ(logParameter(page17, 0x0016), d.nativeBytes / 1'000'000);
        auto density = sendCommand(userClientOf(d.unit), {0x44, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0}, 256);
        ASSERT_EQ(density.status, 0u);
        EXPECT_EQ(be(density.data, 4 + 12, 4), d.nativeBytes / 1'000'000);  // capacity in MB
        if (d.unit == 0) {
            // LTFS: a fiftieth of the tape is the index partition 0, the rest partition 1.
            EXPECT_EQ(logParameter(page31, 0x0003), mib / 50);
            EXPECT_EQ(logParameter(page31, 0x0004), mib - mib / 50);
        } else {
            EXPECT_EQ(logParameter(page31, 0x0001), mib);
            EXPECT_EQ(logParameter(page31, 0x0003), mib);
            EXPECT_EQ(logParameter(page31, 0x0004), 0u);
        }
    }
    const auto shown = test::runProcess({test::builtProgram("korvane-sim"), "show", env.simDir(), "drive0"});
    EXPECT_NE(shown.out.find("\"nativeCapacityBytes\": 18000000000000"), std::string::npos) << shown.out;

    // A writable area of 64 MiB, 16 MiB of it written: every report of
    // remaining capacity says 48 MiB.
    ASSERT_EQ(test::runProcess({test::builtProgram("korvane-sim"), "set", env.simDir(), "drive1",
                                "cartridge.writableMiB=64", "cartridge.writtenBytes=16777216"}).exitCode, 0);
    EXPECT_EQ(attribute(attributes(1), 0x0000), 48u);
    EXPECT_EQ(attribute(attributes(1), 0x0001), 64u);
    EXPECT_EQ(logParameter(logPage(1, 0x31), 0x0001), 48u);
    EXPECT_EQ(logParameter(logPage(1, 0x31), 0x0003), 64u);
}

// Partitions: an LTFS cartridge has two, a wiped one none beyond the first.
TEST(SimFigures, PartitionsFollowTheFormat)
{
    test::TestEnvironment env;
    const auto partitionPage = [&] {
        auto o = sendCommand(userClientOf(0), {0x1A, 0x08, 0x11, 0, 64, 0}, 64);
        EXPECT_EQ(o.status, 0u);
        return o.data;
    };
    sendCommand(userClientOf(0), {0, 0, 0, 0, 0, 0}, 0);
    auto page = partitionPage();
    ASSERT_GE(page.size(), 4u + 12u);
    EXPECT_EQ(page[4 + 3], 1);  // additional partitions defined
    EXPECT_EQ(be(page, 4 + 8, 2), 360u);     // GB: the index partition
    EXPECT_EQ(be(page, 4 + 10, 2), 17640u);  // GB: the data partition
    ASSERT_EQ(sendCommand(userClientOf(0), {0x04, 0, 0, 0, 0, 0}, 0).status, 0u);  // FORMAT MEDIUM
    page = partitionPage();
    EXPECT_EQ(page[4 + 3], 0);
    EXPECT_EQ(be(page, 4 + 8, 2), 18000u);
}

// A drive writes its own generation and the one before it and reads two back
// until LTO-8; data moves at the drive's native rate.
TEST(SimFigures, GenerationsAndRates)
{
    using sim::MediaAccess;
    const struct {
        int drive, media;
        MediaAccess access;
    } access[] = {{9, 9, MediaAccess::readWrite}, {9, 8, MediaAccess::readWrite}, {9, 7, MediaAccess::none},
                  {8, 7, MediaAccess::readWrite}, {8, 6, MediaAccess::none},      {7, 5, MediaAccess::readOnly},
                  {7, 4, MediaAccess::none},      {5, 3, MediaAccess::readOnly},  {10, 9, MediaAccess::none}};
    for (const auto &a : access)
        EXPECT_EQ(sim::mediaAccess(a.drive, a.media), a.access) << a.drive << "/" << a.media;

    const struct {
        int generation;
        std::uint64_t mbPerSecond;
    } rates[] = {{5, 140}, {6, 160}, {7, 300}, {8, 360}, {9, 400}, {10, 400}};
    for (const auto &r : rates) {
        sim::DriveState d = sim::makeTapeDrive("d", r.generation, "HH", 0);
        d.cartridge = sim::makeCartridge(r.generation, "", false);
        EXPECT_EQ(sim::nativeRateBytesPerSecond(d), r.mbPerSecond * 1'000'000) << r.generation;
    }

    // A 4 MB write on an LTO-9 drive takes 10 ms of drive time, scaled.
    test::TestEnvironment env("demo", 10.0);
    sim::DriveState d = *env.chassis().load("drive0");
    d.activity = "idle";
    d.unitAttentions.clear();
    const std::uint8_t cdb[6] = {0x0A, 0x00, 0x3D, 0x09, 0x00, 0x00};  // 4,000,000 bytes
    const sim::Bytes data(4'000'000);
    const sim::Chassis chassis = env.chassis();
    sim::CommandContext ctx{chassis, d, cdb, 6, data, 0};
    const sim::CommandOutcome out = sim::runCommand(ctx);
    EXPECT_EQ(out.status, 0u);
    EXPECT_EQ(out.holdUs, 1000);

    // Reading the block back moves at the same rate.
    d.cartridge->positionBytes = 0;
    const std::uint8_t read[6] = {0x08, 0x00, 0x3D, 0x09, 0x00, 0x00};
    const sim::Bytes none;
    sim::CommandContext readCtx{chassis, d, read, 6, none, 4'000'000};
    const sim::CommandOutcome back = sim::runCommand(readCtx);
    EXPECT_EQ(back.status, 0u);
    EXPECT_EQ(back.dataIn.size(), 4'000'000u);
    EXPECT_EQ(back.holdUs, 1000);
}

// korvane-sim refuses what it cannot do, with a clear message and status 1.
TEST(SimTool, ValidatesItsArguments)
{
    test::TestEnvironment env;
    const std::string sim = test::builtProgram("korvane-sim");
    const std::string dir = env.simDir();
    ASSERT_EQ(test::runProcess({sim, "remove", dir, "drive0"}).exitCode, 0);
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"frobnicate", dir}, "unknown command: frobnicate"},
        {{"hold", dir, "drive2", "-5"}, "hold needs a number of seconds (0 or more) or -, not \"-5\""},
        {{"hold", dir, "drive2", "soon"}, "not \"soon\""},
        {{"fault", dir, "drive2", "status", "0x100"}, "a status is a byte from 00h to FFh"},
        {{"fault", dir, "drive2", "status", "two"}, "a status is a byte from 00h to FFh"},
        {{"fault", dir, "drive2", "plugIn", "x12"}, "must be a whole number"},
        {{"fault", dir, "drive2", "status", "2", "--count", "many"}, "--count needs a whole number"},
        {{"fault", dir, "drive2", "melt"}, "unknown fault step: melt"},
        {{"insert", dir, "drive0", "--generation", "7"}, "an LTO-9 drive cannot take an LTO-7 cartridge"},
        {{"insert", dir, "drive0", "--generation", "nine"}, "--generation needs a whole number"},
        {{"insert", dir, "drive0", "--colour", "red"}, "unknown option: --colour"},
        {{"add", dir, "drive7", "--generation", "4"}, "--generation needs a whole number from 5 to 10"},
        {{"add", dir, "drive7", "--sas", "--iscsi", "10.0.0.1"}, "--sas and --iscsi exclude each other"},
        {{"add", dir, "drive7", "--generation", "7", "--target", "2"},
         "a unit with serial number 10WT017002 exists already (drive2): give another --target"},
        {{"init", dir}, "a chassis exists already at"},
        {{"init", dir, "--force", "--time-scale", "-2"}, "the time scale must be a positive number"},
        {{"set", dir, "drive2", "dumpSize=1e20"}, "dumpSize"},
        {{"set", dir, "drive2", "noSuchField=1"}, "noSuchField is not a field that can be set"},
        {{"set", dir, "drive2", "cartridge.nativeCapacityBytes=5"}, "is not a field that can be set"},
        {{"set", dir, "drive2", "microcodeRestart=\"Away\""},
         "cannot set that: impossible value: microcodeRestart \"Away\" is not reset, away or quiet"},
        {{"alert", dir, "drive2", "70"}, "TapeAlert flags are 1 to 64"},
        {{"show", dir, "nosuch"}, "nosuch: no such unit"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {sim};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = test::runProcess(argv);
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Nothing of that changed the chassis.
    EXPECT_EQ(env.chassis().load("drive2")->faults, sim::Faults{});
    EXPECT_EQ(env.chassis().load("drive2")->dumpSize, 256u * 1024);
    EXPECT_EQ(env.chassis().load("drive2")->microcodeRestart, "reset");
    EXPECT_FALSE(env.chassis().load("drive7"));
    // The restart's names are taken as written.
    ASSERT_EQ(test::runProcess({sim, "set", dir, "drive2", "microcodeRestart=\"away\""}).exitCode, 0);
    EXPECT_EQ(env.chassis().load("drive2")->microcodeRestart, "away");

    // Without --target a new drive takes the lowest free target, and with it
    // an identity of its own.
    ASSERT_EQ(test::runProcess({sim, "add", dir, "drive7"}).exitCode, 0);
    EXPECT_EQ(env.chassis().load("drive7")->targetID, 3);
    EXPECT_EQ(env.chassis().load("drive7")->serial, "10WT019003");

    // An LTO-5 cartridge in the LTO-7 drive is read-only to it.
    auto r = test::runProcess({sim, "insert", dir, "drive2", "--generation", "5", "--loaded"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("read-only in this LTO-7 drive"), std::string::npos) << r.out;
    env.update("drive2", [](sim::DriveState &s) {
        s.activity = "idle";
        s.unitAttentions.clear();
    });
    const std::vector<std::uint8_t> block(16);
    auto write = sendCommand(userClientOf(2), {0x0A, 0, 0, 0, 16, 0}, 0, block);
    EXPECT_EQ(write.sense[2] & 0x0F, 7);  // DATA PROTECT
    EXPECT_EQ(write.sense[12], 0x27);

    // With --force, init replaces the chassis; a time-out is a status too.
    EXPECT_EQ(test::runProcess({sim, "init", dir, "--force", "--time-scale", "1000"}).exitCode, 0);
    EXPECT_EQ(env.chassis().load("drive0")->cartridgeState, "loaded");
    EXPECT_EQ(test::runProcess({sim, "fault", dir, "drive1", "status", "timeout", "--count", "1"}).exitCode, 0);
    EXPECT_EQ(env.chassis().load("drive1")->faults.status, platform::kTaskStatusProtocolTimeout);
}

// korvane-sim list names active faults and the program that holds a drive.
TEST(SimTool, ListShowsFaultsAndHolders)
{
    test::TestEnvironment env;
    const std::string sim = test::builtProgram("korvane-sim");
    ASSERT_EQ(test::runProcess({sim, "fault", env.simDir(), "drive1", "status", "0x02", "--count", "3",
                                "--opcode", "0x4D"}).exitCode, 0);
    ASSERT_EQ(test::runProcess({sim, "fault", env.simDir(), "drive2", "plugIn", "0xE00002BE"}).exitCode, 0);
    test::DriveHolder holder(env.simDir(), "drive0");
    ASSERT_TRUE(holder.holding());
    const auto list = test::runProcess({sim, "list", env.simDir()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto line = [&](const std::string &unit) {
        const auto at = list.out.find(unit + " ");
        return at == std::string::npos ? std::string() : list.out.substr(at, list.out.find('\n', at) - at);
    };
    EXPECT_NE(line("drive0").find("held by korvane-sim (pid "), std::string::npos) << list.out;
    EXPECT_NE(line("drive1").find("faults: status 02h on 4Dh (3 left)"), std::string::npos) << list.out;
    EXPECT_NE(line("drive2").find("faults: plugIn 0xE00002BE"), std::string::npos) << list.out;
    EXPECT_EQ(line("drive2").find("held by"), std::string::npos) << list.out;
}

// The demo's drives each have their own identity.
TEST(SimFigures, DemoDrivesHaveTheirOwnIdentity)
{
    std::vector<sim::DriveState> units;
    ASSERT_TRUE(sim::presetUnits("demo", units));
    std::set<std::string> parts, dates, levels;
    for (const auto &u : units)
        if (u.peripheralType == 1) {
            parts.insert(u.partNumber);
            dates.insert(u.manufactureDate);
            levels.insert(u.ecLevel);
        }
    EXPECT_EQ(parts.size(), 3u);
    EXPECT_EQ(dates.size(), 3u);
    EXPECT_EQ(levels.size(), 3u);
}
