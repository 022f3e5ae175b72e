#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/backend.h"
#include "platform/paths.h"
#include "platform/sense_convert.h"
#include "platform/system_profile.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace korvane::platform;

TEST(Paths, SanitizeFileComponent)
{
    const std::pair<std::string, std::string> cases[] = {
        {"10WT012345", "10WT012345"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "unknown"},
        {".", "unknown"},
        {"", "unknown"},
        {"  ", "unknown"},
        {"A\nB\x01" "C", "A_B_C"},
        {"vol\\name:1", "vol_name_1"},
        {" ARCHIVE 2026 ", "ARCHIVE 2026"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(sanitizeFileComponent(in), out) << in;
}

TEST(Paths, RootsFollowTheEnvironment)
{
    korvane::test::TestEnvironment env("empty");
    EXPECT_EQ(logsRoot(), env.root() + "/state/KorvaneZentrel2");
    EXPECT_EQ(cachesRoot(), env.root() + "/cache");
    EXPECT_EQ(toolPath("/usr/local/bin/itdt-base/itdt"), env.toolRoot() + "/usr/local/bin/itdt-base/itdt");
}

TEST(Sense, DescriptorFormatBecomesFixed)
{
    // 72h: key 3, 11/00, information descriptor 0x1234, stream bits EOM.
    const std::uint8_t desc[] = {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0x12,
                                 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34,
                                 0x04, 0x02, 0x00, 0x40};
    const SenseBuffer fixed = toFixedSense(desc, sizeof desc);
    EXPECT_EQ(fixed[0], 0xF0);
    EXPECT_EQ(fixed[2], 0x43);
    EXPECT_EQ(fixed[5], 0x12);
    EXPECT_EQ(fixed[6], 0x34);
    EXPECT_EQ(fixed[7], 10);
    EXPECT_EQ(fixed[12], 0x11);
    EXPECT_EQ(fixed[13], 0x00);

    const std::uint8_t plain[] = {0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0x00};
    const SenseBuffer same = toFixedSense(plain, sizeof plain);
    EXPECT_EQ(same[2], 0x02);
    EXPECT_EQ(same[12], 0x3A);
    EXPECT_EQ(same[17], 0);
}

TEST(Sense, EachDescriptorTypeLandsWhereFixedFormatHasIt)
{
    struct Case {
        const char *name;
        std::vector<std::uint8_t> descriptor;
        std::size_t at;  // byte of the fixed format
        std::uint8_t value;
    };
    const Case cases[] = {
        {"command-specific information", {0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}, 8, 0xDE},
        {"command-specific information, last byte", {0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}, 11, 0xEF},
        {"sense-key specific", {0x02, 0x06, 0, 0, 0xC0, 0x00, 0x05, 0, 0}, 15, 0xC0},
        {"field replaceable unit", {0x03, 0x02, 0, 0x42}, 14, 0x42},
        {"stream commands: FILEMARK", {0x04, 0x02, 0, 0x80}, 2, 0x85},
        {"block commands: ILI", {0x05, 0x02, 0, 0x20}, 2, 0x25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> sense = {0x72, 0x05, 0x24, 0x00, 0, 0, 0, std::uint8_t(c.descriptor.size())};
        sense.insert(sense.end(), c.descriptor.begin(), c.descriptor.end());
        const SenseBuffer fixed = toFixedSense(sense.data(), sense.size());
        EXPECT_EQ(fixed[0], 0x70);
        EXPECT_EQ(fixed[12], 0x24);
        EXPECT_EQ(fixed[c.at], c.value);
    }
}

TEST(Registry, MatchingAndLinks)
{
    Registry reg;
    reg.add({1, "IOPCIDevice", {"IOService"}, {{"IOPCITunnelled", true}}, 0, {}});
    reg.add({2, "IOSCSIHierarchicalLogicalUnit", {"IOService"}, {{"Peripheral Device Type", 1}}, 1, {}});
    reg.add({3, "SCSITaskUserClient", {"IOService"},
             {{"SCSITaskDeviceCategory", "SCSITaskUserClientDevice"}, {"Peripheral Device Type", 1}}, 2, {}});
    EXPECT_EQ(reg.matchingClass("IOService"), (std::vector<EntryID>{1, 2, 3}));
    EXPECT_EQ(reg.matchingClass("IOPCIDevice"), (std::vector<EntryID>{1}));
    EXPECT_EQ(reg.matchingProperties({{"SCSITaskDeviceCategory", "SCSITaskUserClientDevice"},
                                      {"Peripheral Device Type", 1}}),
              (std::vector<EntryID>{3}));
    EXPECT_TRUE(reg.matchingProperties({{"Peripheral Device Type", "1"}}).empty());
    EXPECT_EQ(reg.children(2), (std::vector<EntryID>{3}));
    EXPECT_EQ(reg.parent(3), 2u);
    EXPECT_EQ(reg.parent(1), 0u);
    EXPECT_EQ(reg.parent(99), 0u);
}

namespace {
void writeFile(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
}  // namespace

// A fake sysfs: one tape drive below a removable (Thunderbolt) PCI function,
// one disk; the backend lists both units and tells them apart by type.
TEST(ScsiGenericBackend, BuildsTheRegistryFromSysfs)
{
    korvane::test::TestEnvironment env("empty");
    const fs::path sys = env.root() + "/sys";
    const fs::path pci = sys / "devices/pci0000:00/0000:00:1c.4/0000:05:00.0";
    const fs::path tape = pci / "host3/port-3:0/end_device-3:0/target3:0:4/3:0:4:0";
    const fs::path disk = sys / "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    writeFile(pci / "removable", "removable\n");
    writeFile(tape / "type", "1\n");
    writeFile(tape / "vendor", "IBM     \n");
    writeFile(tape / "model", "ULTRIUM-HH9     \n");
    writeFile(tape / "rev", "S9A1\n");
    writeFile(tape / "sas_address", "0x5000e11156a4e001\n");
    std::string page83 = {0x01, char(0x83), 0x00, 0x26, 0x02, 0x01, 0x00, 0x22};
    page83 += std::string("IBM     ULTRIUM-HH9     10WT012345");
    writeFile(tape / "vpd_pg83", page83);
    writeFile(disk / "type", "0\n");
    writeFile(disk / "model", "Samsung SSD\n");
    fs::create_directories(sys / "class/scsi_generic");
    fs::create_directory_symlink(tape / "scsi_generic/sg2", sys / "class/scsi_generic/sg2");
    fs::create_directories(tape / "scsi_generic/sg2");
    fs::create_directory_symlink(tape, tape / "scsi_generic/sg2/device");
    fs::create_directories(disk / "scsi_generic/sg0");
    fs::create_directory_symlink(disk, disk / "scsi_generic/sg0/device");
    fs::create_directory_symlink(disk / "scsi_generic/sg0", sys / "class/scsi_generic/sg0");

    auto backend = makeScsiGenericBackend(sys.string(), env.root() + "/dev");
    const Registry reg = backend->snapshot();
    const auto units = reg.matchingClass("IOSCSIHierarchicalLogicalUnit");
    ASSERT_EQ(units.size(), 2u);
    const RegistryEntry *t = nullptr;
    for (auto id : units)
        if (*findProperty(reg.entry(id)->properties, "Peripheral Device Type")->integer() == 1)
            t = reg.entry(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(*findProperty(t->properties, "Vendor Identification")->text(), "IBM");
    EXPECT_EQ(*findProperty(t->properties, "Product Identification")->text(), "ULTRIUM-HH9");
    const Dictionary &pc = *findProperty(t->properties, "Protocol Characteristics")->dictionary();
    EXPECT_EQ(*findProperty(pc, "SCSI Target Identifier")->integer(), 4);
    EXPECT_EQ(*findProperty(pc, "SAS Address")->bytes(),
              (Bytes{0x50, 0x00, 0xE1, 0x11, 0x56, 0xA4, 0xE0, 0x01}));
    const PropertyList &ids = *findProperty(t->properties, "INQUIRY Device Identification")->list();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(*findProperty(*ids[0].dictionary(), "Identifier")->text(),
              "IBM     ULTRIUM-HH9     10WT012345");
    const RegistryEntry *pciEntry = reg.entry(t->parent);
    ASSERT_NE(pciEntry, nullptr);
    EXPECT_TRUE(pciEntry->conformsTo("IOPCIDevice"));
    EXPECT_TRUE(*findProperty(pciEntry->properties, "IOPCITunnelled")->boolean());
    ASSERT_EQ(t->children.size(), 1u);
    EXPECT_EQ(*findProperty(reg.entry(t->children[0])->properties, "SCSITaskDeviceCategory")->text(),
              "SCSITaskUserClientDevice");

    // No device node: the plug-in is made, but exclusive access finds no device.
    std::unique_ptr<ScsiPlugIn> plugIn;
    ASSERT_EQ(backend->createPlugIn(t->children[0], plugIn), kIOReturnSuccess);
    std::unique_ptr<ScsiTaskDevice> device;
    ASSERT_EQ(plugIn->queryInterface(device), 0);
    EXPECT_EQ(device->obtainExclusiveAccess(), kIOReturnNoDevice);
}

TEST(ScsiGenericBackend, NoTapeDevicesIsNoError)
{
    korvane::test::TestEnvironment env("empty");
    auto backend = makeScsiGenericBackend(env.root() + "/nosys", env.root() + "/dev");
    EXPECT_TRUE(backend->snapshot().order().empty());
    std::unique_ptr<ScsiPlugIn> plugIn;
    EXPECT_EQ(backend->createPlugIn(42, plugIn), kIOReturnNoDevice);
    EXPECT_EQ(plugIn, nullptr);
}

// Text from sysfs (a device's model, a host adapter's name) lands in the
// system report's XML: markup characters are escaped and characters XML
// cannot hold are written as \xNN, so the document stays well formed.
TEST(SystemReport, PlistKeepsHostileTextInside)
{
    const std::string plist =
        formatSystemReportPlist({{"SPTapeDataType", "model: <b>&\x1b[31mRED\x07\n\tnext\n"}});
    EXPECT_NE(plist.find("<key>_dataType</key><string>SPTapeDataType</string><key>_text</key><string>"
                         "model: &lt;b&gt;&amp;\\x1b[31mRED\\x07\n\tnext\n</string></dict>"),
              std::string::npos)
        << plist;
    for (char c : plist)
        EXPECT_TRUE(c == '\n' || c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) << int(c);
}
