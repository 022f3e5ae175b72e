// What the drive test sheet shows and allows, as plain functions of the
// test, the drive's generation and tape and the user's answers, so every rule
// is testable without a window. The sheet (drive_test_sheet.h) only draws
// these values and calls the run entry of its test.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "device/drive_test_mode.h"
#include "device/drive_types.h"

// What the user says an LTO-9 drive's single-character display shows before
// a test: `notApplicable` for every other drive (the question is not asked),
// `unknown` until answered or when unsure.
enum class CharacterisationState { notApplicable, ready, inProgress, unknown };

namespace drivetestsheet {

// "Host Validation", "Run Test", "Full Write", "Head Fault Diagnostics".
QString testName(DriveTestMode mode);
// The symbol in the sheet's header.
QString headerIcon(DriveTestMode mode);
// "Host Validation – Drive1 (3)".
QString sheetTitle(DriveTestMode mode, const QString &driveDisplayName);
// "Start Host Validation".
QString startButtonText(DriveTestMode mode);

// Whether the characterisation question is asked: LTO-9 only.
bool asksCharacterisation(std::optional<LTOGeneration> generation);
CharacterisationState initialCharacterisationState(std::optional<LTOGeneration> generation);

// Start is possible unless the tape is mounted, the erasure is not
// acknowledged, or the user says the drive is characterising.
bool canStart(const TapeStatus &status, bool dataEraseConfirmed, CharacterisationState characterisation);
// The toggles are locked while the tape is mounted.
bool togglesLocked(const TapeStatus &status);
// Start asks before the run only when the user keeps the partition flag for
// a tape that is detected as LTFS-formatted now.
bool asksWipeConfirmation(bool tapeIsPartitioned, bool tapeIsLTFSFormatted);
// The "Auto-detected" badge beside the partition toggle.
bool showsAutoDetectedBadge(bool tapeIsPartitioned, bool tapeIsLTFSFormatted);

// A framed warning: red for what blocks or destroys, orange for what needs care.
enum class Tone { red, orange };
struct Notice {
    QString name;  // the view's object name
    QString icon;
    Tone tone;
    QString title;
    QString message;
    bool operator==(const Notice &) const = default;
};
// The warnings above the duration, top to bottom: no tape, tape mounted,
// and always the erasure.
QList<Notice> tapeWarnings(const TapeStatus &status, DriveTestMode mode);
// The advice under the characterisation question: none when ready or not asked.
std::optional<Notice> characterisationAdvice(CharacterisationState state);

// One answer of the characterisation question.
struct CharacterisationOption {
    CharacterisationState value;
    QString title;
    std::optional<QString> subtitle;
};
QList<CharacterisationOption> characterisationOptions();

// The note under the partition toggle (while it is on); LTO-9 drives add
// the re-characterisation sentence.
QString partitionNote(std::optional<LTOGeneration> generation);

// The wipe confirmation's title and message, naming the tape's volume label
// ("unknown" without one).
QString wipeAlertTitle();
QString wipeAlertMessage(const std::optional<QString> &volumeLabel, DriveTestMode mode);

}  // namespace drivetestsheet
