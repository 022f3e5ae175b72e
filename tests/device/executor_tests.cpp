/*
 * Checks the SCSI result types and the task executor against the simulated drive environment.
 * Sense data is decoded from fixed-format bytes into key, ASC and ASCQ, and SCSIResult renders
 * each of its kinds as text. The executor test sends real CDBs through SCSITaskExecutor::execute,
 * then injects one fault at a time into drive0's simulated state and checks the result kind and
 * error text that come back. Stderr is captured around the whole run.
 */
#include <gtest/gtest.h>

#include <thread>

#include "device/scsi_task_executor.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;

namespace {
// Builds a QByteArray from int literals, each truncated to one byte, so sense and reply bytes can
// be written inline.
QByteArray bytes(std::initializer_list<int> l)
{
    QByteArray b;
    for (int v : l)
        b.append(char(v));
    return b;
}
// A six-byte all-zero CDB, which is TEST UNIT READY; it has no data phase, so a transfer length of
// 0 goes with it.
const std::vector<std::uint8_t> kTur(6, 0);
}  // namespace

TEST(SenseData, DecodingAndNames)
{
    // Fixed-format sense: the key is the low nibble of byte 2, ASC is byte 12 and ASCQ byte 13, so
    // this 18-byte buffer decodes to key 2, ASC 3Ah, ASCQ 0.
    const auto s = SCSISenseData::fromBytes(
        bytes({0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.senseKey, 2);
    EXPECT_EQ(s.asc, 0x3A);
    EXPECT_EQ(s.ascq, 0);
    EXPECT_EQ(s.rawBytes.size(), 18);
    EXPECT_EQ(s.description(), "02/3A00");
    EXPECT_EQ(s.senseKeyName(), "NOT READY");

    const auto empty = SCSISenseData::fromBytes({});
    EXPECT_EQ(empty.description(), "00/0000");
    EXPECT_TRUE(empty.rawBytes.isEmpty());
    // Flag bits above the key are masked; a short sense leaves ASC and ASCQ 0.
    const auto flagged = SCSISenseData::fromBytes(bytes({0x70, 0, 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11}));
    // 0x43 masked to its low nibble gives key 3; the 13-byte buffer ends at byte 12 (11h), so ASCQ
    // stays 0.
    EXPECT_EQ(flagged.description(), "03/1100");

    // Keys with no name print as UNKNOWN with the key in two-digit hex, so 0x9 gives UNKNOWN
    // (0x09).
    const std::pair<int, const char *> names[] = {
        {0x0, "NO SENSE"}, {0x1, "RECOVERED ERROR"}, {0x3, "MEDIUM ERROR"}, {0x4, "HARDWARE ERROR"},
        {0x5, "ILLEGAL REQUEST"}, {0x6, "UNIT ATTENTION"}, {0x7, "DATA PROTECT"}, {0x8, "BLANK CHECK"},
        {0x9, "UNKNOWN (0x09)"}, {0xA, "UNKNOWN (0x0A)"}, {0xB, "ABORTED COMMAND"}, {0xC, "UNKNOWN (0x0C)"},
        {0xD, "VOLUME OVERFLOW"}, {0xF, "UNKNOWN (0x0F)"}};
    for (auto [key, name] : names) {
        SCSISenseData d;
        d.senseKey = std::uint8_t(key);
        EXPECT_EQ(d.senseKeyName(), name);
    }
}

TEST(SCSIResultText, Forms)
{
    SCSISenseData s;
    s.senseKey = 2;
    s.asc = 0x3A;
    EXPECT_EQ(SCSIResult::good(QByteArray(12, 0)).description(), "good(data: 12 bytes)");
    EXPECT_EQ(SCSIResult::checkCondition(s).description(), "checkCondition(sense: 02/3A00)");
    EXPECT_EQ(SCSIResult::error("Drive in use").description(), "error(\"Drive in use\")");
    EXPECT_EQ(SCSIResult::busy().description(), "busy");
}

TEST(Executor, ResultsOnTheSimulatedDrive)
{
    test::TestEnvironment env;
    const auto uc = test::userClientOf(0);
    test::captureStderr([&] {
        // No data phase.
        auto r = SCSITaskExecutor::execute(uc, kTur, 0, 5000);
        EXPECT_EQ(r.kind(), SCSIResult::Kind::good);
        EXPECT_TRUE(r.data().isEmpty());
        // The data is cut to what the drive moved: 12 of 256.
        r = SCSITaskExecutor::execute(uc, {0x12, 1, 0x00, 0, 0xFF, 0}, 256, 5000);
        // INQUIRY with EVPD for page 00h asks for 255 bytes into a 256-byte buffer; the data is
        // cut to the count the drive reports.
        ASSERT_TRUE(r.isGood());
        EXPECT_EQ(r.data().size(), 7);
        // Injected transfer count larger than the buffer: the whole buffer.
        env.update("drive0", [](auto &s) {
            // Status 0 with a reported transfer of 4096 bytes against a 96-byte buffer; the result
            // stops at the buffer size.
            s.faults.status = 0;
            s.faults.statusTransfer = 4096;
            s.faults.statusCount = 1;
        });
        r = SCSITaskExecutor::execute(uc, {0x12, 0, 0, 0, 96, 0}, 96, 5000);
        ASSERT_TRUE(r.isGood());
        EXPECT_EQ(r.data().size(), 96);

        // Unit 2 holds no tape, so TEST UNIT READY ends in CHECK CONDITION with NOT READY sense
        // and all 18 sense bytes kept.
        r = SCSITaskExecutor::execute(test::userClientOf(2), kTur, 0, 5000);
        ASSERT_EQ(r.kind(), SCSIResult::Kind::checkCondition);
        EXPECT_EQ(r.sense().description(), "02/3A00");
        EXPECT_EQ(r.sense().rawBytes.size(), 18);

        // Each entry sets one fault and the expected text; a status outside the handled set is
        // printed in decimal, so 0x18 shows as 24.
        const std::pair<std::function<void(sim::DriveState &)>, const char *> errors[] = {
            {[](auto &s) { s.faults.status = 0x18; }, "Unexpected task status: 24"},
            {[](auto &s) { s.faults.status = platform::kTaskStatusProtocolTimeout; }, "Unexpected task status: 255"},
            {[](auto &s) { s.faults.exclusiveAccess = platform::kIOReturnExclusiveAccess; }, "Drive in use"},
            {[](auto &s) { s.faults.plugIn = platform::kIOReturnError; }, "Plugin creation failed"},
            {[](auto &s) { s.faults.interfaceQuery = platform::kE_NOINTERFACE; }, "Interface query failed"},
            {[](auto &s) { s.faults.taskCreation = true; }, "Task creation failed"},
            {[](auto &s) { s.faults.cdb = platform::kIOReturnBadArgument; }, "Execution failed"},
        };
        for (const auto &[setup, text] : errors) {
            // Faults are reset before each setup so only one fault is active per run.
            env.update("drive0", [&](auto &s) {
                s.faults = {};
                setup(s);
            });
            r = SCSITaskExecutor::execute(uc, kTur, 0, 5000);
            ASSERT_EQ(r.kind(), SCSIResult::Kind::error) << text;
            EXPECT_EQ(r.errorText(), text);
        }
        // Status 08h maps to the busy kind rather than an error.
        env.update("drive0", [](auto &s) {
            s.faults = {};
            s.faults.status = 0x08;
        });
        EXPECT_EQ(SCSITaskExecutor::execute(uc, kTur, 0, 5000).kind(), SCSIResult::Kind::busy);
        EXPECT_EQ(SCSITaskExecutor::execute(987654321, kTur, 0, 5000).errorText(), "Device not found");
        EXPECT_EQ(SCSITaskExecutor::execute(uc, {}, 0, 5000).errorText(), "Unknown error (-8)");
    });
}
