#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/drive_manager.h"
#include "app/firmware_manifest_service.h"
#include "app_test_support.h"
#include "controller_fixture.h"
#include "support/test_env.h"

using namespace korvane;
using korvane::test::Controller;
using korvane::test::changesOf;

namespace {

DriveHealthData reading(int openDataReaders, int openDataWriters = 0)
{
    DriveHealthData d;
    // A fixed time, so that two readings built alike compare equal.
    d.collectedAt = QDateTime(QDate(2026, 3, 14), QTime(9, 0));
    d.openDataReaders = std::uint8_t(openDataReaders);
    d.openDataWriters = std::uint8_t(openDataWriters);
    d.shortedServoReaders = 0;
    return d;
}

}  // namespace

TEST(DriveManagerTest, FreshControllerAndTools)
{
    Controller c;
    const DriveManager &m = *c.manager;
    EXPECT_EQ(m.state(), AppState::idle());
    EXPECT_EQ(m.state().statusText(), QStringLiteral("Ready"));
    EXPECT_FALSE(m.selectedDriveIndex());
    EXPECT_FALSE(m.selectedDrive());
    EXPECT_TRUE(m.drives().isEmpty());
    EXPECT_FALSE(m.activeTestMode());
    EXPECT_EQ(m.operationFailureTitle(), QStringLiteral("Operation Failed"));
    EXPECT_EQ(m.firmwareStatusLabel(), QStringLiteral(u"Checking firmware…"));
    EXPECT_FALSE(m.showHeadFaultAlert());
    EXPECT_FALSE(m.headFaultAlertDriveIndex());
    EXPECT_EQ(m.pendingHVDriveIndex(), 0);
    EXPECT_EQ(m.pendingHVAccumulator(), nullptr);
    EXPECT_TRUE(m.itdtDeviceMap().isEmpty());
    EXPECT_FALSE(m.pendingFirmwareUpdate());
    EXPECT_FALSE(m.insertTapeContinuation());
    EXPECT_FALSE(m.itdtAvailable());
    EXPECT_FALSE(m.ltfsAvailableOnLaunch());
    // The initialiser writes nothing to the session log.
    EXPECT_TRUE(c.log.entries().isEmpty());

    struct Case {
        bool itdt, itdtExecutable, ltfs, mkltfs;
        bool expectItdt, expectLtfs;
    };
    const Case cases[] = {
        {true, true, true, true, true, true},
        {true, false, true, false, false, false},  // mkltfs missing
        {false, false, false, true, false, false}, // ltfs missing
    };
    for (const Case &k : cases) {
        QFile::remove(c.itdt);
        QDir(c.ltfsFolder).removeRecursively();
        if (k.itdt)
            c.addTool(c.itdt, k.itdtExecutable);
        if (k.ltfs)
            c.addTool(c.ltfsFolder + QStringLiteral("/ltfs"));
        if (k.mkltfs)
            c.addTool(c.ltfsFolder + QStringLiteral("/mkltfs"));
        c.makeManager();
        EXPECT_EQ(c.manager->itdtAvailable(), k.expectItdt);
        EXPECT_EQ(c.manager->ltfsAvailableOnLaunch(), k.expectLtfs);
    }

    // By default the controller looks in the tool root: the stand-in ITDT and
    // the LTFS installation that automatic detection finds there.
    const DriveManager defaults(c.log);
    EXPECT_TRUE(defaults.itdtAvailable());
    EXPECT_TRUE(defaults.ltfsAvailableOnLaunch());
}

TEST(DriveManagerTest, MountAndLoadPredicates)
{
    Controller c;
    c.addTool(c.ltfsFolder + QStringLiteral("/ltfs"));
    c.addTool(c.ltfsFolder + QStringLiteral("/mkltfs"));
    c.makeManager();
    DriveManager &m = *c.manager;
    const auto first = c.addDrive(QStringLiteral("SER1"));
    c.addDrive(QStringLiteral("SER2"));

    const TapeStatus seated = TapeStatus::notReady(QStringLiteral("Tape seated, not loaded"));
    struct Case {
        const char *name;
        TapeStatus status;
        std::optional<int> selected = 0;
        bool busy = false;
        AppState state = AppState::idle();
        bool ltfs = true;
        bool mount, loadSeated;
    };
    const Case cases[] = {
        {"loaded with barcode", TapeStatus::loaded(QStringLiteral("KZ0001L9")), 0, false, {}, true, true, false},
        {"loaded without barcode", TapeStatus::loaded(), 0, false, {}, true, true, false},
        {"unknown", TapeStatus::unknown(), 0, false, {}, true, true, false},
        {"seated", seated, 0, false, {}, true, true, true},
        {"not ready", TapeStatus::notReady(QStringLiteral("Not ready")), 0, false, {}, true, false, false},
        {"Seated in capitals", TapeStatus::notReady(QStringLiteral("Seated")), 0, false, {}, true, false, false},
        {"empty", TapeStatus::empty(), 0, false, {}, true, false, false},
        {"mounted", TapeStatus::mounted(QStringLiteral("/tmp/x")), 0, false, {}, true, false, false},
        {"no LTFS at launch", TapeStatus::loaded(), 0, false, {}, false, false, false},
        {"busy", seated, 0, true, {}, true, false, false},
        {"scanning", seated, 0, false, AppState::scanning(), true, false, false},
        {"other drive formatting", seated, 0, false, AppState::formatting(1, 0.2), true, true, true},
        {"in error", seated, 0, false, AppState::error(QStringLiteral("x")), true, true, true},
        {"no selection", seated, std::nullopt, false, {}, true, false, false},
        {"selection past the end", seated, 2, false, {}, true, false, false},
    };
    for (const Case &k : cases) {
        first->setTapeStatus(k.status);
        first->setIsBusy(k.busy);
        m.setSelectedDriveIndex(k.selected);
        m.setState(k.state);
        m.setLtfsAvailableOnLaunch(k.ltfs);
        EXPECT_EQ(m.canMount(), k.mount) << k.name;
        EXPECT_EQ(m.canLoadSeatedTape(), k.loadSeated) << k.name;
    }
    m.setSelectedDriveIndex(2);
    EXPECT_FALSE(m.selectedDrive());
    m.setSelectedDriveIndex(1);
    EXPECT_EQ(m.selectedDrive(), m.drives().at(1));
}

TEST(DriveManagerTest, AvailabilityBusyMarksAndState)
{
    Controller c;
    DriveManager &m = *c.manager;
    c.addDrive(QStringLiteral("SER1"));
    c.addDrive(QStringLiteral("SER2"));

    m.markBusy(1, QStringLiteral("Formatting"));
    EXPECT_TRUE(m.drives().at(1)->isBusy());
    EXPECT_EQ(m.drives().at(1)->operationLabel(), QStringLiteral("Formatting"));
    EXPECT_TRUE(m.isDriveAvailable(0));
    EXPECT_FALSE(m.isDriveAvailable(1));
    EXPECT_FALSE(m.isDriveAvailable(2));
    EXPECT_FALSE(m.isDriveAvailable(-1));
    m.setState(AppState::scanning());
    EXPECT_FALSE(m.isDriveAvailable(0));
    m.setState(AppState::loading(1));
    EXPECT_TRUE(m.isDriveAvailable(0));

    // Past the end nothing changes.
    QSignalSpy drive0(m.drives().at(0).get(), &TapeDrive::changed);
    m.markBusy(2, QStringLiteral("x"));
    m.clearBusy(2);
    m.markBusy(-1, QStringLiteral("x"));
    EXPECT_EQ(drive0.count(), 0);
    m.clearBusy(1);
    EXPECT_FALSE(m.drives().at(1)->isBusy());
    EXPECT_EQ(m.drives().at(1)->operationLabel(), QString());

    // The state notifies on a real change only; an operation ends only its own state.
    QSignalSpy spy(&m, &DriveManager::changed);
    m.setState(AppState::loading(1));
    EXPECT_EQ(changesOf(spy, "state"), 0);
    m.setState(AppState::formatting(0, 0.1));
    m.setState(AppState::formatting(0, 0.6));
    EXPECT_EQ(changesOf(spy, "state"), 2);
    m.finishOperation(AppState::loading(0));
    m.finishOperation(AppState::formatting(1, 0));
    EXPECT_EQ(m.state(), AppState::formatting(0, 0.6));
    m.finishOperation(AppState::formatting(0, 0));
    EXPECT_EQ(m.state(), AppState::idle());
}

TEST(DriveManagerTest, ChassisTypeAndPositionSettings)
{
    Controller c;
    DriveManager &m = *c.manager;
    const auto drive = c.addDrive(QStringLiteral("SER1"), QStringLiteral("ULTRIUM-TD8"));
    const auto stored = [&](const char *key) {
        return QSettings(QStringLiteral("Korvane"), QStringLiteral("KorvaneZentrel2"))
            .value(QLatin1String(key) + QStringLiteral("SER1"))
            .toString();
    };

    struct Case {
        ChassisType from;
        DrivePosition position;
        ChassisType to;
        DrivePosition expected;
    };
    const Case cases[] = {
        {ChassisType::rack, DrivePosition::left, ChassisType::desktop, DrivePosition::unset},
        {ChassisType::desktop, DrivePosition::lone, ChassisType::rack, DrivePosition::lone},
        {ChassisType::rack, DrivePosition::lone, ChassisType::desktop, DrivePosition::lone},
        {ChassisType::desktop, DrivePosition::lone, ChassisType::library, DrivePosition::unset},
        {ChassisType::library, DrivePosition::expSlot4, ChassisType::library, DrivePosition::expSlot4},
    };
    for (const Case &k : cases) {
        drive->setChassisType(k.from);
        drive->setPosition(k.position);
        const qsizetype tracesBefore = c.traceLines().size();
        m.setChassisType(k.to, *drive);
        EXPECT_EQ(drive->chassisType(), k.to);
        EXPECT_EQ(drive->position(), k.expected);
        EXPECT_EQ(stored("chassisType_"), rawValue(k.to));
        if (k.expected == DrivePosition::unset) {
            EXPECT_EQ(stored("drivePosition_"), QStringLiteral("unset"));
        }
        // One trace line: resetting to unset writes none of its own.
        const QStringList traces = c.traceLines();
        ASSERT_EQ(traces.size(), tracesBefore + 1);
        EXPECT_EQ(traces.last(), QStringLiteral("ULTRIUM-TD8 (SER1): chassis type set to ") + chassisTypeName(k.to));
    }

    // The same type again: stored and traced, but nobody is told.
    QSignalSpy spy(drive.get(), &TapeDrive::changed);
    m.setChassisType(ChassisType::library, *drive);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(c.traceLines().last(), QStringLiteral("ULTRIUM-TD8 (SER1): chassis type set to Library"));

    m.setPosition(DrivePosition::slot3, *drive);
    EXPECT_EQ(c.traceLines().last(), QStringLiteral("ULTRIUM-TD8 (SER1): position set to Slot 3"));
    EXPECT_EQ(stored("drivePosition_"), QStringLiteral("slot3"));
    m.setPosition(DrivePosition::expSlot1, *drive);
    EXPECT_EQ(c.traceLines().last(), QStringLiteral("ULTRIUM-TD8 (SER1): position set to Exp. 1"));
    const qsizetype before = c.traceLines().size();
    m.setPosition(DrivePosition::unset, *drive);
    EXPECT_EQ(c.traceLines().size(), before);
    EXPECT_EQ(stored("drivePosition_"), QStringLiteral("unset"));
    // The next record of the same drive starts where the user left it.
    IOKitDeviceDiscovery::RawDriveData raw;
    raw.serialNumber = QStringLiteral("SER1");
    EXPECT_EQ(TapeDrive(raw).chassisType(), ChassisType::library);
}

TEST(DriveManagerTest, DriveWithoutSerialNumberKeepsItsPlacementInMemoryOnly)
{
    Controller c;
    DriveManager &m = *c.manager;
    const auto first = c.addDrive(QString(), QStringLiteral("ULTRIUM-HH9"));
    m.setChassisType(ChassisType::rack, *first);
    m.setPosition(DrivePosition::right, *first);
    EXPECT_EQ(first->chassisType(), ChassisType::rack);
    EXPECT_EQ(first->position(), DrivePosition::right);
    // Nothing under the keys every drive without a serial number would share.
    QSettings settings(QStringLiteral("Korvane"), QStringLiteral("KorvaneZentrel2"));
    EXPECT_FALSE(settings.contains(QStringLiteral("chassisType_")));
    EXPECT_FALSE(settings.contains(QStringLiteral("drivePosition_")));
    // So a second such drive does not take over the first one's place.
    settings.setValue(QStringLiteral("drivePosition_"), QStringLiteral("top"));
    IOKitDeviceDiscovery::RawDriveData raw;
    const TapeDrive second(raw);
    EXPECT_EQ(second.chassisType(), ChassisType::desktop);
    EXPECT_EQ(second.position(), DrivePosition::unset);
}

TEST(DriveManagerTest, ScanOfTheSimulatedChassis)
{
    Controller c;
    DriveManager &m = *c.manager;
    m.setSelectedDriveIndex(3);
    m.setState(AppState::error(QStringLiteral("earlier failure")));
    m.setIoKitPermissionWarning(true);
    QCoro::waitFor(m.scanForDrives());

    ASSERT_EQ(m.drives().size(), 3);
    EXPECT_EQ(m.state(), AppState::idle());
    EXPECT_EQ(m.selectedDriveIndex(), 0);
    EXPECT_TRUE(m.pendingScanDrives().isEmpty());
    EXPECT_FALSE(m.ioKitPermissionWarning());
    EXPECT_EQ(m.drives().at(0)->productID(), QStringLiteral("ULTRIUM-HH9"));
    EXPECT_EQ(m.drives().at(0)->tapeStatus(), TapeStatus::loaded());
    EXPECT_EQ(m.drives().at(1)->tapeStatus(), TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")));
    EXPECT_EQ(m.drives().at(2)->tapeStatus(), TapeStatus::empty());
    const QStringList entries = c.entryTexts();
    EXPECT_EQ(entries.first(), QStringLiteral("INFO Running Scan - Please Wait...."));
    EXPECT_EQ(entries.indexOf(QStringLiteral("OK Scan Complete. Found 3 drive(s).")),
              entries.indexOf(QStringLiteral("INFO .....Scan Executed")) + 1);
    const QStringList traces = c.traceLines();
    ASSERT_GE(traces.size(), 5);
    EXPECT_EQ(traces[0], QStringLiteral("Beginning SCSI generic enumeration for tape drives"));
    EXPECT_EQ(traces[1], QStringLiteral("SCSI generic enumeration found 3 tape device(s)"));
    EXPECT_TRUE(traces[2].startsWith(QStringLiteral("Drive 0: ULTRIUM-HH9 FW:"))) << traces[2].toStdString();
    EXPECT_TRUE(traces[2].contains(QStringLiteral(" Registry:%1").arg(m.drives().at(0)->registryEntryID())));

    // A rescan makes new records and keeps a selection inside the list.
    const TapeDriveRef before = m.drives().at(1);
    m.setSelectedDriveIndex(1);
    QCoro::waitFor(m.scanForDrives());
    EXPECT_NE(m.drives().at(1), before);
    EXPECT_EQ(m.drives().at(1)->serialNumber(), before->serialNumber());
    EXPECT_EQ(m.selectedDriveIndex(), 1);

    // While an operation runs the scan is refused with one warning.
    m.setState(AppState::loading(0));
    const TapeDriveList list = m.drives();
    QCoro::waitFor(m.scanForDrives());
    EXPECT_EQ(c.entryTexts().last(), QStringLiteral("WARN Cannot scan: operation in progress."));
    EXPECT_EQ(m.state(), AppState::loading(0));
    EXPECT_EQ(m.drives(), list);
}

TEST(DriveManagerTest, ScanWithoutDrives)
{
    Controller c("empty");
    DriveManager &m = *c.manager;
    c.addDrive(QStringLiteral("GONE"));
    m.setSelectedDriveIndex(0);
    QCoro::waitFor(m.scanForDrives());
    EXPECT_TRUE(m.drives().isEmpty());
    EXPECT_FALSE(m.selectedDriveIndex());
    EXPECT_EQ(m.state(), AppState::idle());
    EXPECT_TRUE(m.ioKitPermissionWarning());
    EXPECT_EQ(c.entryTexts().last(),
              QStringLiteral("WARN No drives detected. Ensure drives are powered on and SAS cables are connected."));
    EXPECT_FALSE(c.entryTexts().join(u'\n').contains(QLatin1String("Scan Complete")));
}

// Bad state of the simulated chassis, one case a row, as the three places an
// administrator looks at show it: `korvane-sim list`, `korvane-ltocheck scan`
// and the application's scan log. A unit that cannot be used is named with
// the reason while the others are found (and keep their numbers); a chassis
// that cannot be used at all is named with KORVANE_SIM_DIR, and the scan then
// goes the way of a scan that found no drive: the advice about cables, the
// banner flag and the Thunderbolt probe.
TEST(DriveManagerTest, ScanNamesUnusableUnitsAndAMissingChassis)
{
    const struct {
        const char *name;
        // Spoils the chassis at `dir`, whose unit drive0 has its state at `path`.
        std::function<void(const std::string &dir, const std::string &path)> spoil;
        bool unitOnly;          // the other drives are still found
        std::string simList;    // korvane-sim list: the drive0 line, or its error
        std::string scan;       // korvane-ltocheck scan: the #0 line, or its error
        std::string log;        // the application's log entry ("<dir>": the chassis folder)
    } cases[] = {
        {"a folder where the state file belongs",
         [](const auto &, const auto &path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         true, "drive0         unreadable state file: Is a directory",
         "#0 tape0 - drive0: unreadable state file: Is a directory",
         "ERROR drive0: unreadable state file: Is a directory"},
        {"a state file that is not JSON",
         [](const auto &, const auto &path) { test::writeText(QString::fromStdString(path), "{\"generation\": 9,"); },
         true, "drive0         state file is not valid JSON", "#0 tape0 - drive0: state file is not valid JSON",
         "ERROR drive0: state file is not valid JSON"},
        {"a value no field can hold",
         [](const auto &, const auto &path) {
             QFile f(QString::fromStdString(path));
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             QByteArray text = f.readAll();
             f.close();
             const qsizetype at = text.indexOf("\"dumpSize\": ");
             text.replace(at, text.indexOf(',', at) - at, "\"dumpSize\": 1e20");
             test::writeText(QString::fromStdString(path), text);
         },
         true, "drive0         impossible value: dumpSize 1e+20 is not an integer of 0 to 18446744073709551615",
         "#0 tape0 - drive0: impossible value: dumpSize 1e+20 is not an integer of 0 to 18446744073709551615",
         "ERROR drive0: impossible value: dumpSize 1e+20 is not an integer of 0 to 18446744073709551615"},
        {"a broken chassis.json",
         [](const auto &dir, const auto &) { test::writeText(QString::fromStdString(dir + "/chassis.json"), "{ nope"); },
         false, "korvane-sim: chassis.json is not valid JSON",
         "ERROR: the simulated chassis at <dir> (KORVANE_SIM_DIR) cannot be used: chassis.json is not valid JSON",
         "ERROR the simulated chassis at <dir> (KORVANE_SIM_DIR) cannot be used: chassis.json is not valid JSON"},
        {"an empty chassis folder",
         [](const auto &dir, const auto &) {
             std::filesystem::remove_all(dir);
             std::filesystem::create_directory(dir);
         },
         false, "korvane-sim: no chassis at <dir> (create one with korvane-sim init)",
         "ERROR: KORVANE_SIM_DIR names <dir>, which holds no simulated chassis (create one with korvane-sim init <dir>)",
         "ERROR KORVANE_SIM_DIR names <dir>, which holds no simulated chassis (create one with korvane-sim init <dir>)"},
        {"a missing chassis folder", [](const auto &dir, const auto &) { std::filesystem::remove_all(dir); }, false,
         "korvane-sim: no chassis at <dir> (create one with korvane-sim init)",
         "ERROR: KORVANE_SIM_DIR names <dir>, which is not a folder: no simulated chassis to use",
         "ERROR KORVANE_SIM_DIR names <dir>, which is not a folder: no simulated chassis to use"},
    };
    const auto lineWith = [](const std::string &text, const std::string &start) {
        const auto at = text.find(start);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Controller ctl;
        DriveManager &m = *ctl.manager;
        const std::string dir = ctl.env.simDir();
        const auto inDir = [&](std::string text) {
            for (auto at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>", at + dir.size()))
                text.replace(at, 5, dir);
            return text;
        };
        c.spoil(dir, ctl.env.chassis().statePath("drive0"));

        const auto list = test::runProcess({test::builtProgram("korvane-sim"), "list", dir});
        const auto scan = test::runProcess({test::builtProgram("korvane-ltocheck"), "scan"});
        QCoro::waitFor(m.scanForDrives());
        const QStringList log = ctl.entryTexts();
        EXPECT_EQ(m.state(), AppState::idle());
        EXPECT_TRUE(log.contains(QString::fromStdString(inDir(c.log)))) << log.join(u'\n').toStdString();

        if (c.unitOnly) {
            EXPECT_FALSE(log.join(u'\n').contains(QLatin1String("SAS cables"))) << log.join(u'\n').toStdString();
            EXPECT_EQ(list.exitCode, 0);
            EXPECT_EQ(lineWith(list.out, "drive0 "), c.simList) << list.out;
            EXPECT_NE(lineWith(list.out, "drive1 ").find("ULTRIUM-TD8"), std::string::npos) << list.out;
            EXPECT_EQ(scan.exitCode, 0) << scan.err;
            EXPECT_EQ(lineWith(scan.out, "#0 "), c.scan) << scan.out;
            EXPECT_EQ(lineWith(scan.out, "#1 "), "#1 tape1 - IBM ULTRIUM-TD8 [LTO-8] FW:Q3F5 S/N:10WT018001");
            ASSERT_EQ(m.drives().size(), 2);
            EXPECT_EQ(m.drives().at(0)->serialNumber(), QStringLiteral("10WT018001"));
            // Drive reports written after the scan may follow it in the log.
            EXPECT_TRUE(log.contains(QStringLiteral("OK Scan Complete. Found 2 drive(s).")))
                << log.join(u'\n').toStdString();
        } else {
            EXPECT_EQ(list.exitCode, 1);
            EXPECT_EQ(lineWith(list.err, "korvane-sim: "), inDir(c.simList)) << list.err;
            EXPECT_EQ(scan.exitCode, 1);
            EXPECT_EQ(lineWith(scan.err, "ERROR: "), inDir(c.scan)) << scan.err;
            EXPECT_TRUE(m.drives().isEmpty());
            EXPECT_EQ(log.mid(log.indexOf(QString::fromStdString(inDir(c.log))), 2),
                      (QStringList{QString::fromStdString(inDir(c.log)),
                                   QStringLiteral("WARN No drives detected. Ensure drives are powered on and SAS cables "
                                                  "are connected.")}));
            EXPECT_TRUE(m.ioKitPermissionWarning());
        }
    }
}

TEST(DriveManagerTest, RefreshManifestsMarksDrivesAndRescans)
{
    Controller c;
    DriveManager &m = *c.manager;
    const auto a = c.addDrive(QStringLiteral("SER1"));
    const auto b = c.addDrive(QStringLiteral("SER2"));
    a->setFirmwareCheckStatus(FirmwareCheckStatus::upToDate(QStringLiteral("S9A1")));
    b->setFirmwareCheckStatus(FirmwareCheckStatus::driveNotInManifest());
    const QString cacheFile =
        qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/KorvaneZentrel2/korvanelto_firmware_manifest.json");
    EXPECT_EQ(FirmwareManifestService::cacheFilePath(), cacheFile);
    test::writeText(cacheFile, "{}");

    // With an operation running the rescan is refused: the drives stay unavailable.
    m.setState(AppState::mounting(1));
    testing::internal::CaptureStdout();
    QCoro::waitFor(m.refreshManifestsAndRescan());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[FirmwareManifest] Disk cache deleted: " + cacheFile.toStdString() + "\n");
    EXPECT_FALSE(QFile::exists(cacheFile));
    EXPECT_EQ(a->firmwareCheckStatus(), FirmwareCheckStatus::manifestUnavailable());
    EXPECT_EQ(b->firmwareCheckStatus(), FirmwareCheckStatus::manifestUnavailable());
    EXPECT_EQ(c.entryTexts(),
              QStringList({QStringLiteral(u"INFO Manifest caches invalidated — will fetch fresh on next scan."),
                           QStringLiteral("WARN Cannot scan: operation in progress.")}));

    m.setState(AppState::idle());
    QCoro::waitFor(m.refreshManifestsAndRescan());
    EXPECT_EQ(m.drives().size(), 3);
    EXPECT_TRUE(c.entryTexts().contains(QStringLiteral("OK Scan Complete. Found 3 drive(s).")));
}

TEST(DriveManagerTest, HeadFaultAlert)
{
    Controller c;
    DriveManager &m = *c.manager;
    const auto first = c.addDrive(QStringLiteral("SER1"));
    const auto second = c.addDrive(QStringLiteral("SER2"), QStringLiteral("ULTRIUM-TD8"));
    QSignalSpy spy(&m, &DriveManager::changed);

    // A first reading with a fault raises the alert.
    m.applyHealthData(*second, reading(2, 1));
    EXPECT_TRUE(m.showHeadFaultAlert());
    EXPECT_EQ(m.headFaultAlertDriveName(), second->modelName());
    EXPECT_EQ(m.headFaultAlertDriveSerial(), QStringLiteral("SER2"));
    EXPECT_EQ(m.headFaultAlertDriveIndex(), 1);
    EXPECT_EQ(m.headFaultAlertSummary(), *reading(2, 1).headFaultSummary());
    EXPECT_EQ(second->healthData(), reading(2, 1));

    // The same fault again raises nothing, even after the user dismissed it.
    m.setShowHeadFaultAlert(false);
    m.applyHealthData(*second, reading(3));
    EXPECT_FALSE(m.showHeadFaultAlert());
    EXPECT_EQ(second->healthData(), reading(3));

    // Gone and back again: raised once more. A reading without fault changes nothing.
    spy.clear();
    m.applyHealthData(*second, reading(0));
    EXPECT_EQ(spy.count(), 0);
    m.applyHealthData(*second, reading(1));
    EXPECT_TRUE(m.showHeadFaultAlert());
    EXPECT_EQ(changesOf(spy, "showHeadFaultAlert"), 1);
    EXPECT_EQ(changesOf(spy, "headFaultAlertDriveName"), 0);

    // Another drive's fault replaces the alert's fields while it shows.
    m.applyHealthData(*first, reading(0, 2));
    EXPECT_TRUE(m.showHeadFaultAlert());
    EXPECT_EQ(m.headFaultAlertDriveSerial(), QStringLiteral("SER1"));
    EXPECT_EQ(m.headFaultAlertDriveIndex(), 0);
    EXPECT_EQ(m.headFaultAlertSummary(), *reading(0, 2).headFaultSummary());

    // A drive that is not in the list (a scan's new record) has no position;
    // a record with the serial number of a listed drive takes that one's.
    IOKitDeviceDiscovery::RawDriveData raw;
    raw.serialNumber = QStringLiteral("NEW");
    TapeDrive stranger(raw);
    m.applyHealthData(stranger, reading(1));
    EXPECT_FALSE(m.headFaultAlertDriveIndex());
    raw.serialNumber = QStringLiteral("SER2");
    TapeDrive rescanned(raw);
    m.applyHealthData(rescanned, reading(1));
    EXPECT_EQ(m.headFaultAlertDriveIndex(), 1);
}
