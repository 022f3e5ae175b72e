// The steps the drive tests share: their fixed values, the start of a run up
// to its result folder, the ITDT run with its live output, the result
// classes and the suspension on a partitioned cartridge. Main thread only,
// like the controller; used by the test operations of this folder.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/drive_manager.h"
#include "app/folders.h"
#include "operations/drive_operation.h"

namespace drivetest {

// What differs between host validation, the run test and the full write.
struct TestValues {
    DriveTestMode mode;
    QString name;         // "Host Validation": first words of the messages, auto-load tag
    QString folderRoot;   // result folders below the logs root: "HostValidation"
    QString wipeTag;      // "HOSTVAL"
    QString command;      // ITDT's command: "systemtest"
    QStringList arguments;
};
const TestValues &testValues(DriveTestMode mode);

// ITDT's limit of the test (timing record).
std::chrono::milliseconds testTimeout(DriveTestMode mode);

// The tape auto-load on the operation's drive (tag: the test name); marks
// the drive busy while it waits or loads and leaves that mark when ready.
QCoro::Task<DriveManager::AutoLoadResult> autoLoad(DriveManager &manager, std::shared_ptr<DriveOperation> op,
                                                   QString tag);

// "Running test...", the busy label of every test run.
QString runningLabel();
// "  #N   Comp  Block      Data       Elapsed    Rate"
QString throughputHeader();

// Makes a new result folder below the logs root: root / serial "_" local
// start time, the name made safe; an existing folder of that name (a run in
// the same second) is never reused: "_2", "_3", ... follow. The folder's
// path, or none with the platform's reason in `error`.
std::optional<QString> makeResultFolder(const QString &root, const QString &serialNumber, QString *error);

// A run whose drive is claimed (busy "Running test...", runningTest), whose
// ITDT device is resolved afresh and whose result folder exists.
struct StartedRun {
    std::shared_ptr<DriveOperation> op;
    QString device;
    QString folder;
    QString serialNumber;
    std::optional<LTOGeneration> generation;
    // The auto-load found the tape LTFS-formatted, or the user said so.
    bool removePartition = false;
    // Host validation: the row collector (kept across a suspension).
    std::shared_ptr<SendableAccumulator> accumulator;
    // What the run says when ITDT no longer lists its drive: it was started
    // from the test sheet, directly or from the partitioned-tape question.
    QString driveChanged;
};
// The drive's ITDT device name from a new ITDT scan. None when ITDT does not
// list the drive (`failure` logged as an error, then a non-empty `hint` as a
// warning) or the drive has left the list (logged under `name`).
QCoro::Task<std::optional<QString>> resolveDevice(DriveManager &manager, std::shared_ptr<DriveOperation> op,
                                                  QString name, QString failure, QString hint = {});

// The start of a run up to its result folder: the checks, the auto-load, the
// start line, the claim, the fresh device resolve and the folder; on the
// drive of `bound` when given (the sheet's drive), else on the selected one.
// None when the run stops (everything logged and released).
QCoro::Task<std::optional<StartedRun>> beginRun(DriveManager &manager, DriveTestMode mode, bool tapeIsPartitioned,
                                                std::optional<DriveIdentity> bound);

// A handler of one ITDT output line, on the main thread.
using LineHandler = std::function<void(DriveManager &, const QString &)>;
// Runs ITDT's `command` on the long-run pool; every output line reaches
// `handler` on the main thread, in order, while the manager exists, and all
// of them before the result is handed back.
QCoro::Task<CommandResult> runITDT(DriveManager &manager, QString command, QString device, QString folder,
                                   QStringList arguments, std::chrono::milliseconds timeout, LineHandler handler);

// The result classes of a test run, in the order they are tested.
enum class Outcome { partitioned, timedOut, signalled, passed, failed };
// Standard output, a line feed, error output.
QString combinedOutput(const CommandResult &result);
bool reportsPartitioned(const CommandResult &result);
// `needsPassedLine`: host validation and the run test pass only with
// "Result:PASSED" in the output; the full write on its exit code alone.
Outcome classify(const CommandResult &result, bool needsPassedLine);

// Suspends a run on a partitioned cartridge: the two warning lines, the
// pending fields of its test and its alert; the drive is released.
void suspend(DriveManager &manager, DriveOperation &op, DriveTestMode mode, const QString &device,
             const QString &folder, const std::shared_ptr<SendableAccumulator> &accumulator = {});

// Logs `line` and removes the tape's LTFS partition with mkltfs, given the
// number ITDT gives the drive now (a new scan); on failure raises the
// wipe-failure alert with the test's tag (which ends the run). When ITDT no
// longer lists the drive nothing is sent and the run stops with
// "<test>: " + `driveChanged` and the failure alert "<test> Stopped". When
// the test may go on (partition gone, drive still in the list), the ITDT
// device its run uses: the drive's name in the wipe's own scan, else
// (a real host, where the wipe needs no scan) `device`.
QCoro::Task<std::optional<QString>> wipeBeforeTest(DriveManager &manager, std::shared_ptr<DriveOperation> op,
                                                   DriveTestMode mode, QString line, QString driveChanged,
                                                   QString device);

// The continuation of a suspended run up to its ITDT run: the pending state
// checked and taken, the drive claimed again, its ITDT device resolved
// afresh and the partition removed. The suspended run's drive is found by
// its identity wherever it sits now; once it has left the list the answer
// stops with "<test>: " + `driveChangedSinceQuestionAsked()` and the failure
// alert "<test> Stopped". It must be free: not busy, no scan running, its
// tape not mounted ("  Drive no longer available." otherwise). None when the
// run stops (logged); the pending state then stays.
QCoro::Task<std::optional<StartedRun>> resumeRun(DriveManager &manager, DriveTestMode mode);
// Drops a suspended run: pending state and alert cleared, the cancel line.
void cancelSuspended(DriveManager &manager, DriveTestMode mode);

}  // namespace drivetest
