// Coalesced refresh for views: watches objects that announce changes through
// `changed(const char *field)` (DriveManager, TapeDrive, LogManager) and
// emits `refresh()` once per turn of the event loop after any of them
// changed (a turn later while the turn's budget is spent: app/turn_budget.h).
// `watchDriveManager` also follows every drive of the list, and the new
// drives after a scan.
//
//   auto *watcher = new kit::ChangeWatcher(this);
//   watcher->watchDriveManager(driveManager);
//   connect(watcher, &kit::ChangeWatcher::refresh, this, &MyPanel::refresh);
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class DriveManager;
class QTimer;

namespace kit {

class ChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit ChangeWatcher(QObject *parent = nullptr);

    void watch(QObject *object);
    void watchDriveManager(DriveManager &driveManager);

    // Emits `refresh()` now when a change is pending.
    void flush();

signals:
    void refresh();

private slots:
    void schedule(const char *field = nullptr);

private:
    void rewatchDrives();
    void flushWhenRoom();

    QPointer<DriveManager> driveManager_;
    QList<QMetaObject::Connection> driveConnections_;
    QTimer *timer_;
    bool pending_ = false;
};

}  // namespace kit
