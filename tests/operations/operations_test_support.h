// A controller on a simulated chassis with the stand-in LTFS tools and ITDT,
// shortened runner timings, and helpers to read what the session log got.
#pragma once

#include <QCoroTask>
#include <QStringList>

class QAbstractButton;
class QWidget;
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/drive_manager.h"
#include "support/qt_test_support.h"

// Readable texts in test failures.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace korvane::test {

// The button under `root` that shows `text` ("&" written "&&" counts as
// "&"), or null.
QAbstractButton *buttonTexted(QWidget *root, const QString &text);

// Takes the result folders <root>/<serial>_<time> of this second and of the
// `seconds` after it, each holding one file "taken", as runs started just
// before would have: a run started meanwhile must make a folder of its own.
QStringList takeResultFolders(const QString &root, const QString &serial, int seconds);
// Whether each folder holds its file "taken" and nothing else.
bool untouched(const QStringList &folders);

class SimController;
// Replaces an LTFS tool of the test's tool root by a shell script.
void scriptTool(const SimController &c, const QString &name, const QByteArray &script);
// Runs korvane-sim COMMAND on the test's chassis with the further arguments:
// korvaneSim(c, {"unplug", "drive0"}); a failing run fails the test.
void korvaneSim(const SimController &c, std::vector<std::string> args);

// The controller's drives' serial numbers are this process's own
// ("KT<pid>X<n>"): the mount folders its operations make below the fixed
// mount root (/tmp/KorvaneZentrel2/mnt/<N>/LTFS_<serial>_<volume>) are
// removed when it goes, also after a failed assertion; folders of other
// serial numbers (a user's, another test process's) are left alone.
class SimController {
public:
    explicit SimController(const std::string &preset = "demo");
    ~SimController();

    QtTestEnvironment env;
    QString base;
    std::unique_ptr<LogManager> log;
    std::unique_ptr<DriveManager> manager;

    // Gives each tape drive of the chassis a serial number of its own, so
    // mount folders below /tmp/KorvaneZentrel2 never meet those of another
    // test running at the same time.
    void makeSerialsUnique();
    // Removes the mount folders of this controller's serial numbers.
    void removeOwnMountFolders() const;
    QStringList serials;  // given by makeSerialsUnique
    // Discovers the chassis afresh and publishes the drives with the status
    // each reports (what a scan would publish).
    void refreshDrives();
    TapeDriveRef drive(int index) const { return manager->drives().at(index); }
    void select(int index) { manager->setSelectedDriveIndex(index); }

    // The visible entries as "LEVEL message" and the session file's trace lines.
    QStringList entries() const;
    QStringList traceLines() const;
    // Entries written since `mark` (an earlier entries().size()).
    QStringList entriesSince(qsizetype mark) const { return entries().mid(mark); }
    // The stand-in tools' argument lists, one per line.
    QStringList toolCalls() const;
    // From now on every command block any process sends to a simulated
    // drive, and every stand-in tool's claim of a unit, is appended to the
    // chassis's command log; commandsSent() reads it, a line each.
    void recordCommands() const;
    QString commandLog() const;
    QStringList commandsSent() const;

    template <typename T>
    T run(QCoro::Task<T> &&task)
    {
        return QCoro::waitFor(std::move(task));
    }
    void run(QCoro::Task<> &&task) { QCoro::waitFor(std::move(task)); }
};

}  // namespace korvane::test
