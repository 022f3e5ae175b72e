#include "drive_test_sheet_model.h"

namespace drivetestsheet {

QString testName(DriveTestMode mode)
{
    switch (mode) {
    case DriveTestMode::hostValidation:
        return QStringLiteral("Host Validation");
    case DriveTestMode::runTest:
        return QStringLiteral("Run Test");
    case DriveTestMode::fullWrite:
        return QStringLiteral("Full Write");
    case DriveTestMode::headFaultSequence:
        return QStringLiteral("Head Fault Diagnostics");
    }
    return {};
}

QString headerIcon(DriveTestMode mode)
{
    switch (mode) {
    case DriveTestMode::hostValidation:
        return QStringLiteral("checkmark.shield.fill");
    case DriveTestMode::runTest:
        return QStringLiteral("waveform.badge.magnifyingglass");
    case DriveTestMode::fullWrite:
        return QStringLiteral("arrow.down.to.line.compact");
    case DriveTestMode::headFaultSequence:
        return QStringLiteral("waveform.badge.exclamationmark");
    }
    return {};
}

QString sheetTitle(DriveTestMode mode, const QString &driveDisplayName)
{
    return testName(mode) + QStringLiteral(u" – ") + driveDisplayName;
}

QString startButtonText(DriveTestMode mode)
{
    return QStringLiteral("Start ") + testName(mode);
}

bool asksCharacterisation(std::optional<LTOGeneration> generation)
{
    return generation == LTOGeneration::lto9;
}

CharacterisationState initialCharacterisationState(std::optional<LTOGeneration> generation)
{
    return asksCharacterisation(generation) ? CharacterisationState::unknown : CharacterisationState::notApplicable;
}

bool canStart(const TapeStatus &status, bool dataEraseConfirmed, CharacterisationState characterisation)
{
    return status.kind() != TapeStatus::Kind::mounted && dataEraseConfirmed
           && characterisation != CharacterisationState::inProgress;
}

bool togglesLocked(const TapeStatus &status)
{
    return status.kind() == TapeStatus::Kind::mounted;
}

bool asksWipeConfirmation(bool tapeIsPartitioned, bool tapeIsLTFSFormatted)
{
    return tapeIsPartitioned && tapeIsLTFSFormatted;
}

bool showsAutoDetectedBadge(bool tapeIsPartitioned, bool tapeIsLTFSFormatted)
{
    return tapeIsPartitioned && tapeIsLTFSFormatted;
}

QList<Notice> tapeWarnings(const TapeStatus &status, DriveTestMode mode)
{
    QList<Notice> notices;
    if (status.kind() == TapeStatus::Kind::empty)
        notices << Notice{QStringLiteral("noTapeWarning"), QStringLiteral("externaldrive.badge.exclamationmark"),
                          Tone::red, QStringLiteral("No Tape Inserted"),
                          QStringLiteral("A tape is required. Please insert a blank tape or a tape whose data you are "
                                         "willing to sacrifice for testing.")};
    if (status.kind() == TapeStatus::Kind::mounted)
        notices << Notice{QStringLiteral("mountedWarning"), QStringLiteral("externaldrive.fill.badge.minus"),
                          Tone::orange, QStringLiteral("Tape Currently Mounted"),
                          QStringLiteral("Please unmount the tape before running ") + testName(mode) + u'.'};
    notices << Notice{QStringLiteral("eraseWarning"), QStringLiteral("exclamationmark.triangle.fill"), Tone::red,
                      QStringLiteral("ALL DATA ON THIS TAPE WILL BE PERMANENTLY ERASED"),
                      QStringLiteral("This test writes data across the entire tape. Any existing content will be "
                                     "destroyed. If the tape is LTFS-formatted, its partition will be removed before "
                                     "testing. The tape can be reformatted with LTFS for normal use after testing "
                                     "completes.")};
    return notices;
}

std::optional<Notice> characterisationAdvice(CharacterisationState state)
{
    switch (state) {
    case CharacterisationState::inProgress:
        return Notice{QStringLiteral("characterisingAdvice"), QStringLiteral("hourglass"), Tone::red,
                      QStringLiteral("Characterisation In Progress"),
                      QStringLiteral("The drive is characterising the tape. This can take up to 2 hours. Wait until "
                                     "the display no longer shows 'c', then return to run the test.")};
    case CharacterisationState::unknown:
        return Notice{QStringLiteral("checkDisplayAdvice"), QStringLiteral("questionmark.circle.fill"),
                      Tone::orange, QStringLiteral("Check the Drive Display"),
                      QStringLiteral(u"If the drive shows 'c', characterisation is in progress and you must wait "
                                     u"before testing. If you are unsure, you may proceed — the test will fail safely "
                                     u"if the drive is not ready.")};
    case CharacterisationState::ready:
    case CharacterisationState::notApplicable:
        break;
    }
    return std::nullopt;
}

QList<CharacterisationOption> characterisationOptions()
{
    return {
        {CharacterisationState::ready, QStringLiteral(u"Ready — not showing 'c'"),
         QStringLiteral("The drive is ready for testing.")},
        {CharacterisationState::inProgress, QStringLiteral(u"Showing 'c' — characterisation in progress"),
         std::nullopt},
        {CharacterisationState::unknown, QStringLiteral("I'm not sure"), std::nullopt},
    };
}

QString partitionNote(std::optional<LTOGeneration> generation)
{
    QString note = QStringLiteral("The LTFS partition will be removed before testing begins. All tape data will be "
                                  "erased.");
    if (generation == LTOGeneration::lto9)
        note += QStringLiteral(" For LTO-9, this will trigger re-characterisation (up to 2 hours). You will be "
                               "notified to wait before the test proceeds.");
    return note;
}

QString wipeAlertTitle()
{
    return QStringLiteral("Wipe LTFS Data and Run Test?");
}

QString wipeAlertMessage(const std::optional<QString> &volumeLabel, DriveTestMode mode)
{
    const QString label = volumeLabel && !volumeLabel->isEmpty() ? *volumeLabel : QStringLiteral("unknown");
    return QStringLiteral("Tape \"") + label + QStringLiteral("\" will have its LTFS partition removed before ")
           + testName(mode) + QStringLiteral(" begins. All existing tape content will be permanently erased.\n\n"
                                             "The tape can be reformatted with LTFS after testing completes.");
}

}  // namespace drivetestsheet
