// The korvane-ltocheck client against a scripted stand-in that prints the
// lines of readitdvpd and readattr.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include "sim/mam.h"
#include "tools/itdt_command_runner.h"
#include "tools_test_support.h"

using namespace korvane::test;
using R = ITDTCommandRunner;

namespace {

class ScriptedLtocheck {
public:
    ScriptedLtocheck() : path(dir.filePath(QStringLiteral("korvane-ltocheck")))
    {
        QFile::link(helperPath(), path);
    }
    void answer(const QString &suffix, const QByteArray &text) const
    {
        QFile f(path + u'.' + suffix);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    QStringList calls() const
    {
        QFile f(path + QStringLiteral(".calls"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QTemporaryDir dir;
    QString path;
};

}  // namespace

TEST(LtocheckClient, VitalProductData)
{
    ScriptedLtocheck tool;
    tool.answer(QStringLiteral("vpd"), "drive_pn=01PL041\nmfg_date=2021-03-04\ndrive_ec=N13.2\n");
    EXPECT_EQ(R::fetchVPDFields(3, tool.path),
              (R::VPDFields{QStringLiteral("01PL041"), QStringLiteral("2021-03-04"), QStringLiteral("N13.2")}));
    EXPECT_EQ(tool.calls(), QStringList{"readitdvpd 3"});

    SystemLogCapture log;
    EXPECT_EQ(R::fetchVPDFields(3, std::nullopt), R::VPDFields{});
    EXPECT_EQ(log.lines().filter(QStringLiteral("fetchVPDFields: korvane-ltocheck not found")).size(), 1);
    EXPECT_EQ(R::fetchVPDFields(3, tool.path + QStringLiteral(".missing")), R::VPDFields{});
    EXPECT_EQ(log.lines().filter(QStringLiteral("fetchVPDFields: launch failed: ")).size(), 1);
}

TEST(LtocheckClient, VitalProductDataReadIsKilledAfterItsGrace)
{
    ShortTimings timings([](RunnerTimings &t) {
        t.vpdDeadline = std::chrono::milliseconds(std::llround(kHangingRunTimeout * 1000));
    });
    ScriptedLtocheck tool;
    tool.answer(QStringLiteral("vpd"), "drive_pn=01PL041\nmfg_date=2021-03-04\n");
    tool.answer(QStringLiteral("hang"), "");  // prints its first line, ignores SIGTERM
    EXPECT_EQ(R::fetchVPDFields(0, tool.path), (R::VPDFields{QStringLiteral("01PL041"), {}, {}}));
}

TEST(LtocheckClient, CartridgeMemoryAttributes)
{
    ScriptedLtocheck tool;
    tool.answer(QStringLiteral("0x0001"), "Value (uint64):  18000000\n");
    tool.answer(QStringLiteral("0x0806"), "Value (string): \"KZ0001L9\"\n");
    tool.answer(QStringLiteral("0x0406"), "Value (string): \"20230415\"\n");
    tool.answer(QStringLiteral("0x0220"), "Value (uint64):  4660\n");
    tool.answer(QStringLiteral("0x0801"), "Value (string): \"LT\xff" "FS\"\n");  // a stray byte
    tool.answer(QStringLiteral("0x0C00"), "Value (uint8):  x\n");
    const auto m = R::fetchMAMAttributes(0, tool.path);
    ASSERT_TRUE(m);
    MAMAttributes want;
    want.maximumCapacityGB = 18000000;
    want.barcode = QStringLiteral("KZ0001L9");
    want.manufactureDate = QStringLiteral("20230415");
    want.lifetimeMBWritten = 4660;
    want.appName = QStringLiteral("4C54FF4653");  // not UTF-8: in hexadecimal, as READ ATTRIBUTE gives it
    EXPECT_EQ(*m, want);

    // 26 runs, one after the other, in the record's order.
    const QStringList calls = tool.calls();
    ASSERT_EQ(calls.size(), 26);
    EXPECT_EQ(calls.front(), QStringLiteral("readattr 0 0x0000"));
    EXPECT_EQ(calls[6], QStringLiteral("readattr 0 0x020A"));
    EXPECT_EQ(calls.back(), QStringLiteral("readattr 0 0x1011"));

    // Nothing readable still gives a record; no tool gives none.
    ScriptedLtocheck silent;
    EXPECT_EQ(R::fetchMAMAttributes(1, silent.path), MAMAttributes{});
    SystemLogCapture log;
    EXPECT_FALSE(R::fetchMAMAttributes(1, silent.path + QStringLiteral(".missing")));
    EXPECT_EQ(log.lines().filter(QStringLiteral("MAM unavailable")).size(), 1);
}

TEST(LtocheckClient, EachAttributeRunIsBounded)
{
    ShortTimings timings([](RunnerTimings &t) { t.attributeTimeout = std::chrono::milliseconds(200); });
    ScriptedLtocheck tool;
    tool.answer(QStringLiteral("0x0806"), "Value (string): \"KZ0001L9\"\n");
    tool.answer(QStringLiteral("hang"), "");
    EXPECT_FALSE(R::readStringAttribute(0x0806, 0, tool.path));
}

TEST(LtocheckClient, AForgedLabelReadsBackAsOneLabel)
{
    TestEnvironment env;
    const QString tool = R::ltocheckURL();
    if (!QFileInfo::exists(tool))
        GTEST_SKIP() << "korvane-ltocheck is not built";
    const std::string label = "LINE1\nValue (string): \"FAKE\"\x1b";
    env.update("drive0", [&](korvane::sim::DriveState &s) {
        s.cartridge->mam[0x0803] = {1, false, korvane::sim::Bytes(label.begin(), label.end())};
    });
    // The tool prints the line feed and the escape escaped, so its value line
    // stays one line; the value is the label's own bytes from the reply above
    // it (the escape at its end goes as any control character there does).
    EXPECT_EQ(R::readStringAttribute(0x0803, 0, tool), QStringLiteral("LINE1\nValue (string): \"FAKE\""));
}

TEST(LtocheckClient, ABarcodeLedByANulReadsAsTheDriveCardReadsIt)
{
    TestEnvironment env;
    const QString tool = R::ltocheckURL();
    if (!QFileInfo::exists(tool))
        GTEST_SKIP() << "korvane-ltocheck is not built";
    const std::string barcode("\0KZ0001L9   ", 12);
    env.update("drive0", [&](korvane::sim::DriveState &s) {
        s.cartridge->mam[0x0806] = {1, false, korvane::sim::Bytes(barcode.begin(), barcode.end())};
    });
    // The tool's value line stops at the NUL ("Value (string): """); the
    // reply above it holds the label.
    EXPECT_EQ(R::readStringAttribute(0x0806, 0, tool), QStringLiteral("KZ0001L9"));
    EXPECT_EQ(R::fetchMAMAttributes(0, tool)->barcode, QStringLiteral("KZ0001L9"));
}

TEST(LtocheckClient, RealToolOnTheSimulatedDrives)
{
    TestEnvironment env;
    const QString tool = R::ltocheckURL();
    if (!QFileInfo::exists(tool))
        GTEST_SKIP() << "korvane-ltocheck is not built";
    const auto drive0 = env.chassis().load("drive0");
    // The numbers as the simulated cartridge memory holds them.
    const auto attributes = korvane::sim::cartridgeAttributes(*drive0);
    auto number = [&](std::uint16_t id) {
        std::uint64_t value = 0;
        for (std::uint8_t b : attributes.at(id).value)
            value = (value << 8) | b;
        return value;
    };
    const auto m = R::fetchMAMAttributes(0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->barcode, QStringLiteral("KZ0001L9"));
    EXPECT_EQ(m->userLabel, QStringLiteral("ARCHIVE_2026"));
    EXPECT_EQ(m->loadCount, number(0x0003));
    EXPECT_EQ(m->formattedDensityCode, number(0x0006));
    EXPECT_EQ(m->mamCapacityBytes, number(0x0407));
    // drive2 holds no cartridge: a record with nothing in it.
    EXPECT_EQ(R::fetchMAMAttributes(2), MAMAttributes{});

    // Part number from the identity, the other two from the drive's records
    // (the engineering change level's record straddles two reads).
    const auto vpd = R::fetchVPDFields(0, R::ltocheckURLBesideApp());
    EXPECT_EQ(vpd, (R::VPDFields{QString::fromStdString(drive0->partNumber),
                                 QString::fromStdString(drive0->manufactureDate),
                                 QString::fromStdString(drive0->ecLevel)}));

    // A cartridge without a barcode: the drive answers with the next
    // attribute (the owning host), which is not taken for the barcode.
    env.update("drive0", [](korvane::sim::DriveState &s) { s.cartridge->barcode.clear(); });
    EXPECT_FALSE(R::readStringAttribute(0x0806, 0, R::ltocheckURL()));
    EXPECT_EQ(R::readStringAttribute(0x0807, 0, R::ltocheckURL()), QStringLiteral("korvane-mac"));
}
