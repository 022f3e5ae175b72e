// The scan's reading of one drive: tape status (waiting for a tape that is
// still loading, or recognising a characterisation), the cartridge identity,
// the health pages, and for a loaded tape the media optimisation state and the
// whole cartridge memory. One command at a time, each off the main thread.
#include <QPointer>
#include <QCoroTimer>

#include "app/timing.h"
#include "app/work_pools.h"
#include "device/log_sense_service.h"
#include "device/scsi_task_executor.h"
#include "drive_manager.h"
#include "tools/text_format.h"

namespace {

bool isIdentityStatus(const TapeStatus &s)
{
    return s.kind() == TapeStatus::Kind::loaded || s.kind() == TapeStatus::Kind::notReady
           || s.kind() == TapeStatus::Kind::needsFormat;
}

bool isCharacterisingActivity(const std::optional<LogSenseService::DeviceActivity> &a)
{
    return a == LogSenseService::DeviceActivity::formatting || a == LogSenseService::DeviceActivity::calibrating;
}

}  // namespace

QStringList DriveManager::tapeAlertLabels(const QList<TapeAlertFlag> &flags)
{
    QStringList labels;
    for (const TapeAlertFlag &f : flags)
        labels << f.label;
    return labels;
}

QCoro::Task<TapeStatus> DriveManager::waitWhileLoading(std::uint64_t entry, QString P)
{
    QPointer<DriveManager> self(this);
    const Timing &t = timing();
    const int maxPolls = int(std::max<qint64>(1, t.loadingPollLimit.count() / std::max<qint64>(1, t.loadingPollInterval.count())));
    std::optional<TapeStatus> result;
    int poll = 0;
    while (!result) {
        ++poll;
        co_await QCoro::sleepFor(t.loadingPollInterval);
        const TapeStatus again = co_await runInPool(WorkPool::userInitiated,
                                                    [entry] { return SCSITaskExecutor::fetchDriveStatus(entry); });
        const QString elapsed = cFormat("%d", 2 * poll);
        if (!self) {
            result = again;
        } else if (again.kind() != TapeStatus::Kind::loading) {
            log_.scsi(QStringLiteral("TUR ") + P + QStringLiteral(": ready after ") + elapsed + QStringLiteral(u"s — ")
                      + again.displayText());
            result = again;
        } else {
            log_.scsi(QStringLiteral("TUR ") + P + QStringLiteral(": still loading (") + elapsed
                      + QStringLiteral("s elapsed)"));
            if (poll >= maxPolls) {
                log_.log(QStringLiteral("  Drive ") + P + QStringLiteral(u" still loading after 90s — scan continuing."),
                         LogLevel::warning);
                result = again;
            }
        }
    }
    co_return *result;
}

QCoro::Task<> DriveManager::readDriveForScan(TapeDriveRef drive, LtocheckDriveNumbers ltocheckNumbers)
{
    QPointer<DriveManager> self(this);
    const QString P = drive->productID();
    const std::uint64_t entry = drive->registryEntryID();

    // Status, and the wait for a tape that is still loading.
    TapeStatus status = co_await runInPool(WorkPool::userInitiated,
                                           [entry] { return SCSITaskExecutor::fetchDriveStatus(entry); });
    if (!self)
        co_return;
    if (status.kind() == TapeStatus::Kind::loading) {
        const auto activity = co_await runInPool(WorkPool::userInitiated,
                                                 [entry] { return LogSenseService::queryDeviceActivity(entry); });
        if (!self)
            co_return;
        if (isCharacterisingActivity(activity)) {
            log_.log(QStringLiteral("  ") + P + QStringLiteral(u": media characterisation in progress — scan continuing."),
                     LogLevel::info);
            log_.scsi(QStringLiteral("TUR ") + P + QStringLiteral(": 02/0401 + LP 11h activity=")
                      + QLatin1String(LogSenseService::caseName(*activity)) + QStringLiteral(u" → .characterising"));
            status = TapeStatus::characterising();
        } else {
            log_.scsi(QStringLiteral("TUR ") + P + QStringLiteral(": loading (LP 11h activity=")
                      + (activity ? QLatin1String(LogSenseService::caseName(*activity)) : QLatin1String("nil"))
                      + QStringLiteral(") — polling until ready (max 90s)"));
            auto waiting = waitWhileLoading(entry, P);
            status = co_await waiting;
            if (!self)
                co_return;
        }
    }

    drive->setTapeStatus(status);
    log_.scsi(QStringLiteral("TUR ") + P + QStringLiteral(": ") + status.displayText());
    if (status.kind() == TapeStatus::Kind::empty) {
        drive->setVolumeLabel(std::nullopt);
        drive->setLtfsVolumeName(std::nullopt);
    }

    // Cartridge identity when a label is missing.
    if (isIdentityStatus(drive->tapeStatus()) && (!drive->volumeLabel() || !drive->ltfsVolumeName())) {
        const auto labels = co_await runInPool(WorkPool::userInitiated, [entry] {
            auto b = SCSITaskExecutor::readBarcode(entry);
            auto v = SCSITaskExecutor::readUserMediumTextLabel(entry);
            return std::pair(b, v);
        });
        const std::optional<QString> &barcode = labels.first;
        const std::optional<QString> &volume = labels.second;
        if (!self)
            co_return;
        if (barcode && !barcode->isEmpty()) {
            drive->setVolumeLabel(*barcode);
            log_.scsi(QStringLiteral("MAM barcode for ") + P + QStringLiteral(": ") + *barcode);
        }
        if (volume && !volume->isEmpty()) {
            drive->setLtfsVolumeName(*volume);
            log_.scsi(QStringLiteral("MAM volume name for ") + P + QStringLiteral(": ") + *volume);
        }
    }

    // Health pages, whatever the status.
    DriveHealthData health =
        co_await runInPool(WorkPool::userInitiated, [entry] { return LogSenseService::collect(entry); });
    if (!self)
        co_return;

    if (drive->tapeStatus().kind() == TapeStatus::Kind::loaded) {
        const auto optimisation = co_await runInPool(
            WorkPool::userInitiated, [entry] { return SCSITaskExecutor::readMediaOptimisationStatus(entry); });
        if (!self)
            co_return;
        health.mediaOptimisationStatus = optimisation;
        if (optimisation == MediaOptimisationStatus::needed)
            log_.scsi(P + QStringLiteral(u": media optimisation NEEDED — FORMAT MEDIUM will trigger characterisation"));
        else if (optimisation == MediaOptimisationStatus::inProgress)
            log_.scsi(P + QStringLiteral(": media optimisation in progress"));

        if (drive->tapeStatus().kind() == TapeStatus::Kind::loaded && !drive->mamData()) {
            auto resolving = resolveITDTDevice(drive);
            co_await resolving;
            if (!self)
                co_return;
            auto reading = fetchCartridgeMemory(drive, ltocheckNumbers);
            const std::optional<MAMAttributes> mam = co_await std::move(reading);
            if (!self)
                co_return;
            drive->setMamData(mam);
            const QString unknown = QStringLiteral("?");
            log_.scsi(QStringLiteral("Scan MAM ") + P + QStringLiteral(": mfr:")
                      + (mam ? mam->manufacturer.value_or(unknown) : unknown) + QStringLiteral(" csn:")
                      + (mam ? mam->mediumSerial.value_or(unknown) : unknown));
        }
    }

    // Health application; an empty drive reports no power-on hours or load
    // count, so the earlier reading's stay.
    DriveHealthData stored = health;
    const std::optional<DriveHealthData> previous = drive->healthData();
    if (drive->tapeStatus().kind() == TapeStatus::Kind::empty && previous) {
        if (!stored.powerOnHours)
            stored.powerOnHours = previous->powerOnHours;
        if (!stored.loadCount)
            stored.loadCount = previous->loadCount;
    }
    applyHealthData(*drive, stored);

    QStringList parts;
    if (const auto t = health.temperatureText())
        parts << QStringLiteral("Temp: ") + *t;
    if (const auto p = health.powerOnText())
        parts << QStringLiteral("POH: ") + *p;
    if (health.loadCount)
        parts << QStringLiteral("Loads: ") + cFormat("%u", unsigned(*health.loadCount));
    if (!health.tapeAlertFlags.isEmpty())
        parts << QStringLiteral(u"⚠ ") + cFormat("%d", int(health.tapeAlertFlags.size()))
                     + QStringLiteral(" alert(s): ") + tapeAlertLabels(health.tapeAlertFlags).join(QStringLiteral(", "));
    if (!parts.isEmpty())
        log_.scsi(QStringLiteral("Health ") + P + QStringLiteral(": ") + parts.join(QStringLiteral(" | ")));
}
