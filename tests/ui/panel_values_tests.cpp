// The panel values: drive order, card indicators, metric figures and
// verdicts, and the row texts of the strips and the information sheet.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <limits>
#include <memory>

#include "app/timing.h"
#include "support/qt_test_support.h"
#include "ui/panel_values.h"
#include "ui/volume_space_monitor.h"
#include "panel_test_support.h"

using korvane::test::makeDrive;

using namespace korvane;
using Color = PanelColor;
using Kind = TapeStatus::Kind;
using TM = TapeMetricPanelValues;

namespace {

// The largest 64-bit value, used throughout to check that sums hold at the top instead of wrapping
// and that products do not overflow.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Each test built on this fixture gets its own QtTestEnvironment; the volume space test uses its
// root() as a real mount point.
class PanelValues : public ::testing::Test {
protected:
    test::QtTestEnvironment env;
};

std::string text(const std::optional<QString> &s) { return s ? s->toStdString() : "<none>"; }

}  // namespace

// saturatingAdd holds at kMax: 2^63 + 2^63 would wrap to 0 but gives kMax. percentOf truncates, so
// 1 of 3 gives 33. It works with a product wider than 64 bits, since kMax * 100 would overflow. A
// zero whole gives no value.
TEST(PanelArithmetic, SaturatingSumsAndWideProducts)
{
    EXPECT_EQ(saturatingAdd(2, 3), 5u);
    EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(saturatingAdd(1ULL << 63, 1ULL << 63), kMax);
    EXPECT_EQ(percentOf(1, 3), 33u);
    EXPECT_EQ(percentOf(kMax, kMax), 100u);
    // kMax / 2 is just under half of kMax, so the truncated share is 49, not 50.
    EXPECT_EQ(percentOf(kMax / 2, kMax), 49u);
    EXPECT_EQ(percentOf(kMax, 1), kMax);  // held at the largest value
    EXPECT_EQ(percentOf(5, 0), std::nullopt);
}

// Drives are listed by position rank, and drives of equal rank keep discovery order, so each entry
// carries its discovery index.
TEST_F(PanelValues, DriveOrderByPositionRankThenIndex)
{
    using P = DrivePosition;
    // Each case gives the positions in discovery order and the discovery indexes in listed order.
    // The fifth case traces as expSlot4 17, right 2, lone 1, slot4 13, top 0, which sorts to 4, 2,
    // 1, 3, 0.
    const struct {
        std::vector<P> discovered;
        std::vector<int> listed;  // indexes in list order
    } cases[] = {
        {{P::lower, P::top, P::unset}, {1, 2, 0}},
        {{P::top, P::left}, {0, 1}},
        {{P::left, P::top}, {0, 1}},
        {{P::unset, P::unset}, {0, 1}},
        {{P::slot3, P::expSlot1, P::slot1}, {2, 0, 1}},
        {{P::expSlot4, P::right, P::lone, P::slot4, P::top}, {4, 2, 1, 3, 0}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        TapeDriveList drives;
        for (P p : c.discovered) {
            // Every drive gets the same default serial and target, so only the position and the
            // index can decide the order.
            drives.append(makeDrive());
            drives.back()->setPosition(p);
        }
        std::vector<int> listed;
        for (const DriveEntry &e : DriveListPanelValues::orderedDrives(drives)) {
            listed.push_back(e.index);
            // The drive pointer of each entry must be the one found at its index in the discovered
            // list.
            EXPECT_EQ(e.drive, drives[e.index]);  // the index travels with its drive
        }
        EXPECT_EQ(listed, c.listed);
    }
    // Named positions rank 0 to 2 and numbered slots start at 10, with expansion slots after the
    // base slots. The case {slot3, expSlot1, slot1} listing 2, 0, 1 shows slot3 falling between
    // slot1 and expSlot1.
    const std::pair<P, int> ranks[] = {{P::top, 0}, {P::left, 0}, {P::unset, 1}, {P::lone, 1}, {P::lower, 2},
                                       {P::right, 2}, {P::slot1, 10}, {P::slot4, 13}, {P::expSlot1, 14},
                                       {P::expSlot4, 17}};
    for (const auto &[p, rank] : ranks)
        EXPECT_EQ(DriveListPanelValues::drivePositionSortRank(p), rank) << rawValue(p).toStdString();
}

// A key is the position name and the chassis type name joined by an underscore, one per drive in
// discovery order. It is built from those two fields and no others.
TEST_F(PanelValues, OrderKeysFollowPositionAndChassisTypeOnly)
{
    using P = DrivePosition;
    // Drive 0 gets no chassis type of its own, and its key shows desktop. Drive 1 keeps an unset
    // position, which shows as "unset".
    TapeDriveList drives{makeDrive(QStringLiteral("10WT000001"), 0), makeDrive(QStringLiteral("10WT000002"), 1),
                         makeDrive(QStringLiteral("10WT000003"), 2)};
    drives[0]->setPosition(P::top);
    drives[1]->setChassisType(ChassisType::rack);
    drives[2]->setChassisType(ChassisType::library);
    drives[2]->setPosition(P::expSlot2);
    const QStringList keys = DriveListPanelValues::orderKeys(drives);
    EXPECT_EQ(keys, (QStringList{"top_desktop", "unset_rack", "expSlot2_library"}));
    // In discovery order, whatever the listed order; a new reading changes nothing.
    drives[1]->setTapeStatus(TapeStatus::empty());
    EXPECT_EQ(DriveListPanelValues::orderKeys(drives), keys);
    drives[1]->setPosition(P::left);
    EXPECT_EQ(DriveListPanelValues::orderKeys(drives)[1], "left_rack");
    // An empty drive list gives an empty key list.
    EXPECT_TRUE(DriveListPanelValues::orderKeys({}).isEmpty());
}

TEST_F(PanelValues, StatusDotAndTapeSection)
{
    // Each row maps a tape status to the status dot colour and to whether the card shows its tape
    // section. Only empty and unknown hide the section, and driveInUse keeps it even though its
    // dot is the grey of unknown.
    const struct {
        TapeStatus status;
        Color dot;
        bool tapeSection;
    } cases[] = {
        {TapeStatus::loaded(), Color::blue(0.7), true},
        {TapeStatus::loaded(QStringLiteral("KZ0001L9")), Color::blue(0.7), true},
        {TapeStatus::mounted(QStringLiteral("/tmp/m")), Color::green(), true},
        {TapeStatus::notReady(QStringLiteral("Busy")), Color::orange(), true},
        {TapeStatus::needsFormat(), Color::orange(), true},
        {TapeStatus::loading(), Color::orange(), true},
        {TapeStatus::characterising(), Color::orange(), true},
        {TapeStatus::empty(), Color::separator(), false},
        {TapeStatus::unknown(), Color::secondary(0.4), false},
        {TapeStatus::driveInUse(), Color::secondary(0.4), true},
    };
    // One drive is reused for every row, so each setTapeStatus replaces the one before.
    auto drive = makeDrive();
    for (const auto &c : cases) {
        drive->setTapeStatus(c.status);
        EXPECT_EQ(DriveCardViewValues::tapeStatusColor(*drive), c.dot) << c.status.displayText().toStdString();
        EXPECT_EQ(DriveCardViewValues::showsTapeDetails(*drive), c.tapeSection)
            << c.status.displayText().toStdString();
    }
    // A stale label or volume name keeps the section, even an empty label.
    drive->setTapeStatus(TapeStatus::empty());
    // QString() is a present but empty label, unlike std::nullopt, and a present label is enough
    // to keep the section.
    drive->setVolumeLabel(QString());
    EXPECT_TRUE(DriveCardViewValues::showsTapeDetails(*drive));
    drive->setVolumeLabel(std::nullopt);
    // With the label cleared, a stored LTFS volume name alone keeps the section, here under the
    // unknown status.
    drive->setLtfsVolumeName(QStringLiteral("ARCHIVE"));
    drive->setTapeStatus(TapeStatus::unknown());
    EXPECT_TRUE(DriveCardViewValues::showsTapeDetails(*drive));
}

// The colour comes from the ratio to the drive's limit (0.9 and up red, 0.75 and up orange) or
// from absolute thresholds. The cases put these at 50 for orange and 60 for red. A limit of 0 or
// 255 counts as no limit, and a reading of 255 counts as none.
TEST(PanelValuesPure, TemperatureColour)
{
    using O = std::optional<std::uint8_t>;
    // Each row gives the temperature, the limit and the expected colour; either value may be
    // missing.
    const struct {
        O temperature, limit;
        Color colour;
    } cases[] = {
        {55, 60, Color::red()},         // ratio 0.917
        {54, 60, Color::red()},         // exactly 0.9
        {46, 60, Color::orange()},      // 0.767
        {45, 60, Color::orange()},      // exactly 0.75
        {44, 60, Color::secondary()},   // 0.733, below 50
        {61, 100, Color::red()},        // ratio 0.61, absolute 60
        {52, std::nullopt, Color::orange()},
        {50, 0, Color::orange()},       // a limit of 0 is skipped
        {49, 255, Color::secondary()},  // and so is 255
        {60, 255, Color::red()},
        {255, 60, Color::secondary()},
        {std::nullopt, 60, Color::secondary()},
        {0, 1, Color::secondary()},
        {254, 254, Color::red()},
    };
    // The failure message prints both values as numbers, with 0 for a missing one.
    for (const auto &c : cases)
        EXPECT_EQ(DriveCardViewValues::temperatureColor(c.temperature, c.limit), c.colour)
            << int(c.temperature.value_or(0)) << "/" << int(c.limit.value_or(0));
}

TEST_F(PanelValues, RemainingShareFromVolumeThenHealthThenCartridgeMemory)
{
    // The remaining share is taken from the first source that gives one: a mounted volume's
    // reading, then health capacity, then cartridge memory. The text truncates to a whole percent.
    struct Case {
        const char *name;
        std::optional<VolumeSpace> volume;
        std::optional<std::uint64_t> total, used, mamRemaining, mamMaximum;
        const char *text;
        std::optional<double> fraction;
    };
    // First row: 1.2 TB free of 18 TB gives a fraction of 0.0667 and the text "6%". Health 4.5M
    // used of 18M leaves 0.75. Cartridge memory 9M of 8M holds at 1.0, and 50 of 200 gives 0.25.
    const Case cases[] = {
        {"mounted wins", VolumeSpace(1'200'000'000'000, 18'000'000'000'000), 18'000'000, 0, 1, 1, "6%",
         1.2 / 18.0},
        {"health", {}, 18'000'000, 4'500'000, 1, 2, "75%", 0.75},
        {"used above total skips health", {}, 100, 200, 9'000'000, 8'000'000, "100%", 1.0},
        {"zero total skips health", {}, 0, 0, 50, 200, "25%", 0.25},
        {"cartridge memory in steps of 0.01", {}, {}, {}, 2, 3, "66%", 0.66},
        {"zero maximum", {}, {}, {}, 5, 0, nullptr, {}},
        {"nothing", {}, {}, {}, {}, {}, nullptr, {}},
        {"64-bit health total", {}, kMax, 0, {}, {}, "100%", 1.0},
        {"64-bit health used", {}, kMax, kMax - 1, {}, {}, "0%", 0.0},
        {"64-bit cartridge memory", {}, {}, {}, kMax, kMax, "100%", 1.0},
    };
    for (const Case &c : cases) {
        auto drive = makeDrive();
        // A volume reading counts only while a mount point is set, so the mount point comes first.
        if (c.volume) {
            drive->setMountPoint(QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/LTFS_X_VOL"));
            drive->setLastVolumeSpace(c.volume);
        }
        // Health data is stored only when a case gives a total or a used figure, so the cartridge
        // memory rows run with no health data at all.
        if (c.total || c.used) {
            DriveHealthData h;
            h.totalNativeCapacityMB = c.total;
            h.usedNativeCapacityMB = c.used;
            drive->setHealthData(h);
        }
        // Cartridge memory is always stored, even with both fields empty, as in the "nothing" row.
        MAMAttributes m;
        m.remainingCapacityGB = c.mamRemaining;
        m.maximumCapacityGB = c.mamMaximum;
        drive->setMamData(m);
        EXPECT_EQ(text(TM::remainingPercentText(*drive)), c.text ? c.text : "<none>") << c.name;
        const auto fraction = TM::remainingFraction(*drive);
        // ASSERT stops the case when presence differs, before *fraction is read.
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value()) << c.name;
        if (fraction) {
            EXPECT_NEAR(*fraction, *c.fraction, 1e-9) << c.name;
        }
    }
}

// Health figures are in MB and shown in decimal units: 18,000,000 MB is "18.00 TB", and total
// minus used, 13,500,000, is "13.50 TB". Below that unit, 999 MB stays "999 MB" and 1500 gives
// "1.5 GB". The remaining row needs a non-zero total with used no larger than it.
TEST_F(PanelValues, CapacityTextsUseTheReportFormats)
{
    struct Case {
        std::optional<std::uint64_t> total, used, mamMaximum;
        const char *summary, *remaining;
    };
    // Health capacity wins over cartridge memory for the summary, as the first row shows with its
    // cartridge maximum of 1. The cartridge rows give a summary but never a remaining row.
    const Case cases[] = {
        {18'000'000, 4'500'000, 1, "18.00 TB", "13.50 TB"},
        {12'000'000, 3'000'000, {}, "12.00 TB", "9.00 TB"},
        {999, 0, {}, "999 MB", "999 MB"},
        {1500, 0, {}, "1.5 GB", "1.5 GB"},
        {0, 0, 5, "0 MB", nullptr},              // the summary takes a zero total, the row does not
        {100, 200, {}, "100 MB", nullptr},       // used above total
        {{}, {}, 2560, "2.5 GB", nullptr},       // cartridge memory in MiB
        {{}, {}, 17'166'336, "18.00 TB", nullptr},
        {{}, {}, 1023, "1023 MiB", nullptr},
        {{}, {}, {}, nullptr, nullptr},
        {kMax, 0, {}, "18446744073709.55 TB", "18446744073709.55 TB"},
    };
    for (const Case &c : cases) {
        auto drive = makeDrive();
        if (c.total) {
            DriveHealthData h;
            h.totalNativeCapacityMB = c.total;
            h.usedNativeCapacityMB = c.used;
            drive->setHealthData(h);
        }
        MAMAttributes m;
        m.maximumCapacityGB = c.mamMaximum;
        drive->setMamData(m);
        EXPECT_EQ(text(DriveCardViewValues::mediaCapacitySummary(*drive)), c.summary ? c.summary : "<none>");
        EXPECT_EQ(text(MediaDetailStripValues::remainingSpaceText(*drive)), c.remaining ? c.remaining : "<none>");
    }
}

// A stored volume reading without a mount point is ignored, so the health share of 50 of 100
// shows. Setting the mount point makes the reading win with 10 of 100.
TEST_F(PanelValues, MountedReadingCountsOnlyWhileMounted)
{
    auto drive = makeDrive();
    DriveHealthData h;
    h.totalNativeCapacityMB = 100;
    h.usedNativeCapacityMB = 50;
    drive->setHealthData(h);
    drive->setLastVolumeSpace(VolumeSpace(10, 100));  // stale: no mount point
    EXPECT_EQ(text(TM::remainingPercentText(*drive)), "50%");
    drive->setMountPoint(QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/LTFS_X_VOL"));
    EXPECT_EQ(text(TM::remainingPercentText(*drive)), "10%");
}

TEST_F(PanelValues, LoadCountAndLifeWritten)
{
    // Cartridge memory wins over health for both the load count and the lifetime written figure.
    // Each falls back to health on its own.
    struct Case {
        std::optional<std::uint64_t> mamLoads;
        std::optional<std::uint32_t> healthLoads;
        std::optional<std::uint64_t> mamWritten, healthWritten;
        const char *loads, *written;
    };
    // Lifetime written divides by 1024 per step and shows GB with no decimals and TB with one. So
    // 2560 MB is 2.5, which prints "2 GB", and 1048576 MB is "1.0 TB". kMax MB divided by 2^20 is
    // 2^44, which gives "17592186044416.0 TB". A load count of 0 still shows, and the largest
    // counts print in full.
    const Case cases[] = {
        {52, 7, 2560, 99, "52", "2 GB"},  // cartridge memory wins; %.0f of 2.5 rounds to even
        {{}, 7, {}, 1536, "7", "2 GB"},   // 1.5 rounds to even as well
        {{}, {}, {}, {}, nullptr, nullptr},
        {0, {}, 1023, {}, "0", "1023 MB"},
        {{}, 4294967295u, 1048576, {}, "4294967295", "1.0 TB"},
        {kMax, {}, kMax, {}, "18446744073709551615", "17592186044416.0 TB"},
    };
    for (const Case &c : cases) {
        auto drive = makeDrive();
        MAMAttributes m;
        m.loadCount = c.mamLoads;
        m.lifetimeMBWritten = c.mamWritten;
        drive->setMamData(m);
        DriveHealthData h;
        h.loadCount = c.healthLoads;
        h.lifetimeMBWritten = c.healthWritten;
        drive->setHealthData(h);
        EXPECT_EQ(text(TM::loadCountText(*drive)), c.loads ? c.loads : "<none>");
        EXPECT_EQ(text(TM::lifeWrittenText(*drive)), c.written ? c.written : "<none>");
    }
}

// A verdict comes only when a tape is present: loaded, mounted, needsFormat or notReady. Red wins
// over orange: an EOD validity of 2, any unrecovered error, any servo permanent error or a
// TapeAlert flag. More than 600 read or write retries give orange.
TEST_F(PanelValues, TapeHealthVerdict)
{
    const Verdict healthy{QStringLiteral("Healthy"), Color::green()};
    const Verdict orange{QStringLiteral("Attention"), Color::orange()};
    const Verdict red{QStringLiteral("Attention"), Color::red()};
    struct Case {
        const char *name;
        TapeStatus status;
        std::function<void(DriveHealthData &, MAMAttributes &)> set;
        std::optional<Verdict> verdict;
    };
    // A setter that leaves both records empty, for rows where only the status matters.
    const auto nothing = [](DriveHealthData &, MAMAttributes &) {};
    const Case cases[] = {
        {"empty drive", TapeStatus::empty(), nothing, std::nullopt},
        {"loading", TapeStatus::loading(), nothing, std::nullopt},
        {"unknown", TapeStatus::unknown(), nothing, std::nullopt},
        {"characterising", TapeStatus::characterising(), nothing, std::nullopt},
        {"in use", TapeStatus::driveInUse(), nothing, std::nullopt},
        {"loaded, nothing known", TapeStatus::loaded(), nothing, healthy},
        {"EOD 1", TapeStatus::loaded(), [](auto &, auto &m) { m.eodValidity = 1; }, healthy},
        {"EOD 2", TapeStatus::mounted(QStringLiteral("/m")), [](auto &, auto &m) { m.eodValidity = 2; }, red},
        {"read retries 600", TapeStatus::loaded(), [](auto &h, auto &) { h.lifetimeReadRetries = 600; }, healthy},
        {"read retries 601", TapeStatus::loaded(), [](auto &h, auto &) { h.lifetimeReadRetries = 601; }, orange},
        {"write retries 601", TapeStatus::needsFormat(), [](auto &h, auto &) { h.lifetimeWriteRetries = 601; },
         orange},
        {"retries and a flag", TapeStatus::loaded(),
         [](auto &h, auto &) {
             h.lifetimeReadRetries = 601;
             h.tapeAlertFlags = {TapeAlertFlag(4)};
         },
         red},
        {"unrecovered write", TapeStatus::notReady(QStringLiteral("Busy")),
         [](auto &h, auto &) { h.lifetimeUnrecoveredWriteErrors = 1; }, red},
        {"unrecovered read 0", TapeStatus::loaded(), [](auto &h, auto &) { h.lifetimeUnrecoveredReadErrors = 0; },
         healthy},
        {"unrecovered read", TapeStatus::loaded(), [](auto &h, auto &) { h.lifetimeUnrecoveredReadErrors = 3; }, red},
        {"servo inbound only", TapeStatus::loaded(), [](auto &h, auto &) { h.readServoPermsInbound = 1; }, red},
        {"servo sum that would wrap to 0", TapeStatus::loaded(),
         [](auto &h, auto &) {
             h.readServoPermsOutbound = 1ULL << 63;
             h.readServoPermsInbound = 1ULL << 63;
         },
         red},
        {"64-bit retries", TapeStatus::loaded(), [](auto &h, auto &) { h.lifetimeWriteRetries = kMax; }, orange},
    };
    // Health data and cartridge memory are always stored here, even empty, so the bare drive below
    // checks the case where neither was ever set.
    for (const Case &c : cases) {
        auto drive = makeDrive();
        drive->setTapeStatus(c.status);
        DriveHealthData h;
        MAMAttributes m;
        c.set(h, m);
        drive->setHealthData(h);
        drive->setMamData(m);
        EXPECT_EQ(TM::healthVerdict(*drive), c.verdict) << c.name;
    }
    // No health data and no cartridge memory: a present tape is healthy.
    auto bare = makeDrive();
    bare->setTapeStatus(TapeStatus::loaded());
    EXPECT_EQ(TM::healthVerdict(*bare), healthy);
}

// The drive verdict needs health data; with none there is no verdict and the cleaning text is "-".
// An empty health record is healthy.
TEST_F(PanelValues, DriveHealthVerdictAndCleaning)
{
    auto drive = makeDrive();
    EXPECT_EQ(DriveMetricPanelValues::healthVerdict(*drive), std::nullopt);
    EXPECT_EQ(DriveMetricPanelValues::cleaningText(*drive), "-");

    DriveHealthData h;
    drive->setHealthData(h);
    EXPECT_EQ(DriveMetricPanelValues::healthVerdict(*drive), (Verdict{"Healthy", Color::green()}));
    EXPECT_EQ(DriveMetricPanelValues::cleaningText(*drive), "-");
    h.lifetimeCleaningOps = 14;
    // A cleaning count plus TapeAlert flag 20 gives orange, and the count shows as "14 ops".
    h.tapeAlertFlags = {TapeAlertFlag(20)};
    drive->setHealthData(h);
    EXPECT_EQ(DriveMetricPanelValues::healthVerdict(*drive), (Verdict{"Attention", Color::orange()}));
    EXPECT_EQ(DriveMetricPanelValues::cleaningText(*drive), "14 ops");
    h.openDataReaders = 1;
    // "Clean now" replaces the count whenever cleaning is required.
    h.cleaningRequired = true;
    drive->setHealthData(h);
    EXPECT_EQ(DriveMetricPanelValues::healthVerdict(*drive), (Verdict{"Attention", Color::red()}));
    EXPECT_EQ(DriveMetricPanelValues::cleaningText(*drive), "Clean now");
    // openDataReaders is still 1 from the step before, so the verdict stays red after the flag and
    // the cleaning request are cleared. The largest 32-bit count prints in full.
    h.tapeAlertFlags.clear();
    h.cleaningRequired = false;
    h.lifetimeCleaningOps = 4294967295u;
    drive->setHealthData(h);
    EXPECT_EQ(DriveMetricPanelValues::healthVerdict(*drive), (Verdict{"Attention", Color::red()}));
    EXPECT_EQ(DriveMetricPanelValues::cleaningText(*drive), "4294967295 ops");
}

// Name and version are trimmed and joined by one space. A blank version is dropped, and a blank or
// missing name gives "-" even when a version is present.
TEST_F(PanelValues, ApplicationText)
{
    using O = std::optional<QString>;
    const struct {
        O name, version;
        const char *text;
    } cases[] = {
        {QStringLiteral(" LTFS\t "), QStringLiteral("2.4"), "LTFS 2.4"},
        {QStringLiteral("LTFS"), QStringLiteral("  "), "LTFS"},
        {QStringLiteral("LTFS"), std::nullopt, "LTFS"},
        {QStringLiteral("   "), QStringLiteral("2.4"), "-"},
        {std::nullopt, QStringLiteral("2.4"), "-"},
        // A cartridge's text keeps control characters inside; they show escaped.
        {QStringLiteral("LT\tFS\n"), QStringLiteral("2.\x1b" "4"), "LT\\tFS\\n 2.\\x1b4"},
    };
    auto drive = makeDrive();
    // A drive with no cartridge memory record also gives "-".
    EXPECT_EQ(MediaDetailStripValues::applicationText(*drive), "-");  // no cartridge memory
    for (const auto &c : cases) {
        MAMAttributes m;
        m.appName = c.name;
        m.appVersion = c.version;
        drive->setMamData(m);
        EXPECT_EQ(MediaDetailStripValues::applicationText(*drive), QString::fromUtf8(c.text));
    }
}

// A warning marker preceded by a blank makes the value orange, and it is checked before the red
// rules. Red comes from "Yes", from "active" in any case, from write errors, from "FAILED" and
// from faults. Anything else is primary.
TEST(PanelValuesPure, DetailValueColour)
{
    const std::pair<const char *, Color> cases[] = {
        {"3 ⚠", Color::orange()},
        {"601 ⚠", Color::orange()},
        {"3⚠", Color::primary()},      // the marker needs its blank
        {"600 ℹ", Color::primary()},
        {"–", Color::primary()},       // en dash
        {"None", Color::primary()},
        {"No", Color::primary()},
        {"Yes", Color::red()},
        {"! Active", Color::red()},
        {"inactive", Color::red()},    // contains ACTIVE in upper case
        {"Invalid (write error)", Color::red()},
        {"Self-test FAILED", Color::red()},
        {"2 faults", Color::red()},
        {"Invalid (power loss)", Color::primary()},
        {"Valid", Color::primary()},
        {"-", Color::primary()},
        {"", Color::primary()},
        {"Fault ⚠", Color::orange()},  // the marker rule comes first
    };
    for (const auto &[value, colour] : cases)
        EXPECT_EQ(MediaDetailStripValues::valueColor(QString::fromUtf8(value)), colour) << value;
}

// Minutes are truncated and hours are never folded into days: 90061 s is 25 h, 1 min and 1 s,
// which gives "25h 1m". kMax divided by 3600 leaves 15 s over, so its minutes are 0.
TEST(PanelValuesPure, DurationText)
{
    const std::pair<std::uint64_t, const char *> cases[] = {
        {0, "0m"}, {59, "0m"}, {60, "1m"}, {3599, "59m"}, {3600, "1h 0m"}, {7199, "1h 59m"},
        {9000, "2h 30m"}, {90061, "25h 1m"}, {kMax, "5124095576030431h 0m"},
    };
    for (const auto &[seconds, want] : cases)
        EXPECT_EQ(DriveDetailStripValues::durationText(seconds), want) << seconds;
}

TEST(PanelValuesPure, ManufacturingDateText)
{
    // Only eight ASCII digits in the order MMDDYYYY are turned into a date. The rejected cases
    // include months 00 and 13, days 00 and 32, wrong lengths, blanks and letters, and each comes
    // back unchanged. The year keeps no leading zeros, so 0001 shows as 1, and the day drops its
    // leading zero.
    const std::pair<const char *, const char *> cases[] = {
        {"03152021", "15 Mar 2021"}, {"12012024", "1 Dec 2024"}, {"01310001", "31 Jan 1"},
        {"13152021", "13152021"},    {"00152021", "00152021"},   {"03002021", "03002021"},
        {"03322021", "03322021"},    {"2021-03-15", "2021-03-15"}, {"0315202", "0315202"},
        {"031520211", "031520211"},  {"03 52021", "03 52021"},   {"0315202x", "0315202x"},
        {"", ""},                    {"１２０１２０２４", "１２０１２０２４"},  // digits of another script
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(DriveInfoSheetValues::mfgDateText(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Toggling another metric switches to it and keeps the panel open. Toggling the active one again
// clears it and closes the panel.
TEST(PanelValuesPure, CardToggle)
{
    using M = TM::MediaMetric;
    std::optional<M> active;
    bool showing = false;
    TM::toggle(active, showing, M::throughput);
    EXPECT_EQ(active, M::throughput);
    EXPECT_TRUE(showing);
    TM::toggle(active, showing, M::remaining);  // switches without closing
    EXPECT_EQ(active, M::remaining);
    EXPECT_TRUE(showing);
    TM::toggle(active, showing, M::remaining);
    EXPECT_EQ(active, std::nullopt);
    EXPECT_FALSE(showing);

    using D = DriveMetricPanelValues::DriveMetric;
    std::optional<D> driveActive;
    bool driveShowing = false;
    // poh opens the panel, temp switches to it, and the second temp closes it.
    for (D m : {D::poh, D::temp, D::temp})
        DriveMetricPanelValues::toggle(driveActive, driveShowing, m);
    EXPECT_EQ(driveActive, std::nullopt);
    EXPECT_FALSE(driveShowing);
}

// One monitor is kept per drive manager, and it fills in a drive's volume reading after its mount
// point is set.
TEST_F(PanelValues, VolumeSpaceIsReadOffTheMainThreadAndForgottenOnUnmount)
{
    LogManager log;
    DriveManager manager(log);
    auto drive = makeDrive();
    manager.setDrives({drive});
    VolumeSpaceMonitor &monitor = VolumeSpaceMonitor::of(manager);
    EXPECT_EQ(&VolumeSpaceMonitor::of(manager), &monitor);  // one per controller

    // The environment's root is a real directory, so the reading has a non-zero total, and free
    // space (first) can be no more than the total (second).
    drive->setMountPoint(QString::fromStdString(env.root()));
    // qWaitFor keeps the event loop running while it polls, which lets the reading arrive; it
    // waits at most 120 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drive->lastVolumeSpace().has_value(); }, 120'000));
    EXPECT_GT(drive->lastVolumeSpace()->second, 0);
    EXPECT_LE(drive->lastVolumeSpace()->first, drive->lastVolumeSpace()->second);

    // Clearing the mount point drops the stored reading at once, with no wait.
    drive->setMountPoint(std::nullopt);
    EXPECT_EQ(drive->lastVolumeSpace(), std::nullopt);

}
