/*
 * Tests the LOG SENSE building blocks and two single-page queries on LogSenseService. The CDB
 * builder, the parameter walker and bigEndianValue are checked on fixed bytes. queryDeviceActivity
 * reads page 11h, and readTemperature reads subpage 0D01h with a fallback to 0D00h; both run
 * against the simulator's state or against canned replies queued for a CDB. Log lines in the
 * logsense category are captured to check what each path reports, including failures, which end in
 * nullopt rather than an error.
 */
#include <gtest/gtest.h>

#include "canned_replies.h"
#include "device/log_sense_service.h"
#include "device/scsi_bridge.h"
#include "scsi_bytes.h"
#include "sim/presets.h"
#include "support/qt_test_support.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;
using Activity = LogSenseService::DeviceActivity;

namespace {

// Formats bytes as uppercase two-digit hex separated by single spaces, the same form the expected
// strings use.
std::string hex(const QByteArray &b)
{
    std::string s;
    for (char c : b) {
        char buf[4];
        std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", unsigned(std::uint8_t(c)));
        s += buf;
    }
    return s;
}

// Opening CDB bytes for page 11h, temperature subpage 01h and subpage 00h, each with 40h set in
// byte 2.
const std::vector<std::uint8_t> kPage11 = test::hexBytes("4D 00 51 00");
const std::vector<std::uint8_t> kPage0D01 = test::hexBytes("4D 00 4D 01");
const std::vector<std::uint8_t> kPage0D00 = test::hexBytes("4D 00 4D 00");

}  // namespace

TEST(LogSense, CommandBlock)
{
    // The CDB is ten bytes: 4Dh, 0, 40h ORed with the six-bit page code, the subpage, then the
    // allocation length big-endian in bytes 7 and 8; 1200 becomes 04 B0, and page D1h masked to
    // 11h becomes 51h.
    const struct {
        std::uint8_t page, subpage;
        std::uint16_t allocation;
        const char *cdb;
    } cases[] = {
        {0x0D, 0x01, 256, "4D 00 4D 01 00 00 00 01 00 00"},
        {0x3E, 0x00, 1200, "4D 00 7E 00 00 00 00 04 B0 00"},
        {0x00, 0x00, 512, "4D 00 40 00 00 00 00 02 00 00"},
        {0xD1, 0xFF, 0xFFFF, "4D 00 51 FF 00 00 00 FF FF 00"},  // the upper page bits are dropped
    };
    for (const auto &c : cases)
        EXPECT_EQ(LogSenseService::logSenseCDB(c.page, c.subpage, c.allocation), test::hexBytes(c.cdb)) << c.cdb;
}

TEST(LogSense, ParameterWalkAndValues)
{
    using M = std::map<std::uint16_t, std::string>;
    // A page is a four-byte header whose bytes 2-3 give the length, followed by parameters made of
    // a two-byte code, a control byte, a length byte and the value.
    const struct {
        const char *page;
        M expected;
    } cases[] = {
        {"02 00 00", {}},
        {"02 00 00 00", {}},
        {"02 00 00 0C 00 03 00 02 01 2C 00 06 00 02 00 05", {{0x0003, "01 2C"}, {0x0006, "00 05"}}},
        // The header claims more than came: parse what came.
        {"02 00 00 40 00 03 00 02 01 2C 00 06 00 02 00", {{0x0003, "01 2C"}}},
        // More came than the header claims: stop at its end.
        {"02 00 00 06 00 03 00 02 01 2C 00 06 00 02 00 05", {{0x0003, "01 2C"}}},
        // An empty value, and a code given twice: the later value wins.
        {"2E 00 00 0E 00 14 00 00 00 03 00 01 01 00 03 00 01 00", {{0x0014, ""}, {0x0003, "00"}}},
        // A parameter header that does not fit is not read.
        {"2E 00 00 07 00 01 00 01 01 00 02", {{0x0001, "01"}}},
    };
    // In the last case, length 7 covers parameter 0001h's five bytes plus 00 02, which cannot hold
    // a four-byte parameter header, so the walk stops.
    for (const auto &c : cases) {
        M got;
        for (const auto &[code, value] : LogSenseService::parseParameters(test::byteArray(c.page)))
            got[code] = hex(value);
        EXPECT_EQ(got, c.expected) << c.page;
    }

    // bigEndianValue reads any length: empty gives 0, and past eight bytes only the low 64 bits
    // remain, so 01 followed by eight bytes ending in 05 gives 5.
    const struct {
        const char *value;
        std::uint64_t expected;
    } values[] = {
        {"", 0},
        {"00 00 01 2C", 300},
        {"01 00 00 00 00 00 00 00 05", 5},
        {"FF FF FF FF FF FF FF FF", 0xFFFFFFFFFFFFFFFFULL},
        {"12", 0x12},
    };
    for (const auto &v : values)
        EXPECT_EQ(bigEndianValue(test::byteArray(v.value)), v.expected) << v.value;
}

TEST(LogSense, DeviceActivityValues)
{
    // Every raw byte below 10h is an activity value; every other byte is unknown.
    for (int raw = 0; raw < 256; ++raw) {
        const auto a = LogSenseService::deviceActivity(std::uint8_t(raw));
        if (raw < 0x10)
            EXPECT_EQ(a, Activity(raw)) << raw;
        else
            EXPECT_EQ(a, std::nullopt) << raw;
    }
    // caseName returns the enumerator's name as a C string.
    EXPECT_STREQ(LogSenseService::caseName(Activity::calibrating), "calibrating");
    EXPECT_STREQ(LogSenseService::caseName(Activity::writingEncrypted), "writingEncrypted");
    EXPECT_STREQ(LogSenseService::caseName(Activity::none), "none");
}

TEST(LogSense, DeviceActivityOfTheSimulatedDrive)
{
    test::TestEnvironment env;
    const auto unit = test::unitOf(0);
    const struct {
        const char *state;
        std::optional<Activity> expected;
    } cases[] = {
        {"idle", Activity::none},
        {"loading", Activity::loading},
        {"calibrating", Activity::calibrating},
        {"formatting", Activity::formatting},
    };
    for (const auto &c : cases) {
        // activityUntilMs an hour ahead keeps the state from ending during the query.
        env.update("drive0", [&](auto &s) {
            s.activity = c.state;
            s.activityUntilMs = sim::nowMs() + 3'600'000;
        });
        EXPECT_EQ(LogSenseService::queryDeviceActivity(unit), c.expected) << c.state;
    }

    test::SystemLogCapture capture;
    // The log line shows the raw byte and the name; formatting is 0Ah.
    EXPECT_EQ(LogSenseService::queryDeviceActivity(unit), Activity::formatting);
    EXPECT_TRUE(capture.contains("com.korvane.zentrel2.logsense|info|LP 11h device activity: 0x0A (formatting)"))
        << capture.text();
}

TEST(LogSense, DeviceActivityPageShapes)
{
    test::TestEnvironment env;
    test::CannedReplies canned;
    const auto unit = test::unitOf(0);
    // The activity is value byte 2 of parameter 0000h, which must be four bytes long; a missing
    // parameter reports 0 bytes, and 1Fh is logged as unknown yet returns nullopt.
    const struct {
        std::vector<std::uint8_t> page;
        std::optional<Activity> expected;
        const char *message;
    } cases[] = {
        {test::logPage(0x11, 0, {{0x0000, "00 00 02 00"}}), Activity::loading, "info|LP 11h device activity: 0x02 (loading)"},
        {test::logPage(0x11, 0, {{0x0000, "00 00 02"}}), std::nullopt,
         "debug|queryDeviceActivity: param 0x0000 not found or too short (3 bytes)"},
        {test::logPage(0x11, 0, {{0x0001, "00 00 02 00"}}), std::nullopt,
         "debug|queryDeviceActivity: param 0x0000 not found or too short (0 bytes)"},
        {test::logPage(0x11, 0, {{0x0000, "00 00 1F 00"}}), std::nullopt, "info|LP 11h device activity: 0x1F (unknown)"},
    };
    for (const auto &c : cases) {
        test::SystemLogCapture capture;
        canned.add({kPage11, platform::kTaskStatusGood, c.page, {}});
        EXPECT_EQ(LogSenseService::queryDeviceActivity(unit), c.expected) << c.message;
        EXPECT_TRUE(capture.contains(QStringLiteral("com.korvane.zentrel2.logsense|") + c.message))
            << capture.text();
    }

    test::SystemLogCapture capture;
    // CHECK CONDITION, a busy status and a missing user client each return nullopt and log at
    // debug level, in the order checked below.
    canned.add({kPage11, platform::kTaskStatusCheckCondition, {}, test::fixedSense(5, 0x24, 0)});
    EXPECT_EQ(LogSenseService::queryDeviceActivity(unit), std::nullopt);
    canned.add({kPage11, platform::kTaskStatusBusy, {}, {}});
    EXPECT_EQ(LogSenseService::queryDeviceActivity(unit), std::nullopt);
    env.update("drive0", [](auto &s) { s.faults.noUserClient = true; });
    EXPECT_EQ(LogSenseService::queryDeviceActivity(unit), std::nullopt);
    const QString channel = QStringLiteral("com.korvane.zentrel2.logsense|");
    // Only lines in the logsense category are kept, so other log output cannot break the exact
    // list.
    const QStringList lines = capture.lines().filter(channel);
    const QString debug = channel + QStringLiteral("debug|");
    EXPECT_EQ(lines, (QStringList{debug + "LOG SENSE page 0x11[0x00]: CHECK CONDITION 05/2400",
                                  debug + "queryDeviceActivity: LP 11h fetch failed",
                                  debug + "LOG SENSE page 0x11[0x00]: failed",
                                  debug + "queryDeviceActivity: LP 11h fetch failed",
                                  debug + QStringLiteral("queryDeviceActivity: no child for %1").arg(unit)}));
}

TEST(LogSense, TemperatureOfTheSimulatedDrives)
{
    test::TestEnvironment env;
    // Environmental reporting (subpage 01h) came with LTO-7; an LTO-6 drive
    // has only the temperature page with its reference temperature.
    env.chassis().save(sim::makeTapeDrive("drive3", 6, "HH", 3));
    env.update("drive0", [](auto &s) {
        s.temperatureC = 41;
        s.humidityPercent = 37;
    });

    // Unit 0's subpage 01h gives a valid temperature, so subpage 00h and its reference temperature
    // are never read.
    DriveHealthData lto9;
    LogSenseService::readTemperature(test::userClientOf(0), lto9);
    EXPECT_EQ(lto9.temperatureCelsius, 41);
    EXPECT_EQ(lto9.relativeHumidityPercent, 37u);
    EXPECT_EQ(lto9.referenceTemperatureCelsius, std::nullopt);
    EXPECT_EQ(lto9.temperatureText(), QStringLiteral(u"41°C"));
    // The simulator lays the page out as SPC-5 does: the extremes sit in the
    // report parameters and are read from there.
    EXPECT_EQ(lto9.tempLifetimeMax, 55);
    EXPECT_EQ(lto9.tempLifetimeMin, 17);
    EXPECT_EQ(lto9.tempPowerOnMax, 44);
    EXPECT_EQ(lto9.tempPowerOnMin, 33);
    EXPECT_EQ(lto9.humidityLifetimeMax, 55);
    EXPECT_EQ(lto9.humidityLifetimeMin, 15);
    EXPECT_EQ(lto9.humidityPowerOnMax, 42);
    EXPECT_EQ(lto9.humidityPowerOnMin, 32);

    DriveHealthData lto6;
    // As an LTO-6 drive, unit 3 answers only subpage 00h, so the reference is read and no humidity
    // is set.
    LogSenseService::readTemperature(test::userClientOf(3), lto6);
    EXPECT_EQ(lto6.temperatureCelsius, 38);
    EXPECT_EQ(lto6.referenceTemperatureCelsius, 60);
    EXPECT_EQ(lto6.relativeHumidityPercent, std::nullopt);
    EXPECT_EQ(lto6.temperatureText(), QStringLiteral(u"38°C (max 60°C)"));
}

TEST(LogSense, TemperaturePageShapes)
{
    test::TestEnvironment env;
    test::CannedReplies canned;
    const auto uc = test::userClientOf(0);
    const QString notAvailable =
        QStringLiteral("com.korvane.zentrel2.logsense|debug|Temperature: not available from LP 0Dh[01h] or LP 0Dh[00h]");

    // Subpage 01h without a valid temperature, and no subpage 00h: the
    // humidity and the extremes read on subpage 01h stay.
    {
        // Values sit in byte 1 of each parameter: 80h marks an unknown temperature, a one-byte
        // value is too short, and humidity 101 is dropped while 100 is kept.
        canned.add({kPage0D01, platform::kTaskStatusGood,
                    test::logPage(0x0D, 0x01,
                            {{0x0000, "00 80"}, {0x0001, "00 33"}, {0x0002, "00 80"}, {0x0003, "00 2A"},
                             {0x0004, "00"}, {0x0100, "00 64"}, {0x0101, "00 65"}, {0x0102, "00 0A"},
                             {0x0103, "00 32"}, {0x0104, "00 14"}}),
                    {}});
        // Subpage 00h is refused, so the humidity and extremes from 01h stay and the not-available
        // line is logged.
        canned.add({kPage0D00, platform::kTaskStatusCheckCondition, {}, test::fixedSense(5, 0x24, 0)});
        test::SystemLogCapture capture;
        DriveHealthData d;
        LogSenseService::readTemperature(uc, d);
        EXPECT_EQ(d.temperatureCelsius, std::nullopt);
        EXPECT_EQ(d.tempLifetimeMax, 0x33);
        EXPECT_EQ(d.tempLifetimeMin, std::nullopt);
        EXPECT_EQ(d.tempPowerOnMax, 0x2A);
        EXPECT_EQ(d.tempPowerOnMin, std::nullopt);
        EXPECT_EQ(d.relativeHumidityPercent, 100u);
        EXPECT_EQ(d.humidityLifetimeMax, std::nullopt);  // 101 is no percentage
        EXPECT_EQ(d.humidityLifetimeMin, 10);
        EXPECT_EQ(d.humidityPowerOnMax, 50);
        EXPECT_EQ(d.humidityPowerOnMin, 20);
        EXPECT_TRUE(capture.contains(notAvailable)) << capture.text();
    }
    // SPC-5 layout: the extremes in value bytes 2-5 of 0000h and 0100h; a
    // parameter of their own, where present, wins; 80h and values above 100
    // mark what the drive does not know.
    {
        // Bytes 1-5 of 0000h are current, lifetime max, lifetime min, power-on max and power-on
        // min: 80h leaves lifetime min unset, and 0003h's 30h replaces 2Ch. In 0100h, 65h (101) at
        // power-on max is dropped.
        canned.add({kPage0D01, platform::kTaskStatusGood,
                    test::logPage(0x0D, 0x01,
                            {{0x0000, "00 29 37 80 2C 21 80 80"}, {0x0003, "00 30"},
                             {0x0100, "00 25 37 0F 65 20 FF FF"}}),
                    {}});
        DriveHealthData d;
        LogSenseService::readTemperature(uc, d);
        EXPECT_EQ(d.temperatureCelsius, 0x29);
        EXPECT_EQ(d.tempLifetimeMax, 0x37);
        EXPECT_EQ(d.tempLifetimeMin, std::nullopt);
        EXPECT_EQ(d.tempPowerOnMax, 0x30);
        EXPECT_EQ(d.tempPowerOnMin, 0x21);
        EXPECT_EQ(d.relativeHumidityPercent, 0x25u);
        EXPECT_EQ(d.humidityLifetimeMax, 0x37);
        EXPECT_EQ(d.humidityLifetimeMin, 0x0F);
        EXPECT_EQ(d.humidityPowerOnMax, std::nullopt);
        EXPECT_EQ(d.humidityPowerOnMin, 0x20);
    }
    // Fallback: 00h and FFh mark a missing value on subpage 00h.
    const struct {
        const char *current, *reference;
        std::optional<std::uint8_t> temperature, referenceTemperature;
    } fallback[] = {
        {"00 27", "00 3C", 0x27, 0x3C},
        {"00 FF", "00 3C", std::nullopt, 0x3C},
        {"00 00", "00 FF", std::nullopt, std::nullopt},
        {"00", "00 01", std::nullopt, 0x01},
        {"00 FE", "00 00", 0xFE, std::nullopt},
    };
    // Subpage 01h is refused for every fallback row, so each reading goes to subpage 00h.
    canned.add({kPage0D01, platform::kTaskStatusCheckCondition, {}, test::fixedSense(5, 0x24, 0)});
    for (const auto &f : fallback) {
        // Each row queues one reply; one-byte values and 00h or FFh leave the field unset, while
        // 01h and FEh are kept.
        canned.add({kPage0D00, platform::kTaskStatusGood,
                    test::logPage(0x0D, 0, {{0x0000, f.current}, {0x0001, f.reference}}), {}});
        test::SystemLogCapture capture;
        DriveHealthData d;
        LogSenseService::readTemperature(uc, d);
        EXPECT_EQ(d.temperatureCelsius, f.temperature) << f.current;
        EXPECT_EQ(d.referenceTemperatureCelsius, f.referenceTemperature) << f.reference;
        // The not-available line appears exactly when no temperature was found; otherwise the
        // value found is logged.
        EXPECT_EQ(capture.contains(notAvailable), !f.temperature);
        if (f.temperature) {
            EXPECT_TRUE(capture.contains(QStringLiteral(u"com.korvane.zentrel2.logsense|debug|Temperature from LP 0Dh[00h]: ")
                                         + QString::number(*f.temperature) + QStringLiteral(u"°C")));
        }
    }
    // A valid subpage-01h temperature ends the reading there.
    canned.clear();
    canned.add({kPage0D01, platform::kTaskStatusGood, test::logPage(0x0D, 0x01, {{0x0000, "00 2B"}}), {}});
    DriveHealthData d;
    LogSenseService::readTemperature(uc, d);
    EXPECT_EQ(d.temperatureCelsius, 0x2B);
    // Only the subpage-01h command was sent.
    EXPECT_EQ(canned.sent().size(), 1u);
}
