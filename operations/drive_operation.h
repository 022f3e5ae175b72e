// The handle every drive operation (tape operations, tests, firmware, check
// and repair) holds for the drive it works on.
//
// An operation that awaits something must not trust the drive's index after
// the wait: the topology loop may have dropped a drive, a scan may have
// rebuilt the list, another drive may sit at that index now. The handle keeps
// the drive's identity (its record, serial number and registry entry ID) for
// the whole operation, finds the drive again on every use, and applies every
// write to that drive only; once the drive has left the list it writes
// nothing more.
//
//     QCoro::Task<> DriveManager::ejectTape()
//     {
//         DriveOperation op(*this, *selectedDriveIndex());
//         ...checks on op.drive()...
//         log().log(u"Eject Tape: ...", LogLevel::info, op.tag());
//         op.claim(QStringLiteral("Ejecting..."), AppState::Kind::ejecting);
//         const auto id = op.registryEntryID();
//         const SCSIResult result = co_await runInPool(WorkPool::userInitiated, [id] { ... });
//         if (!op.isPresent(QStringLiteral("Eject")))  // logs why it stops
//             co_return;                              // the destructor releases
//         op.write([&](TapeDrive &d) { d.setTapeStatus(TapeStatus::empty()); });
//         op.release();  // busy mark off, then idle if the state still names it
//     }
//
// - `claim` marks the drive busy with a label and sets `AppState` to the
//   operation's case with the drive's current index (`markBusy` and
//   `enterState` do the halves); `setProgress` moves the progress on, only
//   while the state still names this operation.
// - `release` clears the busy mark and returns `AppState` to idle when it
//   still names this operation; it runs once, also from the destructor, so a
//   claimed drive is released on every path out of the coroutine.
// - `write(fn)` runs fn on the drive's record and returns false (doing
//   nothing) when the drive has left the list.
// - `DriveIdentity` is the same identity as a value, for a decision that
//   waits on the user (a pending format overwrite): `indexOfDrive` finds the
//   drive again or tells that it is gone.
//
// Main thread only, like the controller and the records.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>

#include "app/app_state.h"
#include "app/drive_identity.h"
#include "app/drive_manager.h"

class DriveOperation {
public:
    // The drive at `index` of the manager's list (no drive when out of range).
    DriveOperation(DriveManager &manager, int index);
    // The drive of `identity`, wherever it sits now.
    DriveOperation(DriveManager &manager, DriveIdentity identity);
    ~DriveOperation();
    DriveOperation(const DriveOperation &) = delete;
    DriveOperation &operator=(const DriveOperation &) = delete;

    // The drive's record, or nothing when it has left the list.
    TapeDriveRef drive() const;
    // Its position in the list now.
    std::optional<int> index() const;
    // Whether the drive is still in the list. Given a message prefix, a drive
    // that left is also logged: "<prefix>: drive S/N <serial> left the drive
    // list — stopped." (warning).
    bool isPresent() const { return bool(drive()); }
    bool isPresent(const QString &prefix) const;

    // Whether another operation holds the drive: its busy mark is set and
    // not by this handle. Given a message prefix, a busy drive is also
    // logged: "<prefix>: drive is busy." (warning). Every entry asks this
    // before it claims the drive, and claims it before its first wait, so a
    // second start on the same drive is refused.
    bool isBusyElsewhere(const QString &prefix = {}) const;

    const DriveIdentity &identity() const { return identity_; }
    QString serialNumber() const { return identity_.serialNumber; }
    // The drive's registry entry ID now (a re-resolve may have replaced it).
    std::uint64_t registryEntryID() const;
    // The log category of the drive: "D" and its position counted from 1
    // (the position when the operation began, once the drive has left).
    QString tag() const;

    // Busy mark with `label`, then `AppState` = kind at the drive's index.
    // False (nothing changed) when the drive is not in the list.
    bool claim(const QString &busyLabel, AppState::Kind kind, double progress = 0);
    // The two halves of `claim`, for operations that mark the drive busy
    // before they announce themselves in `AppState` (or never do). Each may
    // be called again with a new label or case.
    bool markBusy(const QString &busyLabel);
    bool enterState(AppState::Kind kind, double progress = 0);
    // Sets the claimed case again with a new progress, at the drive's current
    // index; only while `AppState` still names this operation.
    void setProgress(double progress);
    // Whether `AppState` still names this operation (its case and drive).
    bool ownsState() const;
    bool claimed() const { return busy_ || stateSet_; }
    // Busy mark off, then idle when the state still names this operation.
    // Once; later calls do nothing.
    void release();

    // Runs `fn` on the drive's record; false when the drive left the list.
    template <typename Fn>
    bool write(Fn &&fn)
    {
        const TapeDriveRef record = drive();
        if (!record)
            return false;
        fn(*record);
        return true;
    }

private:
    QPointer<DriveManager> manager_;
    mutable DriveIdentity identity_;
    int startIndex_ = 0;
    bool busy_ = false;
    bool stateSet_ = false;
    bool released_ = false;
    QString busyLabel_;
    AppState state_;
};

// The LTFS device of an operation's drive for one run of an LTFS tool: the
// number ITDT gives it now and the argument the tool gets for it
// (`ltfsDeviceArgument`: that number on the simulated chassis, the drive's
// /dev/sgN on a real host). When a scan was made for it, `itdtDevice` is
// the drive's ITDT device name from that scan.
struct LTFSDevice {
    int index = 0;
    QString argument;
    std::optional<QString> itdtDevice;
};

// How `resolveLTFSDevice` answers a drive ITDT no longer lists: the log line
// "<prefix>: <message>" (warning) alone, or with the failure alert
// "<prefix> Stopped" that says the message.
enum class DriveChangedNotice { logOnly, alert };

// The LTFS device of `op`'s drive from a new ITDT scan, made right before an
// LTFS tool (mkltfs, ltfs, ltfsck) is started on it: a number recorded
// earlier may name another drive by now (a drive listed before it left). A
// drive the tools reach by its own SCSI generic node (a real host) is named
// by that node, with no scan. None when the scan does not list the drive
// or lists it without a number (then nothing may be sent to it:
// "<prefix>: " + `driveChanged`, as `notice` says) or the drive has left
// the list meanwhile (`op.isPresent(prefix)`'s line). Await it at once:
// `op` must outlive it.
QCoro::Task<std::optional<LTFSDevice>> resolveLTFSDevice(DriveManager &manager, DriveOperation &op, QString prefix,
                                                         QString driveChanged,
                                                         DriveChangedNotice notice = DriveChangedNotice::alert);
