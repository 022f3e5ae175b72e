// Helpers of the window tests: a window on a controller of its own, hooks
// that record what the window starts, waiting for conditions, and PNG
// renderings under build/screens/.
#pragma once

#include <QCoroTask>
#include <QImage>
#include <QStringList>
#include <ostream>
#include <functional>
#include <memory>

#include "app/drive_manager.h"
#include "app/log_manager.h"
#include "panel_test_support.h"
#include "support/qt_test_support.h"
#include "support/screens.h"
#include "ui/window_hooks.h"

class ContentView;
class MainWindow;
class QWidget;

namespace korvane::test {

// Waits (processing events) until `condition` holds; false after a generous limit.
bool waitFor(const std::function<bool()> &condition);
// Lets queued work (coalesced refreshes, the alert host, started tasks) run.
void settle();
// Shows the window and waits until its launch scan has finished.
bool showAndAwaitLaunch(MainWindow &window, int limitMs = 120'000);

// Hooks whose predicates read the flags below and whose operations and
// sheets only record that they were called ("ejectTape", "retrieveLog(1)",
// "sheet:format", ...).
struct RecordingHooks {
    QStringList calls;
    bool canUnloadTape = false, canUnmountTape = false, canEjectTape = false, canFormatTape = false,
         canCheckRepairTape = false, canRetrieveLog = false, canRunDriveTest = false, canResetTDS = false,
         canUpgradeFirmware = false;

    WindowHooks make();
};

// A controller and log in a test folder, with drives set directly; its
// background loops (status poll, topology check) do not run.
struct Controller {
    QtTestEnvironment env;
    std::unique_ptr<LogManager> log;
    std::unique_ptr<DriveManager> manager;

    explicit Controller(bool toolsInstalled = true);
    void setDrives(int count);
};


}  // namespace korvane::test

QT_BEGIN_NAMESPACE
// Readable failure messages for Qt texts.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}
QT_END_NAMESPACE
