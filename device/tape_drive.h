// The application's record of one discovered tape drive: what the registry
// said about it, what the scan and the loops learned since, where the user
// says it sits, and whether an operation runs on it. Lives on the main thread
// and announces every real change of a field through `changed(field)`.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <utility>

#include "device/drive_health_data.h"
#include "device/drive_types.h"
#include "device/iokit_device_discovery.h"
#include "device/observable.h"
#include "device/firmware_types.h"
#include "device/mam_attributes.h"

class TapeDrive : public QObject {
    Q_OBJECT

    // Identity; set at creation.
    KZ_FIELD(QUuid, id, setId, QUuid::createUuid())
    KZ_FIELD(std::uint64_t, registryEntryID, setRegistryEntryID, 0)
    KZ_FIELD(int, scsiTargetID, setScsiTargetID, 0)
    KZ_FIELD(QString, vendorID, setVendorID)
    KZ_FIELD(QString, productID, setProductID)
    KZ_FIELD(QString, firmwareRevision, setFirmwareRevision)
    KZ_FIELD(std::optional<QString>, drivePartNumber, setDrivePartNumber)
    KZ_FIELD(FirmwareCheckStatus, firmwareCheckStatus, setFirmwareCheckStatus,
             FirmwareCheckStatus::manifestUnavailable())
    KZ_FIELD(std::optional<QString>, firmwareLatestVersion, setFirmwareLatestVersion)
    KZ_FIELD(std::optional<QString>, driveMfgDate, setDriveMfgDate)
    KZ_FIELD(std::optional<QString>, driveEC, setDriveEC)
    KZ_FIELD(QString, serialNumber, setSerialNumber)
    KZ_FIELD(QString, sasAddress, setSasAddress)
    KZ_FIELD(QString, deviceGUID, setDeviceGUID)
    KZ_FIELD(std::optional<LTOGeneration>, generation, setGeneration)
    KZ_FIELD(std::optional<DriveFormFactor>, formFactor, setFormFactor)
    // Addresses and connection.
    KZ_FIELD(std::optional<int>, hbaIndex, setHbaIndex)
    KZ_FIELD(std::optional<QString>, hbtlAddress, setHbtlAddress)
    KZ_FIELD(std::optional<SASConnectivityInfo>, sasConnectivity, setSasConnectivity)
    KZ_FIELD(bool, isPCITunnelled, setIsPCITunnelled, false)
    KZ_FIELD(ConnectionProtocol, connectionProtocol, setConnectionProtocol, ConnectionProtocol::unknown)
    KZ_FIELD(std::optional<QString>, iscsiTargetAddress, setIscsiTargetAddress)
    KZ_FIELD(int, ltfsDeviceIndex, setLtfsDeviceIndex, 0)
    // Placement, chosen by the user and kept in the settings.
    KZ_FIELD(DrivePosition, position, setPosition, DrivePosition::unset)
    KZ_FIELD(ChassisType, chassisType, setChassisType, ChassisType::desktop)
    // Tape.
    KZ_FIELD(TapeStatus, tapeStatus, setTapeStatus)
    KZ_FIELD(std::optional<QString>, volumeLabel, setVolumeLabel)
    KZ_FIELD(std::optional<QString>, ltfsVolumeName, setLtfsVolumeName)
    KZ_FIELD(bool, isMounted, setIsMounted, false)
    KZ_FIELD(std::optional<QString>, mountPoint, setMountPoint)
    // The last reading of the mounted volume's free and total bytes, taken off
    // the main thread (VolumeSpaceMonitor); none until a reading succeeded.
    KZ_FIELD(std::optional<VolumeSpace>, lastVolumeSpace, setLastVolumeSpace)
    KZ_FIELD(std::optional<DriveHealthData>, healthData, setHealthData)
    KZ_FIELD(std::optional<MAMAttributes>, mamData, setMamData)
    // Operation in progress.
    KZ_FIELD(bool, isBusy, setIsBusy, false)
    KZ_FIELD(QString, operationLabel, setOperationLabel)

public:
    // A record for a discovered drive: texts trimmed of blanks and tabs,
    // generation and form factor from the product identification, chassis
    // type and position from the settings of its serial number.
    explicit TapeDrive(const IOKitDeviceDiscovery::RawDriveData &raw, QObject *parent = nullptr);

    // "Drive1 (3)" for index 0 and target 3.
    QString displayName(int index) const;
    // "Korvane LTO9 HH", or vendor and product when the generation is unknown.
    QString modelName() const;
    // "B9P0 ✓", "B9P0 → B9Q1", "B9P0 (ahead of manifest)" or the revision.
    QString firmwareDisplayText() const;
    // Free and total bytes of the file system at the mount point. Blocking:
    // never call it on the main thread (the views read `lastVolumeSpace`).
    std::optional<VolumeSpace> mountedVolumeSpace() const;
    // `lastVolumeSpace` while the drive has a mount point: what the main
    // thread shows of the mounted volume.
    std::optional<VolumeSpace> mountedVolumeSpaceReading() const;
    // A loaded tape with a volume label.
    bool isLTFSFormatted() const;

signals:
    void changed(const char *field);
};

// Records are the same drive record exactly when their ids are equal.
inline bool operator==(const TapeDrive &a, const TapeDrive &b) { return a.id() == b.id(); }
inline size_t qHash(const TapeDrive &d, size_t seed = 0) { return qHash(d.id(), seed); }
