// The application delegate: hands last launch's crash records over as crash
// reports, and asks before quitting while an operation runs.
#pragma once

#include <QObject>
#include <QPointer>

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

    // The quit guard: true quits now. Idle, in error or before the main
    // window was shown: true at once. Otherwise a warning alert asks, and only
    // "Quit Anyway" quits.
    bool applicationShouldTerminate(QWidget *alertParent = nullptr);
};
