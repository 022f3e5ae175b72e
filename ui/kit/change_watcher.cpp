#include "change_watcher.h"

#include <QTimer>
#include <cstring>

#include "app/drive_manager.h"
#include "app/turn_budget.h"
#include "ui/kit/widgets.h"

namespace kit {

ChangeWatcher::ChangeWatcher(QObject *parent)
    : QObject(parent), timer_(nextTurnTimer(this))
{
    connect(timer_, &QTimer::timeout, this, &ChangeWatcher::flushWhenRoom);
}

void ChangeWatcher::watch(QObject *object)
{
    connect(object, SIGNAL(changed(const char *)), this, SLOT(schedule(const char *)));
}

void ChangeWatcher::watchDriveManager(DriveManager &driveManager)
{
    driveManager_ = &driveManager;
    connect(&driveManager, &DriveManager::changed, this, [this](const char *field) {
        if (std::strcmp(field, "drives") == 0)
            rewatchDrives();
        schedule(field);
    });
    rewatchDrives();
}

void ChangeWatcher::rewatchDrives()
{
    for (const auto &connection : driveConnections_)
        disconnect(connection);
    driveConnections_.clear();
    if (!driveManager_)
        return;
    for (const TapeDriveRef &drive : driveManager_->drives())
        driveConnections_ << connect(drive.get(), &TapeDrive::changed, this, [this](const char *f) { schedule(f); });
}

void ChangeWatcher::schedule(const char *)
{
    if (pending_)
        return;
    pending_ = true;
    timer_->start();
}

// A refresh that falls due when the turn's budget is spent (a long list
// being built, many views refreshing after a scan) waits for a later turn.
void ChangeWatcher::flushWhenRoom()
{
    if (!pending_)
        return;
    if (!turnBudget::hasRoom()) {
        timer_->start();
        return;
    }
    flush();
    turnBudget::used();
}

void ChangeWatcher::flush()
{
    if (!pending_)
        return;
    pending_ = false;
    Q_EMIT refresh();
}

}  // namespace kit
