// Keeps `TapeDrive::lastVolumeSpace` of every mounted drive current without
// touching the file system on the main thread: a worker reads the volume
// (statvfs) when a drive is mounted and again every `volumeSpaceInterval`
// while it stays mounted; a reading that does not come back within
// `volumeSpaceTimeLimit` is dropped, and no second reading of a drive starts
// while one is outstanding, so a hung file system cannot pile up workers.
// The panels show the last value.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include "app/drive_manager.h"

class VolumeSpaceMonitor : public QObject {
    Q_OBJECT
public:
    // The monitor of this controller, made on first use as its child.
    static VolumeSpaceMonitor &of(DriveManager &manager);

    explicit VolumeSpaceMonitor(DriveManager &manager);

    // Reads every mounted drive now (the timer does this on its own).
    void readAll();

private:
    void watchDrives();
    void mountPointChanged(TapeDrive &drive);
    void read(TapeDrive &drive);
    void updateTimer();

    DriveManager &manager_;
    QTimer timer_;
    QList<QMetaObject::Connection> driveConnections_;
    QSet<QUuid> inFlight_;
};
