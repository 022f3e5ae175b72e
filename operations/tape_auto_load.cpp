// The tape auto-load before a drive test: an empty drive asks for a
// cartridge (the window's insert-tape prompt) and waits for it, a seated or
// not-ready one gets a LOAD, and the cartridge memory's barcode tells
// whether the tape carries LTFS.
//
// Coroutine note: values that outlive a co_await are named locals, and the
// awaited object is made in a statement of its own (GCC 12 mishandles
// non-trivial temporaries inside co_await expressions).
#include <QCoroFuture>
#include <QCoroTimer>
#include <QFuture>
#include <QPointer>
#include <QPromise>

#include "app/timing.h"
#include "app/work_pools.h"
#include "device/scsi_task_executor.h"
#include "operations/drive_test_frame.h"
#include "operations/tape_commands.h"
#include "tools/text_format.h"

namespace {

// Polls between two progress traces while waiting for a cartridge.
constexpr int kProgressEveryPolls = 15;

// The answer of the insert-tape prompt, handed from the window's button to
// the waiting auto-load.
struct PromptAnswer {
    QPromise<void> promise;
    bool inserted = false;
};

bool isLoadedOrMounted(const TapeStatus &status)
{
    return status.kind() == TapeStatus::Kind::loaded || status.kind() == TapeStatus::Kind::mounted;
}

QString sensePair(const SCSISenseData &sense)
{
    return cFormat("%02X/%02X%02X", unsigned(sense.senseKey), unsigned(sense.asc), unsigned(sense.ascq));
}

}  // namespace

QCoro::Task<DriveManager::AutoLoadResult> drivetest::autoLoad(DriveManager &manager, std::shared_ptr<DriveOperation> op,
                                                             QString tag)
{
    using Result = DriveManager::AutoLoadResult;
    LogManager &log = manager.log();
    QPointer<DriveManager> self(&manager);
    TapeDriveRef drive = op->drive();
    if (!drive)
        co_return Result{};
    const auto readStatus = [](std::uint64_t id) {
        return runInPool(WorkPool::userInitiated, [id] { return SCSITaskExecutor::fetchDriveStatus(id); });
    };

    bool load = !isLoadedOrMounted(drive->tapeStatus());
    if (drive->tapeStatus().kind() == TapeStatus::Kind::empty) {
        if (manager.insertTapeContinuation()) {
            // One prompt at a time: a second one would leave the first test
            // waiting for an answer that never comes.
            log.log(tag + QStringLiteral(u": another test is waiting for a tape — answer its prompt first."),
                    LogLevel::warning, op->tag());
            co_return Result{};
        }
        manager.setInsertTapeAlertDriveLabel(op->tag());
        manager.setShowInsertTapeAlert(true);
        log.log(tag + QStringLiteral(u": no tape in drive — prompting user."), LogLevel::info, op->tag());
        auto answer = std::make_shared<PromptAnswer>();
        QFuture<void> answered = answer->promise.future();
        answer->promise.start();
        manager.setInsertTapeContinuation([answer](bool inserted) {
            answer->inserted = inserted;
            answer->promise.finish();
        });
        co_await answered;
        if (!self)
            co_return Result{};
        manager.setShowInsertTapeAlert(false);
        if (!answer->inserted) {
            log.log(tag + QStringLiteral(": user cancelled insert-tape prompt."));
            co_return Result{};
        }
        op->markBusy(QStringLiteral(u"Waiting for tape…"));
        log.log(tag + QStringLiteral(u": waiting for tape insertion (120s timeout)…"));
        const auto interval = timing().tapeInsertPollInterval;
        const int polls = timing().tapeInsertPolls;
        bool arrived = false;
        for (int n = 1; n <= polls && !arrived; ++n) {
            co_await QCoro::sleepFor(interval);
            if (!self || !op->isPresent(tag))
                co_return Result{};
            QFuture<TapeStatus> reading = readStatus(op->registryEntryID());
            const TapeStatus status = co_await reading;
            if (!self || !op->isPresent(tag))
                co_return Result{};
            if (status.kind() != TapeStatus::Kind::empty) {
                op->write([&](TapeDrive &d) { d.setTapeStatus(status); });
                log.log(tag + QStringLiteral(u": tape detected — ") + status.displayText());
                load = !isLoadedOrMounted(status);
                arrived = true;
            } else if (n % kProgressEveryPolls == 0) {
                const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(interval * n).count();
                log.scsi(tag + QStringLiteral(": still waiting for tape (") + QString::number(elapsed)
                         + QStringLiteral("s elapsed)"));
            }
        }
        if (!arrived) {
            log.log(tag + QStringLiteral(": timed out waiting for tape insertion."), LogLevel::warning);
            op->release();
            co_return Result{};
        }
    }

    if (load) {
        op->markBusy(QStringLiteral(u"Loading tape…"));
        log.log(tag + QStringLiteral(u": auto-loading tape before test…"));
        const std::uint64_t id = op->registryEntryID();
        QFuture<SCSIResult> loading = runInPool(WorkPool::userInitiated, [id] {
            return sendNoDataCommand(id, LoadUnload::load, LoadUnload::loadTimeoutMs);
        });
        const SCSIResult result = co_await loading;
        if (!self || !op->isPresent(tag))
            co_return Result{};
        switch (result.kind()) {
        case SCSIResult::Kind::good: log.scsi(tag + QStringLiteral(": SCSI LOAD succeeded")); break;
        case SCSIResult::Kind::checkCondition:
            if (result.sense().senseKey == 6)
                log.scsi(tag + QStringLiteral(u": SCSI LOAD unit attention — continuing"));
            else
                log.log(QStringLiteral("  ") + tag + QStringLiteral(": LOAD CHECK CONDITION: ") + sensePair(result.sense()),
                        LogLevel::warning);
            break;
        case SCSIResult::Kind::error:
            log.log(QStringLiteral("  ") + tag + QStringLiteral(u": LOAD failed — ") + result.errorText(), LogLevel::error);
            op->release();
            co_return Result{};
        case SCSIResult::Kind::busy:
            log.log(QStringLiteral("  ") + tag + QStringLiteral(u": LOAD failed — drive busy."), LogLevel::error);
            op->release();
            co_return Result{};
        }
        QFuture<TapeStatus> reading = readStatus(op->registryEntryID());
        const TapeStatus status = co_await reading;
        if (!self || !op->isPresent(tag))
            co_return Result{};
        op->write([&](TapeDrive &d) { d.setTapeStatus(status); });
        log.scsi(tag + QStringLiteral(u": post-load TUR → ") + status.displayText());
    }

    const std::uint64_t id = op->registryEntryID();
    QFuture<std::optional<QString>> barcodeRead =
        runInPool(WorkPool::userInitiated, [id] { return SCSITaskExecutor::readBarcode(id); });
    const std::optional<QString> barcode = co_await barcodeRead;
    if (!self || !op->isPresent(tag))
        co_return Result{};
    Result result{true, false};
    if (barcode && !barcode->isEmpty()) {
        drive = op->drive();
        drive->setVolumeLabel(*barcode);
        log.scsi(tag + QStringLiteral(": MAM barcode (0x0806): \"") + *barcode + u'"');
        if (drive->isLTFSFormatted()) {
            log.log(tag + QStringLiteral(": tape is LTFS-formatted (auto-detected after load)."));
            result.ltfsFormatted = true;
        }
    }
    log.log(tag + QStringLiteral(": tape loaded and ready."));
    co_return result;
}

QCoro::Task<DriveManager::AutoLoadResult> DriveManager::autoLoadForTest(int driveIndex, QString tag)
{
    auto op = std::make_shared<DriveOperation>(*this, driveIndex);
    QPointer<DriveManager> self(this);
    QCoro::Task<AutoLoadResult> loading = drivetest::autoLoad(*this, op, tag);
    const AutoLoadResult result = co_await std::move(loading);
    if (!self)
        co_return result;
    // A ready drive stays marked for the caller, who replaces the label.
    const TapeDriveRef drive = op->drive();
    const bool keep = result.ready && drive && drive->isBusy();
    const QString label = keep ? drive->operationLabel() : QString();
    op->release();
    if (keep)
        markBusy(*op->index(), label);
    co_return result;
}

void DriveManager::answerInsertTapePrompt(bool answer)
{
    const std::function<void(bool)> waiting = insertTapeContinuation();
    setInsertTapeContinuation({});
    if (waiting)
        waiting(answer);
}
