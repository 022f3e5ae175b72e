/*
 * Gives the UI tests shared helpers: event-loop waiting, a recorder for window hooks, and a
 * controller fixture. RecordingHooks::make turns each WindowHooks entry into a closure that
 * appends a name to calls, or reads a can* flag through a pointer, so a flag changed after make is
 * still seen; because the closures capture this, the recorder must outlive every hooks object it
 * made. Controller owns a LogManager and a DriveManager built on it, with background loops
 * stopped, and setDrives replaces the drive list with numbered drives. waitFor and settle pump the
 * Qt event loop so that queued presses and coroutines get to run.
 */
#include "ui_test_support.h"

#include "ui/content_view.h"
#include "ui/main_window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace korvane::test {

namespace {
constexpr int kWaitLimitMs = 120'000;  // upper bound only
}

// Polls condition between short event-pumping passes; returns true at once if it already holds,
// and false only after 120 s pass without it.
bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(kWaitLimitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Processes events for up to 20 ms, then qWait also processes events while it sleeps 5 ms,
        // so timers get a chance to fire.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// Five passes let work queued by an earlier pass run as well; it never waits for timers.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

bool showAndAwaitLaunch(MainWindow &window, int limitMs)
{
    // The spy is attached before show, so a launchFinished emitted during show is counted and the
    // wait is skipped.
    QSignalSpy launched(&window.contentView(), &ContentView::launchFinished);
    window.show();
    return launched.count() > 0 || launched.wait(limitMs);
}

WindowHooks RecordingHooks::make()
{
    WindowHooks h;
    // Each predicate reads its flag through a pointer at call time, so a test can change a flag
    // after make.
    auto predicate = [](bool *flag) { return [flag] { return *flag; }; };
    auto op = [this](const QString &name) {
        // Each op is a coroutine that records its name and completes without suspending.
        return [this, name]() -> QCoro::Task<> {
            calls << name;
            co_return;
        };
    };
    auto call = [this](const QString &name) { return [this, name] { calls << name; }; };
    auto sheet = [this](const QString &name) {
        // Records "sheet:<name>", adding the drive serial in parentheses when the request has a
        // drive, and returns a dialog parented to request.parent, which owns it; the object name
        // lets tests find it.
        return [this, name](const SheetRequest &request) -> QDialog * {
            QString entry = QStringLiteral("sheet:") + name;
            if (request.drive)
                entry += QStringLiteral("(") + request.drive->serialNumber() + QStringLiteral(")");
            calls << entry;
            auto *dialog = new QDialog(request.parent);
            dialog->setObjectName(QStringLiteral("sheet.") + name);
            return dialog;
        };
    };
    h.canUnloadTape = predicate(&canUnloadTape);
    h.canUnmountTape = predicate(&canUnmountTape);
    h.canEjectTape = predicate(&canEjectTape);
    h.canFormatTape = predicate(&canFormatTape);
    h.canCheckRepairTape = predicate(&canCheckRepairTape);
    h.canRetrieveLog = predicate(&canRetrieveLog);
    h.canRunDriveTest = predicate(&canRunDriveTest);
    h.canResetTDS = predicate(&canResetTDS);
    h.canUpgradeFirmware = predicate(&canUpgradeFirmware);
    h.loadTapeOnly = op(QStringLiteral("loadTapeOnly"));
    h.unloadTapeOnly = op(QStringLiteral("unloadTapeOnly"));
    h.mountSelectedTape = op(QStringLiteral("mountSelectedTape"));
    h.ejectTape = op(QStringLiteral("ejectTape"));
    h.confirmFormatOverwrite = op(QStringLiteral("confirmFormatOverwrite"));
    h.retrieveLog = [this](std::optional<int> index) -> QCoro::Task<> {
        // Records the index when present, e.g. "retrieveLog(1)", or "retrieveLog()" without one.
        calls << (index ? QStringLiteral("retrieveLog(%1)").arg(*index) : QStringLiteral("retrieveLog()"));
        co_return;
    };
    h.mountTape = [this](std::optional<int> index) -> QCoro::Task<> {
        calls << (index ? QStringLiteral("mountTape(%1)").arg(*index) : QStringLiteral("mountTape()"));
        co_return;
    };
    h.formatSheet = sheet(QStringLiteral("format"));
    h.checkRepairSheet = sheet(QStringLiteral("checkRepair"));
    h.resetTDS = op(QStringLiteral("resetTDS"));
    h.continueHostValidationAfterWipe = op(QStringLiteral("continueHostValidationAfterWipe"));
    h.continueRunTestAfterWipe = op(QStringLiteral("continueRunTestAfterWipe"));
    h.continueFullWriteAfterWipe = op(QStringLiteral("continueFullWriteAfterWipe"));
    h.cancelPartitionedHostValidation = call(QStringLiteral("cancelPartitionedHostValidation"));
    h.cancelPartitionedRunTest = call(QStringLiteral("cancelPartitionedRunTest"));
    h.cancelPartitionedFullWrite = call(QStringLiteral("cancelPartitionedFullWrite"));
    h.answerInsertTapePrompt = [this](bool answer) {
        calls << (answer ? QStringLiteral("answerInsertTapePrompt(true)") : QStringLiteral("answerInsertTapePrompt(false)"));
    };
    h.testSheet = [this](const SheetRequest &request) -> QDialog * {
        // The names must stay in DriveTestMode's enumerator order, since the mode is cast to int
        // to pick one; an entry reads like "sheet:test.runTest(<serial>)".
        static const char *names[] = {"hostValidation", "runTest", "fullWrite", "headFaultSequence"};
        calls << QStringLiteral("sheet:test.") + QLatin1String(names[int(*request.testMode)]) + QStringLiteral("(")
                     + request.drive->serialNumber() + QStringLiteral(")");
        auto *dialog = new QDialog(request.parent);
        dialog->setObjectName(QStringLiteral("sheet.test"));
        return dialog;
    };
    h.checkFirmware = op(QStringLiteral("checkFirmware"));
    h.downloadAndInstallPendingFirmware = op(QStringLiteral("downloadAndInstallPendingFirmware"));
    h.presentFirmwareFilePicker = call(QStringLiteral("presentFirmwareFilePicker"));
    h.firmwareUpgradeSheet = [this](const SheetRequest &request) -> QDialog * {
        // With no firmware file the entry ends in empty parentheses.
        calls << QStringLiteral("sheet:firmwareUpgrade(") + request.firmwareFile.value_or(QString()) + QStringLiteral(")");
        return new QDialog(request.parent);
    };
    h.supportSheet = [this](const SheetRequest &request) -> QDialog * {
        calls << QStringLiteral("sheet:support");
        auto *dialog = new QDialog(request.parent);
        dialog->setObjectName(QStringLiteral("sheet.support"));
        return dialog;
    };
    return h;
}

Controller::Controller(bool toolsInstalled)
{
    log = std::make_unique<LogManager>();
    DriveManager::Environment environment;
    // Without tools, both tool locations point under env.root(), at paths named no-itdt and
    // no-ltfs.
    if (!toolsInstalled) {
        environment.itdtPath = QString::fromStdString(env.root()) + QStringLiteral("/no-itdt");
        // ltfsBasePath is a callable, so the root string is captured by value.
        environment.ltfsBasePath = [root = QString::fromStdString(env.root())] { return root + QStringLiteral("/no-ltfs"); };
    }
    // The log is created first because the manager is built on it.
    manager = std::make_unique<DriveManager>(*log, environment);
    stopBackgroundLoops(*manager);  // the views show the drives a test sets
}

void Controller::setDrives(int count)
{
    TapeDriveList drives;
    for (int i = 0; i < count; ++i)
    {
        // Serials are "10WT0" plus the index with a second argument of 3 plus the index; drive 2
        // gets "10WT02" and 5.
        drives << makeDrive(QStringLiteral("10WT0%1").arg(i), 3 + i);
        // Registry IDs start at 0x1000 and step by one, so drive 2 gets 0x1002.
        drives.last()->setRegistryEntryID(0x1000 + i);
    }
    manager->setDrives(drives);
}


}  // namespace korvane::test
