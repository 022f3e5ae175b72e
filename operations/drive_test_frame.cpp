// The steps the drive tests share (see drive_test_frame.h), the action check
// and the wipe-failure alert.
//
// Coroutine note: values that outlive a co_await are named locals, and the
// awaited object is made in a statement of its own (GCC 12 mishandles
// non-trivial temporaries inside co_await expressions).
#include "operations/drive_test_frame.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QPointer>

#include "app/timing.h"
#include "app/work_pools.h"
#include "platform/paths.h"
#include "tools/itdt_command_runner.h"

namespace drivetest {

const TestValues &testValues(DriveTestMode mode)
{
    static const TestValues hostValidation{DriveTestMode::hostValidation, QStringLiteral("Host Validation"),
                                           QStringLiteral("HostValidation"), QStringLiteral("HOSTVAL"),
                                           QStringLiteral("systemtest"), {QStringLiteral("-forcedataoverwrite")}};
    static const TestValues runTest{DriveTestMode::runTest, QStringLiteral("Run Test"), QStringLiteral("RunTest"),
                                    QStringLiteral("RUNTEST"), QStringLiteral("standardtest"),
                                    {QStringLiteral("-forcedataoverwrite")}};
    static const TestValues fullWrite{
        DriveTestMode::fullWrite, QStringLiteral("Full Write"), QStringLiteral("FullWrite"), QStringLiteral("FULLWRITE"),
        QStringLiteral("fullwrite"),
        {QStringLiteral("-b"), QStringLiteral("512"), QStringLiteral("-incompressible"),
         QStringLiteral("-forcedataoverwrite")}};
    static const TestValues headFault{DriveTestMode::headFaultSequence, QStringLiteral("Head Fault Sequence"),
                                      QStringLiteral("HeadElementOutputs"), QStringLiteral("HEAD FAULT"),
                                      QStringLiteral("standardtest"), {QStringLiteral("-forcedataoverwrite")}};
    switch (mode) {
    case DriveTestMode::runTest: return runTest;
    case DriveTestMode::fullWrite: return fullWrite;
    case DriveTestMode::headFaultSequence: return headFault;
    case DriveTestMode::hostValidation: break;
    }
    return hostValidation;
}

std::chrono::milliseconds testTimeout(DriveTestMode mode)
{
    switch (mode) {
    case DriveTestMode::runTest:
    case DriveTestMode::headFaultSequence: return timing().runTestTimeout;
    case DriveTestMode::fullWrite: return timing().fullWriteTimeout;
    case DriveTestMode::hostValidation: break;
    }
    return timing().hostValidationTimeout;
}

QString runningLabel()
{
    return QStringLiteral("Running test...");
}

QString throughputHeader()
{
    return QStringLiteral("  #N   Comp  Block      Data       Elapsed    Rate");
}

std::optional<QString> makeResultFolder(const QString &root, const QString &serialNumber, QString *error)
{
    const QString base = QFile::decodeName(korvane::platform::logsRoot().c_str()) + u'/' + root + u'/'
                         + QString::fromStdString(korvane::platform::sanitizeFileComponent(
                             (serialNumber + u'_' + QDateTime::currentDateTime().toString(
                                                        QStringLiteral("yyyy-MM-dd_HH-mm-ss")))
                                 .toStdString()));
    return makeNewFolder(base, error);
}

QCoro::Task<std::optional<QString>> resolveDevice(DriveManager &manager, std::shared_ptr<DriveOperation> op,
                                                  QString name, QString failure, QString hint)
{
    QPointer<DriveManager> self(&manager);
    QCoro::Task<std::optional<QString>> resolving = manager.resolveITDTDeviceFresh(op->drive());
    const std::optional<QString> device = co_await std::move(resolving);
    if (!self)
        co_return std::nullopt;
    if (!device) {
        manager.log().log(failure, LogLevel::error);
        if (!hint.isEmpty())
            manager.log().log(hint, LogLevel::warning);
        co_return std::nullopt;
    }
    if (!op->isPresent(name))
        co_return std::nullopt;
    co_return device;
}

namespace {

// The test's device resolve, logged as "  itdt device: ".
QCoro::Task<std::optional<QString>> resolveTestDevice(DriveManager &manager, std::shared_ptr<DriveOperation> op,
                                                      DriveTestMode mode)
{
    const TestValues &test = testValues(mode);
    const QString hint = mode == DriveTestMode::hostValidation
                             ? QStringLiteral("  Ensure itdt is installed at ")
                                   + QString::fromLatin1(ITDTCommandRunner::kITDTPath) + u'.'
                             : QString();
    QPointer<DriveManager> self(&manager);
    QCoro::Task<std::optional<QString>> resolving = resolveDevice(
        manager, op, test.name, QStringLiteral("  ") + test.name + QStringLiteral(": could not resolve itdt device address."),
        hint);
    const std::optional<QString> device = co_await std::move(resolving);
    if (self && device)
        manager.log().log(QStringLiteral("  itdt device: ") + *device);
    co_return device;
}

}  // namespace

namespace {

// The drive a run starts on: the drive of `drive` when given (none, with the
// warning "<name>: The drive changed since this sheet was opened. ...", once
// it has left the list), else the selected one.
std::optional<int> startingDrive(DriveManager &manager, const QString &name, const std::optional<DriveIdentity> &drive)
{
    if (drive) {
        const std::optional<int> index = indexOfDrive(manager.drives(), *drive);
        if (!index)
            manager.log().log(name + QStringLiteral(": ") + driveChangedSinceSheetOpened(), LogLevel::warning);
        return index;
    }
    const auto selected = manager.selectedDriveIndex();
    if (!selected || *selected < 0 || *selected >= manager.drives().size()) {
        manager.log().log(name + QStringLiteral(": no drive selected."), LogLevel::warning);
        return std::nullopt;
    }
    return selected;
}

}  // namespace

QCoro::Task<std::optional<StartedRun>> beginRun(DriveManager &manager, DriveTestMode mode, bool tapeIsPartitioned,
                                                std::optional<DriveIdentity> bound)
{
    const TestValues &test = testValues(mode);
    LogManager &log = manager.log();
    const std::optional<int> index = startingDrive(manager, test.name, bound);
    if (!index)
        co_return std::nullopt;
    auto op = std::make_shared<DriveOperation>(manager, *index);
    if (op->isBusyElsewhere(test.name))
        co_return std::nullopt;
    if (op->drive()->tapeStatus().kind() == TapeStatus::Kind::mounted) {
        log.log(test.name + QStringLiteral(u": tape is mounted — unmount first."), LogLevel::error);
        co_return std::nullopt;
    }
    // The drive is this run's from its first wait on: a second start
    // meanwhile finds it busy. An empty drive stays unmarked while the
    // insert-tape prompt is open (one prompt at a time refuses a second run).
    if (op->drive()->tapeStatus().kind() != TapeStatus::Kind::empty)
        op->markBusy(runningLabel());
    QPointer<DriveManager> self(&manager);
    QCoro::Task<DriveManager::AutoLoadResult> loading = autoLoad(manager, op, test.name);
    const DriveManager::AutoLoadResult loaded = co_await std::move(loading);
    if (!self)
        co_return std::nullopt;
    if (!loaded.ready)
        co_return std::nullopt;  // the handle clears the busy mark
    if (!op->isPresent(test.name))
        co_return std::nullopt;

    StartedRun run;
    run.op = op;
    TapeDriveRef drive = op->drive();
    run.serialNumber = drive->serialNumber();
    run.generation = drive->generation();
    run.removePartition = loaded.ltfsFormatted || tapeIsPartitioned;
    run.driveChanged = bound ? driveChangedSinceSheetOpened() : driveChangedSinceLastScan();
    log.log(test.name + QStringLiteral(": starting on ") + drive->modelName() + QStringLiteral(" (S/N: ")
                + run.serialNumber + QStringLiteral(")..."),
            LogLevel::info, op->tag());
    if (mode == DriveTestMode::fullWrite) {
        QString label = QStringLiteral("LTO?");
        if (run.generation)
            label = QStringLiteral("LTO") + QString::number(rawValue(*run.generation));
        log.log(QStringLiteral("  Expected duration: ") + estimatedDuration(DriveTestMode::fullWrite, run.generation) + QStringLiteral(" for ")
                + label + u'.');
    }
    manager.setActiveTestMode(mode);
    op->markBusy(runningLabel());
    op->enterState(AppState::Kind::runningTest);

    QCoro::Task<std::optional<QString>> resolving = resolveTestDevice(manager, op, mode);
    const std::optional<QString> device = co_await std::move(resolving);
    if (!self || !device)
        co_return std::nullopt;
    run.device = *device;

    QString error;
    const std::optional<QString> folder = makeResultFolder(test.folderRoot, run.serialNumber, &error);
    if (!folder) {
        log.log(QStringLiteral("  Failed to create results directory: ") + error, LogLevel::error);
        co_return std::nullopt;
    }
    run.folder = *folder;
    switch (mode) {
    case DriveTestMode::runTest: manager.setRunTestResultsDir(run.folder); break;
    case DriveTestMode::fullWrite: manager.setFullWriteResultsDir(run.folder); break;
    default: manager.setHostValidationResultsDir(run.folder); break;
    }
    log.log(QStringLiteral("  Results directory: ") + run.folder);
    co_return run;
}

QCoro::Task<CommandResult> runITDT(DriveManager &manager, QString command, QString device, QString folder,
                                   QStringList arguments, std::chrono::milliseconds timeout, LineHandler handler)
{
    // The lines are posted to a receiver of this run only, so that the ones
    // still queued when ITDT has ended can be delivered before the result.
    auto relay = std::make_unique<QObject>();
    QObject *target = relay.get();
    QPointer<DriveManager> self(&manager);
    const LineCallback onLine = [target, self, handler](const QString &line) {
        QMetaObject::invokeMethod(
            target,
            [self, handler, line] {
                if (self)
                    handler(*self, line);
            },
            Qt::QueuedConnection);
    };
    const double seconds = double(timeout.count()) / 1000.0;
    const auto work = [command, device, folder, arguments, seconds, onLine] {
        return ITDTCommandRunner::runTest(command, device, folder, arguments, seconds, onLine);
    };
    QFuture<CommandResult> running = runInPool(WorkPool::longRunning, work);
    const CommandResult result = co_await running;
    QCoreApplication::sendPostedEvents(target, QEvent::MetaCall);
    co_return result;
}

QString combinedOutput(const CommandResult &result)
{
    return result.standardOutput + u'\n' + result.errorOutput;
}

bool reportsPartitioned(const CommandResult &result)
{
    return result.exitCode == 60 || combinedOutput(result).contains(QLatin1String("CARTRIDGE IS PARTITIONED"));
}

Outcome classify(const CommandResult &result, bool needsPassedLine)
{
    if (reportsPartitioned(result))
        return Outcome::partitioned;
    if (result.timedOut)
        return Outcome::timedOut;
    if (result.exitCode == -1)
        return Outcome::signalled;
    if (result.exitCode == 0 && (!needsPassedLine || combinedOutput(result).contains(QLatin1String("Result:PASSED"))))
        return Outcome::passed;
    return Outcome::failed;
}

void suspend(DriveManager &manager, DriveOperation &op, DriveTestMode mode, const QString &device,
             const QString &folder, const std::shared_ptr<SendableAccumulator> &accumulator)
{
    LogManager &log = manager.log();
    log.log(QStringLiteral("  This tape is LTFS-partitioned."), LogLevel::warning);
    log.log(QStringLiteral("  Waiting for confirmation to wipe tape and continue..."), LogLevel::warning);
    if (mode == DriveTestMode::hostValidation)
        log.scsi(QStringLiteral(u"itdt exit 60: CARTRIDGE IS PARTITIONED — suspending for user confirmation"));
    const int index = op.index().value_or(0);
    manager.suspendedTestDrive(mode) = op.identity();
    switch (mode) {
    case DriveTestMode::runTest:
        manager.setPendingRTTapeID(device);
        manager.setPendingRTResultsDir(folder);
        manager.setPendingRTDriveIndex(index);
        manager.setShowRunTestPartitionedAlert(true);
        break;
    case DriveTestMode::fullWrite:
        manager.setPendingFWTapeID(device);
        manager.setPendingFWResultsDir(folder);
        manager.setPendingFWDriveIndex(index);
        manager.setShowFullWritePartitionedAlert(true);
        break;
    default:
        manager.setPendingHVTapeID(device);
        manager.setPendingHVResultsDir(folder);
        manager.setPendingHVDriveIndex(index);
        manager.setPendingHVAccumulator(accumulator);
        manager.setShowPartitionedTapeAlert(true);
        break;
    }
    op.release();
}

QCoro::Task<std::optional<QString>> wipeBeforeTest(DriveManager &manager, std::shared_ptr<DriveOperation> op,
                                                   DriveTestMode mode, QString line, QString driveChanged,
                                                   QString device)
{
    manager.log().log(line);
    QPointer<DriveManager> self(&manager);
    if (!op->drive())
        co_return std::nullopt;
    const TestValues &test = testValues(mode);
    QCoro::Task<std::optional<LTFSDevice>> resolving = resolveLTFSDevice(manager, *op, test.name, driveChanged);
    const std::optional<LTFSDevice> ltfsDevice = co_await std::move(resolving);
    if (!self)
        co_return std::nullopt;
    if (!ltfsDevice) {
        manager.setActiveTestMode(std::nullopt);
        op->release();
        co_return std::nullopt;
    }
    QCoro::Task<bool> wiping = manager.removeLTFSPartition(ltfsDevice->index, op->registryEntryID());
    const bool removed = co_await std::move(wiping);
    if (!self)
        co_return std::nullopt;
    if (!removed) {
        manager.showWipeFailure(op->identity(), testValues(mode).wipeTag);
        op->release();
        co_return std::nullopt;
    }
    if (!op->isPresent(testValues(mode).name))
        co_return std::nullopt;
    co_return ltfsDevice->itdtDevice.value_or(device);
}

namespace {

struct Pending {
    QString device;
    std::optional<QString> folder;
};

Pending pendingOf(const DriveManager &m, DriveTestMode mode)
{
    switch (mode) {
    case DriveTestMode::runTest: return {m.pendingRTTapeID(), m.pendingRTResultsDir()};
    case DriveTestMode::fullWrite: return {m.pendingFWTapeID(), m.pendingFWResultsDir()};
    default: return {m.pendingHVTapeID(), m.pendingHVResultsDir()};
    }
}

// Forgets the suspended run (the pending drive index keeps its value).
void dropPending(DriveManager &m, DriveTestMode mode)
{
    switch (mode) {
    case DriveTestMode::runTest:
        m.setPendingRTTapeID(QString());
        m.setPendingRTResultsDir(std::nullopt);
        break;
    case DriveTestMode::fullWrite:
        m.setPendingFWTapeID(QString());
        m.setPendingFWResultsDir(std::nullopt);
        break;
    default:
        m.setPendingHVTapeID(QString());
        m.setPendingHVResultsDir(std::nullopt);
        m.setPendingHVAccumulator(nullptr);
        break;
    }
    m.suspendedTestDrive(mode).reset();
}

// The suspended run's drive, found at `index`, when it is free to test: not
// busy, no scan running, its tape not mounted.
std::shared_ptr<DriveOperation> reclaimSuspendedDrive(DriveManager &manager, DriveTestMode mode, int index)
{
    if (!manager.isDriveAvailable(index) || manager.drives().at(index)->tapeStatus().kind() == TapeStatus::Kind::mounted)
        return {};
    return std::make_shared<DriveOperation>(manager, *manager.suspendedTestDrive(mode));
}

}  // namespace

void cancelSuspended(DriveManager &manager, DriveTestMode mode)
{
    dropPending(manager, mode);
    switch (mode) {
    case DriveTestMode::runTest: manager.setShowRunTestPartitionedAlert(false); break;
    case DriveTestMode::fullWrite: manager.setShowFullWritePartitionedAlert(false); break;
    default: manager.setShowPartitionedTapeAlert(false); break;
    }
    manager.log().log(QStringLiteral("  ") + testValues(mode).name + QStringLiteral(u" cancelled — tape was not wiped."),
                      LogLevel::warning);
}

QCoro::Task<std::optional<StartedRun>> resumeRun(DriveManager &manager, DriveTestMode mode)
{
    const TestValues &test = testValues(mode);
    LogManager &log = manager.log();
    const Pending pending = pendingOf(manager, mode);
    const bool held = !pending.device.isEmpty() && pending.folder;
    const QString internalError = mode == DriveTestMode::hostValidation
                                      ? QStringLiteral("  Internal error: no pending host validation state.")
                                      : QStringLiteral("  Internal error: no pending ") + test.name
                                            + QStringLiteral(" state.");
    if (!held) {
        log.log(internalError, LogLevel::error);
        co_return std::nullopt;
    }
    // The question was raised for the suspended run's drive: the answer acts
    // on that drive wherever it sits now, or on none once it has left.
    const std::optional<int> at = manager.questionDriveIndex(manager.suspendedTestDrive(mode), test.name);
    if (!at)
        co_return std::nullopt;
    const std::shared_ptr<DriveOperation> op = reclaimSuspendedDrive(manager, mode, *at);
    if (!op) {
        log.log(QStringLiteral("  Drive no longer available."), LogLevel::error);
        co_return std::nullopt;
    }
    StartedRun run;
    run.op = op;
    run.driveChanged = driveChangedSinceQuestionAsked();
    const TapeDriveRef drive = op->drive();
    run.serialNumber = drive->serialNumber();
    run.generation = drive->generation();
    run.folder = *pending.folder;
    run.accumulator = manager.pendingHVAccumulator();
    if (!run.accumulator)
        run.accumulator = std::make_shared<SendableAccumulator>();
    dropPending(manager, mode);
    manager.setActiveTestMode(mode);
    op->markBusy(runningLabel());
    op->enterState(AppState::Kind::runningTest);

    // The device name may have changed while the question was open: ITDT is
    // only ever started with a name from a scan made just before.
    QPointer<DriveManager> self(&manager);
    QCoro::Task<std::optional<QString>> resolving = resolveTestDevice(manager, op, mode);
    const std::optional<QString> device = co_await std::move(resolving);
    if (!self || !device)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> wiping =
        wipeBeforeTest(manager, op, mode, QStringLiteral("  Removing LTFS partition before testing..."),
                       driveChangedSinceQuestionAsked(), *device);
    const std::optional<QString> wiped = co_await std::move(wiping);
    if (!self || !wiped)
        co_return std::nullopt;
    run.device = *wiped;
    co_return run;
}

}  // namespace drivetest

// ---- the controller's part ----------------------------------------------------

bool DriveManager::canRunDriveTest() const
{
    const TapeDriveRef drive = selectedDrive();
    const auto index = selectedDriveIndex();
    if (!drive || !index || !itdtAvailable() || !isDriveAvailable(*index))
        return false;
    const TapeStatus::Kind kind = drive->tapeStatus().kind();
    return kind != TapeStatus::Kind::loading && kind != TapeStatus::Kind::characterising;
}

std::optional<DriveIdentity> &DriveManager::suspendedTestDrive(DriveTestMode mode)
{
    switch (mode) {
    case DriveTestMode::runTest: return suspendedTestDrives_[1];
    case DriveTestMode::fullWrite: return suspendedTestDrives_[2];
    default: return suspendedTestDrives_[0];
    }
}

void DriveManager::showWipeFailure(const DriveIdentity &drive, const QString &tag)
{
    log().log(QStringLiteral("  [") + tag + QStringLiteral(u"] Wipe failed — showing wipe-failure alert."),
              LogLevel::error);
    const int driveIndex = indexOfDrive(drives(), drive).value_or(-1);
    setWipeFailedDriveIndex(driveIndex);
    bindQuestion(Question::wipeFailed, drive);
    setWipeFailedTag(tag);
    setActiveTestMode(std::nullopt);
    clearBusy(driveIndex);
    finishOperation(AppState::runningTest(driveIndex));
    setShowWipeFailedAlert(true);
}
