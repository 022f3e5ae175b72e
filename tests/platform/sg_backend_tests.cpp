// The SCSI generic backend on fake sysfs trees shaped like real hosts', with
// the system calls on its nodes answered by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>

#include "platform/backend.h"
#include "platform/diagnostics.h"
#include "platform/sg_io.h"
#include "support/fake_sysfs.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace korvane::platform;
using korvane::test::Designator;
using korvane::test::FakeSgSystem;
using korvane::test::FakeSysfs;

namespace {

// Collects the platform's diagnostics for the life of the object.
struct DiagnosticCapture {
    std::vector<std::string> lines;
    DiagnosticCapture()
    {
        setDiagnosticSink([this](const std::string &l) { lines.push_back(l); });
    }
    ~DiagnosticCapture() { setDiagnosticSink({}); }
    bool mentions(const std::string &text) const
    {
        for (const std::string &l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

const std::string kNaa = std::string("\x50\x00\xE1\x11\x56\xA4\xE0\x01", 8);
const std::string kOtherNaa = std::string("\x50\x00\xE1\x11\x77\x77\x77\x01", 8);

std::string tapePage(const std::string &naa = kNaa, const std::string &serial = "10WT012345")
{
    return korvane::test::deviceIdentificationPage({
        {1, 3, 0, naa},
        {2, 1, 0, "IBM     ULTRIUM-HH9     " + serial},
        {1, 3, 1, std::string("\x50\x00\xE1\x11\x56\xA4\xE0\x02", 8)},  // target port
        {1, 4, 1, std::string("\x00\x00\x00\x01", 4)},                  // relative target port
    });
}

std::vector<const RegistryEntry *> unitsOfType(const Registry &reg, int type)
{
    std::vector<const RegistryEntry *> out;
    for (EntryID id : reg.matchingClass("IOSCSIHierarchicalLogicalUnit")) {
        const RegistryEntry *e = reg.entry(id);
        if (*findProperty(e->properties, "Peripheral Device Type")->integer() == type)
            out.push_back(e);
    }
    return out;
}

const std::string *text(const RegistryEntry &e, const char *key)
{
    const PropertyValue *v = findProperty(e.properties, key);
    return v ? v->text() : nullptr;
}

Bytes sasAddress(const RegistryEntry &unit)
{
    const Dictionary &pc = *findProperty(unit.properties, "Protocol Characteristics")->dictionary();
    const PropertyValue *v = findProperty(pc, "SAS Address");
    return v && v->bytes() ? *v->bytes() : Bytes{};
}

int targetID(const RegistryEntry &unit)
{
    const Dictionary &pc = *findProperty(unit.properties, "Protocol Characteristics")->dictionary();
    return int(*findProperty(pc, "SCSI Target Identifier")->integer());
}

std::optional<bool> tunnelledFlag(const Registry &reg, const RegistryEntry &unit)
{
    const RegistryEntry *pci = reg.entry(unit.parent);
    if (!pci)
        return std::nullopt;
    const PropertyValue *v = findProperty(pci->properties, "IOPCITunnelled");
    return v && v->boolean() ? std::optional<bool>(*v->boolean()) : std::nullopt;
}

std::vector<std::string> pathsOf(const Registry &reg, const RegistryEntry &unit)
{
    std::vector<std::string> out;
    for (const PropertyValue &v : *findProperty(reg.entry(unit.children.at(0))->properties, "SCSI Generic Paths")->list())
        out.push_back(*v.text());
    return out;
}

const std::string kHba = "pci0000:00/0000:00:03.0/0000:02:00.0/host3/target3:0:4";

// A tape drive with the usual designators.
FakeSysfs::Device tapeAt(const std::string &parent, const std::string &hctl)
{
    FakeSysfs::Device tape;
    tape.parent = parent;
    tape.hctl = hctl;
    tape.page83 = tapePage();
    return tape;
}

// The one tape drive of a registry; null (and a failure) unless there is exactly one.
const RegistryEntry *onlyTape(const Registry &reg)
{
    const auto tapes = unitsOfType(reg, 1);
    EXPECT_EQ(tapes.size(), 1u);
    return tapes.size() == 1 ? tapes[0] : nullptr;
}

struct HostCase {
    const char *name;
    std::function<void(FakeSysfs &)> build;
    std::function<void(const Registry &)> check;
};

}  // namespace

TEST(ScsiGenericBackend, HostsAsTheKernelLaysThemOut)
{
    const std::string mpt3sas = "pci0000:00/0000:00:03.0/0000:02:00.0/host7/port-7:0/end_device-7:0/target7:0:0";
    const std::string thunderbolt =
        "pci0000:00/0000:00:07.0/0000:05:00.0/0000:06:01.0/0000:08:00.0/host4/target4:0:2";
    const std::string libsas =
        "pci0000:00/0000:00:1c.0/0000:03:00.0/host2/port-2:0/expander-2:0/port-2:0:4/end_device-2:0:4/target2:0:4";

    const HostCase cases[] = {
        {"mpt3sas HBA, tape and changer LUN, st nodes, several designators",
         [&](FakeSysfs &f) {
             FakeSysfs::Device tape;
             tape.parent = mpt3sas;
             tape.hctl = "7:0:0:0";
             tape.sg = 3;
             tape.st = 0;
             tape.page83 = tapePage();
             tape.sasAddress = "0x5000e11156a4e001";
             f.add(tape);
             FakeSysfs::Device changer;
             changer.parent = mpt3sas;
             changer.hctl = "7:0:0:1";
             changer.type = 8;
             changer.model = "TS4300          ";
             changer.sg = 4;
             changer.page83 = korvane::test::deviceIdentificationPage({{1, 3, 0, kOtherNaa}});
             f.add(changer);
         },
         [](const Registry &reg) {
             const RegistryEntry *tape = onlyTape(reg);
             ASSERT_TRUE(tape);
             EXPECT_EQ(*text(*tape, "Vendor Identification"), "IBM");
             EXPECT_EQ(*text(*tape, "Product Revision Level"), "S9A1");
             EXPECT_EQ(sasAddress(*tape), (Bytes{0x50, 0x00, 0xE1, 0x11, 0x56, 0xA4, 0xE0, 0x01}));
             EXPECT_EQ(findProperty(tape->properties, "INQUIRY Device Identification")->list()->size(), 4u);
             EXPECT_EQ(tunnelledFlag(reg, *tape), std::nullopt);
             EXPECT_EQ(unitsOfType(reg, 8).size(), 1u);
             EXPECT_EQ(pathsOf(reg, *tape), (std::vector<std::string>{"sg3"}));
         }},
        {"Thunderbolt enclosure, bridges marked removable",
         [&](FakeSysfs &f) {
             f.write("devices/pci0000:00/0000:00:07.0/0000:05:00.0/removable", "removable\n");
             f.write("devices/pci0000:00/0000:00:07.0/0000:05:00.0/0000:06:01.0/removable", "removable\n");
             f.write("devices/pci0000:00/0000:00:07.0/removable", "fixed\n");
             f.add(tapeAt(thunderbolt, "4:0:2:0"));
         },
         [](const Registry &reg) {
             const RegistryEntry *tape = onlyTape(reg);
             ASSERT_TRUE(tape);
             EXPECT_EQ(tunnelledFlag(reg, *tape), std::optional<bool>(true));
             EXPECT_EQ(*text(*reg.entry(tape->parent), "pcidebug"), "0000:08:00.0");
         }},
        {"the same enclosure on an older kernel without removable",
         [&](FakeSysfs &f) {
             f.add(tapeAt(thunderbolt, "4:0:2:0"));
         },
         [](const Registry &reg) {
             const RegistryEntry *tape = onlyTape(reg);
             ASSERT_TRUE(tape);
             EXPECT_EQ(tunnelledFlag(reg, *tape), std::nullopt);
             EXPECT_EQ(targetID(*tape), 2);
         }},
        {"libsas HBA behind an expander: the address from sas_device",
         [&](FakeSysfs &f) {
             f.write("devices/" + libsas.substr(0, libsas.rfind('/'))
                         + "/sas_device/end_device-2:0:4/sas_address",
                     "0x5000e1115b6a0e01\n");
             f.add(tapeAt(libsas, "2:0:4:0"));
         },
         [](const Registry &reg) {
             const RegistryEntry *tape = onlyTape(reg);
             ASSERT_TRUE(tape);
             EXPECT_EQ(sasAddress(*tape), (Bytes{0x50, 0x00, 0xE1, 0x11, 0x5B, 0x6A, 0x0E, 0x01}));
             EXPECT_EQ(targetID(*tape), 4);
         }},
        {"dual-path fibre channel drive: one drive, two paths",
         [&](FakeSysfs &f) {
             for (int port = 0; port < 2; ++port) {
                 FakeSysfs::Device tape;
                 const std::string host = std::to_string(5 + port);
                 tape.parent = "pci0000:00/0000:00:02.0/0000:04:00." + std::to_string(port) + "/host" + host
                               + "/rport-" + host + ":0-2/target" + host + ":0:0";
                 tape.hctl = host + ":0:0:0";
                 tape.sg = 5 + port;
                 tape.st = 1 + port;
                 tape.page83 = tapePage();
                 f.add(tape);
             }
         },
         [](const Registry &reg) {
             const RegistryEntry *tape = onlyTape(reg);
             ASSERT_TRUE(tape);
             EXPECT_EQ(pathsOf(reg, *tape), (std::vector<std::string>{"sg5", "sg6"}));
         }},
        {"device without a PCI parent (iSCSI)",
         [&](FakeSysfs &f) {
             f.add(tapeAt("platform/host9/session1/target9:0:0", "9:0:0:0"));
         },
         [](const Registry &reg) {
             const RegistryEntry *tape = onlyTape(reg);
             ASSERT_TRUE(tape);
             EXPECT_EQ(tape->parent, 0u);
             EXPECT_TRUE(reg.matchingClass("IOPCIDevice").empty());
         }},
        {"PCI domain of five digits (VMD)",
         [&](FakeSysfs &f) {
             f.add(tapeAt("pci10000:00/10000:00:02.0/10000:01:00.0/host1/target1:0:3", "1:0:3:0"));
         },
         [](const Registry &reg) {
             const RegistryEntry *tape = onlyTape(reg);
             ASSERT_TRUE(tape);
             ASSERT_NE(reg.entry(tape->parent), nullptr);
             EXPECT_EQ(*text(*reg.entry(tape->parent), "pcidebug"), "10000:01:00.0");
         }},
        {"missing vpd_pg83: the serial page is the identity and names the drive",
         [&](FakeSysfs &f) {
             FakeSysfs::Device tape;
             tape.parent = mpt3sas;
             tape.hctl = "7:0:0:0";
             tape.page80 = korvane::test::unitSerialPage("10WT012345");
             f.add(tape);
         },
         [](const Registry &reg) {
             const RegistryEntry *tape = onlyTape(reg);
             ASSERT_TRUE(tape);
             const PropertyValue *ids = findProperty(tape->properties, "INQUIRY Device Identification");
             ASSERT_NE(ids, nullptr);
             ASSERT_EQ(ids->list()->size(), 1u);
             const Dictionary &t10 = *ids->list()->front().dictionary();
             EXPECT_EQ(*findProperty(t10, "Identifier Type")->integer(), 1);
             EXPECT_EQ(*findProperty(t10, "Identifier")->text(), "IBM     ULTRIUM-HH9     10WT012345");
             EXPECT_TRUE(reg.problems().empty());
         }},
        {"blocked and offline devices: listed as not responding",
         [&](FakeSysfs &f) {
             const char *states[] = {"blocked", "offline"};
             for (int i = 0; i < 2; ++i) {
                 FakeSysfs::Device tape;
                 tape.parent = mpt3sas;
                 tape.hctl = "7:0:0:" + std::to_string(i);
                 tape.sg = 3 + i;
                 tape.state = states[i];
                 tape.page83 = tapePage(i ? kOtherNaa : kNaa);
                 f.add(tape);
             }
         },
         [](const Registry &reg) {
             const auto tapes = unitsOfType(reg, 1);
             ASSERT_EQ(tapes.size(), 2u);
             EXPECT_NE(text(*tapes[0], kUnitProblemProperty)->find("not responding, device state blocked"),
                       std::string::npos);
             EXPECT_NE(text(*tapes[1], kUnitProblemProperty)->find("not responding, device state offline"),
                       std::string::npos);
             EXPECT_EQ(reg.problems().size(), 2u);
         }},
        {"sg2 and sg10: numbers, not text; ties on the target broken by host, channel, LUN",
         [&](FakeSysfs &f) {
             const std::pair<int, std::string> nodes[] = {{10, "1:0:5:0"}, {2, "0:0:5:0"}, {11, "0:0:3:0"}};
             for (const auto &[sg, hctl] : nodes) {
                 FakeSysfs::Device tape;
                 tape.parent = "pci0000:00/0000:00:03.0/0000:02:00.0/host" + hctl.substr(0, 1) + "/target"
                               + hctl.substr(0, hctl.rfind(':'));
                 tape.hctl = hctl;
                 tape.sg = sg;
                 tape.page83 = tapePage(std::string(7, '\x50') + char(sg));
                 f.add(tape);
             }
         },
         [](const Registry &reg) {
             std::vector<std::string> order;
             for (const RegistryEntry *u : unitsOfType(reg, 1))
                 order.push_back(*text(*reg.entry(u->children[0]), "BSD Name"));
             EXPECT_EQ(order, (std::vector<std::string>{"sg11", "sg2", "sg10"}));
         }},
    };
    for (const HostCase &c : cases) {
        SCOPED_TRACE(c.name);
        korvane::test::TestEnvironment env("empty");
        FakeSysfs f(env.root());
        c.build(f);
        // No node can be opened: everything comes from sysfs.
        auto system = std::make_shared<FakeSgSystem>();
        system->openErrors = {{f.dev() + "/sg2", ENOENT},  {f.dev() + "/sg3", ENOENT}, {f.dev() + "/sg4", ENOENT},
                              {f.dev() + "/sg5", ENOENT},  {f.dev() + "/sg6", ENOENT}, {f.dev() + "/sg0", ENOENT},
                              {f.dev() + "/sg10", ENOENT}, {f.dev() + "/sg11", ENOENT}};
        c.check(makeScsiGenericBackend(f.sys(), f.dev(), system)->snapshot());
    }
}

TEST(ScsiGenericBackend, AnIDNeverReachesTheDeviceThatTookItsNode)
{
    korvane::test::TestEnvironment env("empty");
    FakeSysfs f(env.root());
    const std::string hba = "pci0000:00/0000:00:03.0/0000:02:00.0/host3/port-3:0/end_device-3:0/target3:0:4";
    FakeSysfs::Device tape;
    tape.parent = hba;
    tape.hctl = "3:0:4:0";
    tape.sg = 2;
    tape.st = 0;
    tape.page83 = tapePage();
    const std::string tapeFolder = f.add(tape);
    auto system = std::make_shared<FakeSgSystem>();
    auto backend = makeScsiGenericBackend(f.sys(), f.dev(), system);

    const Registry before = backend->snapshot();
    ASSERT_EQ(unitsOfType(before, 1).size(), 1u);
    const EntryID unitID = unitsOfType(before, 1)[0]->id;
    const EntryID clientID = unitsOfType(before, 1)[0]->children[0];
    ASSERT_TRUE(backend->lookup(clientID));

    // Unplugged; the kernel gives sg2 to a disk that appears next.
    f.remove(tapeFolder, 2, 0);
    FakeSysfs::Device disk;
    disk.parent = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0";
    disk.hctl = "0:0:0:0";
    disk.type = 0;
    disk.sg = 2;
    f.add(disk);

    // Before any new snapshot, the saved ID reaches nothing: not the unit, not
    // its user client, and no plug-in is made for it.
    EXPECT_FALSE(backend->lookup(unitID));
    EXPECT_FALSE(backend->lookup(clientID));
    std::unique_ptr<ScsiPlugIn> plugIn;
    EXPECT_EQ(backend->createPlugIn(clientID, plugIn), kIOReturnNoDevice);
    EXPECT_EQ(plugIn, nullptr);

    const Registry after = backend->snapshot();
    EXPECT_EQ(after.entry(unitID), nullptr);
    EXPECT_EQ(after.entry(clientID), nullptr);
    ASSERT_EQ(unitsOfType(after, 0).size(), 1u);
    EXPECT_NE(unitsOfType(after, 0)[0]->id, unitID);
    EXPECT_FALSE(backend->lookup(clientID));
    EXPECT_EQ(backend->createPlugIn(clientID, plugIn), kIOReturnNoDevice);
    // Nothing was ever opened for the old ID.
    for (const std::string &call : system->calls)
        EXPECT_EQ(call.find("open " + f.dev() + "/sg2 excl"), std::string::npos) << call;

    // The same drive back at the same place is the same entry again.
    f.remove(f.sys() + "/devices/" + disk.parent + "/0:0:0:0", 2);
    f.add(tape);
    const Registry back = backend->snapshot();
    ASSERT_EQ(unitsOfType(back, 1).size(), 1u);
    EXPECT_EQ(unitsOfType(back, 1)[0]->id, unitID);
}

TEST(ScsiGenericBackend, SameNodeAnotherDriveIsAnotherID)
{
    korvane::test::TestEnvironment env("empty");
    FakeSysfs f(env.root());
    FakeSysfs::Device tape = tapeAt(kHba, "3:0:4:0");
    tape.sg = 2;
    const std::string folder = f.add(tape);
    auto backend = makeScsiGenericBackend(f.sys(), f.dev(), std::make_shared<FakeSgSystem>());
    const EntryID first = unitsOfType(backend->snapshot(), 1).at(0)->id;

    // Another drive at the very same address and node.
    f.remove(folder, 2);
    tape.page83 = tapePage(kOtherNaa, "10WT099999");
    f.add(tape);
    EXPECT_FALSE(backend->lookup(first));
    const EntryID second = unitsOfType(backend->snapshot(), 1).at(0)->id;
    EXPECT_NE(second, first);
}

namespace {

// One tape drive at sg3 with its st node; the system calls are the test's.
struct OneDrive {
    korvane::test::TestEnvironment env{"empty"};
    FakeSysfs fake{env.root()};
    std::shared_ptr<FakeSgSystem> system = std::make_shared<FakeSgSystem>();
    std::shared_ptr<Backend> backend;
    EntryID client = 0;

    explicit OneDrive(std::shared_ptr<sg::System> calls = nullptr, bool st = true)
    {
        FakeSysfs::Device tape = tapeAt(kHba, "3:0:4:0");
        tape.sg = 3;
        if (st)
            tape.st = 0;
        fake.add(tape);
        backend = makeScsiGenericBackend(fake.sys(), fake.dev(), calls ? calls : system);
        client = unitsOfType(backend->snapshot(), 1).at(0)->children.at(0);
    }

    std::unique_ptr<ScsiTaskDevice> device()
    {
        std::unique_ptr<ScsiPlugIn> plugIn;
        EXPECT_EQ(backend->createPlugIn(client, plugIn), kIOReturnSuccess);
        std::unique_ptr<ScsiTaskDevice> d;
        if (plugIn)
            plugIn->queryInterface(d);
        return d;
    }
    std::string node(const std::string &name) const { return fake.dev() + "/" + name; }
};

std::string groupOf(const std::string &path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    const struct group *g = ::getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}

}  // namespace

TEST(ScsiGenericBackend, OpenFailuresKeepTheirMeaning)
{
    struct Case {
        const char *name;
        const char *node;  // the node whose open fails
        int error;
        IOReturn result;
        std::string text;  // the failure text, with {node} and {group}
    };
    const Case cases[] = {
        {"no permission on the sg node", "sg3", EACCES, kIOReturnNotPermitted, "No permission for {node} (group {group})"},
        {"sg node gone", "sg3", ENOENT, kIOReturnNoDevice, "{node} is gone"},
        {"sg node detached", "sg3", ENODEV, kIOReturnNoDevice, "{node} is gone"},
        {"sg node without a device", "sg3", ENXIO, kIOReturnNoDevice, "{node} is gone"},
        {"sg node held exclusively", "sg3", EBUSY, kIOReturnExclusiveAccess, "{node} is in use by another program"},
        {"st node in use (tar, mt, LTFS through st)", "nst0", EBUSY, kIOReturnExclusiveAccess,
         "{node} is in use by another program"},
        {"no permission on the st node", "nst0", EACCES, kIOReturnNotPermitted,
         "No permission for {node} (group {group})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCapture diagnostics;
        OneDrive drive;
        const std::string node = drive.node(c.node);
        drive.system->openErrors[node] = c.error;
        auto device = drive.device();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->obtainExclusiveAccess(), c.result);
        std::string expected = c.text;
        expected.replace(expected.find("{node}"), 6, node);
        if (auto at = expected.find("{group}"); at != std::string::npos)
            expected.replace(at, 7, groupOf(node));
        EXPECT_EQ(device->failureText().substr(0, expected.size()), expected);
        EXPECT_TRUE(diagnostics.mentions(expected));
        // Nothing stays open after a refusal.
        EXPECT_TRUE(drive.system->openFds.empty());
    }
}

TEST(ScsiGenericBackend, ExclusiveAccessHoldsTheNonRewindingStNode)
{
    // Real opens on files standing in for the nodes.
    OneDrive drive(sg::realSystem());
    auto device = drive.device();
    ASSERT_TRUE(device);
    auto openNodes = [&] {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/proc/self/fd", ec)) {
            const fs::path target = fs::read_symlink(e.path(), ec);
            if (!ec && target.parent_path() == fs::path(drive.fake.dev()))
                out.push_back(target.filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(device->obtainExclusiveAccess(), kIOReturnSuccess);
    // nst0, never st0: closing it must not rewind the tape.
    EXPECT_EQ(openNodes(), (std::vector<std::string>{"nst0", "sg3"}));
    device->releaseExclusiveAccess();
    EXPECT_TRUE(openNodes().empty());
}

TEST(ScsiGenericBackend, ExclusiveAccessTakesEveryPath)
{
    korvane::test::TestEnvironment env("empty");
    FakeSysfs f(env.root());
    for (int port = 0; port < 2; ++port) {
        FakeSysfs::Device tape;
        const std::string host = std::to_string(5 + port);
        tape.parent = "pci0000:00/0000:00:02.0/0000:04:00." + std::to_string(port) + "/host" + host + "/target" + host
                      + ":0:0";
        tape.hctl = host + ":0:0:0";
        tape.sg = 5 + port;
        tape.st = 1 + port;
        tape.page83 = tapePage();
        f.add(tape);
    }
    auto system = std::make_shared<FakeSgSystem>();
    auto backend = makeScsiGenericBackend(f.sys(), f.dev(), system);
    const EntryID client = unitsOfType(backend->snapshot(), 1).at(0)->children.at(0);
    auto open = [&] {
        std::unique_ptr<ScsiPlugIn> plugIn;
        EXPECT_EQ(backend->createPlugIn(client, plugIn), kIOReturnSuccess);
        std::unique_ptr<ScsiTaskDevice> d;
        plugIn->queryInterface(d);
        return d;
    };
    auto device = open();
    ASSERT_EQ(device->obtainExclusiveAccess(), kIOReturnSuccess);
    for (const char *n : {"sg5", "sg6", "nst1", "nst2"})
        EXPECT_TRUE(system->isOpen(f.dev() + "/" + n)) << n;
    device->releaseExclusiveAccess();
    EXPECT_TRUE(system->openFds.empty());

    // Another program on the second port: the drive is in use.
    system->openErrors[f.dev() + "/sg6"] = EBUSY;
    auto second = open();
    EXPECT_EQ(second->obtainExclusiveAccess(), kIOReturnExclusiveAccess);
    EXPECT_TRUE(system->openFds.empty());
}

// Without VPD 83h the unit serial number is the identity: padded with NUL
// bytes it is trimmed as one padded with blanks (two paths of one drive), and
// a serial of NUL bytes alone is no identity (two drives stay two).
TEST(ScsiGenericBackend, UnitSerialPaddedWithNulBytes)
{
    const auto unitsFor = [](const std::string &first, const std::string &second) {
        korvane::test::TestEnvironment env("empty");
        FakeSysfs f(env.root());
        const std::string serials[] = {first, second};
        for (int port = 0; port < 2; ++port) {
            FakeSysfs::Device tape;
            const std::string host = std::to_string(5 + port);
            tape.parent = "pci0000:00/0000:00:02.0/0000:04:00." + std::to_string(port) + "/host" + host + "/target"
                          + host + ":0:0";
            tape.hctl = host + ":0:0:0";
            tape.sg = 5 + port;
            tape.st = 1 + port;
            tape.page80 = korvane::test::unitSerialPage(serials[port]);
            f.add(tape);
        }
        auto backend = makeScsiGenericBackend(f.sys(), f.dev(), std::make_shared<FakeSgSystem>());
        return unitsOfType(backend->snapshot(), 1).size();
    };
    using namespace std::string_literals;
    EXPECT_EQ(unitsFor("10WT012345\0\0\0\0"s, "10WT012345    "s), 1u);
    EXPECT_EQ(unitsFor("\0\0 10WT012345\0"s, "10WT012345"s), 1u);
    EXPECT_EQ(unitsFor(std::string(10, '\0'), std::string(10, '\0')), 2u);
    EXPECT_EQ(unitsFor(std::string(4, '\0') + "  ", std::string(10, '\0')), 2u);
}

TEST(ScsiGenericBackend, NodesThatAreNotRunningGetNoCommands)
{
    korvane::test::TestEnvironment env("empty");
    FakeSysfs f(env.root());
    FakeSysfs::Device tape = tapeAt(kHba, "3:0:4:0");
    tape.sg = 3;
    tape.state = "blocked";
    f.add(tape);
    auto system = std::make_shared<FakeSgSystem>();
    auto backend = makeScsiGenericBackend(f.sys(), f.dev(), system);
    const EntryID client = unitsOfType(backend->snapshot(), 1).at(0)->children.at(0);
    std::unique_ptr<ScsiPlugIn> plugIn;
    EXPECT_NE(backend->createPlugIn(client, plugIn), kIOReturnSuccess);
    EXPECT_EQ(plugIn, nullptr);
    EXPECT_TRUE(system->commandsSent().empty());
    for (const std::string &call : system->calls)
        EXPECT_EQ(call.rfind("open", 0), std::string::npos) << call;
}

TEST(ScsiGenericBackend, IdentityIsReadFromTheDriveWhenItCanBeOpened)
{
    korvane::test::TestEnvironment env("empty");
    FakeSysfs f(env.root());
    FakeSysfs::Device tape = tapeAt(kHba, "3:0:4:0");
    tape.sg = 3;
    tape.page83.reset();
    tape.revision = "S9A1";  // from before a firmware update
    f.add(tape);             // and no VPD pages in sysfs
    auto system = std::make_shared<FakeSgSystem>();
    system->respond = [](sg_io_hdr_t &io, const std::string &) {
        if (io.cmdp[0] != 0x12)
            return;
        std::string data = !(io.cmdp[1] & 1)       ? korvane::test::inquiryData("S9B2")
                           : io.cmdp[2] == 0x83 ? tapePage()
                                                : korvane::test::unitSerialPage("10WT012345");
        data.resize(std::min<std::size_t>(data.size(), io.dxfer_len));
        std::memcpy(io.dxferp, data.data(), data.size());
        io.resid = int(io.dxfer_len - data.size());
    };
    auto backend = makeScsiGenericBackend(f.sys(), f.dev(), system);
    const Registry reg = backend->snapshot();
    const RegistryEntry &unit = *unitsOfType(reg, 1).at(0);
    EXPECT_EQ(*text(unit, "Product Revision Level"), "S9B2");
    ASSERT_NE(findProperty(unit.properties, "INQUIRY Device Identification"), nullptr);
    // Not exclusively: another program may hold the drive.
    EXPECT_TRUE(system->isOpen(f.dev() + "/sg3") == false);
    for (const std::string &call : system->calls)
        EXPECT_EQ(call.find("excl"), std::string::npos) << call;
    // The live identity is checked again on the opened descriptor.
    std::unique_ptr<ScsiPlugIn> plugIn;
    ASSERT_EQ(backend->createPlugIn(unit.children[0], plugIn), kIOReturnSuccess);
    std::unique_ptr<ScsiTaskDevice> device;
    plugIn->queryInterface(device);
    EXPECT_EQ(device->obtainExclusiveAccess(), kIOReturnSuccess);
    device->releaseExclusiveAccess();
    // Another drive answering at that node now is refused.
    system->respond = [](sg_io_hdr_t &io, const std::string &) {
        if (io.cmdp[0] == 0x12 && (io.cmdp[1] & 1) && io.cmdp[2] == 0x83) {
            const std::string data = tapePage(kOtherNaa);
            std::memcpy(io.dxferp, data.data(), data.size());
            io.resid = int(io.dxfer_len - data.size());
        }
    };
    EXPECT_EQ(device->obtainExclusiveAccess(), kIOReturnNoDevice);

    // Held by another program now: what the drive last said stands, and so
    // does its entry.
    system->openErrors[f.dev() + "/sg3"] = EBUSY;
    const Registry busy = backend->snapshot();
    EXPECT_EQ(*text(*unitsOfType(busy, 1).at(0), "Product Revision Level"), "S9B2");
    EXPECT_EQ(unitsOfType(busy, 1).at(0)->id, unit.id);

    // A drive that cannot be opened and never answered keeps what sysfs says.
    auto other = makeScsiGenericBackend(f.sys(), f.dev(), system);
    EXPECT_EQ(*text(*unitsOfType(other->snapshot(), 1).at(0), "Product Revision Level"), "S9A1");
}

TEST(ScsiGenericBackend, NoDriveFoundNamesTheLikelyCause)
{
    struct Case {
        const char *name;
        std::function<void(FakeSysfs &)> build;
        std::string cause;  // part of a problem line; empty: none
    };
    const Case cases[] = {
        {"sg module not loaded",
         [](FakeSysfs &f) {
             f.write("class/scsi_tape/st0/dev", "9:0\n");
         },
         "the sg module is not loaded"},
        {"Thunderbolt device not authorised",
         [](FakeSysfs &f) {
             f.write("bus/thunderbolt/devices/0-1/authorized", "0\n");
             f.write("bus/thunderbolt/devices/0-0/authorized", "1\n");
         },
         "Thunderbolt device 0-1 is not authorised"},
        {"no permission on the drive's node",
         [](FakeSysfs &f) {
             FakeSysfs::Device tape = tapeAt(kHba, "3:0:4:0");
             tape.sg = 3;
             f.add(tape);
         },
         "No permission for "},
        {"nothing attached", [](FakeSysfs &) {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        korvane::test::TestEnvironment env("empty");
        FakeSysfs f(env.root());
        c.build(f);
        auto system = std::make_shared<FakeSgSystem>();
        system->openErrors[f.dev() + "/sg3"] = EACCES;
        const Registry reg = makeScsiGenericBackend(f.sys(), f.dev(), system)->snapshot();
        if (c.cause.empty()) {
            EXPECT_TRUE(reg.problems().empty());
            continue;
        }
        ASSERT_EQ(reg.problems().size(), 1u);
        EXPECT_NE(reg.problems()[0].find(c.cause), std::string::npos) << reg.problems()[0];
    }
}

TEST(ScsiGenericBackend, TransfersBeyondTheDriverLimitAreRefusedBeforeSending)
{
    DiagnosticCapture diagnostics;
    OneDrive drive;
    drive.system->maxTransferBytes = 512 * 1024;
    auto device = drive.device();
    ASSERT_EQ(device->obtainExclusiveAccess(), kIOReturnSuccess);
    drive.system->calls.clear();
    auto task = device->createTask();
    ASSERT_TRUE(task);
    std::vector<std::uint8_t> data(1024 * 1024);
    EXPECT_EQ(task->setScatterGather(data.data(), data.size(), DataDirection::toTarget), kIOReturnNoResources);
    EXPECT_TRUE(diagnostics.mentions("a transfer of 1048576 bytes exceeds the driver's limit of 524288 bytes"));
    EXPECT_EQ(task->setScatterGather(data.data(), 512 * 1024, DataDirection::toTarget), kIOReturnSuccess);
    EXPECT_TRUE(drive.system->commandsSent().empty());
}

// ---- one command through the driver ----

namespace {

struct Recorded {
    const char *name;
    int callError;
    unsigned char status, host, driver;
    int dxferLen, resid;
    std::vector<std::uint8_t> sense;
    TaskStatus expectStatus;
    IOReturn expectResult;
    std::uint64_t expectTransferred;
    const char *expectWhat;  // part of the log text; empty: none
    bool transient;
};

}  // namespace

TEST(SgIo, ReducesRecordedHeaders)
{
    const std::vector<std::uint8_t> fixed = {0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0x00, 0, 0, 0, 0};
    // Descriptor sense with more than 18 bytes: key 3, 11/00, command-specific information.
    const std::vector<std::uint8_t> descriptor = {
        0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0x18,                    // key 3, 11/00, 24 bytes follow
        0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x2A,           // information
        0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};             // command-specific information
    const Recorded cases[] = {
        {"GOOD with residual", 0, 0x00, 0, 0, 96, 60, {}, kTaskStatusGood, kIOReturnSuccess, 36, "", false},
        {"CHECK CONDITION, fixed sense", 0, 0x02, 0, 0x08, 0, 0, fixed, kTaskStatusCheckCondition, kIOReturnSuccess, 0,
         "", false},
        {"CHECK CONDITION, descriptor sense", 0, 0x02, 0, 0x08, 0, 0, descriptor, kTaskStatusCheckCondition,
         kIOReturnSuccess, 0, "", false},
        {"DID_TIME_OUT", 0, 0, 0x03, 0, 64, 64, {}, kTaskStatusProtocolTimeout, kIOReturnSuccess, 0, "DID_TIME_OUT",
         false},
        {"DID_NO_CONNECT", 0, 0, 0x01, 0, 0, 0, {}, kTaskStatusDeviceNotResponding, kIOReturnSuccess, 0,
         "DID_NO_CONNECT", false},
        {"DID_SOFT_ERROR", 0, 0, 0x0B, 0, 0, 0, {}, kTaskStatusDeliveryFailure, kIOReturnSuccess, 0, "DID_SOFT_ERROR",
         true},
        {"DID_TRANSPORT_DISRUPTED", 0, 0, 0x0E, 0, 0, 0, {}, kTaskStatusDeliveryFailure, kIOReturnSuccess, 0,
         "DID_TRANSPORT_DISRUPTED", true},
        {"ENODEV", ENODEV, 0, 0, 0, 0, 0, {}, kTaskStatusNoStatus, kIOReturnNoDevice, 0, "ENODEV", false},
        {"EINVAL", EINVAL, 0, 0, 0, 0, 0, {}, kTaskStatusNoStatus, kIOReturnBadArgument, 0, "EINVAL", false},
        {"EINTR", EINTR, 0, 0, 0, 0, 0, {}, kTaskStatusOutcomeUnknown, kIOReturnSuccess, 0, "outcome is unknown",
         false},
    };
    for (const Recorded &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t sense[96] = {};
        std::copy(c.sense.begin(), c.sense.end(), sense);
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.status = c.status;
        h.host_status = c.host;
        h.driver_status = c.driver;
        h.dxfer_len = unsigned(c.dxferLen);
        h.resid = c.resid;
        h.sbp = sense;
        h.mx_sb_len = sizeof sense;
        h.sb_len_wr = std::uint8_t(c.sense.size());
        const sg::Outcome o = sg::reduce(h, c.callError);
        EXPECT_EQ(o.status, c.expectStatus);
        EXPECT_EQ(o.result, c.expectResult);
        EXPECT_EQ(o.transferred, c.expectTransferred);
        EXPECT_EQ(o.transient, c.transient);
        if (*c.expectWhat)
            EXPECT_NE(o.what.find(c.expectWhat), std::string::npos) << o.what;
        else
            EXPECT_TRUE(o.what.empty()) << o.what;
        EXPECT_EQ(o.rawSense, c.sense);
    }
    // The 18-byte view of the descriptor sense.
    std::uint8_t sense[96] = {};
    std::copy(descriptor.begin(), descriptor.end(), sense);
    sg_io_hdr_t h{};
    h.status = 0x02;
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    h.sb_len_wr = std::uint8_t(descriptor.size());
    const sg::Outcome o = sg::reduce(h, 0);
    EXPECT_EQ(o.sense[0], 0xF0);  // current, information valid
    EXPECT_EQ(o.sense[6], 0x2A);
    EXPECT_EQ(o.sense[2], 0x03);
    EXPECT_EQ(o.sense[12], 0x11);
    EXPECT_EQ(o.sense[11], 0x07);  // command-specific information
}

namespace {

sg::Outcome runOn(FakeSgSystem &system, std::vector<std::uint8_t> cdb, std::uint32_t timeoutMs = 10000)
{
    const int fd = system.open("/dev/sg3", O_RDWR);
    sg::Command c;
    c.cdb = cdb.data();
    c.cdbLength = std::uint8_t(cdb.size());
    c.timeoutMs = timeoutMs;
    const sg::Outcome o = sg::run(system, fd, "/dev/sg3", c);
    system.close(fd);
    return o;
}

// Answers with the given host bytes in turn, then GOOD.
std::function<void(sg_io_hdr_t &, const std::string &)> hostBytes(std::vector<int> bytes)
{
    auto left = std::make_shared<std::deque<int>>(bytes.begin(), bytes.end());
    return [left](sg_io_hdr_t &io, const std::string &) {
        if (!left->empty()) {
            io.host_status = std::uint16_t(left->front());
            left->pop_front();
        }
    };
}

}  // namespace

TEST(SgIo, OnlyCommandsThatReadOnlyAreSentAgain)
{
    struct Case {
        const char *name;
        std::vector<std::uint8_t> cdb;
        std::vector<int> hostBytes;
        std::vector<std::string> sent;
        TaskStatus status;
    };
    const Case cases[] = {
        {"INQUIRY after two soft errors", {0x12, 0, 0, 0, 96, 0}, {0x0B, 0x0B}, {"SG_IO 12", "SG_IO 12", "SG_IO 12"},
         kTaskStatusGood},
        {"LOG SENSE after bus busy", {0x4D, 0, 0x40, 0, 0, 0, 0, 0x10, 0, 0}, {0x02}, {"SG_IO 4D", "SG_IO 4D"},
         kTaskStatusGood},
        {"TEST UNIT READY gives up after the retries", {0, 0, 0, 0, 0, 0}, {0x0D, 0x0D, 0x0D, 0x0D, 0x0D},
         {"SG_IO 00", "SG_IO 00", "SG_IO 00", "SG_IO 00"}, kTaskStatusDeliveryFailure},
        {"no connection is not transient", {0x12, 0, 0, 0, 96, 0}, {0x01}, {"SG_IO 12"},
         kTaskStatusDeviceNotResponding},
        {"WRITE FILEMARKS after a soft error: never again", {0x10, 0, 0, 0, 1, 0}, {0x0B}, {"write 10"},
         kTaskStatusDeliveryFailure},
        {"LOAD after a disrupted transport: never again", {0x1B, 0, 0, 0, 1, 0}, {0x0E}, {"write 1B"},
         kTaskStatusDeliveryFailure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticCapture diagnostics;
        FakeSgSystem system;
        system.respond = hostBytes(c.hostBytes);
        const sg::Outcome o = runOn(system, c.cdb);
        EXPECT_EQ(system.commandsSent(), c.sent);
        EXPECT_EQ(o.status, c.status);
        // Every transport result is logged, a retried one as well.
        EXPECT_FALSE(diagnostics.lines.empty());
    }
}

TEST(SgIo, CommandsThatMoveOrWriteTheMediumAreSubmittedOnce)
{
    const std::uint8_t submitted[] = {0x0A, 0x10, 0x11, 0x1B, 0x04, 0x3B, 0x4C, 0x15, 0x55, 0x01, 0x19, 0x2B, 0x91};
    const std::uint8_t queried[] = {0x00, 0x12, 0x4D, 0x1A, 0x5A, 0x8C, 0x3C, 0x44};
    for (std::uint8_t op : submitted) {
        FakeSgSystem system;
        runOn(system, {op, 0, 0, 0, 0, 0});
        ASSERT_EQ(system.commandsSent().size(), 1u);
        EXPECT_EQ(system.commandsSent()[0].rfind("write", 0), 0u) << int(op);
    }
    for (std::uint8_t op : queried) {
        FakeSgSystem system;
        runOn(system, {op, 0, 0, 0, 0, 0});
        ASSERT_EQ(system.commandsSent().size(), 1u);
        EXPECT_EQ(system.commandsSent()[0].rfind("SG_IO", 0), 0u) << int(op);
    }
}

TEST(SgIo, AnInterruptedWaitNeverSendsTheCommandAgain)
{
    {
        // Signals during the wait: the same command is waited for, and its end counts.
        DiagnosticCapture diagnostics;
        FakeSgSystem system;
        system.readErrors = {EINTR, EINTR};
        const sg::Outcome o = runOn(system, {0x10, 0, 0, 0, 1, 0});
        EXPECT_EQ(system.commandsSent(), (std::vector<std::string>{"write 10"}));
        EXPECT_EQ(o.status, kTaskStatusGood);
        EXPECT_TRUE(diagnostics.mentions("interrupted"));
    }
    {
        // The wait fails: the command went out, so its outcome is unknown, not a failure.
        DiagnosticCapture diagnostics;
        FakeSgSystem system;
        system.readErrors = {ENODEV};
        const sg::Outcome o = runOn(system, {0x0A, 0, 0, 0, 1, 0});
        EXPECT_EQ(system.commandsSent(), (std::vector<std::string>{"write 0A"}));
        EXPECT_EQ(o.status, kTaskStatusOutcomeUnknown);
        EXPECT_EQ(o.result, kIOReturnSuccess);
        EXPECT_TRUE(diagnostics.mentions("ENODEV"));
        EXPECT_TRUE(diagnostics.mentions("outcome is unknown"));
    }
}

TEST(SgIo, SenseBeyondTheFixedViewIsLogged)
{
    DiagnosticCapture diagnostics;
    FakeSgSystem system;
    system.respond = [](sg_io_hdr_t &io, const std::string &) {
        const std::uint8_t sense[] = {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0x0C, 0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
        io.status = 0x02;
        io.driver_status = 0x08;
        std::memcpy(io.sbp, sense, sizeof sense);
        io.sb_len_wr = sizeof sense;
    };
    const sg::Outcome o = runOn(system, {0x12, 0, 0, 0, 96, 0});
    EXPECT_EQ(o.status, kTaskStatusCheckCondition);
    EXPECT_EQ(o.rawSense.size(), 20u);
    EXPECT_TRUE(diagnostics.mentions("/dev/sg3: command 12h: sense (20 bytes) 72 03 11 00 00 00 00 0C 01 0A"));
}

TEST(SgIo, TimeOutsAreNeverShorterThanAMinute)
{
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 60000}, {5000, 60000}, {60000, 60000}, {3'600'000, 3'600'000}};
    for (const auto &[asked, sent] : cases) {
        for (std::uint8_t op : {std::uint8_t(0x00), std::uint8_t(0x10)}) {
            FakeSgSystem system;
            unsigned seen = 0;
            system.respond = [&seen](sg_io_hdr_t &io, const std::string &) { seen = io.timeout; };
            runOn(system, {op, 0, 0, 0, 0, 0}, asked);
            EXPECT_EQ(seen, sent) << asked << " " << int(op);
        }
    }
}
