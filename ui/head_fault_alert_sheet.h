// The head-fault alert sheet: warns that a drive reported a head element
// fault, explains the two diagnostic steps, links to support by e-mail, and
// lets the user choose the drive for the diagnostics (the faulted drive
// chosen in advance). The list is the controller's drive list of the moment
// it is drawn (the sheet may open during a scan); the chosen drive moves with
// its serial number and is cleared when it is gone. "Proceed" hands the
// chosen drive to the head-fault test sheet; "Dismiss" closes without doing
// anything.
#pragma once

#include <QDialog>
#include <QList>

#include "app/drive_manager.h"

class QPushButton;
class QVBoxLayout;

class HeadFaultAlertSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;

    HeadFaultAlertSheet(QString faultedDriveSerial, QString driveName, QString summary, DriveManager &driveManager,
                        QWidget *parent = nullptr);

    // The drives offered: the controller's list now.
    const TapeDriveList &drives() const { return driveManager_.drives(); }
    TapeDriveRef selectedDrive() const { return selectedDrive_; }
    void selectDrive(const TapeDriveRef &drive);
    QPushButton *proceedButton() const { return proceed_; }
    QPushButton *dismissButton() const { return dismiss_; }

    void proceed();
    // Opens a new message to support in the mail program.
    void emailSupport();
    // "mailto:ADDRESS?subject=KorvaneZentrel2%20detected%20possible%20head%20fault".
    static QString supportLink(const QString &address);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildRows();
    // A new drive list: the chosen drive found again (its record, else its
    // serial number) or cleared; a preselection still owed is made.
    void followDrives();
    // The faulted drive, else the first; none without drives.
    void preselect();

    QString faultedDriveSerial_;
    QString driveName_;
    QString summary_;
    DriveManager &driveManager_;
    TapeDriveRef selectedDrive_;
    // Shown while the list was empty: the preselection waits for drives.
    bool preselectionOwed_ = false;
    QVBoxLayout *rows_ = nullptr;
    QWidget *rowsBox_ = nullptr;
    QPushButton *proceed_ = nullptr;
    QPushButton *dismiss_ = nullptr;
};
