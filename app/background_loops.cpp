// The two background loops: the status poll (TEST UNIT READY of every idle
// drive, every 10 s) and the topology check (the drive list against a new
// enumeration, every 30 s). Both run on the main thread between their
// awaits, sleep on a wake-up that a cancel ends at once, hold the controller
// weakly, and find their drive again after every await.
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QCoroSignal>

#include "app/timing.h"
#include "app/work_pools.h"
#include "device/iokit_device_discovery.h"
#include "device/log_sense_service.h"
#include "device/scsi_task_executor.h"
#include "drive_manager.h"
#include "tools/text_format.h"

namespace {

// Sleeps `duration`; false, at once, when the loop is or gets cancelled.
QCoro::Task<bool> loopSleep(std::shared_ptr<LoopToken> token, std::chrono::milliseconds duration)
{
    if (token->isCancelled())
        co_return false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, token.get(), &LoopToken::wake);
    timer.start(duration);
    co_await qCoro(token.get(), &LoopToken::wake);
    co_return !token->isCancelled();
}

QCoro::Task<> statusLoop(QPointer<DriveManager> manager, std::shared_ptr<LoopToken> token)
{
    // Every awaited call is made first and awaited by name: GCC 12 may
    // destroy argument temporaries of a call inside a co_await twice.
    auto first = loopSleep(token, timing().statusPollFirstDelay);
    bool awake = co_await first;
    while (awake && !token->isCancelled()) {
        if (manager)
            co_await manager->backgroundPollCycle();
        auto pause = loopSleep(token, timing().statusPollInterval);
        awake = co_await pause;
    }
}

QCoro::Task<> topologyLoop(QPointer<DriveManager> manager, std::shared_ptr<LoopToken> token)
{
    auto first = loopSleep(token, timing().topologyFirstDelay);
    bool awake = co_await first;
    while (awake && !token->isCancelled()) {
        if (manager)
            co_await manager->checkTopology();
        auto pause = loopSleep(token, timing().topologyInterval);
        awake = co_await pause;
    }
}

bool isCharacterisingActivity(const std::optional<LogSenseService::DeviceActivity> &a)
{
    return a == LogSenseService::DeviceActivity::formatting || a == LogSenseService::DeviceActivity::calibrating;
}

QString decimal(qint64 value) { return cFormat("%lld", static_cast<long long>(value)); }

}  // namespace

void LoopToken::cancel()
{
    cancelled_ = true;
    Q_EMIT wake();
}

std::shared_ptr<LoopToken> PollTaskBox::start()
{
    cancel();
    token_ = std::make_shared<LoopToken>();
    return token_;
}

void PollTaskBox::cancel()
{
    if (token_)
        token_->cancel();
    token_.reset();
}

void DriveManager::startPolling()
{
    statusLoop(QPointer<DriveManager>(this), pollTaskBox_.start());
    topologyLoop(QPointer<DriveManager>(this), topologyPollTaskBox_.start());
}

bool DriveManager::mayPoll(const TapeDriveRef &drive) const
{
    return state().kind != AppState::Kind::scanning && drives().contains(drive) && !drive->isBusy()
           && !drive->isMounted();
}

QCoro::Task<> DriveManager::backgroundPollCycle()
{
    if (state().kind == AppState::Kind::scanning || drives().isEmpty())
        co_return;
    std::optional<int> testAdapter;
    if (activeTestMode() && state().kind == AppState::Kind::runningTest && state().driveIndex >= 0
        && state().driveIndex < drives().size())
        testAdapter = drives().at(state().driveIndex)->hbaIndex();

    QPointer<DriveManager> self(this);
    const TapeDriveList list = drives();
    for (int k = 0; self && k < list.size(); ++k) {
        const TapeDrive &drive = *list.at(k);
        // During a test only the drives on another adapter (or on none known).
        const bool skipForTest = activeTestMode() && (!testAdapter || drive.hbaIndex() == testAdapter);
        if (!drive.isBusy() && !drive.isMounted() && !skipForTest) {
            auto poll = pollDrive(list.at(k), k);
            co_await poll;
        }
    }
}

QCoro::Task<> DriveManager::pollDrive(TapeDriveRef drive, int k)
{
    QPointer<DriveManager> self(this);
    const std::uint64_t entry = drive->registryEntryID();
    const TapeStatus status =
        co_await runInPool(WorkPool::background, [entry] { return SCSITaskExecutor::fetchDriveStatus(entry); });
    // A scan, an operation or the topology loop may have taken the drive
    // meanwhile: write nothing then.
    if (!self || !mayPoll(drive))
        co_return;
    const TapeStatus old = drive->tapeStatus();
    const QString P = drive->productID();
    if (old.kind() == TapeStatus::Kind::characterising
        && (status.kind() == TapeStatus::Kind::loading || status.kind() == TapeStatus::Kind::driveInUse))
        co_return;
    if (status == old)
        co_return;
    if (status.kind() == TapeStatus::Kind::notReady && status.reason().contains(QLatin1String("No child node"))) {
        log_.scsi(QStringLiteral("Background TUR ") + P + QStringLiteral(u": transient SCSI generic error — ignoring: ")
                  + status.reason());
        co_return;
    }
    log_.scsi(QStringLiteral("Background TUR ") + P + QStringLiteral(": ") + old.displayText() + QStringLiteral(u" → ")
              + status.displayText());

    if (status.kind() == TapeStatus::Kind::loading) {
        // The tape's media optimisation state is read again with its
        // activity (none when the drive does not answer), so that the card
        // never goes on showing the state of a tape as it was before, or of
        // the tape taken out, beside "characterising…".
        const auto reading = co_await runInPool(WorkPool::background, [entry] {
            return std::pair(LogSenseService::queryDeviceActivity(entry),
                             SCSITaskExecutor::readMediaOptimisationStatus(entry));
        });
        if (!self || !mayPoll(drive))
            co_return;
        const auto &activity = reading.first;
        TapeStatus next = TapeStatus::loading();
        if (isCharacterisingActivity(activity)) {
            log_.scsi(QStringLiteral("Background TUR ") + P + QStringLiteral(": LP 11h activity=")
                      + QLatin1String(LogSenseService::caseName(*activity)) + QStringLiteral(u" → .characterising"));
            next = TapeStatus::characterising();
        }
        applyMediaOptimisation(*drive, reading.second);
        drive->setTapeStatus(next);
        co_return;
    }

    if (old.kind() == TapeStatus::Kind::characterising && status.kind() == TapeStatus::Kind::loaded) {
        log_.log(QStringLiteral("  ") + P + QStringLiteral(u": characterisation complete — drive ready."),
                 LogLevel::info);
        showOperationNotice(QStringLiteral("Characterisation Complete"),
                            drive->displayName(k)
                                + QStringLiteral(": Media characterisation has finished.\n\nThe tape is now ready for use."));
    }
    if (status.kind() == TapeStatus::Kind::empty) {
        drive->setVolumeLabel(std::nullopt);
        drive->setLtfsVolumeName(std::nullopt);
        drive->setIsMounted(false);
        drive->setMountPoint(std::nullopt);
    }
    drive->setTapeStatus(status);
    if (status.kind() != TapeStatus::Kind::loaded)
        co_return;

    if (!drive->volumeLabel() || !drive->ltfsVolumeName()) {
        const auto labels = co_await runInPool(WorkPool::background, [entry] {
            auto b = SCSITaskExecutor::readBarcode(entry);
            auto v = SCSITaskExecutor::readUserMediumTextLabel(entry);
            return std::pair(b, v);
        });
        const std::optional<QString> &barcode = labels.first;
        const std::optional<QString> &volume = labels.second;
        if (!self || !mayPoll(drive))
            co_return;
        if (barcode && !barcode->isEmpty())
            drive->setVolumeLabel(*barcode);
        if (volume && !volume->isEmpty())
            drive->setLtfsVolumeName(*volume);
        const QString nil = QStringLiteral("nil");
        log_.scsi(QStringLiteral("Background MAM ") + P + QStringLiteral(": BAR=") + barcode.value_or(nil)
                  + QStringLiteral(" VOL=") + volume.value_or(nil));
    }
    DriveHealthData health = co_await runInPool(WorkPool::background, [entry] {
        DriveHealthData reading = LogSenseService::collect(entry);
        reading.mediaOptimisationStatus = SCSITaskExecutor::readMediaOptimisationStatus(entry);
        return reading;
    });
    if (!self || !mayPoll(drive))
        co_return;
    applyHealthData(*drive, health);
}

QCoro::Task<> DriveManager::checkTopology()
{
    if (!state().isIdleOrError())
        co_return;
    QPointer<DriveManager> self(this);
    const std::vector<IOKitDeviceDiscovery::RawDriveData> records =
        co_await runInPool(WorkPool::background, [] { return IOKitDeviceDiscovery::discoverDrives(); });
    // An operation or a scan that started meanwhile owns the list now.
    if (!self || !state().isIdleOrError())
        co_return;

    QSet<QString> current, fresh;
    for (const TapeDriveRef &d : drives())
        current.insert(d->serialNumber());
    for (const auto &r : records)
        fresh.insert(r.serialNumber);
    if (current == fresh)
        co_return;
    const QSet<QString> added = fresh - current;
    const QSet<QString> removed = current - fresh;

    if (!removed.isEmpty()) {
        log_.scsi(QStringLiteral("Topology: ") + decimal(removed.size()) + QStringLiteral(" drive(s) disconnected: ")
                  + QStringList(removed.begin(), removed.end()).join(QStringLiteral(", ")));
        for (const QString &serial : removed) {
            TapeDriveRef gone;
            for (const TapeDriveRef &d : drives())
                if (d->serialNumber() == serial) {
                    gone = d;
                    break;
                }
            if (!gone)
                continue;
            log_.log(QStringLiteral("Drive disconnected: ") + gone->modelName() + QStringLiteral(" S/N:") + serial,
                     LogLevel::warning);
            gone->setIsBusy(false);
            gone->setIsMounted(false);
            gone->setMountPoint(std::nullopt);
            gone->setTapeStatus(TapeStatus::unknown());
        }
        TapeDriveList remaining;
        for (const TapeDriveRef &d : drives())
            if (!removed.contains(d->serialNumber()))
                remaining.append(d);
        const TapeDriveRef selectedBefore = selectedDrive();
        setDrives(remaining);
        // The selection moves with its drive, and goes with it.
        followSelection(selectedBefore);
        // ITDT and the LTFS tools may number the remaining drives anew (on
        // the simulated chassis they move up): no device name of an earlier
        // ITDT list is kept, and the drives' names and LTFS device numbers
        // come from a new one, so that an operation on a drive that moved
        // reaches that drive and no other.
        setItdtDeviceMap({});
        if (itdtAvailable() && !drives().isEmpty()) {
            const QList<ITDTScanResult> listed =
                co_await runInPool(WorkPool::background, [] { return ITDTCommandRunner::scan(); });
            if (!self)
                co_return;
            if (state().isIdleOrError())
                assignDeviceIndexes(listed);
        }
        if (drives().isEmpty()) {
            log_.log(QStringLiteral(u"All drives disconnected — check connections."), LogLevel::warning);
            setIoKitPermissionWarning(true);
            const bool bridge = co_await runInPool(WorkPool::background, [] { return detectThunderboltBridge(); });
            if (!self)
                co_return;
            setThunderboltBridgeDetected(bridge);
        }
    }

    if (!added.isEmpty()) {
        log_.log(QStringLiteral("Topology: ") + decimal(added.size())
                     + QStringLiteral(u" new drive(s) detected — triggering full rescan…"),
                 LogLevel::info);
        setIoKitPermissionWarning(false);
        setThunderboltBridgeDetected(false);
        co_await scanForDrives();
        co_return;
    }
    log_.scsi(QStringLiteral("Topology check complete: ") + decimal(drives().size()) + QStringLiteral(u" drive(s) — ")
              + decimal(added.size()) + QStringLiteral(" added, ") + decimal(removed.size()) + QStringLiteral(" removed"));
}
