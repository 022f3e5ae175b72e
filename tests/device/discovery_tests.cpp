/*
 * Tests drive discovery over the registry in three ways: the demo chassis seen through the
 * simulator, records built from a single property dictionary, and a hand-built registry for the
 * tunnel walk and ordering. discoverDrives keeps sequential-access units that carry a product
 * identification. It orders them by SCSI target, with registry order breaking ties.
 * SystemLogCapture collects the log as category|level|text lines, which include the found drives
 * and the critical line for a unit without product identification.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "device/iokit_device_discovery.h"
#include "platform/backend.h"
#include "support/qt_test_support.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;
using platform::Bytes;
using platform::Dictionary;
using platform::PropertyList;

namespace {

// Builds one entry of the INQUIRY Device Identification list; every designator here uses code set
// 2.
Dictionary designator(int type, platform::PropertyValue id)
{
    return {{"Identifier Type", type}, {"Code Set", 2}, {"Identifier", std::move(id)}};
}

}  // namespace

TEST(Discovery, DemoChassis)
{
    test::TestEnvironment env;
    // A fourth tape unit at target 0 that lacks its product identification.
    test::runProcess({test::builtProgram("korvane-sim"), "add", env.simDir(), "drive3", "--target", "0",
                      "--generation", "8"});
    env.update("drive3", [](auto &s) { s.omitProductIdentification = true; });
    // Put the LTO-7 drive first in target order.
    env.update("drive2", [](auto &s) { s.targetID = 0; });
    env.update("drive0", [](auto &s) { s.targetID = 3; });

    test::SystemLogCapture capture;
    const auto drives = IOKitDeviceDiscovery::discoverDrives();
    // Four units but three drives: drive3 is dropped for lacking a product identification and
    // logged as critical with its registry ID.
    ASSERT_EQ(drives.size(), 3u);
    // Target order puts drive2 (target 0) first, drive1 next and drive0 (target 3) last.
    EXPECT_EQ(drives[0].productID, "ULTRIUM-HH7");
    EXPECT_EQ(drives[0].scsiTargetID, 0);
    EXPECT_EQ(drives[0].serialNumber, "10WT017002");
    EXPECT_TRUE(drives[0].isPCITunnelled);
    EXPECT_EQ(drives[1].productID, "ULTRIUM-TD8");
    EXPECT_EQ(drives[1].serialNumber, "10WT018001");
    EXPECT_EQ(drives[1].sasAddress, "5000E11156A4E801");
    EXPECT_FALSE(drives[1].isPCITunnelled);
    EXPECT_EQ(drives[2].productID, "ULTRIUM-HH9");
    EXPECT_EQ(drives[2].vendorID, "IBM");
    EXPECT_EQ(drives[2].firmwareRevision, "S9A1");
    EXPECT_EQ(drives[2].registryEntryID, test::unitOf(0));
    EXPECT_EQ(drives[2].deviceGUID.size(), 16);

    const QString missing = QStringLiteral("com.korvane.zentrel2.discovery|critical|Registry entry %1 missing Product Identification")
                                .arg(test::unitOf(3));
    EXPECT_TRUE(capture.contains(missing)) << capture.text();
    EXPECT_TRUE(capture.contains("com.korvane.zentrel2.discovery|info|Found drive: ULTRIUM-TD8 S/N:10WT018001 TB:false"));
    EXPECT_TRUE(capture.contains("com.korvane.zentrel2.discovery|info|Found drive: ULTRIUM-HH9 S/N:10WT019000 TB:true"));
}

TEST(Discovery, RecordBuilding)
{
    test::SystemLogCapture capture;
    Dictionary props = {
        {"Product Identification", "ULTRIUM-HH9"},
        {"Protocol Characteristics",
         Dictionary{{"SCSI Target Identifier", 4}, {"SAS Address", Bytes{0x50, 0x00, 0xE1, 0x11, 0x56, 0xA4, 0xE0, 0x01}}}},
        {"INQUIRY Device Identification",
         PropertyList{designator(3, Bytes{1, 2}),
                      designator(1, "IBM     ULTRIUM-HH9     10WT012345  ")}},
    };
    auto r = IOKitDeviceDiscovery::makeRawDriveData(props, 77, nullptr, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->vendorID, "Unknown");
    EXPECT_EQ(r->firmwareRevision, "????");
    EXPECT_EQ(r->scsiTargetID, 4);
    EXPECT_EQ(r->sasAddress, "5000E11156A4E001");
    EXPECT_EQ(r->serialNumber, "10WT012345");
    // No child dictionary gives an empty GUID. The last argument is copied to isPCITunnelled.
    EXPECT_EQ(r->deviceGUID, "");
    EXPECT_TRUE(r->isPCITunnelled);

    // Properties of the wrong type count as missing; no type-1 designator: no serial.
    props["Vendor Identification"] = 5;
    props["INQUIRY Device Identification"] = PropertyList{designator(2, "IBM ULTRIUM-HH9 X")};
    const Dictionary child = {{"SCSITaskUserClient GUID", Bytes{0xAB, 0x01}}};
    r = IOKitDeviceDiscovery::makeRawDriveData(props, 77, &child, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->vendorID, "Unknown");
    EXPECT_EQ(r->serialNumber, "");
    // The GUID is the child's bytes as uppercase hex, so AB 01 becomes AB01. The integer vendor
    // counts as missing.
    EXPECT_EQ(r->deviceGUID, "AB01");

    // No product identification, or one of the wrong type, yields no record. The capture holds two
    // lines after all four calls.
    EXPECT_FALSE(IOKitDeviceDiscovery::makeRawDriveData({}, 9, nullptr, false));
    EXPECT_FALSE(IOKitDeviceDiscovery::makeRawDriveData({{"Product Identification", 3}}, 10, nullptr, false));
    EXPECT_EQ(capture.lines().size(), 2);
    // One uppercase two-digit string per byte; an empty input gives an empty list.
    EXPECT_EQ(hexByteStrings({0x0A, 0xFF}), (QStringList{"0A", "FF"}));
    EXPECT_TRUE(hexByteStrings({}).isEmpty());
}

TEST(Discovery, TunnelWalkAndOrdering)
{
    using platform::Registry;
    using platform::RegistryEntry;
    // A registry built by hand rather than by the simulator; the discoverDrives overload taking it
    // walks this one.
    Registry reg;
    reg.add({1, "IOPCIDevice", {}, {{"IOPCITunnelled", true}}, 0, {}});
    reg.add({2, "IOPCIDevice", {}, {}, 0, {}});  // no tunnel property
    // Units: 10 (target 2) and 11 (target 1) below 1, 12 (target 1) below 2,
    // 13 more than 20 levels below 1.
    auto unit = [](platform::EntryID id, platform::EntryID parent, int target, int type = 1) {
        return RegistryEntry{id, "IOSCSIHierarchicalLogicalUnit", {},
                             {{"Peripheral Device Type", type}, {"Product Identification", "P" + std::to_string(id)},
                              {"Protocol Characteristics", Dictionary{{"SCSI Target Identifier", target}}}},
                             parent, {}};
    };
    reg.add(unit(10, 1, 2));
    reg.add(unit(11, 1, 1));
    reg.add(unit(12, 2, 1));
    platform::EntryID parent = 1;
    // Twenty-one IOService entries, 100 to 120, each the child of the one before, hang below entry
    // 1. Unit 13 sits under 120, 22 parents away from entry 1.
    for (platform::EntryID id = 100; id < 121; ++id) {
        reg.add({id, "IOService", {}, {}, parent, {}});
        parent = id;
    }
    reg.add(unit(13, parent, 0));
    // Peripheral device types 5 and 0 are left out and only type 1 is kept, so 4 of the 6 units
    // become drives.
    reg.add(unit(14, 1, 0, 5));  // optical
    reg.add(unit(15, 1, 0, 0));  // disk

    test::SystemLogCapture capture;
    const auto drives = IOKitDeviceDiscovery::discoverDrives(reg);
    ASSERT_EQ(drives.size(), 4u);
    // Target 0 holds 13, target 1 holds 11 then 12 (11 was added first), and target 2 holds 10.
    EXPECT_EQ(drives[0].registryEntryID, 13u);
    EXPECT_FALSE(drives[0].isPCITunnelled);  // too deep
    EXPECT_EQ(drives[1].registryEntryID, 11u);
    // 11 sits directly under the tunnelled entry 1. 12 sits under entry 2, which lacks the
    // property, so it is not tunnelled.
    EXPECT_TRUE(drives[1].isPCITunnelled);
    EXPECT_EQ(drives[2].registryEntryID, 12u);  // same target as 11: registry order
    EXPECT_FALSE(drives[2].isPCITunnelled);
    EXPECT_EQ(drives[3].registryEntryID, 10u);
}
