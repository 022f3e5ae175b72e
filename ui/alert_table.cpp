// The presentations of the main window: every alert and sheet an operation
// raises through a DriveManager flag, with its title, message and buttons.
#include <QDialog>
#include <QHash>
#include <QUrl>

#include "device/user_settings.h"
#include "ui/alert_host.h"
#include "ui/bool_flag.h"
#include "ui/desktop_services.h"
#include "ui/head_fault_alert_sheet.h"
#include "tools/text_format.h"

namespace {

using Get = const bool &(DriveManager::*)() const;
using Set = void (DriveManager::*)(bool);
using Target = Presentation::Target;

const QString kWipePromptMessage =
    QStringLiteral("The LTFS partition and all data will be permanently erased before the test runs.");

// Starts `operation` on the drive `question` was raised for, found at this
// moment; nothing (the question's refusal) when that drive has gone.
QCoro::Task<> onQuestionDrive(DriveManager &dm, DriveManager::Question question, const QString &name,
                              const DriveOperation &operation)
{
    if (const std::optional<int> index = dm.questionDriveIndex(question, name))
        return operation(*index);
    return []() -> QCoro::Task<> { co_return; }();
}

// A sheet whose feature this build does not have: nothing opens, and the
// log says so (the host then clears the flag).
QDialog *notBuiltIn(LogManager &log, const QString &flag)
{
    log.log(QStringLiteral("This build has no sheet for ") + flag + QStringLiteral("."), LogLevel::warning);
    return nullptr;
}

struct Builder {
    DriveManager *dm;
    LogManager *log;
    WindowHooks *hooks;
    BoolFlag *support;
    QString group;

    std::function<void()> clear(Set set) const
    {
        DriveManager *m = dm;
        return [m, set] { (m->*set)(false); };
    }

    // Clear the flag, then start the operation; empty when it is not built in.
    std::function<void()> clearThenStart(Set set, Operation WindowHooks::*operation) const
    {
        if (!(hooks->*operation))
            return {};
        DriveManager *m = dm;
        Operation op = hooks->*operation;
        return [m, set, op] {
            (m->*set)(false);
            startTask(*m, op);
        };
    }

    // Call a synchronous operation; empty when it is not built in.
    std::function<void()> call(std::function<void()> WindowHooks::*operation) const
    {
        if (!(hooks->*operation))
            return {};
        return hooks->*operation;
    }

    std::function<void()> reveal(Set set, const QString &path) const
    {
        DriveManager *m = dm;
        return [m, set, path] {
            (m->*set)(false);
            desktopServices().reveal(path, m->log());
        };
    }

    std::function<void()> submitToSupport(Set set, std::optional<QString> category) const
    {
        DriveManager *m = dm;
        BoolFlag *flag = support;
        return [m, set, category, flag] {
            (m->*set)(false);
            m->setSupportPreselectCategory(category);
            flag->setValue(true);
        };
    }

    Presentation alert(const char *flag, Get get, Set set, std::function<QString()> title,
                       std::function<QString()> message, std::function<QList<AlertButton>()> buttons) const
    {
        Presentation p;
        DriveManager *m = dm;
        p.flag = QLatin1String(flag);
        p.group = group;
        p.kind = Presentation::Kind::alert;
        p.isPresented = [m, get] { return (m->*get)(); };
        p.writeFalse = [m, set] { (m->*set)(false); };
        p.title = std::move(title);
        p.message = std::move(message);
        p.buttons = std::move(buttons);
        return p;
    }

    Presentation sheet(const char *flag, Get get, Set set, std::function<std::optional<Target>()> target,
                       SheetFactory WindowHooks::*factory, std::optional<DriveTestMode> mode = std::nullopt,
                       bool withFirmwareFile = false) const
    {
        Presentation p;
        DriveManager *m = dm;
        LogManager *l = log;
        WindowHooks *h = hooks;
        p.flag = QLatin1String(flag);
        p.group = group;
        p.kind = Presentation::Kind::sheet;
        p.isPresented = [m, get] { return (m->*get)(); };
        p.writeFalse = [m, set] { (m->*set)(false); };
        p.target = std::move(target);
        const QString flagName = p.flag;
        p.openSheet = [m, l, h, factory, mode, withFirmwareFile, flagName](const Target &t, QWidget *parent) -> QDialog * {
            if (!(h->*factory))
                return notBuiltIn(*l, flagName);
            SheetRequest request{*m, *l, t.drive, t.driveIndex, mode, std::nullopt, parent};
            if (withFirmwareFile)
                request.firmwareFile = m->pendingFirmwareURL();
            return (h->*factory)(request);
        };
        return p;
    }

    std::function<std::optional<Target>()> selectedDrive() const
    {
        DriveManager *m = dm;
        return [m]() -> std::optional<Target> {
            const auto index = m->selectedDriveIndex();
            if (!index || *index < 0 || *index >= m->drives().size())
                return std::nullopt;
            return Target{m->drives().at(*index), *index, true};
        };
    }
};

}  // namespace

QString formatCompleteMessage(const DriveManager &dm)
{
    const TapeDriveRef drive = dm.selectedDrive();
    QString volume = QStringLiteral("New Tape");
    QString driveName = QStringLiteral("the drive");
    if (drive) {
        if (drive->ltfsVolumeName())
            volume = *drive->ltfsVolumeName();
        else if (drive->volumeLabel())
            volume = *drive->volumeLabel();
        driveName = drive->modelName();
    }
    return QStringLiteral("Tape \"") + volume + QStringLiteral("\" on ") + driveName
           + QStringLiteral(" was formatted successfully. Mount it now?");
}

QString firmwareUpdateMessage(const DriveManager &dm)
{
    const auto &pending = dm.pendingFirmwareUpdate();
    if (!pending || pending->kind != FirmwareCheckStatus::Kind::updateAvailable || !pending->entry)
        return {};
    const FirmwareDriveEntry &entry = *pending->entry;
    const long long megabytes = entry.firmware.sizeBytes / 1048576;
    return entry.displayName + QStringLiteral("\n\nInstalled: ") + pending->current + QStringLiteral("\nAvailable: ")
           + pending->latest + QStringLiteral("\nReleased: ") + entry.firmware.releaseDate + QStringLiteral("\n")
           + cFormat("%lld", megabytes) + QStringLiteral(" MB download");
}

QString partitionWipeFailedMessage(const DriveManager &dm)
{
    // The drive the failure was raised for, wherever it sits now; its old place
    // only when no drive was recorded.
    const std::optional<DriveIdentity> &failed = dm.questionDrive(DriveManager::Question::wipeFailed);
    const auto index = failed ? indexOfDrive(dm.drives(), *failed) : dm.wipeFailedDriveIndex();
    if (!index || *index < 0 || *index >= dm.drives().size())
        return QStringLiteral("The LTFS partition could not be removed from the tape. The test cannot proceed.");
    QString message = QStringLiteral(
        "The LTFS partition could not be removed from the tape. The test cannot proceed until the partition is "
        "cleared.");
    const TapeDriveRef &drive = dm.drives().at(*index);
    if (drive->healthData() && drive->healthData()->headFaultSummary())
        message += QStringLiteral("\n\nThis drive has a known head element fault which may be preventing this operation.");
    message += QStringLiteral("\n\nCollecting the drive log may help Korvane Support diagnose the issue.");
    return message;
}

std::optional<QUrl> emailSupportLink(const DriveManager &dm, const QString &supportAddress)
{
    const QString subject =
        QStringLiteral(u"KorvaneZentrel2 head fault diagnostics – ") + dm.headFaultAlertDriveName();
    const QString body = QStringLiteral("Please find the diagnostic ZIP attached.\nDrive: ") + dm.headFaultAlertDriveName()
                         + QStringLiteral("\nFault: ") + dm.headFaultAlertSummary();
    // Everything outside the unreserved characters and the query's own
    // allowed ones is encoded, and always "+", "&" and "=", so the body is
    // never cut at them.
    const QByteArray keep = "!$'()*,/:;?@~";
    const QByteArray encodedSubject = subject.toUtf8().toPercentEncoding(keep);
    const QByteArray encodedBody = body.toUtf8().toPercentEncoding(keep);
    const QString link = QStringLiteral("mailto:") + supportAddress + QStringLiteral("?subject=")
                         + QString::fromLatin1(encodedSubject) + QStringLiteral("&body=")
                         + QString::fromLatin1(encodedBody);
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || supportAddress.isEmpty())
        return std::nullopt;
    return url;
}

QList<Presentation> windowPresentations(DriveManager &driveManager, LogManager &logManager, WindowHooks &hooks,
                                        BoolFlag &showSupportSheet)
{
    QList<Presentation> list;
    DriveManager *dm = &driveManager;
    WindowHooks *h = &hooks;
    Builder b{dm, &logManager, h, &showSupportSheet, QString()};
    using DM = DriveManager;

    // The format group.
    b.group = QStringLiteral("formatSheetsAndAlerts");
    list << b.sheet("showFormatSheet", &DM::showFormatSheet, &DM::setShowFormatSheet, b.selectedDrive(),
                    &WindowHooks::formatSheet);
    list << b.alert(
        "showFormatCompleteOptions", &DM::showFormatCompleteOptions, &DM::setShowFormatCompleteOptions,
        [] { return QStringLiteral("Format Complete"); }, [dm] { return formatCompleteMessage(*dm); },
        [b, dm, h] {
            std::function<void()> mount;
            if (h->mountTape) {
                const DriveOperation op = h->mountTape;
                mount = [dm, op] {
                    dm->setShowFormatCompleteOptions(false);
                    startTask(*dm, [dm, op] {
                        return onQuestionDrive(*dm, DM::Question::format, QStringLiteral("Mount"), op);
                    });
                };
            }
            return QList<AlertButton>{{QStringLiteral("Done"), AlertRole::none, b.clear(&DM::setShowFormatCompleteOptions)},
                                      {QStringLiteral("Mount Tape"), AlertRole::none, mount}};
        });
    list << b.alert(
        "showOperationFailure", &DM::showOperationFailure, &DM::setShowOperationFailure,
        [dm] { return dm->operationFailureTitle(); }, [dm] { return dm->operationFailureMessage(); },
        [b] {
            return QList<AlertButton>{{QStringLiteral("OK"), AlertRole::none, b.clear(&DM::setShowOperationFailure)}};
        });
    list << b.alert(
        "showAlreadyFormattedAlert", &DM::showAlreadyFormattedAlert, &DM::setShowAlreadyFormattedAlert,
        [] { return QStringLiteral("Tape Already Formatted"); },
        [] { return QStringLiteral("This tape is already LTFS-formatted. Overwriting will permanently erase all data."); },
        [b] {
            return QList<AlertButton>{
                {QStringLiteral("Cancel"), AlertRole::cancel, b.clear(&DM::setShowAlreadyFormattedAlert)},
                {QStringLiteral("Overwrite"), AlertRole::destructive,
                 b.clearThenStart(&DM::setShowAlreadyFormattedAlert, &WindowHooks::confirmFormatOverwrite)}};
        });
    list << b.sheet("showCheckRepairSheet", &DM::showCheckRepairSheet, &DM::setShowCheckRepairSheet, b.selectedDrive(),
                    &WindowHooks::checkRepairSheet);

    // The test group.
    b.group = QStringLiteral("testSheetsAndAlerts");
    {
        Presentation insert = b.alert(
            "showInsertTapeAlert", &DM::showInsertTapeAlert, &DM::setShowInsertTapeAlert,
            [dm] { return QStringLiteral(u"Insert Tape — ") + dm->insertTapeAlertDriveLabel(); },
            [] {
                return QStringLiteral(
                    "ALL DATA ON THIS TAPE WILL BE PERMANENTLY ERASED.\n\nThis test writes data across the entire "
                    "tape. Any existing content will be destroyed. Insert a tape you are prepared to erase "
                    "completely.\n\nThe tape will be loaded automatically before the test begins.");
            },
            [h] {
                std::function<void()> no, yes;
                if (h->answerInsertTapePrompt) {
                    const auto answer = h->answerInsertTapePrompt;
                    no = [answer] { answer(false); };
                    yes = [answer] { answer(true); };
                }
                return QList<AlertButton>{{QStringLiteral("Cancel"), AlertRole::cancel, no},
                                          {QStringLiteral("Continue"), AlertRole::destructive, yes}};
            });
        insert.writeFalse = [] {};  // only the waiting test ends the prompt
        list << insert;
    }
    list << b.sheet("showHostValidationSheet", &DM::showHostValidationSheet, &DM::setShowHostValidationSheet,
                    b.selectedDrive(), &WindowHooks::testSheet, DriveTestMode::hostValidation);
    list << b.alert(
        "showHostValidationResults", &DM::showHostValidationResults, &DM::setShowHostValidationResults,
        [] { return QStringLiteral("Host Validation Complete"); }, [dm] { return dm->hostValidationSummary(); },
        [b, dm] {
            QList<AlertButton> buttons;
            if (!dm->hostValidationBLZFiles().isEmpty())
                buttons << AlertButton{QStringLiteral("Show Results in File Manager"), AlertRole::none,
                                       b.reveal(&DM::setShowHostValidationResults, dm->hostValidationBLZFiles().first())};
            buttons << AlertButton{QStringLiteral("Submit to Support"), AlertRole::none,
                                   b.submitToSupport(&DM::setShowHostValidationResults, QStringLiteral("HostValidation"))};
            buttons << AlertButton{QStringLiteral("Done"), AlertRole::none, b.clear(&DM::setShowHostValidationResults)};
            return buttons;
        });
    list << b.alert(
        "showPartitionedTapeAlert", &DM::showPartitionedTapeAlert, &DM::setShowPartitionedTapeAlert,
        [] { return QStringLiteral("Tape is LTFS-Formatted"); }, [] { return kWipePromptMessage; },
        [b] {
            return QList<AlertButton>{
                {QStringLiteral("Cancel"), AlertRole::cancel, b.call(&WindowHooks::cancelPartitionedHostValidation)},
                {QStringLiteral("Wipe and Continue"), AlertRole::destructive,
                 b.clearThenStart(&DM::setShowPartitionedTapeAlert, &WindowHooks::continueHostValidationAfterWipe)}};
        });
    list << b.sheet("showRunTestSheet", &DM::showRunTestSheet, &DM::setShowRunTestSheet, b.selectedDrive(),
                    &WindowHooks::testSheet, DriveTestMode::runTest);
    // The result alerts of run test and full write: at most one reveal button.
    auto resultButtons = [b](Set set, const QStringList &files, const std::optional<QString> &folder,
                             const QString &category) {
        QList<AlertButton> buttons;
        if (!files.isEmpty())
            buttons << AlertButton{QStringLiteral("Show Results in File Manager"), AlertRole::none,
                                   b.reveal(set, files.first())};
        else if (folder)
            buttons << AlertButton{QStringLiteral("Show Results Folder"), AlertRole::none, b.reveal(set, *folder)};
        buttons << AlertButton{QStringLiteral("Submit to Support"), AlertRole::none, b.submitToSupport(set, category)};
        buttons << AlertButton{QStringLiteral("Done"), AlertRole::none, b.clear(set)};
        return buttons;
    };
    list << b.alert(
        "showRunTestResults", &DM::showRunTestResults, &DM::setShowRunTestResults,
        [dm] { return dm->runTestPassed() ? QStringLiteral("Run Test Passed") : QStringLiteral("Run Test Complete"); },
        [dm] { return dm->runTestSummary(); },
        [dm, resultButtons] {
            return resultButtons(&DM::setShowRunTestResults, dm->runTestBLZFiles(), dm->runTestResultsDir(),
                                 QStringLiteral("RunTest"));
        });
    list << b.alert(
        "showRunTestPartitionedAlert", &DM::showRunTestPartitionedAlert, &DM::setShowRunTestPartitionedAlert,
        [] { return QStringLiteral("Tape is LTFS-Formatted"); }, [] { return kWipePromptMessage; },
        [b] {
            return QList<AlertButton>{
                {QStringLiteral("Cancel"), AlertRole::cancel, b.call(&WindowHooks::cancelPartitionedRunTest)},
                {QStringLiteral("Wipe and Continue"), AlertRole::destructive,
                 b.clearThenStart(&DM::setShowRunTestPartitionedAlert, &WindowHooks::continueRunTestAfterWipe)}};
        });

    // The maintenance group.
    b.group = QStringLiteral("maintenanceAlerts");
    list << b.sheet("showFullWriteSheet", &DM::showFullWriteSheet, &DM::setShowFullWriteSheet, b.selectedDrive(),
                    &WindowHooks::testSheet, DriveTestMode::fullWrite);
    list << b.alert(
        "showFullWriteResults", &DM::showFullWriteResults, &DM::setShowFullWriteResults,
        [dm] { return dm->fullWritePassed() ? QStringLiteral("Full Write Passed") : QStringLiteral("Full Write Complete"); },
        [dm] { return dm->fullWriteSummary(); },
        [dm, resultButtons] {
            return resultButtons(&DM::setShowFullWriteResults, dm->fullWriteBLZFiles(), dm->fullWriteResultsDir(),
                                 QStringLiteral("FullWrite"));
        });
    list << b.alert(
        "showFullWritePartitionedAlert", &DM::showFullWritePartitionedAlert, &DM::setShowFullWritePartitionedAlert,
        [] { return QStringLiteral("Tape is LTFS-Formatted"); }, [] { return kWipePromptMessage; },
        [b] {
            return QList<AlertButton>{
                {QStringLiteral("Cancel"), AlertRole::cancel, b.call(&WindowHooks::cancelPartitionedFullWrite)},
                {QStringLiteral("Wipe and Continue"), AlertRole::destructive,
                 b.clearThenStart(&DM::setShowFullWritePartitionedAlert, &WindowHooks::continueFullWriteAfterWipe)}};
        });
    list << b.alert(
        "showRetrieveLogMountedAlert", &DM::showRetrieveLogMountedAlert, &DM::setShowRetrieveLogMountedAlert,
        [] { return QStringLiteral("Tape is Mounted"); },
        [] { return QStringLiteral("Please unmount the tape before retrieving the drive log."); },
        [b] {
            return QList<AlertButton>{{QStringLiteral("OK"), AlertRole::none, b.clear(&DM::setShowRetrieveLogMountedAlert)}};
        });
    list << b.alert(
        "showRetrieveLogResults", &DM::showRetrieveLogResults, &DM::setShowRetrieveLogResults,
        [dm] {
            return dm->retrieveLogSucceeded() ? QStringLiteral("Log Retrieved") : QStringLiteral("Log Retrieval Failed");
        },
        [dm] { return dm->retrieveLogSummary(); },
        [b, dm] {
            QList<AlertButton> buttons;
            if (const auto &folder = dm->retrieveLogResultsDir()) {
                const QString item = dm->retrieveLogFiles().isEmpty() ? *folder : dm->retrieveLogFiles().first();
                buttons << AlertButton{QStringLiteral("Show in File Manager"), AlertRole::none,
                                       b.reveal(&DM::setShowRetrieveLogResults, item)};
            }
            // Offered whatever the outcome: a failed dump is when support is
            // wanted, and the bundle carries the session log with it.
            buttons << AlertButton{QStringLiteral("Submit to Support"), AlertRole::none,
                                   b.submitToSupport(&DM::setShowRetrieveLogResults, QStringLiteral("RetrieveLog"))};
            buttons << AlertButton{QStringLiteral("Done"), AlertRole::none, b.clear(&DM::setShowRetrieveLogResults)};
            return buttons;
        });
    list << b.alert(
        "showUnformattedTapeAlert", &DM::showUnformattedTapeAlert, &DM::setShowUnformattedTapeAlert,
        [] { return QStringLiteral("Tape Not Formatted"); },
        [] {
            return QStringLiteral("This tape does not appear to be LTFS formatted. Use Format Tape to write an LTFS "
                                  "partition before mounting.");
        },
        [b, dm, h] {
            std::function<void()> formatNow;
            if (h->formatSheet)
                formatNow = [dm] {
                    dm->setShowUnformattedTapeAlert(false);
                    // The format sheet of the drive the mount found unformatted.
                    const auto index = dm->questionDriveIndex(DM::Question::unformattedTape, QStringLiteral("Format"));
                    if (!index)
                        return;
                    dm->setSelectedDriveIndex(*index);
                    dm->setShowFormatSheet(true);
                };
            return QList<AlertButton>{{QStringLiteral("Format Now"), AlertRole::none, formatNow},
                                      {QStringLiteral("Cancel"), AlertRole::cancel, b.clear(&DM::setShowUnformattedTapeAlert)}};
        });
    list << b.alert(
        "showResetTDSWarning", &DM::showResetTDSWarning, &DM::setShowResetTDSWarning,
        [] { return QStringLiteral("Reset TDS - Are You Sure?"); },
        [] {
            return QStringLiteral(
                "This will trigger media characterisation on the drive, which takes up to 2 hours. The drive SCD "
                "will display 'c' during this process. Any tape in the drive will be rewound and the LTFS partition "
                "will be removed.\n\nOnly proceed if instructed by Korvane support.");
        },
        [b] {
            return QList<AlertButton>{
                {QStringLiteral("Cancel"), AlertRole::cancel, b.clear(&DM::setShowResetTDSWarning)},
                {QStringLiteral("Reset TDS"), AlertRole::destructive,
                 b.clearThenStart(&DM::setShowResetTDSWarning, &WindowHooks::resetTDS)}};
        });
    list << b.alert(
        "showResetTDSResults", &DM::showResetTDSResults, &DM::setShowResetTDSResults,
        [] { return QStringLiteral("Reset TDS Complete"); }, [dm] { return dm->resetTDSSummary(); },
        [b] { return QList<AlertButton>{{QStringLiteral("Done"), AlertRole::none, b.clear(&DM::setShowResetTDSResults)}}; });

    // The firmware group.
    b.group = QStringLiteral("firmwareAlerts");
    {
        Presentation p;
        p.flag = QStringLiteral("pendingFirmwareUpdate");
        p.group = b.group;
        p.kind = Presentation::Kind::alert;
        p.isPresented = [dm] {
            const auto &pending = dm->pendingFirmwareUpdate();
            return pending && pending->kind == FirmwareCheckStatus::Kind::updateAvailable;
        };
        p.writeFalse = [] {};  // only the buttons and the download end it
        p.title = [] { return QStringLiteral("Firmware Update Available"); };
        p.message = [dm] { return firmwareUpdateMessage(*dm); };
        p.buttons = [dm, h] {
            std::function<void()> install, manual;
            if (h->downloadAndInstallPendingFirmware) {
                const Operation op = h->downloadAndInstallPendingFirmware;
                install = [dm, op] { startTask(*dm, op); };
            }
            if (h->presentFirmwareFilePicker) {
                const auto picker = h->presentFirmwareFilePicker;
                manual = [dm, picker] {
                    dm->setPendingFirmwareUpdate(std::nullopt);
                    picker();
                };
            }
            return QList<AlertButton>{{QStringLiteral("Download & Install"), AlertRole::destructive, install},
                                      {QStringLiteral("Choose File Manually"), AlertRole::none, manual},
                                      {QStringLiteral("Cancel"), AlertRole::cancel,
                                       [dm] { dm->setPendingFirmwareUpdate(std::nullopt); }}};
        };
        list << p;
    }
    {
        Presentation p = b.sheet("showFirmwareUpgradeSheet", &DM::showFirmwareUpgradeSheet,
                                 &DM::setShowFirmwareUpgradeSheet, b.selectedDrive(), &WindowHooks::firmwareUpgradeSheet,
                                 std::nullopt, true);
        const auto selected = p.target;
        p.target = [dm, selected]() -> std::optional<Target> {
            if (!dm->pendingFirmwareURL())
                return std::nullopt;
            return selected();
        };
        list << p;
    }
    list << b.alert(
        "showFirmwareUpgradeResults", &DM::showFirmwareUpgradeResults, &DM::setShowFirmwareUpgradeResults,
        [dm] {
            // A flash the drive refused, or that failed in any step, is not
            // told under a success title.
            return dm->firmwareUpgradeSucceeded() ? QStringLiteral("Firmware Update Complete")
                                                  : QStringLiteral("Firmware Update Failed");
        },
        [dm] { return dm->firmwareUpgradeSummary(); },
        [b, dm] {
            DriveManager *m = dm;
            return QList<AlertButton>{
                {QStringLiteral("Scan for Drives"), AlertRole::none,
                 [m] {
                     m->setShowFirmwareUpgradeResults(false);
                     startTask(*m, [m] { return m->scanForDrives(); });
                 }},
                {QStringLiteral("Submit to Support"), AlertRole::none,
                 b.submitToSupport(&DM::setShowFirmwareUpgradeResults, QStringLiteral("FirmwareUpgrade"))},
                {QStringLiteral("Done"), AlertRole::none, b.clear(&DM::setShowFirmwareUpgradeResults)}};
        });
    {
        Presentation p;
        p.flag = QStringLiteral("firmwareDownloadError");
        p.group = b.group;
        p.kind = Presentation::Kind::alert;
        p.isPresented = [dm] { return dm->firmwareDownloadError().has_value(); };
        p.writeFalse = [dm] { dm->setFirmwareDownloadError(std::nullopt); };
        p.title = [] { return QStringLiteral("Firmware Download Failed"); };
        p.message = [dm] { return dm->firmwareDownloadError().value_or(QStringLiteral("Unknown error")); };
        p.buttons = [dm, h] {
            std::function<void()> manual;
            if (h->presentFirmwareFilePicker) {
                const auto picker = h->presentFirmwareFilePicker;
                manual = [dm, picker] {
                    dm->setFirmwareDownloadError(std::nullopt);
                    picker();
                };
            }
            return QList<AlertButton>{{QStringLiteral("Choose File Manually"), AlertRole::none, manual},
                                      {QStringLiteral("OK"), AlertRole::cancel,
                                       [dm] { dm->setFirmwareDownloadError(std::nullopt); }}};
        };
        list << p;
    }

    // The head-fault group.
    b.group = QStringLiteral("headFaultAlerts");
    {
        Presentation p;
        p.flag = QStringLiteral("showHeadFaultAlert");
        p.group = b.group;
        p.kind = Presentation::Kind::sheet;
        p.isPresented = [dm] { return dm->showHeadFaultAlert(); };
        p.writeFalse = [dm] { dm->setShowHeadFaultAlert(false); };
        p.target = [] { return std::optional<Target>(Target{nullptr, -1, false}); };
        p.openSheet = [dm](const Target &, QWidget *parent) -> QDialog * {
            return new HeadFaultAlertSheet(dm->headFaultAlertDriveSerial(), dm->headFaultAlertDriveName(),
                                           dm->headFaultAlertSummary(), *dm, parent);
        };
        list << p;
    }
    {
        Presentation p = b.sheet("showHeadFaultRunTestSheet", &DM::showHeadFaultRunTestSheet,
                                 &DM::setShowHeadFaultRunTestSheet, {}, &WindowHooks::testSheet,
                                 DriveTestMode::headFaultSequence);
        p.target = [dm]() -> std::optional<Target> {
            const auto index = dm->headFaultAlertDriveIndex() ? dm->headFaultAlertDriveIndex() : dm->selectedDriveIndex();
            if (!index || *index < 0 || *index >= dm->drives().size())
                return std::nullopt;
            return Target{dm->drives().at(*index), *index, false};
        };
        list << p;
    }
    list << b.alert(
        "showHeadFaultSequenceResults", &DM::showHeadFaultSequenceResults, &DM::setShowHeadFaultSequenceResults,
        [] { return QStringLiteral("Head Fault Diagnostics Complete"); },
        [dm] { return dm->headFaultSequenceSummary(); },
        [b, dm] {
            QList<AlertButton> buttons;
            if (const auto &zip = dm->headFaultSequenceZipURL()) {
                buttons << AlertButton{QStringLiteral("Show ZIP in File Manager"), AlertRole::none,
                                       b.reveal(&DM::setShowHeadFaultSequenceResults, *zip)};
                buttons << AlertButton{QStringLiteral("Email Support"), AlertRole::none, [dm] {
                                           dm->setShowHeadFaultSequenceResults(false);
                                           if (const auto link = emailSupportLink(*dm, supportEmailAddress()))
                                               desktopServices().openUrl(*link);
                                       }};
            }
            buttons << AlertButton{QStringLiteral("Submit to Support"), AlertRole::none,
                                   b.submitToSupport(&DM::setShowHeadFaultSequenceResults, std::nullopt)};
            buttons << AlertButton{QStringLiteral("Done"), AlertRole::none, b.clear(&DM::setShowHeadFaultSequenceResults)};
            return buttons;
        });
    list << b.alert(
        "showWipeFailedAlert", &DM::showWipeFailedAlert, &DM::setShowWipeFailedAlert,
        [] { return QStringLiteral("Partition Wipe Failed"); }, [dm] { return partitionWipeFailedMessage(*dm); },
        [b, dm, h] {
            std::function<void()> retrieve;
            if (h->retrieveLog) {
                const DriveOperation op = h->retrieveLog;
                retrieve = [dm, op] {
                    dm->setShowWipeFailedAlert(false);
                    const std::optional<DriveIdentity> &drive = dm->questionDrive(DM::Question::wipeFailed);
                    if (const auto index = drive ? indexOfDrive(dm->drives(), *drive) : std::nullopt)
                        dm->setSelectedDriveIndex(*index);
                    startTask(*dm, [dm, op] {
                        return onQuestionDrive(*dm, DM::Question::wipeFailed, QStringLiteral("Retrieve Log"), op);
                    });
                };
            }
            return QList<AlertButton>{{QStringLiteral("Retrieve Log"), AlertRole::none, retrieve},
                                      {QStringLiteral("Done"), AlertRole::cancel, b.clear(&DM::setShowWipeFailedAlert)}};
        });

    // The support sheet, owned by the window.
    b.group = QStringLiteral("supportSheet");
    {
        Presentation p;
        BoolFlag *flag = &showSupportSheet;
        p.flag = QStringLiteral("showSupportSheet");
        p.group = b.group;
        p.kind = Presentation::Kind::sheet;
        p.isPresented = [flag] { return flag->value(); };
        p.writeFalse = [flag] { flag->setValue(false); };
        p.target = [] { return std::optional<Target>(Target{nullptr, -1, false}); };
        LogManager *log = &logManager;
        p.openSheet = [dm, log, h](const Target &, QWidget *parent) -> QDialog * {
            if (!h->supportSheet)
                return notBuiltIn(*log, QStringLiteral("showSupportSheet"));
            return h->supportSheet(SheetRequest{*dm, *log, nullptr, -1, std::nullopt, std::nullopt, parent});
        };
        list << p;
    }

    // The icon of each result and failure alert; prompts take theirs from
    // their buttons.
    const auto passed = [](const bool &(DM::*get)() const, DM *m) {
        return [m, get] { return (m->*get)() ? AlertIcon::success : AlertIcon::warning; };
    };
    const auto fixed = [](AlertIcon icon) { return [icon] { return icon; }; };
    const QHash<QString, std::function<AlertIcon()>> icons{
        {QStringLiteral("showFormatCompleteOptions"), fixed(AlertIcon::success)},
        {QStringLiteral("showOperationFailure"),
         [dm] { return dm->operationFailureIsGoodNews() ? AlertIcon::success : AlertIcon::failure; }},
        {QStringLiteral("showHostValidationResults"), passed(&DM::hostValidationPassed, dm)},
        {QStringLiteral("showRunTestResults"), passed(&DM::runTestPassed, dm)},
        {QStringLiteral("showFullWriteResults"), passed(&DM::fullWritePassed, dm)},
        {QStringLiteral("showRetrieveLogResults"),
         [dm] { return dm->retrieveLogSucceeded() ? AlertIcon::success : AlertIcon::failure; }},
        {QStringLiteral("showResetTDSResults"), passed(&DM::resetTDSSucceeded, dm)},
        {QStringLiteral("showFirmwareUpgradeResults"),
         [dm] { return dm->firmwareUpgradeSucceeded() ? AlertIcon::success : AlertIcon::failure; }},
        {QStringLiteral("firmwareDownloadError"), fixed(AlertIcon::failure)},
        {QStringLiteral("showHeadFaultSequenceResults"), passed(&DM::headFaultSequenceTestPassed, dm)},
        {QStringLiteral("showWipeFailedAlert"), fixed(AlertIcon::failure)},
    };
    for (Presentation &p : list)
        if (const auto it = icons.constFind(p.flag); it != icons.constEnd())
            p.icon = *it;
    return list;
}
