// Host validation, the run test and the full write: ITDT's "systemtest",
// "standardtest" and "fullwrite" on the selected drive, with their result
// folders, summaries, the suspension on a partitioned cartridge and its
// continuation and cancellation. The shared steps are in drive_test_frame.*.
//
// Coroutine note: values that outlive a co_await are named locals, and the
// awaited object is made in a statement of its own (GCC 12 mishandles
// non-trivial temporaries inside co_await expressions).
#include <QFileInfo>
#include <QPointer>

#include "app/drive_manager.h"
#include "device/text.h"
#include "operations/drive_test_frame.h"
#include "tools/itdt_command_runner.h"

using namespace drivetest;

namespace {

// Sends each non-empty stream of a finished itdt run to the SCSI trace under its own prefix, so a
// run with no output on a stream adds no line for it.
void traceOutputs(LogManager &log, const CommandResult &result, const QString &outPrefix, const QString &errPrefix)
{
    if (!result.standardOutput.isEmpty())
        log.scsiOutput(outPrefix, result.standardOutput);
    if (!result.errorOutput.isEmpty())
        log.scsiOutput(errPrefix, result.errorOutput);
}

// Logs a multi-line summary one line at a time, each indented by two spaces. Empty lines, such as
// the blank separators in standardTestSummary's text, are dropped rather than logged.
void logSummary(LogManager &log, const QString &summary)
{
    for (const QString &line : summary.split(u'\n'))
        if (!line.isEmpty())
            log.log(QStringLiteral("  ") + line);
}

// Logs only the file name, without its folder, of the first results file; with no files nothing is
// logged.
void logFirstResultFile(LogManager &log, const QStringList &files)
{
    if (!files.isEmpty())
        log.log(QStringLiteral("  Results file: ") + QFileInfo(files.first()).fileName(), LogLevel::success);
}

// The outcome line of the run test and the full write.
void logOutcome(LogManager &log, const QString &name, Outcome outcome, int exitCode)
{
    switch (outcome) {
    case Outcome::timedOut: log.log(QStringLiteral("  ") + name + QStringLiteral(" timed out."), LogLevel::error); break;
    case Outcome::signalled: log.log(QStringLiteral("  itdt terminated unexpectedly."), LogLevel::error); break;
    case Outcome::passed: log.log(QStringLiteral("  ") + name + QStringLiteral(": PASSED"), LogLevel::success); break;
    case Outcome::partitioned:
    case Outcome::failed:
        log.log(QStringLiteral("  ") + name + QStringLiteral(": FAILED (exit ") + QString::number(exitCode) + u')',
                LogLevel::error);
        // Maps each outcome to one log line; partitioned shares the failure line, though both
        // shown callers suspend on that outcome before they get here. Only the signalled line
        // leaves out the test's name.
        break;
    }
}

// The announcement each of the three runs passes to wipeBeforeTest when the started run asks for
// the partition to be removed first.
QString flaggedLine()
{
    return QStringLiteral(u"  Tape flagged as LTFS-partitioned — removing partition before testing...");
}

// Host validation's line handler, bound to the run's row collector.
LineHandler throughputInto(std::shared_ptr<SendableAccumulator> accumulator)
{
    // The lambda holds its own copy of the shared pointer, so the row collector it feeds stays
    // alive for as long as the handler does. It is the same collector that suspend keeps and
    // finishHostValidation reads.
    return [accumulator](DriveManager &manager, const QString &line) {
        manager.handleThroughputLine(line, *accumulator);
    };
}

}  // namespace

// ---- host validation ------------------------------------------------------------

QCoro::Task<> DriveManager::runHostValidation(bool tapeIsPartitioned, std::optional<DriveIdentity> drive)
{
    // Guards every resume point: after each co_await the manager may be gone, and then the
    // coroutine returns without touching any member.
    QPointer<DriveManager> self(this);
    QCoro::Task<std::optional<StartedRun>> beginning =
        beginRun(*this, DriveTestMode::hostValidation, tapeIsPartitioned, std::move(drive));
    // A run that does not start yields no value, and nothing further is done.
    const std::optional<StartedRun> started = co_await std::move(beginning);
    if (!self || !started)
        co_return;
    // Copied so that run.device can be replaced by the device path the wipe reports.
    StartedRun run = *started;
    log().scsi(QStringLiteral("Host Validation: resultsDir=") + run.folder + QStringLiteral(" tapeID=") + run.device);
    auto accumulator = std::make_shared<SendableAccumulator>();
    log().log(QStringLiteral(u"  Running system test — this takes 30–40 minutes. Do not eject the tape."));
    // With a wipe requested, the test only goes ahead when wipeBeforeTest returns a device path. A
    // null result ends the coroutine here.
    if (run.removePartition) {
        QCoro::Task<std::optional<QString>> wiping =
            wipeBeforeTest(*this, run.op, DriveTestMode::hostValidation, flaggedLine(), run.driveChanged, run.device);
        const std::optional<QString> wiped = co_await std::move(wiping);
        if (!self || !wiped)
            co_return;
        run.device = *wiped;
    }
    // The table's header once, directly above its rows.
    log().log(throughputHeader());
    // Each output line goes through throughputInto, which hands it to handleThroughputLine
    // together with this run's collector.
    QCoro::Task<CommandResult> running =
        runITDT(*this, QStringLiteral("systemtest"), run.device, run.folder,
                testValues(DriveTestMode::hostValidation).arguments, testTimeout(DriveTestMode::hostValidation),
                throughputInto(accumulator));
    const CommandResult result = co_await std::move(running);
    if (!self)
        co_return;
    // A report of a partitioned cartridge parks the run with its device, folder and collected
    // rows. continueHostValidationAfterWipe resumes it later, and cancelPartitionedHostValidation
    // drops it.
    if (reportsPartitioned(result)) {
        suspend(*this, *run.op, DriveTestMode::hostValidation, run.device, run.folder, accumulator);
        co_return;
    }
    // An operation without an index is passed on as drive index -1.
    finishHostValidation(result, run.op->index().value_or(-1), run.serialNumber, run.folder, accumulator);
}

// Shared by the first run and by its continuation after a wipe. It traces the output and stores
// the pass flag, results files and folder. It then logs one outcome line, the summary and the
// first results file, and finally releases the drive and its running state.
void DriveManager::finishHostValidation(const CommandResult &result, int driveIndex, const QString &serialNumber,
                                        const QString &resultsDirectory,
                                        const std::shared_ptr<SendableAccumulator> &accumulator)
{
    traceOutputs(log(), result, QStringLiteral("itdt stdout (full):"), QStringLiteral("itdt stderr (full):"));
    // The pass rule alone: a second report of a partitioned cartridge (after
    // the wipe) ends as a failure with its exit code.
    const bool passed = result.exitCode == 0 && !result.timedOut
                        && combinedOutput(result).contains(QLatin1String("Result:PASSED"));
    setHostValidationPassed(passed);
    setHostValidationBLZFiles(ITDTCommandRunner::blzFiles(resultsDirectory));
    setHostValidationResultsDir(resultsDirectory);
    // The checks run in order, so a timeout is reported as such whatever the exit code. An exit
    // code of -1 is reported as an unexpected termination rather than as a failure.
    if (result.timedOut) {
        log().log(QStringLiteral("  Host Validation timed out after 3 hours."), LogLevel::error);
    } else if (result.exitCode == -1) {
        log().log(QStringLiteral("  itdt terminated unexpectedly (signal ") + QString::number(result.exitCode)
                      + QStringLiteral(")."),
                  LogLevel::error);
        log().log(QStringLiteral("  Partial results may be available in the results directory."), LogLevel::warning);
    } else if (passed) {
        log().log(QStringLiteral("  Host Validation: PASSED"), LogLevel::success);
    } else {
        log().log(QStringLiteral("  Host Validation: FAILED (exit ") + QString::number(result.exitCode) + u')',
                  LogLevel::error);
    }
    // Without a collector, the summary is built from an empty row list.
    const QList<ITDTThroughputRow> rows = accumulator ? accumulator->rows : QList<ITDTThroughputRow>();
    setHostValidationSummary(ITDTCommandRunner::throughputSummary(rows, serialNumber));
    logSummary(log(), hostValidationSummary());
    logFirstResultFile(log(), hostValidationBLZFiles());
    setShowHostValidationResults(true);
    // Clears the shown test mode, then the drive's busy mark, then ends the runningTest state of
    // that drive index.
    setActiveTestMode(std::nullopt);
    clearBusy(driveIndex);
    finishOperation(AppState::runningTest(driveIndex));
}

// Takes up the run that suspend parked. It does not wipe again and does not check for a second
// partitioned report, so such a report reaches finishHostValidation and ends as a failure.
QCoro::Task<> DriveManager::continueHostValidationAfterWipe()
{
    QPointer<DriveManager> self(this);
    QCoro::Task<std::optional<StartedRun>> resuming = resumeRun(*this, DriveTestMode::hostValidation);
    const std::optional<StartedRun> resumed = co_await std::move(resuming);
    if (!self || !resumed)
        co_return;
    // The rows collected before the suspension come back in run.accumulator, so the summary covers
    // the output from both runs.
    const StartedRun run = *resumed;
    log().log(QStringLiteral("  Partition removed. Starting system test..."));
    log().log(throughputHeader());
    QCoro::Task<CommandResult> running =
        runITDT(*this, QStringLiteral("systemtest"), run.device, run.folder,
                testValues(DriveTestMode::hostValidation).arguments, testTimeout(DriveTestMode::hostValidation),
                throughputInto(run.accumulator));
    const CommandResult result = co_await std::move(running);
    if (!self)
        co_return;
    finishHostValidation(result, run.op->index().value_or(-1), run.serialNumber, run.folder, run.accumulator);
}

void DriveManager::cancelPartitionedHostValidation()
{
    cancelSuspended(*this, DriveTestMode::hostValidation);
}

// ---- run test -------------------------------------------------------------------

QString DriveManager::standardTestSummary(const QString &output, const QString &drive, bool passed, bool crashed,
                                          bool timedOut)
{
    std::optional<QString> temperature, maximum, fencing, removal;
    // Returns the text after the first occurrence of the key, with its blanks trimmed.
    const auto after = [](const QString &line, QLatin1String key) {
        return trimBlanks(line.mid(line.indexOf(key) + key.size()));
    };
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        // The check excludes "Max" because "Max Thermal Value:" also contains "Thermal Value:".
        if (line.contains(QLatin1String("Thermal Value:")) && !line.contains(QLatin1String("Max")))
            temperature = after(line, QLatin1String("Thermal Value:"));
        else if (line.contains(QLatin1String("Max Thermal Value:")))
            maximum = after(line, QLatin1String("Max Thermal Value:"));
        else if (line.contains(QLatin1String("Fencing Removal Threshold:")))
            removal = after(line, QLatin1String("Fencing Removal Threshold:"));
        else if (line.contains(QLatin1String("Fencing Threshold:")))
            fencing = after(line, QLatin1String("Fencing Threshold:"));
    }
    QStringList lines{QStringLiteral("Drive: ") + drive, QString()};
    if (temperature)
        lines << QStringLiteral("Drive temp:         ") + *temperature;
    if (maximum)
        lines << QStringLiteral("Max temp:           ") + *maximum;
    if (fencing)
        lines << QStringLiteral("Fencing threshold:  ") + *fencing;
    if (removal)
        lines << QStringLiteral("Fencing removal:    ") + *removal;
    lines << QString();
    // The flags are ranked: a timeout outranks a crash, which outranks a pass; with none of them
    // set, the result is FAILED.
    if (timedOut)
        lines << QStringLiteral("Result: TIMED OUT");
    else if (crashed)
        lines << QStringLiteral("Result: CRASHED");
    else if (passed)
        lines << QStringLiteral("Result: PASSED");
    else
        lines << QStringLiteral("Result: FAILED");
    return lines.join(u'\n');
}

// Starts the run, wipes first when the run asks for it, and then hands over to executeRunTest,
// which the continuation also uses. The operation must hold a drive index, since it is
// dereferenced here.
QCoro::Task<> DriveManager::runRunTest(bool tapeIsPartitioned, std::optional<DriveIdentity> drive)
{
    QPointer<DriveManager> self(this);
    QCoro::Task<std::optional<StartedRun>> beginning =
        beginRun(*this, DriveTestMode::runTest, tapeIsPartitioned, std::move(drive));
    const std::optional<StartedRun> started = co_await std::move(beginning);
    if (!self || !started)
        co_return;
    StartedRun run = *started;
    if (run.removePartition) {
        QCoro::Task<std::optional<QString>> wiping =
            wipeBeforeTest(*this, run.op, DriveTestMode::runTest, flaggedLine(), run.driveChanged, run.device);
        const std::optional<QString> wiped = co_await std::move(wiping);
        if (!self || !wiped)
            co_return;
        run.device = *wiped;
    }
    QCoro::Task<> executing = executeRunTest(run.device, run.folder, *run.op->index(), run.serialNumber);
    co_await std::move(executing);
}

QCoro::Task<> DriveManager::executeRunTest(QString device, QString resultsDirectory, int driveIndex,
                                           QString serialNumber)
{
    // This operation owns the drive's busy mark and its runningTest state for this stage. A
    // suspension hands it to suspend without calling release.
    DriveOperation op(*this, driveIndex);
    op.markBusy(runningLabel());
    op.enterState(AppState::Kind::runningTest);
    log().log(QStringLiteral(u"  Running standard test — this takes ") + estimatedDuration(DriveTestMode::runTest, {})
              + QStringLiteral(". Do not eject the tape."));
    QPointer<DriveManager> self(this);
    // Output lines go to the general line handler only; unlike host validation, no throughput rows
    // are collected.
    const LineHandler plain = [](DriveManager &manager, const QString &line) { manager.handleITDTOutputLine(line); };
    QCoro::Task<CommandResult> running =
        runITDT(*this, QStringLiteral("standardtest"), device, resultsDirectory,
                testValues(DriveTestMode::runTest).arguments, testTimeout(DriveTestMode::runTest), plain);
    const CommandResult result = co_await std::move(running);
    if (!self)
        co_return;
    traceOutputs(log(), result, QStringLiteral("itdt standardtest stdout (full):"),
                 QStringLiteral("itdt standardtest stderr (full):"));
    // Each outcome past this point is final, so the summary's flags never see the partitioned
    // case.
    const Outcome outcome = classify(result, true);
    if (outcome == Outcome::partitioned) {
        suspend(*this, op, DriveTestMode::runTest, device, resultsDirectory);
        co_return;
    }
    setRunTestPassed(outcome == Outcome::passed);
    setRunTestBLZFiles(ITDTCommandRunner::blzFiles(resultsDirectory));
    setRunTestSummary(standardTestSummary(combinedOutput(result), serialNumber, outcome == Outcome::passed,
                                          outcome == Outcome::signalled, outcome == Outcome::timedOut));
    logSummary(log(), runTestSummary());
    logFirstResultFile(log(), runTestBLZFiles());
    // The summary and the results file are logged before the outcome line.
    logOutcome(log(), QStringLiteral("Run Test"), outcome, result.exitCode);
    setShowRunTestResults(true);
    setActiveTestMode(std::nullopt);
    op.release();
}

// Resumes the parked run test and runs it again from executeRunTest, which can suspend once more
// if itdt reports a partitioned cartridge again.
QCoro::Task<> DriveManager::continueRunTestAfterWipe()
{
    QPointer<DriveManager> self(this);
    QCoro::Task<std::optional<StartedRun>> resuming = resumeRun(*this, DriveTestMode::runTest);
    const std::optional<StartedRun> resumed = co_await std::move(resuming);
    if (!self || !resumed)
        co_return;
    QCoro::Task<> executing = executeRunTest(resumed->device, resumed->folder, *resumed->op->index(),
                                             resumed->serialNumber);
    co_await std::move(executing);
}

// Drops the run test that was parked for a partition wipe.
void DriveManager::cancelPartitionedRunTest()
{
    cancelSuspended(*this, DriveTestMode::runTest);
}

// ---- full write -------------------------------------------------------------------


QCoro::Task<> DriveManager::runFullWrite(bool tapeIsPartitioned, std::optional<DriveIdentity> drive)
{
    QPointer<DriveManager> self(this);
    QCoro::Task<std::optional<StartedRun>> beginning =
        beginRun(*this, DriveTestMode::fullWrite, tapeIsPartitioned, std::move(drive));
    const std::optional<StartedRun> started = co_await std::move(beginning);
    if (!self || !started)
        co_return;
    StartedRun run = *started;
    if (run.removePartition) {
        QCoro::Task<std::optional<QString>> wiping =
            wipeBeforeTest(*this, run.op, DriveTestMode::fullWrite, flaggedLine(), run.driveChanged, run.device);
        const std::optional<QString> wiped = co_await std::move(wiping);
        if (!self || !wiped)
            co_return;
        run.device = *wiped;
    }
    QCoro::Task<> executing =
        executeFullWrite(run.device, run.folder, *run.op->index(), run.serialNumber, run.generation);
    co_await std::move(executing);
}

QCoro::Task<> DriveManager::executeFullWrite(QString device, QString resultsDirectory, int driveIndex,
                                             QString serialNumber, std::optional<LTOGeneration> generation)
{
    // As in executeRunTest, this operation holds the drive's busy state until release, or until
    // suspend takes it over.
    DriveOperation op(*this, driveIndex);
    op.markBusy(runningLabel());
    op.enterState(AppState::Kind::runningTest);
    log().log(QStringLiteral(u"  Running full write test — this takes ") + estimatedDuration(DriveTestMode::fullWrite, generation)
              + QStringLiteral(". Do not eject the tape."));
    log().log(throughputHeader());
    QPointer<DriveManager> self(this);
    // The live rows are only logged: the summary reads the rows of the
    // complete output.
    const LineHandler rows = [](DriveManager &manager, const QString &line) {
        // A new collector on each line, thrown away when the lambda returns, so nothing builds up
        // between lines.
        SendableAccumulator dropped;
        manager.handleThroughputLine(line, dropped);
    };
    QCoro::Task<CommandResult> running =
        runITDT(*this, QStringLiteral("fullwrite"), device, resultsDirectory,
                testValues(DriveTestMode::fullWrite).arguments, testTimeout(DriveTestMode::fullWrite), rows);
    const CommandResult result = co_await std::move(running);
    if (!self)
        co_return;
    traceOutputs(log(), result, QStringLiteral("itdt fullwrite stdout (full):"),
                 QStringLiteral("itdt fullwrite stderr (full):"));
    const Outcome outcome = classify(result, false);
    if (outcome == Outcome::partitioned) {
        suspend(*this, op, DriveTestMode::fullWrite, device, resultsDirectory);
        co_return;
    }
    const bool passed = outcome == Outcome::passed;
    setFullWritePassed(passed);
    setFullWriteBLZFiles(ITDTCommandRunner::blzFiles(resultsDirectory));
    // Rows are parsed again from the complete output. When none are found, the summary falls back
    // to two lines, for example "Drive: X" and "Result: FAILED". A timeout or crash also shows as
    // FAILED there.
    const QList<ITDTThroughputRow> found = ITDTCommandRunner::parseThroughputRows(combinedOutput(result));
    if (!found.isEmpty())
        setFullWriteSummary(ITDTCommandRunner::throughputSummary(found, serialNumber));
    else
        setFullWriteSummary(QStringLiteral("Drive: ") + serialNumber + QStringLiteral("\nResult: ")
                            + (passed ? QStringLiteral("PASSED") : QStringLiteral("FAILED")));
    logSummary(log(), fullWriteSummary());
    logFirstResultFile(log(), fullWriteBLZFiles());
    logOutcome(log(), QStringLiteral("Full Write"), outcome, result.exitCode);
    setShowFullWriteResults(true);
    setActiveTestMode(std::nullopt);
    op.release();
}

// Resumes the parked full write with its saved generation and runs it again from executeFullWrite.
QCoro::Task<> DriveManager::continueFullWriteAfterWipe()
{
    QPointer<DriveManager> self(this);
    QCoro::Task<std::optional<StartedRun>> resuming = resumeRun(*this, DriveTestMode::fullWrite);
    const std::optional<StartedRun> resumed = co_await std::move(resuming);
    if (!self || !resumed)
        co_return;
    QCoro::Task<> executing = executeFullWrite(resumed->device, resumed->folder, *resumed->op->index(),
                                               resumed->serialNumber, resumed->generation);
    co_await std::move(executing);
}

// Drops the full write that was parked for a partition wipe.
void DriveManager::cancelPartitionedFullWrite()
{
    cancelSuspended(*this, DriveTestMode::fullWrite);
}
