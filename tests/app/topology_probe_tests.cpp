// Topology probes: the SAS listing parser, korvane-system-profiler on a fake
// sysfs tree, the probes against the stand-in tools (also when one hangs),
// the ltfs attribute parser and the previous-drive look-up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <filesystem>
#include <fstream>

#include "app/timing.h"
#include "controller_fixture.h"
#include "platform/paths.h"
#include "support/fake_sysfs.h"

using namespace korvane;
using korvane::test::Controller;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// A small executable script standing in for an outside tool.
QString scriptTool(const std::string &folder, const std::string &name, const std::string &body)
{
    const fs::path path = fs::path(folder) / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return QString::fromStdString(path.string());
}

// Shortened probe time-outs for one test.
struct ShortProbeTimeouts {
    Timing saved = timing();
    ShortProbeTimeouts()
    {
        timing().systemProfilerTimeout = std::chrono::milliseconds(300);
        timing().xtendsancliTimeout = std::chrono::milliseconds(300);
        timing().probeGrace = std::chrono::milliseconds(200);
    }
    ~ShortProbeTimeouts() { timing() = saved; }
};

}  // namespace

TEST(TopologyProbes, SASListingParsed)
{
    const QString listing = QStringLiteral(
        "  Product: BEFORE ANY DOMAIN\n"
        "SCSI Target Device @ 9\n"
        "  SAS Address: 50:00:e1:11:22:33:44:99\n"
        "    SAS Domain 0:\n"
        "\tProduct: ATTO ExpressSAS H1 GT\n"
        "      SAS Address: 50:01:08:60:00:12:34:56\n"
        "      SAS Address: 50:01:08:60:00:FF:FF:FF\n"
        "      SCSI Target Device @ 1\n"
        "        Product: ULTRIUM-HH9\n"
        "        SAS Address: 50:00:e1:11:22:33:44:55\n"
        "        SAS Address: 50:00:e1:11:22:33:44:66\n"
        "      SCSI Target Device @ 2\n"
        "        SAS Address: 0x5000e11122334477\n"
        "SAS Domain x:\n"
        "  SCSI Target Device @ 3\n"
        "  SAS Address: 50:00:e1:11:22:33:44:88\n"
        "SAS Domain 2:\n"
        "  Product: ATTO H644\n"
        "  SCSI Target Device @ 4\n"
        "  SAS Address: 5000E111223344AA\n"
        "SAS Domain 3:\n"
        "  Product: Other HBA GT Max GT\n"
        "  SCSI Target Device @ 5\n"
        "  SAS Address: 5000E111223344BB\n");
    const DriveManager::SASAddressMap map = DriveManager::parseSASTopology(listing);
    ASSERT_EQ(map.size(), 3) << map.keys().join(u' ').toStdString();

    const SASConnectivityInfo first = map.value(QStringLiteral("5000E11122334455"));
    EXPECT_EQ(first.sasDomain, 0);
    EXPECT_EQ(first.hbaProduct, QStringLiteral("ATTO ExpressSAS H1 GT"));
    EXPECT_EQ(first.hbaShortName, QStringLiteral("H1-GT"));
    EXPECT_EQ(first.hbaSASAddress, QStringLiteral("50:01:08:60:00:12:34:56"));
    EXPECT_EQ(first.driveSASAddress, QStringLiteral("50:00:e1:11:22:33:44:55"));
    EXPECT_EQ(map.value(QStringLiteral("5000E111223344AA")).hbaShortName, QStringLiteral("H644"));
    EXPECT_EQ(map.value(QStringLiteral("5000E111223344AA")).sasDomain, 2);
    EXPECT_EQ(map.value(QStringLiteral("5000E111223344BB")).hbaShortName, QStringLiteral("Other HBA-GT Max-GT"));
    EXPECT_TRUE(DriveManager::parseSASTopology(QString()).isEmpty());
}

TEST(TopologyProbes, SystemProfilerFromFakeSysfs)
{
    test::TestEnvironment env("empty");
    const fs::path sys = fs::path(env.root()) / "sys";
    // One SAS host adapter (host 6) with two tape drives and a disk.
    fs::create_directories(sys / "class/sas_host/host6");
    writeFile(sys / "class/scsi_host/host6/board_name", "ATTO ExpressSAS H1280 GT");
    writeFile(sys / "class/sas_phy/phy-6:0/sas_address", "0x500108600012aa00");
    struct Unit {
        const char *end, *address, *target, *vendor, *model, *type;
    };
    const Unit units[] = {
        {"end_device-6:0", "0x5000e11156a4e901", "1", "IBM", "ULTRIUM-TD8", "1"},
        {"end_device-6:1", "0x5000e11156a4e900", "0", "IBM", "ULTRIUM-HH9", "1"},
        {"end_device-6:2", "0x5000c500a1b2c3d4", "2", "SEAGATE", "ST4000NM", "0"},
    };
    for (const Unit &u : units) {
        fs::create_directories(sys / "class/sas_end_device" / u.end);
        const fs::path dev = sys / "class/sas_device" / u.end;
        writeFile(dev / "sas_address", u.address);
        writeFile(dev / "scsi_target_id", u.target);
        const fs::path scsi = dev / "device" / (std::string("target6:0:") + u.target)
                              / (std::string("6:0:") + u.target + ":0");
        writeFile(scsi / "vendor", u.vendor);
        writeFile(scsi / "model", u.model);
        writeFile(scsi / "type", u.type);
    }
    writeFile(sys / "bus/thunderbolt/devices/0-0/device_name", "Host router");
    writeFile(sys / "bus/thunderbolt/devices/0-1/vendor_name", "Korvane");
    writeFile(sys / "bus/thunderbolt/devices/0-1/device_name", "KorvaneBAYMINI");
    fs::create_directories(sys / "bus/thunderbolt/devices/domain0");
    ::setenv("KORVANE_SYSFS_ROOT", sys.c_str(), 1);

    const std::string program = test::builtProgram("korvane-system-profiler");
    const test::ProcessResult sas = test::runProcess({program, "SPSASDataType"});
    const test::ProcessResult tb = test::runProcess({program, "SPThunderboltDataType"});
    const test::ProcessResult bad = test::runProcess({program, "SPUSBDataType"});
    ::unsetenv("KORVANE_SYSFS_ROOT");
    EXPECT_EQ(sas.exitCode, 0);
    EXPECT_EQ(bad.exitCode, 1);
    std::cout << sas.out << tb.out;

    const DriveManager::SASAddressMap map = DriveManager::parseSASTopology(QString::fromStdString(sas.out));
    ASSERT_EQ(map.size(), 3);
    const SASConnectivityInfo hh9 = map.value(QStringLiteral("5000E11156A4E900"));
    EXPECT_EQ(hh9.sasDomain, 0);
    EXPECT_EQ(hh9.hbaProduct, QStringLiteral("ATTO ExpressSAS H1280 GT"));
    EXPECT_EQ(hh9.hbaShortName, QStringLiteral("H1280-GT"));
    EXPECT_EQ(hh9.hbaSASAddress, QStringLiteral("50:01:08:60:00:12:aa:00"));
    EXPECT_EQ(hh9.driveSASAddress, QStringLiteral("50:00:e1:11:56:a4:e9:00"));
    EXPECT_TRUE(map.contains(QStringLiteral("5000E11156A4E901")));
    // Targets in target order.
    EXPECT_LT(sas.out.find("SCSI Target Device @ 0:"), sas.out.find("SCSI Target Device @ 1:"));
    EXPECT_NE(sas.out.find("Product: ULTRIUM-TD8"), std::string::npos);
    EXPECT_NE(tb.out.find("Device Name: KorvaneBAYMINI"), std::string::npos);
    EXPECT_EQ(tb.out.find("domain0"), std::string::npos);
}

// The full report (-xml) is well-formed XML whatever sysfs holds: DMI and
// SCSI strings come in any encoding, so bytes that are no UTF-8 character
// XML can hold are written as \xNN, while UTF-8 text stays as it is.
TEST(SystemReport, XmlIsWellFormedWhateverSysfsHolds)
{
    test::TestEnvironment env("empty");
    test::FakeSysfs fake(env.root() + "/host");
    const struct {
        const char *file;
        std::string raw;
        std::string shown;  // the report's line
    } rows[] = {
        {"sys_vendor", "Fujitsu Siemens \xe4\xf6\xfc", "Manufacturer: Fujitsu Siemens \\xe4\\xf6\\xfc"},
        {"product_name", "Z\xc3\xbcrich \xf0\x9f\x93\xbc", "Model Name: Z\xc3\xbcrich \xf0\x9f\x93\xbc"},
        {"product_version", "cut \xc3", "Model Version: cut \\xc3"},
        {"board_vendor", "overlong \xc0\xbc", "Board Vendor: overlong \\xc0\\xbc"},
        {"board_name", "surrogate \xed\xa0\x80 x", "Board Name: surrogate \\xed\\xa0\\x80 x"},
        {"board_version", "nonchar \xef\xbf\xbf \xf4\x90\x80\x80", "Board Version: nonchar \\xef\\xbf\\xbf \\xf4\\x90\\x80\\x80"},
        {"bios_vendor", "stray \x80\xbf<&>", "Firmware Vendor: stray \\x80\\xbf<&>"},
        {"bios_version", "\xff\xfe" "1.0", "Firmware Version: \\xff\\xfe1.0"},
    };
    for (const auto &row : rows)
        fake.write(std::string("class/dmi/id/") + row.file, row.raw + "\n");
    test::FakeSysfs::Device tape;
    tape.parent = "pci0000:00/0000:00:03.0/host1/target1:0:0";
    tape.hctl = "1:0:0:0";
    tape.model = "ULTRIUM-HH9\xa0\xff";
    fake.add(tape);
    ::setenv("KORVANE_SYSFS_ROOT", fake.sys().c_str(), 1);
    const test::ProcessResult run =
        test::runProcess({test::builtProgram("korvane-system-profiler"), "-detailLevel", "full", "-xml"});
    ::unsetenv("KORVANE_SYSFS_ROOT");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const QByteArray xml = QByteArray::fromStdString(run.out);
    QStringDecoder strict(QStringDecoder::Utf8);
    const QString decoded = strict.decode(xml);
    EXPECT_FALSE(strict.hasError()) << "the report is not UTF-8";
    EXPECT_FALSE(decoded.contains(QChar::ReplacementCharacter));

    QXmlStreamReader reader(xml);
    QStringList texts;
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("string"))
            texts << reader.readElementText();
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString() << " at line " << reader.lineNumber();
    const QString hardware = texts.value(texts.indexOf(QStringLiteral("SPHardwareDataType")) + 1);
    for (const auto &row : rows)
        EXPECT_TRUE(hardware.contains(QStringLiteral("      ") + QString::fromUtf8(row.shown) + u'\n'))
            << row.shown << "\n" << hardware.toStdString();
    const QString tapes = texts.value(texts.indexOf(QStringLiteral("SPTapeDataType")) + 1);
    EXPECT_TRUE(tapes.contains(QStringLiteral("      model: ULTRIUM-HH9\\xa0\\xff\n"))) << tapes.toStdString();
}

TEST(TopologyProbes, ProbesOnTheSimulatedChassis)
{
    test::TestEnvironment env;  // demo: two Thunderbolt drives on adapter 0, one SAS drive on adapter 1
    const auto listing = DriveManager::readSASTopology();
    ASSERT_TRUE(listing);
    const DriveManager::SASAddressMap map = DriveManager::parseSASTopology(*listing);
    EXPECT_EQ(map.size(), 3);
    EXPECT_EQ(map.value(QStringLiteral("5000E11156A4E801")).sasDomain, 1);
    EXPECT_TRUE(DriveManager::detectThunderboltBridge());

    const QString xtendsancli = QString::fromStdString(platform::toolPath(DriveManager::kXtendsancliPath));
    EXPECT_EQ(DriveManager::readISCSIBridgeAddress(xtendsancli), std::nullopt);
    ASSERT_EQ(test::runProcess({test::builtProgram("korvane-sim"), "add", env.simDir(), "drive3", "--target", "3",
                                "--iscsi", "192.168.10.20"})
                  .exitCode,
              0);
    EXPECT_EQ(DriveManager::readISCSIBridgeAddress(xtendsancli), QStringLiteral("192.168.10.20"));
    EXPECT_TRUE(DriveManager::iscsiLoginTargets(xtendsancli, QStringLiteral("192.168.10.20")));
    EXPECT_FALSE(DriveManager::iscsiLoginTargets(xtendsancli, QStringLiteral("192.168.10.21")));
    // The iSCSI drive is on no SAS domain.
    EXPECT_EQ(DriveManager::parseSASTopology(*DriveManager::readSASTopology()).size(), 3);

    // Without the macOS path below the tool root, our own program beside the
    // application answers (here from the build machine's sysfs).
    QFile::remove(QString::fromStdString(env.toolRoot() + "/usr/sbin/system_profiler"));
    EXPECT_TRUE(DriveManager::systemProfilerPath().endsWith(QLatin1String("/korvane-system-profiler")));
    EXPECT_TRUE(DriveManager::readSASTopology());
    EXPECT_FALSE(DriveManager::detectThunderboltBridge());
    // Nothing to run at all.
    EXPECT_EQ(DriveManager::readISCSIBridgeAddress(QStringLiteral("/nonexistent/xtendsancli")), std::nullopt);
    EXPECT_FALSE(DriveManager::iscsiLoginTargets(QStringLiteral("/nonexistent/xtendsancli"), QStringLiteral("1.2.3.4")));
}

TEST(TopologyProbes, ProbeFailuresGiveNeutralValues)
{
    test::TestEnvironment env;
    {
        // A hanging tool that ignores SIGTERM is killed after its time-out.
        ShortProbeTimeouts shortened;
        writeFile(fs::path(env.simDir()) / "hang-system_profiler", "ignore-term");
        writeFile(fs::path(env.simDir()) / "hang-xtendsancli", "");
        EXPECT_EQ(DriveManager::readSASTopology(), std::nullopt);
        EXPECT_FALSE(DriveManager::detectThunderboltBridge());
        const QString xtendsancli = QString::fromStdString(platform::toolPath(DriveManager::kXtendsancliPath));
        EXPECT_EQ(DriveManager::readISCSIBridgeAddress(xtendsancli), std::nullopt);
        EXPECT_FALSE(DriveManager::iscsiLoginTargets(xtendsancli, QStringLiteral("192.168.10.20")));
    }

    // Scripted outputs: exit status, UTF-8 and the address rule.
    const std::string dir = env.root();
    fs::remove(fs::path(env.simDir()) / "hang-system_profiler");
    const std::string profiler = env.toolRoot() + "/usr/sbin";
    fs::remove(profiler + "/system_profiler");
    scriptTool(profiler, "system_profiler", "echo '  KorvaneBAYDECK:'; exit 1");
    EXPECT_FALSE(DriveManager::detectThunderboltBridge());
    fs::remove(profiler + "/system_profiler");
    scriptTool(profiler, "system_profiler", "echo '  KorvaneBAYDECK:'");
    EXPECT_TRUE(DriveManager::detectThunderboltBridge());
    struct Row {
        const char *body;
        std::optional<QString> address;
    };
    const Row rows[] = {
        {"echo 'Target: x'; echo '    IP Address: 192.168.10.20'", QStringLiteral("192.168.10.20")},
        {"echo 'Portal 10.0.0.1'; echo 'ADDRESS=10.0.0.2:3260'", QStringLiteral("10.0.0.2")},
        {"echo 'Portal 10.0.0.1'", std::nullopt},
        {"echo 'address 999.1.1.1'; exit 3", QStringLiteral("999.1.1.1")},  // exit status not looked at
        {"printf 'address \\377 10.0.0.3\\n'", std::nullopt},                 // not UTF-8: empty
    };
    int n = 0;
    for (const Row &row : rows) {
        const QString tool = scriptTool(dir, "xtendsancli-" + std::to_string(n++), row.body);
        EXPECT_EQ(DriveManager::readISCSIBridgeAddress(tool), row.address) << row.body;
    }
}

TEST(TopologyProbes, TapeAttributesAndPreviousDrive)
{
    struct Row {
        const char *name;
        const char *text;
        std::optional<QString> value;
    };
    const Row rows[] = {
        {"Barcode", "LTFS11026I Tape attribute: Barcode = ABC123L8.", QStringLiteral("ABC123L8")},
        {"Barcode", "\n\nx Tape attribute: Barcode =  ABC123L8 \nTape attribute: Barcode = OTHER", QStringLiteral("ABC123L8")},
        {"Barcode", "Tape attribute: Barcode = .\nTape attribute: Barcode = LATER", std::nullopt},
        {"Medium Label", "Tape attribute: Medium label = ARCHIVE", std::nullopt},
        {"Medium Label", "Tape attribute: Medium Label = ARCHIVE 2026.", QStringLiteral("ARCHIVE 2026")},
        {"Barcode", "nothing here", std::nullopt},
        // What the tape holds is never taken raw: no control character
        // reaches the drive record, the log or a report.
        {"Barcode", "Tape attribute: Barcode = KZ\x1b[31m0001\x07.\r\n", QStringLiteral(u"KZ\uFFFD[31m0001\uFFFD")},
        {"Medium Label", "Tape attribute: Medium Label = A\tB\x7f\xc2\x9b.", QStringLiteral(u"A\tB\uFFFD\uFFFD")},
    };
    for (const Row &row : rows)
        EXPECT_EQ(DriveManager::ltfsTapeAttribute(QString::fromLatin1(row.name), QString::fromUtf8(row.text)),
                  row.value)
            << row.text;

    Controller c("empty");
    const TapeDriveRef a = c.addDrive(QStringLiteral("SN1"));
    const TapeDriveRef b = c.addDrive(QStringLiteral("SN1"));
    const TapeDriveRef blank = c.addDrive(QString());
    IOKitDeviceDiscovery::RawDriveData raw;
    raw.serialNumber = QStringLiteral("SN1");
    EXPECT_EQ(DriveManager::firstDrive(TapeDrive(raw), c.manager->drives()), a);
    raw.serialNumber = QStringLiteral("SN2");
    EXPECT_EQ(DriveManager::firstDrive(TapeDrive(raw), c.manager->drives()), nullptr);
    // A drive without a serial number takes nothing from another one.
    raw.serialNumber.clear();
    EXPECT_EQ(DriveManager::firstDrive(TapeDrive(raw), c.manager->drives()), nullptr);
    (void)b;
    (void)blank;
}
