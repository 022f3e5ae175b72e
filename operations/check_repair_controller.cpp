/*
 * Drives the ltfsck check and repair sheet for one tape drive. Each task sets a running phase,
 * runs one LTFSCommandRunner call through runOnDrive, then stores the output, saves a log and sets
 * a result phase. runOnDrive claims the drive, resolves its current LTFS device, runs the work on
 * the long-running pool and releases the drive. When it cannot, refusal_ holds the reason that
 * callers show as deviceUnavailable. The runs_ counter, RunGuard included, works with closed_ to
 * decide when the controller deletes itself, so a close() during a run waits for the last run to
 * end. The drive is found by the identity captured at construction, not by its list index.
 */
#include "check_repair_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>
#include <algorithm>

#include "app/drive_manager.h"
#include "app/work_pools.h"
#include "operations/drive_operation.h"
#include "platform/paths.h"

namespace {

Q_LOGGING_CATEGORY(lcCheckRepair, "com.korvane.zentrel2.checkRepair")

const QString kBusyLabel = QStringLiteral("Checking...");

}  // namespace

// Joins standard output and error output with a "---" separator line. An empty stream is left out,
// so when both are empty the result is empty and saveCheckRepairLog writes nothing.
QString checkRepairActionLog(const CommandResult &result)
{
    QStringList parts;
    if (!result.standardOutput.isEmpty())
        parts << result.standardOutput;
    if (!result.errorOutput.isEmpty())
        parts << result.errorOutput;
    return parts.join(QStringLiteral("\n---\n"));
}

// The manager is the QObject parent. An out-of-range index leaves identity_ at its default. clock_
// supplies the timestamp used in saved log file names.
CheckRepairController::CheckRepairController(DriveManager &manager, int driveIndex)
    : QObject(&manager)
    , manager_(&manager)
    , driveIndex_(driveIndex)
    , clock_([] { return QDateTime::currentDateTime(); })
{
    if (driveIndex >= 0 && driveIndex < manager.drives().size())
        identity_ = DriveIdentity::of(manager.drives().at(driveIndex));
}

// Prefers the current list entry that matches the identity. When none matches, it falls back to
// the weakly held record, which is empty once nothing else holds it.
std::shared_ptr<TapeDrive> CheckRepairController::drive() const
{
    const auto at = indexOfDrive(manager_->drives(), identity_);
    if (at)
        return manager_->drives().at(*at);
    return identity_.record.lock();
}

// Sorts generations largest first, then drops adjacent duplicates; after sorting, that removes
// every repeat. Example: 3, 5, 3, 4 becomes 5, 4, 3.
QList<qint64> CheckRepairController::uniqueGenerations(const QList<LTFSCommandRunner::RollbackPoint> &points)
{
    QList<qint64> out;
    out.reserve(points.size());
    for (const auto &point : points)
        out << point.generation;
    std::sort(out.begin(), out.end(), std::greater<>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool CheckRepairController::isLatestGenerationSelected() const
{
    const QList<qint64> &generations = uniqueGenerations();
    // False when nothing is selected or when no generations are known. Otherwise true only when
    // the selection equals the first, largest entry.
    return selectedGeneration() && !generations.isEmpty() && *selectedGeneration() == generations.first();
}

// Claims the drive for one ltfsck run, finds its LTFS device afresh (ITDT's
// number of the drive now: the one recorded at the last scan may name
// another drive), runs `work` with that device argument off the main thread
// and releases the drive by identity. Nothing when the drive is busy or gone,
// or when ITDT no longer lists it; `refusal_` then says why.
template <typename Work>
QCoro::Task<std::optional<std::invoke_result_t<Work, QString>>> CheckRepairController::runOnDrive(const char *what,
                                                                                                   Work work)
{
    using Result = std::invoke_result_t<Work, QString>;
    DriveOperation op(*manager_, identity_);
    const TapeDriveRef record = op.drive();
    // A missing or already busy record stops here, before the claim, so there is nothing to
    // release.
    if (!record || record->isBusy()) {
        refusal_ = unclaimableReason();
        co_return std::nullopt;
    }
    op.claim(kBusyLabel, AppState::Kind::checkingTape);
    // runs_ rises before the first suspension. A close() during the device lookup then defers
    // deletion instead of scheduling it at once.
    ++runs_;
    setIsRunning(true);
    QPointer<CheckRepairController> self(this);
    QCoro::Task<std::optional<LTFSDevice>> resolving = resolveLTFSDevice(
        *manager_, op, QStringLiteral("Check / Repair"), driveChangedSinceSheetOpened(), DriveChangedNotice::logOnly);
    const std::optional<LTFSDevice> device = co_await std::move(resolving);
    // If the controller was destroyed while the lookup was suspended, the coroutine returns
    // without touching members.
    if (!self)
        co_return std::nullopt;
    if (!device) {
        // When the drive is still present, the failure is reported as a drive change. Otherwise
        // the same busy or gone text as an unclaimable drive is used.
        refusal_ = op.isPresent() ? driveChangedSinceSheetOpened() : unclaimableReason();
        op.release();
        finishedRun();
        co_return std::nullopt;
    }
    qCInfo(lcCheckRepair, "Check/Repair: %s on device %s", what, qUtf8Printable(device->argument));
    const QString argument = device->argument;
    // A named work item: GCC 12 destroys a capturing lambda built inside the
    // co_await expression twice.
    const auto job = [work, argument] { return work(argument); };
    const Result result = co_await runInPool(WorkPool::longRunning, job);
    // The drive stays claimed until the pool work has finished. finishedRun comes last because it
    // may schedule deletion.
    op.release();
    finishedRun();
    co_return result;
}

// Holds one count in runs_ for a scope that spans several runOnDrive calls, so isRunning stays set
// between them. Through its QPointer, finishedRun is skipped if the controller is gone. Copying is
// deleted so that the count is released only once.
struct CheckRepairController::RunGuard {
    explicit RunGuard(CheckRepairController &controller)
        : c(&controller)
    {
        ++c->runs_;
        c->setIsRunning(true);
    }
    ~RunGuard()
    {
        if (c)
            c->finishedRun();
    }
    RunGuard(const RunGuard &) = delete;
    RunGuard &operator=(const RunGuard &) = delete;
    QPointer<CheckRepairController> c;
};

// Deletion happens only after close() and with no runs left. deleteLater defers it until control
// returns to the event loop.
void CheckRepairController::finishedRun()
{
    --runs_;
    setIsRunning(runs_ > 0);
    if (closed_ && runs_ == 0)
        deleteLater();
}

// When the runner reports that the device could not be opened, this shows and saves the output,
// sets deviceUnavailable and returns true. Callers then stop without setting their own result.
bool CheckRepairController::endedUnopened(const QString &operation, const CommandResult &result, const QString &output)
{
    const auto reason = LTFSCommandRunner::deviceOpenFailure(result);
    if (!reason)
        return false;
    setActionLog(output);
    saveCheckRepairLog(operation, output);
    setPhase(CheckRepairPhase::deviceUnavailable(*reason));
    return true;
}

// Chooses the message in this order: drive gone from the list, busy with a labelled operation,
// then the general busy text. The general text is also returned for a drive that is present and
// not busy.
QString CheckRepairController::unclaimableReason() const
{
    const auto at = indexOfDrive(manager_->drives(), identity_);
    if (!at)
        return QStringLiteral("The drive is no longer in the drive list.");
    const TapeDriveRef record = manager_->drives().at(*at);
    if (record->isBusy() && !record->operationLabel().isEmpty())
        return QStringLiteral("The drive is busy with another operation of this application (")
               + record->operationLabel() + QStringLiteral(").");
    return QStringLiteral("The drive is busy with another operation of this application.");
}

void CheckRepairController::close()
{
    // With runs still pending, the last finishedRun performs the deletion instead.
    closed_ = true;
    if (runs_ == 0)
        deleteLater();
}

void CheckRepairController::startSheetTask(QCoro::Task<> &&task)
{
    // The task runs by itself to its end; the controller lives until then.
    QCoro::connect(std::move(task), this, [] {});
}

QCoro::Task<> CheckRepairController::runConsistencyCheck()
{
    setPhase(CheckRepairPhase::checkingConsistency());
    const auto result = co_await runOnDrive(
        "running consistency check", [](const QString &device) { return LTFSCommandRunner::checkConsistency(device); });
    if (!result) {
        setPhase(CheckRepairPhase::deviceUnavailable(refusal_));
        co_return;
    }
    // The check runs before the result is stored, so a failed open leaves the previous
    // consistencyCheckResult_ in place.
    if (endedUnopened(QStringLiteral("consistency_check"), result->commandResult, result->combinedOutput))
        co_return;
    consistencyCheckResult_ = *result;
    Q_EMIT changed("consistencyCheckResult");
    saveCheckRepairLog(QStringLiteral("consistency_check"), result->combinedOutput);
    // No LTFS volume at all: nothing to repair, and a recovery run would
    // write to another program's data.
    if (!result->isConsistent && LTFSCommandRunner::reportsUnformattedMedium(result->commandResult.errorOutput)) {
        setPhase(CheckRepairPhase::notFormatted());
        co_return;
    }
    setPhase(CheckRepairPhase::consistencyResult(result->isConsistent));
}

QCoro::Task<> CheckRepairController::scanRollbackPoints()
{
    setPhase(CheckRepairPhase::scanning());
    // Keeps isRunning set across both the list run and the salvage run, so it does not drop to
    // false between them.
    const RunGuard listing(*this);
    auto outcome = co_await runOnDrive(
        "scanning indexes", [](const QString &device) { return LTFSCommandRunner::listIndexGenerations(device); });
    // The salvage run is a step of its own, with the device found afresh:
    // the "-l" run may take minutes, and the number found before it may name
    // another drive by now.
    if (outcome && LTFSCommandRunner::salvageMayHelp(outcome->first)) {
        const CommandResult listRun = outcome->first;
        const auto salvage = [listRun](const QString &device) {
            return LTFSCommandRunner::salvageRollbackPoints(device, listRun);
        };
        // Made first and awaited by name: GCC 12 destroys a capturing lambda
        // passed inside the co_await expression twice.
        auto salvaging = runOnDrive("salvaging indexes", salvage);
        // The salvage outcome replaces the list outcome, including nullopt when the second claim
        // fails.
        outcome = co_await std::move(salvaging);
    }
    if (!outcome) {
        setPhase(CheckRepairPhase::deviceUnavailable(refusal_));
        co_return;
    }
    const auto &[command, list] = *outcome;
    if (endedUnopened(QStringLiteral("list_rollback_points_failed"), command, checkRepairActionLog(command)))
        co_return;
    // Any parsed rollback points count as success, even from a failed or timed-out run. Example:
    // exit code 1 with two points parsed still shows results. With no points, only a clean exit
    // within the time limit counts.
    const bool succeeded = !list.rollbackPoints.isEmpty() || (command.exitCode == 0 && !command.timedOut);
    if (succeeded) {
        listResult_ = list;
        // The sorted, de-duplicated generations are stored once per successful scan.
        uniqueGenerations_ = uniqueGenerations(list.rollbackPoints);
        Q_EMIT changed("listResult");
        saveCheckRepairLog(QStringLiteral("list_rollback_points"), list.rawOutput);
        setPhase(CheckRepairPhase::results());
        co_return;
    }
    setActionLog(checkRepairActionLog(command));
    saveCheckRepairLog(QStringLiteral("list_rollback_points_failed"), actionLog());
    setPhase(CheckRepairPhase::error(
        command.timedOut ? QStringLiteral("The operation timed out. The tape may be unresponsive.")
                         : QStringLiteral("ltfsck could not read the tape indexes. The tape may not be LTFS-formatted, "
                                          "or there may be a hardware issue.")));
}

QCoro::Task<> CheckRepairController::runVerify(qint64 generation)
{
    const QString n = QString::number(generation);
    setPhase(CheckRepairPhase::running(QStringLiteral(u"Verifying generation ") + n + QStringLiteral(u"…")));
    const auto result = co_await runOnDrive(
        "verifying a generation", [generation](const QString &device) { return LTFSCommandRunner::verifyGeneration(generation, device); });
    if (!result) {
        setPhase(CheckRepairPhase::deviceUnavailable(refusal_));
        co_return;
    }
    // The generation number is part of the operation name. Example: generation 12 gives
    // "verify_gen12" in the log file name.
    if (endedUnopened(QStringLiteral("verify_gen") + n, *result, checkRepairActionLog(*result)))
        co_return;
    setActionLog(checkRepairActionLog(*result));
    saveCheckRepairLog(QStringLiteral("verify_gen") + n, actionLog());
    // Success means exit code 0 without a timeout. Anything else reports the exit code as a
    // failure.
    if (result->exitCode == 0 && !result->timedOut)
        setPhase(CheckRepairPhase::actionComplete(
            true, QStringLiteral("Generation ") + n
                      + QStringLiteral(" verified successfully. The index at this point is structurally valid and "
                                       "could be used as a rollback target.")));
    else
        setPhase(CheckRepairPhase::actionComplete(false, QStringLiteral("Verification of generation ") + n
                                                             + QStringLiteral(" failed. Exit code: ")
                                                             + QString::number(result->exitCode)));
}

QCoro::Task<> CheckRepairController::runRollback()
{
    const auto selected = selectedGeneration();
    // Without a selected generation, nothing runs and the phase is left unchanged.
    if (!selected)
        co_return;
    const qint64 generation = *selected;
    const QString n = QString::number(generation);
    setPhase(CheckRepairPhase::running(QStringLiteral(u"Rolling back to generation ") + n + QStringLiteral(u"…")));
    // The erase flag is read before the run and captured by value, so changing it during the run
    // has no effect.
    const bool erase = eraseHistory();
    const auto result = co_await runOnDrive("rolling back", [generation, erase](const QString &device) {
        return LTFSCommandRunner::rollback(generation, device, erase);
    });
    if (!result) {
        setPhase(CheckRepairPhase::deviceUnavailable(refusal_));
        co_return;
    }
    if (endedUnopened(QStringLiteral("rollback_gen") + n, *result, checkRepairActionLog(*result)))
        co_return;
    setActionLog(checkRepairActionLog(*result));
    saveCheckRepairLog(QStringLiteral("rollback_gen") + n, actionLog());
    // A clean exit counts as success. So does output containing LTFS16086I, even with a nonzero
    // exit code or a timeout.
    if ((result->exitCode == 0 && !result->timedOut) || LTFSCommandRunner::hasMessage(actionLog(), QStringLiteral("LTFS16086I")))
        setPhase(CheckRepairPhase::actionComplete(
            true, QStringLiteral("Successfully rolled back to generation ") + n
                      + QStringLiteral(". The tape should now mount normally, showing the files as they existed at "
                                       "that generation. Data written after generation ")
                      + n + QStringLiteral(" has been permanently discarded.")));
    else
        setPhase(CheckRepairPhase::actionComplete(false, QStringLiteral("Rollback to generation ") + n
                                                             + QStringLiteral(" failed. Exit code: ")
                                                             + QString::number(result->exitCode)));
}

QCoro::Task<> CheckRepairController::runDeepRecovery()
{
    setPhase(CheckRepairPhase::running(QStringLiteral(u"Running deep recovery…\nThis may take several minutes.")));
    const auto result =
        co_await runOnDrive("deep recovery", [](const QString &device) { return LTFSCommandRunner::deepRecovery(device); });
    if (!result) {
        setPhase(CheckRepairPhase::deviceUnavailable(refusal_));
        co_return;
    }
    if (endedUnopened(QStringLiteral("deep_recovery"), *result, checkRepairActionLog(*result)))
        co_return;
    setActionLog(checkRepairActionLog(*result));
    saveCheckRepairLog(QStringLiteral("deep_recovery"), actionLog());
    const QString &out = actionLog();
    // Success is judged by recoverySucceeded from the output and the result. A timeout is logged
    // as a warning here but does not by itself decide the outcome.
    const bool succeeded = LTFSCommandRunner::recoverySucceeded(out, *result);
    if (result->timedOut)
        manager_->log().log(QStringLiteral("[LTFSCK] deep_recovery reached its time limit"), LogLevel::warning);
    // Output with LTFS17141I on a successful run selects the nothing-needed message instead of the
    // reconstruction message.
    if (succeeded && LTFSCommandRunner::hasMessage(out, QStringLiteral("LTFS17141I")))
        setPhase(CheckRepairPhase::actionComplete(
            true, QStringLiteral(u"The tape's End-Of-Data markers are intact — deep recovery was not needed. The "
                                 u"volume is consistent and should mount normally.")));
    else if (succeeded)
        setPhase(CheckRepairPhase::actionComplete(
            true, QStringLiteral("Deep recovery completed successfully. The End-Of-Data marker has been reconstructed "
                                 "from the last valid index. The tape should now mount normally. If any files appear "
                                 "missing, run Full Recovery to scan for orphaned data blocks.")));
    else
        setPhase(CheckRepairPhase::actionComplete(
            false, QStringLiteral("Deep recovery failed (exit code ") + QString::number(result->exitCode)
                       + QStringLiteral("). The tape may have physical media damage. Consider running a diagnostic "
                                        "test (Run Test) to check drive and media health, and contact Korvane support "
                                        "if the issue persists.")));
}

QCoro::Task<> CheckRepairController::runFullRecovery()
{
    setPhase(CheckRepairPhase::running(QStringLiteral(u"Running full recovery…\nScanning for orphaned data blocks.")));
    const auto result =
        co_await runOnDrive("full recovery", [](const QString &device) { return LTFSCommandRunner::fullRecovery(device); });
    if (!result) {
        setPhase(CheckRepairPhase::deviceUnavailable(refusal_));
        co_return;
    }
    if (endedUnopened(QStringLiteral("full_recovery"), *result, checkRepairActionLog(*result)))
        co_return;
    setActionLog(checkRepairActionLog(*result));
    saveCheckRepairLog(QStringLiteral("full_recovery"), actionLog());
    const QString &out = actionLog();
    const bool clean = result->exitCode == 0 && !result->timedOut;
    const bool consistentMarker = LTFSCommandRunner::hasMessage(out, QStringLiteral("LTFS16022I"));
    const bool succeeded = LTFSCommandRunner::recoverySucceeded(out, *result);
    if (result->timedOut)
        manager_->log().log(QStringLiteral("[LTFSCK] full_recovery reached its time limit"), LogLevel::warning);
    // The consistent-volume text needs success, the LTFS16022I marker and a run that was not
    // clean. A clean exit with the same marker gets the general completion text.
    if (succeeded && consistentMarker && !clean)
        setPhase(CheckRepairPhase::actionComplete(
            true, QStringLiteral(u"The tape volume is consistent — no orphaned data blocks were found. No files "
                                 u"needed to be recovered.")));
    else if (succeeded)
        setPhase(CheckRepairPhase::actionComplete(
            true, QStringLiteral("Full recovery completed. Any orphaned data blocks have been recovered to the "
                                 "_ltfs_lostandfound directory with generated filenames. Mount the tape and check this "
                                 "directory — recovered files can be identified by comparing file sizes with known "
                                 "originals.")));
    else
        setPhase(CheckRepairPhase::actionComplete(false, QStringLiteral("Full recovery failed. Exit code: ")
                                                             + QString::number(result->exitCode)));
}

// Returns the saved file's path, or an empty string when the output is empty or the folder or file
// cannot be written.
QString CheckRepairController::saveCheckRepairLog(const QString &operation, const QString &output)
{
    if (output.isEmpty())
        return {};
    const TapeDriveRef record = drive();
    // When the drive record is gone, the serial number stored in the identity is used instead.
    const QString serial = record ? record->serialNumber() : identity_.serialNumber;
    LogManager &log = manager_->log();
    log.log(QStringLiteral("[LTFSCK] ") + operation + QStringLiteral(" on ") + serial);
    // Each non-empty line of output goes to the application log as its own entry, after a header
    // line naming the operation and serial.
    for (const QString &piece : output.split(u'\n', Qt::SkipEmptyParts))
        log.log(QStringLiteral("[LTFSCK] ") + piece);

    const QString folder = QString::fromStdString(korvane::platform::logsRoot()) + QStringLiteral("/CheckRepair");
    // mkpath can succeed on a path that is not a folder, so isDir is checked as well.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        qCCritical(lcCheckRepair, "CheckRepair: failed to create log directory: %s",
                   qUtf8Printable(QStringLiteral("cannot create ") + folder));
        return {};
    }
    // The stem has the form serial_yyyy-MM-dd_HH-mm-ss_operation, with "unknown" standing in for
    // an empty serial, before it is sanitized.
    const QString stem = QString::fromStdString(korvane::platform::sanitizeFileComponent(
        ((serial.isEmpty() ? QStringLiteral("unknown") : serial) + u'_'
         + clock_().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + u'_' + operation)
            .toStdString()));
    // A second run in the same second keeps the first one's file.
    QString path = folder + u'/' + stem + QStringLiteral(".log");
    // Example: if stem.log exists, stem_2.log is tried next, then stem_3.log, and so on.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + u'/' + stem + u'_' + QString::number(n) + QStringLiteral(".log");
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial log.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(output.toUtf8()) < 0 || !file.commit()) {
        qCCritical(lcCheckRepair, "CheckRepair: failed to write log: %s", qUtf8Printable(file.errorString()));
        return {};
    }
    qCInfo(lcCheckRepair, "CheckRepair: saved log to %s", qUtf8Printable(path));
    return path;
}
