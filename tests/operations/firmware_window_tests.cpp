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

QStringList blocksOf(QWidget *sheet)
{
    QStringList shown;
    for (const char *name : {"parseNote", "incompatibleBlock", "chooseDifferentFileButton", "sameVersionBlock",
                             "tapeMountedBlock", "powerOffBlock", "timeNote"})
        for (QWidget *w : sheet->findChildren<QWidget *>(QLatin1String(name)))
            if (w->isVisibleTo(sheet)) {
                shown << QLatin1String(name);
                break;
            }
    return shown;
}

struct SheetFixture {
    test::QtTestEnvironment env{"demo"};
    LogManager log{test::logEnvironment(env.root())};
    DriveManager manager{log};
    TapeDriveRef drive;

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
        manager.setDrives({drive});
        manager.setSelectedDriveIndex(0);
    }
};

}  // namespace

TEST(FirmwareUpgradeSheet, WhatTheFileAndTheDriveShow)
{
    struct Case {
        const char *screen;
        QString file;
        QString serial;
        bool mounted;
        QStringList blocks;
        bool startEnabled;
    } cases[] = {
        {"firmware_sheet_compatible", QStringLiteral("/fw/LTO9_S9B0_sas_hh.fmrz"), QStringLiteral("10WT019000"), false,
         {"powerOffBlock", "timeNote"}, true},
        {"firmware_sheet_unparsed", QStringLiteral("/fw/update.fmrz"), QStringLiteral("10WT019000"), false,
         {"parseNote", "powerOffBlock", "timeNote"}, true},
        {"firmware_sheet_incompatible", QStringLiteral("/fw/LTO8_Q3G0_sas_fh.fmrz"), QStringLiteral("10WT019000"), false,
         {"incompatibleBlock", "chooseDifferentFileButton"}, false},
        {"firmware_sheet_same_version", QStringLiteral("/fw/LTO9_s9a1_sas_hh.fmrz"), QString(), false,
         {"sameVersionBlock", "powerOffBlock", "timeNote"}, true},
        {"firmware_sheet_same_version_incompatible", QStringLiteral("/fw/LTO9_S9A1_sas_fh.fmrz"), QStringLiteral("X"),
         false, {"incompatibleBlock", "chooseDifferentFileButton"}, false},
        {"firmware_sheet_unknown_target", QStringLiteral("/fw/LTO5_G9Q2_sas_hh.fmrz"), QStringLiteral("X"), false,
         {"powerOffBlock", "timeNote"}, true},
        {"firmware_sheet_mounted", QStringLiteral("/fw/LTO9_S9B0_sas_hh.fmrz"), QStringLiteral("X"), true,
         {"tapeMountedBlock", "powerOffBlock", "timeNote"}, false},
    };
    for (const auto &c : cases) {
        SheetFixture f;
        f.drive->setSerialNumber(c.serial);
        f.drive->setTapeStatus(c.mounted ? TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/ARCHIVE"))
                                         : TapeStatus::loaded(QStringLiteral("KZ0001L9")));
        FirmwareUpgradeSheet sheet(f.drive, 0, f.manager, c.file);
        sheet.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(blocksOf(&sheet), c.blocks) << c.screen;
        EXPECT_EQ(sheet.findChild<QPushButton *>(QStringLiteral("startButton"))->isEnabled(), c.startEnabled) << c.screen;
        EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("headerTitle"))->text(),
                  QStringLiteral(u"Upgrade Firmware — Drive1 (3)"));
        EXPECT_EQ(rowValue(&sheet, QStringLiteral("S/N")), c.serial.isEmpty() ? QStringLiteral(u"—") : c.serial);
        EXPECT_EQ(rowValue(&sheet, QStringLiteral("Model")), QStringLiteral("Korvane LTO9 HH"));
        EXPECT_EQ(rowValue(&sheet, QStringLiteral("File")), QFileInfo(c.file).fileName());
        saveScreen(&sheet, QLatin1String(c.screen));
    }

    // The rows read from the file's name, and the warning texts.
    SheetFixture f;
    FirmwareUpgradeSheet sheet(f.drive, 0, f.manager, QStringLiteral("/fw/LTO8_Q3G0_sas_fh.fmrz"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Generation")), QStringLiteral("LTO8"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Version")), QStringLiteral("Q3G0"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Interface")), QStringLiteral("SAS"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Form Factor")), QStringLiteral("FH"));
    EXPECT_EQ(rowValue(&sheet, QStringLiteral("Targets")), QStringLiteral("ULTRIUM-FH8"));
    EXPECT_EQ(sheet.findChild<QWidget *>(QStringLiteral("incompatibleBlock"))->findChild<QLabel *>(QStringLiteral("message"))->text(),
              QStringLiteral("This file targets LTO-8 Full-Height SAS drives (ULTRIUM-FH8) but the selected drive is "
                             "ULTRIUM-HH9."));
    FirmwareUpgradeSheet unknown(f.drive, 0, f.manager, QStringLiteral("/fw/LTO5_G9Q2_sas_hh.fmrz"));
    EXPECT_EQ(rowValue(&unknown, QStringLiteral("Targets")), QStringLiteral("Unknown"));
}

TEST(FirmwareUpgradeSheet, FollowsTheTapeAndItsButtons)
{
    SheetFixture f;
    f.drive->setTapeStatus(TapeStatus::loaded(std::nullopt));
    auto *sheet = new FirmwareUpgradeSheet(f.drive, 0, f.manager, QStringLiteral("/fw/LTO9_S9B0_sas_hh.fmrz"));
    auto *start = sheet->findChild<QPushButton *>(QStringLiteral("startButton"));
    EXPECT_TRUE(start->isEnabled());
    f.drive->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/V")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(blocksOf(sheet).contains(QStringLiteral("tapeMountedBlock")));
    f.drive->setTapeStatus(TapeStatus::loaded(std::nullopt));
    QCoreApplication::processEvents();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(blocksOf(sheet).contains(QStringLiteral("tapeMountedBlock")));

    // Cancel keeps the chosen file.
    f.manager.setPendingFirmwareURL(QStringLiteral("/fw/LTO9_S9B0_sas_hh.fmrz"));
    QSignalSpy finished(sheet, &QDialog::finished);
    sheet->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(f.manager.pendingFirmwareURL(), QStringLiteral("/fw/LTO9_S9B0_sas_hh.fmrz"));
    delete sheet;

    // Another file: the sheet closes, the picker opens a moment later.
    const Timing saved = timing();
    timing().firmwarePickerReopenDelay = std::chrono::milliseconds(1);
    QSignalSpy picker(&f.manager, &DriveManager::firmwareFilePickerRequested);
    FirmwareUpgradeSheet other(f.drive, 0, f.manager, QStringLiteral("/fw/LTO8_Q3G0_sas_fh.fmrz"));
    other.findChild<QPushButton *>(QStringLiteral("chooseDifferentFileButton"))->click();
    EXPECT_TRUE(picker.count() == 1 || picker.wait(10'000));
    timing() = saved;
}

// The firmware file panel offers the firmware file type alone.
TEST(FirmwareUpgradeSheet, FilePanelAllowsOnlyFirmwareFiles)
{
    SheetFixture f;
    const WindowHooks hooks = makeWindowHooks(f.manager, f.log);
    hooks.presentFirmwareFilePicker();
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("firmwareFilePanel") && w->isVisible())
                panel = qobject_cast<QFileDialog *>(w);
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->nameFilters(), QStringList{QStringLiteral("Firmware files (*.fmrz)")});
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("message"))->text(),
              QStringLiteral("Choose a .fmrz firmware file for ") + f.drive->modelName());
    panel->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.manager.pendingFirmwareURL());
    EXPECT_FALSE(f.manager.showFirmwareUpgradeSheet());
}

TEST(FirmwareUpdateWindow, BannerConfirmDownloadFlashRescan)
{
    test::FirmwareHost host("demo");
    QCoro::waitFor(FirmwareManifestService::shared().clearCache());
    host.serveOffer(QStringLiteral("ULTRIUM-HH9"), QStringLiteral("S9B0"), QStringLiteral("LTO9_S9B0_sas_hh.fmrz"));
    LogManager log{test::logEnvironment(host.env.root())};
    DriveManager manager(log);
    MainWindow window(manager, log, makeWindowHooks(manager, log));
    window.show();
    ContentView &content = window.contentView();
    ASSERT_TRUE(waitUntil([&] { return manager.drives().size() == 3 && manager.state() == AppState::idle(); }));
    // The scan's firmware status of the drive (read again if the scan had none).
    const TapeDriveRef drive = manager.drives().at(0);
    if (drive->firmwareCheckStatus().kind != FirmwareCheckStatus::Kind::updateAvailable)
        drive->setFirmwareCheckStatus(QCoro::waitFor(
            FirmwareManifestService::shared().firmwareStatus(drive->productID(), drive->firmwareRevision())));
    manager.setSelectedDriveIndex(0);
    QWidget *banner = nullptr;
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
    ASSERT_TRUE(waitUntil([&] { return manager.isFirmwareChecking(); }) || manager.showFirmwareUpgradeResults());
    saveScreen(&window, QStringLiteral("firmware_installing"));
    ASSERT_TRUE(waitUntil([&] { return manager.showFirmwareUpgradeResults() && !manager.isFirmwareChecking(); }));
    ASSERT_TRUE(waitUntil([&] { return content.alertHost().currentAlert() != nullptr; }));
    saveScreen(&window, QStringLiteral("firmware_update_complete"), content.alertHost().currentAlert());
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
    EXPECT_TRUE(text.contains(QStringLiteral("[OK]   Firmware update completed (exit 0).")));
    EXPECT_TRUE(text.contains(QStringLiteral("] [SCSI] itdt ucode: Downloading microcode ... 100%")));
    EXPECT_TRUE(text.contains(QStringLiteral("FW:S9B0 S/N:10WT019000")));
    // For a reader of the test's output: the firmware lines of the session log.
    for (const QString &line : text.split(u'\n'))
        if (line.contains(QLatin1String("Firmware")) || line.contains(QLatin1String("itdt")))
            std::printf("session log: %s\n", qPrintable(line));
}
