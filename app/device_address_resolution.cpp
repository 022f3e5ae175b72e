// Device address resolution: a drive's registry entry, its ITDT device name and
// its LTFS device index, linked by the serial number.
#include <QPointer>

#include "app/work_pools.h"
#include "device/iokit_device_discovery.h"
#include "drive_manager.h"
#include "tools/itdt_command_runner.h"
#include "tools/text_format.h"

namespace {

QString decimal(qint64 value) { return cFormat("%lld", static_cast<long long>(value)); }

// Returns the first drive whose serial matches, or a null ref when there is none.
TapeDriveRef firstWithSerial(const TapeDriveList &list, const QString &serial)
{
    for (const TapeDriveRef &d : list)
        if (d->serialNumber() == serial)
            return d;
    return {};
}

}  // namespace

// Stores each scan result in the device map under its serial, then copies the HBA index, HBTL
// address and LTFS device number onto the matching drive. Drives of a scan in progress are
// searched before the current list, so a pending drive with the serial takes the result. A later
// result with the same serial replaces the earlier map entry and overwrites the drive's fields.
void DriveManager::assignDeviceIndexes(const QList<ITDTScanResult> &results)
{
    for (const ITDTScanResult &r : results) {
        // A result without a serial number names no drive.
        if (r.serialNumber.isEmpty())
            continue;
        // The map is read and written back through its accessors once per result, not edited in
        // place.
        ITDTDeviceMap map = itdtDeviceMap();
        map.insert(r.serialNumber, r);
        setItdtDeviceMap(std::move(map));
        log_.scsi(QStringLiteral("scan: ") + r.tapeID + QStringLiteral(" HBTL:") + r.hbtlAddress
                  + QStringLiteral(u" → S/N:") + r.serialNumber + QStringLiteral(" [") + r.productID
                  + QStringLiteral("]"));

        TapeDriveRef d = firstWithSerial(pendingScanDrives(), r.serialNumber);
        if (!d)
            d = firstWithSerial(drives(), r.serialNumber);
        if (!d)
            continue;
        d->setHbaIndex(int(r.hbaIndex));
        // An empty address is stored as no address.
        d->setHbtlAddress(r.hbtlAddress.isEmpty() ? std::nullopt : std::optional<QString>(r.hbtlAddress));

        // A tape ID without an LTFS number leaves the drive's earlier index unchanged, while the
        // map entry and HBA data set above are kept.
        const std::optional<int> n = ltfsDeviceNumber(r.tapeID);
        if (!n)
            continue;
        d->setLtfsDeviceIndex(*n);
        log_.log(QStringLiteral("  Device index: S/N:") + r.serialNumber + QStringLiteral(u" → devname ")
                     + decimal(*n) + QStringLiteral(" (SCSI target:") + decimal(d->scsiTargetID())
                     + QStringLiteral(" HBTL:") + r.hbtlAddress + QStringLiteral(")"),
                 LogLevel::info);
        log_.scsi(QStringLiteral("ltfsDeviceIndex: S/N:") + r.serialNumber + QStringLiteral(u" → ") + decimal(*n)
                  + QStringLiteral(" (scsiTargetID:") + decimal(d->scsiTargetID()) + QStringLiteral(")"));
    }
}

// Picks the name given to ITDT: the HBTL address for Thunderbolt or SAS drives that have one, else
// the tape ID. For example, a SAS drive with an empty address gets its tape ID.
QString DriveManager::itdtDeviceID(const ITDTScanResult &entry, const TapeDrive &drive)
{
    const ConnectionProtocol protocol = drive.connectionProtocol();
    const bool byAddress = !entry.hbtlAddress.isEmpty()
                           && (protocol == ConnectionProtocol::thunderbolt || protocol == ConnectionProtocol::sas);
    const QString name = byAddress ? entry.hbtlAddress : entry.tapeID;
    log_.scsi(QStringLiteral("device id: ") + name + QStringLiteral(" (S/N:") + entry.serialNumber
              + QStringLiteral(" tapeN:") + entry.tapeID + QStringLiteral(" HBTL:") + entry.hbtlAddress
              + QStringLiteral(" proto:") + rawValue(protocol) + QStringLiteral(")"));
    return name;
}

// A cached map entry is used without checking it against a new scan; only a cache miss or an empty
// serial starts a scan.
QCoro::Task<std::optional<QString>> DriveManager::resolveITDTDevice(TapeDriveRef drive)
{
    const QString serial = drive->serialNumber();
    if (!serial.isEmpty()) {
        const auto cached = itdtDeviceMap().constFind(serial);
        if (cached != itdtDeviceMap().constEnd())
            co_return itdtDeviceID(*cached, *drive);
    }
    // Made first and awaited by name: GCC 12 may destroy argument
    // temporaries of a call inside a co_await twice.
    auto resolving = scanEntryForDrive(drive, QStringLiteral("  Running device scan to resolve tape address..."),
                                       QStringLiteral("scan: resolving device for S/N:"));
    const std::optional<ITDTScanResult> found = co_await resolving;
    if (!found)
        co_return std::nullopt;
    co_return itdtDeviceID(*found, *drive);
}

// Scans every time and ignores the cache, so the two fresh resolvers answer only from this run's
// list.
QCoro::Task<std::optional<ITDTScanResult>> DriveManager::freshScanEntryForDrive(TapeDriveRef drive)
{
    auto resolving = scanEntryForDrive(drive, QStringLiteral("  Running fresh device scan to resolve tape address..."),
                                       QStringLiteral("scan (fresh): resolving device for S/N:"));
    co_return co_await resolving;
}

QCoro::Task<std::optional<QString>> DriveManager::resolveITDTDeviceFresh(TapeDriveRef drive)
{
    auto resolving = freshScanEntryForDrive(drive);
    const std::optional<ITDTScanResult> found = co_await resolving;
    if (!found)
        co_return std::nullopt;
    co_return itdtDeviceID(*found, *drive);
}

// Takes the LTFS index and the ITDT name from the same scan entry, so the two name the same drive.
QCoro::Task<std::optional<DriveManager::FreshLTFSDevice>> DriveManager::resolveLTFSDeviceIndexFresh(TapeDriveRef drive)
{
    auto resolving = freshScanEntryForDrive(drive);
    const std::optional<ITDTScanResult> found = co_await resolving;
    if (!found)
        co_return std::nullopt;
    const std::optional<int> n = ltfsDeviceNumber(found->tapeID);
    // A listed drive without an LTFS number is treated as unresolved.
    if (!n) {
        log_.log(QStringLiteral("  itdt scan: drive S/N:") + found->serialNumber
                     + QStringLiteral(" is listed without an LTFS device number (") + found->tapeID
                     + QStringLiteral(")."),
                 LogLevel::error);
        co_return std::nullopt;
    }
    const int index = *n;
    log_.scsi(QStringLiteral("ltfs device (fresh): S/N:") + found->serialNumber + QStringLiteral(u" → ")
              + decimal(index) + QStringLiteral(" (tapeN:") + found->tapeID + QStringLiteral(")"));
    co_return FreshLTFSDevice{index, itdtDeviceID(*found, *drive)};
}

// Logs the entry message at info level and the trace prefix with the serial, then runs the ITDT
// scan on the user-initiated pool. It updates every listed drive through assignDeviceIndexes
// before picking out this drive's entry. An empty scan, an empty serial or an unlisted serial
// gives nullopt.
QCoro::Task<std::optional<ITDTScanResult>> DriveManager::scanEntryForDrive(TapeDriveRef drive, QString entry,
                                                                           QString tracePrefix)
{
    const QString serial = drive->serialNumber();
    log_.log(entry, LogLevel::info);
    log_.scsi(tracePrefix + serial);
    QPointer<DriveManager> self(this);
    const QList<ITDTScanResult> results =
        co_await runInPool(WorkPool::userInitiated, [] { return ITDTCommandRunner::scan(); });
    // The manager may have been destroyed during the await; nothing is touched then.
    if (!self)
        co_return std::nullopt;
    if (results.isEmpty()) {
        log_.log(QStringLiteral("  itdt scan returned no devices."), LogLevel::error);
        co_return std::nullopt;
    }
    assignDeviceIndexes(results);
    // Only this run's list answers: an entry an earlier scan left behind may
    // name a drive that has since moved or gone, and the caller is about to
    // hand the drive's address to a tool.
    if (!serial.isEmpty()) {
        // Searched from the end, so when a serial is listed twice the last entry wins, the same
        // one assignDeviceIndexes left in the map.
        for (auto it = results.crbegin(); it != results.crend(); ++it)
            if (it->serialNumber == serial)
                co_return *it;
    }
    log_.log(QStringLiteral("  itdt scan: drive S/N:") + serial + QStringLiteral(" not found in scan output."),
             LogLevel::error);
    co_return std::nullopt;
}

// Looks the drive up by serial in a new discovery and updates its registry entry ID when it
// changed. An empty serial or a drive that is not found gives nullopt and leaves the stored ID
// alone.
QCoro::Task<std::optional<std::uint64_t>> DriveManager::reResolveRegistryEntryID(TapeDriveRef drive)
{
    const QString serial = drive->serialNumber();
    QPointer<DriveManager> self(this);
    const std::vector<IOKitDeviceDiscovery::RawDriveData> records =
        co_await runInPool(WorkPool::userInitiated, [] { return IOKitDeviceDiscovery::discoverDrives(); });
    if (!self)
        co_return std::nullopt;
    const IOKitDeviceDiscovery::RawDriveData *found = nullptr;
    if (!serial.isEmpty()) {
        for (const auto &r : records)
            if (r.serialNumber == serial) {
                found = &r;
                break;
            }
    }
    if (!found) {
        log_.scsi(QStringLiteral("Registry re-resolve: S/N:") + serial
                  + QStringLiteral(" not found in fresh enumeration"));
        co_return std::nullopt;
    }
    const std::uint64_t old = drive->registryEntryID();
    // Only a changed ID is logged and written back; the found ID is returned either way.
    if (found->registryEntryID != old) {
        log_.scsi(QStringLiteral("Registry re-resolve: S/N:") + serial + QStringLiteral(" ")
                  + cFormat("%llu", static_cast<unsigned long long>(old)) + QStringLiteral(u" → ")
                  + cFormat("%llu", static_cast<unsigned long long>(found->registryEntryID)));
        drive->setRegistryEntryID(found->registryEntryID);
    }
    co_return found->registryEntryID;
}
