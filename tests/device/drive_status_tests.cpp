/*
 * Tests SCSITaskExecutor's drive status and cartridge attribute reads against the simulated demo
 * chassis, using CannedReplies for reply layouts the simulator does not produce. fetchDriveStatus
 * reduces a TEST UNIT READY outcome to a TapeStatus, whether that outcome is a status, sense, unit
 * attentions or a bridge failure. parseAttributes and cartridgeAttributeText turn READ ATTRIBUTE
 * data into identified text values. Each read function sends one READ ATTRIBUTE. It returns
 * nullopt when the drive, the reply or the bridge gives nothing usable.
 */
#include <gtest/gtest.h>

#include <functional>

#include "canned_replies.h"
#include "device/scsi_task_executor.h"
#include "device/text.h"
#include "scsi_bytes.h"
#include "support/qt_test_support.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;

namespace {

// READ ATTRIBUTE (0x8C) starting at attribute 0x1010 in bytes 8–9, with allocation length 64 in
// bytes 10–13. Canned replies match on this whole block.
const std::vector<std::uint8_t> kMediaOptimisationQuery =
    test::hexBytes("8C 00 00 00 00 00 00 00 10 10 00 00 00 40 00 00");

}  // namespace

TEST(DriveStatus, FromTestUnitReady)
{
    test::TestEnvironment env;
    const auto unit = test::unitOf(0);
    using F = std::function<void(sim::DriveState &)>;
    // inject sets only a task status and optional sense. check builds a CHECK CONDITION with
    // fixed-format sense from key, ASC and ASCQ. Both set statusCount to 1.
    const auto inject = [](std::uint32_t status, std::vector<std::uint8_t> sense = {}) {
        return F([=](sim::DriveState &s) {
            s.faults.status = status;
            s.faults.statusSense = sense;
            s.faults.statusCount = 1;
        });
    };
    const auto check = [](std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
        return F([=](sim::DriveState &s) {
            s.faults.status = 0x02;
            s.faults.statusSense = test::fixedSense(key, asc, ascq);
            s.faults.statusCount = 1;
        });
    };
    // Queues unit attentions as (ASC, ASCQ) pairs and sets an activity until one hour (3,600,000
    // ms) from now.
    const auto attentions = [](std::vector<std::pair<std::uint8_t, std::uint8_t>> ua, std::string activity = "idle") {
        return F([=](sim::DriveState &s) {
            s.unitAttentions = ua;
            s.activity = activity;
            s.activityUntilMs = sim::nowMs() + 3'600'000;
        });
    };
    // Expected for plug-in and interface-query failures. Task creation and CDB failures instead
    // carry their bridge codes, E-5 and E-6.
    const QString inUse = QStringLiteral(u"Unable to fetch drive status — may be in use");
    // Sense mapping works as follows. ASC 0x3A means empty; 04/01 and 04/04 mean loading. 04/00,
    // 04/02 and 04/03 have their own texts. Other 04 qualifiers read "Not ready (04/QQ)". Any
    // other key reads "KK/AAQQ", so key 5 with ASC 0x24 reads "05/2400". Without sense, BUSY reads
    // "Busy" and anything else reads "Status N" in decimal: 0x18 gives 24, and the time-out,
    // reduced to 0xFF, gives 255. After one unit attention the retry's answer stands. Two
    // attentions report the first one's codes.
    const struct {
        F setup;
        TapeStatus expected;
    } cases[] = {
        {[](auto &) {}, TapeStatus::loaded()},
        {check(2, 0x3A, 0x00), TapeStatus::empty()},
        {check(2, 0x3A, 0x04), TapeStatus::empty()},
        {check(2, 0x04, 0x01), TapeStatus::loading()},
        {check(2, 0x04, 0x04), TapeStatus::loading()},
        {check(2, 0x04, 0x00), TapeStatus::notReady("Not ready")},
        {check(2, 0x04, 0x02), TapeStatus::notReady("Tape seated, not loaded")},
        {check(2, 0x04, 0x03), TapeStatus::notReady("Manual intervention")},
        {check(2, 0x04, 0x07), TapeStatus::notReady("Not ready (04/07)")},
        {check(2, 0x04, 0x12), TapeStatus::notReady("Not ready (04/12)")},
        {check(5, 0x24, 0x00), TapeStatus::notReady("05/2400")},
        {check(3, 0x31, 0x00), TapeStatus::notReady("03/3100")},
        {inject(0x08), TapeStatus::notReady("Busy")},
        {inject(0x18), TapeStatus::notReady("Status 24")},
        {inject(platform::kTaskStatusProtocolTimeout), TapeStatus::notReady("Status 255")},
        // A unit attention is answered by one more TEST UNIT READY.
        {attentions({{0x28, 0x00}}), TapeStatus::loaded()},
        {attentions({{0x28, 0x00}}, "loading"), TapeStatus::notReady("Tape seated, not loaded")},
        {attentions({{0x28, 0x00}, {0x29, 0x00}}), TapeStatus::notReady("UA 06/2800")},
        {[](auto &s) {
             // The attention is retried, and with no cartridge the retry reports an empty drive.
             s.unitAttentions = {{0x29, 0x00}};
             s.cartridgeState = "none";
         },
         TapeStatus::empty()},
        {[](auto &s) { s.faults.exclusiveAccess = platform::kIOReturnExclusiveAccess; }, TapeStatus::driveInUse()},
        {[](auto &s) { s.faults.plugIn = platform::kIOReturnError; }, TapeStatus::notReady(inUse)},
        {[](auto &s) { s.faults.interfaceQuery = platform::kE_NOINTERFACE; }, TapeStatus::notReady(inUse)},
        {[](auto &s) { s.faults.taskCreation = true; }, TapeStatus::notReady("E-5: Task creation failed")},
        {[](auto &s) { s.faults.cdb = platform::kIOReturnBadArgument; }, TapeStatus::notReady("E-6: Exec failed")},
        {[](auto &s) { s.faults.noUserClient = true; },
         TapeStatus::notReady(QStringLiteral("No child node for %1").arg(unit))},
    };
    // Standard error is captured and discarded so the bridge's per-call lines stay out of the
    // output.
    test::captureStderr([&] {
        for (const auto &c : cases) {
            // All cases share one environment, so faults, attentions, activity and cartridge state
            // are reset before each case's own setup.
            env.update("drive0", [&](sim::DriveState &s) {
                s.faults = {};
                s.unitAttentions.clear();
                s.activity = "idle";
                s.cartridgeState = "loaded";
                c.setup(s);
            });
            const TapeStatus got = SCSITaskExecutor::fetchDriveStatus(unit);
            EXPECT_EQ(got, c.expected) << got.displayText().toStdString() << " instead of "
                                       << c.expected.displayText().toStdString();
        }
    });
    // Never a third TEST UNIT READY: the second unit attention stays pending
    // for the next command.
    env.update("drive0", [](auto &s) {
        s.faults = {};
        // The first TEST UNIT READY and its single retry consume two of the three attentions,
        // leaving exactly one pending.
        s.unitAttentions = {{0x28, 0x00}, {0x29, 0x00}, {0x2A, 0x01}};
    });
    SCSITaskExecutor::fetchDriveStatus(unit);
    EXPECT_EQ(env.chassis().load("drive0")->unitAttentions.size(), 1u);
    // The demo's other drives: a seated LTO-8 cartridge and an empty drive.
    EXPECT_EQ(SCSITaskExecutor::fetchDriveStatus(test::unitOf(1)), TapeStatus::notReady("Tape seated, not loaded"));
    EXPECT_EQ(SCSITaskExecutor::fetchDriveStatus(test::unitOf(2)), TapeStatus::empty());
}

TEST(CartridgeAttributes, ParserWalksTheReply)
{
    using A = SCSITaskExecutor::MAMAttribute;
    // Each reply is a 4-byte header, then entries of 2-byte ID, a format byte, a 2-byte length and
    // the value. First row: ID 0x0806, length 9, "ABC123L8 " trimmed to ABC123L8. An entry whose
    // length runs past the end is dropped, as in the third row where 0x14 = 20 bytes are declared
    // but 10 follow. Earlier entries stay. The format byte does not force binary: eight bytes
    // 00…07 are valid UTF-8 and trim to empty.
    const struct {
        const char *reply;
        QList<A> expected;
    } cases[] = {
        {"00 00 00 0E 08 06 02 00 09 41 42 43 31 32 33 4C 38 20", {{0x0806, "ABC123L8"}}},
        {"00 00 00", {}},
        {"00 00 00 0F 08 06 02 00 14 41 42 43 31 32 33 4C 38 20 20", {}},
        // The second attribute is cut short: the first is kept.
        {"00 00 00 14 08 03 02 00 03 41 42 43 08 06 01 00 08 4B 5A", {{0x0803, "ABC"}}},
        // Not UTF-8: the bytes in hexadecimal, without the padding.
        {"00 00 00 08 00 01 00 00 03 00 FF 1C", {{0x0001, "00FF1C"}}},
        {"00 00 00 0C 08 06 01 00 07 4B FF 31 20 00 20 00", {{0x0806, "4BFF31"}}},
        // Control characters first, then blanks and tabs, at both ends.
        {"00 00 00 0C 08 01 01 00 07 00 20 41 20 42 09 00", {{0x0801, "A B"}}},
        // A counter whose bytes happen to be UTF-8 reads as text.
        {"00 00 00 0D 00 03 00 00 08 00 00 00 00 00 00 00 07", {{0x0003, ""}}},
        {"00 00 00 0A 08 06 01 00 00 08 03 02 00 00", {{0x0806, ""}, {0x0803, ""}}},
        // The available-data length is not used; the walk runs to the end.
        {"00 00 00 00 04 00 01 00 04 53 4F 4E 59", {{0x0400, "SONY"}}},
        {"00 00 00 09 08 07 02 00 04 C3 A9 74 C3", {{0x0807, "C3A974C3"}}},
        {"00 00 00 09 08 07 02 00 04 C3 A9 74 65", {{0x0807, QStringLiteral(u"éte")}}},
    };
    // Row with 4B FF 31 20 00 20 00: padding goes first, leaving 4B FF 31, which is not UTF-8 and
    // so reads "4BFF31". C3 A9 74 C3 ends mid-sequence and reads as hex, while C3 A9 74 65
    // decodes.
    for (const auto &c : cases)
        EXPECT_EQ(SCSITaskExecutor::parseAttributes(test::byteArray(c.reply)), c.expected) << c.reply;
}

// One form of a cartridge's text attribute for every reader: the padding
// (trailing blanks and NULs) goes before anything else, so it never shows in
// the hexadecimal form; UTF-8 text loses blanks and control characters at
// both ends and keeps those inside.
TEST(CartridgeAttributes, TextAttributeForm)
{
    using namespace std::string_literals;
    // "AR\xffCH     " loses its blanks first, leaving AR FF CH. That is not UTF-8, so it reads
    // "4152FF4348". "    \0\0" is all padding and gives a null QString. 0x7F counts as a control
    // character and is trimmed; an inner NUL is kept.
    const std::pair<std::string, QString> cases[] = {
        {"ARCHIVE         ", QStringLiteral("ARCHIVE")},
        {"ARCHIVE\0\0\0\0"s, QStringLiteral("ARCHIVE")},
        {"ARCHIVE \0 \0\0"s, QStringLiteral("ARCHIVE")},
        {"AR\xff" "CH     ", QStringLiteral("4152FF4348")},
        {"AR\xff" "CH\0\0\0"s, QStringLiteral("4152FF4348")},
        {" AR\xff" "CH", QStringLiteral("204152FF4348")},  // the hexadecimal form shows every other byte
        {"  ARCHIVE", QStringLiteral("ARCHIVE")},
        {"\tAR\tCH\t", QStringLiteral("AR\tCH")},
        {"\x1b" "AR\x07" "CH\x7f ", QStringLiteral("AR\x07" "CH")},
        {" \x01 ARCHIVE \x01 ", QStringLiteral("ARCHIVE")},
        {"AR\0CH\0\0"s, QString::fromLatin1("AR\0CH", 5)},
        {"\0\0ARCHIVE"s, QStringLiteral("ARCHIVE")},
        {"B\xC3\xA4nder  ", QStringLiteral(u"Bänder")},
        {"    \0\0"s, QString()},
        {"", QString()},
    };
    // The failure message shows the input in hex because many inputs contain NULs.
    for (const auto &[bytes, want] : cases)
        EXPECT_EQ(cartridgeAttributeText(QByteArray::fromStdString(bytes)), want)
            << QByteArray::fromStdString(bytes).toHex().toStdString();
}

TEST(CartridgeAttributes, BarcodeLabelAndMediaOptimisation)
{
    test::TestEnvironment env;
    // Demo units: 0 holds an LTO-9 cartridge, 1 a seated LTO-8 cartridge, and 2 no cartridge.
    const auto lto9 = test::unitOf(0), lto8 = test::unitOf(1), empty = test::unitOf(2);
    test::SystemLogCapture capture;
    EXPECT_EQ(SCSITaskExecutor::readBarcode(lto9), "KZ0001L9");
    EXPECT_EQ(SCSITaskExecutor::readUserMediumTextLabel(lto9), "ARCHIVE_2026");
    // The demo value 0 reads notNeeded; the loop checks 1 as needed and 2 as inProgress.
    EXPECT_EQ(SCSITaskExecutor::readMediaOptimisationStatus(lto9), MediaOptimisationStatus::notNeeded);
    for (auto [value, status] : {std::pair{1, MediaOptimisationStatus::needed}, {2, MediaOptimisationStatus::inProgress}}) {
        env.update("drive0", [&](auto &s) { s.cartridge->mediaOptimisation = value; });
        EXPECT_EQ(SCSITaskExecutor::readMediaOptimisationStatus(lto9), status);
    }

    // The seated LTO-8 cartridge has a barcode but no label, and no media
    // optimisation attribute: the drive answers with the next one up.
    EXPECT_EQ(SCSITaskExecutor::readBarcode(lto8), "KZ0100L8");
    EXPECT_EQ(SCSITaskExecutor::readUserMediumTextLabel(lto8), std::nullopt);
    EXPECT_EQ(SCSITaskExecutor::readMediaOptimisationStatus(lto8), std::nullopt);

    // No cartridge: NOT READY, logged for the barcode only.
    EXPECT_EQ(SCSITaskExecutor::readBarcode(empty), std::nullopt);
    EXPECT_EQ(SCSITaskExecutor::readUserMediumTextLabel(empty), std::nullopt);
    EXPECT_EQ(SCSITaskExecutor::readMediaOptimisationStatus(empty), std::nullopt);
    // Only the barcode read logs its sense, at debug level as key/ASCASCQ; the label and media
    // optimisation reads on the empty drive stay silent.
    const QStringList senseLines = capture.lines().filter("sense:");
    EXPECT_EQ(senseLines, QStringList{"com.korvane.zentrel2.scsi|debug|READ ATTRIBUTE (barcode) sense: 02/3A00"});

    // A barcode attribute of blanks is an empty barcode, not a missing one.
    env.update("drive1", [](auto &s) {
        // Thirty-two blanks are all padding, so the attribute reads as an empty string rather than
        // nullopt.
        s.cartridge->mam[0x0806] = {1, false, std::vector<std::uint8_t>(32, ' ')};
    });
    EXPECT_EQ(SCSITaskExecutor::readBarcode(lto8), "");
    // Without a user client nothing is sent, and the read gives nullopt rather than an empty
    // string.
    env.update("drive1", [](auto &s) { s.faults.noUserClient = true; });
    EXPECT_EQ(SCSITaskExecutor::readBarcode(lto8), std::nullopt);
    EXPECT_EQ(SCSITaskExecutor::readMediaOptimisationStatus(lto8), std::nullopt);
}

TEST(CartridgeAttributes, MediaOptimisationReplyShapes)
{
    test::TestEnvironment env;
    // Made after the environment, as the canned replies header requires.
    test::CannedReplies canned;
    // Shape: header, attribute 0x1010, format 00, length, value. Fewer than 10 bytes, a value of
    // 3, a zero length or a different first ID each give nullopt. Bytes after the value are
    // ignored.
    const struct {
        const char *reply;
        std::optional<MediaOptimisationStatus> expected;
    } cases[] = {
        {"00 00 00 06 10 10 00 00 01 01", MediaOptimisationStatus::needed},
        {"00 00 00 06 10 10 00 00 01 00 FF FF", MediaOptimisationStatus::notNeeded},
        {"00 00 00 06 10 10 00 00 01", std::nullopt},     // 9 bytes
        {"00 00 00 06 10 10 00 00 01 03", std::nullopt},  // no such state
        {"00 00 00 06 10 10 00 00 00 01", std::nullopt},  // empty attribute
        {"00 00 00 06 10 11 00 00 01 01", std::nullopt},  // another attribute first
    };
    for (const auto &c : cases) {
        // Each add pushes a newer reply for the same prefix, which the newest-first match picks,
        // so earlier rows need no removal.
        canned.add({kMediaOptimisationQuery, platform::kTaskStatusGood, test::hexBytes(c.reply), {}});
        EXPECT_EQ(SCSITaskExecutor::readMediaOptimisationStatus(test::unitOf(0)), c.expected) << c.reply;
    }
    // A CHECK CONDITION with sense and a bare BUSY both give nullopt.
    canned.add({kMediaOptimisationQuery, platform::kTaskStatusCheckCondition, {}, test::fixedSense(5, 0x24, 0)});
    EXPECT_EQ(SCSITaskExecutor::readMediaOptimisationStatus(test::unitOf(0)), std::nullopt);
    canned.add({kMediaOptimisationQuery, platform::kTaskStatusBusy, {}, {}});
    EXPECT_EQ(SCSITaskExecutor::readMediaOptimisationStatus(test::unitOf(0)), std::nullopt);
    // Each query is exactly the command block of its kind.
    canned.clear();
    SCSITaskExecutor::readBarcode(test::unitOf(0));
    SCSITaskExecutor::readUserMediumTextLabel(test::unitOf(0));
    SCSITaskExecutor::readMediaOptimisationStatus(test::unitOf(0));
    // The barcode and label queries differ only in attribute ID (0x0806, 0x0803) and in allocation
    // length, 256 against 64 for media optimisation.
    EXPECT_EQ(canned.sent(), (std::vector<std::vector<std::uint8_t>>{
                                 test::hexBytes("8C 00 00 00 00 00 00 00 08 06 00 00 01 00 00 00"),
                                 test::hexBytes("8C 00 00 00 00 00 00 00 08 03 00 00 01 00 00 00"),
                                 kMediaOptimisationQuery}));
}
