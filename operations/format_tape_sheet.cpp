/*
 * Collects the volume name and optional tape serial for a format, checks them as they are typed,
 * warns when the loaded tape already holds LTFS data, and after a second confirmation hands the
 * job to DriveManager::formatTape. The helpers in formatsheet count graphemes, not UTF-16 units,
 * and validate both fields. refresh recomputes the counters, borders, messages, the LTFS warning
 * and whether Format is enabled; it runs at construction, on each edit and when the drive's
 * volumeLabel or tapeStatus changes. requestFormat opens the confirmation box, and confirmFormat
 * closes the sheet and starts the task by drive identity.
 */
#include "device/text.h"
#include "format_tape_sheet.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "operations/sheet_parts.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/window_hooks.h"

namespace formatsheet {

// Counts grapheme clusters: each boundary after position 0 adds one. "AB" gives 2, an "e" followed
// by a combining accent gives 1, and an empty string gives 0.
int visibleLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Only ASCII capitals, digits and hyphen are accepted. Lowercase fails here, which is why the name
// field capitalises what is typed.
bool isVolumeNameCharacter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-';
}

bool isVolumeNameValid(const QString &name)
{
    return !volumeNameError(name).has_value();
}

// Checks are made in order (empty, too long, bad character) and the first failure is the message.
// For example, "tape1" passes the first two checks and fails on the lowercase "t".
std::optional<QString> volumeNameError(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("Volume name is required.");
    if (visibleLength(name) > kNameLimit)
        return QStringLiteral("Maximum %1 characters.").arg(kNameLimit);
    for (const char32_t c : name.toUcs4())
        if (!isVolumeNameCharacter(c))
            return QStringLiteral(u"Only A–Z, 0–9, and hyphen allowed.");
    return std::nullopt;
}

namespace {

// Letters and numbers of any script count, and so do combining marks, so an accented letter
// written as base plus mark passes.
bool isAlphanumeric(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return QChar::isLetterOrNumber(c) || category == QChar::Mark_NonSpacing
           || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
}

}  // namespace

// A blank serial after trimming is valid and means mkltfs chooses one. Length and characters are
// checked on the trimmed text.
bool isTapeSerialValid(const QString &serial)
{
    const QString trimmed = trimBlanks(serial);
    if (trimmed.isEmpty())
        return true;
    if (visibleLength(trimmed) > kNameLimit)
        return false;
    for (const char32_t c : trimmed.toUcs4())
        if (!isAlphanumeric(c))
            return false;
    return true;
}

// An existing label is cut to kNameLimit UTF-16 units and capitalised; with no label the name is
// "TAPE" plus the SCSI target, e.g. target 3 gives "TAPE3". The result is not validated, so Format
// may start disabled.
QString defaultVolumeName(const TapeDrive &drive)
{
    if (drive.volumeLabel())
        return drive.volumeLabel()->left(kNameLimit).toUpper();
    return QStringLiteral("TAPE") + QString::number(drive.scsiTargetID());
}

// Keeps only letters and digits of the drive's serial, capitalises them and takes the last
// kNameLimit of them. For example, "ab-12 34" becomes "AB1234" before the cut.
QString defaultTapeSerial(const TapeDrive &drive)
{
    QString kept;
    for (const QChar c : drive.serialNumber())
        if (c.isLetterOrNumber())
            kept += c;
    return kept.toUpper().right(kNameLimit);
}

}  // namespace formatsheet

namespace {

// The counter turns red only when the count exceeds the limit; reaching it exactly stays
// secondary.
QString counterStyle(int count)
{
    return QStringLiteral("color: %1;").arg(kit::css(
        kit::color(count > formatsheet::kNameLimit ? kit::SemanticColor::red : kit::SemanticColor::secondaryLabel)));
}

void styleField(QLineEdit *field, bool valid)
{
    field->setStyleSheet(valid ? QStringLiteral("QLineEdit { border: 1.5px solid %1; border-radius: 6px; padding: 3px; }")
                                     .arg(kit::css(kit::color(kit::SemanticColor::separator)))
                               : QStringLiteral("QLineEdit { border: 1.5px solid %1; border-radius: 6px; padding: 3px; }")
                                     .arg(kit::css(kit::color(kit::SemanticColor::red, 0.6))));
}

}  // namespace

// With a null drive the sheet keeps only its empty layout: no fields are built and refresh never
// runs. volumeName and tapeSerial check for null fields for that case.
FormatTapeSheet::FormatTapeSheet(TapeDriveRef drive, int driveIndex, DriveManager &driveManager, QWidget *parent)
    : QDialog(parent)
    , drive_(std::move(drive))
    , driveIndex_(driveIndex)
    , driveManager_(driveManager)
{
    setObjectName(QStringLiteral("FormatTapeSheet"));
    setWindowTitle(QStringLiteral("Format Tape"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!drive_)
        return;
    const TapeDrive &d = *drive_;

    column->addWidget(sheetparts::header(QStringLiteral("externaldrive.badge.exclamationmark"),
                                         kit::color(kit::SemanticColor::orange),
                                         QStringLiteral(u"Format Tape — ") + d.displayName(driveIndex_)));
    column->addWidget(kit::hairline(Qt::Horizontal));

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(20);

    body->addWidget(sheetparts::notice(
        QStringLiteral("exclamationmark.triangle.fill"), kit::color(kit::SemanticColor::red),
        QStringLiteral("ALL DATA ON THIS TAPE WILL BE ERASED"),
        QStringLiteral("Formatting is permanent and cannot be undone. Ensure the correct tape is loaded and any data "
                       "you need has been backed up."),
        0.08, 0.3));
    // The warning is built with an empty message. refresh fills the label that sheetparts::notice
    // names "notice.message", found here by that name.
    ltfsWarning_ = sheetparts::notice(QStringLiteral("externaldrive.badge.exclamationmark"),
                                      kit::color(kit::SemanticColor::orange),
                                      QStringLiteral("This Tape Contains LTFS Data"), QString(), 0.08, 0.3);
    ltfsWarning_->setObjectName(QStringLiteral("formatSheet.ltfsWarning"));
    ltfsWarningText_ = ltfsWarning_->findChild<QLabel *>(QStringLiteral("notice.message"));
    body->addWidget(ltfsWarning_);

    auto *group = new QGroupBox(QStringLiteral("Drive"));
    auto *rows = new QVBoxLayout(group);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(6);
    rows->addWidget(sheetparts::infoRow(QStringLiteral("Model:"), d.modelName(), 52, QStringLiteral("formatSheet.model")));
    rows->addWidget(sheetparts::infoRow(QStringLiteral("Target:"), QString::number(d.scsiTargetID()), 52,
                                        QStringLiteral("formatSheet.target")));
    rows->addWidget(sheetparts::infoRow(QStringLiteral("S/N:"),
                                        d.serialNumber().isEmpty() ? QStringLiteral(u"—") : d.serialNumber(), 52,
                                        QStringLiteral("formatSheet.serial")));
    rows->addWidget(sheetparts::infoRow(QStringLiteral("Status:"), d.tapeStatus().displayText(), 52,
                                        QStringLiteral("formatSheet.status")));
    body->addWidget(group);

    // Builds one titled field with a counter above and a message below, and stores the created
    // widgets through the reference parameters into the sheet's members.
    const auto fieldBlock = [&](const QString &title, const QString &placeholder, const QString &value,
                                QLineEdit *&field, QLabel *&counter, QLabel *&message, const QString &name) {
        auto *block = new QVBoxLayout;
        block->setSpacing(6);
        auto *head = new QHBoxLayout;
        head->addWidget(kit::textLabel(title, kit::systemFont(13, QFont::Medium), kit::color(kit::SemanticColor::label)));
        head->addStretch();
        counter = kit::textLabel(QString(), kit::monospacedFont(11), kit::color(kit::SemanticColor::secondaryLabel));
        counter->setObjectName(name + QStringLiteral("Counter"));
        head->addWidget(counter);
        block->addLayout(head);
        field = new QLineEdit(value);
        field->setObjectName(name);
        field->setPlaceholderText(placeholder);
        field->setFont(kit::monospacedFont(13));
        block->addWidget(field);
        message = kit::textLabel(QString(), kit::systemFont(11), kit::color(kit::SemanticColor::secondaryLabel));
        message->setObjectName(name + QStringLiteral("Message"));
        message->setWordWrap(true);
        block->addWidget(message);
        body->addLayout(block);
    };
    fieldBlock(QStringLiteral("Volume Name"), QStringLiteral("e.g. TAPE01"), formatsheet::defaultVolumeName(d),
               volumeName_, volumeCounter_, volumeMessage_, QStringLiteral("formatSheet.volumeName"));
    fieldBlock(QStringLiteral("Tape Serial (optional)"), QStringLiteral("Leave blank to auto-generate"),
               formatsheet::defaultTapeSerial(d), tapeSerial_, serialCounter_, serialMessage_,
               QStringLiteral("formatSheet.tapeSerial"));

    auto *note = new QHBoxLayout;
    note->setSpacing(8);
    note->addStretch();
    note->addWidget(sheetparts::symbol(QStringLiteral("clock.fill"), 13, kit::color(kit::SemanticColor::orange)));
    auto *noteText = kit::textLabel(
        QStringLiteral(u"Formatting may take 20–40 minutes. Do not eject the tape or quit the app until complete."),
        kit::systemFont(12), kit::color(kit::SemanticColor::secondaryLabel));
    noteText->setWordWrap(true);
    note->addWidget(noteText, 1);
    note->addStretch();
    body->addLayout(note);
    body->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    column->addWidget(kit::hairline(Qt::Horizontal));

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 16, 24, 16);
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("formatSheet.cancel"));
    formatButton_ = new QPushButton(QStringLiteral(u"Format Tape…"));
    formatButton_->setObjectName(QStringLiteral("formatSheet.formatButton"));
    formatButton_->setDefault(true);
    formatButton_->setStyleSheet(QStringLiteral("QPushButton:enabled { background: %1; color: white; border-radius: 5px; "
                                                "padding: 4px 12px; } QPushButton:disabled { padding: 4px 12px; }")
                                     .arg(kit::css(kit::color(kit::SemanticColor::red))));
    buttons->addWidget(cancel);
    buttons->addWidget(formatButton_);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(formatButton_, &QPushButton::clicked, this, &FormatTapeSheet::requestFormat);
    // setText with the capitalised text fires textChanged again, so this pass returns and the
    // second pass refreshes. The cursor moves by the change in length, e.g. typing "ß" becomes
    // "SS" and the cursor moves one further right.
    connect(volumeName_, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Typed letters become capitals (full case mapping), the cursor stays.
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = volumeName_->cursorPosition() + int(upper.size() - text.size());
            volumeName_->setText(upper);
            volumeName_->setCursorPosition(std::max(0, cursor));
            return;
        }
        refresh();
    });
    connect(tapeSerial_, &QLineEdit::textChanged, this, &FormatTapeSheet::refresh);
    // Only the label and status affect what refresh shows, so other field changes are ignored.
    connect(drive_.get(), &TapeDrive::changed, this, [this](const char *field) {
        const QByteArrayView f(field);
        if (f == "volumeLabel" || f == "tapeStatus")
            refresh();
    });
    refresh();
    resize(480, 640);
}

QString FormatTapeSheet::volumeName() const { return volumeName_ ? volumeName_->text() : QString(); }
QString FormatTapeSheet::tapeSerial() const { return tapeSerial_ ? tapeSerial_->text() : QString(); }

// Recomputes every derived part of the sheet from the two fields and the drive; it keeps no state
// of its own.
void FormatTapeSheet::refresh()
{
    const QString name = volumeName();
    const QString serial = tapeSerial();
    // Counters show graphemes, the same measure the validators use, so the count matches the limit
    // check.
    const int nameCount = formatsheet::visibleLength(name);
    const int serialCount = formatsheet::visibleLength(serial);
    volumeCounter_->setText(QStringLiteral("%1/%2").arg(nameCount).arg(formatsheet::kNameLimit));
    volumeCounter_->setStyleSheet(counterStyle(nameCount));
    serialCounter_->setText(QStringLiteral("%1/%2").arg(serialCount).arg(formatsheet::kNameLimit));
    serialCounter_->setStyleSheet(counterStyle(serialCount));

    const auto nameError = formatsheet::volumeNameError(name);
    styleField(volumeName_, !nameError);
    volumeMessage_->setText(nameError.value_or(
        QStringLiteral(u"1–6 characters. A–Z, 0–9, hyphen only. Used as the LTFS volume identifier.")));
    kit::setTextColor(volumeMessage_, kit::color(nameError ? kit::SemanticColor::red : kit::SemanticColor::secondaryLabel));

    const bool serialValid = formatsheet::isTapeSerialValid(serial);
    styleField(tapeSerial_, serialValid);
    serialMessage_->setText(serialValid ? QStringLiteral(u"1–6 alphanumeric characters (A–Z, 0–9). Leave blank to let "
                                                         u"mkltfs derive from the drive serial.")
                                        : QStringLiteral("Alphanumeric only, max %1 characters.").arg(formatsheet::kNameLimit));
    kit::setTextColor(serialMessage_, kit::color(serialValid ? kit::SemanticColor::secondaryLabel : kit::SemanticColor::red));

    // Format is enabled only when both the name and the serial pass.
    formatButton_->setEnabled(!nameError && serialValid);
    const bool formatted = drive_->isLTFSFormatted();
    ltfsWarning_->setVisible(formatted);
    ltfsWarningText_->setText(QStringLiteral("The tape in this drive (barcode: ")
                              + drive_->volumeLabel().value_or(QStringLiteral("unknown"))
                              + QStringLiteral(") is already LTFS-formatted. Reformatting will permanently erase all "
                                               "existing content."));
}

// Format is the default button, so Return can reach this while it is disabled; the enabled check
// blocks that. A non-null confirm_ means a box is already open.
void FormatTapeSheet::requestFormat()
{
    if (!formatButton_->isEnabled() || confirm_)
        return;
    const bool formatted = drive_->isLTFSFormatted();
    const QString label = drive_->volumeLabel().value_or(QStringLiteral("unknown"));
    confirm_ = new QMessageBox(this);
    confirm_->setObjectName(QStringLiteral("formatSheet.confirm"));
    confirm_->setIcon(QMessageBox::Warning);
    confirm_->setText(formatted ? QStringLiteral("Reformat This Tape?") : QStringLiteral(u"Format Tape — Are You Sure?"));
    confirm_->setInformativeText(
        formatted ? QStringLiteral("Tape \"") + label + QStringLiteral("\" on ") + drive_->modelName()
                        + QStringLiteral(" is already LTFS-formatted and contains data. Reformatting will permanently "
                                         "erase all existing content and write a new LTFS partition named \"")
                        + volumeName() + QStringLiteral("\".\n\nThis cannot be undone.")
                  : QStringLiteral("Volume \"") + volumeName() + QStringLiteral("\" on ") + drive_->modelName()
                        + QStringLiteral(" will be formatted. All existing data will be permanently erased.\n\nThis "
                                         "cannot be undone."));
    QPushButton *cancel = confirm_->addButton(QMessageBox::Cancel);
    QPushButton *go = confirm_->addButton(formatted ? QStringLiteral("Reformat") : QStringLiteral("Format"),
                                          QMessageBox::DestructiveRole);
    go->setObjectName(QStringLiteral("formatSheet.confirmButton"));
    kit::defaultToCancel(confirm_, cancel);
    // Only a click on the destructive button confirms; Cancel or closing the box leaves
    // clickedButton different from go. confirm_ is cleared so a later request can open a new box.
    connect(confirm_, &QMessageBox::finished, this, [this, go] {
        const bool confirmed = confirm_->clickedButton() == go;
        confirm_->deleteLater();
        confirm_ = nullptr;
        if (confirmed)
            confirmFormat();
    });
    confirm_->setWindowModality(Qt::WindowModal);
    confirm_->open();
}

// The name, serial, identity and manager pointer are copied before accept(), so the task's lambda
// holds no reference to the sheet. The identity lets formatTape find the drive even if the list
// order has changed.
void FormatTapeSheet::confirmFormat()
{
    const QString name = volumeName();
    const QString serial = tapeSerial();
    const DriveIdentity identity = DriveIdentity::of(drive_);
    DriveManager *manager = &driveManager_;
    accept();
    // The format of this sheet's drive, whatever is selected by then.
    startTask(*manager, [manager, name, serial, identity] { return manager->formatTape(name, serial, identity); });
}
