// Reset TDS: ITDT's "rmp" makes the loaded LTO-9 or LTO-10 cartridge go
// through its media characterisation again; the drive then characterises on
// its own for up to two hours while the application is idle again.
//
// Coroutine note: values that outlive a co_await are named locals, and the
// awaited object is made in a statement of its own (GCC 12 mishandles
// non-trivial temporaries inside co_await expressions).
#include <QPointer>

#include "app/work_pools.h"
#include "device/log_sense_service.h"
#include "device/scsi_task_executor.h"
#include "device/text.h"
#include "operations/drive_test_frame.h"
#include "tools/itdt_command_runner.h"

namespace {

bool characterisesAgain(const std::optional<LTOGeneration> &generation)
{
    return generation == LTOGeneration::lto9 || generation == LTOGeneration::lto10;
}

}  // namespace

bool DriveManager::canResetTDS() const
{
    const TapeDriveRef drive = selectedDrive();
    const auto index = selectedDriveIndex();
    return drive && characterisesAgain(drive->generation()) && itdtAvailable() && index && isDriveAvailable(*index);
}

QCoro::Task<> DriveManager::confirmResetTDS()
{
    if (const std::optional<int> index = questionDriveIndex(Question::resetTDS, QStringLiteral("Reset TDS")))
        co_await resetTDS(*index);
}

QCoro::Task<> DriveManager::resetTDS(std::optional<int> driveIndex)
{
    const auto selected = driveIndex ? driveIndex : selectedDriveIndex();
    if (!selected || *selected < 0 || *selected >= drives().size()) {
        log().log(QStringLiteral("Reset TDS: no drive selected."), LogLevel::warning);
        co_return;
    }
    auto op = std::make_shared<DriveOperation>(*this, *selected);
    TapeDriveRef drive = op->drive();
    if (op->isBusyElsewhere(QStringLiteral("Reset TDS")))
        co_return;
    if (!characterisesAgain(drive->generation())) {
        log().log(QStringLiteral("Reset TDS: only available on LTO-9 and LTO-10 drives."), LogLevel::warning);
        co_return;
    }
    // ITDT would rewrite the media parameters under a mounted LTFS volume.
    if (drive->tapeStatus().kind() == TapeStatus::Kind::mounted) {
        log().log(QStringLiteral(u"Reset TDS: tape is mounted — unmount first."), LogLevel::error);
        co_return;
    }
    const QString serial = drive->serialNumber();
    const QString generationText =
        drive->generation() == LTOGeneration::lto10 ? QStringLiteral("LTO-10") : QStringLiteral("LTO-9");
    log().log(QStringLiteral("Reset TDS: starting on ") + drive->modelName() + QStringLiteral(" (S/N: ") + serial
                  + QStringLiteral(")..."),
              LogLevel::info, op->tag());
    log().log(QStringLiteral(u"  ⚠️  Characterisation may take up to 2 hours. Drive SCD displays 'c' during process."));
    op->claim(QStringLiteral("Resetting TDS..."), AppState::Kind::runningTest);

    QPointer<DriveManager> self(this);
    QCoro::Task<std::optional<QString>> resolving =
        drivetest::resolveDevice(*this, op, QStringLiteral("Reset TDS"),
                                 QStringLiteral("  Reset TDS: could not resolve itdt device address."));
    const std::optional<QString> device = co_await std::move(resolving);
    if (!self || !device)
        co_return;  // the handle releases the drive
    log().log(QStringLiteral("  itdt device: ") + *device);
    QString error;
    const std::optional<QString> folder = drivetest::makeResultFolder(QStringLiteral("ResetTDS"), serial, &error);
    if (!folder) {
        log().log(QStringLiteral("  Failed to create results directory: ") + error, LogLevel::error);
        co_return;
    }
    log().log(QStringLiteral("  Results directory: ") + *folder);
    log().scsi(QStringLiteral("itdt rmp: device=") + *device + QStringLiteral(" resultsDir=") + *folder);

    const QString deviceName = *device;
    const QString resultFolder = *folder;
    const auto work = [deviceName, resultFolder] { return ITDTCommandRunner::resetTDS(deviceName, resultFolder); };
    QFuture<CommandResult> running = runInPool(WorkPool::longRunning, work);
    const CommandResult result = co_await running;
    if (!self)
        co_return;
    for (const QString &piece : result.standardOutput.split(u'\n', Qt::SkipEmptyParts))
        if (const QString line = trimBlanks(piece); !line.isEmpty())
            log().log(QStringLiteral("  itdt: ") + line);
    if (!result.standardOutput.isEmpty())
        log().scsiOutput(QStringLiteral("itdt rmp stdout:"), result.standardOutput);
    if (!result.errorOutput.isEmpty())
        log().scsiOutput(QStringLiteral("itdt rmp stderr:"), result.errorOutput);

    if (result.timedOut) {
        log().log(QStringLiteral("  Reset TDS timed out."), LogLevel::error);
        setResetTDSSummary(QStringLiteral(u"Reset TDS timed out.\nCharacterisation may still be running — check drive SCD."));
    } else if (result.exitCode != 0) {
        log().log(QStringLiteral("  Reset TDS failed (exit ") + QString::number(result.exitCode) + QStringLiteral(")."),
                  LogLevel::error);
        setResetTDSSummary(QStringLiteral("Reset TDS failed (exit code ") + QString::number(result.exitCode)
                           + QStringLiteral(")."));
    } else {
        log().log(QStringLiteral("  Reset TDS complete."), LogLevel::success);
        setResetTDSSummary(QStringLiteral("Drive: ") + serial + u'\n' + generationText
                           + QStringLiteral(" media characterisation initiated.\nDrive SCD will display 'c' until "
                                            "complete (up to 2 hours)."));
    }
    const bool succeeded = !result.timedOut && result.exitCode == 0;
    if (succeeded) {
        // The tape no longer carries its LTFS partition or volume: the card
        // shows the drive as it is now (characterising, on LTO-9 and later),
        // and the cartridge memory without the volume's labels.
        op->write([](TapeDrive &d) {
            d.setLtfsVolumeName(std::nullopt);
            d.setIsMounted(false);
            d.setMountPoint(std::nullopt);
        });
        const std::uint64_t id = op->registryEntryID();
        TapeStatus status =
            co_await runInPool(WorkPool::userInitiated, [id] { return SCSITaskExecutor::fetchDriveStatus(id); });
        if (!self)
            co_return;
        if (status.kind() == TapeStatus::Kind::loading) {
            const auto activity =
                co_await runInPool(WorkPool::userInitiated, [id] { return LogSenseService::queryDeviceActivity(id); });
            if (!self)
                co_return;
            if (activity == LogSenseService::DeviceActivity::formatting
                || activity == LogSenseService::DeviceActivity::calibrating)
                status = TapeStatus::characterising();
        }
        // The cartridge's media optimisation state went with its
        // characterisation: read again with the status (none when the drive
        // does not answer), so that the card never shows the tape as
        // characterised while it characterises.
        const auto optimisation = co_await runInPool(
            WorkPool::userInitiated, [id] { return SCSITaskExecutor::readMediaOptimisationStatus(id); });
        if (!self)
            co_return;
        op->write([&](TapeDrive &d) {
            applyMediaOptimisation(d, optimisation);
            d.setTapeStatus(status);
        });
        log().scsi(QStringLiteral("Reset TDS: drive now ") + status.displayText());
        if (op->isPresent()) {
            QCoro::Task<std::optional<MAMAttributes>> reading = readCartridgeMemory(op->drive());
            std::optional<MAMAttributes> mam = co_await std::move(reading);
            if (!self)
                co_return;
            op->write([&](TapeDrive &d) {
                // Without a new reading the record only loses the volume's labels.
                if (!mam && d.mamData()) {
                    mam = d.mamData();
                    mam->appName = mam->appVersion = mam->userLabel = std::nullopt;
                }
                d.setMamData(mam);
            });
        }
    }
    setResetTDSSucceeded(succeeded);
    setShowResetTDSResults(true);
    op->release();
}
