// The confirmation sheet between picking a firmware file by hand and flashing
// it: the drive, what the file's name tells, the warnings (a file that cannot
// be flashed at all, another drive model, the same version, a mounted tape,
// the power), and the buttons that start the update, choose another file or
// cancel. Start is enabled only for a readable firmware container whose name
// names the drive at hand; Return and Escape answer Cancel. Apart from the
// file's check, made once when the sheet opens, it keeps no state of its own:
// everything is recomputed whenever the drive changes.
#pragma once

#include <QDialog>
#include <optional>

#include "app/drive_manager.h"
#include "tools/itdt_command_runner.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class FirmwareUpgradeSheet : public QDialog {
    Q_OBJECT
public:
    FirmwareUpgradeSheet(TapeDriveRef drive, int driveIndex, DriveManager &driveManager, QString firmwareFile,
                         QWidget *parent = nullptr);

    // The derived values the view shows.
    std::optional<QString> compatibilityWarning() const;
    bool incompatible() const { return compatibilityWarning().has_value(); }
    bool sameVersion() const;
    bool tapeMounted() const;
    // Why the file must not be flashed at all (unreadable, not a container a
    // drive takes, a name that names no drive); Start stays disabled then.
    const std::optional<QString> &fileProblem() const { return fileProblem_; }
    // Start found the drive the sheet was opened for gone or no longer at its
    // place in the list: the sheet says so and flashes nothing.
    bool driveChanged() const { return driveChanged_; }

private:
    void rebuild();
    void startUpgrade();
    void chooseDifferentFile();

    TapeDriveRef drive_;
    int driveIndex_;
    DriveIdentity identity_;  // taken when the sheet opened
    bool driveChanged_ = false;
    QWidget *driveChangedBlock_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    DriveManager &driveManager_;
    QString firmwareFile_;
    std::optional<ITDTCommandRunner::FirmwareFileInfo> firmwareInfo_;
    std::optional<QString> fileProblem_;
    QVBoxLayout *content_ = nullptr;
    QPushButton *startButton_ = nullptr;
};
