/*
 * Tests the drive health record and its collection over LOG SENSE. TapeAlertFlag maps a flag id to
 * a label and severity, tapeAlertFlags turns a parsed TapeAlert page into the set flags, and
 * DriveHealthData derives display texts from its optional fields. LogSenseService::collect reads
 * the supported-page list, the temperature subpage and a fixed set of log pages and fills a
 * DriveHealthData. The tests either seed the simulator's drive state or queue canned replies, then
 * check the fields, the pages requested and the system log lines written.
 */
#include <gtest/gtest.h>

#include "canned_replies.h"
#include "device/log_sense_service.h"
#include "scsi_bytes.h"
#include "support/qt_test_support.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;
using Severity = TapeAlertFlag::Severity;

namespace {

// The first four LOG SENSE CDB bytes for a page: byte 2 ORs the page control bits 40h with the
// page code, so page 14h gives 54h.
std::vector<std::uint8_t> logSensePrefix(std::uint8_t page)
{
    return {0x4D, 0x00, std::uint8_t(0x40 | page), 0x00};
}

// The pages the collection asked for, in order.
std::vector<int> requestedPages(const test::CannedReplies &canned)
{
    // Rebuilds page and subpage from each sent LOG SENSE CDB as page << 8 | subpage, so 4D 00 4D
    // 01 becomes 0x0D01; other commands are skipped.
    std::vector<int> pages;
    for (const auto &cdb : canned.sent())
        if (cdb.size() >= 4 && cdb[0] == 0x4D)
            pages.push_back((cdb[2] & 0x3F) << 8 | cdb[3]);
    return pages;
}

std::vector<int> ids(const QList<TapeAlertFlag> &flags)
{
    std::vector<int> out;
    for (const auto &f : flags)
        out.push_back(f.id);
    return out;
}

std::vector<int> pages(const QList<std::uint8_t> &list)
{
    return std::vector<int>(list.begin(), list.end());
}

// The twelve log pages collect reads besides the supported-page list and the temperature subpage.
const std::vector<int> kAllWanted = {0x02, 0x03, 0x06, 0x0C, 0x14, 0x17, 0x1B, 0x2E, 0x39, 0x3B, 0x3D, 0x3E};

}  // namespace

// Ids without a name, including 0 and ids past 64, get the label Alert 0x with four hex digits and
// warning severity.
TEST(TapeAlert, FlagTable)
{
    const struct {
        std::uint16_t id;
        const char *label;
        Severity severity;
    } cases[] = {
        {1, "Read Warning", Severity::warning},
        {4, "Media", Severity::critical},
        {10, "No Removal", Severity::info},
        {13, "Alert 0x000D", Severity::warning},
        {15, "Memory Chip in Cartridge Failure", Severity::warning},
        {19, "Nearing Media Life", Severity::info},
        {20, "Clean Now", Severity::critical},
        {24, "Alert 0x0018", Severity::warning},
        {39, "Diagnostics Required", Severity::warning},
        {40, "Alert 0x0028", Severity::warning},
        {49, "Diminished Native Capacity", Severity::info},
        {59, "WORM Medium - Integrity Check Failed", Severity::warning},
        {61, "Encryption Policy Violation", Severity::warning},
        {62, "Alert 0x003E", Severity::warning},
        {0, "Alert 0x0000", Severity::warning},
        {0x1234, "Alert 0x1234", Severity::warning},
    };
    for (const auto &c : cases) {
        const TapeAlertFlag f(c.id);
        EXPECT_EQ(f.id, c.id);
        EXPECT_EQ(f.label.toStdString(), c.label);
        EXPECT_EQ(f.severity, c.severity) << c.id;
    }
    // Counting over ids 0 to 64 pins the whole table: any label added or severity changed alters
    // one of these totals.
    int named = 0, critical = 0, info = 0;
    for (std::uint16_t id = 0; id <= 64; ++id) {
        const TapeAlertFlag f(id);
        named += !f.label.startsWith("Alert 0x");
        critical += f.severity == Severity::critical;
        info += f.severity == Severity::info;
    }
    EXPECT_EQ(named, 48);
    EXPECT_EQ(critical, 19);
    EXPECT_EQ(info, 5);
}

TEST(TapeAlert, WalkKeepsSetFlagsInOrder)
{
    using M = LogSenseService::ParameterMap;
    // A flag is set when the low bit of its first value byte is 1, so 03 counts and 02 does not;
    // only codes 1 to 64 qualify, an empty value is unset, and the result is sorted by id.
    const struct {
        M page;
        std::vector<int> expected;
    } cases[] = {
        {{{0x0014, test::byteArray("01")}}, {20}},
        {{{0x0014, test::byteArray("00")}}, {}},
        {{{0x0014, test::byteArray("02")}}, {}},
        {{{0x0014, test::byteArray("03 00")}}, {20}},
        {{{0x000D, test::byteArray("01")}}, {13}},
        {{{0x003F, test::byteArray("01")}}, {63}},
        {{{0x0040, test::byteArray("01")}}, {64}},
        {{{0x0041, test::byteArray("01")}}, {}},
        {{{0x0000, test::byteArray("01")}}, {}},
        {{{0x0014, QByteArray()}}, {}},
        {{{0x0027, test::byteArray("01")}, {0x0003, test::byteArray("01")}, {0x0001, test::byteArray("01")}}, {1, 3, 39}},
        {{{0x0014, test::byteArray("01")}, {0x0003, test::byteArray("01")}, {0x0027, test::byteArray("00")}, {0x0045, test::byteArray("01")}}, {3, 20}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ids(LogSenseService::tapeAlertFlags(c.page)), c.expected);
    // Through the page parser: a code given twice keeps its last value.
    const auto m = LogSenseService::parseParameters(test::byteArray("2E 00 00 0A 00 05 03 01 01 00 05 03 01 00"));
    // Walking 2E 00 00 0A: parameter 0005h comes twice, first with 01 then with 00; the later 00
    // wins, so no flag is set.
    EXPECT_TRUE(LogSenseService::tapeAlertFlags(m).isEmpty());
}

TEST(DriveHealth, DerivedTexts)
{
    // temperatureText appends the reference only when it is present and not 255; a temperature of
    // 255 yields no text at all.
    const auto temperature = [](std::optional<std::uint8_t> t, std::optional<std::uint8_t> ref) {
        DriveHealthData d;
        d.temperatureCelsius = t;
        d.referenceTemperatureCelsius = ref;
        return d.temperatureText();
    };
    EXPECT_EQ(temperature(41, 60), QStringLiteral(u"41°C (max 60°C)"));
    EXPECT_EQ(temperature(41, std::nullopt), QStringLiteral(u"41°C"));
    EXPECT_EQ(temperature(41, 255), QStringLiteral(u"41°C"));
    EXPECT_EQ(temperature(0, 60), QStringLiteral(u"0°C (max 60°C)"));
    EXPECT_EQ(temperature(255, 60), std::nullopt);
    EXPECT_EQ(temperature(std::nullopt, 60), std::nullopt);

    // powerOnText prints hours / 24 days and hours % 24 hours, so 1000 gives 41d 16h; below 24
    // there is no day part.
    const struct {
        std::optional<std::uint32_t> hours;
        std::optional<QString> text;
    } powerOn[] = {{std::nullopt, std::nullopt}, {0, "0h"}, {23, "23h"}, {24, "1d 0h"}, {1000, "41d 16h"},
                   {0xFFFFFFFF, "178956970d 15h"}};
    for (const auto &p : powerOn) {
        DriveHealthData d;
        d.powerOnHours = p.hours;
        EXPECT_EQ(d.powerOnText(), p.text);
    }

    // The comparison is case-sensitive and gives no answer when either serial is missing or the
    // manufacturer serial is empty.
    const struct {
        std::optional<QString> mfg, library;
        std::optional<bool> differ;
    } serials[] = {{"A1", "A1", false}, {"A1", "B2", true}, {"", "B2", std::nullopt},
                   {"A1", std::nullopt, std::nullopt}, {"a1", "A1", true}};
    for (const auto &s : serials) {
        DriveHealthData d;
        d.mfgSerialNumber = s.mfg;
        d.librarySerialNumber = s.library;
        EXPECT_EQ(d.serialNumbersDiffer(), s.differ);
    }

    // A head fault needs a nonzero count; counts set to zero still report none.
    DriveHealthData d;
    EXPECT_FALSE(d.hasHeadElementFault());
    EXPECT_EQ(d.headFaultSummary(), std::nullopt);
    d.openDataReaders = 0;
    d.shortedServoReaders = 0;
    EXPECT_FALSE(d.hasHeadElementFault());
    d.openDataReaders = 2;
    d.openDataWriters = 1;
    EXPECT_TRUE(d.hasHeadElementFault());
    EXPECT_EQ(d.headFaultSummary(), "Open rd: 2  Open wr: 1");
    // The summary lists nonzero counts in a fixed order, two spaces apart, and prints 255 as is.
    d.openServoReaders = 1;
    d.shortedDataReaders = 3;
    d.shortedServoReaders = 255;
    EXPECT_EQ(d.headFaultSummary(), "Open rd: 2  Open srv rd: 1  Short rd: 3  Short srv rd: 255  Open wr: 1");

    // The empty record.
    const DriveHealthData empty;
    EXPECT_EQ(empty.writeErrorsCorrected + empty.readErrorsUncorrected + empty.nonMediumErrors, 0u);
    EXPECT_FALSE(empty.writeProtected || empty.isWORM || empty.cleaningRequired);
    EXPECT_TRUE(empty.tapeAlertFlags.isEmpty() && empty.errors.isEmpty() && empty.pagesCollected.isEmpty());
    // A default record already carries a valid collection time.
    EXPECT_TRUE(empty.collectedAt.isValid());
    EXPECT_FALSE(empty.temperatureCelsius || empty.powerOnHours || empty.lifetimeMBWritten);
}

TEST(DriveHealth, CollectsAnLTO9Drive)
{
    test::TestEnvironment env;
    // Seeds drive0: counters are keyed by log page and parameter code in hex, and the TapeAlert
    // list is given out of id order.
    env.update("drive0", [](sim::DriveState &s) {
        s.temperatureC = 41;
        s.humidityPercent = 37;
        s.powerOnHours = 1000;
        s.tapeAlerts = {20, 3};
        // Head element counts in the summary's order; only shorted data readers are nonzero here.
        s.headElementFaults = {0, 0, 3};
        s.counters = {{"02.0003", 12}, {"02.0006", 1}, {"03.0003", 34}, {"06.0000", 2}, {"14.0000", 150},
                      {"17.0012", 250}, {"39.0010", 7}, {"3E.0118", 4}};
    });
    test::CannedReplies record;  // only watches
    test::SystemLogCapture capture;
    const auto unit = test::unitOf(0);
    const DriveHealthData h = LogSenseService::collect(unit);

    EXPECT_TRUE(h.errors.isEmpty());
    // Page 0Dh is absent from pagesCollected even though the temperature below was read.
    EXPECT_EQ(pages(h.pagesCollected), (std::vector<int>{0x00, 0x02, 0x03, 0x06, 0x0C, 0x14, 0x17, 0x1B, 0x2E,
                                                         0x39, 0x3B, 0x3D, 0x3E}));
    for (int p : kAllWanted)
        EXPECT_TRUE(h.supportedPages.contains(std::uint8_t(p))) << p;
    // Supported pages, subpage 01h of the temperature page, the twelve pages.
    EXPECT_EQ(record.sent().size(), 14u);

    // Subpage 01h supplied temperature and humidity, so no reference temperature is read and the
    // text has no max part.
    EXPECT_EQ(h.temperatureCelsius, 41);
    EXPECT_EQ(h.relativeHumidityPercent, 37u);
    EXPECT_EQ(h.temperatureText(), QStringLiteral(u"41°C"));
    EXPECT_EQ(h.writeErrorsCorrected, 12u);
    EXPECT_EQ(h.writeErrorsUncorrected, 1u);
    EXPECT_EQ(h.readErrorsCorrected, 34u);
    EXPECT_EQ(h.readErrorsUncorrected, 0u);
    EXPECT_EQ(h.nonMediumErrors, 2u);
    EXPECT_EQ(h.powerOnHours, 1000u);
    EXPECT_EQ(h.powerOnText(), "41d 16h");
    EXPECT_EQ(h.loadCount, 150u);
    EXPECT_EQ(h.driveLifetimeMounts, 150u);
    EXPECT_EQ(h.mfgSerialNumber, "10WT019000");
    EXPECT_EQ(h.serialNumbersDiffer(), false);
    EXPECT_FALSE(h.cleaningRequired);
    // The loaded LTFS tape: LTO-9 capacity, nothing written in this load.
    EXPECT_EQ(h.totalNativeCapacityMB, 18'000'000u);
    // With nothing written in this load, used capacity and session megabytes are both 0.
    EXPECT_EQ(h.usedNativeCapacityMB, 0u);
    EXPECT_EQ(h.sessionMBWritten, 0u);
    // With a tape loaded, the lifetime written figure equals the volume's own lifetime counter.
    ASSERT_TRUE(h.lifetimeMBWritten && h.volumeLifetimeMBWritten);
    EXPECT_EQ(*h.lifetimeMBWritten, *h.volumeLifetimeMBWritten);
    EXPECT_EQ(h.writeCompressionRatio, 2.5);  // data compression's 0 does not replace it
    EXPECT_FALSE(h.writeProtected || h.isWORM);
    EXPECT_TRUE(h.lifetimePowerOnSeconds && h.driveLifetimeMBWritten && h.lifetimeCleaningOps);
    EXPECT_EQ(h.hostRecoveriesPort0, 7u);
    EXPECT_TRUE(h.hostRecoveriesPort1);
    EXPECT_EQ(h.writeServoPermsOutbound, 4u);
    EXPECT_EQ(h.readServoPermsInbound, 0u);

    // The flags come back sorted by id, 3 before 20, though the drive listed 20 first.
    ASSERT_EQ(h.tapeAlertFlags.size(), 2);
    EXPECT_EQ(h.tapeAlertFlags[0], TapeAlertFlag(3));
    EXPECT_EQ(h.tapeAlertFlags[0].label, "Hard Error");
    EXPECT_EQ(h.tapeAlertFlags[1].label, "Clean Now");
    EXPECT_EQ(h.tapeAlertFlags[1].severity, Severity::critical);

    EXPECT_EQ(h.openDataReaders, 0);
    EXPECT_EQ(h.shortedDataReaders, 3);
    EXPECT_TRUE(h.hasHeadElementFault());
    EXPECT_EQ(h.headFaultSummary(), "Short rd: 3");
    // A nonzero head element count is logged at critical level with the summary, and the
    // collection logs how many pages it read.
    EXPECT_TRUE(capture.contains("com.korvane.zentrel2.logsense|critical|LP3Eh head element fault detected: Short rd: 3"));
    EXPECT_TRUE(capture.contains(QStringLiteral("com.korvane.zentrel2.logsense|info|LOG SENSE collected 13 pages for "
                                                "registry %1").arg(unit)));

    // Reading the TapeAlert page cleared the flags.
    EXPECT_TRUE(LogSenseService::collect(unit).tapeAlertFlags.isEmpty());
}

TEST(DriveHealth, CollectsAnLTO8DriveThatNeedsCleaning)
{
    test::TestEnvironment env;
    // Unit 1 gets a loaded cartridge with 3,000,000,000 bytes written and a cleaning request, but
    // no flag 20 in its TapeAlert list.
    env.update("drive1", [](sim::DriveState &s) {
        s.cartridgeState = "loaded";
        s.cartridge->writtenBytes = 3'000'000'000ULL;
        s.cleaningRequested = true;
        s.tapeAlerts = {7};
        s.headElementFaults = {2, 0, 0, 0, 1};
        s.temperatureC = 29;
        s.serial = "  10WT018001  ";
    });
    const DriveHealthData h = LogSenseService::collect(test::unitOf(1));
    // Flag 20 comes from the cleaning request and sorts after the listed flag 7.
    EXPECT_EQ(ids(h.tapeAlertFlags), (std::vector<int>{7, 20}));
    EXPECT_EQ(h.tapeAlertFlags[0].label, "Media Life");
    EXPECT_TRUE(h.cleaningRequired);
    EXPECT_EQ(h.temperatureCelsius, 29);
    // Megabytes are decimal: 3,000,000,000 bytes give 3000, and the LTO-8 capacity reads
    // 12,000,000 MB.
    EXPECT_EQ(h.totalNativeCapacityMB, 12'000'000u);
    EXPECT_EQ(h.usedNativeCapacityMB, 3000u);
    EXPECT_EQ(h.sessionMBWritten, 3000u);
    EXPECT_EQ(h.writeCompressionRatio, 2.5);  // this load's ratio
    // Spaces around the serial are trimmed, and both serial fields hold the trimmed value.
    EXPECT_EQ(h.mfgSerialNumber, "10WT018001");
    EXPECT_EQ(h.librarySerialNumber, "10WT018001");
    EXPECT_EQ(h.headFaultSummary(), "Open rd: 2  Open wr: 1");
    // The drive still asks for cleaning after the flags were read.
    EXPECT_EQ(ids(LogSenseService::collect(test::unitOf(1)).tapeAlertFlags), std::vector<int>{20});
}

TEST(DriveHealth, CollectsAnEmptyDrive)
{
    test::TestEnvironment env;
    // Unit 2 has no tape; its serial is given with non-ASCII bytes, and only the drive counter
    // 3Dh/0041h is seeded.
    env.update("drive2", [](sim::DriveState &s) {
        s.serial = "10WT\xC3\xA9";
        s.counters["3D.0041"] = 123'456;
    });
    const DriveHealthData h = LogSenseService::collect(test::unitOf(2));
    EXPECT_TRUE(h.errors.isEmpty());
    // No volume statistics without a tape: the drive's own lifetime counter.
    EXPECT_EQ(h.driveLifetimeMBWritten, 123'456u);
    EXPECT_EQ(h.lifetimeMBWritten, 123'456u);
    EXPECT_EQ(h.totalNativeCapacityMB, std::nullopt);
    EXPECT_EQ(h.writeCompressionRatio, std::nullopt);
    EXPECT_EQ(h.mfgSerialNumber, std::nullopt);  // not ASCII
    // With no manufacturer serial the comparison has no answer.
    EXPECT_EQ(h.serialNumbersDiffer(), std::nullopt);
    EXPECT_FALSE(h.hasHeadElementFault());
    // Temperature is still read from a drive without a tape.
    EXPECT_TRUE(h.temperatureCelsius);
}

TEST(DriveHealth, CollectionEdges)
{
    test::TestEnvironment env;
    const auto unit = test::unitOf(0);
    {
        // Without a SCSI user client, collect sends no command and records a single error text.
        env.update("drive0", [](auto &s) { s.faults.noUserClient = true; });
        const QDateTime before = QDateTime::currentDateTime();
        const DriveHealthData h = LogSenseService::collect(unit);
        EXPECT_EQ(h.errors, QStringList{"No SCSI child node found"});
        EXPECT_TRUE(h.pagesCollected.isEmpty() && h.supportedPages.isEmpty());
        // collectedAt is stamped during collect, so it is no earlier than a time taken just before
        // the call.
        EXPECT_GE(h.collectedAt, before);
        env.update("drive0", [](auto &s) { s.faults = {}; });
    }
    test::CannedReplies canned;
    // A drive that lists only some pages: data compression and the head
    // element page are read all the same.
    canned.add({logSensePrefix(0x00), platform::kTaskStatusGood, test::hexBytes("00 00 00 04 00 02 0C 2E"), {}});
    // Reply 00 00 00 04 00 02 0C 2E is a four-byte list of pages 00h, 02h, 0Ch and 2Eh, so the
    // requests are 0000h, subpage 0D01h, then 02h, 0Ch, 1Bh, 2Eh and 3Eh in ascending order.
    DriveHealthData h = LogSenseService::collect(unit);
    EXPECT_EQ(requestedPages(canned), (std::vector<int>{0x0000, 0x0D01, 0x0200, 0x0C00, 0x1B00, 0x2E00, 0x3E00}));
    EXPECT_EQ(pages(h.pagesCollected), (std::vector<int>{0x00, 0x02, 0x0C, 0x1B, 0x2E, 0x3E}));
    // supportedPages keeps the drive's list as sent, while pagesCollected adds 1Bh and 3Eh, which
    // answered.
    EXPECT_EQ(pages(h.supportedPages), (std::vector<int>{0x00, 0x02, 0x0C, 0x2E}));
    EXPECT_TRUE(h.errors.isEmpty());

    // An empty list reads every page; a refused page is skipped quietly.
    canned.clear();
    // A zero-length list: all twelve pages plus 0000h and 0D01h are requested, 14 in all.
    canned.add({logSensePrefix(0x00), platform::kTaskStatusGood, test::hexBytes("00 00 00 00"), {}});
    // Page 03h answers ILLEGAL REQUEST 24h/00h; it is left out of pagesCollected and adds no
    // error.
    canned.add({logSensePrefix(0x03), platform::kTaskStatusCheckCondition, {}, test::fixedSense(5, 0x24, 0)});
    h = LogSenseService::collect(unit);
    EXPECT_EQ(requestedPages(canned).size(), 14u);
    // With an empty list, 00h is not counted as collected either.
    EXPECT_EQ(pages(h.pagesCollected), (std::vector<int>{0x02, 0x06, 0x0C, 0x14, 0x17, 0x1B, 0x2E, 0x39, 0x3B,
                                                         0x3D, 0x3E}));
    EXPECT_TRUE(h.supportedPages.isEmpty());
    EXPECT_TRUE(h.errors.isEmpty());

    // Values the fields cannot hold are clamped; odd values are left out.
    canned.clear();
    // Page 14h: an eight-byte value beyond 32 bits and an all-FF four-byte value both end at
    // 0xFFFFFFFF; 0040h pads the serial with spaces and a tab, and 0041h holds a byte above 7Fh.
    canned.add({logSensePrefix(0x14), platform::kTaskStatusGood,
                test::logPage(0x14, 0, {{0x0002, "00 00 00 01 00 00 00 05"}, {0x0000, "FF FF FF FF"},
                               {0x0040, "20 20 41 42 09 20"}, {0x0041, "41 42 80"}}),
                {}});
    canned.add({logSensePrefix(0x17), platform::kTaskStatusGood,
                test::logPage(0x17, 0, {{0x0010, "01 00 00 00 00 00 00 00 05"}, {0x0011, "00 00 00 00 00 00 00 00 05"},
                               {0x0016, "FF FF FF FF"}, {0x0017, ""}, {0x0012, ""}, {0x0080, "03"},
                               {0x0081, "FE"}}),
                {}});
    // Page 1Bh: 00C8h (200) yields the read ratio 2.0, while 0 yields no write ratio, as in the
    // LTO-9 case.
    canned.add({logSensePrefix(0x1B), platform::kTaskStatusGood,
                test::logPage(0x1B, 0, {{0x0000, "00 C8"}, {0x0001, "00 00"}}), {}});
    // Page 3Eh: an empty value leaves its count unset, while 00 sets it to 0.
    canned.add({logSensePrefix(0x3E), platform::kTaskStatusGood,
                test::logPage(0x3E, 0, {{0x0400, ""}, {0x0402, "03 FF"}, {0x0404, "00"}}), {}});
    h = LogSenseService::collect(unit);
    EXPECT_EQ(h.powerOnHours, 0xFFFFFFFFu);
    EXPECT_EQ(h.loadCount, 0xFFFFFFFFu);
    EXPECT_EQ(h.mfgSerialNumber, "AB");
    EXPECT_EQ(h.librarySerialNumber, std::nullopt);
    // Lifetime written saturates at the 64-bit maximum, while lifetime read keeps 5 from a
    // nine-byte value whose leading byte is 0.
    EXPECT_EQ(h.lifetimeMBWritten, 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(h.lifetimeMBRead, 5u);
    EXPECT_EQ(h.totalNativeCapacityMB, std::nullopt);
    EXPECT_EQ(h.usedNativeCapacityMB, 0u);
    EXPECT_EQ(h.writeCompressionRatio, std::nullopt);
    EXPECT_EQ(h.readCompressionRatio, 2.0);
    EXPECT_TRUE(h.writeProtected);
    EXPECT_FALSE(h.isWORM);
    EXPECT_EQ(h.openDataReaders, std::nullopt);
    EXPECT_EQ(h.shortedDataReaders, 3);
    EXPECT_EQ(h.openDataWriters, 0);
    // Only the nonzero count is listed; the unset one is skipped like a zero.
    EXPECT_EQ(h.headFaultSummary(), "Short rd: 3");
}
