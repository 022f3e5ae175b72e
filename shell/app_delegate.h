// The application delegate: hands last launch's crash records over as crash
// reports, and asks before quitting while an operation runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractButton;
class QMessageBox;

class DriveManager;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Set when the main window's content is first shown; read by the quit guard.
    QPointer<DriveManager> driveManager;

    // Turns the crash records that earlier launches left in the spool into
    // crash report files in "CrashReports" of the logs root.
    void applicationDidFinishLaunching();

    // Whether a quit must be asked about: the main window was shown and an
    // operation runs (not idle, not in error).
    bool mustAskBeforeQuit() const;

    // The quit guard: when a quit must be asked about, opens the warning
    // alert over `alertParent` (window-modal, the event loop keeps running)
    // and calls `answer` with true only for "Quit Anyway"; otherwise calls
    // `answer(true)` at once. Returns the alert, or null when none opened.
    QMessageBox *askBeforeQuit(QWidget *alertParent, std::function<void(bool)> answer);

    // The same question answered before returning, for the session manager,
    // which needs the answer within its call.
    bool applicationShouldTerminate(QWidget *alertParent = nullptr);

private:
    QMessageBox *quitQuestion(QWidget *alertParent, QAbstractButton **quitAnyway) const;
};
