// Retrieve Log: the drive's dump through ITDT into a result folder of its own.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "operations/retrieve_log.h"

#include "app/drive_manager.h"
#include "app/work_pools.h"
#include "operations/drive_operation.h"
#include "operations/drive_test_frame.h"
#include "platform/paths.h"
#include "tools/itdt_command_runner.h"

namespace {

// Limit of one ITDT dump, in seconds.
constexpr double kDumpTimeoutSeconds = 300;

}  // namespace

QString retrieveLogFolder(const QString &serialNumber, const QDateTime &now)
{
    const QString name = QString::fromStdString(korvane::platform::sanitizeFileComponent(
        (serialNumber + u'_' + now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))).toStdString()));
    const QString base = QString::fromStdString(korvane::platform::logsRoot()) + QStringLiteral("/RetrieveLog/") + name;
    QString folder = base;
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = base + u'_' + QString::number(n);
    return folder;
}

QCoro::Task<> DriveManager::retrieveLog(std::optional<int> driveIndex)
{
    const auto index = driveIndex ? driveIndex : selectedDriveIndex();
    if (!index || *index < 0 || *index >= drives().size()) {
        log().log(QStringLiteral("Retrieve Log: no drive selected."), LogLevel::warning);
        co_return;
    }
    DriveOperation op(*this, *index);
    TapeDriveRef drive = op.drive();
    if (op.isBusyElsewhere(QStringLiteral("Retrieve Log")))
        co_return;
    if (drive->tapeStatus().kind() == TapeStatus::Kind::mounted) {
        setShowRetrieveLogMountedAlert(true);
        co_return;
    }
    const QString serial = drive->serialNumber();
    log().log(QStringLiteral("Retrieve Log: starting on ") + drive->modelName() + QStringLiteral(" (S/N: ") + serial
                  + QStringLiteral(")..."),
              LogLevel::info, op.tag());
    op.claim(QStringLiteral("Retrieving..."), AppState::Kind::retrievingLog);
    const std::optional<QString> device = co_await resolveITDTDeviceFresh(drive);
    if (!op.isPresent(QStringLiteral("Retrieve Log")))
        co_return;
    if (!device) {
        log().log(QStringLiteral("  Retrieve Log: could not resolve itdt device address."), LogLevel::error);
        co_return;
    }
    log().log(QStringLiteral("  itdt device: ") + *device);

    const QString folder = retrieveLogFolder(serial, QDateTime::currentDateTime());
    if (const QString why = createFolder(folder); !why.isEmpty()) {
        log().log(QStringLiteral("  Failed to create results directory: ") + why, LogLevel::error);
        co_return;
    }
    setRetrieveLogResultsDir(folder);
    log().log(QStringLiteral("  Results directory: ") + folder);
    log().scsi(QStringLiteral("itdt dump: device=") + *device + QStringLiteral(" resultsDir=") + folder);

    QPointer<DriveManager> self(this);
    const QString tapeID = *device;
    // The work item is a named object: a lambda with captured texts built
    // inside the co_await expression is destroyed twice by GCC 12.
    const auto dump = [self, tapeID, folder] {
        return ITDTCommandRunner::runStreamingTest(
            QStringLiteral("dump"), tapeID, folder, kDumpTimeoutSeconds, {}, [self](const QString &line) {
                QMetaObject::invokeMethod(
                    qApp,
                    [self, line] {
                        if (!self)
                            return;
                        self->log().scsi(QStringLiteral("itdt dump: ") + line);
                        if (const QString trimmed = line.trimmed(); !trimmed.isEmpty())
                            self->log().log(QStringLiteral("  itdt: ") + trimmed);
                    },
                    Qt::QueuedConnection);
            });
    };
    const CommandResult result = co_await runInPool(WorkPool::longRunning, dump);
    if (!result.standardOutput.isEmpty())
        log().scsiOutput(QStringLiteral("itdt dump stdout:"), result.standardOutput);
    if (!result.errorOutput.isEmpty())
        log().scsiOutput(QStringLiteral("itdt dump stderr:"), result.errorOutput);
    setRetrieveLogFiles(ITDTCommandRunner::resultFiles(folder));
    // A dump file that holds nothing is no dump: it is listed, but not counted.
    QStringList emptyFiles;
    for (const QString &file : retrieveLogFiles())
        if (QFileInfo(file).size() == 0)
            emptyFiles << file;
    const int files = int(retrieveLogFiles().size() - emptyFiles.size());
    QString summary;
    bool succeeded = false;
    if (result.timedOut) {
        log().log(QStringLiteral("  Retrieve Log timed out."), LogLevel::error);
        summary = QStringLiteral("Log retrieval timed out.\nPartial files may be available in the results folder.");
    } else if (result.exitCode == 0 && files > 0) {
        succeeded = true;
        log().log(QStringLiteral("  Log retrieval complete."), LogLevel::success);
        summary = QStringLiteral("Drive: ") + serial + u'\n' + QString::number(files)
                  + (files == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))
                  + QStringLiteral(" written to results folder.");
    } else if (result.exitCode == 0 && !emptyFiles.isEmpty()) {
        log().log(QStringLiteral("  Dump completed (exit 0) but every dump file in ") + folder
                      + QStringLiteral(" is empty (0 bytes)."),
                  LogLevel::error);
        summary = QStringLiteral("Log retrieval failed: the dump files are empty (0 bytes).\nCheck results folder.");
    } else if (result.exitCode == 0) {
        log().log(QStringLiteral("  Dump completed (exit 0) but no output files found in ") + folder + u'.',
                  LogLevel::error);
        summary = QStringLiteral("Log retrieval completed but no dump files were found.\nCheck results folder.");
    } else if (result.exitCode == -1) {
        log().log(QStringLiteral("  itdt terminated unexpectedly."), LogLevel::error);
        summary = QStringLiteral("Dump tool crashed during log retrieval.\nPartial files may be available.");
    } else {
        log().log(QStringLiteral("  Log retrieval failed (exit ") + QString::number(result.exitCode) + QStringLiteral(")."),
                  LogLevel::error);
        summary = QStringLiteral("Log retrieval failed (exit code ") + QString::number(result.exitCode)
                  + QStringLiteral(").");
    }
    setRetrieveLogSucceeded(succeeded);
    setRetrieveLogSummary(summary);
    for (const QString &file : retrieveLogFiles()) {
        if (emptyFiles.contains(file))
            log().log(QStringLiteral("  ") + QFileInfo(file).fileName() + QStringLiteral(" (empty)"), LogLevel::warning);
        else
            log().log(QStringLiteral("  ") + QFileInfo(file).fileName(), LogLevel::success);
    }
    setShowRetrieveLogResults(true);
}
