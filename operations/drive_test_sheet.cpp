/*
 * A fixed-width modal dialog that sets up one drive test: it shows the drive's details, the tape
 * warnings, the expected duration, the LTO-9 characterisation question, the LTFS partition toggle
 * and the erase acknowledgement. The user's answers live in four fields: the characterisation
 * state, the erase flag, the partition flag and the drive-changed flag. Each setter, and each
 * relevant change signal from the drive, calls refresh, which rewrites every shown value and
 * enables Start through canStart. Start checks the drive again, asks for a wipe confirmation when
 * needed, then accepts the dialog and launches the run through the stored entry.
 */
#include "drive_test_sheet.h"

#include <QAbstractButton>
#include <algorithm>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "operations/sheet_parts.h"
#include "ui/alert_dialog.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/window_hooks.h"

using kit::SemanticColor;
using namespace drivetestsheet;

namespace {

// Both the dialog's fixed width and the width at which sizeHint measures the content's height.
constexpr int kSheetWidth = 520;
constexpr int kInfoLabelWidth = 44;

// Only the red tone maps to red; every other tone is shown in orange.
QColor toneColor(Tone tone)
{
    return kit::color(tone == Tone::red ? SemanticColor::red : SemanticColor::orange);
}

QWidget *noticeWidget(const Notice &notice)
{
    QWidget *box = sheetparts::notice(notice.icon, toneColor(notice.tone), notice.title, notice.message, 0.08, 0.3);
    // Named after the notice, so each box can be found by that name.
    box->setObjectName(notice.name);
    return box;
}

// Feeds the answer rows' object names; a value not covered by the switch gives an empty name.
QString characterisationName(CharacterisationState state)
{
    switch (state) {
    case CharacterisationState::notApplicable:
        return QStringLiteral("notApplicable");
    case CharacterisationState::ready:
        return QStringLiteral("ready");
    case CharacterisationState::inProgress:
        return QStringLiteral("inProgress");
    case CharacterisationState::unknown:
        return QStringLiteral("unknown");
    }
    return {};
}

// One answer of the characterisation question: a plain, borderless button
// holding the radio mark and the texts, as large as they need.
class AnswerRow : public QAbstractButton {
public:
    AnswerRow(const CharacterisationOption &option, QWidget *parent)
        : QAbstractButton(parent)
    {
        // For example, the ready option's row is named "testSheet.answer.ready".
        setObjectName(QStringLiteral("testSheet.answer.") + characterisationName(option.value));
        setText(option.title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        mark = new QLabel(this);
        mark->setObjectName(QStringLiteral("radioMark"));
        mark->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        row->addWidget(mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *title = kit::textLabel(option.title, kit::systemFont(13), kit::color(SemanticColor::label), this);
        title->setWordWrap(true);
        texts->addWidget(title);
        if (option.subtitle) {
            QLabel *subtitle =
                kit::textLabel(*option.subtitle, kit::systemFont(11), kit::color(SemanticColor::secondaryLabel), this);
            subtitle->setWordWrap(true);
            texts->addWidget(subtitle);
        }
        row->addLayout(texts, 1);
        // Clicks on the labels pass through to the row itself, so the whole row acts as one
        // button.
        for (QLabel *label : findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Shows the filled or the empty circle in accent or secondary colour, records that symbol's
    // name in the "symbol" property and checks the button to match.
    void setSelected(bool selected)
    {
        const QString symbol = selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle");
        mark->setPixmap(kit::pixmap(symbol, 14, kit::color(selected ? SemanticColor::accent : SemanticColor::secondaryLabel),
                                    devicePixelRatioF()));
        mark->setProperty("symbol", symbol);
        setChecked(selected);
    }

    // The size comes from the row's layout, and height-for-width lets the wrapped texts take the
    // height they need at the width they are given.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

    QLabel *mark = nullptr;

protected:
    // Overridden to paint nothing, since QAbstractButton's paintEvent is pure virtual; only the
    // child labels are visible.
    void paintEvent(QPaintEvent *) override {}
};

QLabel *infoValue(QGroupBox *box, const QString &label, const QString &name)
{
    // The row starts with an empty value; refresh fills it in. The value label is looked up by the
    // given object name, and the result is null if infoRow names none that way.
    QWidget *row = sheetparts::infoRow(label, QString(), kInfoLabelWidth, name, box);
    box->layout()->addWidget(row);
    return row->findChild<QLabel *>(name);
}

// Starts the run once the sheet has gone; the parameters live in the
// coroutine's own frame.
QCoro::Task<> runAfterSheet(QPointer<DriveManager> manager, HostValidationSheet::RunEntry entry, bool partitioned,
                            DriveIdentity drive)
{
    // Does nothing if the manager has been destroyed or the entry is empty.
    if (manager && entry)
        co_await entry(*manager, partitioned, std::move(drive));
}

}  // namespace

// The partition flag starts out from the drive's LTFS detection, and the characterisation answer
// starts out from the drive's generation.
HostValidationSheet::HostValidationSheet(TapeDriveRef drive, int driveIndex, DriveManager &driveManager,
                                         DriveTestMode mode, RunEntry runEntry, QWidget *parent)
    : QDialog(parent)
    , drive_(std::move(drive))
    , driveIndex_(driveIndex)
    , driveManager_(driveManager)
    , mode_(mode)
    , runEntry_(std::move(runEntry))
    , identity_(DriveIdentity::of(drive_))
    , characterisationState_(initialCharacterisationState(drive_ ? drive_->generation() : std::nullopt))
    , tapeIsPartitioned_(drive_ && drive_->isLTFSFormatted())
{
    setObjectName(QStringLiteral("HostValidationSheet"));
    setWindowTitle(testName(mode_));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kSheetWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Without a drive the dialog stays empty and none of the member widgets are made; refresh,
    // sizeHint and canStart each check for this case.
    if (!drive_)
        return;

    QWidget *header = sheetparts::header(headerIcon(mode_), kit::color(SemanticColor::blue), QString());
    // The header's title label, found by its object name; refresh sets its text.
    title_ = header->findChild<QLabel *>(QStringLiteral("sheet.title"));
    column->addWidget(header);
    column->addWidget(kit::hairline(Qt::Horizontal));

    auto *scroll = scroll_ = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(20);

    // The drive.
    auto *driveBox = new QGroupBox(QStringLiteral("Drive"), content);
    driveBox->setObjectName(QStringLiteral("testSheet.driveGroup"));
    auto *rows = new QVBoxLayout(driveBox);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(6);
    model_ = infoValue(driveBox, QStringLiteral("Model"), QStringLiteral("testSheet.model"));
    serial_ = infoValue(driveBox, QStringLiteral("S/N"), QStringLiteral("testSheet.serial"));
    firmware_ = infoValue(driveBox, QStringLiteral("F/W"), QStringLiteral("testSheet.firmware"));
    status_ = infoValue(driveBox, QStringLiteral("Status"), QStringLiteral("testSheet.status"));
    body->addWidget(driveBox);

    // The warnings about the tape.
    // The warnings about the tape: every one the sheet can show, in order;
    // the drive's status decides which are visible.
    QList<Notice> possible = tapeWarnings(TapeStatus::empty(), mode_);
    // The first warning for a mounted tape goes in at position 1, after the first empty-tape
    // warning. refreshWarnings shows each box whose notice equals one wanted for the current
    // status.
    possible.insert(1, tapeWarnings(TapeStatus::mounted(QString()), mode_).first());
    for (const Notice &notice : possible) {
        QWidget *box = noticeWidget(notice);
        body->addWidget(box);
        warningBoxes_.append({notice, box});
    }

    // How long the test takes.
    const bool long_ = mode_ == DriveTestMode::fullWrite;
    auto *durationRow = new QHBoxLayout;
    durationRow->setSpacing(8);
    durationRow->addWidget(sheetparts::symbol(QStringLiteral("clock.fill"), 13,
                                              kit::color(long_ ? SemanticColor::orange : SemanticColor::blue)),
                           0, Qt::AlignTop);
    auto *durationTexts = new QVBoxLayout;
    durationTexts->setSpacing(3);
    duration_ = kit::textLabel(QString(), kit::systemFont(13, QFont::Medium),
                               kit::color(long_ ? SemanticColor::orange : SemanticColor::label));
    duration_->setObjectName(QStringLiteral("testSheet.duration"));
    durationTexts->addWidget(duration_);
    QLabel *durationNote = kit::textLabel(QStringLiteral("Do not eject the tape or quit the app while the test is running."),
                                          kit::systemFont(12), kit::color(SemanticColor::secondaryLabel));
    durationNote->setWordWrap(true);
    durationTexts->addWidget(durationNote);
    durationRow->addLayout(durationTexts, 1);
    body->addLayout(durationRow);

    // The LTO-9 characterisation question.
    characterisationGroup_ = new QWidget(content);
    characterisationGroup_->setObjectName(QStringLiteral("testSheet.characterisationGroup"));
    {
        auto *group = new QVBoxLayout(characterisationGroup_);
        group->setContentsMargins(0, 0, 0, 0);
        group->setSpacing(6);
        auto *label = new QHBoxLayout;
        label->setSpacing(6);
        label->addWidget(sheetparts::symbol(QStringLiteral("cpu"), 12, kit::color(SemanticColor::label)));
        label->addWidget(kit::textLabel(QStringLiteral("LTO-9 Characterisation"), kit::systemFont(12, QFont::Medium),
                                        kit::color(SemanticColor::label)));
        label->addStretch(1);
        group->addLayout(label);
        auto *box = new kit::RoundedBox(8, characterisationGroup_);
        auto *section = new QVBoxLayout(box);
        section->setContentsMargins(12, 12, 12, 12);
        section->setSpacing(12);

        auto *explanation = new QHBoxLayout;
        explanation->setSpacing(8);
        explanation->addWidget(sheetparts::symbol(QStringLiteral("info.circle.fill"), 13, kit::color(SemanticColor::blue)),
                               0, Qt::AlignTop);
        auto *explanationTexts = new QVBoxLayout;
        explanationTexts->setSpacing(4);
        explanationTexts->addWidget(kit::textLabel(QStringLiteral("LTO-9 Tape Characterisation"),
                                                   kit::systemFont(13, QFont::DemiBold), kit::color(SemanticColor::label)));
        QLabel *explanationText = kit::textLabel(
            QStringLiteral("LTO-9 drives characterise (optimise) new or freshly formatted tapes before use. During "
                           "characterisation, the drive's Single Character Display (SCD) shows a lower-case 'c'. The "
                           "test cannot run until characterisation is complete, which can take up to 2 hours."),
            kit::systemFont(12), kit::color(SemanticColor::secondaryLabel));
        explanationText->setWordWrap(true);
        explanationTexts->addWidget(explanationText);
        explanation->addLayout(explanationTexts, 1);
        section->addLayout(explanation);
        section->addWidget(kit::hairline(Qt::Horizontal));
        section->addWidget(kit::textLabel(QStringLiteral("What does the drive's display currently show?"),
                                          kit::systemFont(13, QFont::Medium), kit::color(SemanticColor::label)));
        auto *answers = new QVBoxLayout;
        answers->setSpacing(8);
        // One row for each option, and a click stores that option's value. radioMarks_ keeps each
        // row's mark, through which refreshCharacterisation reaches the row again.
        for (const CharacterisationOption &option : characterisationOptions()) {
            auto *row = new AnswerRow(option, box);
            const CharacterisationState value = option.value;
            connect(row, &QAbstractButton::clicked, this, [this, value] { setCharacterisationState(value); });
            answers->addWidget(row);
            radioMarks_.append({value, row->mark});
        }
        section->addLayout(answers);
        for (CharacterisationState state : {CharacterisationState::inProgress, CharacterisationState::unknown}) {
            // Dereferenced without a check, so these two states must always have advice.
            const Notice advice = *characterisationAdvice(state);
            QWidget *box = noticeWidget(advice);
            section->addWidget(box);
            adviceBoxes_.append({advice, box});
        }
        group->addWidget(box);
    }
    body->addWidget(characterisationGroup_);

    // Whether the tape carries an LTFS partition.
    auto *partition = new QVBoxLayout;
    partition->setSpacing(6);
    auto *toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(8);
    partitionToggle_ = new QCheckBox(QStringLiteral("This tape is LTFS-formatted (partitioned)"), content);
    partitionToggle_->setObjectName(QStringLiteral("testSheet.partitionToggle"));
    partitionToggle_->setFont(kit::systemFont(13));
    toggleRow->addWidget(partitionToggle_);
    badge_ = kit::textLabel(QStringLiteral("Auto-detected"), kit::systemFont(10, QFont::Medium),
                            kit::color(SemanticColor::orange), content);
    badge_->setObjectName(QStringLiteral("testSheet.autoDetectedBadge"));
    badge_->setContentsMargins(6, 2, 6, 2);
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; }")
                              .arg(kit::css(kit::color(SemanticColor::orange)),
                                   kit::css(kit::color(SemanticColor::orange, 0.15))));
    toggleRow->addWidget(badge_);
    toggleRow->addStretch(1);
    partition->addLayout(toggleRow);
    partitionNote_ = kit::textLabel(QString(), kit::systemFont(11), kit::color(SemanticColor::secondaryLabel), content);
    partitionNote_->setObjectName(QStringLiteral("testSheet.partitionNote"));
    partitionNote_->setWordWrap(true);
    partitionNote_->setContentsMargins(22, 0, 0, 0);
    partition->addWidget(partitionNote_);
    body->addLayout(partition);
    body->addStretch(1);

    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // The refusal of a Start that found the drive changed, beside the buttons.
    driveChangedBox_ = new QWidget;
    auto *refusal = new QVBoxLayout(driveChangedBox_);
    refusal->setContentsMargins(24, 12, 24, 12);
    refusal->addWidget(noticeWidget({QStringLiteral("testSheet.driveChanged"), QStringLiteral("exclamationmark.triangle.fill"),
                                     Tone::red, QStringLiteral("Drive Changed"), driveChangedSinceSheetOpened()}));
    driveChangedBox_->hide();
    column->addWidget(driveChangedBox_);
    column->addWidget(kit::hairline(Qt::Horizontal));

    // The acknowledgement sits with the buttons, below the scrolling
    // content: Start waits for it, so it stays in view however tall the
    // content grows.
    auto *acknowledgement = new QVBoxLayout;
    acknowledgement->setContentsMargins(24, 16, 24, 0);
    eraseToggle_ = new QCheckBox(QStringLiteral("I understand that all data on this tape will be permanently erased."));
    eraseToggle_->setObjectName(QStringLiteral("testSheet.eraseToggle"));
    eraseToggle_->setFont(kit::systemFont(13));
    acknowledgement->addWidget(eraseToggle_);
    column->addLayout(acknowledgement);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(24, 16, 24, 16);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("testSheet.cancel"));
    cancel->setAutoDefault(false);
    startButton_ = new QPushButton(startButtonText(mode_));
    startButton_->setObjectName(QStringLiteral("testSheet.start"));
    startButton_->setDefault(true);
    startButton_->setStyleSheet(QStringLiteral("QPushButton:enabled { background: %1; color: white; border-radius: 5px; "
                                               "padding: 4px 12px; } QPushButton:disabled { padding: 4px 12px; }")
                                    .arg(kit::css(kit::color(SemanticColor::accent))));
    footer->addWidget(cancel);
    footer->addStretch(1);
    footer->addWidget(startButton_);
    column->addLayout(footer);

    // The toggles' signals go to the setters; refresh blocks those signals while it sets their
    // state.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(startButton_, &QPushButton::clicked, this, &HostValidationSheet::start);
    connect(partitionToggle_, &QCheckBox::toggled, this, &HostValidationSheet::setTapeIsPartitioned);
    connect(eraseToggle_, &QCheckBox::toggled, this, &HostValidationSheet::setDataEraseConfirmed);
    // Only changes to the listed fields refresh the sheet; any other field name is ignored.
    connect(drive_.get(), &TapeDrive::changed, this, [this](const char *field) {
        const QByteArrayView f(field);
        if (f == "tapeStatus" || f == "volumeLabel" || f == "generation" || f == "serialNumber"
            || f == "firmwareRevision" || f == "productID" || f == "vendorID" || f == "formFactor"
            || f == "scsiTargetID")
            refresh();
    });
    // Filled in before the resize, so that sizeHint measures the real texts.
    refresh();
    resize(sizeHint());
}

// The height is the chrome, meaning everything except the scrolling content, plus the content's
// height at the sheet width. It is limited to the owner window's height minus 40, else the
// screen's free height minus 80, else 900, and never drops below 360. Example: chrome 200 and
// content 500 in a 600-high window give min(700, 560) = 560.
QSize HostValidationSheet::sizeHint() const
{
    if (!scroll_)
        return QDialog::sizeHint();
    const int chrome = layout()->sizeHint().height() - scroll_->sizeHint().height();
    const int content = scroll_->widget()->heightForWidth(kSheetWidth);
    int limit = 900;
    if (const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr)
        limit = owner->height() - 40;
    else if (const QScreen *s = screen())
        limit = s->availableGeometry().height() - 80;
    return {kSheetWidth, std::clamp(chrome + std::max(content, 0), 360, std::max(limit, 360))};
}

// Start also needs a drive that has not been flagged as changed; the status, erase and
// characterisation rule is in drivetestsheet::canStart.
bool HostValidationSheet::canStart() const
{
    return drive_ && !driveChanged_
           && drivetestsheet::canStart(drive_->tapeStatus(), dataEraseConfirmed_, characterisationState_);
}

void HostValidationSheet::setCharacterisationState(CharacterisationState state)
{
    characterisationState_ = state;
    refresh();
}

void HostValidationSheet::setDataEraseConfirmed(bool confirmed)
{
    dataEraseConfirmed_ = confirmed;
    refresh();
}

void HostValidationSheet::setTapeIsPartitioned(bool partitioned)
{
    tapeIsPartitioned_ = partitioned;
    refresh();
}

// Rewrites every shown value from the drive and the four answer fields, so it can be called any
// number of times.
void HostValidationSheet::refresh()
{
    if (!drive_)
        return;
    const TapeDrive &d = *drive_;
    title_->setText(sheetTitle(mode_, d.displayName(driveIndex_)));
    model_->setText(d.modelName());
    serial_->setText(d.serialNumber().isEmpty() ? QStringLiteral(u"—") : d.serialNumber());
    firmware_->setText(d.firmwareRevision());
    status_->setText(d.tapeStatus().displayText());
    refreshWarnings();
    duration_->setText(QStringLiteral("Test Duration: ") + estimatedDuration(mode_, d.generation()));
    characterisationGroup_->setVisible(asksCharacterisation(d.generation()));
    refreshCharacterisation();

    const bool locked = togglesLocked(d.tapeStatus());
    // Blocks the toggles' signals, so setChecked does not call the setters, which would call
    // refresh again.
    const QSignalBlocker blockPartition(partitionToggle_);
    const QSignalBlocker blockErase(eraseToggle_);
    partitionToggle_->setChecked(tapeIsPartitioned_);
    // While the toggles are locked, their values are still set from the fields but cannot be
    // changed.
    partitionToggle_->setEnabled(!locked);
    eraseToggle_->setChecked(dataEraseConfirmed_);
    eraseToggle_->setEnabled(!locked);
    // The badge depends on both the current flag and the drive's own LTFS detection.
    badge_->setVisible(showsAutoDetectedBadge(tapeIsPartitioned_, d.isLTFSFormatted()));
    partitionNote_->setText(partitionNote(d.generation()));
    partitionNote_->setVisible(tapeIsPartitioned_);
    startButton_->setEnabled(canStart());
}

void HostValidationSheet::refreshWarnings()
{
    // Only the boxes built in the constructor can be shown; a wanted notice without a box stays
    // unseen.
    const QList<Notice> wanted = tapeWarnings(drive_->tapeStatus(), mode_);
    for (const auto &[notice, box] : warningBoxes_)
        box->setVisible(wanted.contains(notice));
}

void HostValidationSheet::refreshCharacterisation()
{
    // The static_cast relies on each mark's parent being the AnswerRow that made it.
    for (const auto &[value, mark] : radioMarks_)
        static_cast<AnswerRow *>(mark->parentWidget())->setSelected(value == characterisationState_);
    // At most one advice box is shown: the one whose notice equals the advice for the current
    // state.
    const std::optional<Notice> advice = characterisationAdvice(characterisationState_);
    for (const auto &[notice, box] : adviceBoxes_)
        box->setVisible(advice == notice);
}

// Returns false only while the drive is still the same one at the same index. Once a change is
// found, the flag stays set, the warning is logged just once, and every later Start is refused.
bool HostValidationSheet::refuseChangedDrive()
{
    if (!driveChanged_ && isDriveAt(driveManager_.drives(), identity_, driveIndex_))
        return false;
    if (!driveChanged_)
        driveManager_.log().log(testName(mode_) + QStringLiteral(": ") + driveChangedSinceSheetOpened(),
                                LogLevel::warning);
    driveChanged_ = true;
    if (!driveChangedBox_->isVisible()) {
        driveChangedBox_->show();
        // The notice takes its room from the sheet, which grows as far as it
        // may; what room the content still loses is taken from its top, so
        // that the rows the user was at, above the buttons, stay whole.
        resize(width(), std::max(height(), sizeHint().height()));
        // Applies the new size before scrolling, so that the scroll area works from the updated
        // geometry.
        layout()->activate();
        scroll_->ensureWidgetVisible(partitionToggle_, 0, 0);
        scroll_->ensureWidgetVisible(partitionNote_->isVisible() ? static_cast<QWidget *>(partitionNote_) : partitionToggle_,
                                     0, 12);
    }
    refresh();
    return true;
}

void HostValidationSheet::start()
{
    // While a wipe confirmation is open, a further Start does nothing, so a second alert cannot be
    // opened.
    if (!canStart() || wipeConfirm_ || refuseChangedDrive())
        return;
    // Whether the wipe is asked about depends on both the partition flag and the drive's own LTFS
    // detection.
    if (asksWipeConfirmation(tapeIsPartitioned_, drive_->isLTFSFormatted())) {
        showWipeConfirmation();
        return;
    }
    startTest();
}

void HostValidationSheet::showWipeConfirmation()
{
    // The dialog's button actions are empty; the choice is read from the pressed button's role in
    // the handler below.
    wipeConfirm_ = new AlertDialog(this);
    wipeConfirm_->setObjectName(QStringLiteral("testSheet.wipeConfirmation"));
    wipeConfirm_->setContent(wipeAlertTitle(), wipeAlertMessage(drive_->volumeLabel(), mode_),
                             {{QStringLiteral("Cancel"), AlertRole::cancel, [] {}},
                              {QStringLiteral("Wipe and Start"), AlertRole::destructive, [] {}}});
    connect(wipeConfirm_, &AlertDialog::buttonPressed, this, [this](int index) {
        const bool wipe = wipeConfirm_->buttons().value(index).role == AlertRole::destructive;
        wipeConfirm_->hide();
        wipeConfirm_->deleteLater();
        // Cleared before the test starts, so that start works again after a Cancel.
        wipeConfirm_ = nullptr;
        if (wipe)
            startTest();
    });
    wipeConfirm_->setWindowModality(Qt::WindowModal);
    wipeConfirm_->open();
}

void HostValidationSheet::startTest()
{
    // The wipe question may have been answered after the drive list changed.
    if (!drive_ || refuseChangedDrive())
        return;
    // Copied into locals, so that the launched task captures values rather than this sheet.
    const bool partitioned = tapeIsPartitioned_;
    const QPointer<DriveManager> manager(&driveManager_);
    const RunEntry entry = runEntry_;
    const DriveIdentity drive = identity_;
    accept();
    // The run reports through the controller's fields and the window's
    // alerts; the sheet neither waits for it nor looks at its outcome.
    startTask(driveManager_, [manager, entry, partitioned, drive] { return runAfterSheet(manager, entry, partitioned, drive); });
}
