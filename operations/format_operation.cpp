// Formatting a tape with mkltfs, the overwrite of an LTFS-formatted tape, and
// the removal of a cartridge's LTFS partitions before a drive test.
#include <QCoreApplication>
#include <QCoroTimer>
#include <QPointer>

#include "device/text.h"
#include "app/drive_manager.h"
#include "app/timing.h"
#include "app/work_pools.h"
#include "device/log_sense_service.h"
#include "device/scsi_task_executor.h"
#include "operations/drive_operation.h"
#include "operations/tape_commands.h"
#include "tools/ltfs_command_runner.h"
#include "tools/runner_timings.h"

namespace {

// The number of status polls after a successful format, each followed by a formatReadyPollInterval
// sleep when the tape is not yet loaded; the poll loop also stops as soon as the drive is gone.
constexpr int kReadyAttempts = 15;

// A notReady status whose reason mentions "seated" counts as formattable in formatTape, alongside
// loaded, needsFormat and unknown; any other notReady reason is refused.
bool isSeated(const TapeStatus &status)
{
    return status.kind() == TapeStatus::Kind::notReady && status.reason().contains(QLatin1String("seated"));
}

// One step of mkltfs progress: the message ID, an optional substring the message text must also
// contain, the fraction to show, and an optional log line (rows with a null text move the bar
// without logging).
struct ProgressRow {
    const char *id;
    const char *extra;
    double fraction;
    const char *text;
};

// Order matters: applyMkltfsProgress stops at the first row whose ID and extra both match. For
// example, LTFS11100I with "partition a" skips the "partition b" row and lands on 0.75. The
// fractions rise down the table.
constexpr ProgressRow kProgressRows[] = {
    {"LTFS15003I", nullptr, 0.02, nullptr},
    {"LTFS15049I", nullptr, 0.05, "Loading tape..."},
    {"LTFS15010I", nullptr, 0.15, "Creating data partition..."},
    {"LTFS15011I", nullptr, 0.2, "Creating index partition..."},
    {"LTFS17165I", nullptr, 0.25, "Resetting capacity..."},
    {"LTFS11097I", nullptr, 0.3, "Partitioning the medium (this takes time)..."},
    {"LTFS11100I", "partition b", 0.55, "Writing data partition label..."},
    {"LTFS11278I", "partition b", 0.6, "Writing data partition index..."},
    {"LTFS17236I", "Part = b", 0.7, "Data partition written."},
    {"LTFS11100I", "partition a", 0.75, "Writing index partition label..."},
    {"LTFS11278I", "partition a", 0.8, "Writing index partition index..."},
    {"LTFS17236I", "Part = a", 0.9, "Index partition written."},
    {"LTFS15019I", nullptr, 0.95, nullptr},
    {"LTFS15024I", nullptr, 1.0, nullptr},
};

// Whole minutes of the format deadline, truncated, so a count of 2,700,000 gives "45" and a count
// of 90,000 gives "1".
QString formatMinutes()
{
    return QString::number(runnerTimings().formatDeadline.count() / 60'000);
}

// Runs mkltfs off the main thread; each output line reaches
// applyMkltfsProgress on the main thread, in order, while the manager lives.
QCoro::Task<CommandResult> runMkltfs(DriveManager &manager, QString device, QString name, QString serial, bool force,
                                     int stateIndex)
{
    // The per-line callback runs on a pool thread. The pointer is checked only after the queued
    // call reaches qApp's thread, so a manager destroyed meanwhile gets no calls.
    QPointer<DriveManager> self(&manager);
    // A named work item: GCC 12 destroys a capturing lambda built inside the
    // co_await expression twice.
    const auto format = [=] {
        return LTFSCommandRunner::format(device, name, serial, force, [self, stateIndex](const QString &line) {
            // A queued call to qApp keeps the lines in the order they were posted and runs
            // applyMkltfsProgress on the main thread, where the app state lives.
            QMetaObject::invokeMethod(
                qApp,
                [self, stateIndex, line] {
                    if (self)
                        self->applyMkltfsProgress(line, stateIndex);
                },
                Qt::QueuedConnection);
        });
    };
    // mkltfs runs in the long-running pool, so it does not occupy a user-initiated worker for the
    // whole format.
    co_return co_await runInPool(WorkPool::longRunning, format);
}

// Evaluates one mkltfs run. The drive stays claimed by `op` until this ends.
QCoro::Task<> handleMkltfsResult(DriveManager &manager, DriveOperation &op, CommandResult result,
                                 QString cleanName, QString cleanSerial, bool wasForced)
{
    LogManager &log = manager.log();
    // The index falls back to the one already pending when the drive has left the list. The format
    // question is bound to the drive's identity here, before any branch, so the already-formatted
    // alert below can later be answered for this drive.
    manager.setPendingFormatDriveIndex(op.index().value_or(manager.pendingFormatDriveIndex()));
    manager.bindQuestion(DriveManager::Question::format, op.identity());
    // Standard output is logged one line per entry with blank lines dropped; standard error is
    // logged whole, under one heading.
    for (const QString &piece : result.standardOutput.split(u'\n', Qt::SkipEmptyParts))
        log.scsi(QStringLiteral("mkltfs stdout: ") + piece);
    if (!result.errorOutput.isEmpty())
        log.scsiOutput(QStringLiteral("mkltfs stderr (full):"), result.errorOutput);

    // Fills the failure title and message and then shows the failure alert.
    const auto raiseFailure = [&manager](const QString &title, const QString &message) {
        manager.setOperationFailureTitle(title);
        manager.setOperationFailureMessage(message);
        manager.setShowOperationFailure(true);
    };
    // Timeout is tested before the exit code, whose value is not used for a timed-out run. The
    // tape is marked notReady so nothing treats it as a usable loaded tape.
    if (result.timedOut) {
        log.log(QStringLiteral("  Format timed out after ") + formatMinutes() + QStringLiteral(" minutes."),
                LogLevel::error);
        log.log(QStringLiteral("  The tape may be in an unknown state. Do not eject."), LogLevel::warning);
        op.write([](TapeDrive &d) { d.setTapeStatus(TapeStatus::notReady(QStringLiteral("Format timed out"))); });
        raiseFailure(QStringLiteral("Format Timed Out"),
                     QStringLiteral("The format operation did not complete within ") + formatMinutes()
                         + QStringLiteral(u" minutes. The tape may be in an unknown state — do not eject until the drive is idle."));
        co_return;
    }
    if (result.exitCode != 0) {
        // LTFS15047E on a run without force means the tape already holds an LTFS volume. The name,
        // serial and drive are kept and the overwrite alert is shown instead of a failure. With
        // force, the same message falls through to the generic failure.
        if (!wasForced && LTFSCommandRunner::hasMessage(result.errorOutput, QStringLiteral("LTFS15047E"))) {
            log.log(QStringLiteral("  Tape is already formatted."), LogLevel::warning);
            log.log(QStringLiteral("  Confirm overwrite to erase existing data."), LogLevel::warning);
            manager.setPendingFormatVolumeName(cleanName);
            manager.setPendingFormatTapeSerial(cleanSerial);
            manager.setPendingFormatDriveIndex(op.index().value_or(manager.pendingFormatDriveIndex()));
            manager.setShowAlreadyFormattedAlert(true);
            co_return;
        }
        log.log(QStringLiteral("  Format failed (exit ") + QString::number(result.exitCode) + QStringLiteral(")."),
                LogLevel::error);
        // The failure reason is the last stderr line that is not blank after trimBlanks, found by
        // walking the lines from the end; with no such line it stays "Unknown error".
        QString last = QStringLiteral("Unknown error");
        const QStringList lines = result.errorOutput.split(u'\n', Qt::SkipEmptyParts);
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (const QString trimmed = trimBlanks(*it); !trimmed.isEmpty()) {
                last = trimmed;
                break;
            }
        }
        log.log(QStringLiteral("  mkltfs: ") + last, LogLevel::error);
        raiseFailure(QStringLiteral("Format Failed"), QStringLiteral("The format operation failed.\n\n") + last);
        co_return;
    }

    log.log(QStringLiteral("  Format complete."), LogLevel::success);
    // A fresh format leaves a loaded, unmounted tape whose LTFS name is the new one; the old
    // barcode-based label is cleared.
    op.write([&](TapeDrive &d) {
        d.setTapeStatus(TapeStatus::loaded());
        d.setVolumeLabel(std::nullopt);
        d.setLtfsVolumeName(cleanName);
        d.setIsMounted(false);
        d.setMountPoint(std::nullopt);
    });
    const std::uint64_t id = op.registryEntryID();
    bool ready = false;
    // Polls until the drive reports loaded, at most kReadyAttempts times, stopping early if the
    // drive disappears. The attempt number is logged with an "s" after it.
    for (int attempt = 1; attempt <= kReadyAttempts && op.isPresent(); ++attempt) {
        const TapeStatus status =
            co_await runInPool(WorkPool::userInitiated, [id] { return SCSITaskExecutor::fetchDriveStatus(id); });
        if (status.kind() == TapeStatus::Kind::loaded) {
            op.write([&](TapeDrive &d) { d.setTapeStatus(status); });
            log.scsi(QStringLiteral("Drive ready for mount after ") + QString::number(attempt) + u's');
            ready = true;
            break;
        }
        co_await QCoro::sleepFor(timing().formatReadyPollInterval);
    }
    // After the loop the drive may have gone; then neither health data nor the completion options
    // follow.
    if (!op.isPresent(QStringLiteral("Format")))
        co_return;
    // Guards the manager across the health collection, which runs on a worker thread.
    QPointer<DriveManager> self(&manager);
    const DriveHealthData health =
        co_await runInPool(WorkPool::userInitiated, [id] { return LogSenseService::collect(id); });
    if (!self)
        co_return;
    // Health data is applied whether or not the drive became ready; only the warning below depends
    // on readiness.
    op.write([&](TapeDrive &d) { manager.applyHealthData(d, health); });
    if (!ready)
        log.log(QStringLiteral(u"  Drive not ready after format — try mounting manually."), LogLevel::warning);
    manager.setShowFormatCompleteOptions(true);
}

}  // namespace

// Turns one mkltfs output line into a progress step. Only the first tool message on the line is
// matched against kProgressRows. For example, "LTFS17236I … Part = a" while the shown progress is
// 0.8 sets formatting at 0.9 and logs "Index partition written."
void DriveManager::applyMkltfsProgress(const QString &line, int driveIndex)
{
    log().scsi(QStringLiteral("mkltfs: ") + line);
    // Only mkltfs's own message line moves the progress: a volume name or bar
    // code it echoes may look like a message ID.
    const QList<LTFSCommandRunner::ToolMessage> messages = LTFSCommandRunner::toolMessages(line);
    if (messages.isEmpty())
        return;
    const LTFSCommandRunner::ToolMessage &message = messages.first();
    for (const ProgressRow &row : kProgressRows) {
        // A row matches when its ID equals the message ID and, if the row has an extra, the
        // message text contains it.
        if (message.id != QLatin1String(row.id) || (row.extra && !message.text.contains(QLatin1String(row.extra))))
            continue;
        // A line that arrives after the format ended (or after another
        // operation took the state) changes nothing: the state must still be
        // the format's on that drive.
        // mkltfs writes to both streams, read by two threads: a line read
        // late may name an earlier step. The progress shown never goes back.
        if (state().kind == AppState::Kind::formatting && state().driveIndex == driveIndex
            && row.fraction >= state().progress) {
            setState(AppState::formatting(driveIndex, row.fraction));
            if (row.text)
                log().log(QStringLiteral("  ") + QLatin1String(row.text));
        }
        // The first matching row ends the search even when the state check refused it, so a stale
        // line never falls through to a later row.
        return;
    }
}

// Formats the tape in the drive named by identity, or in the selected drive when no identity is
// given. It loads the tape if needed and reads the barcode to decide between force, asking the
// user, or a plain format. It then resolves the device number for mkltfs and runs it.
QCoro::Task<> DriveManager::formatTape(QString volumeName, QString tapeSerial, std::optional<DriveIdentity> identity)
{
    // With an identity, the drive is looked up wherever it now sits in the list. Without one, the
    // selected index is used only if it is within range.
    std::optional<int> index;
    if (identity)
        index = indexOfDrive(drives(), *identity);
    else if (const auto selected = selectedDriveIndex(); selected && *selected >= 0 && *selected < drives().size())
        index = selected;
    if (!index) {
        log().log(QStringLiteral("Format: no drive selected."), LogLevel::warning);
        co_return;
    }
    DriveOperation op(*this, *index);
    TapeDriveRef drive = op.drive();
    if (op.isBusyElsewhere(QStringLiteral("Format")))
        co_return;
    const TapeStatus &status = drive->tapeStatus();
    // A mounted tape is refused with a failure alert; formatting would pull the volume out from
    // under the mount.
    if (status.kind() == TapeStatus::Kind::mounted) {
        log().log(QStringLiteral(u"Format: tape is currently mounted — unmount before formatting."), LogLevel::error);
        setOperationFailureTitle(QStringLiteral("Format Failed"));
        setOperationFailureMessage(QStringLiteral("The tape is currently mounted. Unmount it before formatting."));
        setShowOperationFailure(true);
        co_return;
    }
    if (!(status.kind() == TapeStatus::Kind::loaded || isSeated(status)
          || status.kind() == TapeStatus::Kind::needsFormat || status.kind() == TapeStatus::Kind::unknown)) {
        log().log(QStringLiteral("Format: tape not in a formattable state (") + status.displayText()
                      + QStringLiteral(")."),
                  LogLevel::warning);
        co_return;
    }
    // The drive is this format's from its first wait on: a second Format
    // meanwhile finds it busy.
    op.markBusy(status.kind() == TapeStatus::Kind::loaded ? QStringLiteral("Formatting...")
                                                          : QStringLiteral(u"Loading for format…"));
    const QString cleanName = trimBlanks(volumeName);
    const QString cleanSerial = trimBlanks(tapeSerial);
    bool force = false;

    // Logs the barcode read from the cartridge. A missing or empty barcode is reported as a blank
    // or non-LTFS tape, whatever ending is passed.
    const auto logBarcode = [&](const std::optional<QString> &barcode, const QString &formattedEnding) {
        if (barcode && !barcode->isEmpty())
            log().log(QStringLiteral("Format: barcode (0x0806): \"") + *barcode + QStringLiteral("\"")
                          + formattedEnding,
                      LogLevel::info, op.tag());
        else
            log().log(QStringLiteral(u"Format: barcode (0x0806): empty — tape is blank or non-LTFS."), LogLevel::info,
                      op.tag());
    };

    // The tape is not loaded, so a SCSI LOAD is sent first. GOOD and a CHECK CONDITION with sense
    // key 6 (unit attention) both count as success; anything else shows the failure alert.
    if (drive->tapeStatus().kind() != TapeStatus::Kind::loaded) {
        log().log(QStringLiteral(u"Format: tape not loaded — loading before format…"), LogLevel::info, op.tag());
        op.markBusy(QStringLiteral(u"Loading for format…"));
        const std::uint64_t id = op.registryEntryID();
        const SCSIResult result = co_await runInPool(WorkPool::userInitiated, [id] {
            return sendNoDataCommand(id, LoadUnload::load, LoadUnload::loadTimeoutMs);
        });
        if (!op.isPresent(QStringLiteral("Format")))
            co_return;
        if (result.kind() == SCSIResult::Kind::good) {
            log().scsi(QStringLiteral("SCSI LOAD succeeded"));
        } else if (result.kind() == SCSIResult::Kind::checkCondition && result.sense().senseKey == 6) {
            log().scsi(QStringLiteral(u"SCSI LOAD unit attention — continuing"));
        } else {
            log().log(QStringLiteral(u"Format: tape load failed — ") + result.description() + QStringLiteral(". Cannot format."),
                      LogLevel::error);
            setOperationFailureTitle(QStringLiteral("Format Failed"));
            setOperationFailureMessage(QStringLiteral("The tape could not be loaded into the drive. Check that the "
                                                      "cartridge is fully inserted and try again.\n\nError: ")
                                       + result.description());
            setShowOperationFailure(true);
            co_return;
        }
        // op.write returns false once the drive is gone. isPresent with the operation name is then
        // called and the coroutine ends without formatting.
        const std::uint64_t readID = op.registryEntryID();
        const TapeStatus loaded =
            co_await runInPool(WorkPool::userInitiated, [readID] { return SCSITaskExecutor::fetchDriveStatus(readID); });
        if (!op.write([&](TapeDrive &d) { d.setTapeStatus(loaded); }))
            co_return void(op.isPresent(QStringLiteral("Format")));
        log().log(QStringLiteral("Format: tape loaded."), LogLevel::info, op.tag());
        const auto barcode =
            co_await runInPool(WorkPool::userInitiated, [readID] { return SCSITaskExecutor::readBarcode(readID); });
        if (!op.write([&](TapeDrive &d) { d.setVolumeLabel(barcode); }))
            co_return void(op.isPresent(QStringLiteral("Format")));
        // A barcode found only after loading means the tape's content was not known when the
        // format was asked for. Rather than forcing, the request is saved and bound to this drive,
        // the drive is released so it is not held while the alert waits, and the overwrite alert
        // is shown.
        if (barcode && !barcode->isEmpty()) {
            logBarcode(barcode, QStringLiteral(u" — tape is LTFS-formatted (discovered after load)."));
            setPendingFormatVolumeName(cleanName);
            setPendingFormatTapeSerial(cleanSerial);
            setPendingFormatDriveIndex(*op.index());
            bindQuestion(Question::format, op.identity());
            op.release();
            setShowAlreadyFormattedAlert(true);
            co_return;
        }
        logBarcode(barcode, QString());
    } else {
        const std::uint64_t readID = op.registryEntryID();
        const auto barcode =
            co_await runInPool(WorkPool::userInitiated, [readID] { return SCSITaskExecutor::readBarcode(readID); });
        if (!op.write([&](TapeDrive &d) { d.setVolumeLabel(barcode); }))
            co_return void(op.isPresent(QStringLiteral("Format")));
        force = barcode && !barcode->isEmpty();
        logBarcode(barcode, QStringLiteral(u" — tape is LTFS-formatted, using --force."));
    }

    // mkltfs gets the number ITDT gives the drive now, from a scan made
    // just before: the one recorded at the last scan may name another drive.
    QCoro::Task<std::optional<LTFSDevice>> resolving =
        resolveLTFSDevice(*this, op, QStringLiteral("Format"), driveChangedSinceLastScan());
    const std::optional<LTFSDevice> device = co_await std::move(resolving);
    if (!device)
        co_return;
    const int deviceIndex = device->index;
    // Read again after the resolve wait, so the model logged is that of the drive the operation
    // now refers to.
    drive = op.drive();
    log().log(QStringLiteral("Format Tape: starting on ") + drive->modelName() + QStringLiteral(" (target ")
                  + QString::number(deviceIndex) + QStringLiteral(")..."),
              LogLevel::info, op.tag());
    log().log(QStringLiteral("  Volume name: ") + cleanName);
    if (!cleanSerial.isEmpty())
        log().log(QStringLiteral("  Tape serial: ") + cleanSerial);
    if (force)
        log().log(QStringLiteral("  Using --force (tape is LTFS-formatted)."));
    log().log(QStringLiteral(u"  ⚠️  This may take 20–40 minutes. Do not eject the tape."));
    log().scsi(QStringLiteral("mkltfs: device=") + QString::number(deviceIndex) + QStringLiteral(" volume-name=")
               + cleanName + QStringLiteral(" tape-serial=")
               + (cleanSerial.isEmpty() ? QStringLiteral("(auto)") : cleanSerial) + QStringLiteral(" force=")
               + (force ? QStringLiteral("true") : QStringLiteral("false")));
    // The formatting state must name this drive's index at 0.0 before mkltfs starts, because
    // applyMkltfsProgress ignores lines unless the state is formatting on that index.
    op.claim(QStringLiteral("Formatting..."), AppState::Kind::formatting, 0.0);
    QPointer<DriveManager> self(this);
    const CommandResult result =
        co_await runMkltfs(*this, device->argument, cleanName, cleanSerial, force, *op.index());
    // The manager may have been destroyed during the long mkltfs run; then nothing more touches
    // it.
    if (!self)
        co_return;
    co_await handleMkltfsResult(*this, op, result, cleanName, cleanSerial, force);
}

// Runs the forced format the already-formatted alert asked about, with the volume name and serial
// saved when that alert was raised.
QCoro::Task<> DriveManager::confirmFormatOverwrite()
{
    // The overwrite acts on the drive it was asked for, wherever it sits now
    // (a drive before it may have been unplugged), or on none once it has
    // gone; its tape may be in use meanwhile.
    const std::optional<int> found = questionDriveIndex(Question::format, QStringLiteral("Format"));
    if (!found)
        co_return;
    const int index = *found;
    const TapeDriveRef drive = drives().at(index);
    // State may have changed while the alert was open. A busy drive or a mounted tape cancels the
    // overwrite rather than waiting.
    if (drive->isBusy() || drive->tapeStatus().kind() == TapeStatus::Kind::mounted) {
        log().log(QStringLiteral(u"Format: drive is busy or its tape is mounted — overwrite cancelled."),
                  LogLevel::warning);
        co_return;
    }
    DriveOperation op(*this, index);
    const QString name = pendingFormatVolumeName();
    const QString serial = pendingFormatTapeSerial();
    // The drive is this overwrite's from its first wait on; mkltfs gets the
    // number ITDT gives the drive now.
    op.markBusy(QStringLiteral("Formatting..."));
    QCoro::Task<std::optional<LTFSDevice>> resolving =
        resolveLTFSDevice(*this, op, QStringLiteral("Format"), driveChangedSinceQuestionAsked());
    const std::optional<LTFSDevice> device = co_await std::move(resolving);
    if (!device)
        co_return;
    const int deviceIndex = device->index;
    log().log(QStringLiteral("Format Tape: overwriting existing data on ") + op.drive()->modelName() + QStringLiteral("..."),
              LogLevel::info, op.tag());
    log().scsi(QStringLiteral("mkltfs: device=") + QString::number(deviceIndex) + QStringLiteral(" volume-name=") + name
               + QStringLiteral(" force=true"));
    // Same rule as in formatTape: the state must be formatting on this drive's index before mkltfs
    // starts, or its progress lines are dropped.
    op.claim(QStringLiteral("Formatting..."), AppState::Kind::formatting, 0.0);
    QPointer<DriveManager> self(this);
    const CommandResult result = co_await runMkltfs(*this, device->argument, name, serial, true, *op.index());
    if (!self)
        co_return;
    co_await handleMkltfsResult(*this, op, result, name, serial, true);
}

// Wipes the LTFS partitions before a drive test. The result is true when the cartridge is left
// unpartitioned: exit 0 (removed) or exit 1 (treated as not LTFS-formatted). A timeout or any
// other exit code gives false.
QCoro::Task<bool> DriveManager::removeLTFSPartition(int deviceIndex, std::uint64_t registryEntryID)
{
    log().log(QStringLiteral("  Removing LTFS partition (mkltfs --wipe)..."));
    log().scsi(QStringLiteral("mkltfs --wipe --device=") + QString::number(deviceIndex));
    QPointer<DriveManager> self(this);
    const CommandResult result = co_await runInPool(WorkPool::userInitiated, [deviceIndex, registryEntryID] {
        return LTFSCommandRunner::wipe(ltfsDeviceArgument(deviceIndex, registryEntryID));
    });
    if (!self)
        co_return false;
    if (!result.standardOutput.isEmpty())
        log().scsiOutput(QStringLiteral("mkltfs --wipe stdout:"), result.standardOutput);
    if (!result.errorOutput.isEmpty())
        log().scsiOutput(QStringLiteral("mkltfs --wipe stderr:"), result.errorOutput);
    // Timeout is checked before the exit code, so a timed-out run is never read as success.
    if (result.timedOut) {
        log().log(QStringLiteral("  mkltfs --wipe timed out."), LogLevel::error);
        co_return false;
    }
    if (result.exitCode == 0) {
        log().log(QStringLiteral("  LTFS partition removed."), LogLevel::success);
        co_return true;
    }
    if (result.exitCode == 1) {
        log().scsi(QStringLiteral(u"mkltfs --wipe: tape not LTFS-formatted — no partition to remove"));
        log().log(QStringLiteral("  Tape already unpartitioned."), LogLevel::success);
        co_return true;
    }
    log().log(QStringLiteral("  mkltfs --wipe failed (exit ") + QString::number(result.exitCode) + QStringLiteral(")."),
              LogLevel::error);
    co_return false;
}
