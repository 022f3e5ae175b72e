/*
 * A modal confirmation dialog for flashing one firmware file onto one drive. The constructor
 * parses the file name and checks the file once, builds a fixed header, a scrolling body and the
 * buttons, and rebuild() refills the body from the drive's current state each time the drive emits
 * changed. Start is enabled only when the file is usable and compatible, no tape is mounted and no
 * drive change has been found; startUpgrade checks the drive's place in the list again, closes the
 * dialog and hands the flash to DriveManager::upgradeFirmware. Choosing another file closes the
 * dialog and has the manager reopen the picker after a delay.
 */
#include "firmware_upgrade_sheet.h"

#include <algorithm>

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/firmware_manifest_service.h"
#include "app/timing.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::SemanticColor;

namespace {

// Fixed width of the right-aligned row captions, so values line up in one column in both group
// boxes.
constexpr int kLabelWidth = 76;

// A warning: symbol, bold title and message on the block's colour at 8 %,
// outlined at 30 %.
class WarningBlock : public QWidget {
public:
    // Each part gets a fixed object name and the icon a symbol property; the colour tints icon and
    // title and is kept in color_ for painting.
    WarningBlock(const QString &objectName, const QString &symbol, QColor color, const QString &title,
                 const QString &message, QWidget *parent)
        : QWidget(parent)
        , color_(color)
    {
        setObjectName(objectName);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        auto *icon = new QLabel(this);
        const QFontInfo title3(kit::font(kit::TextStyle::title3));
        icon->setPixmap(kit::pixmap(symbol, title3.pixelSize(), color, devicePixelRatioF()));
        icon->setObjectName(QStringLiteral("symbol"));
        icon->setProperty("symbol", symbol);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        QLabel *titleLabel = kit::textLabel(title, kit::systemFont(13, QFont::Bold), color, this);
        titleLabel->setObjectName(QStringLiteral("title"));
        QLabel *messageLabel = kit::textLabel(message, kit::systemFont(12), kit::color(SemanticColor::secondaryLabel), this);
        messageLabel->setObjectName(QStringLiteral("message"));
        messageLabel->setWordWrap(true);
        texts->addWidget(titleLabel);
        texts->addWidget(messageLabel);
        row->addLayout(texts, 1);
    }

protected:
    // The background is drawn by hand: the rounded rect is inset half a pixel so the 1-pixel
    // outline falls on pixel centres instead of being clipped at the edges.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        QColor fill = color_;
        fill.setAlphaF(0.08);
        painter.fillPath(path, fill);
        QColor stroke = color_;
        stroke.setAlphaF(0.3);
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(path);
    }

private:
    QColor color_;
};

// Returns an empty box with a vertical layout already set; addInfoRow adds through box->layout()
// and needs it.
QGroupBox *groupBox(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(objectName);
    auto *rows = new QVBoxLayout(box);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(6);
    return box;
}

// The row's object name is "row_" plus the caption, e.g. "row_S/N", and the value can be selected
// with the mouse for copying.
void addInfoRow(QGroupBox *box, const QString &label, const QString &value)
{
    auto *row = new QWidget(box);
    row->setObjectName(QStringLiteral("row_") + label);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    QLabel *name = kit::textLabel(label + u':', kit::systemFont(11, QFont::Medium),
                                  kit::color(SemanticColor::secondaryLabel), row);
    name->setFixedWidth(kLabelWidth);
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QLabel *text = kit::textLabel(value, kit::monospacedFont(11), kit::color(SemanticColor::label), row);
    text->setObjectName(QStringLiteral("value"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    h->addWidget(name);
    h->addWidget(text, 1);
    box->layout()->addWidget(row);
}

// A symbol beside a small secondary text, aligned to their tops.
QWidget *noteRow(const QString &objectName, const QString &symbol, QColor color, qreal symbolPoints,
                 const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(objectName);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(row);
    // The icon's pixel size comes from the font at symbolPoints, so the symbol matches text of
    // that size; the 1-pixel top margin below lowers it against the first text line.
    icon->setPixmap(kit::pixmap(symbol, QFontInfo(kit::systemFont(symbolPoints)).pixelSize(), color,
                                row->devicePixelRatioF()));
    icon->setProperty("symbol", symbol);
    icon->setContentsMargins(0, 1, 0, 0);
    QLabel *label = kit::textLabel(text, kit::systemFont(12), kit::color(SemanticColor::secondaryLabel), row);
    label->setObjectName(QStringLiteral("text"));
    label->setWordWrap(true);
    h->addWidget(icon, 0, Qt::AlignTop);
    h->addWidget(label, 1, Qt::AlignTop);
    return row;
}

}  // namespace

// The identity is taken from the drive now, and startUpgrade compares it with the list.
// firmwareInfo_ is empty when the file name does not parse, which drops the file rows and the
// version and compatibility checks; fileProblem_ is computed once and not rechecked by rebuild.
FirmwareUpgradeSheet::FirmwareUpgradeSheet(TapeDriveRef drive, int driveIndex, DriveManager &driveManager,
                                           QString firmwareFile, QWidget *parent)
    : QDialog(parent)
    , drive_(std::move(drive))
    , driveIndex_(driveIndex)
    , identity_(DriveIdentity::of(drive_))
    , driveManager_(driveManager)
    , firmwareFile_(std::move(firmwareFile))
    , firmwareInfo_(ITDTCommandRunner::parseFirmwareFileName(firmwareFile_))
    , fileProblem_(ITDTCommandRunner::firmwareFileProblem(firmwareFile_))
{
    setObjectName(QStringLiteral("firmwareUpgradeSheet"));
    setWindowTitle(QStringLiteral("Upgrade Firmware"));
    // WindowModal blocks input only to the parent window while the sheet is open.
    setWindowModality(Qt::WindowModal);
    resize(480, 560);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 24, 24, 16);
    auto *headerIcon = new QLabel(header);
    headerIcon->setPixmap(kit::pixmap(QStringLiteral("arrow.down.circle.fill"),
                                      QFontInfo(kit::font(kit::TextStyle::title2)).pixelSize(),
                                      kit::color(SemanticColor::blue), devicePixelRatioF()));
    QLabel *title = kit::textLabel(QStringLiteral(u"Upgrade Firmware — ") + drive_->displayName(driveIndex_),
                                   kit::font(kit::TextStyle::headline), kit::color(SemanticColor::label), header);
    title->setObjectName(QStringLiteral("headerTitle"));
    headerRow->addWidget(headerIcon);
    headerRow->addWidget(title, 1);
    outer->addWidget(header);
    outer->addWidget(kit::hairline(Qt::Horizontal, this));

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *body = new QWidget(scroll_);
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(24, 24, 24, 24);
    content_->setSpacing(20);
    scroll_->setWidget(body);
    outer->addWidget(scroll_, 1);

    // The refusal of a Start that found the drive changed, beside the buttons.
    driveChangedBlock_ = new QWidget(this);
    auto *refusal = new QVBoxLayout(driveChangedBlock_);
    refusal->setContentsMargins(24, 12, 24, 12);
    refusal->addWidget(new WarningBlock(QStringLiteral("driveChangedBlock"), QStringLiteral("xmark.octagon.fill"),
                                        kit::color(SemanticColor::red), QStringLiteral("Drive Changed"),
                                        driveChangedSinceSheetOpened(), driveChangedBlock_));
    driveChangedBlock_->hide();
    outer->addWidget(driveChangedBlock_);
    outer->addWidget(kit::hairline(Qt::Horizontal, this));

    auto *buttons = new QWidget(this);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(24, 16, 24, 16);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), buttons);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);  // Escape does the same
    startButton_ = new QPushButton(QStringLiteral("Start Firmware Update"), buttons);
    startButton_->setObjectName(QStringLiteral("startButton"));
    // Start goes through startUpgrade, which checks the enabled state and the drive again before
    // flashing.
    connect(startButton_, &QPushButton::clicked, this, &FirmwareUpgradeSheet::startUpgrade);
    buttonRow->addWidget(cancel);
    buttonRow->addStretch(1);
    buttonRow->addWidget(startButton_);
    outer->addWidget(buttons);
    // Return never flashes a drive: it answers Cancel, as Escape does.
    kit::defaultToCancel(this, cancel);

    // Any change the drive reports rebuilds the body, so a mount or a new revision updates the
    // warnings and Start while the sheet is open; which property changed is ignored.
    connect(drive_.get(), &TapeDrive::changed, this, [this](const char *) { rebuild(); });
    rebuild();
}

// Without parsed file info nothing can be compared and no warning is given; such a file is judged
// by fileProblem_ alone.
std::optional<QString> FirmwareUpgradeSheet::compatibilityWarning() const
{
    if (!firmwareInfo_)
        return std::nullopt;
    return firmwareInfo_->compatibilityWarning(drive_->productID());
}

// False when the name did not parse, so no same-version note is then shown.
bool FirmwareUpgradeSheet::sameVersion() const
{
    return firmwareInfo_ && isSameFirmwareVersion(firmwareInfo_->version, drive_->firmwareRevision());
}

bool FirmwareUpgradeSheet::tapeMounted() const
{
    return drive_->tapeStatus().kind() == TapeStatus::Kind::mounted;
}

// Every body item is taken out and recreated. Widgets are hidden at once and deleted through
// deleteLater, so one still on the call stack is freed only on return to the event loop; the
// stretch item has no widget and only the item is deleted.
void FirmwareUpgradeSheet::rebuild()
{
    QWidget *body = content_->parentWidget();
    while (QLayoutItem *item = content_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Computed once per rebuild and used for the blocks, the choose button and the Start state
    // below.
    const auto warning = compatibilityWarning();

    QGroupBox *driveBox = groupBox(QStringLiteral("Drive"), QStringLiteral("driveGroup"), body);
    addInfoRow(driveBox, QStringLiteral("Model"), drive_->modelName());
    addInfoRow(driveBox, QStringLiteral("S/N"),
               drive_->serialNumber().isEmpty() ? QStringLiteral(u"—") : drive_->serialNumber());
    addInfoRow(driveBox, QStringLiteral("Current F/W"), drive_->firmwareRevision());
    content_->addWidget(driveBox);

    QGroupBox *fileBox = groupBox(QStringLiteral("Firmware File"), QStringLiteral("firmwareFileGroup"), body);
    addInfoRow(fileBox, QStringLiteral("File"), QFileInfo(firmwareFile_).fileName());
    // The parsed rows appear only when the name parsed; Targets shows "Unknown" when the file
    // names no expected product ID.
    if (firmwareInfo_) {
        addInfoRow(fileBox, QStringLiteral("Generation"), firmwareInfo_->generation);
        addInfoRow(fileBox, QStringLiteral("Version"), firmwareInfo_->version);
        addInfoRow(fileBox, QStringLiteral("Interface"), firmwareInfo_->interface.toUpper());
        addInfoRow(fileBox, QStringLiteral("Form Factor"), firmwareInfo_->formFactor.toUpper());
        addInfoRow(fileBox, QStringLiteral("Targets"),
                   firmwareInfo_->expectedProductID().value_or(QStringLiteral("Unknown")));
    }
    content_->addWidget(fileBox);

    // A file that cannot be flashed at all: why, and no way forward but another file.
    if (fileProblem_)
        content_->addWidget(new WarningBlock(QStringLiteral("unusableFileBlock"), QStringLiteral("xmark.octagon.fill"),
                                             kit::color(SemanticColor::red),
                                             QStringLiteral("Firmware File Cannot Be Used"), *fileProblem_, body));
    if (warning)
        content_->addWidget(new WarningBlock(QStringLiteral("incompatibleBlock"), QStringLiteral("xmark.octagon.fill"),
                                             kit::color(SemanticColor::red), QStringLiteral("Incompatible Firmware File"),
                                             *warning, body));
    // The only way forward offered for an unusable or incompatible file is choosing another.
    if (warning || fileProblem_) {
        auto *row = new QWidget(body);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto *choose = new QPushButton(QStringLiteral(u"Choose a Different File…"), row);
        choose->setObjectName(QStringLiteral("chooseDifferentFileButton"));
        connect(choose, &QPushButton::clicked, this, &FirmwareUpgradeSheet::chooseDifferentFile);
        h->addStretch(1);
        h->addWidget(choose);
        h->addStretch(1);
        content_->addWidget(row);
    }
    // Shown only when nothing graver applies, and it does not disable Start.
    if (sameVersion() && !warning && !fileProblem_)
        content_->addWidget(new WarningBlock(
            QStringLiteral("sameVersionBlock"), QStringLiteral("checkmark.circle.fill"), kit::color(SemanticColor::orange),
            QStringLiteral("Drive Already at This Firmware Version"),
            QStringLiteral("The drive reports firmware ") + drive_->firmwareRevision()
                + QStringLiteral(", which matches the selected file. You may proceed, but no change is expected."),
            body));
    // Shown alongside the other blocks; the same test disables Start below.
    if (tapeMounted())
        content_->addWidget(new WarningBlock(
            QStringLiteral("tapeMountedBlock"), QStringLiteral("externaldrive.fill.badge.minus"),
            kit::color(SemanticColor::red), QStringLiteral("Tape Currently Mounted"),
            QStringLiteral("Please stop all tape activity and unmount the tape before upgrading firmware."), body));
    // The power-off warning and time note appear only for a file that can be flashed.
    if (!warning && !fileProblem_) {
        content_->addWidget(new WarningBlock(
            QStringLiteral("powerOffBlock"), QStringLiteral("bolt.fill"), kit::color(SemanticColor::orange),
            QStringLiteral("Do Not Power Off During Update"),
            QStringLiteral("Interrupting a firmware update may leave the drive inoperable. Do not power off the "
                           "drive, HBA, or computer until the update is confirmed complete."),
            body));
        content_->addWidget(noteRow(QStringLiteral("timeNote"), QStringLiteral("clock.fill"),
                                    kit::color(SemanticColor::blue), 13,
                                    QStringLiteral("Firmware update typically completes in under 5 minutes."), body));
    }
    // The stretch keeps the blocks at the top when the body is taller than they are.
    content_->addStretch(1);
    // driveChanged_ is set only by startUpgrade and never cleared, so once a change is found Start
    // stays off for the sheet's life, even after rebuilds.
    startButton_->setEnabled(!tapeMounted() && !warning && !fileProblem_ && !driveChanged_);
}

// The enabled test also covers calls that do not come from a click. A drive that is no longer at
// driveIndex_ with the same identity is refused: the notice is shown, the change is logged and
// Start is disabled.
void FirmwareUpgradeSheet::startUpgrade()
{
    if (!startButton_->isEnabled())
        return;
    // Only the drive the sheet was opened for is flashed, and only while it
    // is still the drive at its place in the list.
    if (!isDriveAt(driveManager_.drives(), identity_, driveIndex_)) {
        driveManager_.log().log(QStringLiteral("Firmware Upgrade: ") + driveChangedSinceSheetOpened(),
                                LogLevel::warning);
        driveChanged_ = true;
        if (!driveChangedBlock_->isVisible()) {
            driveChangedBlock_->show();
            // The notice takes its room from the sheet, which grows as far as
            // it may; what room the content still loses is taken from its
            // top, so that the warnings the user read last, above the
            // buttons, stay whole.
            resize(width(), std::max(height(), sizeHint().height()));
            // Activating the layout now applies the new geometry, so the scroll bar's maximum is
            // current before it is used.
            layout()->activate();
            scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
        }
        startButton_->setEnabled(false);
        return;
    }
    // Copied before accept(), as the closed sheet must not be relied on; the manager is held
    // through a QPointer in case it is destroyed first.
    QPointer<DriveManager> manager(&driveManager_);
    const QString file = firmwareFile_;
    const DriveIdentity drive = identity_;
    accept();
    // The upgrade reports through its own alert; the sheet does not wait.
    QTimer::singleShot(0, manager.data(), [manager, file, drive] {
        if (manager)
            (void)manager->upgradeFirmware(file, drive);
    });
}

void FirmwareUpgradeSheet::chooseDifferentFile()
{
    QPointer<DriveManager> manager(&driveManager_);
    reject();
    // The sheet is rejected first, and the picker is requested only after the delay from timing(),
    // and only if the manager still exists.
    QTimer::singleShot(timing().firmwarePickerReopenDelay, manager.data(), [manager] {
        if (manager)
            manager->presentFirmwareFilePicker();
    });
}
