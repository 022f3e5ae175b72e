// The application's controller: the drive list, the selection, what the
// application is doing (AppState), which outside tools are installed, and
// every flag, text and pending value through which an operation asks the main
// window for an alert, a sheet or a result. One per launch; main thread only.
// Every field announces a real change through `changed(field)`.
//
// Operations of other subsystems (tape operations, tests, firmware, reports)
// are further member definitions of this class in their own folders.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_state.h"
#include "app/drive_identity.h"
#include "app/drive_report_generator.h"
#include "app/log_manager.h"
#include "device/observable.h"
#include "device/tape_drive.h"
#include "device/drive_test_mode.h"
#include "device/firmware_types.h"
#include "tools/itdt_command_runner.h"

using TapeDriveRef = std::shared_ptr<TapeDrive>;
using TapeDriveList = QList<TapeDriveRef>;

// The wake-up of one background loop: its sleep ends when its time has come,
// or at once when the loop is cancelled.
class LoopToken : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return cancelled_; }
    void cancel();

signals:
    void wake();

private:
    bool cancelled_ = false;
};

// Holder of one background loop: `start()` hands out a new token (cancelling
// the loop before), `cancel()` ends the loop at once.
class PollTaskBox {
public:
    std::shared_ptr<LoopToken> start();
    void cancel();
    bool hasTask() const { return bool(token_); }
    // The running loop's token (tests see the loop end when it expires).
    std::weak_ptr<LoopToken> token() const { return token_; }

private:
    std::shared_ptr<LoopToken> token_;
};

// Collects a test's throughput rows while its output is read; the line
// callbacks arrive on the main thread, in order.
class SendableAccumulator final {
public:
    QList<ITDTThroughputRow> rows;
};

using ITDTDeviceMap = QMap<QString, ITDTScanResult>;
// korvane-ltocheck's drive numbers by serial number.
using LtocheckDriveNumbers = QHash<QString, qint64>;

// The positions a drive can take in a chassis of the given type, in the
// order the position picker lists them.
QList<DrivePosition> allowedPositions(ChassisType type);
// "Desktop", "Rack", "Library".
QString chassisTypeName(ChassisType type);

class DriveManager : public QObject {
    Q_OBJECT

    KZ_FIELD(TapeDriveList, drives, setDrives)
    KZ_FIELD(std::optional<int>, selectedDriveIndex, setSelectedDriveIndex)
    KZ_FIELD(AppState, state, setState)
    KZ_FIELD(std::optional<DriveTestMode>, activeTestMode, setActiveTestMode)
    KZ_FIELD(bool, itdtAvailable, setItdtAvailable, false)
    KZ_FIELD(bool, ltfsAvailableOnLaunch, setLtfsAvailableOnLaunch, false)
    KZ_FIELD(bool, ioKitPermissionWarning, setIoKitPermissionWarning, false)
    KZ_FIELD(bool, thunderboltBridgeDetected, setThunderboltBridgeDetected, false)
    KZ_FIELD(QSet<QString>, dismissedFirmwareKeys, setDismissedFirmwareKeys)
    // Head element fault alert.
    KZ_FIELD(bool, showHeadFaultAlert, setShowHeadFaultAlert, false)
    KZ_FIELD(bool, showHeadFaultRunTestSheet, setShowHeadFaultRunTestSheet, false)
    KZ_FIELD(QString, headFaultAlertDriveName, setHeadFaultAlertDriveName)
    KZ_FIELD(QString, headFaultAlertDriveSerial, setHeadFaultAlertDriveSerial)
    KZ_FIELD(QString, headFaultAlertSummary, setHeadFaultAlertSummary)
    KZ_FIELD(std::optional<int>, headFaultAlertDriveIndex, setHeadFaultAlertDriveIndex)
    // Host validation. Folders and files are local paths.
    KZ_FIELD(bool, showHostValidationSheet, setShowHostValidationSheet, false)
    KZ_FIELD(bool, showHostValidationResults, setShowHostValidationResults, false)
    KZ_FIELD(bool, showPartitionedTapeAlert, setShowPartitionedTapeAlert, false)
    KZ_FIELD(std::optional<QString>, hostValidationResultsDir, setHostValidationResultsDir)
    KZ_FIELD(bool, hostValidationPassed, setHostValidationPassed, false)
    KZ_FIELD(QString, hostValidationSummary, setHostValidationSummary)
    KZ_FIELD(QStringList, hostValidationBLZFiles, setHostValidationBLZFiles)
    KZ_FIELD(QString, pendingHVTapeID, setPendingHVTapeID)
    KZ_FIELD(std::optional<QString>, pendingHVResultsDir, setPendingHVResultsDir)
    KZ_FIELD(int, pendingHVDriveIndex, setPendingHVDriveIndex, 0)
    KZ_FIELD(std::shared_ptr<SendableAccumulator>, pendingHVAccumulator, setPendingHVAccumulator)
    // ITDT's device list of the last scan, by serial number; memory only.
    KZ_FIELD(ITDTDeviceMap, itdtDeviceMap, setItdtDeviceMap)
    // The list a running scan builds before it is published in `drives`.
    KZ_FIELD(TapeDriveList, pendingScanDrives, setPendingScanDrives)
    // Format and check.
    KZ_FIELD(bool, showUnformattedTapeAlert, setShowUnformattedTapeAlert, false)
    KZ_FIELD(bool, showFormatCompleteOptions, setShowFormatCompleteOptions, false)
    KZ_FIELD(bool, showFormatSheet, setShowFormatSheet, false)
    KZ_FIELD(bool, showCheckRepairSheet, setShowCheckRepairSheet, false)
    // The generic message alert (failures, end of a characterisation).
    KZ_FIELD(bool, showOperationFailure, setShowOperationFailure, false)
    KZ_FIELD(QString, operationFailureTitle, setOperationFailureTitle, QStringLiteral("Operation Failed"))
    KZ_FIELD(QString, operationFailureMessage, setOperationFailureMessage)
    // The message tells good news (the end of a characterisation), not a
    // failure. Set by showOperationNotice(); false again as soon as another
    // title is written, so that a failure raised later is never shown as one.
    KZ_FIELD(bool, operationFailureIsGoodNews, setOperationFailureIsGoodNews, false)
    KZ_FIELD(bool, showAlreadyFormattedAlert, setShowAlreadyFormattedAlert, false)
    KZ_FIELD(QString, pendingFormatVolumeName, setPendingFormatVolumeName)
    KZ_FIELD(QString, pendingFormatTapeSerial, setPendingFormatTapeSerial)
    KZ_FIELD(int, pendingFormatDriveIndex, setPendingFormatDriveIndex, 0)
    // Retrieve log.
    KZ_FIELD(bool, showRetrieveLogMountedAlert, setShowRetrieveLogMountedAlert, false)
    KZ_FIELD(bool, showRetrieveLogResults, setShowRetrieveLogResults, false)
    KZ_FIELD(std::optional<QString>, retrieveLogResultsDir, setRetrieveLogResultsDir)
    KZ_FIELD(QString, retrieveLogSummary, setRetrieveLogSummary)
    KZ_FIELD(QStringList, retrieveLogFiles, setRetrieveLogFiles)
    // The latest run ended with exit status 0 and at least one dump file that
    // holds data; the results alert is titled as a failure otherwise.
    KZ_FIELD(bool, retrieveLogSucceeded, setRetrieveLogSucceeded, false)
    // Tests.
    KZ_FIELD(bool, showInsertTapeAlert, setShowInsertTapeAlert, false)
    KZ_FIELD(QString, insertTapeAlertDriveLabel, setInsertTapeAlertDriveLabel)
    KZ_FIELD(bool, showRunTestSheet, setShowRunTestSheet, false)
    KZ_FIELD(bool, showRunTestResults, setShowRunTestResults, false)
    KZ_FIELD(bool, showRunTestPartitionedAlert, setShowRunTestPartitionedAlert, false)
    KZ_FIELD(std::optional<QString>, runTestResultsDir, setRunTestResultsDir)
    KZ_FIELD(bool, runTestPassed, setRunTestPassed, false)
    KZ_FIELD(QString, runTestSummary, setRunTestSummary)
    KZ_FIELD(QStringList, runTestBLZFiles, setRunTestBLZFiles)
    KZ_FIELD(QString, pendingRTTapeID, setPendingRTTapeID)
    KZ_FIELD(std::optional<QString>, pendingRTResultsDir, setPendingRTResultsDir)
    KZ_FIELD(int, pendingRTDriveIndex, setPendingRTDriveIndex, 0)
    KZ_FIELD(bool, showHeadFaultSequenceResults, setShowHeadFaultSequenceResults, false)
    KZ_FIELD(std::optional<QString>, headFaultSequenceZipURL, setHeadFaultSequenceZipURL)
    KZ_FIELD(QString, headFaultSequenceSummary, setHeadFaultSequenceSummary)
    KZ_FIELD(bool, headFaultSequenceTestPassed, setHeadFaultSequenceTestPassed, false)
    KZ_FIELD(bool, showWipeFailedAlert, setShowWipeFailedAlert, false)
    KZ_FIELD(std::optional<int>, wipeFailedDriveIndex, setWipeFailedDriveIndex)
    KZ_FIELD(QString, wipeFailedTag, setWipeFailedTag)
    KZ_FIELD(bool, showFullWriteSheet, setShowFullWriteSheet, false)
    KZ_FIELD(bool, showFullWriteResults, setShowFullWriteResults, false)
    KZ_FIELD(bool, showFullWritePartitionedAlert, setShowFullWritePartitionedAlert, false)
    KZ_FIELD(std::optional<QString>, fullWriteResultsDir, setFullWriteResultsDir)
    KZ_FIELD(bool, fullWritePassed, setFullWritePassed, false)
    KZ_FIELD(QString, fullWriteSummary, setFullWriteSummary)
    KZ_FIELD(QStringList, fullWriteBLZFiles, setFullWriteBLZFiles)
    KZ_FIELD(QString, pendingFWTapeID, setPendingFWTapeID)
    KZ_FIELD(std::optional<QString>, pendingFWResultsDir, setPendingFWResultsDir)
    KZ_FIELD(int, pendingFWDriveIndex, setPendingFWDriveIndex, 0)
    // Firmware upgrade.
    KZ_FIELD(bool, showFirmwareUpgradeSheet, setShowFirmwareUpgradeSheet, false)
    KZ_FIELD(std::optional<QString>, pendingFirmwareURL, setPendingFirmwareURL)
    KZ_FIELD(bool, showFirmwareUpgradeResults, setShowFirmwareUpgradeResults, false)
    KZ_FIELD(QString, firmwareUpgradeSummary, setFirmwareUpgradeSummary)
    KZ_FIELD(bool, firmwareUpgradeNeedsScan, setFirmwareUpgradeNeedsScan, false)
    KZ_FIELD(bool, firmwareUpgradeSucceeded, setFirmwareUpgradeSucceeded, false)
    KZ_FIELD(std::optional<QString>, firmwareUpgradeResultsDir, setFirmwareUpgradeResultsDir)
    KZ_FIELD(std::optional<QString>, supportPreselectCategory, setSupportPreselectCategory)
    // Reset TDS (the question is raised by `askResetTDS`).
    KZ_FIELD(bool, showResetTDSWarning, setShowResetTDSWarning, false)
    KZ_FIELD(bool, showResetTDSResults, setShowResetTDSResults, false)
    KZ_FIELD(QString, resetTDSSummary, setResetTDSSummary)
    KZ_FIELD(bool, resetTDSSucceeded, setResetTDSSucceeded, false)
    // Firmware check.
    KZ_FIELD(std::optional<FirmwareCheckStatus>, pendingFirmwareUpdate, setPendingFirmwareUpdate)
    KZ_FIELD(bool, isFirmwareChecking, setIsFirmwareChecking, false)
    KZ_FIELD(QString, firmwareStatusLabel, setFirmwareStatusLabel, QStringLiteral(u"Checking firmware…"))
    KZ_FIELD(std::optional<QString>, firmwareDownloadError, setFirmwareDownloadError)

public:
    // Where the controller looks for the outside tools; tests give their own.
    struct Environment {
        QString itdtPath;                       // default: the tool root's ITDT
        std::function<QString()> ltfsBasePath;  // default: LTFSCommandRunner::ltfsBasePath
    };

    explicit DriveManager(LogManager &log, QObject *parent = nullptr);
    DriveManager(LogManager &log, Environment environment, QObject *parent = nullptr);
    ~DriveManager() override;

    LogManager &log() const { return log_; }
    PollTaskBox &pollTaskBox() { return pollTaskBox_; }
    PollTaskBox &topologyPollTaskBox() { return topologyPollTaskBox_; }

    // ---- Questions bound to their drive (operations/drive_questions.cpp) ----
    // A question whose answer starts work on a drive keeps the identity of
    // that drive from the moment it is raised, and its answer acts on that
    // drive wherever it sits by then, or on nothing once it has left the
    // list: "Reset TDS - Are You Sure?" (the selected drive when raised),
    // "Tape Already Formatted" and "Format Complete" (the drive of the format
    // attempt), "Tape Not Formatted" (the drive the mount found it on) and
    // "Partition Wipe Failed" (the drive whose wipe failed).
    enum class Question { resetTDS, format, unformattedTape, wipeFailed };
    const std::optional<DriveIdentity> &questionDrive(Question question) const;
    void bindQuestion(Question question, std::optional<DriveIdentity> drive);
    // Where the question's drive sits now. None when no drive was bound
    // ("<operation>: no drive selected.", warning) or when it has left the
    // list: then "<operation>: " + `driveChangedSinceQuestionAsked()`
    // (warning), and the failure alert "<operation> Stopped" says so.
    std::optional<int> questionDriveIndex(Question question, const QString &operation);
    // The same for a question whose drive is kept with its pending work (the
    // wipe question of a suspended drive test).
    std::optional<int> questionDriveIndex(const std::optional<DriveIdentity> &drive, const QString &operation);
    // Stops an operation whose drive changed under it: "<operation>: " +
    // `message` (warning) and the failure alert "<operation> Stopped" with
    // the message.
    void stopOnChangedDrive(const QString &operation, const QString &message);
    // Raises "Reset TDS - Are You Sure?" for the selected drive (for none
    // when nothing is selected: its answer then does nothing).
    void askResetTDS();
    // Raises "Tape Not Formatted" for the drive of `drive`.
    void showUnformattedTape(const DriveIdentity &drive);

    // A waiting test, resumed with the answer of the insert-tape prompt.
    const std::function<void(bool)> &insertTapeContinuation() const { return insertTapeContinuation_; }
    void setInsertTapeContinuation(std::function<void(bool)> continuation);

    // Raises the generic message alert with good news: `title` and
    // `message`, shown with the success sign instead of the failure sign.
    void showOperationNotice(const QString &title, const QString &message);

    // The drive at `selectedDriveIndex`, when that lies inside `drives`.
    TapeDriveRef selectedDrive() const;
    // Not scanning, the index inside `drives`, and that drive not busy.
    bool isDriveAvailable(int index) const;
    void markBusy(int index, const QString &label);
    void clearBusy(int index);
    bool canMount() const;
    bool canLoadSeatedTape() const;

    // Ends an operation: back to idle only while `state` still names it (same
    // case and drive).
    void finishOperation(const AppState &operation);

    // Chassis type and position of a drive, kept per serial number.
    void setChassisType(ChassisType type, TapeDrive &drive);
    void setPosition(DrivePosition position, TapeDrive &drive);
    // Drops the cached firmware manifest, marks every drive's firmware status
    // unavailable and scans again.
    QCoro::Task<> refreshManifestsAndRescan();

    // Builds the drive list from scratch. Refused unless idle or in error.
    QCoro::Task<> scanForDrives();

    // Starts (or restarts) the status poll loop and the topology loop; the
    // controller's release ends both at once.
    void startPolling();
    // One round of the status poll: TEST UNIT READY of every drive that is
    // neither busy nor mounted (during a test only those on another adapter),
    // acting only on a changed answer.
    QCoro::Task<> backgroundPollCycle();
    // One round of the topology loop: drops the drives whose serial number
    // has gone and scans again when a new one shows up.
    QCoro::Task<> checkTopology();
    // The labels of the flags, in list order.
    static QStringList tapeAlertLabels(const QList<TapeAlertFlag> &flags);

    // ---- Device addresses ----------------------------------------------------
    // A drive is reached by its registry entry ID (SCSI commands), its ITDT
    // device name (behind ITDT's "-f") and its LTFS device index, all linked
    // by the serial number. An empty serial number never matches anything.

    // Applies ITDT's device list: caches each result in `itdtDeviceMap` by
    // serial number and sets the adapter number, HBTL address and (from a
    // "tapeN" name) the LTFS device index of the matching drive, looked up
    // first in the list a running scan builds, then in `drives`.
    void assignDeviceIndexes(const QList<ITDTScanResult> &results);
    // The ITDT device name for one cached entry: the HBTL address for a
    // Thunderbolt or SAS drive whose address is known, else the "tapeN" name.
    // Writes the "device id: " trace line.
    QString itdtDeviceID(const ITDTScanResult &entry, const TapeDrive &drive);
    // The drive's ITDT device name from the cache, else from a new ITDT
    // scan; none (after an error entry) when ITDT does not list the drive.
    QCoro::Task<std::optional<QString>> resolveITDTDevice(TapeDriveRef drive);
    // The same, always from a new ITDT scan and only from its list (never
    // from an entry an earlier scan left): for the runs that erase tapes or
    // flash firmware.
    QCoro::Task<std::optional<QString>> resolveITDTDeviceFresh(TapeDriveRef drive);
    // The drive's LTFS device number from a new ITDT scan, for an LTFS tool
    // (mkltfs, ltfs, ltfsck) about to be started on it: the number of the
    // drive's "tapeN" name in that scan's list (the drive holds it
    // afterwards), with the drive's ITDT device name from the same entry.
    // None (after an error entry) when that list does not name the drive or
    // names it without a number: the number a drive got from an earlier scan
    // may name another drive by now. ITDT numbers the drives it sees in
    // order, so a drive listed before it that left shifts it.
    struct FreshLTFSDevice {
        int index = 0;
        QString itdtDevice;
    };
    QCoro::Task<std::optional<FreshLTFSDevice>> resolveLTFSDeviceIndexFresh(TapeDriveRef drive);
    // The drive's current registry entry ID from a new enumeration, found by
    // serial number; the drive holds it afterwards. None when it is gone.
    QCoro::Task<std::optional<std::uint64_t>> reResolveRegistryEntryID(TapeDriveRef drive);

    // ---- Topology probes ---------------------------------------------------
    // The runs block until the child ends or its time-out (timing record)
    // has passed, then give their neutral value: never on the main thread.
    // They write nothing to the session log.

    // Drive SAS address (upper case, no colons) to its SAS path.
    using SASAddressMap = QMap<QString, SASConnectivityInfo>;
    static constexpr const char *kXtendsancliPath = "/usr/local/libexec/xtendsancli";
    // "/usr/sbin/system_profiler" below the tool root when it exists there,
    // else korvane-system-profiler beside the application.
    static QString systemProfilerPath();
    // The SAS listing ("SPSASDataType"); none when the program cannot be run,
    // times out or writes something that is not UTF-8.
    static std::optional<QString> readSASTopology();
    static SASAddressMap parseSASTopology(const QString &listing);
    // Whether one of the maker's Thunderbolt tape chassis is attached.
    static bool detectThunderboltBridge();
    // The iSCSI bridge's IPv4 address from "xtendsancli listTargetsStatus All".
    static std::optional<QString> readISCSIBridgeAddress(const QString &toolPath);
    // "xtendsancli loginTargets -address ADDRESS All" ended with status 0.
    static bool iscsiLoginTargets(const QString &toolPath, const QString &address);
    // The value of "Tape attribute: NAME = VALUE" in ltfs output (a final
    // full stop removed); none when absent or empty.
    static std::optional<QString> ltfsTapeAttribute(const QString &name, const QString &text);
    // The first drive of the list with the same serial number; none for a
    // drive without one.
    static TapeDriveRef firstDrive(const TapeDrive &withSerialOf, const TapeDriveList &list);
    // ---- Firmware update (operations/firmware_update.cpp) ---------------------
    // A drive is selected and available, ITDT is installed, no tape mounted.
    bool canUpgradeFirmware() const;
    // The selected drive against the manifest: an update waits in
    // `pendingFirmwareUpdate` for the user's confirmation; otherwise the
    // firmware file picker opens.
    QCoro::Task<> checkFirmware();
    // The drives whose update banner shows, with their indexes, in list order.
    QList<QPair<int, TapeDriveRef>> firmwareBannerDrives() const;
    std::optional<QPair<int, TapeDriveRef>> firmwareBannerEntry(int index, const TapeDriveRef &drive) const;
    void dismissFirmwareBanner(const QString &serialNumber, const QString &version);
    // Downloads the confirmed update, checks its SHA-256 and flashes it into
    // the drive it was offered for.
    QCoro::Task<> downloadAndInstallPendingFirmware();
    // Asks the window for the firmware file panel (`firmwareFilePickerRequested`);
    // its answer comes back through `firmwarePickerCompletion`.
    void presentFirmwareFilePicker();
    void firmwarePickerCompletion(const std::optional<QString> &chosenFile);
    // Flashes a local firmware file into the selected drive through ITDT, or
    // into the drive of `drive` when given (the upgrade sheet passes the
    // drive it was opened for): nothing is flashed once that drive is gone.
    QCoro::Task<> upgradeFirmware(QString firmwareFile, std::optional<DriveIdentity> drive = std::nullopt);

    // Stores a new health reading and raises the head-fault alert when the
    // fault is new.
    void applyHealthData(TapeDrive &drive, DriveHealthData reading);
    void checkHeadElementFault(const TapeDrive &drive, const std::optional<DriveHealthData> &previous,
                               const DriveHealthData &reading);
    // Stores the media optimisation state read with a new tape status in the
    // drive's health reading (absent when the drive did not answer), so that
    // the card never shows the state of the tape as it was before.
    static void applyMediaOptimisation(TapeDrive &drive, std::optional<MediaOptimisationStatus> status);

    // ---- Tape operations (operations/) -------------------------------------
    // Action checks of the selected drive: each needs a selected, available
    // drive (no scan, not busy) and a fitting tape status.
    bool canUnloadTape() const;
    bool canUnmountTape() const;
    bool canEjectTape() const;
    bool canFormatTape() const;
    bool canCheckRepairTape() const;
    bool canRetrieveLog() const;
    // Whether quitting must be confirmed: an operation named in `state`, or
    // any drive still busy (two operations on two drives overlap). The
    // question's text, or nothing.
    std::optional<QString> quitWarning() const;

    QCoro::Task<> loadTapeOnly();
    QCoro::Task<> unloadTapeOnly();
    QCoro::Task<> ejectTape();
    // The Mount action: unmounts a mounted tape, asks for a format when a
    // loaded tape has no barcode, else mounts.
    QCoro::Task<> mountSelectedTape();
    QCoro::Task<> mountTape(std::optional<int> driveIndex = std::nullopt);
    QCoro::Task<> unmountTape();
    // Formats the selected drive's tape, or the drive of `drive` when given
    // (the format sheet passes the drive it was opened for).
    QCoro::Task<> formatTape(QString volumeName, QString tapeSerial,
                             std::optional<DriveIdentity> drive = std::nullopt);
    // "Overwrite" of the "Tape Already Formatted" alert: the drive of the
    // refused attempt, wherever it sits now.
    QCoro::Task<> confirmFormatOverwrite();
    // The drive of the latest format attempt (the one the format questions
    // were raised for).
    const std::optional<DriveIdentity> &pendingFormatDrive() const { return questionDrive(Question::format); }
    // One output line of mkltfs: trace, and the progress while the state is
    // still formatting on that drive.
    void applyMkltfsProgress(const QString &line, int driveIndex);
    // Removes a cartridge's LTFS partitions (mkltfs --wipe) inside a caller's
    // operation; true when removed or there were none.
    QCoro::Task<bool> removeLTFSPartition(int deviceIndex, std::uint64_t registryEntryID = 0);
    QCoro::Task<> retrieveLog(std::optional<int> driveIndex = std::nullopt);

    // ---- Drive tests (operations/drive_test_runs.cpp and its neighbours) -------
    // The tests ITDT runs on the selected drive: host validation
    // ("systemtest"), the run test ("standardtest") and the full write
    // ("fullwrite"), each into its own result folder; the head-fault sequence
    // (standard test and drive dump, zipped); Reset TDS ("rmp").

    // The selected drive is available (no scan, not busy), ITDT is installed
    // and the tape is neither loading nor characterising. A mounted tape
    // does not make it false: the runs refuse it themselves.
    bool canRunDriveTest() const;
    // As above for an LTO-9 or LTO-10 drive; the tape plays no part.
    bool canResetTDS() const;

    // The run entries of the test sheet: on the drive of `drive` when given
    // (the sheet passes the drive it was opened for; nothing runs once that
    // drive is gone), else on the selected drive; the flag is the user's
    // word that the tape carries an LTFS partition, which is then removed
    // before the test. A run that finds the cartridge partitioned waits in
    // its pending fields for the wipe-or-cancel answer.
    QCoro::Task<> runHostValidation(bool tapeIsPartitioned, std::optional<DriveIdentity> drive = std::nullopt);
    QCoro::Task<> runRunTest(bool tapeIsPartitioned, std::optional<DriveIdentity> drive = std::nullopt);
    QCoro::Task<> runFullWrite(bool tapeIsPartitioned, std::optional<DriveIdentity> drive = std::nullopt);
    // The partitioned-tape alerts' answers: wipe and run again into the same
    // result folder, or drop the suspended run.
    QCoro::Task<> continueHostValidationAfterWipe();
    QCoro::Task<> continueRunTestAfterWipe();
    QCoro::Task<> continueFullWriteAfterWipe();
    void cancelPartitionedHostValidation();
    void cancelPartitionedRunTest();
    void cancelPartitionedFullWrite();
    // Raises the wipe-failure alert for the drive and ends its test.
    void showWipeFailure(const DriveIdentity &drive, const QString &tag);
    // Standard test and drive dump of the drive of `drive` when given, else
    // of the head-fault drive (else the selected one), both kept in one
    // folder and zipped beside it.
    QCoro::Task<> runHeadFaultSequence(bool tapeIsPartitioned, std::optional<DriveIdentity> drive = std::nullopt);
    // Makes the loaded LTO-9/LTO-10 cartridge of the drive at `driveIndex`
    // (absent: the selected drive) characterise again.
    QCoro::Task<> resetTDS(std::optional<int> driveIndex = std::nullopt);
    // "Reset TDS" of the question: the drive the question was raised for.
    QCoro::Task<> confirmResetTDS();

    // Makes sure the drive holds a loaded cartridge before a test: asks for
    // one when the drive is empty, waits for it and loads it. `ready` false:
    // the test must not go on; `ltfsFormatted`: the cartridge memory holds a
    // barcode and the drive reports the tape loaded. Leaves the drive marked
    // busy when ready.
    struct AutoLoadResult {
        bool ready = false;
        bool ltfsFormatted = false;
        bool operator==(const AutoLoadResult &) const = default;
    };
    QCoro::Task<AutoLoadResult> autoLoadForTest(int driveIndex, QString tag);
    // The insert-tape prompt's answer (true: the tape is in); a second
    // answer, or one without a waiting test, does nothing.
    void answerInsertTapePrompt(bool answer);

    // ITDT's output lines while a test runs, on the main thread: traced,
    // and logged as "  itdt: " lines; the throughput handler turns table
    // rows into formatted log lines and collects them, and drops the
    // table's headings.
    void handleITDTOutputLine(const QString &line);
    void handleThroughputLine(const QString &line, SendableAccumulator &accumulator);
    // The run test's summary: drive, temperatures and fencing thresholds
    // found in ITDT's output, and the result line.
    static QString standardTestSummary(const QString &output, const QString &drive, bool passed, bool crashed,
                                       bool timedOut);
    // The run step and outcome of the run test and the full write, and the
    // outcome of host validation, shared by a run's start and its
    // continuation; the index is the drive's position at the call.
    QCoro::Task<> executeRunTest(QString device, QString resultsDirectory, int driveIndex, QString serialNumber);
    QCoro::Task<> executeFullWrite(QString device, QString resultsDirectory, int driveIndex, QString serialNumber,
                                   std::optional<LTOGeneration> generation);
    void finishHostValidation(const CommandResult &result, int driveIndex, const QString &serialNumber,
                              const QString &resultsDirectory, const std::shared_ptr<SendableAccumulator> &accumulator);
    // The drive a suspended run of `mode` waits for (host validation, run
    // test or full write); kept beside the pending index so that the
    // continuation acts only on that same drive.
    std::optional<DriveIdentity> &suspendedTestDrive(DriveTestMode mode);

signals:
    void changed(const char *field);
    // The window shows the firmware file panel with this title and message.
    void firmwareFilePickerRequested(const QString &title, const QString &message);

private:
    // korvane-ltocheck's number of the drive: by serial number from its own
    // scan, else the LTFS device index; a trace line says which.
    qint64 ltocheckDriveNumber(const TapeDrive &drive, const LtocheckDriveNumbers &numbers);
    // The cartridge memory of the drive under its korvane-ltocheck number in
    // `numbers`. A drive listed before it that leaves during the read moves
    // that number to the next drive: the read is kept only when a new
    // korvane-ltocheck scan after it gives the drive the same number;
    // otherwise nothing, and a warning names the drive.
    QCoro::Task<std::optional<ITDTCommandRunner::MAMAttributes>> fetchCartridgeMemory(TapeDriveRef drive,
                                                                                      LtocheckDriveNumbers numbers);
    // The cartridge memory of the drive through korvane-ltocheck, under the
    // number korvane-ltocheck's own scan gives the drive (as the scan reads it);
    // nothing when that number changed during the read.
    QCoro::Task<std::optional<ITDTCommandRunner::MAMAttributes>> readCartridgeMemory(TapeDriveRef drive);
    // What a rescan keeps from the previous record of the same drive.
    static void carryOver(const TapeDrive &previous, TapeDrive &drive);
    // After a new drive list: the selection moves with the drive that was
    // selected (its record, else its serial number), and is cleared when
    // that drive is gone.
    void followSelection(const TapeDriveRef &previouslySelected);
    // Steps of the scan for one drive.
    QCoro::Task<> readVitalProductData(TapeDriveRef drive, LtocheckDriveNumbers ltocheckNumbers);
    // The scan's firmware status of one drive; without a manifest (the scan
    // loaded it once and got none) the status stays unknown.
    static bool needsFirmwareCheck(const TapeDrive &drive);
    QCoro::Task<> checkFirmwareForScan(TapeDriveRef drive, bool manifestAvailable);
    QCoro::Task<> completeDriveForScan(TapeDriveRef drive, LtocheckDriveNumbers ltocheckNumbers);
    // One scan report: its text made on the main thread, its file written on
    // the background pool; `machine` is what the report says of this machine.
    QCoro::Task<> writeScanReport(TapeDriveRef drive, DriveReportGenerator::Context machine);
    QCoro::Task<TapeStatus> waitWhileLoading(std::uint64_t registryEntryID, QString productID);
    // The scan's reading of one drive: status, identity, health, cartridge memory.
    QCoro::Task<> readDriveForScan(TapeDriveRef drive, LtocheckDriveNumbers ltocheckNumbers);
    // Whether the poll may still write to the drive after an await.
    bool mayPoll(const TapeDriveRef &drive) const;
    QCoro::Task<> pollDrive(TapeDriveRef drive, int index);
    // The drive's entry in the list of a new ITDT scan (applied first); none
    // after an error entry when the list is empty or does not name it.
    QCoro::Task<std::optional<ITDTScanResult>> scanEntryForDrive(TapeDriveRef drive, QString entry,
                                                                 QString tracePrefix);
    // The same, logged as the fresh scan made right before a long run.
    QCoro::Task<std::optional<ITDTScanResult>> freshScanEntryForDrive(TapeDriveRef drive);

    LogManager &log_;
    std::optional<DriveIdentity> questionDrives_[4];
    std::function<QString()> ltfsBasePath_;
    PollTaskBox pollTaskBox_;
    PollTaskBox topologyPollTaskBox_;
    std::function<void(bool)> insertTapeContinuation_;
    // The drive an offered firmware update was checked for.
    struct FirmwareOffer {
        QString serialNumber;
        QString productID;
    };
    std::optional<FirmwareOffer> firmwareOffer_;
    // Drive tests: the drive each suspended run waits for (host validation,
    // run test, full write).
    std::optional<DriveIdentity> suspendedTestDrives_[3];
    QCoro::Task<> reconnectISCSIAfterFirmwareUpgrade(TapeDriveRef drive);
};
