// Bridge codes and status reductions, each with its standard-error line.
#include <gtest/gtest.h>

#include <thread>

#include "device/scsi_bridge.h"
#include "platform/scsi_task.h"
#include "scsi_bytes.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;

namespace {

// One row of the table. setup changes the simulated drive before the call, and a null setup leaves
// the drive healthy. code is expected both as the return value and in the result's error field.
// status is the reduced task status stored in the result. senseLength is the sense byte count the
// result must report.
struct BridgeCase {
    const char *name;
    std::function<void(sim::DriveState &)> setup;
    int code;
    unsigned status;
    const char *stderrLine;  // expected standard error, exactly
    unsigned senseLength;
};

// TEST UNIT READY is six zero bytes with no data phase, so each call with it passes a null buffer
// of length 0.
const std::uint8_t kTur[6] = {0, 0, 0, 0, 0, 0};

// The default empty sense vector also clears any sense a previous setup left on the drive.
void injectStatus(sim::DriveState &s, std::uint32_t status, std::vector<std::uint8_t> senseBytes = {})
{
    s.faults.status = status;
    s.faults.statusSense = senseBytes;
}

}  // namespace

TEST(Bridge, CodesAndStatusReductions)
{
    // Setup failures map to distinct codes, each with status 0xFF: plug-in -2, interface query -3,
    // exclusive access -4, task creation -5, CDB -6. A missing plug-in fails as -2 even though the
    // logged code is 0. GOOD, CHECK CONDITION, BUSY and RESERVATION CONFLICT pass through with
    // code 0. CONDITION MET (4), TASK SET FULL (0x28) and the protocol time-out are reduced to
    // 0xFF in the result. The standard-error line still prints the raw status, so the time-out
    // shows as -2.
    const BridgeCase cases[] = {
        {"good", nullptr, 0, 0x00, "SCSIBridge: ExecuteTaskSync svcResp=0 taskStatus=0 xfer=0\n", 0},
        {"plug-in creation fails", [](auto &s) { s.faults.plugIn = platform::kIOReturnNoResources; },
         -2, 0xFF, "SCSIBridge: IOCreatePlugInInterfaceForService failed: 0xe00002be\n", 0},
        {"plug-in missing", [](auto &s) { s.faults.plugInMissing = true; }, -2, 0xFF,
         "SCSIBridge: IOCreatePlugInInterfaceForService failed: 0x0\n", 0},
        {"interface query", [](auto &s) { s.faults.interfaceQuery = platform::kE_NOINTERFACE; }, -3, 0xFF,
         "SCSIBridge: QueryInterface failed: 0xffffffff80004002\n", 0},
        {"exclusive access refused", [](auto &s) { s.faults.exclusiveAccess = platform::kIOReturnNotPermitted; },
         -4, 0xFF, "SCSIBridge: ObtainExclusiveAccess failed: 0xe00002e2\n", 0},
        {"task creation", [](auto &s) { s.faults.taskCreation = true; }, -5, 0xFF,
         "SCSIBridge: CreateSCSITask failed\n", 0},
        {"CDB rejected", [](auto &s) { s.faults.cdb = platform::kIOReturnBadArgument; }, -6, 0xFF,
         "SCSIBridge: SetCommandDescriptorBlock failed: 0xe00002c2\n", 0},
        {"check condition", [](auto &s) { injectStatus(s, 0x02, test::fixedSense(0x02, 0x3A, 0x00)); }, 0, 0x02,
         "SCSIBridge: ExecuteTaskSync svcResp=0 taskStatus=2 xfer=0\n", 18},
        {"busy", [](auto &s) { injectStatus(s, 0x08); }, 0, 0x08,
         "SCSIBridge: ExecuteTaskSync svcResp=0 taskStatus=8 xfer=0\n", 0},
        {"reservation conflict", [](auto &s) { injectStatus(s, 0x18); }, 0, 0x18,
         "SCSIBridge: ExecuteTaskSync svcResp=0 taskStatus=24 xfer=0\n", 0},
        {"condition met", [](auto &s) { injectStatus(s, 0x04); }, 0, 0xFF,
         "SCSIBridge: ExecuteTaskSync svcResp=0 taskStatus=4 xfer=0\n", 0},
        {"task set full", [](auto &s) { injectStatus(s, 0x28); }, 0, 0xFF,
         "SCSIBridge: ExecuteTaskSync svcResp=0 taskStatus=40 xfer=0\n", 0},
        {"time-out", [](auto &s) { injectStatus(s, platform::kTaskStatusProtocolTimeout); }, 0, 0xFF,
         "SCSIBridge: ExecuteTaskSync svcResp=0 taskStatus=-2 xfer=0\n", 0},
    };
    // Each case gets a fresh environment, so one case's fault never carries into the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::TestEnvironment env;
        if (c.setup)
            env.update("drive0", c.setup);
        SCSIBridgeResult r;
        // 99 is none of the expected codes, so a call that never assigns rc fails the comparison.
        int rc = 99;
        const std::string err = test::captureStderr(
            [&] { rc = SCSIBridgeExecute(test::userClientOf(0), kTur, 6, nullptr, 0, false, 5000, &r); });
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(r.error, c.code);
        EXPECT_EQ(r.taskStatus, c.status);
        EXPECT_EQ(err, c.stderrLine);
        EXPECT_EQ(r.senseDataLength, c.senseLength);
        EXPECT_EQ(r.dataTransferred, 0u);
        // Only the check-condition row has sense: an 18-byte fixed-format block with the sense key
        // at byte 2 and the additional sense code at byte 12. Bytes 18 to 95 must read zero, so
        // the result's sense buffer holds at least 96 bytes.
        if (c.senseLength) {
            EXPECT_EQ(r.senseData[2], 0x02);
            EXPECT_EQ(r.senseData[12], 0x3A);
            for (int i = 18; i < 96; ++i)
                ASSERT_EQ(r.senseData[i], 0) << i;
        }
    }
}

TEST(Bridge, ArgumentsAndMissingService)
{
    test::TestEnvironment env;
    SCSIBridgeResult r;
    std::string err = test::captureStderr([&] {
        // A CDB of length 0, a null CDB and a 17-byte CDB are each rejected with -8 and print
        // nothing. The first rejection also leaves taskStatus at 0xFF.
        EXPECT_EQ(SCSIBridgeExecute(test::userClientOf(0), kTur, 0, nullptr, 0, false, 5000, &r), -8);
        EXPECT_EQ(r.taskStatus, 0xFFu);
        EXPECT_EQ(SCSIBridgeExecute(test::userClientOf(0), nullptr, 6, nullptr, 0, false, 5000, &r), -8);
        std::uint8_t longCdb[17] = {};
        EXPECT_EQ(SCSIBridgeExecute(test::userClientOf(0), longCdb, 17, nullptr, 0, false, 5000, &r), -8);
    });
    EXPECT_EQ(err, "");
    // An ID the registry does not hold gives -1, and the message names the ID in decimal.
    err = test::captureStderr([&] {
        EXPECT_EQ(SCSIBridgeExecute(123456789, kTur, 6, nullptr, 0, false, 5000, &r), -1);
    });
    EXPECT_EQ(err, "SCSIBridge: service not found for registry ID 123456789\n");
}

// The service look-up answers as the registry does: an entry that the
// registry does not hold is not found (-1), one it holds but that cannot make
// a plug-in fails at the plug-in (-2).
TEST(Bridge, ServiceLookUpFollowsTheRegistry)
{
    // setup acts on the whole environment rather than one drive's state. unitInsteadOfUserClient
    // passes the logical unit's own ID. stderrLine is searched for as a substring, not compared
    // whole.
    const struct {
        const char *name;
        std::function<void(test::TestEnvironment &)> setup;
        bool unitInsteadOfUserClient;
        int code;
        const char *stderrLine;
    } cases[] = {
        {"user client removed by a fault", [](auto &env) { env.update("drive0", [](auto &s) { s.faults.noUserClient = true; }); },
         false, -1, "service not found for registry ID"},
        {"state file deleted", [](auto &env) { std::remove(env.chassis().statePath("drive0").c_str()); }, false, -1,
         "service not found for registry ID"},
        {"state file unreadable", [](auto &env) { test::writeTempFile(env.simDir() + "/units", "drive0.json", "{"); },
         false, -2, "SCSIBridge: IOCreatePlugInInterfaceForService failed: 0xe00002c0\n"},
        {"logical unit, not its user client", nullptr, true, -2,
         "SCSIBridge: IOCreatePlugInInterfaceForService failed: 0xe00002c0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::TestEnvironment env;
        // The ID is taken before setup runs, so deleting the state file or removing the user
        // client does not change which ID is passed.
        const auto id = c.unitInsteadOfUserClient ? test::unitOf(0) : test::userClientOf(0);
        if (c.setup)
            c.setup(env);
        SCSIBridgeResult r;
        int rc = 99;
        const std::string err = test::captureStderr([&] { rc = SCSIBridgeExecute(id, kTur, 6, nullptr, 0, false, 5000, &r); });
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(r.taskStatus, 0xFFu);
        // A substring search is used because the not-found message ends with the ID, which the
        // table does not spell out.
        EXPECT_NE(err.find(c.stderrLine), std::string::npos) << err;
        // The other units are untouched by it.
        const std::string other = test::captureStderr([&] { rc = SCSIBridgeExecute(test::userClientOf(1), kTur, 6, nullptr, 0, false, 5000, &r); });
        // Drive 1 must still answer GOOD after drive 0 has been broken, whatever the case did.
        EXPECT_EQ(rc, 0) << other;
    }
}

TEST(Bridge, DataTransferAndScatterGatherFault)
{
    test::TestEnvironment env;
    // INQUIRY with allocation length 96 in byte 4. The 256-byte buffer is larger, so the transfer
    // count of 96 is bounded by the allocation length.
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 96, 0};
    std::uint8_t buf[256] = {};
    SCSIBridgeResult r;
    const std::string line = test::captureStderr([&] {
        EXPECT_EQ(SCSIBridgeExecute(test::userClientOf(0), inquiry, 6, buf, 256, false, 5000, &r), 0);
    });
    EXPECT_EQ(line, "SCSIBridge: ExecuteTaskSync svcResp=0 taskStatus=0 xfer=96\n");
    EXPECT_EQ(r.taskStatus, 0u);
    EXPECT_EQ(r.dataTransferred, 96u);
    // In standard INQUIRY data the vendor identification starts at byte 8.
    EXPECT_EQ(buf[8], 'I');

    env.update("drive0", [](auto &s) { s.faults.scatterGather = platform::kIOReturnNoMemory; });
    const std::string err = test::captureStderr([&] {
        // A scatter-gather failure reuses -6, the same code as a rejected CDB; only the
        // standard-error message tells them apart.
        EXPECT_EQ(SCSIBridgeExecute(test::userClientOf(0), inquiry, 6, buf, 256, false, 5000, &r), -6);
    });
    EXPECT_EQ(err, "SCSIBridge: SetScatterGatherEntries failed: 0xe00002bd\n");
    // The previous call left 96 in the same result, so a failing call must reset the transfer
    // count to 0.
    EXPECT_EQ(r.dataTransferred, 0u);
}

TEST(Bridge, FindUserClient)
{
    test::TestEnvironment env;
    // Maps a logical unit's ID to its user client's ID. 0 means none, both for an unknown ID and
    // for a unit whose user client has been removed.
    EXPECT_EQ(SCSIBridgeFindUserClient(test::unitOf(0)), test::userClientOf(0));
    EXPECT_EQ(SCSIBridgeFindUserClient(987654321), 0u);
    env.update("drive0", [](auto &s) { s.faults.noUserClient = true; });
    EXPECT_EQ(SCSIBridgeFindUserClient(test::unitOf(0)), 0u);
}

TEST(Bridge, SecondProcessHoldingTheDriveGivesInUse)
{
    test::TestEnvironment env;
    // The holder claims drive0 outside this call. Exclusive access then fails with -4, logging a
    // different code from the injected fault in the first table.
    test::DriveHolder holder(env.simDir(), "drive0");
    ASSERT_TRUE(holder.holding());
    int rc = 0;
    SCSIBridgeResult r;
    const std::string err = test::captureStderr(
        [&] { rc = SCSIBridgeExecute(test::userClientOf(0), kTur, 6, nullptr, 0, false, 5000, &r); });
    EXPECT_EQ(rc, -4);
    EXPECT_EQ(r.taskStatus, 0xFFu);
    EXPECT_EQ(err, "SCSIBridge: ObtainExclusiveAccess failed: 0xe00002c5\n");
}
