/*
 * Builds a drive record for the panel tests from raw discovery fields, giving it registry entry ID
 * 0x1000 plus the SCSI target.
 */
#include "panel_test_support.h"

namespace korvane::test {

TapeDriveRef makeDrive(const QString &serial, int target, const QString &product)
{
    IOKitDeviceDiscovery::RawDriveData raw;
    raw.registryEntryID = 0x1000 + std::uint64_t(target);
    raw.scsiTargetID = target;
    raw.vendorID = QStringLiteral("IBM");
    raw.productID = product;
    raw.firmwareRevision = QStringLiteral("S9A1");
    raw.serialNumber = serial;
    return std::make_shared<TapeDrive>(raw);
}

}  // namespace korvane::test
