// The check and repair of one drive's LTFS volume with ltfsck: the automatic
// consistency check, the listing of the index generations (rollback points),
// verify, rollback, deep and full recovery. The sheet shows and drives it; the
// controller holds the state, so a run goes on to its end (marking the drive
// busy, saving its log) when the sheet is closed meanwhile.
//
// Every run marks the drive busy ("Checking...") and sets `AppState` to
// checkingTape for it, and releases both when it ends. Main thread only.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoroTask>
#include <functional>
#include <optional>

#include "app/drive_identity.h"
#include "device/observable.h"
#include "tools/ltfs_command_runner.h"

class DriveManager;

struct CheckRepairPhase {
    // deviceUnavailable: ltfsck could not open the drive, or the run could not
    // claim it; the tape was not read, so nothing is known about it and no
    // recovery is offered.
    // notFormatted: the check found no LTFS volume on the tape (blank, or
    // written by another program); no recovery is offered either.
    enum class Kind { checkingConsistency, consistencyResult, scanning, results, running, actionComplete, error,
                      deviceUnavailable, notFormatted };
    Kind kind = Kind::checkingConsistency;
    bool flag = false;  // consistencyResult: consistent; actionComplete: success
    QString text;       // running: the action; actionComplete: the message; error, deviceUnavailable: the reason

    static CheckRepairPhase checkingConsistency() { return {}; }
    static CheckRepairPhase consistencyResult(bool consistent) { return {Kind::consistencyResult, consistent, {}}; }
    static CheckRepairPhase scanning() { return {Kind::scanning, false, {}}; }
    static CheckRepairPhase results() { return {Kind::results, false, {}}; }
    static CheckRepairPhase running(QString action) { return {Kind::running, false, std::move(action)}; }
    static CheckRepairPhase actionComplete(bool success, QString message)
    {
        return {Kind::actionComplete, success, std::move(message)};
    }
    static CheckRepairPhase error(QString message) { return {Kind::error, false, std::move(message)}; }
    static CheckRepairPhase deviceUnavailable(QString reason) { return {Kind::deviceUnavailable, false, std::move(reason)}; }
    static CheckRepairPhase notFormatted() { return {Kind::notFormatted, false, {}}; }
    bool operator==(const CheckRepairPhase &) const = default;
};

using OptionalConsistencyResult = std::optional<LTFSCommandRunner::ConsistencyCheckResult>;
using OptionalListResult = std::optional<LTFSCommandRunner::LtfsckListResult>;

class CheckRepairController : public QObject {
    Q_OBJECT

    KZ_FIELD(CheckRepairPhase, phase, setPhase)
    KZ_FIELD(std::optional<qint64>, selectedGeneration, setSelectedGeneration)
    KZ_FIELD(bool, showRollbackConfirm, setShowRollbackConfirm, false)
    KZ_FIELD(bool, showDeepRecoveryConfirm, setShowDeepRecoveryConfirm, false)
    KZ_FIELD(bool, showFullRecoveryConfirm, setShowFullRecoveryConfirm, false)
    KZ_FIELD(bool, eraseHistory, setEraseHistory, false)
    KZ_FIELD(QString, actionLog, setActionLog)
    // Whether a run is under way (the sheet's close does not stop it).
    KZ_FIELD(bool, isRunning, setIsRunning, false)

public:
    // For the drive at `driveIndex` of the manager's list. The controller is
    // a child of the manager; `close()` lets it go once no run is left.
    CheckRepairController(DriveManager &manager, int driveIndex);

    // Where the log files go and what time names them; tests set their own.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    std::shared_ptr<TapeDrive> drive() const;
    int driveIndex() const { return driveIndex_; }
    const OptionalConsistencyResult &consistencyCheckResult() const { return consistencyCheckResult_; }
    const OptionalListResult &listResult() const { return listResult_; }

    // The distinct generations of the listing, highest first (kept with the
    // listing: the sheet asks for them several times per update).
    const QList<qint64> &uniqueGenerations() const { return uniqueGenerations_; }
    // The distinct generations of a listing, highest first; n log n.
    static QList<qint64> uniqueGenerations(const QList<LTFSCommandRunner::RollbackPoint> &points);
    bool isLatestGenerationSelected() const;

    QCoro::Task<> runConsistencyCheck();
    QCoro::Task<> scanRollbackPoints();
    QCoro::Task<> runVerify(qint64 generation);
    QCoro::Task<> runRollback();
    QCoro::Task<> runDeepRecovery();
    QCoro::Task<> runFullRecovery();
    // Starts a run that nothing awaits; it lives on after the sheet closed.
    void startSheetTask(QCoro::Task<> &&task);

    // Session-log lines "[LTFSCK] ..." and one file per run in the logs
    // root's CheckRepair folder: serial number (or "unknown"), time stamp,
    // operation, ".log"; a second file in the same second gets "_2", ...
    // Gives the file's path, empty when nothing was written.
    QString saveCheckRepairLog(const QString &operation, const QString &output);

    // The sheet has gone: the controller deletes itself after its last run.
    void close();

signals:
    void changed(const char *field);

private:
    // Keeps the controller for a run of several steps: a sheet closed
    // between two of them does not end the run.
    struct RunGuard;
    // `what` names the step in the system log.
    template <typename Work>
    QCoro::Task<std::optional<std::invoke_result_t<Work, QString>>> runOnDrive(const char *what, Work work);
    void finishedRun();
    // Shows why the drive could not be used when `result` is that of a run
    // that could not open it (`output`, its text, goes to the log as any
    // run's does); true then.
    bool endedUnopened(const QString &operation, const CommandResult &result, const QString &output);
    // The reason a run could not claim its drive, when it cannot now.
    QString unclaimableReason() const;

    DriveManager *manager_;
    DriveIdentity identity_;
    int driveIndex_;
    std::function<QDateTime()> clock_;
    OptionalConsistencyResult consistencyCheckResult_;
    OptionalListResult listResult_;
    QList<qint64> uniqueGenerations_;
    QString refusal_;  // why the last run did not start
    int runs_ = 0;
    bool closed_ = false;
};

// The combined output of a run: the non-empty of standard output and error
// output, joined by "\n---\n".
QString checkRepairActionLog(const CommandResult &result);
