// Load, unload, eject, mount and unmount, and the action checks that enable
// them in the main window.
#include <QFileInfo>
#include <QPointer>

#include "app/drive_manager.h"
#include "app/work_pools.h"
#include "device/log_sense_service.h"
#include "device/scsi_task_executor.h"
#include "operations/drive_operation.h"
#include "operations/mount_root.h"
#include "operations/tape_commands.h"
#include "tools/ltfs_command_runner.h"

namespace {

// A seated cartridge has no status kind of its own. It is a notReady status whose reason contains
// "seated" (case-sensitive), which is exactly the text unloadTapeOnly writes in "Tape seated, not
// loaded".
bool isSeated(const TapeStatus &status)
{
    return status.kind() == TapeStatus::Kind::notReady && status.reason().contains(QLatin1String("seated"));
}

bool isLoaded(const TapeStatus &status) { return status.kind() == TapeStatus::Kind::loaded; }
bool isMountedStatus(const TapeStatus &status) { return status.kind() == TapeStatus::Kind::mounted; }

// An empty text counts as absent.
std::optional<QString> present(const std::optional<QString> &text)
{
    if (text && !text->isEmpty())
        return text;
    return std::nullopt;
}

// Only an absent value prints as "?". An empty string is printed empty unless the caller passed it
// through present() first.
QString orQuestionMark(const std::optional<QString> &text) { return text.value_or(QStringLiteral("?")); }

// "Load: MAM mfr:IBM csn:A1B2 cap:18.00 TB", with "?" for what is missing.
QString mamTraceLine(const QString &prefix, const std::optional<MAMAttributes> &mam)
{
    // Each field stays absent when there is no MAM read at all. Capacity also stays absent when
    // the read has no maximum capacity; otherwise the gigabyte count is formatted by capacityText.
    std::optional<QString> manufacturer, serial, capacity;
    if (mam) {
        manufacturer = mam->manufacturer;
        serial = mam->mediumSerial;
        if (mam->maximumCapacityGB)
            capacity = ITDTCommandRunner::capacityText(*mam->maximumCapacityGB);
    }
    return prefix + QStringLiteral("mfr:") + orQuestionMark(manufacturer) + QStringLiteral(" csn:")
           + orQuestionMark(serial) + QStringLiteral(" cap:") + orQuestionMark(capacity);
}

// Barcode and user medium text label as read from the cartridge. Either may be absent or empty,
// and callers filter both through present().
struct CartridgeIdentity {
    std::optional<QString> barcode;
    std::optional<QString> label;
};

CartridgeIdentity readCartridgeIdentity(std::uint64_t registryID)
{
    // Braced initialisation evaluates left to right, so the barcode is always read before the
    // label. Both reads are attempted whatever the first returns.
    return {SCSITaskExecutor::readBarcode(registryID), SCSITaskExecutor::readUserMediumTextLabel(registryID)};
}

bool mayCheckRepair(const std::function<QString()> &basePath)
{
    // Check and repair are offered only when an executable regular file named ltfsck lies in the
    // folder that basePath returns at call time. A changed LTFS folder is therefore picked up on
    // the next check.
    const QFileInfo info(basePath() + QStringLiteral("/ltfsck"));
    return info.isFile() && info.isExecutable();
}

}  // namespace

// Gets the ltocheck drive numbering on a worker, then reads the cartridge memory with it. The
// result is nullopt when the manager was destroyed during the first wait, so fetchCartridgeMemory
// never runs on a dead object.
QCoro::Task<std::optional<ITDTCommandRunner::MAMAttributes>> DriveManager::readCartridgeMemory(TapeDriveRef drive)
{
    // self turns null if the manager is deleted while the coroutine is suspended. It is checked
    // after the wait, before any member is touched.
    QPointer<DriveManager> self(this);
    const LtocheckDriveNumbers numbers =
        co_await runInPool(WorkPool::userInitiated, [] { return ITDTCommandRunner::ltocheckDriveNumbers(); });
    if (!self)
        co_return std::nullopt;
    auto reading = fetchCartridgeMemory(drive, numbers);
    co_return co_await std::move(reading);
}

// ---- action checks -----------------------------------------------------------

bool DriveManager::canUnloadTape() const
{
    // The && order means the selected index is dereferenced only once a drive is selected. Only a
    // loaded tape can be unloaded: a mounted tape has its own kind and is refused.
    const TapeDriveRef drive = selectedDrive();
    return drive && isDriveAvailable(*selectedDriveIndex()) && isLoaded(drive->tapeStatus());
}

bool DriveManager::canUnmountTape() const
{
    const TapeDriveRef drive = selectedDrive();
    return drive && isDriveAvailable(*selectedDriveIndex()) && isMountedStatus(drive->tapeStatus());
}

bool DriveManager::canEjectTape() const
{
    const TapeDriveRef drive = selectedDrive();
    // Eject accepts any status that may hold a cartridge, including unknown. A notReady status
    // without "seated" in its reason is refused, as is any kind not listed.
    if (!drive || !isDriveAvailable(*selectedDriveIndex()))
        return false;
    const TapeStatus &s = drive->tapeStatus();
    return isLoaded(s) || isMountedStatus(s) || isSeated(s) || s.kind() == TapeStatus::Kind::needsFormat
           || s.kind() == TapeStatus::Kind::unknown;
}

bool DriveManager::canFormatTape() const
{
    const TapeDriveRef drive = selectedDrive();
    // Format also needs LTFS to have been found at launch. Unlike eject, a mounted tape is
    // refused.
    if (!drive || !ltfsAvailableOnLaunch() || !isDriveAvailable(*selectedDriveIndex()))
        return false;
    const TapeStatus &s = drive->tapeStatus();
    return isLoaded(s) || isSeated(s) || s.kind() == TapeStatus::Kind::needsFormat
           || s.kind() == TapeStatus::Kind::unknown;
}

bool DriveManager::canCheckRepairTape() const
{
    const TapeDriveRef drive = selectedDrive();
    if (!drive || !isDriveAvailable(*selectedDriveIndex()))
        return false;
    const TapeStatus &s = drive->tapeStatus();
    // Only loaded or needsFormat tapes qualify. The ltfsck lookup runs last, so the file system is
    // touched only when the status already allows it.
    if (!isLoaded(s) && s.kind() != TapeStatus::Kind::needsFormat)
        return false;
    return mayCheckRepair(ltfsBasePath_);
}

bool DriveManager::canRetrieveLog() const
{
    // Log retrieval needs ITDT and a free drive, but no particular tape state.
    return selectedDrive() && itdtAvailable() && isDriveAvailable(*selectedDriveIndex());
}

// The application state's warning wins. Otherwise the first busy drive in list order names the
// warning, with "Working..." when its label is empty; further busy drives are not mentioned. The
// result is nullopt when nothing is running.
std::optional<QString> DriveManager::quitWarning() const
{
    if (auto text = quitWarningText(state()))
        return text;
    for (const TapeDriveRef &drive : drives()) {
        if (!drive->isBusy())
            continue;
        const QString label = drive->operationLabel().isEmpty() ? QStringLiteral("Working...")
                                                                : drive->operationLabel();
        return drive->modelName() + QStringLiteral(": ") + label
               + QStringLiteral("\n\nQuitting now may leave the drive in an undefined state. Are you sure you want to quit?");
    }
    return std::nullopt;
}

// ---- unload and load -----------------------------------------------------------

QCoro::Task<> DriveManager::unloadTapeOnly()
{
    // A missing index or one outside the drive list counts as no selection. This check must come
    // before DriveOperation is built on the index.
    const auto index = selectedDriveIndex();
    if (!index || *index < 0 || *index >= drives().size()) {
        log().log(QStringLiteral("Unload: no drive selected."), LogLevel::warning);
        co_return;
    }
    // After each wait, the op's isPresent and write calls tell whether the drive at this index is
    // still there. Every step below that follows a co_await goes through one of them before using
    // the drive.
    DriveOperation op(*this, *index);
    const TapeDriveRef drive = op.drive();
    // Another operation holding the drive ends the unload before anything is claimed or sent.
    if (op.isBusyElsewhere(QStringLiteral("Unload")))
        co_return;
    // Only a loaded tape is retracted. Seated, mounted, empty and other statuses log their display
    // text and stop.
    if (!isLoaded(drive->tapeStatus())) {
        log().log(QStringLiteral("Unload: tape is not in an unloadable state (") + drive->tapeStatus().displayText()
                      + u')',
                  LogLevel::warning);
        co_return;
    }
    log().log(QStringLiteral("Unload Tape: retracting tape in ") + drive->modelName() + QStringLiteral("..."),
              LogLevel::info, op.tag());
    // The drive is claimed with the loading state before the first wait, so it already reads as
    // taken while the command runs.
    op.claim(QStringLiteral("Unloading..."), AppState::Kind::loading);
    log().scsi(QStringLiteral("Unload: LOAD/UNLOAD CDB (LOAD=0, HOLD=1, timeout=300s)"));
    const std::uint64_t id = op.registryEntryID();
    // The blocking SCSI call runs in the worker pool and captures only the registry ID, so the
    // worker never touches the manager.
    const SCSIResult result = co_await runInPool(WorkPool::userInitiated, [id] {
        return sendNoDataCommand(id, LoadUnload::unloadHold, LoadUnload::unloadTimeoutMs);
    });
    // The drive may have left the list during the command, and then nothing is written.
    if (!op.isPresent(QStringLiteral("Unload")))
        co_return;
    switch (result.kind()) {
    case SCSIResult::Kind::good: log().scsi(QStringLiteral("SCSI UNLOAD (HOLD) succeeded")); break;
    case SCSIResult::Kind::checkCondition:
        // Sense key 6 (unit attention) goes only to the SCSI trace. Any other check condition is
        // logged as a warning. Both cases break out and mark the tape seated, so the record
        // changes even when the drive reported a condition.
        if (result.sense().senseKey == 6)
            log().scsi(QStringLiteral(u"SCSI UNLOAD unit attention — continuing"));
        else
            log().log(QStringLiteral("  Unload CHECK CONDITION: ") + result.sense().description(), LogLevel::warning);
        break;
    // An error or a busy drive ends the unload before the record is touched, so the tape still
    // shows as loaded.
    case SCSIResult::Kind::error:
        log().log(QStringLiteral("  Unload failed: ") + result.errorText(), LogLevel::error);
        co_return;
    case SCSIResult::Kind::busy:
        log().log(QStringLiteral("  Unload failed: drive busy."), LogLevel::error);
        co_return;
    }
    // The reason text is the one isSeated looks for, so Load becomes possible next. The mount
    // fields and MAM data are cleared because a retracted tape has neither.
    op.write([](TapeDrive &d) {
        d.setTapeStatus(TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")));
        d.setIsMounted(false);
        d.setMountPoint(std::nullopt);
        d.setMamData(std::nullopt);
    });
    log().log(QStringLiteral("  Tape retracted (seated)."), LogLevel::success, op.tag());
}

// Threads a seated tape, then refreshes the record in this order: drive status, cartridge
// identity, health (with media optimisation when loaded), ITDT device, cartridge memory. After
// each wait the drive's presence is checked, and a failed write ends the load.
QCoro::Task<> DriveManager::loadTapeOnly()
{
    const auto index = selectedDriveIndex();
    if (!index || *index < 0 || *index >= drives().size()) {
        log().log(QStringLiteral("Load: no drive selected."), LogLevel::warning);
        co_return;
    }
    DriveOperation op(*this, *index);
    const TapeDriveRef drive = op.drive();
    if (op.isBusyElsewhere(QStringLiteral("Load")))
        co_return;
    // This action only threads a seated tape. mountTape does its own load on the way to a mount.
    if (!isSeated(drive->tapeStatus())) {
        log().log(QStringLiteral("Load: tape is not in a loadable state (") + drive->tapeStatus().displayText()
                      + u')',
                  LogLevel::warning);
        co_return;
    }
    log().log(QStringLiteral("Load Tape: threading tape in ") + drive->modelName() + QStringLiteral("..."),
              LogLevel::info, op.tag());
    op.claim(QStringLiteral("Loading..."), AppState::Kind::loading);
    // self guards the media optimisation step below, which checks the manager rather than the
    // drive.
    QPointer<DriveManager> self(this);
    // id is not const because a successful re-resolve replaces it. Every later step, including the
    // health and status reads, then uses the new ID.
    std::uint64_t id = op.registryEntryID();
    // The worker takes the target as a parameter, so the retry below sends to the re-resolved ID
    // rather than the first one.
    auto sendLoad = [](std::uint64_t target) {
        return runInPool(WorkPool::userInitiated, [target] {
            return sendNoDataCommand(target, LoadUnload::load, LoadUnload::loadTimeoutMs);
        });
    };
    SCSIResult result = co_await sendLoad(id);
    if (!op.isPresent(QStringLiteral("Load")))
        co_return;
    // Only the executor's missing-child error leads to one re-resolve and one retry, matched by
    // part of the text sendNoDataCommand returns. When re-resolve yields nothing, the original
    // error reaches the switch and ends the load.
    if (result.kind() == SCSIResult::Kind::error && result.errorText().contains(QLatin1String("No SCSI child node"))) {
        log().log(QStringLiteral(u"  Load: child node not found — attempting registry re-resolve..."),
                  LogLevel::warning);
        const auto resolved = co_await reResolveRegistryEntryID(op.drive());
        if (!op.isPresent(QStringLiteral("Load")))
            co_return;
        if (resolved) {
            id = *resolved;
            log().scsi(QStringLiteral("Load: retrying with registry ID ") + QString::number(id));
            result = co_await sendLoad(id);
            if (!op.isPresent(QStringLiteral("Load")))
                co_return;
        }
    }
    switch (result.kind()) {
    case SCSIResult::Kind::good: log().scsi(QStringLiteral("SCSI LOAD succeeded")); break;
    // Unlike unload, a check condition other than unit attention is logged as a warning and the
    // load still goes on. The status fetched next decides what the record shows.
    case SCSIResult::Kind::checkCondition:
        if (result.sense().senseKey == 6)
            log().scsi(QStringLiteral(u"SCSI LOAD unit attention — continuing"));
        else
            log().log(QStringLiteral("  Load CHECK CONDITION: ") + result.sense().description()
                          + QStringLiteral(u" — continuing"),
                      LogLevel::warning);
        break;
    case SCSIResult::Kind::error:
        log().log(QStringLiteral("  Load failed: ") + result.errorText(), LogLevel::error);
        co_return;
    case SCSIResult::Kind::busy:
        log().log(QStringLiteral("  Load failed: drive busy."), LogLevel::error);
        co_return;
    }

    // The status comes from the drive rather than being assumed. A load that did not thread leaves
    // whatever kind fetchDriveStatus reports, and the later loaded-only step is skipped.
    const TapeStatus status =
        co_await runInPool(WorkPool::userInitiated, [id] { return SCSITaskExecutor::fetchDriveStatus(id); });
    // write returns false when the drive is gone. isPresent is then called only for its effect,
    // with this operation's label, and the coroutine ends.
    if (!op.write([&](TapeDrive &d) { d.setTapeStatus(status); }))
        co_return void(op.isPresent(QStringLiteral("Load")));
    const CartridgeIdentity identity =
        co_await runInPool(WorkPool::userInitiated, [id] { return readCartridgeIdentity(id); });
    if (!op.isPresent(QStringLiteral("Load")))
        co_return;
    // present() drops empty texts, so an empty barcode or label never overwrites the value already
    // stored.
    if (const auto barcode = present(identity.barcode)) {
        op.write([&](TapeDrive &d) { d.setVolumeLabel(barcode); });
        log().scsi(QStringLiteral("Load: MAM barcode: ") + *barcode);
    }
    if (const auto label = present(identity.label)) {
        op.write([&](TapeDrive &d) { d.setLtfsVolumeName(label); });
        log().scsi(QStringLiteral("Load: MAM volume name: ") + *label);
    }
    // health is not const so that the media optimisation field can be filled in after collect
    // returns.
    DriveHealthData health =
        co_await runInPool(WorkPool::userInitiated, [id] { return LogSenseService::collect(id); });
    // Media optimisation is read only when the refreshed status is loaded. Otherwise the field
    // keeps whatever collect put there.
    if (isLoaded(status)) {
        health.mediaOptimisationStatus = co_await runInPool(
            WorkPool::userInitiated, [id] { return SCSITaskExecutor::readMediaOptimisationStatus(id); });
        if (!self)
            co_return;
        // op.drive() is tested before use, so a vanished drive gives an empty product name in the
        // trace instead of a null access.
        const QString product = op.drive() ? op.drive()->productID() : QString();
        if (health.mediaOptimisationStatus == MediaOptimisationStatus::needed)
            log().scsi(product + QStringLiteral(": media optimisation NEEDED"));
        else if (health.mediaOptimisationStatus == MediaOptimisationStatus::inProgress)
            log().scsi(product + QStringLiteral(": media optimisation in progress"));
    }
    if (!op.write([&](TapeDrive &d) { applyHealthData(d, health); }))
        co_return void(op.isPresent(QStringLiteral("Load")));
    co_await resolveITDTDevice(op.drive());
    if (!op.isPresent(QStringLiteral("Load")))
        co_return;
    // The memory read may yield nullopt. It is stored either way, so a failed read clears older
    // MAM data, and the trace line then prints "?" for each field.
    QCoro::Task<std::optional<MAMAttributes>> reading = readCartridgeMemory(op.drive());
    const auto mam = co_await std::move(reading);
    if (!op.write([&](TapeDrive &d) { d.setMamData(mam); }))
        co_return void(op.isPresent(QStringLiteral("Load")));
    log().scsi(mamTraceLine(QStringLiteral("Load: MAM "), mam));
    log().log(QStringLiteral("  Tape loaded."), LogLevel::success, op.tag());
}

// ---- eject ------------------------------------------------------------------------

QCoro::Task<> DriveManager::ejectTape()
{
    const auto index = selectedDriveIndex();
    if (!index || *index < 0 || *index >= drives().size()) {
        log().log(QStringLiteral("Eject: no drive selected."), LogLevel::warning);
        co_return;
    }
    DriveOperation op(*this, *index);
    const TapeDriveRef drive = op.drive();
    if (op.isBusyElsewhere(QStringLiteral("Eject")))
        co_return;
    const TapeStatus status = drive->tapeStatus();
    // This is the same status set canEjectTape uses, checked again because the status may have
    // changed since the action was enabled.
    if (!(isLoaded(status) || isMountedStatus(status) || isSeated(status)
          || status.kind() == TapeStatus::Kind::needsFormat || status.kind() == TapeStatus::Kind::unknown)) {
        log().log(QStringLiteral("Eject: no tape present to eject."), LogLevel::warning);
        co_return;
    }
    log().log(QStringLiteral("Eject Tape: ejecting from ") + drive->modelName() + QStringLiteral("..."),
              LogLevel::info, op.tag());
    // The ejecting state is claimed before the optional unmount, so the drive stays taken through
    // both the unmount and the SCSI eject.
    op.claim(QStringLiteral("Ejecting..."), AppState::Kind::ejecting);
    QPointer<DriveManager> self(this);

    // Work items that capture texts are named objects: GCC 12 destroys a
    // capturing lambda built inside the co_await expression twice.
    if (isMountedStatus(status)) {
        // A tape is never pulled from under a live mount: without a mount
        // point in the record the status names it; without either, no eject.
        std::optional<QString> mountPoint = present(drive->mountPoint());
        if (!mountPoint)
            mountPoint = present(status.mountPoint());
        if (!mountPoint) {
            log().log(QStringLiteral(u"  Eject: tape is mounted but its mount point is unknown — unmount it first."),
                      LogLevel::error);
            co_return;
        }
        log().log(QStringLiteral("  Unmounting before eject..."));
        log().scsi(QStringLiteral("Eject: unmounting ") + *mountPoint);
        const QString path = *mountPoint;
        const auto unmount = [path] { return LTFSCommandRunner::unmount(path); };
        const CommandResult unmounted = co_await runInPool(WorkPool::userInitiated, unmount);
        if (!self)
            co_return;
        // A nonzero exit or a timeout leaves the tape mounted and stops before any SCSI command is
        // sent.
        if (unmounted.exitCode != 0 || unmounted.timedOut) {
            log().log(QStringLiteral(u"  Eject: unmount failed — ") + unmounted.errorOutput, LogLevel::error);
            co_return;
        }
        // The record becomes loaded with its current barcode right after the unmount. If the eject
        // then fails, the drive still shows a consistent loaded tape.
        op.write([](TapeDrive &d) {
            d.setIsMounted(false);
            d.setMountPoint(std::nullopt);
            d.setTapeStatus(TapeStatus::loaded(d.volumeLabel()));
        });
        const auto removeFolder = [path] { return LTFSCommandRunner::removeMountPoint(path); };
        // The removal result is ignored, and the eject goes on either way.
        co_await runInPool(WorkPool::userInitiated, removeFolder);
        if (!op.isPresent(QStringLiteral("Eject")))
            co_return;
    }

    // This point is reached either directly or after a successful unmount. In both cases the eject
    // command goes to the registry ID the operation holds now.
    log().log(QStringLiteral("  Issuing SCSI LOAD/UNLOAD (eject)..."));
    log().scsi(QStringLiteral("Eject: LOAD/UNLOAD CDB 1B 00 00 00 00 00 (LOAD=0, timeout=300s)"));
    const std::uint64_t id = op.registryEntryID();
    const SCSIResult result = co_await runInPool(
        WorkPool::userInitiated, [id] { return sendNoDataCommand(id, LoadUnload::eject, LoadUnload::ejectTimeoutMs); });
    if (!op.isPresent(QStringLiteral("Eject")))
        co_return;
    // The good and check-condition cases share this lambda: both treat the cartridge as gone and
    // clear every per-tape field.
    const auto clearCartridge = [](TapeDrive &d) {
        d.setTapeStatus(TapeStatus::empty());
        d.setVolumeLabel(std::nullopt);
        d.setLtfsVolumeName(std::nullopt);
        d.setIsMounted(false);
        d.setMountPoint(std::nullopt);
        d.setMamData(std::nullopt);
    };
    switch (result.kind()) {
    case SCSIResult::Kind::good:
        op.write(clearCartridge);
        log().log(QStringLiteral("  Tape ejected successfully."), LogLevel::success, op.tag());
        break;
    // A check condition still clears the record, with a warning asking the user to confirm by hand
    // that the cartridge left the drive.
    case SCSIResult::Kind::checkCondition:
        log().log(QStringLiteral("  Eject CHECK CONDITION: ") + result.sense().description(), LogLevel::warning);
        log().scsi(QStringLiteral("Eject sense: ") + result.sense().description());
        op.write(clearCartridge);
        log().log(QStringLiteral(u"  Tape eject completed with sense — verify cartridge is out."), LogLevel::warning);
        break;
    // An error or a busy drive leaves the record as it was and skips the status and health
    // refresh.
    case SCSIResult::Kind::error:
        log().log(QStringLiteral("  Eject failed: ") + result.errorText(), LogLevel::error);
        co_return;
    case SCSIResult::Kind::busy:
        log().log(QStringLiteral("  Eject failed: drive is busy."), LogLevel::error);
        co_return;
    }
    // The drive's own status then replaces the empty one set above, so a cartridge that stayed in
    // shows up again.
    const TapeStatus after =
        co_await runInPool(WorkPool::userInitiated, [id] { return SCSITaskExecutor::fetchDriveStatus(id); });
    if (!op.write([&](TapeDrive &d) { d.setTapeStatus(after); }))
        co_return void(op.isPresent(QStringLiteral("Eject")));
    // Health is refreshed after every eject that got a good or check-condition answer, so
    // drive-level counters stay current without a tape.
    const DriveHealthData health =
        co_await runInPool(WorkPool::userInitiated, [id] { return LogSenseService::collect(id); });
    if (!op.write([&](TapeDrive &d) { applyHealthData(d, health); }))
        co_return void(op.isPresent(QStringLiteral("Eject")));
}

// ---- unmount -----------------------------------------------------------------------

QCoro::Task<> DriveManager::unmountTape()
{
    const auto index = selectedDriveIndex();
    if (!index || *index < 0 || *index >= drives().size()) {
        log().log(QStringLiteral("Unmount: no drive selected."), LogLevel::warning);
        co_return;
    }
    DriveOperation op(*this, *index);
    const TapeDriveRef drive = op.drive();
    if (op.isBusyElsewhere(QStringLiteral("Unmount")))
        co_return;
    // Unmount needs both a mounted status and a non-empty recorded mount point. Unlike eject, the
    // mount point inside the status is not consulted.
    const std::optional<QString> mountPoint = present(drive->mountPoint());
    if (!isMountedStatus(drive->tapeStatus()) || !mountPoint) {
        log().log(QStringLiteral("Unmount: tape not mounted."), LogLevel::warning);
        co_return;
    }
    const QString path = *mountPoint;
    // The drive is claimed only after all checks pass, so a refused unmount never marks it taken.
    op.claim(QStringLiteral("Unmounting..."), AppState::Kind::unmounting);
    QPointer<DriveManager> self(this);
    log().log(QStringLiteral("Unmount Tape: ") + path + QStringLiteral("..."), LogLevel::info, op.tag());
    log().scsi(QStringLiteral("Unmounting LTFS at ") + path);
    const auto unmount = [path] { return LTFSCommandRunner::unmount(path); };
    const CommandResult result = co_await runInPool(WorkPool::userInitiated, unmount);
    if (!self)
        co_return;
    // Any standard output from the unmount tool goes to the log as it is, before success is
    // judged.
    if (!result.standardOutput.isEmpty())
        log().log(QStringLiteral("  ") + result.standardOutput);
    // On failure the record stays mounted and the folder is kept, so a later unmount or eject can
    // try again.
    if (result.exitCode != 0 || result.timedOut) {
        log().log(QStringLiteral("  Unmount failed: ") + result.errorOutput, LogLevel::error);
        log().scsiOutput(QStringLiteral("Unmount failed with exit code ") + QString::number(result.exitCode)
                             + u':',
                         result.errorOutput);
        co_return;
    }
    // The record becomes loaded before the folder is removed, so a removal failure cannot leave
    // the tape shown as mounted.
    if (!op.write([](TapeDrive &d) {
            d.setIsMounted(false);
            d.setMountPoint(std::nullopt);
            d.setTapeStatus(TapeStatus::loaded(d.volumeLabel()));
        }))
        co_return void(op.isPresent(QStringLiteral("Unmount")));
    log().log(QStringLiteral("  LTFS unmounted successfully."), LogLevel::success, op.tag());
    log().scsi(QStringLiteral("LTFS unmount completed"));
    const auto removeFolder = [path] { return LTFSCommandRunner::removeMountPoint(path); };
    const CommandResult removed = co_await runInPool(WorkPool::userInitiated, removeFolder);
    if (!self)
        co_return;
    // A failure with no error text is logged as skipped, a failure with text is logged with that
    // text, and success names the path. None of the three stops the refresh that follows.
    if ((removed.exitCode != 0 || removed.timedOut) && removed.errorOutput.isEmpty())
        log().scsi(QStringLiteral("Mount point cleanup: skipped or already removed"));
    else if (removed.exitCode != 0 || removed.timedOut)
        log().scsiOutput(QStringLiteral("Mount point cleanup:"), removed.errorOutput);
    else
        log().scsi(QStringLiteral("Mount point removed: ") + path);

    // Presence is checked only here, after the cleanup, because the status refresh below needs the
    // drive record.
    if (!op.isPresent(QStringLiteral("Unmount")))
        co_return;
    const std::uint64_t id = op.registryEntryID();
    const TapeStatus status =
        co_await runInPool(WorkPool::userInitiated, [id] { return SCSITaskExecutor::fetchDriveStatus(id); });
    if (!op.write([&](TapeDrive &d) { d.setTapeStatus(status); }))
        co_return void(op.isPresent(QStringLiteral("Unmount")));
    DriveHealthData health =
        co_await runInPool(WorkPool::userInitiated, [id] { return LogSenseService::collect(id); });
    // Unlike mountTape, media optimisation is read for any loaded tape here, without checking the
    // drive generation.
    if (isLoaded(status))
        health.mediaOptimisationStatus = co_await runInPool(
            WorkPool::userInitiated, [id] { return SCSITaskExecutor::readMediaOptimisationStatus(id); });
    if (!op.write([&](TapeDrive &d) { applyHealthData(d, health); }))
        co_return void(op.isPresent(QStringLiteral("Unmount")));
}

// ---- mount -------------------------------------------------------------------------

QCoro::Task<> DriveManager::mountSelectedTape()
{
    // Toggles the mount for the selected drive. A mounted tape is unmounted. A loaded tape is
    // mounted when it is LTFS formatted, and otherwise the user is prompted to format. Seated or
    // unknown tapes go to mountTape, which loads first. Any other status does nothing.
    const TapeDriveRef drive = selectedDrive();
    if (!drive)
        co_return;
    const TapeStatus &status = drive->tapeStatus();
    if (isMountedStatus(status)) {
        co_await unmountTape();
    } else if (isLoaded(status)) {
        // isLTFSFormatted is judged from the stored record; no drive command is sent before this
        // choice.
        if (drive->isLTFSFormatted()) {
            co_await mountTape();
        } else {
            log().log(QStringLiteral("Mount: tape ") + drive->volumeLabel().value_or(QStringLiteral("(no barcode)"))
                          + QStringLiteral(u" has no LTFS barcode — prompting user to format."),
                      LogLevel::warning);
            showUnformattedTape(DriveIdentity::of(drive));
        }
    } else if (isSeated(status) || status.kind() == TapeStatus::Kind::unknown) {
        co_await mountTape();
    }
}

QCoro::Task<> DriveManager::mountTape(std::optional<int> driveIndex)
{
    // An explicit index takes precedence over the selection. Whether one was given also decides
    // below which drive-changed text resolveLTFSDevice receives.
    const auto index = driveIndex ? driveIndex : selectedDriveIndex();
    if (!index || *index < 0 || *index >= drives().size()) {
        log().log(QStringLiteral("Mount: no drive selected."), LogLevel::warning);
        co_return;
    }
    DriveOperation op(*this, *index);
    const TapeDriveRef drive = op.drive();
    if (op.isBusyElsewhere(QStringLiteral("Mount")))
        co_return;
    const TapeStatus status = drive->tapeStatus();
    const bool seated = isSeated(status);
    // A loaded, seated or unknown tape may be mounted. A seated one is loaded first in the branch
    // below.
    if (!isLoaded(status) && !seated && status.kind() != TapeStatus::Kind::unknown) {
        log().log(QStringLiteral("Mount: tape not in a mountable state (") + status.displayText() + QStringLiteral(")."),
                  LogLevel::warning);
        co_return;
    }
    // serial and id are copied before any wait. serial later names the mount point and the ltfs
    // run, and id changes only when re-resolve succeeds.
    const QString serial = drive->serialNumber();
    std::uint64_t id = drive->registryEntryID();
    QPointer<DriveManager> self(this);
    log().log(QStringLiteral("Mount Tape: starting on ") + drive->modelName() + QStringLiteral(" (target ")
                  + QString::number(drive->scsiTargetID()) + QStringLiteral(", devname ")
                  + QString::number(drive->ltfsDeviceIndex()) + QStringLiteral(")..."),
              LogLevel::info, op.tag());

    // Only a seated tape is sent a LOAD. Loaded and unknown tapes go straight to the identity
    // read.
    if (seated) {
        log().log(QStringLiteral(u"  Tape seated — issuing SCSI LOAD..."));
        op.claim(QStringLiteral("Loading..."), AppState::Kind::loading);
        auto sendLoad = [](std::uint64_t target) {
            return runInPool(WorkPool::userInitiated, [target] {
                return sendNoDataCommand(target, LoadUnload::load, LoadUnload::loadTimeoutMs);
            });
        };
        SCSIResult result = co_await sendLoad(id);
        if (!op.isPresent(QStringLiteral("Mount")))
            co_return;
        // This is the same single re-resolve and retry that loadTapeOnly does, keyed on the same
        // error text.
        if (result.kind() == SCSIResult::Kind::error
            && result.errorText().contains(QLatin1String("No SCSI child node"))) {
            log().log(QStringLiteral(u"  Mount load: child node not found — attempting registry re-resolve..."),
                      LogLevel::warning);
            const auto resolved = co_await reResolveRegistryEntryID(op.drive());
            if (!op.isPresent(QStringLiteral("Mount")))
                co_return;
            if (resolved) {
                id = *resolved;
                result = co_await sendLoad(id);
                if (!op.isPresent(QStringLiteral("Mount")))
                    co_return;
            }
        }
        switch (result.kind()) {
        case SCSIResult::Kind::good: log().scsi(QStringLiteral("SCSI LOAD succeeded")); break;
        case SCSIResult::Kind::checkCondition:
            log().scsi(QStringLiteral("SCSI LOAD CHECK CONDITION: ") + result.sense().description()
                       + QStringLiteral(u" — continuing"));
            break;
        // Unlike loadTapeOnly, a failed LOAD does not end the mount. The identity read goes on
        // with the current id, and the log hands the load over to ltfs.
        case SCSIResult::Kind::error:
        case SCSIResult::Kind::busy:
            log().log(QStringLiteral(u"  SCSI LOAD failed — ltfs will attempt load internally."), LogLevel::warning);
            break;
        }
    } else {
        // The drive is this mount's from its first wait on: a second Mount
        // meanwhile finds it busy.
        op.markBusy(QStringLiteral("Reading health..."));
    }

    // The identity is read for every mountable tape, so values already in the record are refreshed
    // from the cartridge.
    log().scsi(QStringLiteral("Reading tape identity from MAM (READ ATTRIBUTE 0x0806 + 0x0803)..."));
    const CartridgeIdentity identity =
        co_await runInPool(WorkPool::userInitiated, [id] { return readCartridgeIdentity(id); });
    if (!op.isPresent(QStringLiteral("Mount")))
        co_return;
    const auto barcode = present(identity.barcode);
    if (barcode) {
        op.write([&](TapeDrive &d) { d.setVolumeLabel(barcode); });
        log().scsi(QStringLiteral("MAM barcode (0x0806): ") + *barcode);
    } else {
        log().scsi(QStringLiteral(u"MAM barcode not available — will parse from ltfs output"));
    }
    if (const auto label = present(identity.label)) {
        op.write([&](TapeDrive &d) { d.setLtfsVolumeName(label); });
        log().scsi(QStringLiteral("MAM volume name (0x0803): ") + *label);
    } else {
        log().scsi(QStringLiteral(u"MAM volume name not available — will parse from ltfs output"));
    }
    // A tape that was seated and still shows no barcode after loading is taken as not LTFS
    // formatted. It becomes loaded without a label, the drive is released before the prompt opens,
    // and nothing is mounted. A tape that was already loaded goes on without a barcode and lets
    // ltfs decide.
    if (seated && !barcode) {
        log().log(QStringLiteral(u"  Tape loaded but no LTFS barcode (0x0806) found — tape is not LTFS-formatted."),
                  LogLevel::warning);
        op.write([](TapeDrive &d) { d.setTapeStatus(TapeStatus::loaded()); });
        op.release();
        showUnformattedTape(op.identity());
        co_return;
    }

    // markBusy is called again so that a seated tape, claimed as loading above, now shows the
    // health step too.
    op.markBusy(QStringLiteral("Reading health..."));
    DriveHealthData health =
        co_await runInPool(WorkPool::userInitiated, [id] { return LogSenseService::collect(id); });
    if (!op.isPresent(QStringLiteral("Mount")))
        co_return;
    // Media optimisation is read only for LTO-9 or later, compared as integers in enum order. An
    // unknown generation skips the read and leaves the field as collect set it.
    const auto generation = op.drive()->generation();
    if (generation && int(*generation) >= int(LTOGeneration::lto9)) {
        health.mediaOptimisationStatus = co_await runInPool(
            WorkPool::userInitiated, [id] { return SCSITaskExecutor::readMediaOptimisationStatus(id); });
        if (!self)
            co_return;
        const auto &opt = health.mediaOptimisationStatus;
        // nullopt from an LTO-9 or later drive is traced separately from the three known answers.
        if (!opt)
            log().scsi(QStringLiteral("Pre-mount OPT: query returned nil (LTO-9+ drive but sensor absent or access failed)"));
        else if (*opt == MediaOptimisationStatus::notNeeded)
            log().scsi(QStringLiteral("Pre-mount OPT: characterised"));
        else if (*opt == MediaOptimisationStatus::needed)
            log().scsi(QStringLiteral("Pre-mount OPT: media optimisation NEEDED"));
        else
            log().scsi(QStringLiteral("Pre-mount OPT: media optimisation in progress"));
    }
    if (!op.write([&](TapeDrive &d) { applyHealthData(d, health); }))
        co_return void(op.isPresent(QStringLiteral("Mount")));
    // ltfs gets the number ITDT gives the drive now, from a scan made just
    // before (it also names the mount point): the one recorded at the last
    // scan may name another drive. A drive ITDT no longer lists gets nothing
    // more, not even the cartridge memory read. A mount asked for by index
    // answers the "Format Complete" question.
    const QString driveChanged = driveIndex ? driveChangedSinceQuestionAsked() : driveChangedSinceLastScan();
    QCoro::Task<std::optional<LTFSDevice>> resolving =
        resolveLTFSDevice(*this, op, QStringLiteral("Mount"), driveChanged);
    const std::optional<LTFSDevice> ltfsDevice = co_await std::move(resolving);
    if (!ltfsDevice)
        co_return;
    // deviceIndex names the mount point and the fallback volume name. ltfs itself gets
    // ltfsDevice->argument, which may be a device path rather than this number.
    const int deviceIndex = ltfsDevice->index;
    QCoro::Task<std::optional<MAMAttributes>> reading = readCartridgeMemory(op.drive());
    const auto mam = co_await std::move(reading);
    if (!op.write([&](TapeDrive &d) { d.setMamData(mam); }))
        co_return void(op.isPresent(QStringLiteral("Mount")));
    log().scsi(mamTraceLine(QStringLiteral("Pre-mount MAM: "), mam));

    op.enterState(AppState::Kind::mounting);
    // chooseMountVolumeName decides which source wins among the stored volume name, the barcode
    // and a fallback built from deviceIndex. The switch only logs the choice and warns on the
    // fallback.
    const MountVolumeName volume = chooseMountVolumeName(op.drive()->ltfsVolumeName(), op.drive()->volumeLabel(),
                                                         deviceIndex);
    switch (volume.source) {
    case MountVolumeName::Source::volumeName:
        log().log(QStringLiteral("  Volume name: ") + volume.name);
        break;
    case MountVolumeName::Source::barcode:
        log().log(QStringLiteral("  Volume label (barcode): ") + volume.name);
        break;
    case MountVolumeName::Source::fallback:
        log().log(QStringLiteral(u"  No volume name available — using fallback: ") + volume.name, LogLevel::warning);
        break;
    }
    const QString path = mountPointPath(deviceIndex, serial, volume.name);
    log().scsi(QStringLiteral("Creating mount point directory: ") + path);
    const auto prepare = [path] { return prepareMountPoint(path); };
    const PreparedMountPoint prepared = co_await runInPool(WorkPool::userInitiated, prepare);
    if (!op.isPresent(QStringLiteral("Mount")))
        co_return;
    // A missing resolved path ends the mount with the helper's error text, and ltfs never starts.
    if (!prepared.resolvedPath) {
        log().log(QStringLiteral("  Failed to create mount point: ") + prepared.error, LogLevel::error);
        co_return;
    }
    const QString resolved = *prepared.resolvedPath;
    log().log(QStringLiteral("  Mount point: ") + resolved);
    // removeFolder captures the resolved path, so every cleanup below removes the folder actually
    // prepared rather than the requested one.
    const auto removeFolder = [resolved] { return LTFSCommandRunner::removeMountPoint(resolved); };
    // The cartridge memory read and the mount point took their time: ITDT
    // is asked once more right before ltfs starts, and a number that is no
    // longer the drive's reaches no drive.
    {
        QCoro::Task<std::optional<LTFSDevice>> confirming =
            resolveLTFSDevice(*this, op, QStringLiteral("Mount"), driveChanged);
        const std::optional<LTFSDevice> now = co_await std::move(confirming);
        // The mount aborts when the manager is gone, the new lookup fails, or the index or
        // argument differ. stopOnChangedDrive runs only when a new answer exists and differs. The
        // folder is removed in every abort case, even with the manager gone.
        if (!self || !now || now->index != ltfsDevice->index || now->argument != ltfsDevice->argument) {
            if (self && now)
                stopOnChangedDrive(QStringLiteral("Mount"), driveChanged);
            co_await runInPool(WorkPool::userInitiated, removeFolder);
            co_return;
        }
    }
    op.markBusy(QStringLiteral("Mounting..."));
    op.enterState(AppState::Kind::mounting);
    log().log(QStringLiteral("  Mounting LTFS (this may take up to 120 seconds)..."));
    // The trace names the program that runs (after the tool root and the LTFS
    // folder) and the device argument it gets.
    const auto locate = [] { return LTFSCommandRunner::ltfsBasePath() + QStringLiteral("/ltfs"); };
    // The program path is built in the worker pool and used only in the trace line:
    // LTFSCommandRunner::mount below is not passed it.
    const QString program = co_await runInPool(WorkPool::userInitiated, locate);
    if (!op.isPresent(QStringLiteral("Mount")))
        co_return;
    const QString device = ltfsDevice->argument;
    log().scsi(QStringLiteral("Executing: ") + program + u' ' + resolved + QStringLiteral(" -o devname=") + device
               + QStringLiteral(" -f ..."));
    const QString volumeName = volume.name;
    // Captures by value, so the worker reads only copies and never the coroutine's frame or the
    // manager.
    const auto mount = [=] {
        CommandResult r = LTFSCommandRunner::mount(resolved, device, volumeName, serial, false);
        // An ltfs that ended with 0 before its mount showed is looked at once
        // more: nothing mounted there is a failed mount, not a success.
        if (r.exitCode == 0 && !r.timedOut && r.standardOutput.isEmpty()
            && !LTFSCommandRunner::isMountVisible(serial, resolved)) {
            r.exitCode = 1;
            if (!r.errorOutput.isEmpty())
                r.errorOutput += u'\n';
            r.errorOutput += QStringLiteral("ltfs ended without mounting the volume");
        }
        return r;
    };
    const CommandResult result = co_await runInPool(WorkPool::userInitiated, mount);
    if (!self) {
        // The controller has gone (the application quits): a failed mount
        // still leaves no empty mount point behind.
        if (result.timedOut || result.exitCode != 0)
            co_await runInPool(WorkPool::userInitiated, removeFolder);
        co_return;
    }
    // Each non-empty stderr line goes to the SCSI trace before the outcome is judged, so failures
    // and successes both keep ltfs's own messages.
    if (!result.errorOutput.isEmpty())
        for (const QString &line : result.errorOutput.split(u'\n', Qt::SkipEmptyParts))
            log().scsi(QStringLiteral("ltfs stderr: ") + line);
    if (result.timedOut) {
        log().log(QStringLiteral("  LTFS mount timed out after 120 seconds."), LogLevel::error);
        log().scsi(QStringLiteral("LTFS mount timed out"));
        co_await runInPool(WorkPool::userInitiated, removeFolder);
        co_return;
    }
    // The unformatted check reads stderr before cleanup. The format prompt appears only if the
    // manager survived the folder removal.
    if (result.exitCode != 0) {
        const bool unformatted = LTFSCommandRunner::reportsUnformattedMedium(result.errorOutput);
        log().log(QStringLiteral("  LTFS mount failed (exit ") + QString::number(result.exitCode) + QStringLiteral(")."),
                  LogLevel::error);
        log().scsi(QStringLiteral("LTFS mount failed with exit code ") + QString::number(result.exitCode));
        co_await runInPool(WorkPool::userInitiated, removeFolder);
        if (self && unformatted) {
            log().log(QStringLiteral("  Tape does not appear to be LTFS formatted."), LogLevel::warning);
            log().log(QStringLiteral("  Use Format Tape to write an LTFS partition before mounting."), LogLevel::warning);
            showUnformattedTape(op.identity());
        }
        co_return;
    }
    // A non-empty standard output is taken as the mount path ltfs reports. Otherwise the prepared
    // path is used for the record and the logs.
    const QString mounted = result.standardOutput.isEmpty() ? resolved : result.standardOutput;
    // Both values are parsed from ltfs's stderr. A parsed barcode becomes the volume label, and
    // the medium label stands in when no barcode was parsed. When neither is parsed, the MAM
    // values written earlier stay.
    const auto parsedBarcode = present(ltfsTapeAttribute(QStringLiteral("Barcode"), result.errorOutput));
    const auto parsedLabel = present(ltfsTapeAttribute(QStringLiteral("Medium Label"), result.errorOutput));
    // Mounted, the mount point and a mounted status are written together in one write, so the
    // record never shows a mount without its path.
    const bool written = op.write([&](TapeDrive &d) {
        if (parsedBarcode) {
            d.setVolumeLabel(parsedBarcode);
            log().scsi(QStringLiteral("Parsed barcode from ltfs: ") + *parsedBarcode);
        } else if (parsedLabel) {
            d.setVolumeLabel(parsedLabel);
        }
        if (parsedLabel) {
            d.setLtfsVolumeName(parsedLabel);
            log().scsi(QStringLiteral("Parsed LTFS volume name from ltfs: ") + *parsedLabel);
        }
        d.setIsMounted(true);
        d.setMountPoint(mounted);
        d.setTapeStatus(TapeStatus::mounted(mounted));
    });
    if (!written) {
        // The drive left the list while ltfs mounted its tape: the volume
        // stays served, and the log says where.
        log().log(QStringLiteral("Mount: drive S/N ") + serial + QStringLiteral(u" left the drive list — its volume is mounted at ")
                      + mounted + u'.',
                  LogLevel::warning);
        co_return;
    }
    log().log(QStringLiteral("  LTFS mounted successfully at ") + mounted + u'.', LogLevel::success, op.tag());
    log().scsi(QStringLiteral("LTFS mount completed successfully"));
}
