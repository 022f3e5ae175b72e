// The root view of the main window. Its panels come with the window work;
// for now it shows what the application is doing. When it is first shown it
// starts the launch: two log entries, then the first drive scan.
#pragma once

#include <QCoroTask>
#include <QWidget>

class DriveManager;
class LogManager;
class QLabel;

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 860;
    static constexpr int kMinimumHeight = 520;

    ContentView(DriveManager &driveManager, LogManager &logManager, QWidget *parent = nullptr);

    DriveManager &driveManager() const { return driveManager_; }
    LogManager &logManager() const { return logManager_; }
    bool showSupportSheet() const { return showSupportSheet_; }

signals:
    // Every time the view is shown.
    void appeared();
    // The launch scan has ended.
    void launchFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> launch();
    void refresh();

    DriveManager &driveManager_;
    LogManager &logManager_;
    bool showSupportSheet_ = false;
    bool launched_ = false;
    QLabel *status_ = nullptr;
};
