// The drive diagnostic report: its number formats, files, issue rules and the
// whole document for three typical drives, compared byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/drive_manager.h"
#include "app/drive_report_generator.h"
#include "device/tape_drive.h"
#include "korvane_build_info.h"
#include "support/support_bundle.h"
#include "support/qt_test_support.h"

using namespace korvane;
using R = DriveReportGenerator;
namespace fs = std::filesystem;

namespace {

// Builds a TapeDrive from discovery data in which vendor, firmware "S9A1", SAS address and GUID
// are fixed. Only product, serial and target vary, so two reports from it differ only where a test
// changes the drive's state.
std::unique_ptr<TapeDrive> makeDrive(const QString &product, const QString &serial, int target = 3)
{
    IOKitDeviceDiscovery::RawDriveData raw;
    // The ID is offset by the target so drives on different targets get distinct IDs: the default
    // target 3 gives 0x100000A2E, and target 5 gives 0x100000A30.
    raw.registryEntryID = 0x100000A2B + target;
    raw.scsiTargetID = target;
    raw.vendorID = QStringLiteral("IBM");
    raw.productID = product;
    raw.firmwareRevision = QStringLiteral("S9A1");
    raw.serialNumber = serial;
    raw.sasAddress = QStringLiteral("5000E11156A4E900");
    raw.deviceGUID = QStringLiteral("5000E11156A4E901");
    raw.isPCITunnelled = true;
    return std::make_unique<TapeDrive>(raw);
}

// Pins every value that Context::current() would take from the clock, the build and the host.
// Without this, the golden files could not match byte for byte from one run to the next.
R::Context fixedContext()
{
    R::Context c;
    // The zone is given explicitly as UTC, so the header time does not depend on the process TZ,
    // even though main also sets TZ to UTC.
    c.generatedAt = QDateTime(QDate(2026, 12, 13), QTime(8, 15, 0), QTimeZone::utc());
    c.shortVersion = QStringLiteral("2.0.0");
    c.bundleVersion = QStringLiteral("1");
    c.systemName = QStringLiteral("Linux");
    c.systemVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    c.hostName = QStringLiteral("tapehost");
    return c;
}

// Sets nearly every health field to a distinct value so each row of full_health.md shows
// something. The temperature of 41 °C stays below the reference of 60 °C, so it raises no
// temperature issue (IssueRules shows only a reading above the reference does). The head element
// counters and the TapeAlert flags are non-zero.
DriveHealthData fullHealth()
{
    DriveHealthData h;
    h.temperatureCelsius = 41;
    h.referenceTemperatureCelsius = 60;
    h.relativeHumidityPercent = 38;
    h.tempLifetimeMax = 52;
    h.tempLifetimeMin = 128;  // no reading
    h.tempPowerOnMax = 45;
    h.tempPowerOnMin = 200;
    h.humidityLifetimeMax = 61;
    h.humidityLifetimeMin = 12;
    h.humidityPowerOnMax = 40;
    h.humidityPowerOnMin = 35;
    h.mediaOptimisationStatus = MediaOptimisationStatus::needed;
    // formatCount renders this as "1,234,567", as the format table shows.
    h.writeErrorsCorrected = 1234567;
    h.writeErrorsUncorrected = 2;
    h.readErrorsCorrected = 999;
    h.readErrorsUncorrected = 0;
    h.nonMediumErrors = 7;
    // Renders as "514d 9h (12,345h total)": 12345 / 24 = 514 days, with a remainder of 9 hours.
    h.powerOnHours = 12345;
    h.loadCount = 4321;
    h.writeProtected = false;
    h.isWORM = false;
    h.totalNativeCapacityMB = 12000000;
    h.usedNativeCapacityMB = 4500000;
    h.writeCompressionRatio = 1.5;
    h.readCompressionRatio = 2.125;
    h.lifetimeDatasetsWritten = 88000000;
    h.lifetimeDatasetsRead = 41000;
    h.lifetimeWriteRetries = 12;
    h.lifetimeReadRetries = 0;
    h.lifetimeUnrecoveredWriteErrors = 0;
    h.lifetimeUnrecoveredReadErrors = 1;
    h.lifetimeCleaningOps = 14;
    h.lifetimePowerCycles = 210;
    h.mmhSinceLastClean = 37;
    h.mfgSerialNumber = QStringLiteral("10WT012345");
    h.librarySerialNumber = QStringLiteral("10WT012345");
    h.cleaningRequired = true;
    h.cleaningTapeLoads = 14;
    h.loadsSinceLastClean = 96;
    h.volumeLifetimeMounts = 55;
    h.volumeLifetimeMBWritten = 512000;
    h.volumeLifetimeMBRead = 999;
    h.driveLifetimeMounts = 4321;
    // 1048576 MB appears as "1.05 TB" through formatMegabytes and as "1.0 TB" through
    // formatMebibytes in the format table.
    h.driveLifetimeMBWritten = 1048576;
    h.driveLifetimeMBRead = 73400320;
    h.cleanLifetimeMounts = 14;
    h.mbWrittenSinceClean = 1000;
    h.mbReadSinceClean = 0;
    h.mountsSinceClean = 96;
    h.driveLifetimeWritePerms = 3;
    h.driveLifetimeReadPerms = 0;
    h.driveLifetimeLoadPerms = 1;
    h.driveLifetimeUnloadPerms = 0;
    h.driveLifetimeWriteTemps = 9;
    h.driveLifetimeReadTemps = 4;
    h.lifetimePowerOnSeconds = 44442000;
    h.sessionPowerOnSeconds = 86400;
    h.resetSeconds = 3600;
    h.openDataReaders = 2;
    h.openServoReaders = 0;
    h.shortedDataReaders = 0;
    h.shortedServoReaders = 0;
    h.openDataWriters = 1;
    h.readServoPermsOutbound = 3;
    h.writeServoPermsOutbound = 1;
    h.writeServoPermsInbound = 2;
    h.volumeWriteServoErrors = 5;
    h.volumeWriteServoPerms = 0;
    h.driveLifetimeMotionMeters = 1234567;
    h.hostRecoveriesPort0 = 0;
    h.hostRecoveriesPort1 = 6;
    // Flag 20 becomes the critical "TapeAlert 0x0014: Clean Now" issue, which IssueRules shows is
    // sorted ahead of any warnings.
    h.tapeAlertFlags = {TapeAlertFlag(3), TapeAlertFlag(20), TapeAlertFlag(49)};
    h.supportedPages = {0x00, 0x02, 0x03, 0x0C, 0x0D, 0x2E, 0x3E};
    // Set thirty seconds before fixedContext's generatedAt, so the report shows a collection time
    // distinct from the generation time.
    h.collectedAt = QDateTime(QDate(2026, 12, 13), QTime(8, 14, 30), QTimeZone::utc());
    h.errors = {QStringLiteral("LP 0x3B: ILLEGAL REQUEST")};
    return h;
}

// Cartridge memory for a drive without health data. Its eodValidity of 2 is, according to
// IssueRules, the case that produces the critical "EOD is invalid (power loss)" issue.
MAMAttributes fullCartridgeMemory()
{
    MAMAttributes m;
    m.remainingCapacityGB = 16210000;
    m.maximumCapacityGB = 17166000;
    m.loadCount = 42;
    m.formattedDensityCode = 0x60;
    m.initCount = 3;
    m.volumeChangeRef = 1187;
    m.lastLoadDriveSerial = QStringLiteral("IBM 10WT012345");
    m.lifetimeMBWritten = 2500000;
    m.lifetimeMBRead = 512000;
    m.sessionMBWritten = 999;
    m.sessionMBRead = 0;
    m.manufacturer = QStringLiteral("FUJIFILM");
    m.mediumSerial = QStringLiteral("C3A1B00417");
    m.mediumDensityCode = 0x60;
    m.manufactureDate = QStringLiteral("20240117");
    m.mamCapacityBytes = 32768;
    m.mediumType = 0;
    m.appName = QStringLiteral("LTFS");
    m.appVersion = QStringLiteral("2.4.5.1");
    // The '|' here must come out as "\|" in its table row, or it would split the row into an extra
    // column.
    m.userLabel = QStringLiteral("ARCHIVE|2026");
    m.dateTimeLastWritten = QStringLiteral("202612121830");
    m.barcode = QStringLiteral("ABC123L9");
    m.owningHost = QStringLiteral("tapehost");
    m.eodValidity = 2;
    m.tapeMotionMeters = 85300;
    m.mediumOptimizationVersion = 1;
    return m;
}

// Returns an empty array when the file cannot be opened. expectGolden therefore treats a missing
// golden file the same as an empty one and fails.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Compares with the stored report; KORVANE_WRITE_GOLDEN=1 stores it instead.
void expectGolden(const QString &report, const char *name)
{
    // KORVANE_GOLDEN_DIR is a string literal macro, pasted together with "/" at compile time.
    const QString path = QStringLiteral(KORVANE_GOLDEN_DIR "/") + QLatin1String(name);
    // Only the exact value "1" switches to writing. In that mode the test returns without
    // comparing, so it passes whatever the report contains.
    if (qEnvironmentVariable("KORVANE_WRITE_GOLDEN") == QLatin1String("1")) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(report.toUtf8());
        return;
    }
    const QByteArray want = readFile(path);
    ASSERT_FALSE(want.isEmpty()) << path.toStdString();
    // Both sides are compared as UTF-8 std::strings, so a mismatch prints the two full texts
    // rather than QString objects.
    EXPECT_EQ(report.toUtf8().toStdString(), want.toStdString()) << name;
}

}  // namespace

// Every expected string uses '.' for decimals and ',' for thousands even while the C library
// formats "1.5" as "1,5". This shows the report's number formats ignore the process locale.
TEST(ReportFormats, TableUnderAGermanLocale)
{
    test::QtTestEnvironment env;
    ASSERT_TRUE(test::enterGermanLocale(env.root()));
    // The probe confirms the German numeric locale is really active. Without it, the test would
    // pass trivially under the "C" locale that main sets.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the German locale must be in force for this test";

    // The table is read across three formatters. For example, 512000 is 512.0 GB in decimal units,
    // but 512000 / 1024 = 500 GB in binary units. 999999 becomes "1000.0 GB" rather than a TB
    // value, so the unit is picked before rounding. TB values carry two decimals in decimal units
    // and one in binary units: 18000000 / 1048576 ≈ 17.17, shown as "17.2 TB". The UINT64_MAX row
    // checks that nothing wraps around.
    const struct {
        std::uint64_t n;
        const char *megabytes, *mebibytes, *count;
    } cases[] = {
        {0, "0 MB", "0 MB", "0"},
        {999, "999 MB", "999 MB", "999"},
        {1000, "1.0 GB", "1 GB", "1,000"},
        {512000, "512.0 GB", "500 GB", "512,000"},
        {999999, "1000.0 GB", "977 GB", "999,999"},
        {1000000, "1.00 TB", "1.0 TB", "1,000,000"},
        {1048576, "1.05 TB", "1.0 TB", "1,048,576"},
        {1234567, "1.23 TB", "1.2 TB", "1,234,567"},
        {18000000, "18.00 TB", "17.2 TB", "18,000,000"},
        {UINT64_MAX, "18446744073709.55 TB", "17592186044416.0 TB", "18,446,744,073,709,551,615"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(R::formatMegabytes(c.n).toStdString(), c.megabytes) << c.n;
        EXPECT_EQ(R::formatMebibytes(c.n).toStdString(), c.mebibytes) << c.n;
        EXPECT_EQ(R::formatCount64(c.n).toStdString(), c.count) << c.n;
        // formatCount takes a 32-bit value, so it is only checked for inputs that fit. UINT64_MAX
        // is covered by formatCount64 alone.
        if (c.n <= UINT32_MAX) {
            EXPECT_EQ(R::formatCount(std::uint32_t(c.n)).toStdString(), c.count) << c.n;
        }
    }
    // Under 24 hours only the hour count is shown. From 24 hours up, days and remaining hours are
    // shown, plus the total with thousands separators: 100 = 4 × 24 + 4.
    const struct {
        std::uint32_t hours;
        const char *text;
    } hours[] = {{0, "0h"}, {5, "5h"}, {23, "23h"}, {24, "1d 0h (24h total)"}, {100, "4d 4h (100h total)"},
                 {12345, "514d 9h (12,345h total)"}};
    for (const auto &h : hours)
        EXPECT_EQ(R::formatPowerOnHours(h.hours).toStdString(), h.text);

    test::leaveGermanLocale();
}

TEST(ReportFiles, TimestampIsUtcWhateverTheZone)
{
    // The zone has to exist in the system time zone database. Otherwise the test stops here,
    // before any expectation.
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // 23:30 in Berlin on 4 March is 22:30 UTC; 00:30 on 5 March is still the 4th in UTC.
    EXPECT_EQ(R::fileTimestamp(QDateTime(QDate(2025, 3, 4), QTime(23, 30, 0), berlin)), "2025-03-04_22-30-00");
    // The seconds survive the conversion, and the date steps back to the 4th once shifted to UTC.
    EXPECT_EQ(R::fileTimestamp(QDateTime(QDate(2025, 3, 5), QTime(0, 30, 5), berlin)), "2025-03-04_23-30-05");
    // A UTC input is only formatted, not shifted. The stamp uses '-' and '_' between its fields
    // and no ':' anywhere.
    EXPECT_EQ(R::fileTimestamp(QDateTime(QDate(2025, 3, 4), QTime(10, 15, 0), QTimeZone::utc())),
              "2025-03-04_10-15-00");
}

TEST(ReportFiles, SaveWritesSerialAndUtcStampAndReplaces)
{
    test::QtTestEnvironment env;
    const QDateTime when(QDate(2025, 3, 4), QTime(10, 15, 0), QTimeZone::utc());
    // The en dash makes the content non-ASCII, so the byte comparison below shows the file is
    // written as UTF-8.
    const auto first = R::save(QStringLiteral("first – report\n"), QStringLiteral("HU1234ABCD"), when);
    ASSERT_TRUE(first);
    // The report folder lies under the test environment's root, as the expected path shows.
    const QString folder = QString::fromStdString(env.root() + "/state/KorvaneZentrel2/DriveReports");
    EXPECT_EQ(*first, folder + "/HU1234ABCD_2025-03-04_10-15-00.md");
    EXPECT_EQ(readFile(*first), QStringLiteral("first – report\n").toUtf8());

    // The same serial within the same second: the second report replaces the first.
    const auto second = R::save(QStringLiteral("second\n"), QStringLiteral("HU1234ABCD"), when);
    ASSERT_TRUE(second);
    // A second save with the same serial and second resolves to the same name, so the earlier file
    // is overwritten, not renamed.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(readFile(*second), QByteArray("second\n"));
    // Nothing but the report is left in the folder (the write went through a temporary file).
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"HU1234ABCD_2025-03-04_10-15-00.md"});

    // An empty serial starts the name with "_"; a serial from the drive is sanitised.
    EXPECT_EQ(R::save(QStringLiteral("x"), QString(), when), folder + "/_2025-03-04_10-15-00.md");
    // A serial containing '/' cannot leave the report folder: each slash becomes '_', and the dots
    // are kept.
    const auto outside = R::save(QStringLiteral("x"), QStringLiteral("../../evil"), when);
    ASSERT_TRUE(outside);
    // section(u'/', 0, -2) is everything before the last slash, i.e. the directory part of the
    // returned path.
    EXPECT_EQ(outside->section(u'/', 0, -2), folder);
    EXPECT_EQ(outside->section(u'/', -1).toStdString(), ".._.._evil_2025-03-04_10-15-00.md");
    // The real clock names the file in UTC too.
    const auto now = R::save(QStringLiteral("x"), QStringLiteral("SN"));
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->section(u'/', -1).startsWith("SN_" + QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd")));
}

// A regular file named DriveReports occupies the folder's path. Both reportsFolder and save then
// return nothing, and they write nothing to the log or to stderr.
TEST(ReportFiles, BlockedFolderGivesNoneSilently)
{
    test::QtTestEnvironment env;
    // A file where the report folder belongs: it cannot be created.
    fs::create_directories(env.root() + "/state/KorvaneZentrel2");
    test::writeTempFile(env.root() + "/state/KorvaneZentrel2", "DriveReports", "not a folder");
    test::SystemLogCapture log;
    // captureStderr runs the lambda and returns what was written to standard error meanwhile. An
    // empty string means nothing was printed.
    const std::string err = test::captureStderr([&] {
        EXPECT_FALSE(R::reportsFolder());
        EXPECT_FALSE(R::save(QStringLiteral("report"), QStringLiteral("HU1234ABCD")));
    });
    EXPECT_TRUE(log.lines().isEmpty()) << log.text();
    EXPECT_EQ(err, "");
}

// A disk that fills up part-way through a report, played by the file size
// limit (writes beyond it fail with EFBIG, for root too). A report is kept
// whole or not at all: never an empty or cut file under the report's name,
// and the failure names the file and the reason.
TEST(ReportFiles, ReportThatCannotBeWrittenWholeIsNotKept)
{
    test::QtTestEnvironment env;
    const QDateTime when(QDate(2025, 3, 4), QTime(10, 15, 0), QTimeZone::utc());
    const QString folder = QString::fromStdString(env.root() + "/state/KorvaneZentrel2/DriveReports");
    const QString target = folder + "/HU1234ABCD_2025-03-04_10-15-00.md";
    // The report is 10009 bytes in UTF-8: 10000 'x' bytes plus " – end\n", whose en dash takes 3
    // bytes. The largest limit of 10000 therefore cuts off the last 9 bytes.
    const QString report = QString(u'x').repeated(10000) + QStringLiteral(" – end\n");
    const struct {
        const char *name;
        unsigned long long room;  // bytes the disk still takes
    } disks[] = {{"no room at all", 0}, {"room for one block", 4096}, {"room for all but the last bytes", 10000}};
    for (const auto &disk : disks) {
        SCOPED_TRACE(disk.name);
        // Each case starts without a file at the target name. The previous iteration leaves
        // "earlier\n" there.
        QFile::remove(target);
        R::SavedReport saved;
        {
            // The limit holds only inside this block. The checks and the "earlier" save that
            // follow run without it.
            test::FileSizeLimit full(disk.room);
            saved = R::saveReport(report, QStringLiteral("HU1234ABCD"), when);
        }
        // The path is filled in even when saving fails, so the failure can name the file.
        EXPECT_EQ(saved.path, target);
        ASSERT_TRUE(saved.failure);
        // "too large" is expected from the EFBIG reason that the file size limit produces.
        EXPECT_THAT(saved.failure->toStdString(), testing::HasSubstr("too large")) << saved.failure->toStdString();
        EXPECT_FALSE(QFile::exists(target));
        // The listing includes hidden files, so this also shows that no temporary file was left
        // behind.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());

        // An earlier report of that name stays as it was.
        ASSERT_FALSE(R::saveReport(QStringLiteral("earlier\n"), QStringLiteral("HU1234ABCD"), when).failure);
        {
            test::FileSizeLimit full(disk.room);
            // save returns nothing when saveReport reports a failure. The existing file must keep
            // its old bytes, so the cut report never replaces it.
            EXPECT_FALSE(R::save(report, QStringLiteral("HU1234ABCD"), when));
        }
        EXPECT_EQ(readFile(target), QByteArray("earlier\n"));
    }
    // With room enough the same report is written whole.
    test::FileSizeLimit roomy(20000);
    const R::SavedReport whole = R::saveReport(report, QStringLiteral("HU1234ABCD"), when);
    EXPECT_FALSE(whole.failure);
    EXPECT_EQ(readFile(target), report.toUtf8());
}

// The application (a program with a version) carries the build number that
// its About popover shows into every report and bundle.
TEST(ReportFiles, BuildNumberReachesReportsAndBundles)
{
    test::QtTestEnvironment env;
    const QString build = QStringLiteral(KORVANE_BUILD_NUMBER);
    ASSERT_FALSE(build.isEmpty());
    // Context::current reads the application version. Its shortVersion is expected to be "2.0.0",
    // and its bundleVersion the build number from the build info header.
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_APP_VERSION));
    const R::Context context = R::Context::current();
    EXPECT_EQ(context.shortVersion, QStringLiteral("2.0.0"));
    EXPECT_EQ(context.bundleVersion, build);
    LogManager log;
    DriveManager manager(log);
    // The support bundle snapshot carries the same build number as the report context.
    EXPECT_EQ(captureSupportSnapshot(manager, log).buildNumber, build);
    // A program without a version (a test) claims no build.
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(R::Context::current().bundleVersion, QStringLiteral("?"));
}

TEST(DriveReport, GoldenEmptyDrive)
{
    test::QtTestEnvironment env;
    auto drive = makeDrive(QStringLiteral("ULTRIUM-HH9"), QStringLiteral("HU1234ABCD"));
    // An empty tape, current firmware and no health or cartridge data: no rule has anything to
    // report.
    drive->setTapeStatus(TapeStatus::empty());
    drive->setFirmwareCheckStatus(FirmwareCheckStatus::upToDate(QStringLiteral("S9A1")));
    drive->setLtfsDeviceIndex(0);
    // Index 0 and the scan trigger appear in the golden header.
    const QString report = R::generate(*drive, 0, R::Trigger::scan, fixedContext());
    expectGolden(report, "empty_drive.md");
    // No issues: the header's rule is followed directly by the identity section.
    EXPECT_TRUE(report.contains(QStringLiteral("---\n\n## Drive Identity\n")));
    EXPECT_TRUE(R::analyseIssues(*drive).isEmpty());
}

TEST(DriveReport, GoldenFullHealthWithTapeAlertsAndHeadFault)
{
    test::QtTestEnvironment env;
    auto drive = makeDrive(QStringLiteral("ULTRIUM-TD8"), QStringLiteral("10WT012345"), 5);
    FirmwareDriveEntry entry;
    entry.latestVersion = QStringLiteral("S9B2");
    // Per IssueRules, this status alone produces the info issue "Firmware update available: S9A1 →
    // S9B2".
    drive->setFirmwareCheckStatus(FirmwareCheckStatus::updateAvailable(QStringLiteral("S9A1"), QStringLiteral("S9B2"), entry));
    drive->setDrivePartNumber(QStringLiteral("38L7468"));
    drive->setDriveMfgDate(QStringLiteral("2023-05-02"));
    drive->setDriveEC(QStringLiteral("N12345"));
    drive->setHbaIndex(1);
    drive->setHbtlAddress(QStringLiteral("1:0:5:0"));
    drive->setLtfsDeviceIndex(1);
    drive->setConnectionProtocol(ConnectionProtocol::thunderbolt);
    drive->setSasConnectivity(SASConnectivityInfo{2, QStringLiteral("ATTO ExpressSAS H1280"), QStringLiteral("H1280"),
                                                  QStringLiteral("500108600012AB00"), QStringLiteral("5000E11156A4E900")});
    drive->setChassisType(ChassisType::rack);
    drive->setPosition(DrivePosition::slot2);
    drive->setTapeStatus(TapeStatus::loaded(QStringLiteral("ABC123L9")));
    drive->setVolumeLabel(QStringLiteral("ABC123L9"));
    drive->setHealthData(fullHealth());
    // This golden file uses index 1 and the support bundle trigger, unlike the two scan reports.
    expectGolden(R::generate(*drive, 1, R::Trigger::supportBundle, fixedContext()), "full_health.md");
}

TEST(DriveReport, GoldenCartridgeMemoryOnly)
{
    test::QtTestEnvironment env;
    // The product is "ULTRIUM" with no generation suffix, and the serial is empty. There is no
    // health data, so only the cartridge and firmware rules can contribute.
    auto drive = makeDrive(QStringLiteral("ULTRIUM"), QString(), 0);  // no generation, no serial
    drive->setTapeStatus(TapeStatus::loaded());
    drive->setLtfsVolumeName(QStringLiteral("ARCHIVE_2026"));
    drive->setMamData(fullCartridgeMemory());
    expectGolden(R::generate(*drive, 2, R::Trigger::scan, fixedContext()), "cartridge_memory_only.md");
}

TEST(DriveReport, RowsThatDependOnValues)
{
    test::QtTestEnvironment env;
    auto drive = makeDrive(QStringLiteral("ULTRIUM-HH9"), QStringLiteral("SN1"));
    // Each call starts from a default DriveHealthData, so only the fields the lambda sets differ
    // between calls. The drive itself is reused, so the mount point set further down persists into
    // the later calls.
    const auto reportWith = [&](const std::function<void(DriveHealthData &)> &fill) {
        DriveHealthData h;
        fill(h);
        drive->setHealthData(h);
        return R::generate(*drive, 0, R::Trigger::scan, fixedContext()).toStdString();
    };
    using ::testing::HasSubstr;
    using ::testing::Not;
    // A current temperature of 255 and a lifetime minimum of 128 are shown as "–", while 200 is
    // printed as a real reading.
    EXPECT_THAT(reportWith([](auto &h) {
                    h.temperatureCelsius = 255;
                    h.tempLifetimeMin = 128;
                    h.tempLifetimeMax = 200;
                    h.powerOnHours = 100;
                }),
                AllOf(HasSubstr("| Current Temperature | – |"), HasSubstr("| Temp Lifetime Min | – |"),
                      HasSubstr("| Temp Lifetime Max | 200 °C |"), HasSubstr("| Power-On Hours | 4d 4h (100h total) |")));
    // Used capacity (150) exceeds total capacity (100), so Remaining stays at "0 MB (0.0%)" rather
    // than wrapping. Read Servo Perms sums outbound 3 with the unset inbound value, which counts
    // as 0 but is displayed as "–". Write Servo Perms shows 0 with both of its parts unset.
    EXPECT_THAT(reportWith([](auto &h) {
                    h.totalNativeCapacityMB = 100;
                    h.usedNativeCapacityMB = 150;
                    h.readServoPermsOutbound = 3;
                }),
                AllOf(HasSubstr("| Remaining | 0 MB (0.0%) |"), HasSubstr("| Read Servo Perms | 3 |\n|   Outbound | 3 |\n|   Inbound | – |"),
                      HasSubstr("| Write Servo Perms | 0 |")));
    // A total capacity of 0 removes the Remaining row. An empty library serial removes the Library
    // Installed row. The in-progress status gets its own one-row table.
    EXPECT_THAT(reportWith([](auto &h) {
                    h.totalNativeCapacityMB = 0;
                    h.usedNativeCapacityMB = 0;
                    h.mfgSerialNumber = QStringLiteral("A");
                    h.librarySerialNumber = QString();
                    h.mediaOptimisationStatus = MediaOptimisationStatus::inProgress;
                }),
                AllOf(Not(HasSubstr("| Remaining |")), Not(HasSubstr("Library Installed")),
                      HasSubstr("### Media Optimisation (LTO-9+)\n\n| Status | In progress |\n|---|---|\n\n")));
    // Two 64-bit counters whose sum does not fit stay at the largest value, in the row and in the issue.
    const std::string huge = reportWith([](auto &h) {
        h.readServoPermsOutbound = UINT64_MAX;
        h.readServoPermsInbound = 5;
        h.mfgSerialNumber = QStringLiteral("A");
        h.librarySerialNumber = QStringLiteral("B");
    });
    EXPECT_THAT(huge, AllOf(HasSubstr("| Read Servo Perms | 18,446,744,073,709,551,615 |"),
                            HasSubstr("Permanent servo read errors: 18446744073709551615 (outbound: 18446744073709551615, inbound: 5)"),
                            HasSubstr("| Library Installed | Yes (serials differ) |")));

    // The mounted volume's figures are the last reading taken off the main
    // thread; the report never asks the file system itself.
    drive->setMountPoint(QStringLiteral("/nonexistent/KorvaneZentrel2/mnt/0/LTFS_SN1_VOL"));
    EXPECT_THAT(reportWith([](auto &) {}), Not(HasSubstr("LTFS Free / Total")));
    // The byte figures are shown in GB even above 1000 GB: 1.5e12 bytes appears as "1500.0 GB",
    // not as TB.
    drive->setLastVolumeSpace(VolumeSpace(400'000'000'000, 1'500'000'000'000));
    EXPECT_THAT(reportWith([](auto &) {}), HasSubstr("| LTFS Free / Total | 400.0 GB / 1500.0 GB |"));
}

// Text from drives, cartridges and tools in every text field of the report:
// a bar, a line feed that would start a heading, a carriage return, ESC,
// BEL and a C1 control. Each table keeps its columns, no line starts with the
// injected heading, and no raw control character reaches the file.
TEST(DriveReport, HostileTextInEveryFieldKeepsTheTables)
{
    test::QtTestEnvironment env;
    // The string holds a bar, a line feed followed by a heading, CR, an ESC sequence, BEL, the C1
    // character U+009B and a closing bar.
    const QString hostile = QStringLiteral("KZ|0001\n## Injected heading\r\x1b[31m\x07") + QChar(0x9B) + u'|';
    // Read side by side with the line above, this gives the expected escaping. Bars become "\|",
    // and LF, CR, ESC and BEL become the texts "\n", "\r", "\x1b" and "\x07". U+009B becomes its
    // two UTF-8 bytes written as "\xc2\x9b".
    const QString escaped = QStringLiteral("KZ\\|0001\\n## Injected heading\\r\\x1b[31m\\x07\\xc2\\x9b\\|");

    IOKitDeviceDiscovery::RawDriveData raw;
    raw.registryEntryID = 0x100000A2B;
    raw.vendorID = hostile;
    raw.productID = hostile;
    raw.firmwareRevision = hostile;
    raw.serialNumber = hostile;
    raw.sasAddress = hostile;
    raw.deviceGUID = hostile;
    TapeDrive drive(raw);
    drive.setFirmwareCheckStatus(FirmwareCheckStatus::upToDate(hostile));
    drive.setDrivePartNumber(hostile);
    drive.setDriveMfgDate(hostile);
    drive.setDriveEC(hostile);
    drive.setHbtlAddress(hostile);
    drive.setSasConnectivity(SASConnectivityInfo{1, hostile, hostile, hostile, hostile});
    drive.setTapeStatus(TapeStatus::loaded(hostile));
    drive.setVolumeLabel(hostile);
    drive.setLtfsVolumeName(hostile);
    drive.setMountPoint(hostile);
    DriveHealthData h;
    h.mfgSerialNumber = hostile;
    h.librarySerialNumber = hostile;
    h.tapeAlertFlags = {TapeAlertFlag(3)};
    h.errors = {hostile};
    drive.setHealthData(h);
    MAMAttributes m;
    // Each pointer targets one of the optional text attributes of the cartridge memory, so every
    // one of them carries the string.
    for (std::optional<QString> *field : {&m.lastLoadDriveSerial, &m.manufacturer, &m.mediumSerial, &m.manufactureDate,
                                          &m.appName, &m.appVersion, &m.userLabel, &m.dateTimeLastWritten, &m.barcode,
                                          &m.owningHost})
        *field = hostile;
    drive.setMamData(m);
    R::Context context = fixedContext();
    context.hostName = hostile;
    context.systemVersion = hostile;

    const QString report = R::generate(drive, 0, R::Trigger::scan, context);
    // Each UTF-16 unit is checked: anything below 0x20 except the line feed, and anything from
    // 0x7F to 0x9F, counts as a raw control character.
    for (const QChar c : report) {
        const char16_t u = c.unicode();
        EXPECT_FALSE((u < 0x20 && u != u'\n') || (u >= 0x7F && u <= 0x9F)) << "raw control character " << int(u);
    }
    // Every text field reaches the report, escaped.
    const QStringList lines = report.split(u'\n');
    // Returns the first line that starts with "| label | ". If there is none, it returns an empty
    // string, which then fails the contains check.
    const auto rowOf = [&](const char *label) {
        const QString start = QStringLiteral("| ") + QString::fromUtf8(label) + QStringLiteral(" | ");
        for (const QString &line : lines)
            if (line.startsWith(start))
                return line;
        return QString();
    };
    for (const char *label :
         {"**Platform**", "**Host**", "Display Name", "Vendor / Product", "Serial Number", "Firmware Revision",
          "Firmware Status", "Part Number", "Manufacturing Date", "Engineering Change", "SAS Address", "Device GUID",
          "HBTL Address", "HBA Product", "HBA Short Name", "HBA SAS Address", "Drive SAS Address",
          "Mfg Serial (LP 14h)", "Library Serial (LP 14h)", "Tape Status", "Volume Label (Barcode)",
          "LTFS Volume Name", "Mount Point", "Manufacturer (0x0400)", "Medium Serial (0x0401)", "Manufacture Date",
          "Application Name", "Application Version", "User Label (0x0803)", "Date/Time Last Written",
          "Barcode (0x0806)", "Owning Host"})
        EXPECT_TRUE(rowOf(label).contains(escaped)) << label << ": " << rowOf(label).toStdString();
    // For this row only the escaped tail of the string is checked, together with the closing bar.
    EXPECT_TRUE(rowOf("Last Load Drive S/N").endsWith(QStringLiteral("\\r\\x1b[31m\\x07\\xc2\\x9b\\| |")));
    // The list item keeps its final bar unescaped because it is not a table row, but its controls
    // are still escaped.
    EXPECT_TRUE(lines.contains(QStringLiteral("- KZ|0001\\n## Injected heading\\r\\x1b[31m\\x07\\xc2\\x9b|")));

    // Rows of a table have as many unescaped bars as the table's header.
    const auto bars = [](const QString &line) {
        int n = 0;
        for (qsizetype i = 0; i < line.size(); ++i)
            if (line[i] == u'|' && (i == 0 || line[i - 1] != u'\\'))
                ++n;
        return n;
    };
    int header = 0;
    int rows = 0;
    // The first '|' line after any other line sets that table's bar count. Every following row,
    // including the "|---|" separator, must match it.
    for (const QString &line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("## Injected"))) << line.toStdString();
        if (!line.startsWith(u'|')) {
            header = 0;
            continue;
        }
        if (header == 0) {
            header = bars(line);
            continue;
        }
        ++rows;
        EXPECT_EQ(bars(line), header) << line.toStdString();
    }
    // Requiring over 100 rows means the column check could not pass by finding almost no tables.
    EXPECT_GT(rows, 100);
}

TEST(DriveReport, IssueRules)
{
    test::QtTestEnvironment env;
    auto drive = makeDrive(QStringLiteral("ULTRIUM-HH9"), QStringLiteral("SN1"));
    using S = R::IssueSeverity;
    // Health data is set from the lambda each time. When no EOD value is given, the cartridge
    // memory is cleared, so earlier calls cannot leak into later ones.
    const auto issuesWith = [&](const std::function<void(DriveHealthData &)> &fill,
                                std::optional<std::uint64_t> eod = std::nullopt) {
        DriveHealthData h;
        fill(h);
        drive->setHealthData(h);
        if (eod) {
            MAMAttributes m;
            m.eodValidity = eod;
            drive->setMamData(m);
        } else {
            drive->setMamData(std::nullopt);
        }
        return R::analyseIssues(*drive);
    };
    // A warning flag listed before a critical one: the critical issue still comes first.
    EXPECT_EQ(issuesWith([](auto &h) { h.tapeAlertFlags = {TapeAlertFlag(11), TapeAlertFlag(2), TapeAlertFlag(20)}; }),
              (QList<R::Issue>{{S::critical, "TapeAlert 0x0014: Clean Now"},
                               {S::warning, "TapeAlert 0x000B: Cleaning Media"},
                               {S::warning, "TapeAlert 0x0002: Write Warning"}}));
    EXPECT_EQ(issuesWith([](auto &h) { h.readServoPermsInbound = 4; }),
              (QList<R::Issue>{{S::warning, "Permanent servo read errors: 4 (outbound: 0, inbound: 4)"}}));
    // A temperature equal to the reference raises nothing; only a temperature strictly above it
    // does, as the 61 °C case shows.
    EXPECT_TRUE(issuesWith([](auto &h) {
                    h.temperatureCelsius = 60;
                    h.referenceTemperatureCelsius = 60;
                    h.hostRecoveriesPort0 = 0;
                    h.driveLifetimeReadPerms = 0;
                }).isEmpty());
    EXPECT_EQ(issuesWith([](auto &h) {
                  h.temperatureCelsius = 61;
                  h.referenceTemperatureCelsius = 60;
              }),
              (QList<R::Issue>{{S::critical, QStringLiteral("Drive temperature (61 °C) exceeds reference maximum (60 °C).")}}));
    // 255 means no reading, so it raises no issue even though it exceeds the reference.
    EXPECT_TRUE(issuesWith([](auto &h) {
                    h.temperatureCelsius = 255;
                    h.referenceTemperatureCelsius = 60;
                }).isEmpty());
    // An EOD validity of 1 raises nothing. 2 gives the power-loss text, and both 3 and 0x7F give
    // the write-error text.
    EXPECT_TRUE(issuesWith([](auto &) {}, 1).isEmpty());
    const QString powerLoss = QStringLiteral("EOD is invalid (power loss). Tape data integrity at risk — run LTFS check/repair.");
    const QString writeError = QStringLiteral("EOD is invalid (write error). Tape data integrity at risk — run LTFS check/repair.");
    EXPECT_EQ(issuesWith([](auto &) {}, 2), (QList<R::Issue>{{S::critical, powerLoss}}));
    EXPECT_EQ(issuesWith([](auto &) {}, 3), (QList<R::Issue>{{S::critical, writeError}}));
    EXPECT_EQ(issuesWith([](auto &) {}, 0x7F), (QList<R::Issue>{{S::critical, writeError}}));
    // A single open servo reader is enough for the critical head element issue.
    EXPECT_EQ(issuesWith([](auto &h) { h.openServoReaders = 1; }),
              (QList<R::Issue>{{S::critical, QStringLiteral("Head element fault detected: Open srv rd: 1. Drive replacement "
                                                            "required — collect a dump for IBM analysis.")}}));

    // Without health data only the cartridge and firmware rules can speak.
    drive->setHealthData(std::nullopt);
    // With both health data and cartridge memory cleared, the firmware status is the only input
    // left for analyseIssues.
    drive->setMamData(std::nullopt);
    drive->setFirmwareCheckStatus(FirmwareCheckStatus::updateAvailable("S9A1", "S9B2", {}));
    EXPECT_EQ(R::analyseIssues(*drive), (QList<R::Issue>{{S::info, QStringLiteral("Firmware update available: S9A1 → S9B2")}}));
}
