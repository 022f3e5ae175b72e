// Who a drive is, as a value an operation can keep across waits: its serial
// number and registry entry ID, and the record that stood for it when the
// identity was taken. See operations/drive_operation.h.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "device/tape_drive.h"

// Who a drive is: its serial number and registry entry ID, and the record
// that stood for it when the identity was taken.
struct DriveIdentity {
    QString serialNumber;
    std::uint64_t registryEntryID = 0;
    std::weak_ptr<TapeDrive> record;

    static DriveIdentity of(const std::shared_ptr<TapeDrive> &drive);
    // The same physical drive: same serial number and registry entry ID.
    bool matches(const TapeDrive &drive) const;
};

// Where the drive of `identity` sits in `drives` now: its own record when it
// is still in the list (whatever its registry entry ID became meanwhile),
// else a record with the same serial number and registry entry ID; nothing
// when the drive has left the list.
std::optional<int> indexOfDrive(const QList<std::shared_ptr<TapeDrive>> &drives, const DriveIdentity &identity);

// Whether the drive of `identity` is still the one at `index` of `drives`: a
// sheet opened for the drive at that place acts on it only while it holds.
bool isDriveAt(const QList<std::shared_ptr<TapeDrive>> &drives, const DriveIdentity &identity, int index);

// What a sheet and its run say when the drive the sheet was opened for is
// gone or no longer at its place: "The drive changed since this sheet was
// opened. Close it, scan again, then retry."
QString driveChangedSinceSheetOpened();
// What the answer to a question says when the drive the question was raised
// for has left the list: "The drive changed since the question was asked.
// Scan again, then retry."
QString driveChangedSinceQuestionAsked();
// What an operation started directly on a drive of the list says when the
// drive no longer answers at the address the last scan gave it: "The drive
// changed since the last scan. Scan again, then retry."
QString driveChangedSinceLastScan();

