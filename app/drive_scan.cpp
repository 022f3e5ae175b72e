// The drive scan: enumerate the drives, make new records, read each drive's
// tape status, publish the list.
#include <QPointer>

#include "app/work_pools.h"
#include "device/iokit_device_discovery.h"
#include "device/scsi_task_executor.h"
#include "drive_manager.h"
#include "tools/text_format.h"

QCoro::Task<> DriveManager::scanForDrives()
{
    if (!state().isIdleOrError()) {
        log_.log(QStringLiteral("Cannot scan: operation in progress."), LogLevel::warning);
        co_return;
    }
    setState(AppState::scanning());
    log_.log(QStringLiteral("Running Scan - Please Wait...."), LogLevel::info);
    log_.scsi(QStringLiteral("Beginning IOKit registry enumeration for tape drives"));

    QPointer<DriveManager> self(this);
    const IOKitDeviceDiscovery::Discovery found =
        co_await runInPool(WorkPool::userInitiated, [] { return IOKitDeviceDiscovery::discover(); });
    if (!self)
        co_return;
    const std::vector<IOKitDeviceDiscovery::RawDriveData> &records = found.drives;
    log_.scsi(QStringLiteral("IOKit enumeration found ") + cFormat("%d", int(records.size()))
              + QStringLiteral(" tape device(s)"));
    // Units the registry knows but cannot describe, or why there is no chassis.
    for (const QString &problem : found.problems)
        log_.log(problem, LogLevel::error);

    if (records.empty()) {
        setDrives({});
        setSelectedDriveIndex(std::nullopt);
        finishOperation(AppState::scanning());
        if (!found.problems.isEmpty())
            co_return;
        log_.log(QStringLiteral("No drives detected. Ensure drives are powered on and SAS cables are connected."),
                 LogLevel::warning);
        setIoKitPermissionWarning(true);
        co_return;
    }

    TapeDriveList working;
    for (const auto &record : records) {
        auto drive = std::make_shared<TapeDrive>(record);
        working.append(drive);
        log_.scsi(QStringLiteral("Drive ") + cFormat("%d", int(working.size() - 1)) + QStringLiteral(": ")
                  + drive->productID() + QStringLiteral(" FW:") + drive->firmwareRevision()
                  + QStringLiteral(" S/N:") + drive->serialNumber() + QStringLiteral(" SAS:") + drive->sasAddress()
                  + QStringLiteral(" Target:") + cFormat("%d", drive->scsiTargetID()) + QStringLiteral(" Registry:")
                  + cFormat("%llu", static_cast<unsigned long long>(drive->registryEntryID())));
    }
    setPendingScanDrives(working);

    // Each drive's tape state, one drive at a time.
    for (const TapeDriveRef &drive : working) {
        const std::uint64_t entry = drive->registryEntryID();
        const TapeStatus status = co_await runInPool(WorkPool::userInitiated,
                                                     [entry] { return SCSITaskExecutor::fetchDriveStatus(entry); });
        if (!self)
            co_return;
        drive->setTapeStatus(status);
    }

    setDrives(working);
    setPendingScanDrives({});
    setIoKitPermissionWarning(false);
    setThunderboltBridgeDetected(false);
    if (!selectedDriveIndex() && !drives().isEmpty())
        setSelectedDriveIndex(0);
    if (selectedDriveIndex() && *selectedDriveIndex() >= drives().size())
        setSelectedDriveIndex(drives().isEmpty() ? std::nullopt : std::optional<int>(0));
    finishOperation(AppState::scanning());
    log_.log(QStringLiteral(".....Scan Executed"), LogLevel::info);
    log_.log(QStringLiteral("Scan Complete. Found ") + cFormat("%d", int(drives().size())) + QStringLiteral(" drive(s)."),
             LogLevel::success);
}
