// The drive scan: enumerate the drives, make new records, fill each record
// from ITDT, korvane-ltocheck, the firmware manifest, the SAS topology and the
// iSCSI bridge, carry over what the previous list knew, read each drive,
// publish the list and write one report per drive.
#include <QFileInfo>
#include <QPointer>
#include <QCoroTimer>
#include <chrono>

#include "app/drive_report_generator.h"
#include "app/firmware_manifest_service.h"
#include "app/turn_budget.h"
#include "app/work_pools.h"
#include "device/iokit_device_discovery.h"
#include "drive_manager.h"
#include "platform/paths.h"
#include "tools/ltfs_command_runner.h"
#include "tools/text_format.h"

namespace {

QString decimal(qint64 value) { return cFormat("%lld", static_cast<long long>(value)); }
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A scan of many drives does a drive's step and leaves the rest of the turn
// to the window once the turn's budget is spent: the next drive's step waits
// for a later turn.
QCoro::Task<> nextTurnWhenFull()
{
    turnBudget::used();
    if (!turnBudget::hasRoom())
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

}  // namespace

qint64 DriveManager::ltocheckDriveNumber(const TapeDrive &drive, const LtocheckDriveNumbers &numbers)
{
    const auto it = drive.serialNumber().isEmpty() ? numbers.constEnd() : numbers.constFind(drive.serialNumber());
    if (it != numbers.constEnd()) {
        log_.scsi(QStringLiteral("korvane-ltocheck drive for S/N:") + drive.serialNumber() + QStringLiteral(": ")
                  + decimal(*it) + QStringLiteral(" (by serial number from korvane-ltocheck scan)"));
        return *it;
    }
    log_.scsi(QStringLiteral("korvane-ltocheck drive for S/N:") + drive.serialNumber() + QStringLiteral(": ")
              + decimal(drive.ltfsDeviceIndex())
              + QStringLiteral(" (ltfsDeviceIndex; not listed by korvane-ltocheck scan)"));
    return drive.ltfsDeviceIndex();
}

QCoro::Task<std::optional<ITDTCommandRunner::MAMAttributes>>
DriveManager::fetchCartridgeMemory(TapeDriveRef drive, LtocheckDriveNumbers numbers)
{
    QPointer<DriveManager> self(this);
    const QString serial = drive->serialNumber();
    const qint64 number = ltocheckDriveNumber(*drive, numbers);
    const std::optional<ITDTCommandRunner::MAMAttributes> mam =
        co_await runInPool(WorkPool::userInitiated, [number] { return ITDTCommandRunner::fetchMAMAttributes(number); });
    if (!self || !mam)
        co_return std::nullopt;
    const LtocheckDriveNumbers now =
        co_await runInPool(WorkPool::userInitiated, [] { return ITDTCommandRunner::ltocheckDriveNumbers(); });
    if (!self)
        co_return std::nullopt;
    const auto numberIn = [&serial](const LtocheckDriveNumbers &list) -> std::optional<qint64> {
        const auto it = serial.isEmpty() ? list.constEnd() : list.constFind(serial);
        return it == list.constEnd() ? std::nullopt : std::optional<qint64>(*it);
    };
    const std::optional<qint64> before = numberIn(numbers);
    const std::optional<qint64> after = numberIn(now);
    if (before == after)
        co_return mam;
    const auto text = [](const std::optional<qint64> &n) { return n ? decimal(*n) : QStringLiteral("none"); };
    log_.log(QStringLiteral("Cartridge memory read of S/N:") + serial
                 + QStringLiteral(u" discarded — the drive numbering changed during the read "
                                  u"(korvane-ltocheck's number for it: ")
                 + text(before) + QStringLiteral(" before, ") + text(after) + QStringLiteral(" after)."),
             LogLevel::warning);
    co_return std::nullopt;
}

QCoro::Task<> DriveManager::scanForDrives()
{
    if (!state().isIdleOrError()) {
        log_.log(QStringLiteral("Cannot scan: operation in progress."), LogLevel::warning);
        co_return;
    }
    setState(AppState::scanning());
    log_.log(QStringLiteral("Running Scan - Please Wait...."), LogLevel::info);
    log_.scsi(QStringLiteral("Beginning SCSI generic enumeration for tape drives"));

    QPointer<DriveManager> self(this);
    const IOKitDeviceDiscovery::Discovery found =
        co_await runInPool(WorkPool::userInitiated, [] { return IOKitDeviceDiscovery::discover(); });
    if (!self)
        co_return;
    const std::vector<IOKitDeviceDiscovery::RawDriveData> &records = found.drives;
    log_.scsi(QStringLiteral("SCSI generic enumeration found ") + decimal(qint64(records.size()))
              + QStringLiteral(" tape device(s)"));
    // Units the registry knows but cannot describe, or why there is no drive
    // (no access to the SCSI generic nodes, the sg module not loaded, an
    // unauthorised Thunderbolt device, no usable chassis).
    for (const QString &problem : found.problems)
        log_.log(problem, LogLevel::error);

    // No drive, whether or not the enumeration named a cause.
    if (records.empty()) {
        setDrives({});
        setSelectedDriveIndex(std::nullopt);
        finishOperation(AppState::scanning());
        log_.log(QStringLiteral("No drives detected. Ensure drives are powered on and SAS cables are connected."),
                 LogLevel::warning);
        setIoKitPermissionWarning(true);
        const bool bridge = co_await runInPool(WorkPool::background, [] { return detectThunderboltBridge(); });
        if (!self)
            co_return;
        setThunderboltBridgeDetected(bridge);
        if (bridge)
            log_.log(QStringLiteral(u"Korvane Thunderbolt bridge detected but no SAS tape endpoints found — check ATTO driver status."),
                     LogLevel::warning);
        co_return;
    }

    // The working list; published in `pendingScanDrives` so the device index
    // assignment reaches drives that are not yet in `drives`.
    TapeDriveList working;
    for (const auto &record : records) {
        auto drive = std::make_shared<TapeDrive>(record);
        working.append(drive);
        log_.scsi(QStringLiteral("Drive ") + decimal(working.size() - 1) + QStringLiteral(": ") + drive->productID()
                  + QStringLiteral(" FW:") + drive->firmwareRevision() + QStringLiteral(" S/N:")
                  + drive->serialNumber() + QStringLiteral(" SAS:") + drive->sasAddress() + QStringLiteral(" Target:")
                  + decimal(drive->scsiTargetID()) + QStringLiteral(" Registry:")
                  + cFormat("%llu", static_cast<unsigned long long>(drive->registryEntryID())));
    }
    setPendingScanDrives(working);

    // Device indexes from ITDT's device list.
    log_.scsi(QStringLiteral("Scan: running itdt scan to establish ltfsDeviceIndex for all drives"));
    const QList<ITDTScanResult> itdtList =
        co_await runInPool(WorkPool::userInitiated, [] { return ITDTCommandRunner::scan(); });
    if (!self)
        co_return;
    if (!itdtList.isEmpty())
        assignDeviceIndexes(itdtList);
    else
        log_.scsi(QStringLiteral(u"Scan: itdt scan returned no results — ltfsDeviceIndex will fall back to scsiTargetID"));

    // korvane-ltocheck numbers the drives in its own order: its drive numbers
    // are found by serial number, once per scan.
    const LtocheckDriveNumbers ltocheckNumbers =
        co_await runInPool(WorkPool::userInitiated, [] { return ITDTCommandRunner::ltocheckDriveNumbers(); });
    if (!self)
        co_return;

    // Vital product data, then the firmware status, one drive after the other.
    for (qsizetype i = 0; self && i < working.size(); ++i) {
        auto step = readVitalProductData(working.at(i), ltocheckNumbers);
        co_await step;
        co_await nextTurnWhenFull();
    }
    // The manifest is loaded once for the whole scan: a host that fails or
    // never answers costs at most one wait (none while it is remembered as
    // unreachable), one warning names it, and the drives go on with their
    // firmware status unknown.
    bool manifestLoaded = false;
    bool manifestAvailable = false;
    for (qsizetype i = 0; self && i < working.size(); ++i) {
        if (!needsFirmwareCheck(*working.at(i)))
            continue;
        if (!manifestLoaded) {
            manifestLoaded = true;
            auto loading = FirmwareManifestService::shared().loadManifestReporting();
            const ManifestLoad load = co_await loading;
            if (!self)
                co_return;
            manifestAvailable = load.manifest.has_value();
            if (load.hostFailure)
                log_.log(load.warningText(), LogLevel::warning);
        }
        auto step = checkFirmwareForScan(working.at(i), manifestAvailable);
        co_await step;
        co_await nextTurnWhenFull();
    }
    if (!self)
        co_return;

    // SAS topology (off the main thread: system_profiler may take its time).
    const std::optional<QString> listing =
        co_await runInPool(WorkPool::userInitiated, [] { return readSASTopology(); });
    if (!self)
        co_return;
    const SASAddressMap sasMap = listing ? parseSASTopology(*listing) : SASAddressMap();
    for (const TapeDriveRef &drive : working) {
        const auto it = sasMap.constFind(drive->sasAddress().toUpper());
        drive->setSasConnectivity(it == sasMap.constEnd() ? std::nullopt : std::optional<SASConnectivityInfo>(*it));
    }
    log_.scsi(QStringLiteral("SAS connectivity: matched ") + decimal(sasMap.size())
              + QStringLiteral(" domain(s) from system_profiler"));

    // Connection protocol.
    for (const TapeDriveRef &drive : working) {
        const bool tunnelled = drive->isPCITunnelled();
        const bool sas = drive->sasConnectivity().has_value();
        if (tunnelled && sas)
            drive->setConnectionProtocol(ConnectionProtocol::thunderbolt);
        else if (sas)
            drive->setConnectionProtocol(ConnectionProtocol::sas);
        else if (!tunnelled)
            drive->setConnectionProtocol(ConnectionProtocol::iscsi);
        log_.scsi(QStringLiteral("Connection: S/N:") + drive->serialNumber() + QStringLiteral(u" → ")
                  + rawValue(drive->connectionProtocol()) + QStringLiteral(" (TB:") + boolText(tunnelled)
                  + QStringLiteral(", SAS:") + boolText(sas) + QStringLiteral(")"));
    }

    // The iSCSI bridge's address, for the drives behind it.
    TapeDriveList iscsiDrives;
    for (const TapeDriveRef &drive : working)
        if (drive->connectionProtocol() == ConnectionProtocol::iscsi)
            iscsiDrives.append(drive);
    if (!iscsiDrives.isEmpty()) {
        const QString tool = QString::fromStdString(korvane::platform::toolPath(kXtendsancliPath));
        if (!QFileInfo::exists(tool)) {
            log_.scsi(QStringLiteral(u"xtendsancli not installed — iSCSI target address not populated"));
        } else {
            // A lambda with non-trivial captures is made outside the co_await
            // expression: GCC 12 destroys such temporaries twice inside it.
            auto reading = runInPool(WorkPool::background, [tool] { return readISCSIBridgeAddress(tool); });
            const std::optional<QString> address = co_await reading;
            if (!self)
                co_return;
            if (address) {
                for (const TapeDriveRef &drive : iscsiDrives)
                    drive->setIscsiTargetAddress(*address);
                log_.scsi(QStringLiteral("iSCSI bridge IP: ") + *address + QStringLiteral(u" — set on ")
                          + decimal(iscsiDrives.size()) + QStringLiteral(" drive(s)"));
            } else {
                log_.scsi(QStringLiteral("iSCSI bridge IP not found in xtendsancli output"));
            }
        }
    }

    // Each drive: carry-over, existing mount, then its own answers.
    for (qsizetype i = 0; self && i < working.size(); ++i) {
        auto step = completeDriveForScan(working.at(i), ltocheckNumbers);
        co_await step;
        co_await nextTurnWhenFull();
    }
    if (!self)
        co_return;

    // Publish. A selected drive stays selected wherever the new list puts
    // it (a drive gone takes the selection with it); without a selection
    // the first drive is selected.
    const TapeDriveRef selectedBefore = selectedDrive();
    setDrives(working);
    setPendingScanDrives({});
    setIoKitPermissionWarning(false);
    setThunderboltBridgeDetected(false);
    if (selectedBefore)
        followSelection(selectedBefore);
    else
        setSelectedDriveIndex(drives().isEmpty() ? std::nullopt : std::optional<int>(0));
    finishOperation(AppState::scanning());
    log_.log(QStringLiteral(".....Scan Executed"), LogLevel::info);
    log_.log(QStringLiteral("Scan Complete. Found ") + decimal(drives().size()) + QStringLiteral(" drive(s)."),
             LogLevel::success);

    // One report per drive. What the reports say of this machine comes from
    // its files (the system's release, the host name): read once, on the
    // background pool, like the reports' own files.
    auto readingMachine = runInPool(WorkPool::background, [] { return DriveReportGenerator::Context::current(); });
    const DriveReportGenerator::Context machine = co_await readingMachine;
    for (qsizetype i = 0; self && i < working.size(); ++i) {
        auto step = writeScanReport(working.at(i), machine);
        co_await step;
        co_await nextTurnWhenFull();
    }
}

QCoro::Task<> DriveManager::readVitalProductData(TapeDriveRef drive, LtocheckDriveNumbers ltocheckNumbers)
{
    if (drive->drivePartNumber())
        co_return;
    QPointer<DriveManager> self(this);
    const qint64 number = ltocheckDriveNumber(*drive, ltocheckNumbers);
    const ITDTCommandRunner::VPDFields vpd =
        co_await runInPool(WorkPool::userInitiated, [number] { return ITDTCommandRunner::fetchVPDFields(number); });
    if (!self)
        co_return;
    drive->setDrivePartNumber(vpd.partNumber);
    drive->setDriveMfgDate(vpd.mfgDate);
    drive->setDriveEC(vpd.ec);
    log_.scsi(QStringLiteral("ITD VPD ") + drive->productID() + QStringLiteral(": P/N=")
              + vpd.partNumber.value_or(QStringLiteral("(none)")));
}

bool DriveManager::needsFirmwareCheck(const TapeDrive &drive)
{
    return !drive.firmwareRevision().isEmpty()
           && drive.firmwareCheckStatus().kind == FirmwareCheckStatus::Kind::manifestUnavailable;
}

QCoro::Task<> DriveManager::checkFirmwareForScan(TapeDriveRef drive, bool manifestAvailable)
{
    if (!needsFirmwareCheck(*drive))
        co_return;
    QPointer<DriveManager> self(this);
    FirmwareCheckStatus status = FirmwareCheckStatus::manifestUnavailable();
    if (manifestAvailable) {
        // The manifest is in memory now: no network.
        auto check = FirmwareManifestService::shared().firmwareStatus(drive->productID(), drive->firmwareRevision());
        status = co_await check;
        if (!self)
            co_return;
    }
    drive->setFirmwareCheckStatus(status);
    if (status.kind == FirmwareCheckStatus::Kind::updateAvailable) {
        drive->setFirmwareLatestVersion(status.latest);
        log_.log(QStringLiteral("FW: S/N:") + drive->serialNumber() + u' ' + status.current + QStringLiteral(u" → ")
                     + status.latest + QStringLiteral(" available"),
                 LogLevel::warning);
    } else {
        log_.log(QStringLiteral("FW: S/N:") + drive->serialNumber() + u' ' + drive->firmwareDisplayText(),
                 LogLevel::info);
    }
}

QCoro::Task<> DriveManager::completeDriveForScan(TapeDriveRef drive, LtocheckDriveNumbers ltocheckNumbers)
{
    if (const TapeDriveRef previous = firstDrive(*drive, drives()))
        carryOver(*previous, *drive);
    QPointer<DriveManager> self(this);
    const QString serial = drive->serialNumber();
    const qint64 index = drive->ltfsDeviceIndex();
    auto lookUp = runInPool(WorkPool::userInitiated,
                            [serial, index] { return LTFSCommandRunner::findExistingMount(serial, index); });
    const std::optional<QString> mount = co_await lookUp;
    if (!self)
        co_return;
    if (!mount) {
        auto reading = readDriveForScan(drive, ltocheckNumbers);
        co_await reading;
        co_return;
    }
    drive->setIsMounted(true);
    drive->setMountPoint(*mount);
    drive->setTapeStatus(TapeStatus::mounted(*mount));
    log_.scsi(QStringLiteral("Found existing LTFS mount for ") + drive->productID() + QStringLiteral(" at ") + *mount);
}

QCoro::Task<> DriveManager::writeScanReport(TapeDriveRef drive, DriveReportGenerator::Context machine)
{
    // The state is idle again: a drive the topology loop dropped meanwhile
    // gets no report.
    const int index = int(drives().indexOf(drive));
    if (index < 0)
        co_return;
    QPointer<DriveManager> self(this);
    // The text is made here, where the drive is read; the file is written on
    // the background pool.
    machine.generatedAt = QDateTime::currentDateTimeUtc();
    const QString report = DriveReportGenerator::generate(*drive, index, DriveReportGenerator::Trigger::scan, machine);
    const QString serial = drive->serialNumber();
    const QDateTime now = machine.generatedAt;
    auto saving = runInPool(WorkPool::background, [report, serial, now] {
        return DriveReportGenerator::saveReport(report, serial, now);
    });
    const DriveReportGenerator::SavedReport saved = co_await saving;
    if (!self)
        co_return;
    DriveReportGenerator::logSaved(log_, saved, serial);
}

void DriveManager::carryOver(const TapeDrive &previous, TapeDrive &drive)
{
    if (!drive.volumeLabel())
        drive.setVolumeLabel(previous.volumeLabel());
    if (!drive.ltfsVolumeName())
        drive.setLtfsVolumeName(previous.ltfsVolumeName());
    if (!drive.healthData())
        drive.setHealthData(previous.healthData());
    if (!drive.drivePartNumber())
        drive.setDrivePartNumber(previous.drivePartNumber());
    if (drive.firmwareCheckStatus().kind == FirmwareCheckStatus::Kind::manifestUnavailable) {
        drive.setFirmwareCheckStatus(previous.firmwareCheckStatus());
        drive.setFirmwareLatestVersion(previous.firmwareLatestVersion());
    }
    if (!drive.iscsiTargetAddress())
        drive.setIscsiTargetAddress(previous.iscsiTargetAddress());
}
