// The head-fault diagnostic sequence: ITDT's standard test and a drive dump
// of the drive whose heads the scan found faulty, both kept in one output
// folder that is zipped beside it for the support engineer.
//
// Coroutine note: values that outlive a co_await are named locals, and the
// awaited object is made in a statement of its own (GCC 12 mishandles
// non-trivial temporaries inside co_await expressions).
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <filesystem>
#include <system_error>

#include "app/timing.h"
#include "app/work_pools.h"
#include "device/text.h"
#include "operations/drive_test_frame.h"
#include "platform/zip_folder.h"
#include "tools/itdt_command_runner.h"

namespace {

// The zip of the output folder, written beside it (replacing an earlier one).
struct ZipOutcome {
    // Stays false unless the zip was written, so a default-built outcome reads as a failure.
    bool created = false;
    QString error;  // the reason when not created
};

// Paths go through QFile::encodeName to reach the platform call in filesystem encoding. On failure
// its error text becomes the reason. The function runs on a pool thread and touches no
// DriveManager state.
ZipOutcome zipOutputFolder(const QString &folder, const QString &zipPath)
{
    std::string error;
    if (korvane::platform::zipFolderKeepingParent(QFile::encodeName(folder).toStdString(),
                                                  QFile::encodeName(zipPath).toStdString(), &error))
        return {true, {}};
    return {false, QString::fromStdString(error)};
}

}  // namespace

QCoro::Task<> DriveManager::runHeadFaultSequence(bool tapeIsPartitioned, std::optional<DriveIdentity> bound)
{
    // Prefers the drive a head-fault alert named; only when no alert names one does it fall back
    // to the selected drive.
    std::optional<int> chosen = headFaultAlertDriveIndex() ? headFaultAlertDriveIndex() : selectedDriveIndex();
    if (bound) {
        // The drive the test sheet was opened for, wherever it sits now.
        chosen = indexOfDrive(drives(), *bound);
        // Losing the bound drive stops the run rather than falling back to another drive.
        if (!chosen) {
            log().log(QStringLiteral("Head Fault Sequence: ") + driveChangedSinceSheetOpened(), LogLevel::warning);
            co_return;
        }
    }
    // Guards the index, since the alert or selected index may have gone stale after the drive list
    // changed.
    if (!chosen || *chosen < 0 || *chosen >= drives().size()) {
        log().log(QStringLiteral("Head Fault Sequence: no drive available."), LogLevel::warning);
        co_return;
    }
    // Nothing is started on a drive another operation holds, or without ITDT.
    if (!isDriveAvailable(*chosen)) {
        log().log(QStringLiteral("Head Fault Sequence: drive is busy or a scan is running."), LogLevel::warning);
        co_return;
    }
    if (!itdtAvailable()) {
        log().log(QStringLiteral("Head Fault Sequence: itdt is not installed at ")
                      + QString::fromLatin1(ITDTCommandRunner::kITDTPath) + u'.',
                  LogLevel::warning);
        co_return;
    }
    auto op = std::make_shared<DriveOperation>(*this, *chosen);
    TapeDriveRef drive = op->drive();
    const QString serial = drive->serialNumber();
    log().log(QStringLiteral("Head Fault Sequence: starting on ") + drive->modelName() + QStringLiteral(" (S/N: ")
                  + serial + QStringLiteral(")..."),
              LogLevel::info, op->tag());
    // The test mode is set before the drive is claimed, and both are undone together at the end
    // only when the run completes.
    setActiveTestMode(DriveTestMode::runTest);
    op->claim(QStringLiteral(u"Diagnostics…"), AppState::Kind::runningTest);

    // Every co_await below is followed by a check of self, because the manager can be destroyed
    // while the coroutine is suspended.
    QPointer<DriveManager> self(this);
    QCoro::Task<std::optional<QString>> resolving =
        drivetest::resolveDevice(*this, op, QStringLiteral("Head Fault Sequence"),
                                 QStringLiteral("  Head Fault Sequence: could not resolve itdt device."));
    std::optional<QString> device = co_await std::move(resolving);
    if (!self || !device)
        co_return;  // the handle releases the drive

    namespace fs = std::filesystem;
    // A folder of its own, also for a second sequence within the same second;
    // the zip beside it takes the folder's name.
    QString error;
    const std::optional<QString> made =
        drivetest::makeResultFolder(QStringLiteral("HeadElementOutputs"), serial, &error);
    if (!made) {
        log().log(QStringLiteral("  Head Fault Sequence: failed to create output directory: ") + error,
                  LogLevel::error);
        co_return;
    }
    const QString folder = *made;
    const QString name = QFileInfo(folder).fileName();
    const QString testFolder = folder + QStringLiteral("/standardtest");
    const QString dumpFolder = folder + QStringLiteral("/dump");
    // For a folder N inside directory D, the zip becomes D/N_head_fault_diagnostics.zip. It sits
    // beside the folder, not in it, so the zip never includes itself.
    const QString zipPath = QFileInfo(folder).path() + u'/' + name + QStringLiteral("_head_fault_diagnostics.zip");
    std::error_code ec;
    // The error_code overload does not throw. The loop stops at the first failure, leaving that
    // failure in ec for the check below.
    for (const QString &f : {testFolder, dumpFolder}) {
        fs::create_directories(fs::path(QFile::encodeName(f).toStdString()), ec);
        if (ec)
            break;
    }
    if (ec) {
        log().log(QStringLiteral("  Head Fault Sequence: failed to create output directory: ")
                      + QString::fromStdString(ec.message()),
                  LogLevel::error);
        co_return;
    }
    log().log(QStringLiteral("  Output directory: ") + folder);

    if (tapeIsPartitioned) {
        // The wipe hands back the device to use from then on. Its drive-changed message depends on
        // whether the run was bound to a sheet's drive.
        QCoro::Task<std::optional<QString>> wiping = drivetest::wipeBeforeTest(
            *this, op, DriveTestMode::headFaultSequence,
            QStringLiteral(u"  Tape is LTFS-partitioned — removing partition before test..."),
            bound ? driveChangedSinceSheetOpened() : driveChangedSinceLastScan(), *device);
        device = co_await std::move(wiping);
        if (!self || !device)
            co_return;
    }

    log().log(QStringLiteral(u"  Step 1/2: Running standardtest (20–25 minutes)..."));
    op->markBusy(QStringLiteral(u"Step 1/2: Test…"));
    const drivetest::LineHandler plain = [](DriveManager &manager, const QString &line) {
        manager.handleITDTOutputLine(line);
    };
    QCoro::Task<CommandResult> testing =
        drivetest::runITDT(*this, QStringLiteral("standardtest"), *device, testFolder,
                           {QStringLiteral("-forcedataoverwrite")}, timing().runTestTimeout, plain);
    const CommandResult test = co_await std::move(testing);
    if (!self)
        co_return;
    // All three conditions must hold: for example, exit code 0 with a timeout, or exit 0 without
    // "Result:PASSED" in the output, counts as FAILED.
    const bool passed = test.exitCode == 0 && !test.timedOut
                        && drivetest::combinedOutput(test).contains(QLatin1String("Result:PASSED"));
    // Recorded before the dump, whose outcome never changes the pass result.
    setHeadFaultSequenceTestPassed(passed);
    if (passed)
        log().log(QStringLiteral("  standardtest: PASSED"), LogLevel::success);
    else
        log().log(QStringLiteral("  standardtest: FAILED (exit ") + QString::number(test.exitCode) + u')',
                  LogLevel::warning);

    log().log(QStringLiteral("  Step 2/2: Retrieving drive log..."));
    op->markBusy(QStringLiteral(u"Step 2/2: Dump…"));
    op->enterState(AppState::Kind::retrievingLog);
    // Unlike the plain handler, dump output goes only to the trace log, and blank lines are
    // dropped.
    const drivetest::LineHandler dumpTrace = [](DriveManager &manager, const QString &line) {
        if (const QString trimmed = trimBlanks(line); !trimmed.isEmpty())
            manager.log().scsi(QStringLiteral("itdt dump: ") + trimmed);
    };
    QCoro::Task<CommandResult> dumping = drivetest::runITDT(*this, QStringLiteral("dump"), *device, dumpFolder, {},
                                                            timing().headFaultDumpTimeout, dumpTrace);
    const CommandResult dump = co_await std::move(dumping);
    if (!self)
        co_return;
    // The dump folder counts result files and the test folder counts only blz files. Both counts
    // add up to the summary's file total, while the dump's exit code is only logged.
    const qsizetype dumpFiles = ITDTCommandRunner::resultFiles(dumpFolder).size();
    const qsizetype testFiles = ITDTCommandRunner::blzFiles(testFolder).size();
    log().log(QStringLiteral("  dump: exit ") + QString::number(dump.exitCode) + QStringLiteral(", ")
              + QString::number(dumpFiles) + QStringLiteral(" file(s)"));

    // Captures the two paths by value so the pool task owns its own copies.
    const auto zipping = [folder, zipPath] { return zipOutputFolder(folder, zipPath); };
    QFuture<ZipOutcome> zipRun = runInPool(WorkPool::userInitiated, zipping);
    const ZipOutcome zip = co_await zipRun;
    if (!self)
        co_return;
    if (!zip.created)
        log().log(QStringLiteral("  Zip failed: ") + zip.error, LogLevel::error);
    // Holds the zip path only when it was created; otherwise it is cleared, so no earlier
    // sequence's zip is left offered.
    setHeadFaultSequenceZipURL(zip.created ? std::optional<QString>(zipPath) : std::nullopt);
    if (zip.created)
        log().log(QStringLiteral("  Zip created: ") + QFileInfo(zipPath).fileName(), LogLevel::success);
    else
        log().log(QStringLiteral(u"  Zip failed — folder available at ") + folder, LogLevel::warning);

    // Four lines, e.g. "Drive: S", "Test: PASSED", "Files collected: 7", "ZIP:
    // N_head_fault_diagnostics.zip", joined with newlines and logged one by one below.
    const QString summary =
        QStringList{QStringLiteral("Drive: ") + serial,
                    QStringLiteral("Test: ") + (passed ? QStringLiteral("PASSED") : QStringLiteral("FAILED")),
                    QStringLiteral("Files collected: ") + QString::number(testFiles + dumpFiles),
                    zip.created ? QStringLiteral("ZIP: ") + QFileInfo(zipPath).fileName()
                                : QStringLiteral(u"ZIP failed — folder: ") + name}
            .join(u'\n');
    setHeadFaultSequenceSummary(summary);
    for (const QString &line : summary.split(u'\n'))
        log().log(QStringLiteral("  ") + line);
    // Clears the mode and releases the drive before the results are shown, so the drive is free
    // again by the time they appear.
    setActiveTestMode(std::nullopt);
    op->release();
    setShowHeadFaultSequenceResults(true);
}
