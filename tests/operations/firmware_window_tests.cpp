// The firmware update in the window, offscreen: the upgrade sheet in its
// states, and the whole path from the banner through the confirmation, the
// download and the flash to the rescan, with renderings in build/screens/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoroTask>
#include <QDir>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/timing.h"
#include "firmware_test_support.h"
#include "operations_test_support.h"
#include "support/screens.h"
#include "operations/firmware_upgrade_sheet.h"
#include "ui/alert_dialog.h"
#include "ui/alert_host.h"
#include "ui/content_view.h"
#include "ui/main_window.h"
#include "ui/window_hooks.h"

using namespace korvane;
using korvane::test::buttonTexted;
using korvane::test::waitUntil;
using korvane::test::saveScreen;

namespace {

QString rowValue(QWidget *sheet, const QString &label)
{
    auto *row = sheet->findChild<QWidget *>(QStringLiteral("row_") + label);
    auto *value = row ? row->findChild<QLabel *>(QStringLiteral("value")) : nullptr;
    return value ? value->text() : QStringLiteral("<none>");
}

// The result follows the order of this name list, not the order of the layout, so every expected
// list in the cases must use the same order. `isVisibleTo` also works on a sheet that was never
// shown. The `break` counts a name once even if several children carry it.
QStringList blocksOf(QWidget *sheet)
{
    QStringList shown;
    for (const char *name : {"unusableFileBlock", "incompatibleBlock", "chooseDifferentFileButton", "sameVersionBlock",
                             "tapeMountedBlock", "powerOffBlock", "timeNote"})
        for (QWidget *w : sheet->findChildren<QWidget *>(QLatin1String(name)))
            if (w->isVisibleTo(sheet)) {
                shown << QLatin1String(name);
                break;
            }
    return shown;
}

// Writes a firmware file below the test's folder and gives its path.
QString firmwareFile(const test::TestEnvironment &env, const QString &name, const QByteArray &bytes)
{
    // The folder is created first because `fw/` does not yet exist below a fresh test root. The
    // result of `open` is not checked, so an unwritable path still returns the path.
    const QString path = QString::fromStdString(env.root()) + QStringLiteral("/fw/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// A firmware container file carrying `version`, named `name`.
QString containerFile(const test::TestEnvironment &env, const QString &name, const QString &version)
{
    // The container embeds `version`, so the version inside the file can differ from the one in
    // its name, which the other-version case relies on.
    return firmwareFile(env, name, test::FirmwareHost::containerImage(version, 0x250 + 4096));
}

// A drive set directly on a controller whose background loops do not run.
struct SheetFixture {
    // Members initialise in declaration order: `log` needs `env.root()` and `manager` needs `log`.
    // Moving these lines would use a member before it is built.
    test::QtTestEnvironment env{"demo"};
    LogManager log{test::logEnvironment(env.root())};
    DriveManager manager{log};
    TapeDriveRef drive;

    // These raw values feed the checks below: serial 10WT019000, target 3 in the header "Drive1
    // (3)", and LTO-9 half height in the model "Korvane LTO9 HH".
    SheetFixture()
    {
        IOKitDeviceDiscovery::RawDriveData raw;
        raw.vendorID = QStringLiteral("IBM");
        raw.productID = QStringLiteral("ULTRIUM-HH9");
        raw.firmwareRevision = QStringLiteral("S9A1");
        raw.serialNumber = QStringLiteral("10WT019000");
        raw.scsiTargetID = 3;
        drive = std::make_shared<TapeDrive>(raw);
        drive->setGeneration(LTOGeneration::lto9);
        drive->setFormFactor(DriveFormFactor::halfHeight);
        // The loops are stopped before the drive is installed. Index 0 is selected so that the
        // sheet's drive is the manager's selected drive.
        test::stopBackgroundLoops(manager);
        manager.setDrives({drive});
        manager.setSelectedDriveIndex(0);
    }
};

}  // namespace

TEST(FirmwareUpgradeSheet, WhatTheFileAndTheDriveShow)
{
    const QString unusable = QStringLiteral("unusableFileBlock");
    const QString choose = QStringLiteral("chooseDifferentFileButton");
    // The cases are checked against each other. A compatible file with the same version adds
    // `sameVersionBlock` and keeps Start enabled. The lowercase "s9a1" in the name still counts as
    // the same version as S9A1. A full-height file shows only the incompatible block, even at the
    // same version. A mounted tape disables Start even for a compatible file.
    struct Case {
        const char *screen;
        QString file;
        QString version;  // of the container; empty: `bytes` as the file
        QString serial;
        bool mounted;
        QStringList blocks;
        bool startEnabled;
        QString problem = {};  // the unusable file's reason
        QByteArray bytes = {};
    } cases[] = {
        {"firmware_sheet_compatible", QStringLiteral("LTO9_S9B0_sas_hh.fmrz"), QStringLiteral("S9B0"),
         QStringLiteral("10WT019000"), false, {"powerOffBlock", "timeNote"}, true},
        {"firmware_sheet_unparsed", QStringLiteral("update.fmrz"), QStringLiteral("S9B0"), QStringLiteral("10WT019000"),
         false, {unusable, choose}, false,
         QStringLiteral("The file name does not tell which drive the firmware is for (a firmware file is named like "
                        "LTO9_S9B0_sas_hh.fmrz).")},
        {"firmware_sheet_incompatible", QStringLiteral("LTO8_Q3G0_sas_fh.fmrz"), QStringLiteral("Q3G0"),
         QStringLiteral("10WT019000"), false, {"incompatibleBlock", choose}, false},
        {"firmware_sheet_same_version", QStringLiteral("LTO9_s9a1_sas_hh.fmrz"), QStringLiteral("S9A1"), QString(), false,
         {"sameVersionBlock", "powerOffBlock", "timeNote"}, true},
        {"firmware_sheet_same_version_incompatible", QStringLiteral("LTO9_S9A1_sas_fh.fmrz"), QStringLiteral("S9A1"),
         QStringLiteral("X"), false, {"incompatibleBlock", choose}, false},
        {"firmware_sheet_unknown_target", QStringLiteral("LTO5_G9Q2_sas_hh.fmrz"), QStringLiteral("G9Q2"),
         QStringLiteral("X"), false, {unusable, choose}, false,
         QStringLiteral("The file name names no drive model this firmware can be installed on (Targets: Unknown).")},
        {"firmware_sheet_mounted", QStringLiteral("LTO9_S9B0_sas_hh.fmrz"), QStringLiteral("S9B0"), QStringLiteral("X"),
         true, {"tapeMountedBlock", "powerOffBlock", "timeNote"}, false},
        // Files that are no firmware a drive takes, whatever their names say.
        {"firmware_sheet_garbage_file", QStringLiteral("LTO9_S9B0_sas_hh.fmrz"), QString(), QStringLiteral("X"), false,
         {unusable, choose}, false,
         QStringLiteral("The file is not a firmware container a drive takes: fmrz: file too small (8 bytes)."),
         QByteArray("GARBAGE!")},
        {"firmware_sheet_other_version_inside", QStringLiteral("LTO9_S9B0_sas_hh.fmrz"), QStringLiteral("S9B7"),
         QStringLiteral("X"), false, {unusable, choose}, false,
         QStringLiteral("The file name says version S9B0, but the file holds version S9B7.")},
        {"firmware_sheet_not_a_container", QStringLiteral("LTO9_S9B0_sas_hh.fmrz"), QString(), QStringLiteral("X"), false,
         {unusable, choose}, false,
         QStringLiteral("The file is not a firmware container a drive takes: fmrz: bad magic byte 0x46 (expected "
                        "0x48)."),
         QByteArray(4096, 'F')},
    };
    // Each case gets a new fixture and a new file, so the serial and tape status of one case
    // cannot leak into the next.
    for (const auto &c : cases) {
        SheetFixture f;
        // An empty `version` writes `bytes` unchanged, for example the 8 bytes "GARBAGE!", instead
        // of building a container.
        const QString file = c.version.isEmpty() ? firmwareFile(f.env, c.file, c.bytes)
                                                 : containerFile(f.env, c.file, c.version);
        f.drive->setSerialNumber(c.serial);
        f.drive->setTapeStatus(c.mounted ? TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/ARCHIVE"))
                                         : TapeStatus::loaded(QStringLiteral("KZ0001L9")));
        // Index 0 is the drive's place in the manager; the header shows it as "Drive1".
        FirmwareUpgradeSheet sheet(f.drive, 0, f.manager, file);
        sheet.show();
        // Events are processed so that the sheet applies its state before visibility and the
        // enabled state are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(blocksOf(&sheet), c.blocks) << c.screen;
        EXPECT_EQ(sheet.findChild<QPushButton *>(QStringLiteral("startButton"))->isEnabled(), c.startEnabled) << c.screen;
        // Usable files have no problem, so `value_or` compares them with the default empty
        // `problem` of their case.
        EXPECT_EQ(sheet.fileProblem().value_or(QString()), c.problem) << c.screen;
        // The unusable block is checked only when the sheet created it.
        if (auto *block = sheet.findChild<QWidget *>(unusable)) {
            EXPECT_EQ(block->findChild<QLabel *>(QStringLiteral("message"))->text(), c.problem) << c.screen;
        }
        EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("headerTitle"))->text(),
                  QStringLiteral(u"Upgrade Firmware — Drive1 (3)"));
        // An empty serial is shown as an em dash, which the same-version case checks.
        EXPECT_EQ(rowValue(&sheet, QStringLiteral("S/N")), c.serial.isEmpty() ? QStringLiteral(u"—") : c.serial);
        EXPECT_EQ(rowValue(&sheet, QStringLiteral("Model")), QStringLiteral("Korvane LTO9 HH"));
        EXPECT_EQ(rowValue(&sheet, QStringLiteral("File")), c.file);
        saveScreen(&sheet, QLatin1String(c.screen));
    }

    // The rows read from the file's name, and the warning texts.
    SheetFixture f;
    // This path is never written. The rows and the warning come from the file name alone:
    // generation LTO8, version Q3G0, SAS, FH.
    FirmwareUpgradeSheet sheet(f.drive, 0, f.manager, QStringLiteral("/fw/LTO8_Q3G0_sas_fh.fmrz"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Generation")), QStringLiteral("LTO8"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Version")), QStringLiteral("Q3G0"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Interface")), QStringLiteral("SAS"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Form Factor")), QStringLiteral("FH"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Targets")), QStringLiteral("ULTRIUM-FH8"));
    EXPECT_EQ(sheet.findChild<QWidget *>(QStringLiteral("incompatibleBlock"))->findChild<QLabel *>(QStringLiteral("message"))->text(),
              QStringLiteral("This file targets LTO-8 Full-Height SAS drives (ULTRIUM-FH8) but the selected drive is "
                             "ULTRIUM-HH9."));
    // An LTO-5 name gives no target model, so the Targets row reads "Unknown".
    FirmwareUpgradeSheet unknown(f.drive, 0, f.manager, QStringLiteral("/fw/LTO5_G9Q2_sas_hh.fmrz"));
    EXPECT_EQ(rowValue(&unknown, QStringLiteral("Targets")), QStringLiteral("Unknown"));
}

// The demo's LTO-8 drive is full height and reports ULTRIUM-TD8: an LTO-8
// full-height file chosen by hand fits it and may be flashed; a half-height
// one does not.
TEST(FirmwareUpgradeSheet, AFullHeightFileFitsTheFullHeightDrive)
{
    // The simulated controller's drive 1 is the LTO-8 drive used here.
    test::SimController c;
    const TapeDriveRef d = c.drive(1);
    // This checks the test's premise first; if the product ID changed, the cases below would test
    // nothing meaningful.
    ASSERT_EQ(d->productID().trimmed(), QStringLiteral("ULTRIUM-TD8"));
    const struct {
        const char *screen;
        QString file;
        QStringList blocks;
        bool startEnabled;
    } cases[] = {
        {"firmware_sheet_full_height_lto8", QStringLiteral("LTO8_Q4A0_sas_fh.fmrz"), {"powerOffBlock", "timeNote"}, true},
        {"firmware_sheet_half_height_file_on_full_height_lto8", QStringLiteral("LTO8_Q4A0_sas_hh.fmrz"),
         {"incompatibleBlock", "chooseDifferentFileButton"}, false},
    };
    for (const auto &k : cases) {
        // Both files hold version Q4A0, so only the form factor in the name differs between the
        // two cases.
        FirmwareUpgradeSheet sheet(d, 1, *c.manager, containerFile(c.env, k.file, QStringLiteral("Q4A0")));
        sheet.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(blocksOf(&sheet), k.blocks) << k.screen;
        EXPECT_EQ(sheet.findChild<QPushButton *>(QStringLiteral("startButton"))->isEnabled(), k.startEnabled) << k.screen;
        EXPECT_EQ(rowValue(&sheet, QStringLiteral("Model")), QStringLiteral("Korvane LTO8 FH"));
        saveScreen(&sheet, QLatin1String(k.screen));
    }
}

// The 8-byte file picked by hand: neither Start nor Return flashes it, and
// nothing reaches ITDT or the drive.
TEST(FirmwareUpgradeSheet, AGarbageFileIsNeverFlashed)
{
    SheetFixture f;
    const QString file = firmwareFile(f.env, QStringLiteral("LTO9_S9B0_sas_hh.fmrz"), QByteArray("GARBAGE!"));
    // The pending file is set as the file picker would set it. The checks below then show that
    // rejecting the sheet starts no upgrade.
    f.manager.setPendingFirmwareURL(file);
    auto *sheet = new FirmwareUpgradeSheet(f.drive, 0, f.manager, file);
    sheet->show();
    QCoreApplication::processEvents();
    QSignalSpy finished(sheet, &QDialog::finished);
    auto *start = sheet->findChild<QPushButton *>(QStringLiteral("startButton"));
    EXPECT_FALSE(start->isEnabled());
    // A click on a disabled button does nothing, so `finished` must still be 0 afterwards.
    start->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    // Return closes the sheet as rejected, not accepted, when Start is disabled.
    QTest::keyClick(sheet, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.manager.state(), AppState::idle());
    EXPECT_FALSE(f.manager.showFirmwareUpgradeResults());
    // The check passes if the tool-call log does not exist, or if it exists but contains no
    // "ucode" call.
    QFile calls(QString::fromStdString(f.env.simDir()) + QStringLiteral("/tool-calls.log"));
    EXPECT_FALSE(calls.open(QIODevice::ReadOnly) && calls.readAll().contains("ucode"));
    // The simulated drive still reports the revision set in the fixture.
    EXPECT_EQ(f.env.chassis().load("drive0")->revision, "S9A1");
    delete sheet;
}

// The sheet is never shown; Start and the tape block follow the drive's tape status through events
// alone.
TEST(FirmwareUpgradeSheet, FollowsTheTapeAndItsButtons)
{
    SheetFixture f;
    // A loaded tape with no barcode still allows Start.
    f.drive->setTapeStatus(TapeStatus::loaded(std::nullopt));
    const QString file = containerFile(f.env, QStringLiteral("LTO9_S9B0_sas_hh.fmrz"), QStringLiteral("S9B0"));
    auto *sheet = new FirmwareUpgradeSheet(f.drive, 0, f.manager, file);
    auto *start = sheet->findChild<QPushButton *>(QStringLiteral("startButton"));
    EXPECT_TRUE(start->isEnabled());
    f.drive->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/V")));
    // The status change reaches the sheet only once events are processed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(blocksOf(sheet).contains(QStringLiteral("tapeMountedBlock")));
    f.drive->setTapeStatus(TapeStatus::loaded(std::nullopt));
    QCoreApplication::processEvents();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(blocksOf(sheet).contains(QStringLiteral("tapeMountedBlock")));

    // Cancel keeps the chosen file.
    f.manager.setPendingFirmwareURL(file);
    QSignalSpy finished(sheet, &QDialog::finished);
    sheet->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(f.manager.pendingFirmwareURL(), file);
    delete sheet;

    // Another file: the sheet closes, the picker opens a moment later.
    const Timing saved = timing();
    timing().firmwarePickerReopenDelay = std::chrono::milliseconds(1);
    QSignalSpy picker(&f.manager, &DriveManager::firmwareFilePickerRequested);
    FirmwareUpgradeSheet other(f.drive, 0, f.manager, QStringLiteral("/fw/LTO8_Q3G0_sas_fh.fmrz"));
    other.findChild<QPushButton *>(QStringLiteral("chooseDifferentFileButton"))->click();
    // If the signal was already emitted, the count check short-circuits the wait; otherwise the
    // spy waits up to 10 s.
    EXPECT_TRUE(picker.count() == 1 || picker.wait(10'000));
    timing() = saved;
}

// The firmware file panel offers the firmware file type alone.
TEST(FirmwareUpgradeSheet, FilePanelAllowsOnlyFirmwareFiles)
{
    SheetFixture f;
    // The hooks are the same ones the main window receives, so this opens the real panel.
    const WindowHooks hooks = makeWindowHooks(f.manager, f.log);
    hooks.presentFirmwareFilePicker();
    QFileDialog *panel = nullptr;
    // The panel opens asynchronously, so the test polls the top-level widgets for a visible one
    // with the panel's object name.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("firmwareFilePanel") && w->isVisible())
                panel = qobject_cast<QFileDialog *>(w);
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->nameFilters(), QStringList{QStringLiteral("Firmware files (*.fmrz)")});
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("message"))->text(),
              QStringLiteral("Choose a .fmrz firmware file for ") + f.drive->modelName());
    // Rejecting the panel must leave no pending file and must not open the upgrade sheet.
    panel->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.manager.pendingFirmwareURL());
    EXPECT_FALSE(f.manager.showFirmwareUpgradeSheet());
}

TEST(FirmwareUpdateWindow, BannerConfirmDownloadFlashRescan)
{
    // The host serves offers from a local manifest for the "demo" chassis.
    test::FirmwareHost host("demo");
    // The shared manifest service keeps a cache, and it is cleared here so an earlier test's
    // answer does not decide the drive's status.
    QCoro::waitFor(FirmwareManifestService::shared().clearCache());
    // Offering S9B0 to ULTRIUM-HH9 makes the S9A1 drive eligible for an update.
    host.serveOffer(QStringLiteral("ULTRIUM-HH9"), QStringLiteral("S9B0"), QStringLiteral("LTO9_S9B0_sas_hh.fmrz"));
    LogManager log{test::logEnvironment(host.env.root())};
    DriveManager manager(log);
    MainWindow window(manager, log, makeWindowHooks(manager, log));
    window.show();
    ContentView &content = window.contentView();
    // The demo chassis has three drives; the window must finish its scan and return to idle before
    // the test continues.
    ASSERT_TRUE(waitUntil([&] { return manager.drives().size() == 3 && manager.state() == AppState::idle(); }));
    // The scan's firmware status of the drive (read again if the scan had none).
    const TapeDriveRef drive = manager.drives().at(0);
    // The scan can finish without a firmware status. In that case the status is fetched directly
    // and set, so the banner still appears.
    if (drive->firmwareCheckStatus().kind != FirmwareCheckStatus::Kind::updateAvailable)
        drive->setFirmwareCheckStatus(QCoro::waitFor(
            FirmwareManifestService::shared().firmwareStatus(drive->productID(), drive->firmwareRevision())));
    manager.setSelectedDriveIndex(0);
    QWidget *banner = nullptr;
    // The banner's object name includes the drive's serial, one banner per drive.
    ASSERT_TRUE(waitUntil([&] {
        banner = window.findChild<QWidget *>(QStringLiteral("firmwareBanner.") + drive->serialNumber());
        return banner && banner->isVisible();
    }));
    saveScreen(&window, QStringLiteral("firmware_banner"));

    // "Update Now", then the confirmation.
    banner->findChild<QPushButton *>(QStringLiteral("firmwareBanner.update"))->click();
    ASSERT_TRUE(waitUntil([&] { return content.alertHost().currentAlert() != nullptr; }));
    EXPECT_EQ(content.alertHost().currentAlertFlag(), QStringLiteral("pendingFirmwareUpdate"));
    saveScreen(&window, QStringLiteral("firmware_update_available"), content.alertHost().currentAlert());
    QAbstractButton *install = buttonTexted(content.alertHost().currentAlert(), QStringLiteral("Download & Install"));
    ASSERT_TRUE(install);
    install->click();
    // A fast update may finish before the checking flag is seen, so results already shown also
    // count.
    ASSERT_TRUE(waitUntil([&] { return manager.isFirmwareChecking(); }) || manager.showFirmwareUpgradeResults());
    saveScreen(&window, QStringLiteral("firmware_installing"));
    // Both conditions are required: the results are shown and the checking flag has dropped.
    ASSERT_TRUE(waitUntil([&] { return manager.showFirmwareUpgradeResults() && !manager.isFirmwareChecking(); }));
    ASSERT_TRUE(waitUntil([&] { return content.alertHost().currentAlert() != nullptr; }));
    saveScreen(&window, QStringLiteral("firmware_update_complete"), content.alertHost().currentAlert());
    // After a completed update the manager asks for a rescan before the new revision is read.
    EXPECT_TRUE(manager.firmwareUpgradeNeedsScan());
    QAbstractButton *done = buttonTexted(content.alertHost().currentAlert(), QStringLiteral("Done"));
    ASSERT_TRUE(done);
    done->click();

    // The rescan shows the new revision.
    QCoro::waitFor(manager.scanForDrives());
    EXPECT_EQ(manager.drives().at(0)->firmwareRevision(), QStringLiteral("S9B0"));
    QFile file(log.logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // These lines come from the session log file, not from the UI: the exit status, the tool's
    // progress line, and the drive's new revision next to its serial.
    EXPECT_TRUE(text.contains(QStringLiteral("[OK]   Firmware update completed (exit 0).")));
    EXPECT_TRUE(text.contains(QStringLiteral("] [SCSI] itdt ucode: Downloading microcode ... 100%")));
    EXPECT_TRUE(text.contains(QStringLiteral("FW:S9B0 S/N:10WT019000")));
    // For a reader of the test's output: the firmware lines of the session log.
    for (const QString &line : text.split(u'\n'))
        if (line.contains(QLatin1String("Firmware")) || line.contains(QLatin1String("itdt")))
            std::printf("session log: %s\n", qPrintable(line));
}

// An image the drive refuses ends in the result alert under a failure title
// with the failure sign, its summary naming the exit code; the drive keeps
// its firmware.
TEST(FirmwareUpdateWindow, ARefusedImageIsToldAsAFailure)
{
    // No firmware host is used here; the file is handed straight to the manager.
    test::QtTestEnvironment env("demo");
    LogManager log{test::logEnvironment(env.root())};
    DriveManager manager(log);
    MainWindow window(manager, log, makeWindowHooks(manager, log));
    window.show();
    ContentView &content = window.contentView();
    ASSERT_TRUE(waitUntil([&] { return manager.drives().size() == 3 && manager.state() == AppState::idle(); }));
    manager.setSelectedDriveIndex(0);
    const TapeDriveRef drive = manager.drives().at(0);
    const QString previous = drive->firmwareRevision();
    // No image length in its header: the drive takes none of it.
    const QString file = firmwareFile(env, QStringLiteral("LTO9_S9B0_sas_hh.fmrz"), QByteArray(300 * 1024, '\0'));
    // The banner and the sheet are bypassed: `upgradeFirmware` runs with the drive's identity and
    // is awaited.
    QCoro::waitFor(manager.upgradeFirmware(file, DriveIdentity::of(drive)));
    ASSERT_TRUE(manager.showFirmwareUpgradeResults());
    EXPECT_FALSE(manager.firmwareUpgradeSucceeded());
    ASSERT_TRUE(waitUntil([&] { return content.alertHost().currentAlert() != nullptr; }));
    AlertDialog *alert = content.alertHost().currentAlert();
    EXPECT_EQ(content.alertHost().currentAlertFlag(), QStringLiteral("showFirmwareUpgradeResults"));
    EXPECT_EQ(alert->title(), QStringLiteral("Firmware Update Failed"));
    EXPECT_EQ(alert->icon(), AlertIcon::failure);
    // The message names exit code 1 and repeats the revision read before the attempt.
    EXPECT_EQ(alert->message(), QStringLiteral("Update failed (exit code 1).\nPrevious firmware: ") + previous);
    QStringList buttons;
    for (const AlertButton &b : alert->buttons())
        buttons << b.text;
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Scan for Drives"), QStringLiteral("Submit to Support"),
                                    QStringLiteral("Done")}));
    saveScreen(&window, QStringLiteral("firmware_update_refused"), alert);
    // The simulated chassis still holds the earlier revision after the refusal.
    EXPECT_EQ(env.chassis().load("drive0")->revision, previous.toStdString());
}
