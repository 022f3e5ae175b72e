/*
 * Builds the controller. The constructor fills in the default tool locations, records whether ITDT
 * and the LTFS tools are executable, and starts the poll loops that the destructor cancels. The
 * remaining members keep the selection on its drive across new lists. They also guard actions on
 * the selected drive by index bounds, scan state and busy flag, and return the state to idle only
 * for the operation that set it.
 */
#include "drive_manager.h"

#include <QFileInfo>

#include "platform/paths.h"
#include "tools/ltfs_command_runner.h"

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

DriveManager::DriveManager(LogManager &log, QObject *parent)
    : DriveManager(log, Environment{}, parent)
{
}

DriveManager::DriveManager(LogManager &log, Environment environment, QObject *parent)
    : QObject(parent)
    , log_(log)
{
    // Defaults apply only to the fields the caller's Environment leaves empty.
    if (environment.itdtPath.isEmpty())
        environment.itdtPath = QString::fromStdString(korvane::platform::toolPath("/usr/local/bin/itdt-base/itdt"));
    if (!environment.ltfsBasePath)
        environment.ltfsBasePath = &LTFSCommandRunner::ltfsBasePath;
    ltfsBasePath_ = environment.ltfsBasePath;
    setItdtAvailable(isExecutableFile(environment.itdtPath));
    const QString ltfsFolder = environment.ltfsBasePath();
    // LTFS counts as available only when both ltfs and mkltfs are executable in the folder; this
    // is checked once, at construction.
    setLtfsAvailableOnLaunch(isExecutableFile(ltfsFolder + QStringLiteral("/ltfs"))
                             && isExecutableFile(ltfsFolder + QStringLiteral("/mkltfs")));
    // Good news is told only under the title it was raised with.
    connect(this, &DriveManager::changed, this, [this](const char *field) {
        // Field names arrive as `const char *`, and two equal literals need not share an address,
        // so the names are compared by content.
        if (QByteArrayView(field) == QByteArrayView("operationFailureTitle"))
            setOperationFailureIsGoodNews(false);
    });
    startPolling();
}

DriveManager::~DriveManager()
{
    // Both loops end here, before the members their rounds use are destroyed.
    pollTaskBox_.cancel();
    topologyPollTaskBox_.cancel();
}

void DriveManager::setInsertTapeContinuation(std::function<void(bool)> continuation)
{
    const bool had = bool(insertTapeContinuation_);
    insertTapeContinuation_ = std::move(continuation);
    // Emits only when a continuation was set before or is set now; clearing an empty one stays
    // silent.
    if (had || insertTapeContinuation_)
        Q_EMIT changed("insertTapeContinuation");
}

void DriveManager::showOperationNotice(const QString &title, const QString &message)
{
    setOperationFailureTitle(title);
    setOperationFailureMessage(message);
    // The flag must be set after the title, because writing a new title clears it through the
    // `changed` handler.
    setOperationFailureIsGoodNews(true);
    setShowOperationFailure(true);
}

TapeDriveRef DriveManager::selectedDrive() const
{
    const auto index = selectedDriveIndex();
    // An index past the end gives a null drive; for example, index 3 of a three-drive list.
    if (!index || *index < 0 || *index >= drives().size())
        return {};
    return drives().at(*index);
}

void DriveManager::followSelection(const TapeDriveRef &previouslySelected)
{
    std::optional<int> index;
    if (previouslySelected) {
        index = indexOfDrive(drives(), DriveIdentity::of(previouslySelected));
        // When the identity no longer matches, the first drive with the same serial number is
        // taken instead. No match at all clears the selection.
        if (!index && !previouslySelected->serialNumber().isEmpty())
            if (const TapeDriveRef same = firstDrive(*previouslySelected, drives()))
                index = int(drives().indexOf(same));
    }
    setSelectedDriveIndex(index);
}

bool DriveManager::isDriveAvailable(int index) const
{
    if (state().kind == AppState::Kind::scanning)
        return false;
    if (index < 0 || index >= drives().size())
        return false;
    return !drives().at(index)->isBusy();
}

void DriveManager::markBusy(int index, const QString &label)
{
    if (index < 0 || index >= drives().size())
        return;
    drives().at(index)->setIsBusy(true);
    drives().at(index)->setOperationLabel(label);
}

void DriveManager::clearBusy(int index)
{
    if (index < 0 || index >= drives().size())
        return;
    drives().at(index)->setIsBusy(false);
    drives().at(index)->setOperationLabel(QString());
}

bool DriveManager::canMount() const
{
    const TapeDriveRef drive = selectedDrive();
    // A non-null `drive` implies that `selectedDriveIndex` holds a value, so dereferencing it here
    // is sound.
    if (!drive || !ltfsAvailableOnLaunch() || !isDriveAvailable(*selectedDriveIndex()))
        return false;
    const TapeStatus &status = drive->tapeStatus();
    switch (status.kind()) {
    case TapeStatus::Kind::loaded:
    case TapeStatus::Kind::unknown: return true;
    // A not-ready drive whose reason mentions a seated tape may still be mounted.
    case TapeStatus::Kind::notReady: return status.reason().contains(QLatin1String("seated"));
    default: return false;
    }
}

bool DriveManager::canLoadSeatedTape() const
{
    const TapeDriveRef drive = selectedDrive();
    if (!drive || !isDriveAvailable(*selectedDriveIndex()))
        return false;
    const TapeStatus &status = drive->tapeStatus();
    return status.kind() == TapeStatus::Kind::notReady && status.reason().contains(QLatin1String("seated"));
}

void DriveManager::finishOperation(const AppState &operation)
{
    // A progress may have moved on since the operation began: the case and
    // the drive name the operation.
    if (state().kind == operation.kind && state().driveIndex == operation.driveIndex)
        setState(AppState::idle());
}
