// The alert host: the one place where the main window turns DriveManager's
// flags into alerts and sheets. Its table holds one presentation per flag, in
// the order the window attaches them (format group, test group, maintenance
// group, firmware group, head-fault group, support sheet). Raised flags are
// presented one at a time in that order: at most one sheet and one alert are
// up, an alert above an open sheet. Dialogs open window-modal with open().
//
// A button runs its action and then the window's write of false to the flag
// (which some presentations drop, so that only DriveManager ends them); the
// alert stays up while its flag still holds.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "ui/alert_dialog.h"
#include "ui/window_hooks.h"

class BoolFlag;
class QDialog;
class QWidget;

struct Presentation {
    enum class Kind { alert, sheet };

    QString flag;   // the DriveManager field (or "showSupportSheet")
    QString group;  // formatSheetsAndAlerts, testSheetsAndAlerts, maintenanceAlerts, firmwareAlerts, headFaultAlerts, supportSheet
    Kind kind = Kind::alert;
    std::function<bool()> isPresented;
    std::function<void()> writeFalse;  // the window's write when the alert or sheet closes

    // Alerts.
    std::function<QString()> title;
    std::function<QString()> message;
    std::function<QList<AlertButton>()> buttons;
    // Null: a warning when a button is destructive, else information.
    std::function<AlertIcon()> icon;

    // Sheets: the drive the sheet is for (none: no content) and the dialog.
    struct Target {
        TapeDriveRef drive;  // null when the sheet needs no drive
        int driveIndex = -1;
        bool followsSelection = true;  // closes when another drive is selected
    };
    std::function<std::optional<Target>()> target;
    std::function<QDialog *(const Target &, QWidget *parent)> openSheet;  // null: not built in
};

class AlertHost : public QObject {
    Q_OBJECT
public:
    AlertHost(DriveManager &driveManager, LogManager &logManager, WindowHooks &hooks, BoolFlag &showSupportSheet,
              QWidget *window);
    ~AlertHost() override;

    const QList<Presentation> &presentations() const { return presentations_; }
    const Presentation *find(const QString &flag) const;

    AlertDialog *currentAlert() const { return alert_; }
    QDialog *currentSheet() const { return sheet_; }
    QString currentAlertFlag() const { return alertIndex_ >= 0 ? presentations_[alertIndex_].flag : QString(); }
    QString currentSheetFlag() const { return sheetIndex_ >= 0 ? presentations_[sheetIndex_].flag : QString(); }

    // Brings the dialogs in line with the flags now (normally done once per
    // event-loop turn after a change).
    void sync();

private:
    void schedule();
    void syncSheet();
    void syncAlert();
    void closeSheet();
    void closeAlert();
    void pressed(int index);

    DriveManager &driveManager_;
    QWidget *window_;
    QList<Presentation> presentations_;
    QPointer<AlertDialog> alert_;
    int alertIndex_ = -1;
    QPointer<QDialog> sheet_;
    int sheetIndex_ = -1;
    Presentation::Target sheetTarget_;
    QString sheetSerial_;
    std::uint64_t sheetEntry_ = 0;
    bool scheduled_ = false;
};

// The presentations of the main window, in table order.
QList<Presentation> windowPresentations(DriveManager &driveManager, LogManager &logManager, WindowHooks &hooks,
                                        BoolFlag &showSupportSheet);

// "Tape "NAME" on MODEL was formatted successfully. Mount it now?"
QString formatCompleteMessage(const DriveManager &driveManager);
// The four lines of "Firmware Update Available"; empty unless an update is pending.
QString firmwareUpdateMessage(const DriveManager &driveManager);
// The message of "Partition Wipe Failed".
QString partitionWipeFailedMessage(const DriveManager &driveManager);
// The mailto link of "Email Support" (none when it cannot be built).
std::optional<QUrl> emailSupportLink(const DriveManager &driveManager, const QString &supportAddress);
