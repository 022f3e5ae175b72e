/*
 * Builds drive identities and finds them again in a drive list. `of` copies a drive's serial
 * number and registry entry ID and keeps a weak link to its record. `indexOfDrive` looks for that
 * record by pointer first, then for a drive with the same two fields. `isDriveAt` compares that
 * result with an expected place.
 */
#include "app/drive_identity.h"

DriveIdentity DriveIdentity::of(const std::shared_ptr<TapeDrive> &drive)
{
    DriveIdentity identity;
    if (drive) {
        identity.serialNumber = drive->serialNumber();
        identity.registryEntryID = drive->registryEntryID();
        identity.record = drive;
    }
    return identity;
}

bool DriveIdentity::matches(const TapeDrive &drive) const
{
    return drive.serialNumber() == serialNumber && drive.registryEntryID() == registryEntryID;
}

std::optional<int> indexOfDrive(const QList<std::shared_ptr<TapeDrive>> &drives, const DriveIdentity &identity)
{
    // Looking up the record first keeps the drive found even when its registry entry ID changed.
    // An expired record falls through to the field comparison.
    if (const std::shared_ptr<TapeDrive> own = identity.record.lock()) {
        for (int i = 0; i < drives.size(); ++i)
            if (drives.at(i) == own)
                return i;
    }
    for (int i = 0; i < drives.size(); ++i)
        if (identity.matches(*drives.at(i)))
            return i;
    return std::nullopt;
}

bool isDriveAt(const QList<std::shared_ptr<TapeDrive>> &drives, const DriveIdentity &identity, int index)
{
    // A drive that has left the list gives no index, which never equals any `index`.
    return index >= 0 && indexOfDrive(drives, identity) == index;
}

QString driveChangedSinceSheetOpened()
{
    return QStringLiteral("The drive changed since this sheet was opened. Close it, scan again, then retry.");
}

QString driveChangedSinceQuestionAsked()
{
    return QStringLiteral("The drive changed since the question was asked. Scan again, then retry.");
}

QString driveChangedSinceLastScan()
{
    return QStringLiteral("The drive changed since the last scan. Scan again, then retry.");
}
