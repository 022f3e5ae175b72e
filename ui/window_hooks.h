// The window's hooks into the operations, sheets and settings pages that
// other folders provide (tape operations, drive tests, firmware update,
// support). The toolbar, the action panel, the alert host and the settings
// window call them; an empty hook means the feature is not built in: its
// predicate reads false, its controls are disabled, its alert buttons are
// disabled, a flag raised for its sheet is cleared again with a warning in
// the log and its settings page is not shown. Nothing ever pretends to
// succeed.
//
// Each folder fills its own hooks in its own install function, called by
// `makeWindowHooks` (ui/window_hooks.cpp):
//   operations/tape_operation_hooks.cpp  installTapeOperationHooks
//   operations/drive_test_hooks.cpp      installDriveTestHooks
//   operations/firmware_hooks.cpp        installFirmwareHooks
//   support/support_hooks.cpp            installSupportHooks
// for example
//   hooks.canEjectTape = [&dm] { return dm.canEjectTape(); };
//   hooks.ejectTape = [&dm] { return dm.ejectTape(); };
//   hooks.formatSheet = [](const SheetRequest &r) -> QDialog * {
//       return new FormatTapeSheet(r.drive, r.driveIndex, r.driveManager, r.parent); };
//
// Sheets are window-modal QDialogs that the alert host opens with open(). The
// host clears the sheet's flag when the dialog finishes, and closes the
// dialog (reject) when its flag is cleared or its drive is no longer the one
// it opened for (another drive selected, the drive gone).
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <initializer_list>
#include <optional>

#include "app/drive_manager.h"
#include "device/drive_test_mode.h"

class QDialog;
class QWidget;

struct SheetRequest {
    DriveManager &driveManager;
    LogManager &logManager;
    TapeDriveRef drive;  // the sheet's drive; null for the support sheet
    int driveIndex = -1;
    std::optional<DriveTestMode> testMode;   // test sheets
    std::optional<QString> firmwareFile;     // firmware upgrade sheet
    QWidget *parent = nullptr;               // the window (or the sheet) it is modal to
};
using SheetFactory = std::function<QDialog *(const SheetRequest &)>;
// A settings page, made as a child of the settings window.
using PageFactory = std::function<QWidget *(QWidget *parent)>;

using Predicate = std::function<bool()>;
using Operation = std::function<QCoro::Task<>()>;
using DriveOperation = std::function<QCoro::Task<>(std::optional<int> driveIndex)>;

struct WindowHooks {
    // Tape operations and LTFS.
    Predicate canUnloadTape, canUnmountTape, canEjectTape, canFormatTape, canCheckRepairTape, canRetrieveLog;
    Operation loadTapeOnly, unloadTapeOnly, mountSelectedTape, ejectTape, confirmFormatOverwrite;
    DriveOperation retrieveLog, mountTape;
    SheetFactory formatSheet, checkRepairSheet;
    // The settings window's page of the LTFS installation.
    PageFactory ltfsSettingsPage;

    // Drive tests.
    Predicate canRunDriveTest, canResetTDS;
    // resetTDS: the answer "Reset TDS" of its question, on the drive the
    // question was raised for.
    Operation resetTDS, continueHostValidationAfterWipe, continueRunTestAfterWipe, continueFullWriteAfterWipe;
    std::function<void()> cancelPartitionedHostValidation, cancelPartitionedRunTest, cancelPartitionedFullWrite;
    // Default: hands the answer to the test waiting in
    // DriveManager::insertTapeContinuation and forgets the waiting point.
    std::function<void(bool)> answerInsertTapePrompt;
    SheetFactory testSheet;  // request.testMode names the test

    // Firmware update.
    Predicate canUpgradeFirmware;
    Operation checkFirmware, downloadAndInstallPendingFirmware;
    std::function<void()> presentFirmwareFilePicker;
    // Default: the drives whose firmware status offers an update whose key
    // (serial "_" latest) was not dismissed, in drive order.
    std::function<QList<QPair<int, TapeDriveRef>>()> firmwareBannerDrives;
    // Default: adds serial "_" version to DriveManager::dismissedFirmwareKeys.
    std::function<void(const QString &serialNumber, const QString &version)> dismissFirmwareBanner;
    SheetFactory firmwareUpgradeSheet;  // request.firmwareFile is the file

    // Support.
    SheetFactory supportSheet;
};

// True when the predicate exists and holds.
inline bool holds(const Predicate &predicate)
{
    return predicate && predicate();
}

// The hooks of the built-in folders, with the defaults above filled in.
WindowHooks makeWindowHooks(DriveManager &driveManager, LogManager &logManager);
// Fills the defaults of the hooks a folder left empty.
void fillDefaultHooks(WindowHooks &hooks, DriveManager &driveManager);

// Each folder's part of makeWindowHooks.
void installTapeOperationHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager);
void installDriveTestHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager);
void installFirmwareHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager);
void installSupportHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager);

// Starts an operation as a task on the main thread after the caller returned,
// bound to `owner`, the object it works on (the controller): it does not start
// once `owner` is gone. Nobody keeps or cancels a started task; the
// controller's operations find their controller and drive again after every
// wait.
void startTask(const QObject &owner, Operation operation);

// The controls' shared pieces. Whether `state` is one of `kinds` on the
// selected drive (for the tests also the given mode): a control's activity.
bool runsOnSelectedDrive(const DriveManager &driveManager, std::initializer_list<AppState::Kind> kinds);
bool testRunsOnSelectedDrive(const DriveManager &driveManager, DriveTestMode mode);
// Starts Unload when canUnloadTape holds at the moment the task runs, else
// Load; bound to `owner` like startTask. The task keeps its own copies of the
// three hooks, so it does not read the window's hooks after the click.
void startLoadOrUnload(const QObject &owner, const WindowHooks &hooks);
