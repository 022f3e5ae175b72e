// Discovery on the SCSI generic backend: a host with two drives on the same
// target ID behind a Thunderbolt enclosure and a SAS HBA, and a changer.
#include <gtest/gtest.h>

#include "device/iokit_device_discovery.h"
#include "platform/backend.h"
#include "support/fake_sysfs.h"
#include "support/test_env.h"

using namespace korvane;

TEST(SgDiscovery, DrivesAsTheRecordsDescribeThem)
{
    test::TestEnvironment env("empty");
    test::FakeSysfs fake(env.root());
    fake.write("devices/pci0000:00/0000:00:07.0/0000:05:00.0/removable", "removable\n");
    const struct {
        std::string parent, hctl, serial;
        int sg;
        char naaLast;
    } drives[] = {
        {"pci0000:00/0000:00:07.0/0000:05:00.0/0000:06:00.0/host4/target4:0:2", "4:0:2:0", "10WT000004", 7, 4},
        {"pci0000:00/0000:00:03.0/0000:02:00.0/host1/port-1:0/end_device-1:0/target1:0:2", "1:0:2:0", "10WT000001",
         12, 1},
    };
    for (const auto &d : drives) {
        test::FakeSysfs::Device tape;
        tape.parent = d.parent;
        tape.hctl = d.hctl;
        tape.sg = d.sg;
        tape.page83 = test::deviceIdentificationPage(
            {{1, 3, 0, std::string("\x50\x00\xE1\x11\x56\xA4\xE0", 7) + d.naaLast},
             {2, 1, 0, "IBM     ULTRIUM-HH9     " + d.serial}});
        tape.sasAddress = "0x5000e11156a4e00" + std::string(1, char('0' + d.naaLast));
        fake.add(tape);
    }
    test::FakeSysfs::Device changer;
    changer.parent = drives[1].parent;
    changer.hctl = "1:0:2:1";
    changer.type = 8;
    changer.sg = 13;
    fake.add(changer);
    auto system = std::make_shared<test::FakeSgSystem>();
    for (int sg : {7, 12, 13})
        system->openErrors[fake.dev() + "/sg" + std::to_string(sg)] = EBUSY;
    platform::setBackendForTesting(platform::makeScsiGenericBackend(fake.sys(), fake.dev(), system));

    const auto found = IOKitDeviceDiscovery::discoverDrives();
    ASSERT_EQ(found.size(), 2u);
    // Same target ID: the lower host first.
    EXPECT_EQ(found[0].serialNumber, QStringLiteral("10WT000001"));
    EXPECT_EQ(found[0].sasAddress, QStringLiteral("5000E11156A4E001"));
    EXPECT_FALSE(found[0].isPCITunnelled);
    EXPECT_EQ(found[1].serialNumber, QStringLiteral("10WT000004"));
    EXPECT_TRUE(found[1].isPCITunnelled);
    for (const auto &d : found) {
        EXPECT_EQ(d.scsiTargetID, 2);
        EXPECT_EQ(d.vendorID, QStringLiteral("IBM"));
        EXPECT_EQ(d.productID, QStringLiteral("ULTRIUM-HH9"));
        EXPECT_EQ(d.firmwareRevision, QStringLiteral("S9A1"));
        EXPECT_EQ(d.deviceGUID.size(), 16);
    }
    // The same drives, the same IDs, scan after scan.
    const auto again = IOKitDeviceDiscovery::discoverDrives();
    EXPECT_EQ(again, found);
}

// A host that publishes no device identification page and a drive that does
// not answer INQUIRY (another program holds it, or it fails): the serial
// number comes from the unit serial number page sysfs keeps. The same for a
// page with an NAA designator only.
TEST(SgDiscovery, SerialNumberFromTheUnitSerialPage)
{
    test::TestEnvironment env("empty");
    test::FakeSysfs fake(env.root());
    const struct {
        std::string serial;
        std::optional<std::string> page83;
        int openError;
    } drives[] = {
        {"10WT012345", std::nullopt, EIO},
        {"10WT067890", test::deviceIdentificationPage({{1, 3, 0, std::string("\x50\x00\xE1\x11\x56\xA4\xE0\x09", 8)}}),
         EBUSY},
    };
    auto system = std::make_shared<test::FakeSgSystem>();
    int target = 0;
    for (const auto &d : drives) {
        test::FakeSysfs::Device tape;
        tape.parent = "pci0000:00/0000:00:03.0/0000:02:00.0/host1/target1:0:" + std::to_string(target);
        tape.hctl = "1:0:" + std::to_string(target) + ":0";
        tape.sg = 3 + target;
        tape.page83 = d.page83;
        tape.page80 = test::unitSerialPage(d.serial);
        fake.add(tape);
        system->openErrors[fake.dev() + "/sg" + std::to_string(tape.sg)] = d.openError;
        ++target;
    }
    platform::setBackendForTesting(platform::makeScsiGenericBackend(fake.sys(), fake.dev(), system));
    const auto found = IOKitDeviceDiscovery::discoverDrives();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].serialNumber, QStringLiteral("10WT012345"));
    EXPECT_EQ(found[1].serialNumber, QStringLiteral("10WT067890"));
    for (const auto &d : found)
        EXPECT_EQ(d.productID, QStringLiteral("ULTRIUM-HH9"));
}
