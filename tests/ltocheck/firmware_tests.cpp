// ucode: microcode download from a firmware container.
#include <algorithm>
#include <functional>

#include "firmware_container.h"
#include "ltocheck_test_support.h"
#include "platform/scsi_task.h"
#include "sim/state.h"

using namespace korvane;
using korvane::test::Bytes;
using korvane::test::FirmwareContainer;
using korvane::test::LtocheckTest;

namespace {

std::string str(const char8_t *text)
{
    return reinterpret_cast<const char *>(text);
}

// The line that ends the progress line once the image has gone, and the
// wait for the drive that follows it.
const std::string kWaiting = std::string("\r") + std::string(70, ' ') + "\n"
                             + "Waiting for the drive to restart and report its firmware revision...\n";

std::string notTaken(const std::string &revision, const std::string &version)
{
    return str(u8"Firmware download not taken: the drive reports firmware revision '") + revision
           + str(u8"', not the container's '") + version + str(u8"' — it keeps its current firmware\n");
}

const std::string kUpdated = "Firmware Update: OK\n"
                             "NOTE: Rescan the drive after 30-60 seconds to confirm new firmware level.\n";

class FirmwareTest : public LtocheckTest {
protected:
    std::string write(const Bytes &bytes, const std::string &name = "fw.fmrz") const
    {
        return test::writeTempFile(env.root(), name, std::string(bytes.begin(), bytes.end()));
    }
};

}  // namespace

TEST_F(FirmwareTest, DownloadsTheRamfSegmentOnly)
{
    captureCommands();
    FirmwareContainer c;
    c.segments = {{"fcod", Bytes(64, 0xFC)},
                  {"ramf", test::microcodeImage(262144 + 3, "S9B2")},
                  {"pcod", Bytes(32, 0xDC)}};
    const std::string path = write(c.build());
    const auto r = ltocheck({"ucode", "0", path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, str(u8"Updating firmware on drive 0 from ") + path + "...\n" + str(
        u8"fmrz: version 'S9B2', 3 segment(s):\n"
        u8"  [0] 'fcod'  abs_offset=0x00000250  size=64 bytes\n"
        u8"  [1] 'ramf'  abs_offset=0x00000290  size=262147 bytes\n"
        u8"  [2] 'pcod'  abs_offset=0x00040293  size=32 bytes\n"
        u8"fmrz: using 'ramf' payload at abs 0x00000290, 262147 bytes\n"
        u8"fmrz: WARNING — 'fcod' segment present (64 bytes) but NOT sent (awaiting IBM OEM confirmation of "
        u8"required segment order)\n"
        u8"fmrz: WARNING — 'pcod' segment present (32 bytes) but NOT sent (awaiting IBM OEM confirmation of "
        u8"required segment order)\n"
        u8"Tape is loaded — ejecting before firmware update...\n"
        u8"Tape ejected.\n"
        u8"Running drive self-test...\n"
        u8"Self-test: PASSED\n"
        u8"Initializing device...\n"
        u8"Downloading microcode (262147 bytes)...\n"
        u8"\rDownloading: 262144 / 262147 bytes (100%)"
        u8"\r                                                                      \n"
        u8"Waiting for the drive to restart and report its firmware revision...\n"
        u8"Drive rebooting (SK=0x06 ASC=0x29 — normal).\n"
        u8"The drive reports firmware revision 'S9B2', the container's version\n"
        u8"\rDownloading: 262147 / 262147 bytes (100%)  \n"
        u8"Firmware Update: OK\n"
        u8"NOTE: Rescan the drive after 30-60 seconds to confirm new firmware level.\n"));

    // Two WRITE BUFFER commands: 40000h bytes at 0, then the 3 last bytes
    // padded to 4. The drive took the image and runs its new revision.
    std::vector<std::string> writes;
    for (const auto &cdb : commandsSentTo("drive0"))
        if (cdb.rfind("3B", 0) == 0)
            writes.push_back(cdb);
    EXPECT_EQ(writes, (std::vector<std::string>{"3B0700000000040000" "00", "3B0700040000000004" "00"}));
    const auto state = env.chassis().load("drive0");
    EXPECT_EQ(state->revision, "S9B2");
    EXPECT_EQ(state->microcodeBytes, 262148u);
    EXPECT_EQ(state->cartridgeState, "none");
}

// The container's version and segment names are the file's own bytes:
// control characters in them are printed escaped.
TEST_F(FirmwareTest, ContainerTextsArePrintedEscaped)
{
    FirmwareContainer c;
    c.version = "S\x1b[2";
    c.segments = {{"\n## ", Bytes(16, 0xFC)}, {"ramf", test::microcodeImage(64, "S9B2")}, {"pc\x07\x7f", Bytes(8, 0)}};
    const auto r = ltocheck({"ucode", "0", write(c.build())});
    EXPECT_NE(r.out.find("fmrz: version 'S\\x1b[2', 3 segment(s):\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  [0] '\\n## '  abs_offset="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  [2] 'pc\\x07\\x7f'  abs_offset="), std::string::npos) << r.out;
    for (const char c : r.out + r.err)
        EXPECT_TRUE(c == '\n' || c == '\r' || ((unsigned char)c >= 0x20 && c != 0x7F)) << int(c);
    EXPECT_EQ(r.out.find("\n## "), std::string::npos);
}

TEST_F(FirmwareTest, ChunksOfAQuarterMebibyte)
{
    captureCommands();
    FirmwareContainer c;
    c.segments = {{"ramf", test::microcodeImage(600000, "S9B3")}};
    const auto r = ltocheck({"ucode", "2", write(c.build())});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // No cartridge in drive 2: no eject.
    EXPECT_EQ(r.out.find("ejecting"), std::string::npos);
    std::vector<std::string> writes;
    for (const auto &cdb : commandsSentTo("drive2"))
        if (cdb.rfind("3B", 0) == 0)
            writes.push_back(cdb);
    EXPECT_EQ(writes, (std::vector<std::string>{"3B0700000000040000" "00", "3B0700040000040000" "00",
                                                "3B07000800000127C0" "00"}));
}

TEST_F(FirmwareTest, FailuresDuringTheDownload)
{
    FirmwareContainer c;
    c.segments = {{"ramf", test::microcodeImage(600000, "S9B3")}};
    const std::string path = write(c.build());
    const std::string own = env.chassis().load("drive2")->revision;
    const std::string keeps = str(u8"The drive reports firmware revision '") + own
                              + str(u8"', not the container's 'S9B2' — it did not take the image\n");
    const struct {
        const char *name;
        int skip;  // WRITE BUFFER commands that pass first
        std::uint8_t byte2, asc, ascq;
        int exitCode;
        std::string tail;
    } cases[] = {
        // A reset before the last piece is a failure at that piece: a bus
        // reset, a power-on or another initiator's reset reads the same. The
        // drive still runs its own revision, not the container's.
        {"a reset on the first of three chunks", 0, 0x06, 0x29, 0x00, 1,
         "Downloading microcode (600000 bytes)...\n" + kWaiting
             + "Firmware download failed at offset 0 (SK=0x06 ASC=0x29 ASCQ=0x00)\n" + keeps},
        {"a reset on the second of three chunks", 1, 0x06, 0x29, 0x00, 1,
         "\rDownloading: 262144 / 600000 bytes (44%)" + kWaiting
             + "Firmware download failed at offset 262144 (SK=0x06 ASC=0x29 ASCQ=0x00)\n" + keeps},
        {"a medium error on the last chunk is a failure", 2, 0x03, 0x11, 0x00, 1,
         "\rDownloading: 262144 / 600000 bytes (44%)\rDownloading: 524288 / 600000 bytes (87%)"
         "\nFirmware download failed at offset 524288 (SK=0x03 ASC=0x11 ASCQ=0x00)\n" + keeps},
        // The last piece answered as a restart answers, but the drive never
        // had it: once back, it reports the revision it ran before.
        {"becoming ready on the last chunk, the drive then on its own revision", 2, 0x02, 0x04, 0x01, 1,
         "\rDownloading: 262144 / 600000 bytes (44%)\rDownloading: 524288 / 600000 bytes (87%)" + kWaiting
             + notTaken(own, "S9B2")},
        {"no sense on the last chunk, the drive then on its own revision", 2, 0x00, 0x00, 0x00, 1,
         "\rDownloading: 262144 / 600000 bytes (44%)\rDownloading: 524288 / 600000 bytes (87%)" + kWaiting
             + notTaken(own, "S9B2")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        env.update("drive2", [](sim::DriveState &s) { s.microcodeLength = 0; });
        injectCheckCondition("drive2", 0x3B, c.byte2, c.asc, c.ascq, 1, c.skip);
        env.update("drive2", [&](sim::DriveState &s) { s.revision = own; });
        const auto r = ltocheck({"ucode", "2", path});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.tail.size())), c.tail) << r.out;
        if (c.exitCode != 0) {
            EXPECT_EQ(env.chassis().load("drive2")->revision, own);
        }
    }
}

// Only the drive's restart says it took the image. An image whose header
// promises more bytes than the file holds leaves the drive waiting for the
// rest: every piece ends GOOD, the drive does not restart and keeps its
// firmware, and the update is reported failed. An image followed by more
// bytes in its segment is complete before the file ends: the drive takes it
// and restarts on the piece that completes it, the rest is not sent, and the
// update is reported done. Unit attentions the drive held from before never
// read as that restart.
TEST_F(FirmwareTest, TheDrivesRestartSaysWhetherItTookTheImage)
{
    const std::string before = env.chassis().load("drive2")->revision;
    Bytes promisesMore = test::microcodeImage(300000, "S9B4");
    test::putBE32(promisesMore, 0, 400000);
    Bytes followedByMore = test::microcodeImage(100000, "S9B4");
    followedByMore.resize(400000, 0xEE);
    Bytes tailInLastPiece = test::microcodeImage(300000, "S9B4");
    tailInLastPiece.resize(300010, 0xEE);
    const struct {
        const char *name;
        Bytes ramf;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> pending;  // unit attentions held before
        int exitCode;
        std::string revision;
        std::size_t writes;
        std::string tail;
    } cases[] = {
        {"header longer than the file", promisesMore, {}, 1, before, 2,
         "\rDownloading: 262144 / 300000 bytes (87%)\rDownloading: 300000 / 300000 bytes (100%)" + kWaiting
             + notTaken(before, "S9B4")},
        {"image followed by more bytes", followedByMore, {}, 0, "S9B4", 1,
         "Downloading microcode (400000 bytes)...\n" + kWaiting
         + str(u8"Drive rebooting (SK=0x06 ASC=0x29 — normal).\n")
         + "The drive reports firmware revision 'S9B4', the container's version\n"
         + "\rDownloading: 262144 / 400000 bytes (66%)  \n"
         + str(u8"WARNING: the drive took the image after 262144 of 400000 bytes — the remaining 137856 bytes "
               u8"were not sent\n")
         + "Firmware Update: OK\nNOTE: Rescan the drive after 30-60 seconds to confirm new firmware level.\n"},
        {"more bytes inside the last piece", tailInLastPiece, {}, 0, "S9B4", 2,
         "\rDownloading: 262144 / 300010 bytes (87%)" + kWaiting
         + str(u8"Drive rebooting (SK=0x06 ASC=0x29 — normal).\n")
         + "The drive reports firmware revision 'S9B4', the container's version\n"
         + "\rDownloading: 300010 / 300010 bytes (100%)  \n" + kUpdated},
        {"resets held from before", test::microcodeImage(1000, "S9B4"), {{0x29, 0x00}, {0x28, 0x00}, {0x29, 0x00}},
         0, "S9B4", 1,
         kWaiting + str(u8"Drive rebooting (SK=0x06 ASC=0x29 — normal).\n")
         + "The drive reports firmware revision 'S9B4', the container's version\n"
         + "\rDownloading: 1000 / 1000 bytes (100%)  \n" + kUpdated},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        env.update("drive2", [&](sim::DriveState &s) {
            s.revision = before;
            s.microcodeLength = 0;
            s.unitAttentions = c.pending;
        });
        captureCommands();
        clearCommandLog();
        FirmwareContainer container;
        container.version = "S9B4";
        container.segments = {{"ramf", c.ramf}};
        const auto r = ltocheck({"ucode", "2", write(container.build())});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.tail.size())), c.tail) << r.out;
        const auto state = env.chassis().load("drive2");
        EXPECT_EQ(state->revision, c.revision);
        std::size_t writes = 0;
        for (const auto &cdb : commandsSentTo("drive2"))
            writes += cdb.rfind("3B", 0) == 0;
        EXPECT_EQ(writes, c.writes);
    }
    // The drive that was promised more still waits for the rest of that
    // image; a new download starts it afresh.
    env.update("drive2", [&](sim::DriveState &s) { s.microcodeLength = 400000; });
    FirmwareContainer good;
    good.segments = {{"ramf", test::microcodeImage(5000, "S9B5")}};
    EXPECT_EQ(ltocheck({"ucode", "2", write(good.build())}).exitCode, 0);
    EXPECT_EQ(env.chassis().load("drive2")->revision, "S9B5");
}

// No answer to a piece says whether the drive took the image: once the
// image has gone the drive is watched while it restarts (off the bus, or
// becoming ready), and the revision it then reports decides. "waits" is an
// image whose header promises 256 KiB more than the file holds, so the drive
// waits for the rest and never takes it, whatever it answers meanwhile;
// "takes" is one it takes; "short" is an image of 100000 bytes at the start
// of a segment of three pieces, which the drive takes with the first.
TEST_F(FirmwareTest, TheRevisionTheDriveReportsAfterTheDownloadDecides)
{
    const std::string drive1 = env.chassis().load("drive1")->revision;
    const std::string drive2 = env.chassis().load("drive2")->revision;
    Bytes promisesMore = test::microcodeImage(300000, "S9B4");
    test::putBE32(promisesMore, 0, 300000 + 262144);
    FirmwareContainer waits;
    waits.version = "S9B4";
    waits.segments = {{"ramf", promisesMore}};
    FirmwareContainer takes = waits;
    takes.segments = {{"ramf", test::microcodeImage(300000, "S9B4")}};
    FirmwareContainer otherVersion = takes;  // its version names another revision than its image
    otherVersion.version = "S9Z9";
    FirmwareContainer shortImage = takes;
    shortImage.segments[0].second = test::microcodeImage(100000, "S9B4");
    shortImage.segments[0].second.resize(600000, 0xEE);
    // The version the drive runs, flashed again: an image it never takes,
    // and one it takes.
    FirmwareContainer sameWaits = waits;
    sameWaits.version = drive2;
    FirmwareContainer sameTakes = takes;
    sameTakes.version = drive2;
    sameTakes.segments = {{"ramf", test::microcodeImage(600000, drive2)}};
    const std::string waitsPath = write(waits.build(), "waits.fmrz");
    const std::string takesPath = write(takes.build(), "takes.fmrz");
    const std::string otherPath = write(otherVersion.build(), "other.fmrz");
    const std::string shortPath = write(shortImage.build(), "short.fmrz");
    const std::string sameWaitsPath = write(sameWaits.build(), "same-waits.fmrz");
    const std::string sameTakesPath = write(sameTakes.build(), "same-takes.fmrz");
    const auto sense = test::fixedSense;
    // A status to the watch's TEST UNIT READY questions: the ready check,
    // the eject's and the attentions' questions before it pass.
    const auto answers = [](std::uint32_t status, sim::Bytes sense, int count) {
        return [=](sim::DriveState &s) { test::injectStatus(s, status, sense, count, 0x00, 2); };
    };
    // A status to every command once the image has gone: the three
    // openings of the drive (its identity and serial number each), the ready
    // check, the self-test, the attentions' question and the two pieces pass.
    const auto answersEverything = [](std::uint32_t status) {
        return [=](sim::DriveState &s) { test::injectStatus(s, status, {}, -1, -1, 11); };
    };
    const auto restarts = [](const char *how, std::int64_t awayMs) {
        return [=](sim::DriveState &s) {
            s.microcodeRestart = how;
            s.microcodeRestartAwayMs = awayMs;
        };
    };
    const auto revision = [](std::string text) { return [=](sim::DriveState &s) { s.revision = text; }; };
    const std::uint32_t timedOut = platform::kTaskStatusProtocolTimeout;
    const std::string progress =
        "\rDownloading: 262144 / 300000 bytes (87%)\rDownloading: 300000 / 300000 bytes (100%)";
    const std::string updated = "\rDownloading: 300000 / 300000 bytes (100%)  \n" + kUpdated;
    const std::string rebooting = str(u8"Drive rebooting (SK=0x06 ASC=0x29 — normal).\n");
    const std::string disconnected = str(u8"DEVICE DISCONNECTED — drive rebooting (expected for mode 07h).\n");
    const std::string containers = "The drive reports firmware revision 'S9B4', the container's version\n";
    const auto notConfirmed = [](const std::string &what) {
        return str(u8"Firmware download not confirmed: ") + what
               + str(u8" — korvane-ltocheck cannot tell whether it took the image\n");
    };
    const std::string reflashed = "the drive reports firmware revision '" + drive2
                                  + "', the container's version, which it ran before the download, and showed no "
                                    "restart";
    const auto shortTaken = [&](const std::string &pieceAfter) {
        return containers + "\rDownloading: 262144 / 600000 bytes (44%)  \n"
               + str(u8"WARNING: the drive took the image after 262144 of 600000 bytes — the piece after it got ")
               + pieceAfter + " and the remaining 75712 bytes were not sent\n" + kUpdated;
    };
    const struct {
        const char *name;
        const char *unit;
        std::string path;
        std::function<void(sim::DriveState &)> setUp;
        int exitCode;
        std::string tail;
        std::string revision;
        // The tool's time scale where the row rests on the drive coming back
        // within the wait: a wait of 12 s against a drive away for 1 s at most.
        const char *timeScale = nullptr;
    } cases[] = {
        {"BUSY to the watch", "drive2", waitsPath, answers(0x08, {}, 40), 1, kWaiting + notTaken(drive2, "S9B4"),
         drive2},
        {"RESERVATION CONFLICT to the watch", "drive2", waitsPath, answers(0x18, {}, 40), 1,
         kWaiting + notTaken(drive2, "S9B4"), drive2},
        {"BUSY to every command after the last piece", "drive2", waitsPath, answersEverything(0x08), 1,
         progress + kWaiting + notConfirmed("the drive answered INQUIRY with BUSY and did not report its firmware "
                                            "revision"),
         drive2},
        {"RESERVATION CONFLICT to every command after the last piece", "drive2", waitsPath, answersEverything(0x18),
         1,
         progress + kWaiting + notConfirmed("the drive answered INQUIRY with RESERVATION CONFLICT and did not report "
                                            "its firmware revision"),
         drive2},
        // A seated, unthreaded cartridge: NOT READY, initializing command
        // required (02h/04h/02h) to every question.
        {"a seated cartridge", "drive1", waitsPath, [](sim::DriveState &s) { s.cartridgeState = "seated"; }, 1,
         progress + kWaiting + notTaken(drive1, "S9B4"), drive1},
        {"becoming ready three times, then GOOD", "drive2", waitsPath, answers(0x02, sense(2, 4, 1), 3), 1,
         progress + kWaiting + notTaken(drive2, "S9B4"), drive2},
        {"becoming ready throughout", "drive2", waitsPath, answers(0x02, sense(2, 4, 1), -1), 1,
         progress + kWaiting + notTaken(drive2, "S9B4"), drive2},
        // The watch's questions get no answer throughout while INQUIRY
        // answers: the revision is asked all the same.
        {"no sense to every question of the watch", "drive2", waitsPath, answers(0x02, {}, -1), 1,
         progress + kWaiting + notTaken(drive2, "S9B4"), drive2},
        {"every question of the watch timed out", "drive2", waitsPath, answers(timedOut, {}, -1), 1,
         progress + kWaiting + notTaken(drive2, "S9B4"), drive2},
        {"the last piece timed out", "drive2", waitsPath,
         [&](sim::DriveState &s) { test::injectStatus(s, timedOut, {}, 1, 0x3B, 1); }, 1,
         "\rDownloading: 262144 / 300000 bytes (87%)" + kWaiting + notTaken(drive2, "S9B4"), drive2},
        {"a reset from elsewhere answers the last piece", "drive2", waitsPath,
         [&](sim::DriveState &s) { test::injectStatus(s, 0x02, sense(6, 0x29, 0), 1, 0x3B, 1); },
         1, "\rDownloading: 262144 / 300000 bytes (87%)" + kWaiting + notTaken(drive2, "S9B4"), drive2},
        {"a reset from elsewhere answers the first question after it", "drive2", waitsPath,
         answers(0x02, sense(6, 0x29, 0), 1), 1, progress + kWaiting + notTaken(drive2, "S9B4"), drive2},
        // The revision field as the drive reports it: trailing blanks and
        // NULs are left out before the download and after it alike, and a
        // blank field is a revision.
        {"a revision with a blank and a NUL after it", "drive2", waitsPath, revision(std::string("ZZ \0", 4)), 1,
         progress + kWaiting + notTaken("ZZ", "S9B4"), std::string("ZZ \0", 4)},
        {"a blank revision", "drive2", waitsPath, revision("    "), 1, progress + kWaiting + notTaken("", "S9B4"),
         "    "},
        {"a revision of NULs", "drive2", waitsPath, revision(std::string(4, '\0')), 1,
         progress + kWaiting + notTaken("", "S9B4"), std::string(4, '\0')},
        // The version the drive runs: only a restart shows that it took it.
        {"the same version, never taken", "drive2", sameWaitsPath, [](sim::DriveState &) {}, 1,
         progress + kWaiting + notConfirmed(reflashed), drive2},
        {"the same version, a reset from elsewhere on the first piece", "drive2", sameTakesPath,
         [&](sim::DriveState &s) { test::injectStatus(s, 0x02, sense(6, 0x29, 0), 1, 0x3B, 0); }, 1,
         kWaiting + "Firmware download failed at offset 0 (SK=0x06 ASC=0x29 ASCQ=0x00)\n"
             + "The drive reports firmware revision '" + drive2
             + "', the container's version, which it ran before the download\n",
         drive2},
        {"the same version, taken", "drive2", sameTakesPath, [](sim::DriveState &) {}, 0,
         kWaiting + rebooting + "The drive reports firmware revision '" + drive2
             + "', the container's version\n\rDownloading: 600000 / 600000 bytes (100%)  \n" + kUpdated,
         drive2},
        // The drive answers the piece that completes the image GOOD and
        // restarts just after.
        {"off the bus, then its reset", "drive2", takesPath, restarts("away", 30'000), 0,
         progress + kWaiting + rebooting + containers + updated, "S9B4", "10"},
        {"back without a reset, on the new revision", "drive2", takesPath, restarts("quiet", 30'000), 0,
         progress + kWaiting + containers + updated, "S9B4", "10"},
        {"back on a revision other than the container names", "drive2", otherPath, restarts("quiet", 30'000), 0,
         progress + kWaiting + "The drive reports firmware revision 'S9B4' (it ran '" + drive2
             + "' before the download)\n" + updated,
         "S9B4", "10"},
        {"off the bus past the wait", "drive2", takesPath, restarts("away", 3'600'000), 0,
         progress + kWaiting + disconnected + updated, "S9B4"},
        // An image shorter than its segment: the drive restarts after the
        // first piece, and the next one meets it away, or back.
        {"a short image, away with its reset", "drive2", shortPath, restarts("away", 1'000'000), 0,
         kWaiting + rebooting + shortTaken("no answer"), "S9B4", "10"},
        {"a short image, away without a reset", "drive2", shortPath, restarts("quiet", 1'000'000), 0,
         kWaiting + disconnected + shortTaken("no answer"), "S9B4", "10"},
        {"a short image, back without a reset", "drive2", shortPath,
         [&](sim::DriveState &s) {
             restarts("quiet", 0)(s);
             test::injectStatus(s, 0x02, sense(5, 0x24, 0), 1, 0x3B, 1);
         },
         0, "\n" + shortTaken("ILLEGAL REQUEST"), "S9B4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string own = c.unit == std::string("drive1") ? drive1 : drive2;
        env.update(c.unit, [&](sim::DriveState &s) {
            test::beforeADownload(s, own);
            c.setUp(s);
        });
        if (c.timeScale)
            ::setenv("KORVANE_LTOCHECK_TIME_SCALE", c.timeScale, 1);
        const auto r = ltocheck({"ucode", c.unit == std::string("drive1") ? "1" : "2", c.path});
        if (c.timeScale)
            ::setenv("KORVANE_LTOCHECK_TIME_SCALE", "1000", 1);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.tail.size())), c.tail) << r.out;
        env.update(c.unit, [](sim::DriveState &s) {
            s.offBusUntilMs = 0;
            s.faults = {};
        });
        EXPECT_EQ(env.chassis().load(c.unit)->revision, c.revision);
    }
    env.update("drive2", [&](sim::DriveState &s) { test::beforeADownload(s, drive2); });
}

TEST_F(FirmwareTest, SelfTestDecidesWhetherToGoOn)
{
    captureCommands();
    FirmwareContainer c;
    c.segments = {{"ramf", test::microcodeImage(1000, "S9B3")}};
    const std::string path = write(c.build());

    // A hardware error stops the update before anything is downloaded.
    injectCheckCondition("drive2", 0x1D, 0x04, 0x40, 0x80);
    auto r = ltocheck({"ucode", "2", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, str(u8"Self-test FAILED (SK=0x04 ASC=0x40 ASCQ=0x80) — aborting firmware update\n"));
    for (const auto &cdb : commandsSentTo("drive2"))
        EXPECT_NE(cdb.substr(0, 2), "3B");

    // Any other sense key is noted and the update goes on.
    injectCheckCondition("drive2", 0x1D, 0x05, 0x24, 0x00);
    r = ltocheck({"ucode", "2", path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(str(u8"Self-test returned SK=0x05 ASC=0x24 — non-fatal, continuing\n")), std::string::npos);

    // A failed eject is only a warning.
    injectCheckCondition("drive0", 0x1B, 0x05, 0x53, 0x02);
    r = ltocheck({"ucode", "0", path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(str(u8"WARNING: Eject failed (SK=0x05 ASC=0x53 ASCQ=0x02) — continuing anyway\n")),
              std::string::npos);
}

// Malformed containers get the container error and reach no drive.
TEST_F(FirmwareTest, MalformedContainersAreRefused)
{
    captureCommands();
    FirmwareContainer good;
    good.segments = {{"ramf", test::microcodeImage(64, "S9B3")}};
    const Bytes base = good.build();
    const std::size_t size = base.size();
    auto changed = [&](std::size_t offset, std::uint32_t value) {
        Bytes b = base;
        test::putBE32(b, offset, value);
        return b;
    };
    const std::size_t ramfEntry = test::kFirstEntry;
    const struct {
        const char *name;
        Bytes bytes;
        std::string err;
        bool listed = false;  // the segment table is printed before the error
    } cases[] = {
        {"truncated", Bytes(base.begin(), base.begin() + 591), "fmrz: file too small (591 bytes)\n"},
        {"wrong magic", [&] { Bytes b = base; b[0] = 0x49; return b; }(),
         "fmrz: bad magic byte 0x49 (expected 0x48)\n"},
        {"no signature", [&] { Bytes b = base; b[0x27] = 'x'; return b; }(),
         "fmrz: missing 'IBMTpDrv' signature at 0x20\n"},
        {"table elsewhere", changed(test::kTocOffsetField, 0x60), "fmrz: unexpected TOC geometry (off=0x60 len=0x200)\n"},
        {"table length", changed(test::kTocLengthField, 0x400), "fmrz: unexpected TOC geometry (off=0x50 len=0x400)\n"},
        {"data base", changed(test::kDataBaseField, 0x300),
         "fmrz: segment data base mismatch (expected 0x250, got 0x300)\n"},
        {"too many entries", changed(test::kTocUsedField, 600), "fmrz: toc_used (600) exceeds toc_len (512)\n"},
        {"no entries", changed(test::kTocUsedField, 31), "fmrz: no TOC entries found\n"},
        {"first name empty", [&] { Bytes b = base; std::fill_n(b.begin() + 0x50, 4, 0); return b; }(),
         str(u8"fmrz: 'ramf' segment not found — cannot flash\n")},
        {"no ramf", [&] { Bytes b = base; b[0x50] = 'x'; return b; }(),
         str(u8"fmrz: 'ramf' segment not found — cannot flash\n"), true},
        {"size past the end", changed(ramfEntry + 12, 65),
         "fmrz: segment 'ramf' out of bounds (off=0x250 size=65 file=" + std::to_string(size) + ")\n"},
        // These wrap around in 32-bit arithmetic and land inside the file.
        {"offset overflows", changed(ramfEntry + 8, 0xFFFFFFF0),
         "fmrz: segment 'ramf' out of bounds (off=0x100000240 size=64 file=" + std::to_string(size) + ")\n"},
        {"size overflows", changed(ramfEntry + 12, 0xFFFFFDB0),
         "fmrz: segment 'ramf' out of bounds (off=0x250 size=4294966704 file=" + std::to_string(size) + ")\n"},
        {"empty ramf", changed(ramfEntry + 12, 0), str(u8"fmrz: 'ramf' segment is empty — cannot flash\n"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.bytes, std::string(c.name) + ".fmrz");
        const auto r = ltocheck({"ucode", "0", path});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        const std::string first = "Updating firmware on drive 0 from " + path + "...\n";
        if (c.listed)
            EXPECT_EQ(r.out.substr(0, first.size()), first);
        else
            EXPECT_EQ(r.out, first);
    }
    EXPECT_TRUE(allCommandsSent().empty());

    // WRITE BUFFER offsets have 24 bits: a larger image cannot be sent whole.
    FirmwareContainer huge;
    huge.segments = {{"ramf", Bytes(0x1000001, 0)}};
    auto r = ltocheck({"ucode", "0", write(huge.build(), "huge.fmrz")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "fmrz: 'ramf' segment too large for WRITE BUFFER (16777217 bytes)\n");

    r = ltocheck({"ucode", "0", env.root() + "/missing.fmrz"});
    EXPECT_EQ(r.err, "Cannot open firmware file: " + env.root() + "/missing.fmrz\n");
    r = ltocheck({"ucode", "0", write({}, "empty.fmrz")});
    EXPECT_EQ(r.err, "Firmware file is empty or unreadable\n");
    r = ltocheck({"ucode", "0", env.root()});
    EXPECT_EQ(r.err, "Firmware file is empty or unreadable\n");
    EXPECT_TRUE(allCommandsSent().empty());
}
