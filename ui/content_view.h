// The content of the main window: the icon toolbar, the banners, the drive
// list beside the action panel and the command output, every alert and
// sheet that DriveManager raises (through the alert host), the firmware-check
// capsule, and the launch (two log entries, then the first drive scan) the
// first time it is shown.
#pragma once

#include <QCoroTask>
#include <QWidget>

#include "ui/bool_flag.h"
#include "ui/window_hooks.h"

class ActionAndLogPanel;
class AlertHost;
class ContextualActionPanel;
class FirmwareBannerStack;
class IconToolbarView;
class PreflightBannerStack;
class QLabel;

namespace kit {
class Spinner;
}

// The capsule above the window's bottom edge while a firmware check,
// download or installation runs.
class FirmwareCheckCapsule : public QWidget {
    Q_OBJECT
public:
    explicit FirmwareCheckCapsule(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *label_ = nullptr;
    kit::Spinner *spinner_ = nullptr;
};

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 860;
    static constexpr int kMinimumHeight = 520;
    static constexpr int kDriveListMinimumWidth = 220;
    static constexpr int kDriveListIdealWidth = 240;
    static constexpr int kDriveListMaximumWidth = 300;

    ContentView(DriveManager &driveManager, LogManager &logManager, WindowHooks hooks, QWidget *parent = nullptr);
    ~ContentView() override;

    DriveManager &driveManager() const { return driveManager_; }
    LogManager &logManager() const { return logManager_; }
    WindowHooks &hooks() { return hooks_; }
    BoolFlag &showSupportSheetFlag() { return showSupportSheet_; }
    bool showSupportSheet() const { return showSupportSheet_.value(); }

    IconToolbarView &toolbar() const { return *toolbar_; }
    PreflightBannerStack &preflightBanners() const { return *preflight_; }
    FirmwareBannerStack &firmwareBanners() const { return *firmware_; }
    QWidget &driveList() const { return *driveList_; }
    ActionAndLogPanel &actionAndLogPanel() const { return *actionAndLog_; }
    ContextualActionPanel &actionPanel() const { return *actionPanel_; }
    AlertHost &alertHost() const { return *alertHost_; }
    FirmwareCheckCapsule &firmwareCapsule() const { return *capsule_; }

signals:
    // Every time the view is shown.
    void appeared();
    // The launch scan has ended.
    void launchFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> launch();
    void refreshCapsule();
    void placeCapsule();

    DriveManager &driveManager_;
    LogManager &logManager_;
    WindowHooks hooks_;
    BoolFlag showSupportSheet_;
    bool launched_ = false;
    IconToolbarView *toolbar_ = nullptr;
    PreflightBannerStack *preflight_ = nullptr;
    FirmwareBannerStack *firmware_ = nullptr;
    QWidget *driveList_ = nullptr;
    ContextualActionPanel *actionPanel_ = nullptr;
    ActionAndLogPanel *actionAndLog_ = nullptr;
    AlertHost *alertHost_ = nullptr;
    FirmwareCheckCapsule *capsule_ = nullptr;
};
