// The confirmation sheet in front of the drive tests that run through ITDT
// (host validation, run test, full write, head fault diagnostics): it names
// the drive, warns about a missing or mounted tape and the erasure, shows
// how long the test takes, asks whether the tape carries an LTFS partition,
// makes the user acknowledge the erasure, asks on LTO-9 drives what the
// drive's display shows, and starts the test's run entry after it closed.
// It changes nothing on the drive itself and follows the drive record live;
// its own choices start afresh each time it is opened.
#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <functional>

#include "app/drive_manager.h"
#include "operations/drive_test_sheet_model.h"

class AlertDialog;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class HostValidationSheet : public QDialog {
    Q_OBJECT
public:
    // The test's run on the controller, on the drive the sheet was opened for.
    using RunEntry = std::function<QCoro::Task<>(DriveManager &, bool tapeIsPartitioned, DriveIdentity drive)>;

    HostValidationSheet(TapeDriveRef drive, int driveIndex, DriveManager &driveManager, DriveTestMode mode,
                        RunEntry runEntry, QWidget *parent = nullptr);

    DriveTestMode mode() const { return mode_; }
    CharacterisationState characterisationState() const { return characterisationState_; }
    bool dataEraseConfirmed() const { return dataEraseConfirmed_; }
    bool tapeIsPartitioned() const { return tapeIsPartitioned_; }
    // Whether Start is enabled now.
    bool canStart() const;
    // The drive the sheet was opened for, taken when it opened.
    const DriveIdentity &driveIdentity() const { return identity_; }
    // Start found that drive gone or no longer at its place in the list: the
    // sheet says so and starts nothing.
    bool driveChanged() const { return driveChanged_; }
    // The wipe confirmation while it is shown.
    AlertDialog *wipeConfirmation() const { return wipeConfirm_; }

    // The answers and toggles, as the user sets them.
    void setCharacterisationState(CharacterisationState state);
    void setDataEraseConfirmed(bool confirmed);
    void setTapeIsPartitioned(bool partitioned);

    // As wide as the sheet is, as tall as its content, within the window
    // it belongs to (or the screen).
    QSize sizeHint() const override;

    // The Start button: asks first when the partition flag is kept for a tape
    // detected as LTFS-formatted, else starts at once. Refused while the
    // sheet's drive is not the one at its place in the list.
    void start();
    // Closes the sheet, then starts the run with the partition flag on the
    // sheet's drive; refused as Start is.
    void startTest();

private:
    void refresh();
    void refreshWarnings();
    void refreshCharacterisation();
    void showWipeConfirmation();
    // True (the refusal shown and logged, Start disabled) when the sheet's
    // drive is gone or another drive sits at its place.
    bool refuseChangedDrive();

    TapeDriveRef drive_;
    int driveIndex_;
    DriveManager &driveManager_;
    DriveTestMode mode_;
    RunEntry runEntry_;
    DriveIdentity identity_;
    bool driveChanged_ = false;

    CharacterisationState characterisationState_;
    bool dataEraseConfirmed_ = false;
    bool tapeIsPartitioned_;

    QScrollArea *scroll_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *model_ = nullptr;
    QLabel *serial_ = nullptr;
    QLabel *firmware_ = nullptr;
    QLabel *status_ = nullptr;
    QList<QPair<drivetestsheet::Notice, QWidget *>> warningBoxes_;
    QLabel *duration_ = nullptr;
    QWidget *characterisationGroup_ = nullptr;
    QList<QPair<CharacterisationState, QLabel *>> radioMarks_;
    QList<QPair<drivetestsheet::Notice, QWidget *>> adviceBoxes_;
    QCheckBox *partitionToggle_ = nullptr;
    QLabel *badge_ = nullptr;
    QLabel *partitionNote_ = nullptr;
    QCheckBox *eraseToggle_ = nullptr;
    QWidget *driveChangedBox_ = nullptr;
    QPushButton *startButton_ = nullptr;
    AlertDialog *wipeConfirm_ = nullptr;
};
