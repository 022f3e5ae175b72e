// What the main window calls of this folder (see ui/window_hooks.h).
// Firmware update: the predicate, the check, the download, the file picker, the banners and the upgrade sheet.
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

#include "operations/firmware_upgrade_sheet.h"
#include "ui/window_hooks.h"

namespace {

// The firmware file panel, shown on its own (not attached to the window);
// its answer goes back to the controller. Cancel changes nothing.
void showFirmwareFilePanel(DriveManager &driveManager, const QString &title, const QString &message)
{
    auto *panel = new QFileDialog(nullptr, title);
    panel->setObjectName(QStringLiteral("firmwareFilePanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);  // the message row below
    panel->setFileMode(QFileDialog::ExistingFile);
    // Firmware files alone: the panel offers no other type.
    panel->setNameFilters({QStringLiteral("Firmware files (*.fmrz)")});
    if (auto *grid = qobject_cast<QGridLayout *>(panel->layout())) {
        auto *note = new QLabel(message, panel);
        note->setObjectName(QStringLiteral("message"));
        note->setTextFormat(Qt::PlainText);
        grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
    }
    QPointer<DriveManager> manager(&driveManager);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, manager](int result) {
        if (!manager)
            return;
        const QStringList files = panel->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            manager->firmwarePickerCompletion(files.first());
        else
            manager->firmwarePickerCompletion(std::nullopt);
    });
    panel->open();
}

}  // namespace

void installFirmwareHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager)
{
    Q_UNUSED(logManager);
    DriveManager *dm = &driveManager;
    hooks.canUpgradeFirmware = [dm] { return dm->canUpgradeFirmware(); };
    hooks.checkFirmware = [dm] { return dm->checkFirmware(); };
    hooks.downloadAndInstallPendingFirmware = [dm] { return dm->downloadAndInstallPendingFirmware(); };
    hooks.presentFirmwareFilePicker = [dm] { dm->presentFirmwareFilePicker(); };
    hooks.firmwareBannerDrives = [dm] { return dm->firmwareBannerDrives(); };
    hooks.dismissFirmwareBanner = [dm](const QString &serial, const QString &version) {
        dm->dismissFirmwareBanner(serial, version);
    };
    hooks.firmwareUpgradeSheet = [](const SheetRequest &r) -> QDialog * {
        if (!r.drive || !r.firmwareFile)
            return nullptr;
        return new FirmwareUpgradeSheet(r.drive, r.driveIndex, r.driveManager, *r.firmwareFile, r.parent);
    };
    // One panel per request, whoever asked (the check, an alert, the sheet);
    // connected once per controller.
    if (!dm->property("firmwareFilePanel").toBool()) {
        dm->setProperty("firmwareFilePanel", true);
        QObject::connect(dm, &DriveManager::firmwareFilePickerRequested, dm,
                         [dm](const QString &title, const QString &message) { showFirmwareFilePanel(*dm, title, message); });
    }
}
