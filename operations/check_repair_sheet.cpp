/*
 * Builds the Check / Repair dialog for one drive as a view over a CheckRepairController, which it
 * creates and which holds all state and runs the ltfsck work. Each `changed(field)` from the
 * controller is routed: a confirmation flag opens its dialog, a selection change repaints only the
 * generation rows and buttons, and anything else rebuilds the whole body for the current phase.
 * Buttons only set controller flags or hand a task to `startSheetTask`, so the work never depends
 * on the dialog staying open. The destructor calls `close()` so a run in progress finishes and the
 * controller then removes itself.
 */
#include "check_repair_sheet.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "operations/sheet_parts.h"
#include "ui/kit/motion.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/panel_widgets.h"

namespace {

using kit::SemanticColor;
using Phase = CheckRepairPhase;

// Thin wrapper over the kit palette: the semantic colour at the given opacity, fully opaque by
// default.
QColor colour(SemanticColor c, qreal opacity = 1.0) { return kit::color(c, opacity); }

// A wrapping label; the wrap flag also makes `centred()` give it the full width and centre its
// lines, instead of centring the widget itself.
QLabel *text(const QString &s, const QFont &font, SemanticColor c, bool centred = false)
{
    auto *label = kit::textLabel(s, font, colour(c));
    label->setWordWrap(true);
    if (centred)
        label->setAlignment(Qt::AlignHCenter);
    return label;
}

QWidget *spinner()
{
    // The object name lets tests and lookups find the progress spinner whatever phase built it.
    auto *s = new kit::Spinner(colour(SemanticColor::secondaryLabel), 38);
    s->setObjectName(QStringLiteral("checkRepair.spinner"));
    return s;
}

// A push button named `name`; a tint recolours only its text through a style sheet, and no tint
// leaves the platform look.
QPushButton *button(const QString &label, const QString &name, std::optional<SemanticColor> tint = std::nullopt)
{
    auto *b = new QPushButton(label);
    b->setObjectName(name);
    if (tint)
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(kit::css(colour(*tint))));
    return b;
}

// A capsule: the generation table's badges (white on the colour at 70 %,
// padded 6 by 2) and the recovery cards' (the colour on itself at 12 %,
// padded 5 by 1).
QWidget *badge(const QString &label, SemanticColor c, qreal fill, bool whiteText)
{
    auto *b = new kit::CapsuleLabel(label, kit::systemFont(9, QFont::DemiBold),
                                    whiteText ? colour(SemanticColor::white) : colour(c), colour(c, fill),
                                    whiteText ? QMargins(6, 2, 6, 2) : QMargins(5, 1, 5, 1));
    // Named after its text, e.g. "badge.Latest" or "badge.Destructive", so each badge can be found
    // by its label.
    b->setObjectName(QStringLiteral("badge.") + label);
    return b;
}

// The generation table's badge column: the badge centred in 54.
QWidget *badgeColumn(QWidget *badge)
{
    auto *column = new QWidget;
    auto *l = new QHBoxLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    // A null badge leaves the column empty but present, so rows without a badge keep the same
    // column layout as rows with one.
    if (badge)
        l->addWidget(badge, 0, Qt::AlignCenter);
    return column;
}

QFrame *framedBox(QWidget *content, int margin)
{
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("framedBox"));
    // The `#framedBox` selector limits the background, border and radius to this frame; its child
    // frames do not pick them up.
    frame->setStyleSheet(QStringLiteral("QFrame#framedBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                             .arg(kit::css(colour(SemanticColor::controlBackground)),
                                  kit::css(colour(SemanticColor::tertiaryLabel, 0.5))));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(content);
    return frame;
}

// Formats a rollback point's own location as "(partition, position)" and adds its back pointer
// only when both back values are set; e.g. self 1, 20 with back 0, 5 gives "(1, 20)→(0, 5)", and
// with either back value missing just "(1, 20)".
QString positionText(const LTFSCommandRunner::RollbackPoint &p)
{
    QString s = QStringLiteral("(%1, %2)").arg(p.selfPartition).arg(p.selfPosition);
    if (p.backPartition && p.backPosition)
        s += QStringLiteral(u"→(%1, %2)").arg(*p.backPartition).arg(*p.backPosition);
    return s;
}

}  // namespace

CheckRepairSheet::CheckRepairSheet(TapeDriveRef drive, int driveIndex, DriveManager &driveManager, QWidget *parent,
                                   bool startCheck)
    : QDialog(parent)
    , drive_(std::move(drive))
    , driveIndex_(driveIndex)
    , driveManager_(driveManager)
{
    setObjectName(QStringLiteral("CheckRepairSheet"));
    setWindowTitle(QStringLiteral("Check / Repair"));
    // Window-modal: it blocks its parent window only, not the whole application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(600);
    setMinimumHeight(520);
    setMaximumHeight(800);
    resize(600, 720);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Without a drive the dialog stays empty: no controller, header, body or button row is made,
    // and `rebuild()` and the destructor both check for the missing controller.
    if (!drive_)
        return;
    // The controller is parented to the drive manager, not to this dialog, which lets a started
    // run outlive the sheet.
    controller_ = new CheckRepairController(driveManager_, driveIndex_);
    column->addWidget(sheetparts::header(QStringLiteral("wrench.and.screwdriver"), colour(SemanticColor::orange),
                                         QStringLiteral(u"Check / Repair — ") + drive_->displayName(driveIndex_)));
    column->addWidget(kit::hairline(Qt::Horizontal));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // An always-visible scroll bar keeps the body's width the same whether or not a phase's
    // content needs scrolling.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *holder = new QWidget;
    body_ = new QVBoxLayout(holder);
    body_->setContentsMargins(24, 24, 24, 24);
    body_->setSpacing(16);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
    column->addWidget(kit::hairline(Qt::Horizontal));
    buttons_ = new QHBoxLayout;
    buttons_->setContentsMargins(24, 16, 24, 16);
    // Buttons are inserted here by `fillButtons()` on every rebuild and on each selection change.
    buttons_->setSpacing(8);  // the platform's spacing between the buttons of a row
    column->addLayout(buttons_);

    // Routes controller changes: confirmation flags open dialogs without touching the body,
    // `isRunning` and `eraseHistory` change nothing shown here, and a selection change repaints
    // only the existing rows; every other field rebuilds the body and buttons.
    connect(controller_, &CheckRepairController::changed, this, [this](const char *field) {
        const QByteArrayView f(field);
        if (f == "showDeepRecoveryConfirm" || f == "showFullRecoveryConfirm" || f == "showRollbackConfirm") {
            presentFlags();
            return;
        }
        // `eraseHistory` is written by the rollback dialog's checkbox while it is open; rebuilding
        // on it would tear down the body under the open dialog for no visible change.
        if (f == "isRunning" || f == "eraseHistory")
            return;
        // With no generation rows (any phase but results) there is nothing to repaint, so the
        // change falls through to a full rebuild.
        if (f == "selectedGeneration" && !generationRows_.isEmpty()) {
            showSelection();
            return;
        }
        rebuild();
    });
    // The first build shows whatever phase the new controller starts in, before any run has begun.
    rebuild();
    // The automatic check goes through `startSheetTask` like every other run, so closing the sheet
    // does not end it.
    if (startCheck)
        controller_->startSheetTask(controller_->runConsistencyCheck());
}

// The controller is not deleted here: `close()` asks it to delete itself once its last run has
// ended.
CheckRepairSheet::~CheckRepairSheet()
{
    // A run still under way finishes on its own; the controller goes after it.
    if (controller_)
        controller_->close();
}

namespace {

// A row of the generation table: accent-tinted while its generation is
// selected, clear otherwise; a new selection blends over `blendMs`.
void showRowSelected(CardButton *row, bool selected, int blendMs)
{
    // Selected rows get an accent fill at 12 % and an accent border at 40 %; unselected rows go
    // transparent. New rows pass a blend of 0 so they appear without animation.
    row->setLook(selected ? colour(SemanticColor::accent, 0.12) : QColor(Qt::transparent),
                 selected ? colour(SemanticColor::accent, 0.4) : QColor(Qt::transparent), 1, 6, blendMs);
}

}  // namespace

// Repaints every generation row against the current selection; rows sharing the selected
// generation all light up, because each row is compared by its "generation" property, not by
// identity.
void CheckRepairSheet::showSelection()
{
    const std::optional<qint64> selected = controller_->selectedGeneration();
    for (CardButton *row : std::as_const(generationRows_))
        if (row)
            showRowSelected(row, selected == row->property("generation").toLongLong(), kit::motion::kRowSelectionMs);
    // Verify and Rollback buttons depend on the selection, so the button row is rebuilt too.
    fillButtons();
}

// Replaces the body with a fresh widget for the controller's current phase and rebuilds the button
// row to match.
void CheckRepairSheet::rebuild()
{
    if (!controller_)
        return;
    // Cleared first because `generationTable()` appends the new rows; stale entries would point at
    // rows of the discarded content.
    generationRows_.clear();
    if (content_) {
        // The old content is hidden and unparented at once so it leaves the layout immediately,
        // while `deleteLater` lets any signal still being delivered from one of its widgets return
        // before it is destroyed.
        body_->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = phaseContent();
    body_->addWidget(content_);
    fillButtons();
}

// Stacks `items` under a top gap of `topGap`, 16 apart, and ends with a stretch so they sit at the
// top of the scroll area instead of spreading out.
QWidget *CheckRepairSheet::centred(const QList<QWidget *> &items, int topGap)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, topGap, 0, 0);
    layout->setSpacing(16);
    for (QWidget *w : items) {
        // Wrapping texts take the whole width (their lines are centred);
        // symbols and spinners sit in the middle.
        const auto *label = qobject_cast<QLabel *>(w);
        if (label && label->wordWrap())
            layout->addWidget(w);
        else
            layout->addWidget(w, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return box;
}

// Builds the body for the controller's phase; progress phases are centred spinners with text, and
// the result phases are full panels of notices, logs and tables.
QWidget *CheckRepairSheet::phaseContent()
{
    CheckRepairController &c = *controller_;
    const Phase phase = c.phase();
    switch (phase.kind) {
    case Phase::Kind::checkingConsistency:
        return centred({spinner(),
                        text(QStringLiteral(u"Checking tape consistency…"), kit::systemFont(14, QFont::Medium),
                             SemanticColor::secondaryLabel, true),
                        text(QStringLiteral("Running ltfsck to verify the LTFS file system.\nThis may auto-repair "
                                            "recoverable inconsistencies."),
                             kit::systemFont(12), SemanticColor::tertiaryLabel, true)},
                       40);
    case Phase::Kind::scanning:
        return centred({spinner(),
                        text(QStringLiteral(u"Listing rollback points…"), kit::systemFont(14, QFont::Medium),
                             SemanticColor::secondaryLabel, true),
                        text(QStringLiteral("Reading LTFS index generations from the tape.\nThis may take a moment "
                                            "while the tape positions."),
                             kit::systemFont(12), SemanticColor::tertiaryLabel, true)},
                       40);
    case Phase::Kind::running:
        // `phase.text` holds the name of the action under way, set by the controller when it
        // starts the action.
        return centred({spinner(),
                        text(phase.text, kit::systemFont(14, QFont::Medium), SemanticColor::secondaryLabel, true),
                        text(QStringLiteral("Do not disconnect the drive or remove the tape."), kit::systemFont(12),
                             SemanticColor::tertiaryLabel, true)},
                       40);
    case Phase::Kind::actionComplete: {
        QList<QWidget *> items{
            sheetparts::symbol(phase.flag ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                               40, colour(phase.flag ? SemanticColor::green : SemanticColor::red)),
            text(phase.flag ? QStringLiteral("Operation Complete") : QStringLiteral("Operation Failed"),
                 kit::systemFont(16, QFont::DemiBold), SemanticColor::label, true),
            text(phase.text, kit::systemFont(13), SemanticColor::secondaryLabel, true)};
        // `centred` gives three items and then the stretch at index 3; inserting at 3 puts the log
        // disclosure after the message and before the stretch.
        QWidget *box = centred(items, 20);
        // The log disclosure appears only when the controller has kept output from the action.
        if (!c.actionLog().isEmpty())
            static_cast<QVBoxLayout *>(box->layout())
                ->insertWidget(3, sheetparts::disclosure(QStringLiteral("Output Log"), sheetparts::outputLog(c.actionLog())));
        return box;
    }
    case Phase::Kind::error: {
        QWidget *box = centred(
            {sheetparts::symbol(QStringLiteral("xmark.circle.fill"), 40, colour(SemanticColor::red)),
             text(QStringLiteral("Failed to Read Tape Indexes"), kit::systemFont(16, QFont::DemiBold), SemanticColor::label,
                  true),
             text(phase.text, kit::systemFont(13), SemanticColor::secondaryLabel, true)},
            20);
        // Here the notice goes in at 3, after the message, and the log at 4, after the notice,
        // both still above the trailing stretch.
        auto *layout = static_cast<QVBoxLayout *>(box->layout());
        layout->insertWidget(3, sheetparts::notice(
                                    QStringLiteral("arrow.triangle.2.circlepath"), colour(SemanticColor::orange),
                                    QStringLiteral("Recovery Options Available"),
                                    QStringLiteral("If the tape has a missing End-Of-Data marker (e.g. from an interrupted "
                                                   "write), try Deep Recovery to reconstruct it. If the tape has orphaned "
                                                   "data blocks, try Full Recovery to scan and recover them into "
                                                   "_ltfs_lostandfound."),
                                    0.08, 0.3));
        if (!c.actionLog().isEmpty())
            layout->insertWidget(4, sheetparts::disclosure(QStringLiteral("Output Log"), sheetparts::outputLog(c.actionLog())));
        return box;
    }
    case Phase::Kind::deviceUnavailable: {
        QLabel *title = text(QStringLiteral("Could Not Open the Drive"), kit::systemFont(16, QFont::DemiBold),
                             SemanticColor::label, true);
        title->setObjectName(QStringLiteral("checkRepair.unavailableTitle"));
        QLabel *reason = text(phase.text, kit::systemFont(13), SemanticColor::secondaryLabel, true);
        reason->setObjectName(QStringLiteral("checkRepair.unavailableReason"));
        // Four items here, so the log is inserted at index 4, below the explanation text.
        QWidget *box = centred(
            {sheetparts::symbol(QStringLiteral("exclamationmark.triangle.fill"), 40, colour(SemanticColor::orange)), title,
             reason,
             text(QStringLiteral("The tape was not read, so nothing is known about its file system and nothing on it "
                                 "was changed. When the drive is free, close this sheet and open Check / Repair "
                                 "again."),
                  kit::systemFont(12), SemanticColor::tertiaryLabel, true)},
            20);
        if (!c.actionLog().isEmpty())
            static_cast<QVBoxLayout *>(box->layout())
                ->insertWidget(4, sheetparts::disclosure(QStringLiteral("Output Log"), sheetparts::outputLog(c.actionLog())));
        return box;
    }
    case Phase::Kind::notFormatted: {
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        QWidget *banner = sheetparts::notice(
            QStringLiteral("info.circle.fill"), colour(SemanticColor::blue), QStringLiteral("Tape Is Not LTFS-Formatted"),
            QStringLiteral("This tape does not appear to be LTFS formatted: it is blank, or it holds data written by "
                           "another program. Check and repair works only on LTFS volumes, so no recovery is offered. "
                           "To use the tape with LTFS, format it with Format Tape, which erases everything on it."),
            0.06, 0.2);
        banner->setObjectName(QStringLiteral("checkRepair.notFormatted"));
        layout->addWidget(banner);
        // The only output for this phase is the consistency check's, so that log is shown when it
        // has text.
        const auto &result = c.consistencyCheckResult();
        if (result && !result->combinedOutput.isEmpty())
            layout->addWidget(sheetparts::disclosure(QStringLiteral("Consistency Check Log"),
                                                     sheetparts::outputLog(result->combinedOutput)));
        layout->addStretch();
        return box;
    }
    case Phase::Kind::consistencyResult: {
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        const auto &result = c.consistencyCheckResult();
        // Without a stored check result the body is just an empty box; the buttons still offer
        // listing and closing.
        if (!result)
            return box;
        if (result->volumeInfo) {
            auto *group = new QGroupBox(QStringLiteral("Volume Information"));
            (new QVBoxLayout(group))->addWidget(volumeInfoGrid(*result->volumeInfo));
            layout->addWidget(group);
        }
        // Which notice appears follows `isConsistent`; the matching Deep and Full Recovery buttons
        // for the inconsistent case are added in `fillButtons()`.
        if (result->isConsistent)
            layout->addWidget(sheetparts::notice(
                QStringLiteral("checkmark.circle.fill"), colour(SemanticColor::green), QStringLiteral("Volume Is Consistent"),
                QStringLiteral("The LTFS file system on this tape is consistent. No recovery is needed. You can list "
                               "rollback points to view or restore an earlier generation if required."),
                0.06, 0.2));
        else
            layout->addWidget(sheetparts::notice(
                QStringLiteral("exclamationmark.triangle.fill"), colour(SemanticColor::orange),
                QStringLiteral("Tape Is Inconsistent"),
                QStringLiteral("The automatic consistency check could not fully repair this tape. The LTFS file system "
                               "has inconsistencies that require manual recovery. Use the options below to attempt "
                               "recovery."),
                0.08, 0.3));
        if (!result->combinedOutput.isEmpty())
            layout->addWidget(sheetparts::disclosure(QStringLiteral("Consistency Check Log"),
                                                     sheetparts::outputLog(result->combinedOutput)));
        layout->addStretch();
        return box;
    }
    case Phase::Kind::results: {
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        const auto &list = c.listResult();
        auto *group = new QGroupBox(QStringLiteral("Volume Information"));
        (new QVBoxLayout(group))
            ->addWidget(volumeInfoGrid(list && list->volumeInfo ? *list->volumeInfo : LTFSCommandRunner::LtfsVolumeInfo{}));
        layout->addWidget(group);
        const bool salvage = list && list->usedSalvage;
        // Counts distinct generations, not rollback points, so one generation stored on both
        // partitions counts once.
        const int count = int(c.uniqueGenerations().size());
        if (salvage)
            layout->addWidget(sheetparts::notice(
                QStringLiteral("exclamationmark.triangle.fill"), colour(SemanticColor::red),
                QStringLiteral(u"EOD Missing — Salvage Mode"),
                QStringLiteral(u"The standard index listing failed because this tape has no valid End-Of-Data marker — "
                               u"typically caused by an interrupted write (power loss, forced eject, or application crash "
                               u"during a write or unmount). The rollback points below were recovered from the tape's "
                               u"existing index chain. Deep Recovery is the recommended first action to reconstruct the "
                               u"missing marker and restore the tape to its last successful unmount point."),
                0.08, 0.3));
        // The explanation and actions panel show with two or more generations or in salvage mode;
        // otherwise a healthy notice, e.g. one generation reads "This tape has 1 generation." and
        // zero reads "0 generations".
        const bool explain = count >= 2 || salvage;
        if (!explain)
            layout->addWidget(sheetparts::notice(
                QStringLiteral("checkmark.circle.fill"), colour(SemanticColor::green), QStringLiteral("Tape Index Is Healthy"),
                QStringLiteral("This tape has ") + QString::number(count) + QStringLiteral(" generation")
                    + (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(". No recovery actions are needed."),
                0.06, 0.2));
        else {
            layout->addWidget(text(QStringLiteral("LTFS stores data on two tape partitions. Each time a tape is cleanly "
                                                  "unmounted, an index snapshot (a \"generation\") is written to both "
                                                  "partitions — first the Data Partition, then the Index Partition. If a "
                                                  "write is interrupted (power loss, forced eject, crash), the final index "
                                                  "may be missing and the tape cannot mount."),
                                   kit::systemFont(12), SemanticColor::secondaryLabel));
            layout->addWidget(text(QStringLiteral("Select a generation below to verify or roll back to that point. The "
                                                  "latest generation is the most recent successful unmount."),
                                   kit::systemFont(12), SemanticColor::secondaryLabel));
        }
        layout->addWidget(text(QStringLiteral("INDEX GENERATIONS"), kit::systemFont(11, QFont::DemiBold),
                               SemanticColor::secondaryLabel));
        // The table is rebuilt from scratch here, which refills `generationRows_` that `rebuild()`
        // emptied.
        layout->addWidget(framedBox(generationTable(), 8));
        if (explain)
            layout->addWidget(framedBox(availableActionsPanel(), 12));
        layout->addStretch();
        return box;
    }
    }
    // Every enumerator returns above, so this line is reached only for a kind value outside the
    // enumeration.
    return new QWidget;
}

// A two-column grid of right-aligned names at a fixed 100 width and selectable monospaced values;
// rows for absent values are left out.
QWidget *CheckRepairSheet::volumeInfoGrid(const LTFSCommandRunner::LtfsVolumeInfo &info)
{
    auto *grid = new QWidget;
    grid->setObjectName(QStringLiteral("checkRepair.volumeInfo"));
    auto *rows = new QVBoxLayout(grid);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(4);
    const auto row = [rows](const QString &label, const QString &value) {
        auto *line = new QHBoxLayout;
        auto *key = kit::textLabel(label, kit::systemFont(11, QFont::Medium), colour(SemanticColor::secondaryLabel));
        key->setFixedWidth(100);
        key->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *val = kit::textLabel(value, kit::monospacedFont(11), colour(SemanticColor::label));
        // Each value is named "volumeInfo." plus its label, e.g. "volumeInfo.UUID".
        val->setObjectName(QStringLiteral("volumeInfo.") + label);
        val->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(key);
        line->addWidget(val, 1);
        rows->addLayout(line);
    };
    row(QStringLiteral("Drive"), drive_->modelName());
    // An empty serial number is shown as a dash, so the row is never blank.
    row(QStringLiteral("S/N"), drive_->serialNumber().isEmpty() ? QStringLiteral(u"—") : drive_->serialNumber());
    const auto label = drive_->volumeLabel();
    if (label && !label->isEmpty())
        row(QStringLiteral("Barcode"), *label);
    // The drive's volume label is shown first when non-empty; the index's barcode adds a second
    // "Barcode" row only when there is no label or it differs, e.g. label "A" with barcode "B"
    // gives two rows, while equal values give one.
    if (info.barcode && (!label || *label != *info.barcode))
        row(QStringLiteral("Barcode"), *info.barcode);
    if (info.mediumLabel)
        row(QStringLiteral("Label"), *info.mediumLabel);
    if (info.volumeUUID)
        row(QStringLiteral("UUID"), *info.volumeUUID);
    if (info.formatTime)
        row(QStringLiteral("Format Date"), *info.formatTime);
    if (info.blockSize)
        row(QStringLiteral("Block Size"), QString::number(*info.blockSize));
    // The optional is checked for presence first, so a known "Disabled" value still gets its row.
    if (info.compressionEnabled)
        row(QStringLiteral("Compression"), *info.compressionEnabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    // The partition row needs both IDs; with only one known it is omitted.
    if (info.indexPartitionID && info.dataPartitionID)
        row(QStringLiteral("Partitions"),
            QStringLiteral("Index=") + *info.indexPartitionID + QStringLiteral(", Data=") + *info.dataPartitionID);
    return grid;
}

// Builds the header row and one clickable row per rollback point of the listing; only the header
// is returned when there is no listing yet.
QWidget *CheckRepairSheet::generationTable()
{
    CheckRepairController &c = *controller_;
    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("checkRepair.generationTable"));
    auto *rows = new QVBoxLayout(table);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // Shared by the header and every row so their columns line up: generation 36 wide, time 200,
    // position taking the rest, badge 54.
    const auto columns = [](QHBoxLayout *line, QWidget *gen, QWidget *time, QWidget *pos, QWidget *badgeWidget) {
        gen->setFixedWidth(36);
        time->setFixedWidth(200);
        badgeWidget->setFixedWidth(54);
        line->addWidget(gen);
        line->addSpacing(8);
        line->addWidget(time);
        line->addWidget(pos, 1);
        line->addWidget(badgeWidget, 0, Qt::AlignCenter);
    };
    auto *head = new QWidget;
    auto *headLine = new QHBoxLayout(head);
    headLine->setContentsMargins(8, 4, 8, 4);
    const QFont headFont = kit::systemFont(10, QFont::DemiBold);
    auto *genTitle = kit::textLabel(QStringLiteral("Gen"), headFont, colour(SemanticColor::tertiaryLabel));
    genTitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    columns(headLine, genTitle, kit::textLabel(QStringLiteral("Date / Time (UTC)"), headFont, colour(SemanticColor::tertiaryLabel)),
            kit::textLabel(QStringLiteral("Position"), headFont, colour(SemanticColor::tertiaryLabel)), new QWidget);
    rows->addWidget(head);
    if (!c.listResult())
        return table;
    // A copy of the distinct generations, highest first; its first entry marks the latest
    // generation.
    const QList<qint64> generations = c.uniqueGenerations();
    for (const auto &point : c.listResult()->rollbackPoints) {
        const bool selected = c.selectedGeneration() == point.generation;
        // Several points can share the latest generation, but the Latest badge below goes only to
        // the one whose own partition is 0.
        const bool latest = !generations.isEmpty() && point.generation == generations.first();
        auto *rowButton = new CardButton;
        rowButton->setObjectName(QStringLiteral("generationRow.") + QString::number(point.generation));
        // The generation kept as a property is what `showSelection()` compares against when the
        // selection changes.
        rowButton->setProperty("generation", point.generation);
        showRowSelected(rowButton, selected, 0);
        generationRows_ << rowButton;
        auto *line = new QHBoxLayout(rowButton);
        line->setContentsMargins(8, 5, 8, 5);
        line->setSpacing(0);
        auto *gen = kit::textLabel(QString::number(point.generation), kit::monospacedFont(11, QFont::Medium),
                                   colour(SemanticColor::label));
        gen->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Initial takes precedence: an initial index shows "Initial", else the latest generation's
        // partition-0 point shows "Latest", else the column stays empty.
        QWidget *badgeWidget = badgeColumn(point.isInitialIndex ? badge(QStringLiteral("Initial"), SemanticColor::blue, 0.7, true)
                                           : (latest && point.selfPartition == 0)
                                               ? badge(QStringLiteral("Latest"), SemanticColor::green, 0.7, true)
                                               : nullptr);
        columns(line, gen,
                kit::textLabel(point.dateTimeUTC.value_or(point.dateTime), kit::monospacedFont(11), colour(SemanticColor::label)),
                kit::textLabel(positionText(point), kit::monospacedFont(11), colour(SemanticColor::label)), badgeWidget);
        // The row's height follows its layout's size hint so the button is tall enough for its
        // labels.
        rowButton->setMinimumHeight(line->sizeHint().height());
        const qint64 generation = point.generation;
        // A guarded pointer: a click after the controller has deleted itself is ignored instead of
        // reaching a dead object.
        QPointer<CheckRepairController> controller = controller_;
        connect(rowButton, &QAbstractButton::clicked, this, [controller, generation] {
            if (!controller)
                return;
            // Clicking the selected generation again clears the selection; clicking any other row
            // selects that generation.
            if (controller->selectedGeneration() == generation)
                controller->setSelectedGeneration(std::nullopt);
            else
                controller->setSelectedGeneration(generation);
        });
        rows->addWidget(rowButton);
    }
    return table;
}

// Describes the actions that may apply, shown only when the results phase has two or more
// generations or used salvage.
QWidget *CheckRepairSheet::availableActionsPanel()
{
    CheckRepairController &c = *controller_;
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("checkRepair.availableActions"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(text(QStringLiteral("AVAILABLE ACTIONS"), kit::systemFont(11, QFont::DemiBold),
                           SemanticColor::secondaryLabel));
    // Each card is an icon beside a title, a Safe or Destructive badge in the tint at 12 %, and a
    // wrapping description.
    const auto card = [&](const QString &icon, SemanticColor tint, const QString &title, bool safe, const QString &about) {
        auto *w = new QWidget;
        w->setObjectName(QStringLiteral("actionCard.") + title);
        auto *row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(sheetparts::symbol(icon, 16, colour(tint)), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        titleRow->addWidget(kit::textLabel(title, kit::systemFont(12, QFont::DemiBold), colour(SemanticColor::label)));
        titleRow->addWidget(badge(safe ? QStringLiteral("Safe") : QStringLiteral("Destructive"),
                                  safe ? SemanticColor::green : SemanticColor::red, 0.12, false));
        titleRow->addStretch();
        texts->addLayout(titleRow);
        texts->addWidget(text(about, kit::systemFont(11), SemanticColor::secondaryLabel));
        row->addLayout(texts, 1);
        column->addWidget(w);
    };
    card(QStringLiteral("checkmark.circle"), SemanticColor::accent, QStringLiteral("Verify Generation"), true,
         QStringLiteral(u"Confirms that the selected generation's index is structurally valid and readable. This is a "
                        u"read-only operation — it does not modify the tape. Use this to check whether a specific "
                        u"recovery point is intact before committing to a rollback."));
    // Rollback needs another generation to go back to, so its card appears only with two or more
    // distinct generations.
    if (c.uniqueGenerations().size() >= 2)
        card(QStringLiteral("arrow.uturn.backward.circle"), SemanticColor::orange, QStringLiteral("Rollback to Generation"),
             false,
             QStringLiteral("Restores the tape's filesystem to the state it was in at the selected generation. All data "
                            "written after that generation is permanently discarded and the space is reclaimed. The "
                            "tape will then mount normally showing only the files that existed at that point. This "
                            "cannot be undone."));
    // Deep Recovery is described only when the listing had to use salvage mode, matching its
    // button in `fillButtons()`.
    if (c.listResult() && c.listResult()->usedSalvage)
        card(QStringLiteral("arrow.triangle.2.circlepath"), SemanticColor::red, QStringLiteral("Deep Recovery"), false,
             QStringLiteral("Reconstructs the missing End-Of-Data marker using the last valid index found on the tape's "
                            "Data Partition. Data written before the last successful unmount is preserved; data that was "
                            "being written when the interruption occurred (partial blocks) cannot be recovered. This is "
                            "the recommended first action for this tape."));
    card(QStringLiteral("doc.badge.gearshape"), SemanticColor::orange, QStringLiteral("Full Recovery"), false,
         QStringLiteral(u"Scans the Data Partition for blocks not referenced by any index — typically left behind by an "
                        u"interrupted write — and recovers them into a _ltfs_lostandfound directory with generated "
                        u"filenames. Each recovered file contains a single block of data. Use this after a deep recovery "
                        u"or rollback if files appear to be missing. Recovered files can be identified by comparing "
                        u"file sizes with known originals."));
    return panel;
}

// Rebuilds the button row for the current phase and selection; called after every rebuild and
// every selection change.
void CheckRepairSheet::fillButtons()
{
    // Takes out every item, buttons and the old stretch alike; widgets are hidden and unparented
    // now and deleted later, since a click on one of them may be what led here.
    while (QLayoutItem *item = buttons_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // The leading stretch pushes the buttons to the right edge of the row.
    buttons_->addStretch();
    CheckRepairController *c = controller_;
    const auto add = [this](QPushButton *b, auto action) {
        connect(b, &QPushButton::clicked, this, action);
        buttons_->addWidget(b);
        return b;
    };
    // Deep and Full Recovery only raise confirmation flags; the run itself starts from the alert
    // that `presentFlags()` opens.
    const auto deep = [&] {
        add(button(QStringLiteral(u"Deep Recovery…"), QStringLiteral("checkRepair.deep"), SemanticColor::red),
            [c] { c->setShowDeepRecoveryConfirm(true); });
    };
    const auto full = [&] {
        add(button(QStringLiteral(u"Full Recovery…"), QStringLiteral("checkRepair.full"), SemanticColor::orange),
            [c] { c->setShowFullRecoveryConfirm(true); });
    };
    const auto closeButton = [&](const QString &label, bool isDefault) {
        // Every closing button just rejects the dialog; it is named from its label, e.g.
        // "checkRepair.cancel" or "checkRepair.done".
        QPushButton *b = add(button(label, QStringLiteral("checkRepair.") + label.toLower()), [this] { reject(); });
        b->setDefault(isDefault);
        b->setAutoDefault(isDefault);
    };
    switch (c->phase().kind) {
    case Phase::Kind::checkingConsistency:
    case Phase::Kind::scanning:
    // Cancel during a run only closes the sheet; the run continues in the controller.
    case Phase::Kind::running: closeButton(QStringLiteral("Cancel"), false); break;
    case Phase::Kind::consistencyResult:
        // Recovery is offered after the check only when it reported an inconsistent volume.
        if (c->consistencyCheckResult() && !c->consistencyCheckResult()->isConsistent) {
            deep();
            full();
        }
        add(button(QStringLiteral("List Rollback Points"), QStringLiteral("checkRepair.list")),
            [c] { c->startSheetTask(c->scanRollbackPoints()); });
        closeButton(QStringLiteral("Close"), false);
        break;
    case Phase::Kind::results:
        if (c->listResult() && c->listResult()->usedSalvage)
            deep();
        // Verify and Rollback need a selected generation other than the latest; with nothing
        // selected, or the latest selected, neither button is shown.
        if (c->selectedGeneration() && !c->isLatestGenerationSelected()) {
            const qint64 n = *c->selectedGeneration();
            // The generation is captured when the button is made, so the run verifies the
            // generation shown on the button.
            add(button(QStringLiteral("Verify Gen %1").arg(n), QStringLiteral("checkRepair.verify")),
                [c, n] { c->startSheetTask(c->runVerify(n)); });
            add(button(QStringLiteral(u"Rollback to Gen %1…").arg(n), QStringLiteral("checkRepair.rollback"),
                       SemanticColor::orange),
                [c] { c->setShowRollbackConfirm(true); });
        }
        full();
        closeButton(QStringLiteral("Close"), false);
        break;
    case Phase::Kind::actionComplete:
    case Phase::Kind::deviceUnavailable:
    case Phase::Kind::notFormatted: closeButton(QStringLiteral("Done"), true); break;
    case Phase::Kind::error:
        deep();
        full();
        closeButton(QStringLiteral("Done"), true);
        break;
    }
}

// Opens each confirmation whose flag is set and has no dialog open yet; Deep is asked before Full,
// and only one recovery alert exists at a time, while the rollback dialog is separate.
void CheckRepairSheet::presentFlags()
{
    if (!controller_)
        return;
    if (controller_->showDeepRecoveryConfirm() && !recoveryAlert_)
        askRecovery(true);
    else if (controller_->showFullRecoveryConfirm() && !recoveryAlert_)
        askRecovery(false);
    if (controller_->showRollbackConfirm() && !rollbackDialog_)
        askRollback();
}

// Asks before a deep or full recovery with a window-modal alert whose Cancel is the default; only
// Recover starts the run.
void CheckRepairSheet::askRecovery(bool deep)
{
    QPointer<CheckRepairController> c = controller_;
    auto *alert = new QMessageBox(this);
    alert->setObjectName(deep ? QStringLiteral("checkRepair.deepAlert") : QStringLiteral("checkRepair.fullAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setText(deep ? QStringLiteral("Deep Recovery") : QStringLiteral("Full Recovery"));
    alert->setInformativeText(
        deep ? QStringLiteral("Deep recovery will reconstruct the tape's missing End-Of-Data marker from the last valid "
                              "index on the Data Partition. Data that was successfully written before the last clean "
                              "unmount will be preserved. Any partial blocks that were being written when the "
                              "interruption occurred cannot be recovered and will be erased.\n\nThis operation must read "
                              "through the tape to locate the last valid index and may take several minutes to over an "
                              "hour depending on the amount of data on the tape.\n\nThis cannot be undone.")
             : QStringLiteral("Full recovery will scan the entire Data Partition sequentially for blocks not referenced "
                              "by any index and recover them into a _ltfs_lostandfound directory with generated "
                              "filenames. Each recovered file contains a single block of data from the tape.\n\nOn a tape "
                              "with significant data, this can take a very long time (potentially hours for a full LTO-8 "
                              "or LTO-9 cartridge) as the drive must read through all blocks and file markers on the "
                              "tape.\n\nThis writes a new index to the tape and cannot be undone."));
    QPushButton *cancel = alert->addButton(QMessageBox::Cancel);
    QPushButton *recover = alert->addButton(QStringLiteral("Recover"), QMessageBox::DestructiveRole);
    recover->setObjectName(QStringLiteral("checkRepair.recover"));
    kit::defaultToCancel(alert, cancel);
    // Clears the flag whether or not the run is chosen, so the alert is not raised again; the run
    // then starts through `startSheetTask` so closing the sheet does not stop it.
    connect(alert, &QMessageBox::finished, this, [alert, recover, c, deep] {
        const bool go = alert->clickedButton() == recover;
        alert->deleteLater();
        if (!c)
            return;
        if (deep)
            c->setShowDeepRecoveryConfirm(false);
        else
            c->setShowFullRecoveryConfirm(false);
        if (go)
            c->startSheetTask(deep ? c->runDeepRecovery() : c->runFullRecovery());
    });
    // Held while open so `presentFlags()` does not open a second recovery alert.
    recoveryAlert_ = alert;
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

void CheckRepairSheet::askRollback()
{
    QPointer<CheckRepairController> c = controller_;
    // Falls back to 0 when no generation is selected.
    const qint64 n = c->selectedGeneration().value_or(0);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("checkRepair.rollbackConfirmation"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedWidth(440);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 20, 0, 16);
    column->setSpacing(16);
    auto *title = text(QStringLiteral("Rollback to Generation %1?").arg(n), kit::font(kit::TextStyle::headline),
                       SemanticColor::label, true);
    column->addWidget(title);
    auto *about = text(QStringLiteral(u"This will restore the tape to the state it was in at generation %1. All data "
                                      u"written after that point — including any files added or modified since — will be "
                                      u"permanently discarded and the tape space reclaimed.")
                           .arg(n),
                       kit::systemFont(13), SemanticColor::secondaryLabel, true);
    about->setContentsMargins(20, 0, 20, 0);
    column->addWidget(about);
    column->addWidget(kit::hairline(Qt::Horizontal));
    auto *options = new QVBoxLayout;
    options->setContentsMargins(20, 0, 20, 0);
    options->setSpacing(8);
    auto *erase = new QCheckBox(QStringLiteral("Erase history"));
    erase->setObjectName(QStringLiteral("checkRepair.eraseHistory"));
    erase->setFont(kit::systemFont(13, QFont::Medium));
    // Starts from the controller's value, which a cancelled dialog resets to false.
    erase->setChecked(c->eraseHistory());
    auto *warning = text(QStringLiteral("All index generations before generation %1 will be permanently erased. You will "
                                        "not be able to roll back to any earlier point. This cannot be undone.")
                             .arg(n),
                         kit::systemFont(12), SemanticColor::orange);
    warning->setObjectName(QStringLiteral("checkRepair.eraseWarning"));
    auto *preserved = text(QStringLiteral("Older rollback points will be preserved. You can roll back to a different "
                                          "generation later if needed."),
                           kit::systemFont(12), SemanticColor::secondaryLabel);
    preserved->setObjectName(QStringLiteral("checkRepair.preservedNote"));
    auto *warningRow = new QWidget;
    auto *warningLine = new QHBoxLayout(warningRow);
    warningLine->setContentsMargins(0, 0, 0, 0);
    warningLine->setSpacing(6);
    warningLine->addWidget(sheetparts::symbol(QStringLiteral("exclamationmark.triangle.fill"), 13,
                                              colour(SemanticColor::orange)),
                           0, Qt::AlignTop);
    warningLine->addWidget(warning, 1);
    options->addWidget(erase);
    options->addWidget(warningRow);
    options->addWidget(preserved);
    // Shows the erase warning when erasing and the preserved-history note otherwise, never both.
    const auto showChoice = [warningRow, preserved](bool on) {
        warningRow->setVisible(on);
        preserved->setVisible(!on);
    };
    showChoice(erase->isChecked());
    // Each toggle writes straight to the controller, which the sheet's change handler ignores, so
    // the open dialog is not disturbed.
    connect(erase, &QCheckBox::toggled, dialog, [c, showChoice](bool on) {
        if (c)
            c->setEraseHistory(on);
        showChoice(on);
    });
    column->addLayout(options);
    column->addWidget(kit::hairline(Qt::Horizontal));
    auto *row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 0);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("checkRepair.rollbackCancel"));
    auto *go = new QPushButton(QStringLiteral("Rollback"));
    go->setObjectName(QStringLiteral("checkRepair.rollbackConfirm"));
    go->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(kit::css(colour(SemanticColor::red))));
    row->addWidget(cancel);
    row->addStretch();
    row->addWidget(go);
    column->addLayout(row);
    kit::defaultToCancel(dialog, cancel);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    // Clears the flag in either case; accepting starts the rollback through the controller, while
    // cancelling resets `eraseHistory` so the next dialog opens unchecked.
    connect(dialog, &QDialog::finished, this, [dialog, c](int result) {
        dialog->deleteLater();
        if (!c)
            return;
        c->setShowRollbackConfirm(false);
        if (result == QDialog::Accepted)
            c->startSheetTask(c->runRollback());
        else
            c->setEraseHistory(false);
    });
    // Held while open so `presentFlags()` does not open a second rollback dialog.
    rollbackDialog_ = dialog;
    dialog->open();
}
