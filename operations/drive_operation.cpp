#include "drive_operation.h"

#include "app/work_pools.h"
#include "operations/tape_commands.h"

DriveOperation::DriveOperation(DriveManager &manager, int index)
    : manager_(&manager)
    , startIndex_(index)
{
    if (index >= 0 && index < manager.drives().size())
        identity_ = DriveIdentity::of(manager.drives().at(index));
}

DriveOperation::DriveOperation(DriveManager &manager, DriveIdentity identity)
    : manager_(&manager)
    , identity_(std::move(identity))
{
    startIndex_ = indexOfDrive(manager.drives(), identity_).value_or(0);
}

DriveOperation::~DriveOperation()
{
    release();
}

std::optional<int> DriveOperation::index() const
{
    if (!manager_ || (identity_.record.expired() && identity_.serialNumber.isEmpty() && !identity_.registryEntryID))
        return std::nullopt;
    return indexOfDrive(manager_->drives(), identity_);
}

TapeDriveRef DriveOperation::drive() const
{
    const auto at = index();
    if (!at)
        return {};
    TapeDriveRef record = manager_->drives().at(*at);
    if (identity_.record.lock() != record) {
        // A scan put a new record in the list for the same drive: that one
        // carries the operation's busy mark from now on.
        identity_.record = record;
        if (busy_ && !released_) {
            record->setIsBusy(true);
            record->setOperationLabel(busyLabel_);
        }
    }
    identity_.registryEntryID = record->registryEntryID();
    return record;
}

bool DriveOperation::isPresent(const QString &prefix) const
{
    if (isPresent())
        return true;
    if (manager_)
        manager_->log().log(prefix + QStringLiteral(": drive S/N ") + identity_.serialNumber
                                + QStringLiteral(u" left the drive list — stopped."),
                            LogLevel::warning);
    return false;
}

bool DriveOperation::isBusyElsewhere(const QString &prefix) const
{
    const TapeDriveRef record = drive();
    if (!record || !record->isBusy() || (busy_ && !released_))
        return false;
    if (manager_ && !prefix.isEmpty())
        manager_->log().log(prefix + QStringLiteral(": drive is busy."), LogLevel::warning);
    return true;
}

std::uint64_t DriveOperation::registryEntryID() const
{
    drive();
    return identity_.registryEntryID;
}

QString DriveOperation::tag() const
{
    return QStringLiteral("D") + QString::number(index().value_or(startIndex_) + 1);
}

bool DriveOperation::claim(const QString &busyLabel, AppState::Kind kind, double progress)
{
    return markBusy(busyLabel) && enterState(kind, progress);
}

bool DriveOperation::markBusy(const QString &busyLabel)
{
    const TapeDriveRef record = drive();
    if (!record || !manager_)
        return false;
    busyLabel_ = busyLabel;
    busy_ = true;
    released_ = false;
    record->setIsBusy(true);
    record->setOperationLabel(busyLabel);
    return true;
}

bool DriveOperation::enterState(AppState::Kind kind, double progress)
{
    const auto at = index();
    if (!at || !manager_)
        return false;
    state_ = AppState();
    state_.kind = kind;
    state_.driveIndex = *at;
    state_.progress = progress;
    stateSet_ = true;
    released_ = false;
    manager_->setState(state_);
    return true;
}

bool DriveOperation::ownsState() const
{
    if (!manager_ || !stateSet_ || released_)
        return false;
    const AppState &now = manager_->state();
    return now.kind == state_.kind && now.driveIndex == state_.driveIndex;
}

void DriveOperation::setProgress(double progress)
{
    if (!ownsState())
        return;
    const auto at = index();
    if (!at)
        return;
    state_.driveIndex = *at;
    state_.progress = progress;
    manager_->setState(state_);
}

void DriveOperation::release()
{
    if (!claimed() || released_)
        return;
    if (busy_) {
        if (const TapeDriveRef record = drive()) {
            record->setIsBusy(false);
            record->setOperationLabel(QString());
        }
    }
    released_ = true;
    if (manager_ && stateSet_)
        manager_->finishOperation(state_);
}

QCoro::Task<std::optional<LTFSDevice>> resolveLTFSDevice(DriveManager &manager, DriveOperation &op, QString prefix,
                                                         QString driveChanged, DriveChangedNotice notice)
{
    const TapeDriveRef drive = op.drive();
    if (!drive) {
        op.isPresent(prefix);
        co_return std::nullopt;
    }
    QPointer<DriveManager> self(&manager);
    const std::uint64_t id = op.registryEntryID();
    // On a real host the LTFS tools name the drive by its own SCSI generic
    // node, which the registry entry this operation holds leads to: that
    // cannot name another drive, and ITDT need not be installed.
    {
        const int recorded = drive->ltfsDeviceIndex();
        // A named work item: GCC 12 destroys a capturing lambda built inside
        // the co_await expression twice.
        const auto own = [recorded, id] { return ltfsDeviceArgument(recorded, id); };
        const QString node = co_await runInPool(WorkPool::userInitiated, own);
        if (!self || !op.isPresent(prefix))
            co_return std::nullopt;
        if (node.startsWith(QLatin1String("/dev/")))
            co_return LTFSDevice{recorded, node, std::nullopt};
    }
    QCoro::Task<std::optional<DriveManager::FreshLTFSDevice>> resolving = manager.resolveLTFSDeviceIndexFresh(drive);
    const std::optional<DriveManager::FreshLTFSDevice> fresh = co_await std::move(resolving);
    if (!self)
        co_return std::nullopt;
    if (!op.isPresent(prefix))
        co_return std::nullopt;
    if (!fresh) {
        if (notice == DriveChangedNotice::alert)
            manager.stopOnChangedDrive(prefix, driveChanged);
        else
            manager.log().log(prefix + QStringLiteral(": ") + driveChanged, LogLevel::warning);
        co_return std::nullopt;
    }
    const int number = fresh->index;
    const auto form = [number, id] { return ltfsDeviceArgument(number, id); };
    const QString argument = co_await runInPool(WorkPool::userInitiated, form);
    if (!self || !op.isPresent(prefix))
        co_return std::nullopt;
    co_return LTFSDevice{number, argument, fresh->itdtDevice};
}
