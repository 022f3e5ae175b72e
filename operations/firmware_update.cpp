// The firmware operations of the controller: the check of the selected drive
// against the manifest, the banners, the confirmed download and install, the
// file picker, and the flash through ITDT with the iSCSI reconnection.
//
// Coroutine note: values that outlive a co_await are named locals, and the
// awaited object is made in a statement of its own (GCC 12 mishandles
// non-trivial temporaries inside co_await expressions).
#include <QCoroFuture>
#include <QCoroTimer>
#include <QFileInfo>
#include <QPointer>

#include "app/drive_manager.h"
#include "app/drive_report_generator.h"
#include "app/firmware_manifest_service.h"
#include "app/timing.h"
#include "app/work_pools.h"
#include "device/text.h"
#include "operations/drive_operation.h"
#include "operations/drive_test_frame.h"
#include "platform/paths.h"
#include "tools/itdt_command_runner.h"

namespace {

// Divisor for the MB figure in the download label and log line; the integer division truncates, so
// a 1,572,864-byte image shows as 1 MB and one under 1,048,576 bytes as 0 MB.
constexpr qint64 kBytesPerMegabyte = 1048576;
// The results text after a flash counted as a success; it names only the previous revision, and
// the new one is seen by scanning again.
QString successSummary(const QString &serialNumber, const QString &previous)
{
    return QStringLiteral("Drive: ") + serialNumber + QStringLiteral("\nPrevious firmware: ") + previous
           + QStringLiteral("\n\nClick \"Scan for Drives\" to confirm the new firmware version.");
}

}  // namespace

// Offered only with both a selected drive and its index, ITDT present, that index free and no tape
// mounted; upgradeFirmware checks busy and mounted again, because the state can change before it
// runs.
bool DriveManager::canUpgradeFirmware() const
{
    const auto index = selectedDriveIndex();
    const TapeDriveRef drive = selectedDrive();
    return drive && index && itdtAvailable() && isDriveAvailable(*index)
           && drive->tapeStatus().kind() != TapeStatus::Kind::mounted;
}

// The scan's stored status is reused unless it is manifestUnavailable; only then is the manifest
// loaded and the drive looked up, and the result is stored on the drive. An available update
// becomes the pending offer for the banner, and every other outcome opens the file picker so a
// file can be flashed by hand. The checking flag set here is cleared at the end, which is not
// reached when the manager is destroyed during an await.
QCoro::Task<> DriveManager::checkFirmware()
{
    const TapeDriveRef drive = selectedDrive();
    if (!drive)
        co_return;
    setIsFirmwareChecking(true);
    setFirmwareStatusLabel(QStringLiteral(u"Checking firmware…"));
    // Tested after each resumption: if the manager was destroyed while awaiting, the coroutine
    // returns without touching it.
    QPointer<DriveManager> self(this);
    FirmwareCheckStatus status = drive->firmwareCheckStatus();
    if (status.kind == FirmwareCheckStatus::Kind::manifestUnavailable) {
        log().log(QStringLiteral("Firmware: scan result unavailable, fetching manifest for ") + drive->productID()
                  + QStringLiteral(u"…"));
        // Read before the first await, so the lookup uses the product and revision the check began
        // with.
        QString productID = drive->productID();
        QString revision = drive->firmwareRevision();
        // Loaded first, as the scan does, so that why the host gave none is
        // logged alike (a host in its retry pause is not asked, and the line
        // says until when).
        QCoro::Task<ManifestLoad> loading = FirmwareManifestService::shared().loadManifestReporting();
        const ManifestLoad load = co_await std::move(loading);
        if (!self)
            co_return;
        if (load.hostFailure)
            log().log(QStringLiteral("  ") + load.warningText(), LogLevel::warning);
        // Stays manifestUnavailable unless a loaded manifest lets the lookup below replace it.
        status = FirmwareCheckStatus::manifestUnavailable();
        if (load.manifest) {
            // The manifest is in memory now: no network.
            QCoro::Task<FirmwareCheckStatus> lookup =
                FirmwareManifestService::shared().firmwareStatus(productID, revision);
            status = co_await std::move(lookup);
            if (!self)
                co_return;
        }
        // Kept on the drive, so the banner and the next check use this result without another
        // fetch.
        drive->setFirmwareCheckStatus(status);
    } else {
        log().log(QStringLiteral("Firmware: using scan result for ") + drive->productID() + QStringLiteral(u" — ")
                  + drive->firmwareDisplayText());
    }
    switch (status.kind) {
    case FirmwareCheckStatus::Kind::updateAvailable:
        // Records which drive the offer was for; downloadAndInstallPendingFirmware compares this
        // serial number and product ID with the selection before flashing.
        firmwareOffer_ = FirmwareOffer{drive->serialNumber(), drive->productID()};
        // The pending status carries the manifest entry that downloadAndInstallPendingFirmware
        // downloads; without it that method returns at once.
        setPendingFirmwareUpdate(status);
        break;
    case FirmwareCheckStatus::Kind::upToDate:
        log().log(QStringLiteral("Firmware: up to date (") + status.version()
                  + QStringLiteral(u") — opening file picker for manual override."));
        presentFirmwareFilePicker();
        break;
    case FirmwareCheckStatus::Kind::aheadOfManifest:
        log().log(QStringLiteral("Firmware: ") + status.current + QStringLiteral(" ahead of manifest (")
                  + status.latest + QStringLiteral(u") — opening file picker."));
        presentFirmwareFilePicker();
        break;
    case FirmwareCheckStatus::Kind::unknownVersion:
        log().log(QStringLiteral(u"Firmware: unrecognised version string — opening file picker."));
        presentFirmwareFilePicker();
        break;
    case FirmwareCheckStatus::Kind::driveNotInManifest:
        log().log(QStringLiteral(u"Firmware: drive not in manifest — opening file picker."));
        presentFirmwareFilePicker();
        break;
    case FirmwareCheckStatus::Kind::manifestUnavailable:
        log().log(QStringLiteral(u"Firmware: manifest unavailable — opening file picker."));
        presentFirmwareFilePicker();
        break;
    }
    setIsFirmwareChecking(false);
}

// A banner only for an available update whose key has not been dismissed; the key is serial,
// underscore, latest version, so serial "S1" offered "V2" gives "S1_V2", and a newer latest
// version makes a new key that shows the banner again.
std::optional<QPair<int, TapeDriveRef>> DriveManager::firmwareBannerEntry(int index, const TapeDriveRef &drive) const
{
    const FirmwareCheckStatus &status = drive->firmwareCheckStatus();
    if (status.kind != FirmwareCheckStatus::Kind::updateAvailable)
        return std::nullopt;
    if (dismissedFirmwareKeys().contains(drive->serialNumber() + u'_' + status.latest))
        return std::nullopt;
    return qMakePair(index, drive);
}

// Each pair holds the drive's position in drives() as it is at this call, with the drive itself.
QList<QPair<int, TapeDriveRef>> DriveManager::firmwareBannerDrives() const
{
    QList<QPair<int, TapeDriveRef>> banners;
    const TapeDriveList list = drives();
    for (int i = 0; i < list.size(); ++i)
        if (auto entry = firmwareBannerEntry(i, list.at(i)))
            banners << *entry;
    return banners;
}

// Builds the same key firmwareBannerEntry tests; the set is copied, extended and stored back
// whole, and a repeated dismissal leaves it unchanged.
void DriveManager::dismissFirmwareBanner(const QString &serialNumber, const QString &version)
{
    QSet<QString> keys = dismissedFirmwareKeys();
    keys.insert(serialNumber + u'_' + version);
    setDismissedFirmwareKeys(keys);
}

// Needs a pending updateAvailable status with an entry, otherwise returns. The entry and the offer
// are copied and the pending status cleared before the download, so a second request finds nothing
// pending. After the download the flash runs only if the selected drive still matches the offer,
// through upgradeFirmware bound to that drive's identity.
QCoro::Task<> DriveManager::downloadAndInstallPendingFirmware()
{
    const auto pending = pendingFirmwareUpdate();
    if (!pending || pending->kind != FirmwareCheckStatus::Kind::updateAvailable || !pending->entry)
        co_return;
    FirmwareDriveEntry entry = *pending->entry;
    const std::optional<FirmwareOffer> offer = firmwareOffer_;
    setPendingFirmwareUpdate(std::nullopt);
    setIsFirmwareChecking(true);
    // Clears an earlier attempt's error, so only a failure of this download is shown.
    setFirmwareDownloadError(std::nullopt);
    const qint64 megabytes = entry.firmware.sizeBytes / kBytesPerMegabyte;
    setFirmwareStatusLabel(QStringLiteral("Downloading firmware (%1 MB)…").arg(megabytes));
    log().log(QStringLiteral("Firmware: downloading ") + entry.displayName + QStringLiteral(" (%1 MB)…").arg(megabytes));

    QPointer<DriveManager> self(this);
    QCoro::Task<FirmwareImageDownload> download = FirmwareManifestService::shared().downloadFirmwareReporting(entry);
    const FirmwareImageDownload downloaded = co_await std::move(download);
    if (!self)
        co_return;
    // No file means the download failed: its log text goes to the log, the user is told to retry
    // or choose a file by hand, and the checking flag is cleared.
    const std::optional<QString> file = downloaded.file;
    if (!file) {
        log().log(QStringLiteral("Firmware: download failed."), LogLevel::error);
        log().log(downloaded.logText(), LogLevel::error);
        setFirmwareDownloadError(QStringLiteral("Could not download firmware for ") + entry.displayName
                                 + QStringLiteral(". Check your internet connection and try again, or choose a "
                                                  "file manually."));
        setIsFirmwareChecking(false);
        co_return;
    }
    log().log(QStringLiteral("Firmware: download complete, SHA-256 verified."));

    // Only the drive the update was offered for is flashed: the selection may
    // have moved, or another drive may sit at its place after a rescan.
    const TapeDriveRef drive = selectedDrive();
    // An empty offered serial number never matches, so a drive without one is not flashed from an
    // offer.
    const bool sameDrive = drive && offer && !offer->serialNumber.isEmpty()
                           && drive->serialNumber() == offer->serialNumber && drive->productID() == offer->productID;
    if (!sameDrive) {
        const QString message = QStringLiteral("The drive changed since the update was offered. Scan again, then retry.");
        log().log(QStringLiteral("Firmware: ") + message, LogLevel::error);
        setOperationFailureTitle(QStringLiteral("Firmware Update Stopped"));
        setOperationFailureMessage(message);
        setShowOperationFailure(true);
        setIsFirmwareChecking(false);
        co_return;
    }
    setFirmwareStatusLabel(QStringLiteral(u"Installing firmware…"));
    // The bound identity makes upgradeFirmware find this drive wherever it sits, or stop if it is
    // gone.
    QCoro::Task<> install = upgradeFirmware(*file, DriveIdentity::of(drive));
    co_await std::move(install);
    // Cleared only after the install returns, so the checking flag covers the download and the
    // flash together.
    if (self)
        setIsFirmwareChecking(false);
}

// Only emits a signal; the chosen path comes back through firmwarePickerCompletion.
void DriveManager::presentFirmwareFilePicker()
{
    const TapeDriveRef drive = selectedDrive();
    const QString message = QStringLiteral("Choose a .fmrz firmware file for ")
                            + (drive ? drive->modelName() : QStringLiteral("the selected drive"));
    emit firmwareFilePickerRequested(QStringLiteral("Select Firmware File"), message);
}

// A cancelled picker (nullopt) or an empty path does nothing; otherwise the path is stored and the
// confirmation sheet is asked for.
void DriveManager::firmwarePickerCompletion(const std::optional<QString> &chosenFile)
{
    if (!chosenFile || chosenFile->isEmpty())
        return;
    setPendingFirmwareURL(*chosenFile);
    setShowFirmwareUpgradeSheet(true);
}

// Without bound the selected index is used; with it the identity is looked up in the current list,
// and its absence ends the call with a warning. Busy drives and mounted tapes are refused, then
// the drive is claimed, the ITDT device resolved, a results folder made and ITDT run on the
// long-running pool; the outcome goes to the results alert. Returns before the claim only log.
QCoro::Task<> DriveManager::upgradeFirmware(QString firmwareFile, std::optional<DriveIdentity> bound)
{
    std::optional<int> selected = selectedDriveIndex();
    if (bound) {
        // The drive the sheet (or the offer) was for, wherever it sits now.
        selected = indexOfDrive(drives(), *bound);
        if (!selected) {
            log().log(QStringLiteral("Firmware Upgrade: ") + driveChangedSinceSheetOpened(), LogLevel::warning);
            co_return;
        }
    }
    // The range check also catches a selected index left stale by a shorter list.
    if (!selected || *selected < 0 || *selected >= drives().size()) {
        log().log(QStringLiteral("Firmware Upgrade: no drive selected."), LogLevel::warning);
        co_return;
    }
    const int index = *selected;
    const TapeDriveRef drive = drives().at(index);
    if (drive->isBusy()) {
        log().log(QStringLiteral("Firmware Upgrade: drive is busy."), LogLevel::warning);
        co_return;
    }
    if (drive->tapeStatus().kind() == TapeStatus::Kind::mounted) {
        log().log(QStringLiteral(u"Firmware Upgrade: tape is mounted — unmount before upgrading firmware."),
                  LogLevel::error);
        co_return;
    }
    // Read before the flash, since afterwards the drive may report a different revision; the
    // summaries quote this one.
    const QString previous = drive->firmwareRevision();
    const QString serial = drive->serialNumber();
    log().log(QStringLiteral("Firmware Upgrade: starting on ") + drive->modelName() + QStringLiteral(" (S/N: ") + serial
              + QStringLiteral(")..."));
    log().log(QStringLiteral("  Firmware file: ") + QFileInfo(firmwareFile).fileName());
    log().log(QStringLiteral("  Current firmware: ") + previous);
    log().scsi(QStringLiteral("itdt ucode: ") + firmwareFile);
    if (activeTestMode())
        setActiveTestMode(std::nullopt);

    // The operation holds the drive's identity: after every wait it acts on
    // that drive only, wherever it sits in the list.
    QPointer<DriveManager> self(this);
    DriveOperation op(*this, index);
    op.claim(QStringLiteral("Upgrading..."), AppState::Kind::upgradingFirmware, 0);
    QCoro::Task<std::optional<QString>> resolve = resolveITDTDeviceFresh(drive);
    const std::optional<QString> device = co_await std::move(resolve);
    if (!self)
        co_return;
    if (!device) {
        log().log(QStringLiteral("  Firmware Upgrade: could not resolve itdt device address."), LogLevel::error);
        co_return;  // the handle releases the drive
    }
    if (!op.isPresent(QStringLiteral("Firmware Upgrade")))
        co_return;
    log().log(QStringLiteral("  itdt device: ") + *device);
    // A folder of its own, also for a second upgrade within the same second.
    QString error;
    const std::optional<QString> made = drivetest::makeResultFolder(QStringLiteral("FirmwareUpgrade"), serial, &error);
    if (!made) {
        log().log(QStringLiteral("  Failed to create results directory: ") + error, LogLevel::error);
        co_return;
    }
    const QString folder = *made;
    log().log(QStringLiteral("  Results directory: ") + folder);

    // ITDT's lines reach the log on the main thread, in order, while it runs.
    const LineCallback onLine = [self](const QString &line) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, line] {
                if (!self)
                    return;
                self->log().scsi(QStringLiteral("itdt ucode: ") + line);
                const QString trimmed = trimBlanks(line);
                if (!trimmed.isEmpty())
                    self->log().log(QStringLiteral("  itdt: ") + trimmed);
            },
            Qt::QueuedConnection);
    };
    // Copied out of the optional, so the pool lambda captures a plain string.
    const QString deviceName = *device;
    QFuture<CommandResult> run = runInPool(WorkPool::longRunning, [deviceName, firmwareFile, folder, onLine] {
        return ITDTCommandRunner::upgradeFirmware(deviceName, firmwareFile, folder, onLine);
    });
    const CommandResult result = co_await run;
    if (!self)
        co_return;
    // The lines posted before the run ended reach the log first.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (!result.standardOutput.isEmpty())
        log().scsiOutput(QStringLiteral("itdt ucode stdout:"), result.standardOutput);
    if (!result.errorOutput.isEmpty())
        log().scsiOutput(QStringLiteral("itdt ucode stderr:"), result.errorOutput);

    // Tested in order: timeout, exit -1, exit 0, exit 60, any other code. Exit 0 and 60 both count
    // as success, 60 logged as a warning; only failures get their summary here, e.g. exit 3 gives
    // "Update failed (exit code 3).\nPrevious firmware: " plus the old revision.
    bool success = false;
    QString summary;
    if (result.timedOut) {
        log().log(QStringLiteral("  Firmware update timed out after 10 minutes."), LogLevel::error);
        summary = QStringLiteral("Update timed out. Do not power off the drive.\nRe-scan to check firmware version.");
    } else if (result.exitCode == -1) {
        log().log(QStringLiteral(u"  itdt terminated unexpectedly — firmware update may have failed."), LogLevel::error);
        summary = QStringLiteral(
            "itdt crashed during update.\nRe-scan to verify firmware version before using the drive.");
    } else if (result.exitCode == 0) {
        log().log(QStringLiteral("  Firmware update completed (exit 0)."), LogLevel::success);
        success = true;
    } else if (result.exitCode == 60) {
        log().log(QStringLiteral("  itdt exited with code 60 (known ") + runningSystemName()
                      + QStringLiteral(u" issue) — update likely succeeded."),
                  LogLevel::warning);
        success = true;
    } else {
        log().log(QStringLiteral("  Firmware update failed (exit %1).").arg(result.exitCode), LogLevel::error);
        summary = QStringLiteral("Update failed (exit code %1).\nPrevious firmware: ").arg(result.exitCode) + previous;
    }
    if (success) {
        // The reconnect runs only for a drive the operation still resolves and that uses iSCSI;
        // otherwise the summary is set at once.
        const TapeDriveRef flashed = op.drive();
        if (flashed && flashed->connectionProtocol() == ConnectionProtocol::iscsi) {
            QCoro::Task<> reconnect = reconnectISCSIAfterFirmwareUpgrade(flashed);
            co_await std::move(reconnect);
            if (!self)
                co_return;
        }
        setFirmwareUpgradeSummary(successSummary(serial, previous));
        // Marks that a scan is needed, matching the summary's request to scan again.
        setFirmwareUpgradeNeedsScan(true);
    } else {
        setFirmwareUpgradeSummary(summary);
    }
    // Every outcome sets the folder and the success flag before the alert is shown; the drive is
    // released only after that, so it stays claimed through any iSCSI reconnection.
    setFirmwareUpgradeResultsDir(folder);
    setFirmwareUpgradeSucceeded(success);
    setShowFirmwareUpgradeResults(true);
    op.release();
}

// Needs xtendsancli at its tool path and the drive's iSCSI target address; each missing one ends
// the call with a warning to reconnect by hand. Otherwise it waits for the reboot, logs in to the
// targets at that address on a pool thread, logs the result and waits for enumeration. A failed
// login is only logged; the caller's success stands.
QCoro::Task<> DriveManager::reconnectISCSIAfterFirmwareUpgrade(TapeDriveRef drive)
{
    const QString tool = QFile::decodeName(korvane::platform::toolPath(kXtendsancliPath).c_str());
    if (!QFileInfo(tool).isFile()) {
        log().log(QStringLiteral(u"  iSCSI reconnection: xtendsancli not installed — reconnect the iSCSI session "
                                 u"manually (ATTO Dashboard or XtendSAN), then click Scan for Drives."),
                  LogLevel::warning);
        co_return;
    }
    log().log(QStringLiteral(u"  iSCSI reconnection: waiting 90 seconds for drive to reboot…"));
    QPointer<DriveManager> self(this);
    // Found by reference in the current list; a drive no longer in it is not marked busy, but the
    // wait still runs.
    if (const auto index = drives().indexOf(drive); index >= 0)
        markBusy(int(index), QStringLiteral(u"Waiting for reboot…"));
    co_await QCoro::sleepFor(timing().iscsiRebootWait);
    if (!self)
        co_return;
    // Read after the reboot wait, from the drive object held since the flash.
    const std::optional<QString> address = drive->iscsiTargetAddress();
    if (!address) {
        log().log(QStringLiteral(u"  iSCSI reconnection: bridge IP unknown — reconnect the iSCSI session manually, "
                                 u"then click Scan for Drives."),
                  LogLevel::warning);
        co_return;
    }
    log().log(QStringLiteral("  iSCSI reconnection: running xtendsancli loginTargets -address ") + *address
              + QStringLiteral(" All"));
    const QString target = *address;
    // The login blocks, so it runs on the userInitiated pool while the coroutine waits for its
    // boolean.
    QFuture<bool> login = runInPool(WorkPool::userInitiated,
                                    [tool, target] { return iscsiLoginTargets(tool, target); });
    const bool loggedIn = co_await login;
    if (!self)
        co_return;
    log().log(QStringLiteral("  iSCSI reconnection: loginTargets exit ")
              + (loggedIn ? QStringLiteral("0 (ok)")
                          : QStringLiteral(u"non-zero — session may need manual reconnection")));
    log().log(QStringLiteral(u"  iSCSI reconnection: waiting 10 seconds for SCSI generic enumeration…"));
    co_await QCoro::sleepFor(timing().iscsiEnumerationWait);
}
