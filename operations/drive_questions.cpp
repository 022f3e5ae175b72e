// The questions of the main window whose answer starts work on a drive: each
// keeps the drive it was raised for, and its answer finds that drive again
// or refuses (see DriveManager::Question).
#include "app/drive_identity.h"
#include "app/drive_manager.h"

const std::optional<DriveIdentity> &DriveManager::questionDrive(Question question) const
{
    return questionDrives_[int(question)];
}

void DriveManager::bindQuestion(Question question, std::optional<DriveIdentity> drive)
{
    questionDrives_[int(question)] = std::move(drive);
}

std::optional<int> DriveManager::questionDriveIndex(Question question, const QString &operation)
{
    return questionDriveIndex(questionDrive(question), operation);
}

std::optional<int> DriveManager::questionDriveIndex(const std::optional<DriveIdentity> &drive, const QString &operation)
{
    if (!drive) {
        log().log(operation + QStringLiteral(": no drive selected."), LogLevel::warning);
        return std::nullopt;
    }
    if (const std::optional<int> index = indexOfDrive(drives(), *drive))
        return index;
    stopOnChangedDrive(operation, driveChangedSinceQuestionAsked());
    return std::nullopt;
}

void DriveManager::stopOnChangedDrive(const QString &operation, const QString &message)
{
    log().log(operation + QStringLiteral(": ") + message, LogLevel::warning);
    setOperationFailureTitle(operation + QStringLiteral(" Stopped"));
    setOperationFailureMessage(message);
    setShowOperationFailure(true);
}

void DriveManager::askResetTDS()
{
    const TapeDriveRef drive = selectedDrive();
    bindQuestion(Question::resetTDS, drive ? std::optional<DriveIdentity>(DriveIdentity::of(drive)) : std::nullopt);
    setShowResetTDSWarning(true);
}

void DriveManager::showUnformattedTape(const DriveIdentity &drive)
{
    bindQuestion(Question::unformattedTape, drive);
    setShowUnformattedTapeAlert(true);
}
