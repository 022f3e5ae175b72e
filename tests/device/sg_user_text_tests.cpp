// What the user reads when the SCSI generic backend cannot take a drive or a
// command fails below the drive: the bridge, the executor and the drive
// status on a fake sysfs tree whose system calls the test answers.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>

#include "device/scsi_bridge.h"
#include "device/scsi_task_executor.h"
#include "platform/backend.h"
#include "platform/diagnostics.h"
#include "support/fake_sysfs.h"
#include "support/test_env.h"

using namespace korvane;

namespace {

// One tape drive at sg3 with nst0, as the process's backend.
struct SgDrive {
    test::TestEnvironment env{"empty"};
    test::FakeSysfs fake{env.root()};
    std::shared_ptr<test::FakeSgSystem> system = std::make_shared<test::FakeSgSystem>();
    std::uint64_t unit = 0;
    std::vector<std::string> diagnostics;

    SgDrive()
    {
        test::FakeSysfs::Device tape;
        tape.parent = "pci0000:00/0000:00:03.0/0000:02:00.0/host3/target3:0:4";
        tape.hctl = "3:0:4:0";
        tape.sg = 3;
        tape.st = 0;
        tape.page83 = test::deviceIdentificationPage({{1, 3, 0, std::string("\x50\x00\xE1\x11\x56\xA4\xE0\x01", 8)}});
        fake.add(tape);
        auto backend = platform::makeScsiGenericBackend(fake.sys(), fake.dev(), system);
        platform::setBackendForTesting(backend);
        unit = backend->snapshot().matchingClass("IOSCSIHierarchicalLogicalUnit").at(0);
        platform::setDiagnosticSink([this](const std::string &l) { diagnostics.push_back(l); });
    }
    ~SgDrive() { platform::setDiagnosticSink({}); }

    std::string node(const char *name) const { return fake.dev() + "/" + name; }
    bool logged(const std::string &text) const
    {
        for (const std::string &l : diagnostics)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

std::string groupOf(const std::string &path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    const struct group *g = ::getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}

const std::vector<std::uint8_t> kInquiry = {0x12, 0, 0, 0, 36, 0};

}  // namespace

TEST(SgUserTexts, RefusedOpensSayWhy)
{
    struct Case {
        const char *name;
        const char *node;
        int error;
        std::string text;  // {node}, {group}
        bool inUseStatus;
    };
    const Case cases[] = {
        {"no permission", "sg3", EACCES, "No permission for {node} (group {group})", false},
        {"device gone", "sg3", ENODEV, "Device not found", false},
        {"device node missing", "sg3", ENOENT, "Device not found", false},
        {"held by another program", "sg3", EBUSY, "Drive in use", true},
        {"st node in use by tar or LTFS", "nst0", EBUSY, "Drive in use", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SgDrive drive;
        drive.system->openErrors[drive.node(c.node)] = c.error;
        std::string expected = c.text;
        if (auto at = expected.find("{node}"); at != std::string::npos)
            expected.replace(at, 6, drive.node(c.node));
        if (auto at = expected.find("{group}"); at != std::string::npos)
            expected.replace(at, 7, groupOf(drive.node(c.node)));

        const std::uint64_t client = SCSIBridgeFindUserClient(drive.unit);
        ASSERT_NE(client, 0u);
        const SCSIResult r = SCSITaskExecutor::execute(client, kInquiry, 36, 5000);
        ASSERT_EQ(r.kind(), SCSIResult::Kind::error);
        EXPECT_EQ(r.errorText().toStdString(), expected);

        const TapeStatus status = SCSITaskExecutor::fetchDriveStatus(drive.unit);
        EXPECT_EQ(status == TapeStatus::driveInUse(), c.inUseStatus);
        if (c.error == EACCES) {
            EXPECT_EQ(status, TapeStatus::notReady(QString::fromStdString(expected)));
        }
        // The log names the node and what the kernel said.
        EXPECT_TRUE(drive.logged(drive.node(c.node))) << expected;
    }
}

TEST(SgUserTexts, FailedCommandsKeepTheirTextsAndTheLogSaysWhatHappened)
{
    struct Case {
        const char *name;
        int ioctlError;  // errno of SG_IO; 0: a host byte instead
        int host;
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"device gone during the command", ENODEV, 0, "Unexpected task status: 255", "ENODEV"},
        {"driver refused the header", EINVAL, 0, "Unexpected task status: 255", "EINVAL"},
        {"command timed out", 0, 0x03, "Unexpected task status: 255", "DID_TIME_OUT"},
        {"no connection", 0, 0x01, "Unexpected task status: 255", "DID_NO_CONNECT"},
        {"reset", 0, 0x08, "Unexpected task status: 255", "DID_RESET"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SgDrive drive;
        if (c.ioctlError)
            drive.system->ioctlErrors = {c.ioctlError};
        const int host = c.host;
        drive.system->respond = [host](sg_io_hdr_t &io, const std::string &) { io.host_status = std::uint16_t(host); };
        const std::uint64_t client = SCSIBridgeFindUserClient(drive.unit);
        const SCSIResult r = SCSITaskExecutor::execute(client, kInquiry, 36, 5000);
        ASSERT_EQ(r.kind(), SCSIResult::Kind::error);
        EXPECT_EQ(r.errorText().toStdString(), c.text);
        EXPECT_TRUE(drive.logged(c.logged));
        EXPECT_TRUE(drive.logged(drive.node("sg3")));
    }
}
