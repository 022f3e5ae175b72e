// The command output: the header bar that summarises the session log and
// opens the drawer, the drawer and the floating "Command Output" window,
// both showing the log as selectable, coloured, monospaced text that grows
// by appending new lines.
#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "app/drive_manager.h"
#include "app/log_manager.h"

class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace kit {
class ElidedLabel;
}

// The summary of the newest entry: "ready", "OK", "Warning", "Error", "running".
QString logStatusText(const LogManager &logManager, const DriveManager &driveManager);
QColor logStatusColor(const LogManager &logManager, const DriveManager &driveManager);
// The newest entry's message, or "No activity yet".
QString lastLogMessage(const LogManager &logManager);
// The colour of a message of that level.
QColor logLevelColor(LogLevel level);

// The log text of one view. update() brings it in line with the log: new
// entries are appended; a clear (even one followed by new entries before the
// next update) or a shrink rebuilds it.
class SelectableLogView : public QWidget {
    Q_OBJECT
public:
    explicit SelectableLogView(LogManager &logManager, QWidget *parent = nullptr);

    void update();
    QString plainText() const;
    QPlainTextEdit *textView() const { return text_; }
    int lastCount() const { return lastCount_; }
    // How many times the whole text was built (the first time included).
    int rebuilds() const { return rebuilds_; }

private:
    void rebuild();
    void append(int from, int to);
    void scrollToEnd();

    LogManager &logManager_;
    QPlainTextEdit *text_ = nullptr;
    int lastCount_ = 0;
    int lastGeneration_ = 0;
    int rebuilds_ = 0;
};

// The status badge: the status word on its colour at 15 %.
class LogStatusBadge : public QLabel {
    Q_OBJECT
public:
    LogStatusBadge(qreal points, int horizontalPadding, QWidget *parent = nullptr);
    void setStatus(const QString &text, const QColor &color);
};

class LogDrawerToggle : public QWidget {
    Q_OBJECT
public:
    LogDrawerToggle(LogManager &logManager, DriveManager &driveManager, QWidget *parent = nullptr);

    void setOpen(bool open);
    void refresh();
    LogStatusBadge *badge() const { return badge_; }
    kit::ElidedLabel *lastMessage() const { return lastMessage_; }
    QToolButton *openWindowButton() const { return openWindow_; }
    QToolButton *revealButton() const { return reveal_; }
    QToolButton *clearButton() const { return clear_; }

signals:
    void tapped();
    void openWindowRequested();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    LogManager &logManager_;
    DriveManager &driveManager_;
    LogStatusBadge *badge_ = nullptr;
    kit::ElidedLabel *lastMessage_ = nullptr;
    QToolButton *openWindow_ = nullptr;
    QToolButton *reveal_ = nullptr;
    QToolButton *clear_ = nullptr;
    QLabel *chevron_ = nullptr;
    bool open_ = false;
};

// The floating "Command Output" window. Its frame is kept in the setting
// "LogWindow"; Escape and Ctrl+W close it.
class LogWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 700;
    static constexpr int kDefaultHeight = 420;
    static constexpr int kMinimumWidth = 500;
    static constexpr int kMinimumHeight = 280;

    LogWindow(LogManager &logManager, DriveManager &driveManager, QWidget *parent = nullptr);
    SelectableLogView *logView() const { return view_; }
    LogStatusBadge *badge() const { return badge_; }
    QWidget *showFileButton() const { return showFile_; }
    void refresh();

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void saveFrame();

    LogManager &logManager_;
    DriveManager &driveManager_;
    SelectableLogView *view_ = nullptr;
    LogStatusBadge *badge_ = nullptr;
    QWidget *showFile_ = nullptr;
    bool restored_ = false;
};

// The right-hand column: the action panel above the command output.
class ActionAndLogPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDrawerHeight = 190;

    ActionAndLogPanel(QWidget *actionPanel, DriveManager &driveManager, LogManager &logManager,
                      QWidget *parent = nullptr);

    bool logDrawerOpen() const { return drawerOpen_; }
    void toggleLogDrawer();
    void openLogWindow();
    LogWindow *logWindow() const { return logWindow_; }
    LogDrawerToggle *toggle() const { return toggle_; }
    SelectableLogView *drawerView() const { return drawerView_; }

private:
    void refresh();

    DriveManager &driveManager_;
    LogManager &logManager_;
    LogDrawerToggle *toggle_ = nullptr;
    QWidget *drawer_ = nullptr;
    QVBoxLayout *drawerLayout_ = nullptr;
    SelectableLogView *drawerView_ = nullptr;
    QPointer<LogWindow> logWindow_;
    bool drawerOpen_ = false;
};
