// Chassis type and position of each drive, and the firmware manifest refresh.
#include "app/firmware_manifest_service.h"
#include "drive_manager.h"

// Each chassis type lists unset, so clearing a position is allowed on every chassis; a value
// outside the three cases gets only unset.
QList<DrivePosition> allowedPositions(ChassisType type)
{
    using P = DrivePosition;
    switch (type) {
    case ChassisType::desktop: return {P::unset, P::top, P::lower, P::lone};
    case ChassisType::rack: return {P::unset, P::left, P::right, P::lone};
    case ChassisType::library:
        return {P::unset, P::slot1, P::slot2, P::slot3, P::slot4, P::expSlot1, P::expSlot2, P::expSlot3, P::expSlot4};
    }
    return {P::unset};
}

QString chassisTypeName(ChassisType type)
{
    switch (type) {
    case ChassisType::desktop: return QStringLiteral("Desktop");
    case ChassisType::rack: return QStringLiteral("Rack");
    case ChassisType::library: return QStringLiteral("Library");
    }
    return {};
}

// Saves and applies the type, then clears a position the new chassis does not offer: a desktop
// drive at top that becomes rack is set to unset, which setPosition saves and may log.
void DriveManager::setChassisType(ChassisType type, TapeDrive &drive)
{
    saveChassisType(type, drive.serialNumber());
    drive.setChassisType(type);
    if (!allowedPositions(type).contains(drive.position()))
        setPosition(DrivePosition::unset, drive);
    log_.scsi(drive.productID() + QStringLiteral(" (") + drive.serialNumber()
              + QStringLiteral("): chassis type set to ") + chassisTypeName(type));
}

void DriveManager::setPosition(DrivePosition position, TapeDrive &drive)
{
    saveDrivePosition(position, drive.serialNumber());
    drive.setPosition(position);
    // Logged only when shortLabel yields a label; saving and applying the position do not depend
    // on it.
    if (const auto label = shortLabel(position))
        log_.scsi(drive.productID() + QStringLiteral(" (") + drive.serialNumber()
                  + QStringLiteral("): position set to ") + *label);
}

QCoro::Task<> DriveManager::refreshManifestsAndRescan()
{
    log_.log(QStringLiteral(u"Manifest caches invalidated — will fetch fresh on next scan."), LogLevel::info);
    // The manager may be destroyed while the cache is cleared; the guard ends the task then
    // instead of touching it.
    QPointer<DriveManager> self(this);
    co_await FirmwareManifestService::shared().clearCache();
    if (!self)
        co_return;
    // Every drive shows the manifest as unavailable until the rescan checks it again.
    for (const TapeDriveRef &drive : drives())
        drive->setFirmwareCheckStatus(FirmwareCheckStatus::manifestUnavailable());
    co_await scanForDrives();
}
