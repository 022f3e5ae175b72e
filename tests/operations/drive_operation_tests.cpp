#include <gtest/gtest.h>

#include "app/drive_manager.h"
#include "operations/drive_operation.h"
#include "platform/backend.h"
#include "support/fake_sysfs.h"
#include "support/qt_test_support.h"

using namespace korvane;

namespace {

// A controller with hand-made drive records; no chassis is touched.
struct HandleFixture {
    test::QtTestEnvironment env;
    LogManager log{test::logEnvironment(env.root())};
    DriveManager manager{log};

    TapeDriveRef makeDrive(const QString &serial, std::uint64_t registryID)
    {
        IOKitDeviceDiscovery::RawDriveData raw;
        raw.vendorID = QStringLiteral("IBM");
        raw.productID = QStringLiteral("ULTRIUM-HH9");
        raw.serialNumber = serial;
        raw.registryEntryID = registryID;
        return std::make_shared<TapeDrive>(raw);
    }
    TapeDriveList makeList(std::initializer_list<std::pair<const char *, std::uint64_t>> drives)
    {
        TapeDriveList list;
        for (const auto &[serial, id] : drives)
            list << makeDrive(QString::fromLatin1(serial), id);
        return list;
    }
    QStringList messages() const
    {
        QStringList texts;
        for (const LogEntry &e : log.entries())
            texts << e.message;
        return texts;
    }
};

TEST(DriveOperation, ClaimAndReleaseOnTheDrive)
{
    HandleFixture f;
    f.manager.setDrives(f.makeList({{"A1", 10}, {"B2", 20}}));
    {
        DriveOperation op(f.manager, 1);
        EXPECT_EQ(op.tag(), QStringLiteral("D2"));
        ASSERT_TRUE(op.claim(QStringLiteral("Ejecting..."), AppState::Kind::ejecting));
        EXPECT_TRUE(f.manager.drives().at(1)->isBusy());
        EXPECT_EQ(f.manager.drives().at(1)->operationLabel(), QStringLiteral("Ejecting..."));
        EXPECT_FALSE(f.manager.drives().at(0)->isBusy());
        EXPECT_EQ(f.manager.state(), AppState::ejecting(1));
        EXPECT_TRUE(op.ownsState());
        op.release();
        EXPECT_FALSE(f.manager.drives().at(1)->isBusy());
        EXPECT_TRUE(f.manager.drives().at(1)->operationLabel().isEmpty());
        EXPECT_EQ(f.manager.state(), AppState::idle());
        // A second release changes nothing.
        f.manager.setState(AppState::loading(0));
        op.release();
        EXPECT_EQ(f.manager.state(), AppState::loading(0));
    }
    // The destructor releases a claimed drive on any way out.
    f.manager.setState(AppState::idle());
    {
        DriveOperation op(f.manager, 0);
        op.claim(QStringLiteral("Loading..."), AppState::Kind::loading);
    }
    EXPECT_FALSE(f.manager.drives().at(0)->isBusy());
    EXPECT_EQ(f.manager.state(), AppState::idle());
}

TEST(DriveOperation, FollowsTheDriveWhenTheListChanges)
{
    HandleFixture f;
    f.manager.setDrives(f.makeList({{"A1", 10}, {"B2", 20}, {"C3", 30}}));
    DriveOperation op(f.manager, 2);
    op.claim(QStringLiteral("Formatting..."), AppState::Kind::formatting, 0.1);
    EXPECT_EQ(f.manager.state(), AppState::formatting(2, 0.1));

    // The topology loop drops the first drive: the operation's drive moves up.
    TapeDriveList list = f.manager.drives();
    list.removeFirst();
    f.manager.setDrives(list);
    EXPECT_EQ(op.index(), 1);
    EXPECT_EQ(op.tag(), QStringLiteral("D2"));
    op.setProgress(0.5);
    EXPECT_EQ(f.manager.state(), AppState::formatting(1, 0.5));

    // A re-resolve gives the record a new registry entry ID: still the drive.
    f.manager.drives().at(1)->setRegistryEntryID(31);
    EXPECT_EQ(op.registryEntryID(), 31u);

    // A scan puts a new record for the same drive in the list: the busy mark
    // and the writes follow the drive.
    TapeDriveList rescanned = f.makeList({{"B2", 20}, {"C3", 31}});
    f.manager.setDrives(rescanned);
    ASSERT_EQ(op.drive(), rescanned.at(1));
    EXPECT_TRUE(rescanned.at(1)->isBusy());
    EXPECT_EQ(rescanned.at(1)->operationLabel(), QStringLiteral("Formatting..."));
    EXPECT_TRUE(op.write([](TapeDrive &d) { d.setVolumeLabel(QStringLiteral("VOL001L9")); }));
    EXPECT_EQ(rescanned.at(1)->volumeLabel(), QStringLiteral("VOL001L9"));
    op.release();
    EXPECT_FALSE(rescanned.at(1)->isBusy());
    EXPECT_EQ(f.manager.state(), AppState::idle());
}

TEST(DriveOperation, WritesNothingOnceTheDriveLeftOrWasSwapped)
{
    struct Case {
        const char *what;
        std::function<TapeDriveList(HandleFixture &)> change;
    };
    const std::vector<Case> cases = {
        {"drive removed", [](HandleFixture &f) { return f.makeList({{"A1", 10}}); }},
        {"another drive at its place",
         [](HandleFixture &f) { return f.makeList({{"A1", 10}, {"Z9", 20}}); }},
        {"same serial, other registry entry (a new attachment)",
         [](HandleFixture &f) { return f.makeList({{"A1", 10}, {"B2", 99}}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HandleFixture f;
        f.manager.setDrives(f.makeList({{"A1", 10}, {"B2", 20}}));
        const TapeDriveRef original = f.manager.drives().at(1);
        DriveOperation op(f.manager, 1);
        op.claim(QStringLiteral("Mounting..."), AppState::Kind::mounting);
        const TapeDriveList changed = c.change(f);
        f.manager.setDrives(changed);

        EXPECT_FALSE(op.drive());
        EXPECT_FALSE(op.isPresent(QStringLiteral("Mount")));
        EXPECT_TRUE(f.messages().contains(QStringLiteral(u"Mount: drive S/N B2 left the drive list — stopped.")));
        EXPECT_FALSE(op.write([](TapeDrive &d) { d.setVolumeLabel(QStringLiteral("X")); }));
        for (const TapeDriveRef &d : changed) {
            EXPECT_FALSE(d->volumeLabel().has_value());
            EXPECT_FALSE(d->isBusy());
        }
        op.setProgress(0.7);
        EXPECT_EQ(f.manager.state(), AppState::mounting(1));
        op.release();
        EXPECT_EQ(f.manager.state(), AppState::idle());
        EXPECT_EQ(op.tag(), QStringLiteral("D2"));
        EXPECT_TRUE(original->isBusy()) << "a record that left the list is not written";
    }
}

TEST(DriveOperation, LeavesAnotherOperationsStateAlone)
{
    HandleFixture f;
    f.manager.setDrives(f.makeList({{"A1", 10}, {"B2", 20}}));
    DriveOperation first(f.manager, 0);
    DriveOperation second(f.manager, 1);
    first.claim(QStringLiteral("Formatting..."), AppState::Kind::formatting);
    second.claim(QStringLiteral("Ejecting..."), AppState::Kind::ejecting);
    EXPECT_FALSE(first.ownsState());
    first.setProgress(0.9);  // a late progress line does not take the state back
    EXPECT_EQ(f.manager.state(), AppState::ejecting(1));
    first.release();
    EXPECT_EQ(f.manager.state(), AppState::ejecting(1));
    EXPECT_FALSE(f.manager.drives().at(0)->isBusy());
    EXPECT_TRUE(f.manager.drives().at(1)->isBusy());
    second.release();
    EXPECT_EQ(f.manager.state(), AppState::idle());
}

TEST(DriveOperation, IdentityFindsTheDriveAgain)
{
    HandleFixture f;
    f.manager.setDrives(f.makeList({{"A1", 10}, {"B2", 20}}));
    const DriveIdentity identity = DriveIdentity::of(f.manager.drives().at(1));
    EXPECT_EQ(indexOfDrive(f.manager.drives(), identity), 1);
    f.manager.setDrives(f.makeList({{"B2", 20}, {"A1", 10}}));
    EXPECT_EQ(indexOfDrive(f.manager.drives(), identity), 0);
    f.manager.setDrives(f.makeList({{"A1", 10}, {"C3", 20}}));
    EXPECT_EQ(indexOfDrive(f.manager.drives(), identity), std::nullopt);
    // An operation on a stale index has no drive.
    DriveOperation op(f.manager, 5);
    EXPECT_FALSE(op.drive());
    EXPECT_FALSE(op.claim(QStringLiteral("Loading..."), AppState::Kind::loading));
    EXPECT_EQ(f.manager.state(), AppState::idle());
}

}  // namespace

// On a real host the LTFS tools get the drive's own SCSI generic node, which
// the operation's registry entry leads to: no ITDT scan is asked for it, so a
// host without ITDT still formats, mounts and checks.
TEST(DriveOperation, ARealHostsDriveIsNamedByItsOwnNodeWithoutITDT)
{
    HandleFixture f;
    test::FakeSysfs fake{f.env.root() + "/host"};
    test::FakeSysfs::Device tape;
    tape.parent = "pci0000:00/0000:00:03.0/0000:02:00.0/host3/target3:0:4";
    tape.hctl = "3:0:4:0";
    tape.sg = 3;
    tape.page83 = test::deviceIdentificationPage({{1, 3, 0, std::string("\x50\x00\xE1\x11\x56\xA4\xE0\x01", 8)}});
    fake.add(tape);
    platform::setBackendForTesting(
        platform::makeScsiGenericBackend(fake.sys(), fake.dev(), std::make_shared<test::FakeSgSystem>()));
    const auto found = IOKitDeviceDiscovery::discoverDrives();
    ASSERT_EQ(found.size(), 1u);
    f.manager.setDrives({std::make_shared<TapeDrive>(found[0])});

    DriveOperation op(f.manager, 0);
    const std::optional<LTFSDevice> device = QCoro::waitFor(resolveLTFSDevice(
        f.manager, op, QStringLiteral("Format"), QStringLiteral("The drive changed since the last scan.")));
    platform::setBackendForTesting(nullptr);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->argument, QStringLiteral("/dev/sg3"));
    for (const QString &m : f.messages())
        EXPECT_FALSE(m.contains(QLatin1String("device scan")) || m.contains(QLatin1String("changed"))) << m.toStdString();
}
