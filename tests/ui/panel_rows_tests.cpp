// The rows and summaries of the drive card, the detail strips, the cartridge
// memory panel and the drive information sheet.
#include <gtest/gtest.h>

#include <QStringList>
#include <limits>

#include "sim/state.h"
#include "support/qt_test_support.h"
#include "ui/panel_rows.h"
#include "panel_test_support.h"
#include "ui_test_support.h"

using namespace korvane;
using korvane::test::makeDrive;
using Color = PanelColor;
using TM = TapeMetricPanelValues::MediaMetric;
using DM = DriveMetricPanelValues::DriveMetric;

namespace {

// The largest 64-bit counter; sums that would pass it are expected to stay at this value, printed
// in full.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Fixture with a Qt test environment and one made-up drive. The helpers read the drive's health or
// cartridge memory record, or a default one when none is set, apply the edit and store it back, so
// each call in a test builds on the earlier ones.
class PanelRowsTest : public ::testing::Test {
protected:
    test::QtTestEnvironment env;
    TapeDriveRef drive = makeDrive();

    void health(const std::function<void(DriveHealthData &)> &fn)
    {
        // value_or gives a default record only on the first call; later calls start from what was
        // stored.
        DriveHealthData h = drive->healthData().value_or(DriveHealthData{});
        fn(h);
        drive->setHealthData(h);
    }
    void mam(const std::function<void(MAMAttributes &)> &fn)
    {
        MAMAttributes m = drive->mamData().value_or(MAMAttributes{});
        fn(m);
        drive->setMamData(m);
    }
};

// "Label=Value" per row, joined by "|".
std::string joined(const PanelRows &rows)
{
    // Joining the rows in order lets one string comparison check labels, values, order and which
    // rows are present.
    QStringList parts;
    for (const PanelRow &r : rows)
        parts << r.label + u'=' + r.value;
    return parts.join(u'|').toStdString();
}

// Returns the first row with the label, or nullopt when the row is left out, which several
// expectations test for.
std::optional<PanelRow> find(const PanelRows &rows, const QString &label)
{
    for (const PanelRow &r : rows)
        if (r.label == label)
            return r;
    return std::nullopt;
}

}  // namespace

TEST(PanelSizes, VolumeSizeInDecimalUnits)
{
    // Below one trillion bytes the text is GB with one decimal, from there TB with two:
    // 999'949'999'999 bytes stay "999.9 GB" instead of rounding up to 1000.0, and the largest
    // int64 stays in TB with no larger unit.
    const std::pair<std::int64_t, const char *> cases[] = {
        {400'000'000'000, "400.0 GB"}, {950'000'000'000, "950.0 GB"},  {999'949'999'999, "999.9 GB"},
        {1'000'000'000'000, "1.00 TB"}, {1'234'567'890'000, "1.23 TB"}, {0, "0.0 GB"},
        {std::numeric_limits<std::int64_t>::max(), "9223372.04 TB"},
    };
    for (const auto &[bytes, want] : cases)
        EXPECT_EQ(volumeSizeText(bytes), want) << bytes;
}

TEST(TapeStatusBannerTexts, EveryCase)
{
    using B = TapeStatusBannerValues;
    const Color accent{PanelColor::Role::accent};
    const struct {
        TapeStatus status;
        const char *text, *icon;
        Color tint;
    } cases[] = {
        {TapeStatus::loaded(QStringLiteral("KZ0001L9")), "Tape Present - Ready for operation", "arrow.up.circle.fill", accent},
        {TapeStatus::loaded(), "Tape Present - Ready for operation", "arrow.up.circle.fill", accent},
        {TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/LTFS_X_VOL")), "Mounted",
         "checkmark.circle.fill", Color::green()},
        {TapeStatus::notReady(QStringLiteral("Manual intervention")), "Tape seated, not loaded", "clock.fill",
         Color::orange()},
        {TapeStatus::empty(), "No tape loaded", "tray", Color::secondary()},
        {TapeStatus::needsFormat(), "Tape Present - Requires formatting", "exclamationmark.triangle.fill",
         Color::orange()},
        {TapeStatus::loading(), "Loading...", "arrow.down.circle.fill", Color::orange()},
        {TapeStatus::characterising(), "Characterising tape — please wait", "arrow.clockwise.circle.fill",
         Color::orange()},
        {TapeStatus::unknown(), "", "questionmark.circle", Color::secondary()},
        {TapeStatus::driveInUse(), "(in use)", "questionmark.circle", Color::secondary()},
    };
    // Each status maps to a text, a symbol name and a tint; unknown has an empty text, and
    // driveInUse shares its symbol and tint.
    for (const auto &c : cases) {
        EXPECT_EQ(B::statusText(c.status), QString::fromUtf8(c.text));
        EXPECT_EQ(B::statusIcon(c.status), QString::fromUtf8(c.icon));
        EXPECT_EQ(B::statusTint(c.status), c.tint) << c.text;
    }
}

TEST_F(PanelRowsTest, DriveCardRows)
{
    // No health data: one S/N row with the drive's own serial number.
    EXPECT_EQ(joined(DriveCardRows::driveRows(*drive)), "FW=S9A1|S/N=10WT000001");
    // Without health data there are no health rows, and every media row is a dash in the secondary
    // colour at 0.4.
    EXPECT_TRUE(DriveCardRows::healthRows(*drive).isEmpty());
    EXPECT_EQ(joined(DriveCardRows::mediaRows(*drive)), "MFR=-|CSN=-|CAP=-|LDS=-");
    for (const PanelRow &r : DriveCardRows::mediaRows(*drive))
        EXPECT_EQ(r.color, Color::secondary(0.4));

    // An available update shows both versions joined by an arrow; with a health record the S/N row
    // takes its serial, and a different library serial adds a Lib S/N row.
    drive->setFirmwareCheckStatus(FirmwareCheckStatus::updateAvailable("S9A1", "S9B2", {}));
    health([](DriveHealthData &h) {
        h.mfgSerialNumber = QStringLiteral("MFG1");
        h.librarySerialNumber = QStringLiteral("LIB1");
        h.temperatureCelsius = 46;
        h.referenceTemperatureCelsius = 60;
        h.relativeHumidityPercent = 35;
        h.powerOnHours = 1000;
        h.loadCount = 812;
        h.driveLifetimeMBWritten = 2'500'000;
        h.driveLifetimeMBRead = 999;
        h.mediaOptimisationStatus = MediaOptimisationStatus::needed;
        h.writeErrorsUncorrected = 3;
        h.isWORM = true;
    });
    EXPECT_EQ(joined(DriveCardRows::driveRows(*drive)), "FW=S9A1 → S9B2|S/N=MFG1|Lib S/N=LIB1");
    // An empty tape: the drive rows only, whatever the tape part holds.
    drive->setTapeStatus(TapeStatus::empty());
    // 1000 power-on hours show as 41d 16h (1000 = 41 × 24 + 16); 2'500'000 MB written show as 2.50
    // TB while 999 MB read stay in MB. The orange below comes from 46 °C against the 60 °C
    // reference.
    EXPECT_EQ(joined(DriveCardRows::healthRows(*drive)),
              "TMP=46°C (max 60°C)|HUM=35%|POH=41d 16h · 812 loads|W/R=2.50 TB / 999 MB");
    // No WORM row on an empty tape, though isWORM is set.
    EXPECT_EQ(DriveCardRows::wormRow(*drive), std::nullopt);
    EXPECT_EQ(DriveCardRows::healthRows(*drive).first().color, Color::orange());  // 46 of 60
    // A characterising tape adds the optimisation and uncorrected-error rows to the health rows
    // and brings the WORM row in purple.
    drive->setTapeStatus(TapeStatus::characterising());
    const PanelRows rows = DriveCardRows::healthRows(*drive);
    EXPECT_EQ(find(rows, "OPT"), (PanelRow{"OPT", "Needs characterisation", Color::orange()}));
    // ERR gives write and read uncorrected counts; the read count was never set and shows 0.
    EXPECT_EQ(find(rows, "ERR"), (PanelRow{"ERR", "W:3 R:0", Color::orange()}));
    EXPECT_EQ(DriveCardRows::wormRow(*drive), (PanelRow{"TYPE", "WORM", Color::purple()}));

    // 255 °C counts as no reading and drops TMP; zero write errors drop ERR; with no load count
    // POH loses its loads part.
    health([](DriveHealthData &h) {
        h.librarySerialNumber = QStringLiteral("MFG1");  // equal: the drive's own number
        h.temperatureCelsius = 255;
        h.writeErrorsUncorrected = 0;
        h.loadCount.reset();
    });
    // With the library serial equal to the health serial and the drive serial empty, a single
    // dashed S/N row remains.
    drive->setSerialNumber(QString());
    EXPECT_EQ(joined(DriveCardRows::driveRows(*drive)), "FW=S9A1 → S9B2|S/N=-");
    EXPECT_EQ(joined(DriveCardRows::healthRows(*drive)), "HUM=35%|POH=41d 16h|W/R=2.50 TB / 999 MB|OPT=Needs characterisation");

    // With an unknown tape status the tape rows show the volume label as BAR.
    drive->setVolumeLabel(QStringLiteral("KZ0001L9"));
    drive->setTapeStatus(TapeStatus::unknown());
    EXPECT_EQ(joined(DriveCardRows::tapeRows(*drive)), "BAR=KZ0001L9");
    mam([](MAMAttributes &m) {
        m.manufacturer = QStringLiteral("FUJIFILM");
        m.loadCount = 52;
    });
    // Cartridge memory values replace the dashes one by one; fields never set stay "-".
    EXPECT_EQ(joined(DriveCardRows::mediaRows(*drive)), "MFR=FUJIFILM|CSN=-|CAP=-|LDS=52");
}

TEST_F(PanelRowsTest, MediaStripRowsPerMetric)
{
    // Mounted, the remaining space comes from the volume's last reading and carries "(mounted)";
    // the row after it is the reading's total.
    drive->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/LTFS_X_V")));
    drive->setMountPoint(QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/LTFS_X_V"));
    drive->setLastVolumeSpace(VolumeSpace(1'234'567'890'000, 18'000'000'000'000));
    mam([](MAMAttributes &m) {
        m.formattedDensityCode = 0x160;  // the low 8 bits name the density
        m.initCount = 3;
        m.mediumOptimizationVersion = 2;
        m.volumeChangeRef = 255;
        m.lastLoadDriveSerial = QStringLiteral("IBM     10WT012345");
        m.mediumType = 0;
        m.tapeMotionMeters = 1234;
        m.mediumSerial = QStringLiteral("CSN42");
        m.manufactureDate = QStringLiteral("20210305");
        m.mediumDensityCode = 0x60;
        m.lifetimeMBWritten = 2560;
    });
    health([](DriveHealthData &h) {
        h.lifetimeMBRead = 1536;
        h.loadCount = 7;
    });
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::remaining, *drive)),
              "Remaining=1.23 TB (mounted)|Total=18.00 TB|Formatted=LTO-9 (60h)|Init count=3|TDS ver=2");
    // The last drive keeps only the serial after the blanks; medium type 0 reads Data, and
    // volumeChangeRef 255 prints as eight hex digits.
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::loads, *drive)),
              "Load count=7|Last drive=10WT012345|Medium type=Data|Init count=3|Vol ref=0x000000FF");
    // 1234 metres of tape motion show as 1.2km; the manufacture date is rewritten as day, month
    // name and year.
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::motion, *drive)),
              "Tape motion=1.2km|Cart. serial=CSN42|Manufacturer=-|Mfr date=05 Mar 2021|Density=LTO-9 (60h)");
    // The session counts have no source here and show as dashes.
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::throughput, *drive)),
              "Written (life)=2 GB|Read (life)=2 GB|Written (session)=-|Read (session)=-");

    // Not mounted: LOG SENSE, then the cartridge memory, then "-".
    drive->setMountPoint(std::nullopt);
    // Unmounted, the health reading wins: 18'000'000 − 4'500'000 MB leaves 13.50 TB, and the
    // second label turns from Total to Maximum.
    health([](DriveHealthData &h) {
        h.totalNativeCapacityMB = 18'000'000;
        h.usedNativeCapacityMB = 4'500'000;
    });
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::remaining, *drive)).substr(0, 38),
              "Remaining=13.50 TB|Maximum=18.00 TB|Fo");
    health([](DriveHealthData &h) {
        h.totalNativeCapacityMB = 0;  // the maximum still shows it
    });
    // With a zero health total the remaining figure falls back to the cartridge memory, whose 2560
    // shows as 2.5 GB.
    mam([](MAMAttributes &m) { m.remainingCapacityGB = 2560; });
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::remaining, *drive)).substr(0, 34),
              "Remaining=2.5 GB|Maximum=0 MB|Form");
    // With neither record every row is a dash.
    drive->setHealthData(std::nullopt);
    drive->setMamData(std::nullopt);
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::remaining, *drive)),
              "Remaining=-|Maximum=-|Formatted=-|Init count=-|TDS ver=-");
}

TEST_F(PanelRowsTest, MediaStripHealthRowsAndMarkers)
{
    // The whole health strip as dashes, expected while no tape is in.
    const char *dashes = "EOD validity=-|TapeAlert=-|Wr recov. (lifetime)=-|Wr perm. (lifetime)=-|"
                         "Rd recov. (lifetime)=-|Rd perm. (lifetime)=-|Servo rd perm. (session)=-|"
                         "Temperature=-|Medium type=-|App=-";
    drive->setTapeStatus(TapeStatus::empty());
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::health, *drive)), dashes);

    // A loaded tape without data shows 0 for the counters, while the rows with no value stay
    // dashes.
    drive->setTapeStatus(TapeStatus::loaded());
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::health, *drive)),
              "EOD validity=-|TapeAlert=-|Wr recov. (lifetime)=0|Wr perm. (lifetime)=0|Rd recov. (lifetime)=0|"
              "Rd perm. (lifetime)=0|Servo rd perm. (session)=0|Temperature=-|Medium type=-|App=-");

    mam([](MAMAttributes &m) {
        m.eodValidity = 3;
        m.appName = QStringLiteral("LTFS");
    });
    health([](DriveHealthData &h) {
        // 600 write retries and 10 write perms stay informational (ℹ) while 601 read retries and
        // 11 read perms warn (⚠); the servo row adds outbound and inbound, 2 + 1 = 3.
        h.tapeAlertFlags = {TapeAlertFlag(4), TapeAlertFlag(20)};
        h.lifetimeWriteRetries = 600;
        h.lifetimeUnrecoveredWriteErrors = 10;
        h.lifetimeReadRetries = 601;
        h.lifetimeUnrecoveredReadErrors = 11;
        h.readServoPermsOutbound = 2;
        h.readServoPermsInbound = 1;
        h.temperatureCelsius = 41;
    });
    EXPECT_EQ(joined(MediaDetailStripRows::rows(TM::health, *drive)),
              "EOD validity=Invalid (write error)|TapeAlert=2 flag(s)|Wr recov. (lifetime)=600 ℹ|"
              "Wr perm. (lifetime)=10 ℹ|Rd recov. (lifetime)=601 ⚠|Rd perm. (lifetime)=11 ⚠|"
              "Servo rd perm. (session)=3 ⚠|Temperature=41°C|Medium type=-|App=LTFS");
    // A servo sum beyond 64 bits stays at the largest value.
    health([](DriveHealthData &h) {
        // kMax + kMax would wrap to kMax − 1; the sum saturates instead.
        h.readServoPermsOutbound = kMax;
        h.readServoPermsInbound = kMax;
    });
    EXPECT_EQ(find(MediaDetailStripRows::rows(TM::health, *drive), "Servo rd perm. (session)")->value,
              QString::number(kMax) + QStringLiteral(u" ⚠"));
    // The text helpers on their own: one permanent error is informational, the largest retry count
    // warns.
    EXPECT_EQ(MediaDetailStripRows::permanentErrorsText(1), QStringLiteral(u"1 ℹ"));
    EXPECT_EQ(MediaDetailStripRows::retriesText(kMax), QString::number(kMax) + QStringLiteral(u" ⚠"));
}

TEST_F(PanelRowsTest, DriveStripRowsPerMetric)
{
    // With no health data every fault row reads OK, the temperature and POH rows are dashes and
    // cleaning reads No.
    EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::health, *drive)),
              "Hardware A=OK|Hardware B=OK|Memory chip=OK|Loader HW=OK|Diag. required=OK");
    EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::temp, *drive)), "Temperature=-");
    EXPECT_FALSE(DriveDetailStripRows::showsFootnote(DM::temp, *drive));
    EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::cleaning, *drive)), "Required=No|Ops lifetime=-|Tape loads=-");
    EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::poh, *drive)), "Lifetime POH=-");

    // 255 °C shows no value but brings the footnote, which the POH metric does not show.
    health([](DriveHealthData &h) { h.temperatureCelsius = 255; });
    EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::temp, *drive)), "Temperature=-");
    EXPECT_TRUE(DriveDetailStripRows::showsFootnote(DM::temp, *drive));
    EXPECT_FALSE(DriveDetailStripRows::showsFootnote(DM::poh, *drive));
    // The estimated ambient is the sensor reading minus 21, so 22 gives 1 and 254 gives 233; at 21
    // the row is left out.
    const std::pair<int, const char *> temps[] = {
        {21, "Drive sensor=21°C"}, {22, "Drive sensor=22°C|Est. ambient=1°C"}, {254, "Drive sensor=254°C|Est. ambient=233°C"}};
    for (const auto &[t, want] : temps) {
        // t = t copies the structured binding into the lambda, which cannot capture it by name
        // before C++20.
        health([t = t](DriveHealthData &h) { h.temperatureCelsius = std::uint8_t(t); });
        EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::temp, *drive)), want);
    }
    health([](DriveHealthData &h) {
        h.tempLifetimeMax = 52;
        h.tempLifetimeMin = 18;
        h.tempPowerOnMax = 44;
        h.tempPowerOnMin = 30;
        h.relativeHumidityPercent = 35;
        h.humidityLifetimeMax = 60;
        h.humidityLifetimeMin = 20;
        h.openDataWriters = 0;
        h.openDataReaders = 1;
        h.shortedServoReaders = 2;
        h.tapeAlertFlags = {TapeAlertFlag(30), TapeAlertFlag(39)};
        h.powerOnHours = 23;
        h.sessionPowerOnSeconds = 7199;
        h.lifetimePowerOnSeconds = kMax;
        h.cleaningRequired = true;
        h.mbWrittenSinceClean = 1500;
        h.mountsSinceClean = 7;
    });
    // Lifetime and session ranges and the humidity rows are added once set; the sensor stays at
    // 254 from the loop's last case.
    EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::temp, *drive)),
              "Drive sensor=254°C|Est. ambient=233°C|Lifetime max/min=52°/18°C|Session max/min=44°/30°C|"
              "Humidity=35%RH|Humidity lt. max/min=60%/20%");
    const PanelRows health = DriveDetailStripRows::rows(DM::health, *drive);
    // A fault counter reads OK at zero, then "1 fault" or "N faults"; the two alert flags set mark
    // their rows "! Active".
    EXPECT_EQ(joined(health), "Open data writers=OK|Open data readers=1 fault|Short servo rdr=2 faults|"
                              "Hardware A=! Active|Hardware B=OK|Memory chip=OK|Loader HW=OK|Diag. required=! Active");
    // Fault counts are red, while "! Active" keeps the primary colour.
    EXPECT_EQ(DriveDetailStripRows::valueColor(health[1].value), Color::red());
    EXPECT_EQ(DriveDetailStripRows::valueColor(health[2].value), Color::red());
    EXPECT_EQ(DriveDetailStripRows::valueColor(QStringLiteral("! Active")), Color::primary());
    // 23 hours stay under a day; 7199 seconds show as 1h 59m (3600 + 59 × 60 + 59, seconds
    // dropped); the largest lifetime seconds print in full.
    EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::poh, *drive)),
              "Lifetime POH=23h|Lifetime (sec)=18446744073709551615|This session=1h 59m");
    // With cleaning required the rows since the last clean are added: 1500 MB as 1.5 GB, and the 7
    // mounts.
    EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::cleaning, *drive)),
              "Required=Yes|Ops lifetime=-|Tape loads=-|Written since clean=1.5 GB|Loads since clean=7");
    // Without a cycle count the first row is a dash; the next two share the values of the POH
    // metric.
    EXPECT_EQ(joined(DriveDetailStripRows::rows(DM::powerCycles, *drive)),
              "Lifetime cycles=-|Lifetime POH (sec)=18446744073709551615|This session=1h 59m");
}

TEST_F(PanelRowsTest, CartridgeMemoryPanel)
{
    // No records: summaries fall back to fixed texts and dashes, and the capacity figures have no
    // fraction; the session error counters still show 0.
    EXPECT_EQ(MAMDisclosurePanelRows::tapeSummary(*drive), "No tape data");
    EXPECT_EQ(MAMDisclosurePanelRows::mediaSummary(*drive), "-");
    EXPECT_EQ(MAMDisclosurePanelRows::labelSummary(*drive), "No host attributes written");
    EXPECT_EQ(MAMDisclosurePanelRows::capacityFigures(*drive),
              (MAMDisclosurePanelRows::CapacityFigures{"-", "-", std::nullopt}));
    EXPECT_EQ(joined(MAMDisclosurePanelRows::tapeRows(*drive)),
              "Load count=-|Init count=-|Formatted=-|Medium type=-|EOD validity=-|Tape motion=-|Written (life)=-|"
              "Read (life)=-|Written (session)=-|Read (session)=-|Wr ECC (session)=0|Wr uncorr. (session)=0|"
              "Rd ECC (session)=0|Rd uncorr. (session)=0");
    EXPECT_EQ(joined(MAMDisclosurePanelRows::historyRows(*drive)), "Last load=-|Vol ref=-");

    // Mounted volume first.
    drive->setMountPoint(QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/LTFS_X_V"));
    // Mounted, the volume's figures come first: 400 GB of 1.5 TB is 0.2667, shown as 26%
    // remaining, cut down rather than rounded to 27.
    drive->setLastVolumeSpace(VolumeSpace(400'000'000'000, 1'500'000'000'000));
    mam([](MAMAttributes &m) {
        m.loadCount = 52;
        m.eodValidity = 1;
    });
    EXPECT_EQ(MAMDisclosurePanelRows::tapeSummary(*drive), "26% remaining · Load #52 · EOD: Valid");
    const auto figures = MAMDisclosurePanelRows::capacityFigures(*drive);
    EXPECT_EQ(figures.remaining + " / " + figures.maximum, "400.0 GB / 1.50 TB");
    EXPECT_NEAR(*figures.fraction, 0.2667, 1e-4);
    // A valid EOD carries no colour.
    EXPECT_EQ(find(MAMDisclosurePanelRows::tapeRows(*drive), "EOD validity")->color, std::nullopt);

    // Then the health reading, then the cartridge memory.
    drive->setMountPoint(std::nullopt);
    // Unmounted with a health reading: 12'000'000 − 3'000'000 MB leaves 9.00 TB of 12.00 TB, a
    // fraction of 0.75.
    health([](DriveHealthData &h) {
        h.totalNativeCapacityMB = 12'000'000;
        h.usedNativeCapacityMB = 3'000'000;
        h.writeErrorsCorrected = 3;
        h.volumeWriteServoPerms = 0;
    });
    EXPECT_EQ(MAMDisclosurePanelRows::capacityFigures(*drive),
              (MAMDisclosurePanelRows::CapacityFigures{"9.00 TB", "12.00 TB", 0.75}));
    const PanelRows rows = MAMDisclosurePanelRows::tapeRows(*drive);
    // Three corrected write errors in a session already warn; a zero servo count still gets its
    // row, under the full label only.
    EXPECT_EQ(find(rows, "Wr ECC (session)")->value, QStringLiteral(u"3 ⚠"));
    EXPECT_EQ(find(rows, "Wr servo (lifetime)"), std::nullopt);
    EXPECT_EQ(find(rows, "Wr servo perm. (lifetime)")->value, "0");

    // Only the cartridge memory left: 500 over 400 gives a fraction of 1.25, left uncapped, while
    // the summary caps it at 100%.
    drive->setHealthData(std::nullopt);
    mam([](MAMAttributes &m) {
        m.remainingCapacityGB = 500;
        m.maximumCapacityGB = 400;
        m.eodValidity = 0;
    });
    EXPECT_EQ(MAMDisclosurePanelRows::tapeSummary(*drive), "100% remaining · Load #52 · EOD: Unknown");
    EXPECT_EQ(MAMDisclosurePanelRows::capacityFigures(*drive),
              (MAMDisclosurePanelRows::CapacityFigures{"500 MiB", "400 MiB", 1.25}));
    // EOD validity 0 reads Unknown in orange.
    EXPECT_EQ(find(MAMDisclosurePanelRows::tapeRows(*drive), "EOD validity"),
              (PanelRow{"EOD validity", "Unknown", Color::orange()}));

    mam([](MAMAttributes &m) {
        m.appName = QStringLiteral("LTFS");
        m.manufacturer = QStringLiteral("FUJIFILM");
        m.mediumDensityCode = 0x60;
        m.mamCapacityBytes = 16384;
        m.volumeChangeRef = 0xABCDEF12;
    });
    // Without a user label the label summary is the application name alone.
    EXPECT_EQ(MAMDisclosurePanelRows::labelSummary(*drive), "LTFS");
    mam([](MAMAttributes &m) {
        m.userLabel = QStringLiteral("ARCHIVE");
        m.dateTimeLastWritten = QStringLiteral("202403151230");
    });
    // Once set, the user label leads, then the last-written time and the application name, joined
    // by middots.
    EXPECT_EQ(MAMDisclosurePanelRows::labelSummary(*drive), "ARCHIVE · last written 2024-03-15 12:30 · LTFS");
    EXPECT_EQ(MAMDisclosurePanelRows::mediaSummary(*drive), "FUJIFILM · LTO-9 (60h)");
    EXPECT_EQ(joined(MAMDisclosurePanelRows::mediaRows(*drive)),
              "Cart. serial=-|Manufacturer=FUJIFILM|Mfr date=-|Native density=LTO-9 (60h)|MAM capacity=16384 B");
    // volumeChangeRef prints as eight uppercase hex digits.
    EXPECT_EQ(joined(MAMDisclosurePanelRows::historyRows(*drive)), "Last load=-|Vol ref=0xABCDEF12");

    // A load count only from the health reading.
    drive->setMamData(std::nullopt);
    health([](DriveHealthData &h) { h.loadCount = 7; });
    // Without cartridge memory the summary holds just the load count from the health reading.
    EXPECT_EQ(MAMDisclosurePanelRows::tapeSummary(*drive), "Load #7");
}

TEST_F(PanelRowsTest, InformationSheetIdentityAndUsage)
{
    // The made-up drive's defaults: model and firmware in the identity summary, dashes and fixed
    // texts elsewhere.
    EXPECT_EQ(DriveInfoSheetRows::identitySummary(*drive), "Korvane LTO9 HH · FW S9A1");
    EXPECT_EQ(DriveInfoSheetRows::usageSummary(*drive), "-");
    EXPECT_EQ(DriveInfoSheetRows::cleaningSummary(*drive), "No cleaning data");
    EXPECT_EQ(DriveInfoSheetRows::throughputSummary(*drive), "-");
    EXPECT_EQ(joined(DriveInfoSheetRows::identityRows(*drive)), "Model=Korvane LTO9 HH|Serial=10WT000001|Firmware=S9A1");
    EXPECT_EQ(joined(DriveInfoSheetRows::usageRows(*drive)), "Power-on hours=-|Drive loads=-|Power cycles=-");

    // An empty part number still gets a row, with an empty value.
    drive->setDrivePartNumber(QString());
    drive->setDriveEC(QStringLiteral("M12345"));
    // The drive's eight digits are read month first, then day, then year.
    drive->setDriveMfgDate(QStringLiteral("12012024"));
    drive->setFirmwareCheckStatus(FirmwareCheckStatus::upToDate(QStringLiteral("S9A1")));
    health([](DriveHealthData &h) {
        h.mfgSerialNumber = QStringLiteral("MFG1");
        h.librarySerialNumber = QStringLiteral("LIB1");
        h.powerOnHours = 24;
        h.loadCount = 12;
        h.temperatureCelsius = 254;
        h.referenceTemperatureCelsius = 60;
        h.lifetimePowerCycles = 9;
        h.lifetimePowerOnSeconds = 86400;
        h.relativeHumidityPercent = 40;
    });
    // An up-to-date firmware gets a check mark; a differing library serial again adds Lib S/N.
    EXPECT_EQ(joined(DriveInfoSheetRows::identityRows(*drive)),
              "Model=Korvane LTO9 HH|S/N=MFG1|Lib S/N=LIB1|Firmware=S9A1 ✓|Part No.=|EC=M12345|Mfg date=1 Dec 2024");
    // 24 hours show as 1d 0h; 254 °C is a real reading and appears in the summary.
    EXPECT_EQ(DriveInfoSheetRows::usageSummary(*drive), "1d 0h · 12 loads · 254°C");
    EXPECT_EQ(joined(DriveInfoSheetRows::usageRows(*drive)),
              "Power-on hours=1d 0h|Drive loads=12|Power cycles=9|POH (seconds)=86400|"
              "Temperature=254°C (max 60°C)|Humidity=40%");
    // No hours and 255 °C drop those parts; an empty library serial brings back the plain Serial
    // row with the drive's own number.
    health([](DriveHealthData &h) {
        h.powerOnHours.reset();
        h.temperatureCelsius = 255;
        h.librarySerialNumber = QString();
    });
    EXPECT_EQ(DriveInfoSheetRows::usageSummary(*drive), "12 loads");
    EXPECT_EQ(joined(DriveInfoSheetRows::identityRows(*drive)).substr(0, 41), "Model=Korvane LTO9 HH|Serial=10WT000001|F");
}

TEST_F(PanelRowsTest, InformationSheetCleaningAndErrors)
{
    // Defaults: cleaning No, counts as dashes, session servo counts 0, head fault No and no alert
    // lines.
    EXPECT_EQ(joined(DriveInfoSheetRows::cleaningRows(*drive)),
              "Cleaning required=No|Cleaning ops (lifetime)=-|Cleaning tape loads=-|Loads since last clean=-");
    EXPECT_EQ(DriveInfoSheetRows::errorsSummary(*drive), "No errors");
    EXPECT_EQ(joined(DriveInfoSheetRows::errorsRows(*drive)),
              "Write perms (hard)=-|Read perms (hard)=-|Load perms=-|Unload perms=-|Write temps (recv.)=-|"
              "Read temps (recv.)=-|Wr servo perm. (session)=0|Rd servo perm. (session)=0|Non-medium errors=-|"
              "Head element fault=No");
    EXPECT_TRUE(DriveInfoSheetRows::tapeAlertLines(*drive).isEmpty());

    health([](DriveHealthData &h) {
        h.cleaningRequired = true;
        h.lifetimeCleaningOps = 14;
        h.mountsSinceClean = 7;
        h.loadsSinceLastClean = 9;
        h.mbWrittenSinceClean = 2'500'000;
        h.driveLifetimeWritePerms = 2;
        h.driveLifetimeWriteTemps = 15;
        h.driveLifetimeReadTemps = 4;
        h.writeServoPermsInbound = 3;
        // Two halves of 2^64 would overflow when added; the read servo sum saturates to kMax.
        h.readServoPermsOutbound = 1ULL << 63;
        h.readServoPermsInbound = 1ULL << 63;
        h.openServoReaders = 1;
        h.tapeAlertFlags = {TapeAlertFlag(3), TapeAlertFlag(30)};
    });
    EXPECT_EQ(DriveInfoSheetRows::cleaningSummary(*drive), "Cleaning required");
    const PanelRows cleaning = DriveInfoSheetRows::cleaningRows(*drive);
    // Written since clean appears once set; 2'500'000 MB show as 2.50 TB. The required row is
    // orange.
    EXPECT_EQ(joined(cleaning), "Cleaning required=Yes|Cleaning ops (lifetime)=14|Cleaning tape loads=-|"
                                "Loads since last clean=7|Written since clean=2.50 TB");
    EXPECT_EQ(cleaning[0].color, Color::orange());
    // The summary gives write and read permanent over temporary counts, 2/15 and 0/4, the unset
    // read perms as 0.
    EXPECT_EQ(DriveInfoSheetRows::errorsSummary(*drive), "Write 2/15 · Read 0/4 (perms/temps)");
    const PanelRows errors = DriveInfoSheetRows::errorsRows(*drive);
    EXPECT_EQ(find(errors, "Wr servo perm. (session)")->value, QStringLiteral(u"3 ⚠"));
    EXPECT_EQ(find(errors, "Rd servo perm. (session)")->value, QString::number(kMax) + QStringLiteral(u" ⚠"));
    // With a health record present, non-medium errors read 0 instead of a dash.
    EXPECT_EQ(find(errors, "Non-medium errors")->value, "0");
    // An open servo reader marks the head element fault Yes in red.
    EXPECT_EQ(find(errors, "Head element fault"), (PanelRow{"Head element fault", "Yes", Color::red()}));
    const auto lines = DriveInfoSheetRows::tapeAlertLines(*drive);
    ASSERT_EQ(lines.size(), 2);
    // Each alert line keeps its flag id and starts with a bullet.
    EXPECT_EQ(lines[0].id, 3);
    EXPECT_TRUE(lines[0].text.startsWith(QStringLiteral(u"• ")));
    EXPECT_EQ(lines[0].color, Color::orange());  // a warning
    EXPECT_EQ(lines[1].color, Color::red());     // a critical flag

    // Flags alone give the counting form; faults and unload errors do not count.
    health([](DriveHealthData &h) {
        h.driveLifetimeWritePerms.reset();
        h.driveLifetimeWriteTemps = 0;
        h.driveLifetimeReadTemps.reset();
        h.driveLifetimeUnloadPerms = 5;
    });
    // Reset counts and zero counts both read 0 in that form.
    EXPECT_EQ(DriveInfoSheetRows::errorsSummary(*drive), "Write 0/0 · Read 0/0 (perms/temps)");
    // Clearing the flags returns "No errors", though the unload perms stay 5 and the head fault
    // remains.
    health([](DriveHealthData &h) { h.tapeAlertFlags.clear(); });
    EXPECT_EQ(DriveInfoSheetRows::errorsSummary(*drive), "No errors");
}

TEST_F(PanelRowsTest, InformationSheetConnectivityAndThroughput)
{
    // Thunderbolt: the summary is the protocol name alone and no SAS rows appear; both recovery
    // rows are dashes.
    drive->setConnectionProtocol(ConnectionProtocol::thunderbolt);
    EXPECT_EQ(DriveInfoSheetRows::connectivitySummary(*drive), "Thunderbolt");
    EXPECT_EQ(joined(DriveInfoSheetRows::connectivityRows(*drive)),
              "Connection=Thunderbolt|Host recov. Port 0=-|Host recov. Port 1=-");
    EXPECT_EQ(joined(DriveInfoSheetRows::throughputRows(*drive)),
              "Written (lifetime)=-|Read (lifetime)=-|Drive motion (lifetime)=-");

    drive->setConnectionProtocol(ConnectionProtocol::sas);
    // A SAS connection adds the domain, HBA, both addresses and the HBTL address; the summary
    // joins HBA, domain and HBTL.
    drive->setSasConnectivity(SASConnectivityInfo{2, "SAS9300", "H1", "500605B0", "5000E111"});
    drive->setHbtlAddress(QStringLiteral("0:0:3:0"));
    health([](DriveHealthData &h) {
        h.hostRecoveriesPort0 = 0;
        h.driveLifetimeMBWritten = 999;
        h.driveLifetimeMBRead = 1500;
        h.driveLifetimeMotionMeters = 987;
    });
    EXPECT_EQ(DriveInfoSheetRows::connectivitySummary(*drive), "SAS · H1 · Domain 2 · 0:0:3:0");
    EXPECT_EQ(joined(DriveInfoSheetRows::connectivityRows(*drive)),
              "Connection=SAS|SAS Domain=Domain 2|HBA=H1|HBA SAS addr.=500605B0|Drive SAS addr.=5000E111|"
              "HBTL (itdt)=0:0:3:0|Host recov. Port 0=0|Host recov. Port 1=-");
    // 999 MB stay in MB, 1500 MB read become 1.5 GB, and 987 metres show as 1.0 km.
    EXPECT_EQ(DriveInfoSheetRows::throughputSummary(*drive), "999 MB written lifetime");
    EXPECT_EQ(joined(DriveInfoSheetRows::throughputRows(*drive)),
              "Written (lifetime)=999 MB|Read (lifetime)=1.5 GB|Drive motion (lifetime)=1.0 km");

    drive->setConnectionProtocol(ConnectionProtocol::unknown);
    drive->setSasConnectivity(SASConnectivityInfo{0, "", "", "", ""});
    drive->setHbtlAddress(std::nullopt);
    health([](DriveHealthData &h) {
        h.hostRecoveriesPort0.reset();
        h.hostRecoveriesPort1 = 5;
        h.driveLifetimeMotionMeters = 1'500'000;
    });
    // With an unknown protocol the summary still lists the SAS parts, the empty HBA leaving two
    // spaces between separators, and adds the recoveries, the unset port 0 given as 0 while its
    // row shows "-".
    EXPECT_EQ(DriveInfoSheetRows::connectivitySummary(*drive), "Unknown ·  · Domain 0 · Recov: P0=0 P1=5");
    const PanelRows rows = DriveInfoSheetRows::connectivityRows(*drive);
    // A nonzero recovery count on a port is orange.
    EXPECT_EQ(find(rows, "Host recov. Port 1"), (PanelRow{"Host recov. Port 1", "5", Color::orange()}));
    EXPECT_EQ(find(rows, "Host recov. Port 0")->value, "-");
    // 1'500'000 metres show as 1500.0 km, with no larger unit.
    EXPECT_EQ(find(DriveInfoSheetRows::throughputRows(*drive), "Drive motion (lifetime)")->value, "1500.0 km");
}

// A cartridge's labels read alike on the card (the application reads them
// itself) and in the Tape tab's "Label & ownership" (read through
// korvane-ltocheck): control characters escaped as the reports write them,
// bytes that are not UTF-8 in hexadecimal, the padding gone in both.
TEST(PanelTexts, CartridgeLabelsReadAlikeOnTheCardAndInTheTapeTab)
{
    using namespace std::string_literals;
    // Drives pad text attributes to their width with blanks or NULs: the
    // padding never shows, in neither form. Blanks and control characters
    // at either end go too; those inside stay, escaped.
    const std::pair<std::string, QString> cases[] = {
        {"KZ\x1b" "01L9", QStringLiteral("KZ\\x1b01L9")},
        {"KZ\n01L9", QStringLiteral("KZ\\n01L9")},
        {"KZ\xff" "01L9", QStringLiteral("4B5AFF30314C39")},
        {"KZ0001L9        ", QStringLiteral("KZ0001L9")},
        {"KZ0001L9\0\0\0\0\0\0"s, QStringLiteral("KZ0001L9")},
        {"KZ0001L9 \0 \0\0 "s, QStringLiteral("KZ0001L9")},
        {"KZ\xff" "01L9    ", QStringLiteral("4B5AFF30314C39")},
        {"KZ\xff" "01L9\0\0 \0"s, QStringLiteral("4B5AFF30314C39")},
        {"  KZ0001L9  ", QStringLiteral("KZ0001L9")},
        {"\tKZ01\tL9\t", QStringLiteral("KZ01\\tL9")},
        {"\x07KZ\x1b" "01L9\x7f", QStringLiteral("KZ\\x1b01L9")},
        {"KZ01\0L9\0\0"s, QStringLiteral("KZ01\\x00L9")},
        {"\0KZ0001L9   "s, QStringLiteral("KZ0001L9")},  // korvane-ltocheck's value line stops at the NUL
    };
    // Value of the first row with the label, or a marker that fails the comparison when the row is
    // missing.
    const auto value = [](const PanelRows &rows, const QString &label) {
        for (const PanelRow &row : rows)
            if (row.label == label)
                return row.value;
        return QStringLiteral("(no row)");
    };
    for (const auto &[bytes, shown] : cases) {
        // A fresh controller per case, so each scan sees only that case's cartridge.
        test::Controller c;
        // The same bytes go into both attributes, so the barcode and the user label must read the
        // same in both views.
        c.env.update("drive0", [&](sim::DriveState &s) {
            for (std::uint16_t id : {0x0806, 0x0803})
                s.cartridge->mam[id] = {2, false, sim::Bytes(bytes.begin(), bytes.end())};
        });
        // The scan reads the simulated cartridge; the drive checked is the one with a cartridge
        // memory record and a volume label.
        QCoro::waitFor(c.manager->scanForDrives());
        TapeDriveRef drive;
        for (const TapeDriveRef &d : c.manager->drives())
            if (d->mamData() && d->volumeLabel())
                drive = d;
        ASSERT_TRUE(drive) << shown.toStdString();
        SCOPED_TRACE(shown.toStdString());
        const PanelRows card = DriveCardRows::tapeRows(*drive);
        const PanelRows tapeTab = MAMDisclosurePanelRows::labelRows(*drive);
        // A byte that is not UTF-8 turns the whole trimmed value into hex, two digits per byte:
        // the seven bytes left give fourteen digits.
        EXPECT_EQ(value(card, QStringLiteral("BAR")), shown);
        EXPECT_EQ(value(tapeTab, QStringLiteral("Barcode")), shown);
        EXPECT_EQ(value(card, QStringLiteral("VOL")), shown);
        EXPECT_EQ(value(tapeTab, QStringLiteral("User label")), shown);
    }
}
