// Where an LTFS volume is mounted: below the mount root
// /tmp/KorvaneZentrel2/mnt/, in the drive's LTFS device number, in a folder
// "LTFS_" + serial number + "_" + volume name.
#pragma once

#include <QString>
#include <optional>

struct MountVolumeName {
    enum class Source { volumeName, barcode, fallback };
    QString name;
    Source source = Source::fallback;
};

// The LTFS volume name when known, else the barcode, else "TAPE" + the device
// number. A name with "/" or "," or ending in "\" is not used as a folder
// name or FUSE option: the fallback applies.
MountVolumeName chooseMountVolumeName(const std::optional<QString> &ltfsVolumeName,
                                      const std::optional<QString> &volumeLabel, int deviceIndex);

// The mount point of a drive (the serial number and volume name made safe as
// folder names).
QString mountPointPath(int deviceIndex, const QString &serialNumber, const QString &volumeName);

struct PreparedMountPoint {
    std::optional<QString> resolvedPath;  // the folder with symbolic links resolved
    QString error;                        // why there is none
};

// Makes the mount point folder (blocking). /tmp/KorvaneZentrel2 is made with
// mode 0700; it is refused when it is not a folder of this user, and the
// resolved mount point is refused when it lies outside that folder or is not
// this user's. An existing folder counts as made, also when it is not empty.
PreparedMountPoint prepareMountPoint(const QString &path);

// The value of "Tape attribute: <name> = <value>." in ltfs output: the first
// line holding the key, the rest trimmed, one trailing "." removed, control
// characters replaced (DriveManager::ltfsTapeAttribute).
std::optional<QString> ltfsTapeAttribute(const QString &name, const QString &text);
