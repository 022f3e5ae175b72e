// The main window: the content view, and the menu with the settings and the
// quit action. Closing it quits the application once the quit guard agrees.
#pragma once

#include <QMainWindow>
#include <functional>

#include "ui/window_hooks.h"

class ContentView;
class QAction;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 1260;
    static constexpr int kDefaultHeight = 895;

    MainWindow(DriveManager &driveManager, LogManager &logManager, WindowHooks hooks, QWidget *parent = nullptr);

    ContentView &contentView() const { return *content_; }
    QAction &quitAction() const { return *quitAction_; }
    QAction &settingsAction() const { return *settingsAction_; }

    // Asked before the window closes; false keeps it open.
    void setCloseGuard(std::function<bool()> guard) { closeGuard_ = std::move(guard); }

signals:
    // The window has closed with the guard's consent.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ContentView *content_ = nullptr;
    QAction *quitAction_ = nullptr;
    QAction *settingsAction_ = nullptr;
    std::function<bool()> closeGuard_;
};
