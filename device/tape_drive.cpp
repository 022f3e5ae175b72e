/*
 * Builds a drive record from the registry's raw data and derives the texts and volume readings the
 * views show. The constructor copies and trims the identity, loads the user's placement by serial
 * number and parses the generation and form factor. The display methods only read fields.
 * readVolumeSpace makes the blocking statvfs call behind mountedVolumeSpace, while
 * mountedVolumeSpaceReading returns the cached reading.
 */
#include "tape_drive.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <limits>

#include "text.h"

TapeDrive::TapeDrive(const IOKitDeviceDiscovery::RawDriveData &raw, QObject *parent) : QObject(parent)
{
    registryEntryID_ = raw.registryEntryID;
    scsiTargetID_ = raw.scsiTargetID;
    // The LTFS device index starts out equal to the SCSI target ID.
    ltfsDeviceIndex_ = raw.scsiTargetID;
    vendorID_ = trimBlanks(raw.vendorID);
    productID_ = trimBlanks(raw.productID);
    firmwareRevision_ = trimBlanks(raw.firmwareRevision);
    serialNumber_ = trimBlanks(raw.serialNumber);
    sasAddress_ = raw.sasAddress;
    deviceGUID_ = raw.deviceGUID;
    tapeStatus_ = TapeStatus::unknown();
    // Settings are looked up by the trimmed serial number, so serialNumber_ must be set before
    // these two calls.
    position_ = loadDrivePosition(serialNumber_);
    chassisType_ = loadChassisType(serialNumber_);
    // The product ID is parsed as received, not in its trimmed form.
    const auto [formFactor, generation] = parseProductID(raw.productID);
    generation_ = generation;
    formFactor_ = formFactor;
    isPCITunnelled_ = raw.isPCITunnelled;
}

QString TapeDrive::displayName(int index) const
{
    char buf[48];
    // The index is shown one-based: index 0 with target 3 gives "Drive1 (3)".
    std::snprintf(buf, sizeof buf, "Drive%d (%d)", index + 1, scsiTargetID_);
    return QString::fromLatin1(buf);
}

QString TapeDrive::modelName() const
{
    if (!generation_)
        return trimBlanks(vendorID_ + u' ' + productID_);
    char buf[24];
    // The trailing space leaves room for a form factor. trimBlanks drops it when there is none, so
    // generation 9 without a form factor ends in "LTO9".
    std::snprintf(buf, sizeof buf, "Korvane LTO%d ", rawValue(*generation_));
    QString name = QString::fromLatin1(buf);
    if (formFactor_)
        name += rawValue(*formFactor_);
    return trimBlanks(name);
}

QString TapeDrive::firmwareDisplayText() const
{
    const FirmwareCheckStatus &s = firmwareCheckStatus_;
    switch (s.kind) {
    case FirmwareCheckStatus::Kind::upToDate:
        return s.version() + QStringLiteral(u" ✓");
    case FirmwareCheckStatus::Kind::updateAvailable:
        return s.current + QStringLiteral(u" → ") + s.latest;
    case FirmwareCheckStatus::Kind::aheadOfManifest:
        return s.current + QStringLiteral(" (ahead of manifest)");
    default:
        // Any other check outcome, such as an unavailable manifest, shows the drive's own
        // revision.
        return firmwareRevision_;
    }
}

std::optional<VolumeSpace> TapeDrive::mountedVolumeSpace() const
{
    if (!mountPoint_)
        return std::nullopt;
    return readVolumeSpace(*mountPoint_);
}

std::optional<VolumeSpace> TapeDrive::mountedVolumeSpaceReading() const
{
    // A reading is returned only while a mount point exists and the reading's second value, the
    // total that readVolumeSpace stores, is at least 1 byte.
    if (!mountPoint_ || !lastVolumeSpace_ || lastVolumeSpace_->second < 1)
        return std::nullopt;
    return lastVolumeSpace_;
}

std::optional<VolumeSpace> readVolumeSpace(const QString &path)
{
    struct statvfs st {};
    if (::statvfs(path.toLocal8Bit().constData(), &st) != 0)
        return std::nullopt;
    // Block counts are in fragment-size units. A file system that reports a fragment size of 0
    // falls back to the block size.
    const unsigned long long unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    const unsigned long long max = std::numeric_limits<std::int64_t>::max();
    // The 128-bit products cannot overflow. A total of 0, or either value above the int64 maximum,
    // gives no reading. Example: 1000 blocks of 4096 bytes give a total of 4,096,000. Free space
    // counts f_bavail, the blocks an unprivileged user may take.
    const unsigned __int128 total = (unsigned __int128)st.f_blocks * unit;
    const unsigned __int128 free = (unsigned __int128)st.f_bavail * unit;
    if (total < 1 || total > max || free > max)
        return std::nullopt;
    return VolumeSpace(std::int64_t(free), std::int64_t(total));
}

bool TapeDrive::isLTFSFormatted() const
{
    // A loaded tape whose label is an empty string counts as unformatted, the same as a tape with
    // no label.
    return tapeStatus_.kind() == TapeStatus::Kind::loaded && volumeLabel_ && !volumeLabel_->isEmpty();
}
