// The application: the session log, the delegate and the controller, made in
// that order and kept for the life of the process, and the two windows. Every
// way a user can quit (closing the main window, the Quit action, the desktop
// session ending) goes through the delegate's quit guard.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "shell/app_delegate.h"
#include "app/drive_manager.h"
#include "app/log_manager.h"

class MainWindow;
class SettingsWindow;
class QSessionManager;

class KorvaneZentrel2App : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Quit once the launch scan has ended (tests and the demo check).
        bool quitAfterLaunch = false;
        // Ends the event loop; tests count the calls instead.
        std::function<void()> quit;
    };

    KorvaneZentrel2App();
    explicit KorvaneZentrel2App(Options options, QObject *parent = nullptr);
    ~KorvaneZentrel2App() override;

    LogManager &logManager() { return *logManager_; }
    DriveManager &driveManager() { return *driveManager_; }
    AppDelegate &delegate() { return delegate_; }
    MainWindow &mainWindow() { return *mainWindow_; }
    SettingsWindow &settingsWindow() { return *settingsWindow_; }

    // Shows the main window; its first appearance starts the launch.
    void show();
    void showSettings();
    // The Quit action: the guard, then the end of the application.
    void requestQuit();

private:
    // True when the application may end now. Otherwise the quit question
    // is open (once) and "Quit Anyway" ends the application later.
    bool confirmQuit();
    void quitNow();
    void commitData(QSessionManager &manager);

    Options options_;
    std::unique_ptr<LogManager> logManager_;
    AppDelegate delegate_;
    std::unique_ptr<DriveManager> driveManager_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    bool quitting_ = false;
    QPointer<QMessageBox> quitQuestion_;
};
