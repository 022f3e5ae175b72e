/*
 * Reads volume space on a dedicated pool and applies the results on the main thread. Each change
 * to the drive list rewires the per-drive mount-point handlers. Mount changes and the timer both
 * go through read, which allows only one outstanding reading per drive id. updateTimer keeps the
 * timer running only while some drive is mounted.
 */
#include "volume_space_monitor.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>
#include <memory>

#include "app/timing.h"

namespace {

// Readings get their own small pool: a hung file system then blocks at most
// these threads, never the pools of the operations.
QThreadPool &readerPool()
{
    // The pool is made on the first call and shared by every monitor. Idle threads exit after 30
    // seconds.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

}  // namespace

VolumeSpaceMonitor &VolumeSpaceMonitor::of(DriveManager &manager)
{
    // A direct child of this type is reused. Otherwise a new monitor is made with the manager as
    // its parent.
    if (auto *existing = manager.findChild<VolumeSpaceMonitor *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new VolumeSpaceMonitor(manager);
}

VolumeSpaceMonitor::VolumeSpaceMonitor(DriveManager &manager) : QObject(&manager), manager_(manager)
{
    timer_.setInterval(timing().volumeSpaceInterval);
    connect(&timer_, &QTimer::timeout, this, &VolumeSpaceMonitor::readAll);
    connect(&manager_, &DriveManager::changed, this, [this](const char *field) {
        if (std::strcmp(field, "drives") == 0)
            watchDrives();
    });
    watchDrives();
}

void VolumeSpaceMonitor::watchDrives()
{
    // Old connections are dropped first, so a drive that stays across list changes does not get
    // two handlers.
    for (const auto &c : driveConnections_)
        disconnect(c);
    driveConnections_.clear();
    for (const TapeDriveRef &drive : manager_.drives()) {
        TapeDrive *d = drive.get();
        driveConnections_.append(connect(d, &TapeDrive::changed, this, [this, d](const char *field) {
            if (std::strcmp(field, "mountPoint") == 0)
                mountPointChanged(*d);
        }));
        if (d->mountPoint() && !d->lastVolumeSpace())
            read(*d);
    }
    updateTimer();
}

void VolumeSpaceMonitor::mountPointChanged(TapeDrive &drive)
{
    // A reading of the old mount point no longer describes the drive.
    drive.setLastVolumeSpace(std::nullopt);
    if (drive.mountPoint())
        read(drive);
    updateTimer();
}

void VolumeSpaceMonitor::readAll()
{
    for (const TapeDriveRef &drive : manager_.drives())
        if (drive->mountPoint())
            read(*drive);
    updateTimer();
}

void VolumeSpaceMonitor::updateTimer()
{
    bool anyMounted = false;
    for (const TapeDriveRef &drive : manager_.drives())
        anyMounted = anyMounted || drive->mountPoint().has_value();
    // An active timer is left running, so mount changes do not push back its schedule.
    if (anyMounted && !timer_.isActive())
        timer_.start(timing().volumeSpaceInterval);
    else if (!anyMounted)
        timer_.stop();
}

void VolumeSpaceMonitor::read(TapeDrive &drive)
{
    const QUuid id = drive.id();
    // While a reading is outstanding, even past its time limit, later reads of that drive are
    // skipped. Only the finished handler clears inFlight_.
    if (inFlight_.contains(id) || !drive.mountPoint())
        return;
    inFlight_.insert(id);
    const QString path = *drive.mountPoint();
    QPointer<TapeDrive> target(&drive);
    auto *watcher = new QFutureWatcher<std::optional<VolumeSpace>>(this);
    auto timedOut = std::make_shared<bool>(false);
    QTimer::singleShot(timing().volumeSpaceTimeLimit, watcher, [timedOut] { *timedOut = true; });
    // The result is dropped when the time limit passed, the drive was destroyed, or its mount
    // point changed since the start. For example, a reading of /mnt/a that ends after a remount at
    // /mnt/b is dropped.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, target, path, id, timedOut] {
        inFlight_.remove(id);
        watcher->deleteLater();
        if (*timedOut || !target || target->mountPoint() != path)
            return;
        const auto space = watcher->result();
        if (space)
            target->setLastVolumeSpace(space);
    });
    watcher->setFuture(QtConcurrent::run(&readerPool(), [path] { return readVolumeSpace(path); }));
}
