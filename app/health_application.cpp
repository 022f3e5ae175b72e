// Applying a new health reading to a drive, and the head element fault alert.
#include "drive_manager.h"

void DriveManager::applyHealthData(TapeDrive &drive, DriveHealthData reading)
{
    const std::optional<DriveHealthData> previous = drive.healthData();
    drive.setHealthData(reading);
    checkHeadElementFault(drive, previous, reading);
}

void DriveManager::applyMediaOptimisation(TapeDrive &drive, std::optional<MediaOptimisationStatus> status)
{
    std::optional<DriveHealthData> health = drive.healthData();
    if (!health || health->mediaOptimisationStatus == status)
        return;
    health->mediaOptimisationStatus = status;
    drive.setHealthData(health);
}

void DriveManager::checkHeadElementFault(const TapeDrive &drive, const std::optional<DriveHealthData> &previous,
                                         const DriveHealthData &reading)
{
    if (!reading.hasHeadElementFault())
        return;
    // A fault that the previous reading showed already was reported then.
    if (previous && previous->hasHeadElementFault())
        return;
    setHeadFaultAlertDriveName(drive.modelName());
    setHeadFaultAlertDriveSerial(drive.serialNumber());
    std::optional<int> index;
    for (int i = 0; i < drives().size(); ++i) {
        if (drives().at(i)->serialNumber() == drive.serialNumber()) {
            index = i;
            break;
        }
    }
    setHeadFaultAlertDriveIndex(index);
    setHeadFaultAlertSummary(reading.headFaultSummary().value_or(QStringLiteral("unknown")));
    setShowHeadFaultAlert(true);
}
