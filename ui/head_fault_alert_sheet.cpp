#include "head_fault_alert_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "device/user_settings.h"
#include "ui/desktop_services.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::SemanticColor;

namespace {

// One row of the drive picker; a click chooses the drive.
class DriveRow : public QWidget {
public:
    DriveRow(std::function<void()> onClick, QWidget *parent)
        : QWidget(parent)
        , onClick_(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }
    bool selected = false;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick_();
    }
    void paintEvent(QPaintEvent *) override
    {
        if (selected) {
            QPainter painter(this);
            painter.fillRect(rect(), kit::color(SemanticColor::accent, 0.08));
        }
    }

private:
    std::function<void()> onClick_;
};

QLabel *wrapped(const QString &text, const QColor &color, QWidget *parent)
{
    QLabel *label = kit::textLabel(text, kit::systemFont(12), color, parent);
    label->setWordWrap(true);
    // Never compressed: as high as the text needs inside the sheet's body.
    label->setMinimumHeight(label->heightForWidth(HeadFaultAlertSheet::kWidth - 40));
    return label;
}

}  // namespace

HeadFaultAlertSheet::HeadFaultAlertSheet(QString faultedDriveSerial, QString driveName, QString summary,
                                         DriveManager &driveManager, QWidget *parent)
    : QDialog(parent)
    , faultedDriveSerial_(std::move(faultedDriveSerial))
    , driveName_(std::move(driveName))
    , summary_(std::move(summary))
    , driveManager_(driveManager)
{
    setObjectName(QStringLiteral("HeadFaultAlertSheet"));
    setWindowTitle(QStringLiteral("Drive Head Element Fault Detected"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *titleBar = new QWidget(this);
    kit::setBackground(titleBar, kit::color(SemanticColor::windowBackground));
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(20, 14, 20, 14);
    titleLayout->setSpacing(10);
    auto *icon = new QLabel(titleBar);
    icon->setPixmap(kit::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 18, kit::color(SemanticColor::red),
                                devicePixelRatioF()));
    titleLayout->addWidget(icon);
    titleLayout->addWidget(kit::textLabel(QStringLiteral("Drive Head Element Fault Detected"),
                                          kit::systemFont(14, QFont::DemiBold), kit::color(SemanticColor::label),
                                          titleBar));
    titleLayout->addStretch(1);
    outer->addWidget(titleBar);
    outer->addWidget(kit::hairline(Qt::Horizontal, this));

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 20, 20, 20);
    bodyLayout->setSpacing(14);

    auto *driveBlock = new QVBoxLayout;
    driveBlock->setSpacing(4);
    QLabel *name = kit::textLabel(driveName_, kit::systemFont(13, QFont::DemiBold), kit::color(SemanticColor::label), body);
    name->setObjectName(QStringLiteral("headFault.driveName"));
    driveBlock->addWidget(name);
    auto *summaryRow = new QHBoxLayout;
    summaryRow->setSpacing(6);
    auto *triangle = new QLabel(body);
    triangle->setPixmap(kit::pixmap(QStringLiteral("triangle.fill"), 11, kit::color(SemanticColor::red), devicePixelRatioF()));
    summaryRow->addWidget(triangle);
    QLabel *summaryLabel = kit::textLabel(summary_, kit::systemFont(12, QFont::Medium), kit::color(SemanticColor::red), body);
    summaryLabel->setObjectName(QStringLiteral("headFault.summary"));
    summaryLabel->setWordWrap(true);
    summaryRow->addWidget(summaryLabel, 1);
    driveBlock->addLayout(summaryRow);
    bodyLayout->addLayout(driveBlock);
    bodyLayout->addWidget(kit::hairline(Qt::Horizontal, body));

    const QColor primary = kit::color(SemanticColor::label);
    auto *explanation = new QVBoxLayout;
    explanation->setSpacing(8);
    explanation->addWidget(wrapped(
        QStringLiteral("This fault indicates a potential electrical fault in the drive's head assembly. The drive may "
                       "continue to operate using redundant channels, however we recommend having this condition "
                       "checked by Korvane Support."),
        primary, body));
    explanation->addWidget(wrapped(
        QStringLiteral("To determine the condition of the drive we suggest performing a test and collecting the "
                       "drive's log. By proceeding the drive will perform these actions:"),
        primary, body));
    auto *steps = new QVBoxLayout;
    steps->setSpacing(3);
    steps->setContentsMargins(8, 0, 0, 0);
    steps->addWidget(kit::textLabel(QStringLiteral("1.  Run Test"), kit::systemFont(12), primary, body));
    steps->addWidget(kit::textLabel(QStringLiteral("2.  Retrieve Log"), kit::systemFont(12), primary, body));
    explanation->addLayout(steps);
    explanation->addWidget(kit::textLabel(QStringLiteral("Data on existing tapes is not at risk."), kit::systemFont(12),
                                          kit::color(SemanticColor::secondaryLabel), body));
    bodyLayout->addLayout(explanation);
    bodyLayout->addWidget(kit::hairline(Qt::Horizontal, body));

    auto *supportLine = new QHBoxLayout;
    supportLine->setSpacing(4);
    supportLine->addWidget(kit::textLabel(QStringLiteral("Send the resulting ZIP file to"), kit::systemFont(12),
                                          kit::color(SemanticColor::secondaryLabel), body));
    auto *mail = new QPushButton(supportEmailAddress(), body);
    mail->setObjectName(QStringLiteral("headFault.supportLink"));
    mail->setFlat(true);
    mail->setCursor(Qt::PointingHandCursor);
    QFont mailFont = kit::systemFont(12);
    mailFont.setUnderline(true);
    mail->setFont(mailFont);
    mail->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: ")
                        + kit::css(kit::color(SemanticColor::accent)) + QStringLiteral("; }"));
    mail->setAutoDefault(false);
    connect(mail, &QPushButton::clicked, this, &HeadFaultAlertSheet::emailSupport);
    supportLine->addWidget(mail);
    supportLine->addStretch(1);
    bodyLayout->addLayout(supportLine);
    bodyLayout->addWidget(kit::hairline(Qt::Horizontal, body));

    bodyLayout->addWidget(kit::textLabel(QStringLiteral("Run diagnostics on:"), kit::systemFont(12, QFont::Medium),
                                         primary, body));
    rowsBox_ = new kit::RoundedBox(6, body);
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    bodyLayout->addWidget(rowsBox_);
    outer->addWidget(body);
    outer->addWidget(kit::hairline(Qt::Horizontal, this));

    auto *buttonBar = new QWidget(this);
    kit::setBackground(buttonBar, kit::color(SemanticColor::windowBackground));
    auto *buttons = new QHBoxLayout(buttonBar);
    buttons->setContentsMargins(20, 14, 20, 14);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    dismiss_ = new QPushButton(QStringLiteral("Dismiss"), buttonBar);
    dismiss_->setAutoDefault(false);
    proceed_ = new QPushButton(QStringLiteral("Proceed"), buttonBar);
    proceed_->setDefault(true);
    buttons->addWidget(dismiss_);
    buttons->addWidget(proceed_);
    outer->addWidget(buttonBar);
    connect(dismiss_, &QPushButton::clicked, this, &QDialog::reject);
    connect(proceed_, &QPushButton::clicked, this, &HeadFaultAlertSheet::proceed);
    connect(&driveManager_, &DriveManager::changed, this, [this](const char *field) {
        if (QByteArrayView(field) == "drives")
            followDrives();
    });

    rebuildRows();
}

void HeadFaultAlertSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Each time the sheet comes on screen (or, when it came during a scan
    // that had not listed any drive yet, once the drives are there).
    preselect();
}

void HeadFaultAlertSheet::preselect()
{
    const TapeDriveList &list = drives();
    preselectionOwed_ = list.isEmpty();
    TapeDriveRef preselected;
    for (const TapeDriveRef &drive : list)
        if (drive->serialNumber() == faultedDriveSerial_) {
            preselected = drive;
            break;
        }
    if (!preselected && !list.isEmpty())
        preselected = list.first();
    selectDrive(preselected);
}

void HeadFaultAlertSheet::followDrives()
{
    if (preselectionOwed_ && isVisible()) {
        preselect();
        return;
    }
    TapeDriveRef found;
    if (selectedDrive_) {
        const TapeDriveList &list = drives();
        if (list.contains(selectedDrive_))
            found = selectedDrive_;
        else if (!selectedDrive_->serialNumber().isEmpty())
            found = DriveManager::firstDrive(*selectedDrive_, list);
    }
    selectDrive(found);
}

void HeadFaultAlertSheet::selectDrive(const TapeDriveRef &drive)
{
    selectedDrive_ = drive;
    rebuildRows();
}

void HeadFaultAlertSheet::rebuildRows()
{
    while (QLayoutItem *item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const TapeDriveList list = drives();
    for (int offset = 0; offset < list.size(); ++offset) {
        const TapeDriveRef drive = list[offset];
        const bool faulted = drive->serialNumber() == faultedDriveSerial_;
        const bool selected = selectedDrive_ && selectedDrive_->id() == drive->id();
        auto *row = new DriveRow([this, drive] { selectDrive(drive); }, rowsBox_);
        row->setObjectName(QStringLiteral("headFault.row.") + QString::number(offset));
        row->selected = selected;
        row->setProperty("faulted", faulted);
        row->setProperty("chosen", selected);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 7, 10, 7);
        layout->setSpacing(8);
        auto *mark = new QLabel(row);
        mark->setPixmap(kit::pixmap(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 15,
                                    selected ? kit::color(SemanticColor::accent) : kit::color(SemanticColor::tertiaryLabel),
                                    devicePixelRatioF()));
        layout->addWidget(mark);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *lineRow = new QHBoxLayout;
        lineRow->setSpacing(6);
        QLabel *line = kit::textLabel(QStringLiteral("Drive") + QString::number(offset + 1) + QStringLiteral(u" — ")
                                          + drive->modelName(),
                                      kit::systemFont(12, faulted ? QFont::DemiBold : QFont::Normal),
                                      faulted ? kit::color(SemanticColor::red) : kit::color(SemanticColor::label), row);
        line->setObjectName(QStringLiteral("headFault.line"));
        lineRow->addWidget(line);
        if (faulted) {
            QLabel *badge = kit::textLabel(QStringLiteral("FAULT"), kit::systemFont(9, QFont::Bold),
                                           kit::color(SemanticColor::white), row);
            badge->setObjectName(QStringLiteral("headFault.badge"));
            badge->setContentsMargins(5, 2, 5, 2);
            badge->setAutoFillBackground(true);
            QPalette palette = badge->palette();
            palette.setColor(QPalette::Window, kit::color(SemanticColor::red));
            badge->setPalette(palette);
            lineRow->addWidget(badge);
        }
        lineRow->addStretch(1);
        texts->addLayout(lineRow);
        texts->addWidget(kit::textLabel(QStringLiteral("S/N: ") + drive->serialNumber(), kit::systemFont(10),
                                        faulted ? kit::color(SemanticColor::red, 0.8)
                                                : kit::color(SemanticColor::secondaryLabel),
                                        row));
        layout->addLayout(texts, 1);
        rows_->addWidget(row);
        if (offset + 1 < list.size()) {
            auto *rule = new QWidget(rowsBox_);
            auto *ruleLayout = new QHBoxLayout(rule);
            ruleLayout->setContentsMargins(32, 0, 0, 0);
            ruleLayout->addWidget(kit::hairline(Qt::Horizontal, rule));
            rows_->addWidget(rule);
        }
    }
    rowsBox_->setVisible(!list.isEmpty());
    proceed_->setEnabled(bool(selectedDrive_));
}

void HeadFaultAlertSheet::proceed()
{
    if (!selectedDrive_)
        return;
    // The chosen drive in the list of now: its record, else its serial number.
    const TapeDriveList &current = driveManager_.drives();
    qsizetype i = current.indexOf(selectedDrive_);
    if (i < 0 && !selectedDrive_->serialNumber().isEmpty())
        i = current.indexOf(DriveManager::firstDrive(*selectedDrive_, current));
    if (i >= 0) {
        driveManager_.setHeadFaultAlertDriveIndex(int(i));
        driveManager_.setHeadFaultAlertDriveSerial(current[i]->serialNumber());
        driveManager_.setHeadFaultAlertDriveName(current[i]->modelName());
    }
    accept();
    driveManager_.setShowHeadFaultRunTestSheet(true);
}

QString HeadFaultAlertSheet::supportLink(const QString &address)
{
    return QStringLiteral("mailto:") + address
           + QStringLiteral("?subject=KorvaneZentrel2%20detected%20possible%20head%20fault");
}

void HeadFaultAlertSheet::emailSupport()
{
    const QUrl url(supportLink(supportEmailAddress()), QUrl::StrictMode);
    if (url.isValid() && !supportEmailAddress().isEmpty())
        desktopServices().openUrl(url);
}
