// The ITDT runs against the stand-in itdt on the simulated chassis.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

#include "sim/firmware_offer.h"
#include "sim/media.h"
#include "tools/itdt_command_runner.h"
#include "tools_test_support.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Makes drive0's cartridge an unpartitioned one, ready for a test.
void unpartition(const TestEnvironment &env)
{
    env.update("drive0", [](sim::DriveState &d) {
        d.cartridge->ltfsFormatted = false;
        d.cartridge->partitions = 1;
    });
}

struct Lines {
    std::mutex m;
    QStringList lines;
    LineCallback callback()
    {
        return [this](const QString &l) {
            std::lock_guard lock(m);
            lines << l;
        };
    }
};

}  // namespace

TEST(ITDTRuns, ScanListsTheSimulatedDrives)
{
    TestEnvironment env;
    const auto drives = ITDTCommandRunner::scan();
    ASSERT_EQ(drives.size(), 3);
    EXPECT_EQ(drives[0], (ITDTScanResult{"tape0", QString::fromStdString(env.chassis().load("drive0")->serial),
                                         "ULTRIUM-HH9", "S9A1", "H0-B0-T0-L0", 0}));
    EXPECT_EQ(drives[1].hbtlAddress, QStringLiteral("H1-B0-T1-L0"));
    EXPECT_EQ(drives[1].hbaIndex, 1);
    EXPECT_EQ(toolCalls(env), QStringList{"itdt\tscan"});

    // Without ITDT the scan is an empty list and one failure line.
    std::filesystem::remove(env.toolRoot() + ITDTCommandRunner::kITDTPath);
    SystemLogCapture log;
    EXPECT_TRUE(ITDTCommandRunner::scan().isEmpty());
    EXPECT_EQ(log.lines().filter(QStringLiteral("itdt scan failed (exit -1): Failed to launch: ")).size(), 1);
}

TEST(ITDTRuns, TestRunStreamsLinesAndLeavesResultFiles)
{
    TestEnvironment env;
    unpartition(env);
    QTemporaryDir folder;
    Lines seen;
    const auto r = ITDTCommandRunner::runTest(QStringLiteral("systemtest"), QStringLiteral("tape0"),
                                              folder.path(), {QStringLiteral("-extra")}, 600,
                                              seen.callback());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.standardOutput.contains(QStringLiteral("Result:PASSED")));
    EXPECT_EQ(ITDTCommandRunner::parseThroughputRows(r.standardOutput).size(), 4);
    EXPECT_EQ(ITDTCommandRunner::parseThroughputRows(seen.lines.join(u'\n')).size(), 4);
    EXPECT_TRUE(seen.lines.contains(QStringLiteral("Result:PASSED")));
    EXPECT_EQ(ITDTCommandRunner::blzFiles(folder.path()).size(), 1);
    const QStringList call{"itdt", "-LL", "Errors", "-R", folder.path(), "-LP",
                           folder.path(), "-f", "tape0", "systemtest", "-extra"};
    EXPECT_EQ(toolCalls(env), QStringList{call.join(u'\t')});

    // The standard test reports the drive's temperatures and fencing limits.
    const auto standard = ITDTCommandRunner::runTest(QStringLiteral("standardtest"), QStringLiteral("tape0"),
                                                     folder.path(), {QStringLiteral("-forcedataoverwrite")},
                                                     7200, {});
    EXPECT_EQ(standard.exitCode, 0);
    for (const char *key : {"Result:PASSED", "\nThermal Value:", "Max Thermal Value:", "\nFencing Threshold:",
                            "Fencing Removal Threshold:"})
        EXPECT_TRUE(standard.standardOutput.contains(QLatin1String(key))) << key;

    // The log retrieval's dump, under its own name and argument order.
    QTemporaryDir dumpFolder;
    Lines dumpLines;
    const auto dump = ITDTCommandRunner::runStreamingTest(QStringLiteral("dump"), QStringLiteral("tape0"),
                                                          dumpFolder.path(), 300, {}, dumpLines.callback());
    EXPECT_EQ(dump.exitCode, 0);
    ASSERT_EQ(ITDTCommandRunner::resultFiles(dumpFolder.path()).size(), 1);
    EXPECT_TRUE(ITDTCommandRunner::resultFiles(dumpFolder.path()).front().endsWith(QStringLiteral(".dmp")));
    EXPECT_FALSE(dumpLines.lines.isEmpty());
    EXPECT_EQ(toolCalls(env).last(),
              QStringList({"itdt", "-LL", "Errors", "-R", dumpFolder.path(), "-LP", dumpFolder.path(), "-f",
                           "tape0", "dump"})
                  .join(u'\t'));

    // A partitioned cartridge: ITDT's own exit code 60 and its text; an HBTL
    // address reaches the same drive.
    env.update("drive0", [](sim::DriveState &d) { d.cartridge->partitions = 2; });
    const auto p = ITDTCommandRunner::runTest(QStringLiteral("standardtest"), QStringLiteral("H0-B0-T0-L0"),
                                              folder.path(), {}, 600, {});
    EXPECT_EQ(p.exitCode, 60);
    EXPECT_TRUE(p.standardOutput.contains(QStringLiteral("CARTRIDGE IS PARTITIONED")));
}

TEST(ITDTRuns, TestRunTimeOutKeepsTheLinesReadBeforeTheKill)
{
    TestEnvironment env;
    ShortTimings timings;
    std::ofstream(env.simDir() + "/hang-itdt") << "ignore-term";
    QTemporaryDir folder;
    Lines seen;
    // The deadline leaves the stand-in ample time to print its line first,
    // also on a loaded machine.
    const auto r = ITDTCommandRunner::runTest(QStringLiteral("fullwrite"), QStringLiteral("tape0"),
                                              folder.path(), {}, kHangingRunTimeout, seen.callback());
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.standardOutput, QStringLiteral("itdt: working..."));
    EXPECT_EQ(seen.lines, QStringList{"itdt: working..."});
}

TEST(ITDTRuns, DriveInUseAndMissingITDT)
{
    TestEnvironment env;
    unpartition(env);
    QTemporaryDir folder;
    {
        sim::FileLock held(env.chassis().exclusivePath("drive0"), true, false);
        ASSERT_TRUE(held.held());
        const auto r = ITDTCommandRunner::runTest(QStringLiteral("systemtest"), QStringLiteral("tape0"),
                                                  folder.path(), {}, 600, {});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.errorOutput.contains(QStringLiteral("Device or resource busy")));
    }
    std::filesystem::remove(env.toolRoot() + ITDTCommandRunner::kITDTPath);
    const auto r = ITDTCommandRunner::runTest(QStringLiteral("systemtest"), QStringLiteral("tape0"),
                                              folder.path(), {}, 600, {});
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_TRUE(r.errorOutput.startsWith(QStringLiteral("Failed to launch itdt: ")));
    const auto f = ITDTCommandRunner::upgradeFirmware(QStringLiteral("tape0"), QStringLiteral("/x.ro"),
                                                      folder.path(), {});
    EXPECT_TRUE(f.errorOutput.startsWith(QStringLiteral("Failed to launch itdt: ")));
    EXPECT_TRUE(ITDTCommandRunner::resetTDS(QStringLiteral("tape0")).errorOutput.startsWith(
        QStringLiteral("Failed to launch: ")));
}

void writeBytes(const QString &path, const std::vector<unsigned char> &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

TEST(ITDTRuns, ResetTDSAndFirmwareDownload)
{
    TestEnvironment env;
    const auto r = ITDTCommandRunner::resetTDS(QStringLiteral("tape0"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(env.chassis().load("drive0")->cartridge->newMedia);

    QTemporaryDir folder;
    QDir().mkpath(folder.filePath(QStringLiteral("fw files")));
    const QString firmware = folder.filePath(QStringLiteral("fw files/LTO9_N1C0_sas_hh.fmrz"));
    writeBytes(firmware, sim::firmwareContainer("N1C0", 0x250 + 300'000));
    Lines seen;
    const auto u = ITDTCommandRunner::upgradeFirmware(QStringLiteral("tape0"), firmware, folder.path(),
                                                      seen.callback());
    EXPECT_EQ(u.exitCode, 0);
    EXPECT_TRUE(seen.lines.contains(QStringLiteral("Downloading microcode ... 100%")));
    EXPECT_EQ(env.chassis().load("drive0")->revision, "N1C0");

    const auto calls = toolCalls(env);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], QStringLiteral("itdt\t-ll\tc\t-f\ttape0\trmp"));
    EXPECT_EQ(calls[1], QStringList({"itdt", "-ll", "c", "-R", folder.path(), "-LP", folder.path(), "-f",
                                     "tape0", "ucode", firmware})
                            .join(u'\t'));
}

// A file the drive would not take is never flashed: ITDT refuses a container
// that fails its checks, and the drive refuses an image that is not one of
// its own (the 8-byte file a user picked by hand among them); the drive keeps
// its firmware and is not reset.
TEST(ITDTRuns, AFirmwareFileTheDriveRefusesIsNotFlashed)
{
    TestEnvironment env;
    const std::string before = env.chassis().load("drive0")->revision;
    auto container = sim::firmwareContainer("N1C0", 0x250 + 4096);
    auto noSegments = container;
    std::fill(noSegments.begin() + 0x50, noSegments.begin() + 0x70, 0);
    auto outOfBounds = container;
    outOfBounds[0x50 + 12] = 0x7F;
    // The right layout, two bytes of its image altered.
    auto altered = container;
    altered[0x250 + 100] ^= 0x01;
    altered[0x250 + 3000] ^= 0x80;
    const struct {
        const char *name;
        std::vector<unsigned char> bytes;
        const char *error;
    } cases[] = {
        {"LTO9_N1C0_sas_hh.fmrz", {'G', 'A', 'R', 'B', 'A', 'G', 'E', '!'},
         "Microcode download failed: the drive rejected the image at offset 0 (Sense Key 0x05, ASC/ASCQ 0x26/0x00)"},
        {"LTO9_N1C0_sas_hh.ro", std::vector<unsigned char>(4096, 'F'),
         "Microcode download failed: the drive rejected the image at offset 0 (Sense Key 0x05, ASC/ASCQ 0x26/0x00)"},
        {"LTO9_N1C0_sas_hh.fmrz", altered,
         "Microcode download failed: the drive rejected the image at offset 0 (Sense Key 0x05, ASC/ASCQ 0x26/0x00)"},
        {"LTO9_N1C0_sas_hh.fmrz", std::vector<unsigned char>(100, 0x48), "fmrz: file too small (100 bytes)"},
        {"LTO9_N1C0_sas_hh.fmrz", noSegments, "fmrz: 'ramf' segment not found"},
        {"LTO9_N1C0_sas_hh.fmrz", outOfBounds, "fmrz: segment 'ramf' out of bounds"},
    };
    QTemporaryDir folder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        const QString file = folder.filePath(QLatin1String(c.name));
        writeBytes(file, c.bytes);
        Lines seen;
        const auto r = ITDTCommandRunner::upgradeFirmware(QStringLiteral("tape0"), file, folder.path(), seen.callback());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.errorOutput.contains(QLatin1String(c.error))) << r.errorOutput.toStdString();
        EXPECT_FALSE(r.standardOutput.contains(QStringLiteral("completed successfully")));
        const auto state = env.chassis().load("drive0");
        EXPECT_EQ(state->revision, before);
        EXPECT_TRUE(state->unitAttentions.empty());
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("ucode.blz"))));
    }
}


// Only the drive's restart says it took the image. A header that promises
// more bytes than the file holds leaves the drive waiting for the rest after
// the file's last piece: no reset, the drive keeps its firmware, and ITDT
// fails. An image followed by more bytes in its segment is complete before
// the file ends: the drive takes it, restarts on that piece and reports the
// container's version, ITDT sends nothing more and succeeds. Attentions the
// drive holds from before are all taken first; a reset that still answers an
// early piece (more than ITDT takes) leaves the drive on its firmware and is
// a failure.
TEST(ITDTRuns, TheDrivesRestartSaysWhetherItTookTheImage)
{
    TestEnvironment env;
    const std::string before = env.chassis().load("drive0")->revision;
    const auto setBE32 = [](std::vector<unsigned char> &b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + std::size_t(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    auto promisesMore = sim::firmwareContainer("N1C0", 0x250 + 300'000);
    setBE32(promisesMore, 0x250, 400'000);  // the image's own length
    auto followedByMore = sim::firmwareContainer("N1C0", 0x250 + 100'000);
    followedByMore.resize(0x250 + 400'000, 0xEE);
    setBE32(followedByMore, 0x50 + 12, 400'000);  // the ramf segment's size
    const auto good = sim::firmwareContainer("N1C0", 0x250 + 300'000);
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> fiveHeld = {
        {0x28, 0x00}, {0x28, 0x00}, {0x2A, 0x01}, {0x28, 0x00}, {0x29, 0x00}};
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> manyResets(17, {0x29, 0x00});
    const struct {
        const char *name;
        std::vector<unsigned char> bytes;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> held;  // unit attentions from before
        int exitCode;
        std::string revision;
        std::uint64_t received;  // bytes the drive received
        QString says;
    } cases[] = {
        {"header longer than the file", promisesMore, {}, 1, before, 300'000,
         QStringLiteral("Microcode download failed: the drive did not activate the image after 300000 bytes; it "
                        "reports firmware revision ")
             + QString::fromStdString(before)
             + QStringLiteral(", not the container's N1C0 and keeps its current firmware")},
        {"image followed by more bytes", followedByMore, {}, 0, "N1C0", 262'144,
         QStringLiteral("The drive activated the image after 262144 of 400000 bytes; the remaining 137856 bytes "
                        "were not sent")},
        {"five attentions held from before", good, fiveHeld, 0, "N1C0", 300'000,
         QStringLiteral("Microcode download completed successfully")},
        {"a reset from before answers the first piece", good, manyResets, 1, before, 0,
         QStringLiteral("Microcode download failed: the drive reset at offset 0 before the image was complete (Sense "
                        "Key 0x06, ASC/ASCQ 0x29/0x00); it reports firmware revision ")
             + QString::fromStdString(before)
             + QStringLiteral(", not the container's N1C0 and keeps its current firmware")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        env.update("drive0", [&](sim::DriveState &d) {
            d.revision = before;
            d.microcodeLength = 0;
            d.microcodeBytes = 0;
            d.unitAttentions = c.held;
        });
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("LTO9_N1C0_sas_hh.fmrz"));
        writeBytes(file, c.bytes);
        Lines seen;
        const auto r = ITDTCommandRunner::upgradeFirmware(QStringLiteral("tape0"), file, folder.path(), seen.callback());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.standardOutput.toStdString() << r.errorOutput.toStdString();
        EXPECT_TRUE(seen.lines.contains(c.says)) << seen.lines.join(u'\n').toStdString();
        EXPECT_EQ(r.standardOutput.contains(QStringLiteral("completed successfully")), c.exitCode == 0);
        EXPECT_EQ(QFile::exists(folder.filePath(QStringLiteral("ucode.blz"))), c.exitCode == 0);
        const auto state = env.chassis().load("drive0");
        EXPECT_EQ(state->revision, c.revision);
        EXPECT_EQ(state->microcodeBytes, c.received);
        // A reset for the next host command only when the drive restarted.
        EXPECT_EQ(state->unitAttentions.empty(), c.exitCode != 0);
    }
}

// No answer to a piece says whether the drive took the image: ITDT watches
// the drive restart and the revision it then reports decides. "waits" is an
// image whose header promises more bytes than the file holds (the drive
// never takes it, whatever it answers meanwhile); "takes" is one it takes.
TEST(ITDTRuns, TheRevisionTheDriveReportsAfterTheDownloadDecides)
{
    TestEnvironment env;
    auto waits = sim::firmwareContainer("N1C0", 0x250 + 300'000);
    for (int i = 0; i < 4; ++i)  // the image's own length: 256 KiB more than the file holds
        waits[0x250 + std::size_t(i)] = static_cast<unsigned char>((300'000 + 262'144) >> (24 - 8 * i));
    const auto takes = sim::firmwareContainer("N1C0", 0x250 + 300'000);
    const std::string drive0 = env.chassis().load("drive0")->revision;
    const std::string drive1 = env.chassis().load("drive1")->revision;
    // The version drive0 runs, flashed again: an image it never takes, and
    // one of three pieces that it takes.
    auto sameWaits = sim::firmwareContainer(drive0, 0x250 + 300'000);
    std::copy(waits.begin() + 0x250, waits.begin() + 0x254, sameWaits.begin() + 0x250);
    const auto sameTakes = sim::firmwareContainer(drive0, 0x250 + 600'000);
    // An image of 100000 bytes at the start of a segment of three pieces: the
    // drive takes it with the first.
    auto shortImage = sim::firmwareContainer("N1C0", 0x250 + 100'000);
    shortImage.resize(0x250 + 600'000, 0xEE);
    for (int i = 0; i < 4; ++i)  // the ramf segment's size
        shortImage[0x50 + 12 + std::size_t(i)] = static_cast<unsigned char>(600'000 >> (24 - 8 * i));
    // The image alone, without its container.
    const std::vector<unsigned char> bare(takes.begin() + 0x250, takes.end());
    const auto sense = fixedSense;
    // A status to the watch's TEST UNIT READY questions, after the one that
    // takes the attentions held from before.
    const auto answers = [](std::uint32_t status, sim::Bytes sense, int count, int opcode = 0x00, int skip = 1) {
        return [=](sim::DriveState &s) { injectStatus(s, status, sense, count, opcode, skip); };
    };
    const auto restarts = [](const char *how, std::int64_t awayMs) {
        return [=](sim::DriveState &s) {
            s.microcodeRestart = how;
            s.microcodeRestartAwayMs = awayMs;
        };
    };
    // A status to every command once the image has gone: the revision
    // asked before, the attentions' question and the two pieces pass.
    const auto answersEverything = [](std::uint32_t status) {
        return [=](sim::DriveState &s) { injectStatus(s, status, {}, -1, -1, 4); };
    };
    const auto kept = [](const std::string &revision) {
        return QStringLiteral("Microcode download failed: the drive did not activate the image after 300000 bytes; "
                              "it reports firmware revision ")
               + QString::fromStdString(revision)
               + QStringLiteral(", not the container's N1C0 and keeps its current firmware");
    };
    const QString containers = QStringLiteral("The drive reports firmware revision N1C0, the container's version");
    const QString notConfirmed = QStringLiteral("Microcode download not confirmed after 300000 bytes: ");
    const QString cannotTell = QStringLiteral("; ITDT cannot tell whether the drive took the image");
    const QString shortTaken = QStringLiteral(
        "The drive activated the image after 262144 of 600000 bytes; the remaining 75712 bytes were not sent");
    const std::uint32_t timedOut = 0xFFFFFFFE;  // the transport's time-out
    // The drive took the short image with the first piece and restarts
    // (`how`); the next piece meets it away: no answer.
    const auto shortRestart = [&](const char *how, sim::Bytes pieceAnswer) {
        return [=](sim::DriveState &s) {
            restarts(how, 1)(s);
            injectStatus(s, 0x02, pieceAnswer, 1, 0x3B, 1);
        };
    };
    const struct {
        const char *name;
        const char *unit;
        std::vector<unsigned char> bytes;
        std::function<void(sim::DriveState &)> setUp;
        int exitCode;
        QString says;
        std::string revision;
        const char *file = "LTO9_N1C0_sas_hh.fmrz";
        bool watched = true;  // the drive is watched for its restart
    } cases[] = {
        {"BUSY to every command after the last piece", "drive0", waits, answersEverything(0x08), 1,
         notConfirmed + QStringLiteral("the drive answered INQUIRY with BUSY") + cannotTell, drive0},
        {"RESERVATION CONFLICT to every command after the last piece", "drive0", waits, answersEverything(0x18), 1,
         notConfirmed + QStringLiteral("the drive answered INQUIRY with RESERVATION CONFLICT") + cannotTell, drive0},
        {"a blank revision", "drive0", waits, [](sim::DriveState &s) { s.revision = "    "; }, 1,
         QStringLiteral("Microcode download failed: the drive did not activate the image after 300000 bytes; "
                        "it reports firmware revision (blank), not the container's N1C0 and keeps its current "
                        "firmware"),
         "    "},
        // The watch's questions get no answer throughout while INQUIRY
        // answers: the revision is asked all the same.
        {"no sense to every question of the watch", "drive0", waits, answers(0x02, {}, -1), 1, kept(drive0), drive0},
        {"every question of the watch timed out", "drive0", waits, answers(timedOut, {}, -1), 1, kept(drive0),
         drive0},
        // The version the drive runs: only a restart shows that it took it.
        {"the same version, never taken", "drive0", sameWaits, [](sim::DriveState &) {}, 1,
         notConfirmed + QStringLiteral("the drive reports firmware revision ") + QString::fromStdString(drive0)
             + QStringLiteral(", the container's version, which it ran before, and showed no restart") + cannotTell,
         drive0},
        {"the same version, a reset from elsewhere on the first piece", "drive0", sameTakes,
         answers(0x02, sense(6, 0x29, 0), 1, 0x3B, 0), 1,
         QStringLiteral("Microcode download failed: the drive reset at offset 0 before the image was complete (Sense "
                        "Key 0x06, ASC/ASCQ 0x29/0x00); it reports firmware revision ")
             + QString::fromStdString(drive0) + QStringLiteral(", the container's version, which it ran before"),
         drive0},
        {"the same version, taken", "drive0", sameTakes, [](sim::DriveState &) {}, 0,
         QStringLiteral("The drive reports firmware revision ") + QString::fromStdString(drive0)
             + QStringLiteral(", the container's version"),
         drive0},
        // An image shorter than its segment, taken by a drive that restarts
        // after the first piece.
        {"a short image, away with its reset", "drive0", shortImage, shortRestart("away", {}), 0, shortTaken,
         "N1C0"},
        {"a short image, away without a reset", "drive0", shortImage, shortRestart("quiet", {}), 0, shortTaken,
         "N1C0"},
        {"a short image, back without a reset", "drive0", shortImage, shortRestart("quiet", sense(5, 0x24, 0)), 0,
         shortTaken, "N1C0", "LTO9_N1C0_sas_hh.fmrz", false},
        // The image alone, after an INQUIRY that failed: the drive runs it,
        // but nothing says what it ran before.
        {"a bare image after a failed INQUIRY", "drive0", bare, answers(0x08, {}, 5, 0x12, 0), 1,
         QStringLiteral("Microcode download not confirmed after 300000 bytes: the drive reports firmware revision "
                        "N1C0; what it ran before the download is not known")
             + cannotTell,
         "N1C0", "LTO9_N1C0_sas_hh.ro"},
        {"a seated cartridge", "drive1", waits, [](sim::DriveState &s) { s.cartridgeState = "seated"; }, 1,
         kept(drive1), drive1},
        {"becoming ready three times, then GOOD", "drive0", waits, answers(0x02, sense(2, 4, 1), 3), 1, kept(drive0),
         drive0},
        {"becoming ready throughout", "drive0", waits, answers(0x02, sense(2, 4, 1), -1), 1, kept(drive0), drive0},
        {"a reset from elsewhere answers the last piece", "drive0", waits,
         answers(0x02, sense(6, 0x29, 0), 1, 0x3B, 1), 1, kept(drive0), drive0},
        {"off the bus, then its reset", "drive0", takes, restarts("away", 30'000), 0, containers, "N1C0"},
        {"back without a reset, on the new revision", "drive0", takes, restarts("quiet", 30'000), 0, containers,
         "N1C0"},
        {"off the bus past the wait", "drive0", takes, restarts("away", 3'600'000), 0,
         QStringLiteral("The drive is off the bus, restarting; rescan it to confirm its firmware level"), "N1C0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string own = c.unit == std::string("drive1") ? drive1 : drive0;
        env.update(c.unit, [&](sim::DriveState &d) {
            beforeADownload(d, own);
            c.setUp(d);
        });
        QTemporaryDir folder;
        const QString file = folder.filePath(QLatin1String(c.file));
        writeBytes(file, c.bytes);
        Lines seen;
        const QString device = c.unit == std::string("drive1") ? QStringLiteral("tape1") : QStringLiteral("tape0");
        const auto r = ITDTCommandRunner::upgradeFirmware(device, file, folder.path(), seen.callback());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.standardOutput.toStdString() << r.errorOutput.toStdString();
        EXPECT_TRUE(seen.lines.contains(c.says)) << seen.lines.join(u'\n').toStdString();
        EXPECT_EQ(seen.lines.contains(QStringLiteral("Waiting for the drive to restart ...")), c.watched);
        EXPECT_EQ(r.standardOutput.contains(QStringLiteral("completed successfully")), c.exitCode == 0);
        // Never a drive that keeps its firmware where that cannot be told.
        EXPECT_FALSE(seen.lines.join(u'\n').contains(QStringLiteral("not confirmed"))
                     && seen.lines.join(u'\n').contains(QStringLiteral("keeps its current firmware")));
        env.update(c.unit, [](sim::DriveState &d) {
            d.offBusUntilMs = 0;
            d.faults = {};
        });
        EXPECT_EQ(env.chassis().load(c.unit)->revision, c.revision);
    }
}

// A path ITDT cannot read as a file (a folder, a file whose read fails) is
// refused with its reason and status 1; nothing reaches the drive.
TEST(ITDTRuns, AFirmwarePathThatCannotBeReadIsRefused)
{
    TestEnvironment env;
    const std::string before = env.chassis().load("drive0")->revision;
    QTemporaryDir folder;
    const QString directory = folder.filePath(QStringLiteral("LTO9_N1C0_sas_hh.fmrz"));
    ASSERT_TRUE(QDir().mkpath(directory));
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {directory, QStringLiteral("Unable to open microcode file ") + directory + QStringLiteral(": Is a directory")},
        // Reading a process's memory from address 0 fails with an I/O error.
        {QStringLiteral("/proc/self/mem"), QStringLiteral("Unable to read microcode file /proc/self/mem: ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Lines seen;
        const auto r = ITDTCommandRunner::upgradeFirmware(QStringLiteral("tape0"), c.path, folder.path(),
                                                          seen.callback());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.errorOutput.startsWith(c.error)) << r.errorOutput.toStdString();
        const auto state = env.chassis().load("drive0");
        EXPECT_EQ(state->revision, before);
        EXPECT_EQ(state->microcodeBytes, 0u);
        EXPECT_TRUE(state->unitAttentions.empty());
    }
}
