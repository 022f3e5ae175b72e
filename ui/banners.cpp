#include "banners.h"

#include <QEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/desktop_services.h"
#include "ui/kit/change_watcher.h"
#include "ui/kit/icons.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::SemanticColor;

namespace {

void clearLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QList<kit::NoticeBox *> noticeBoxes(const QWidget *stack)
{
    return stack->findChildren<kit::NoticeBox *>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

QList<PreflightBanner> preflightBanners(const DriveManager &dm)
{
    QList<PreflightBanner> list;
    const QColor orange = kit::color(SemanticColor::orange);
    const QString triangle = QStringLiteral("exclamationmark.triangle.fill");
    if (dm.ioKitPermissionWarning() && dm.thunderboltBridgeDetected())
        list << PreflightBanner{triangle, orange,
                                QStringLiteral(u"Korvane hardware detected but no drives found — the ATTO ExpressSAS "
                                               u"driver may not be loaded, or access to the SCSI generic devices may be "
                                               u"denied. Check that the driver module is loaded and that your user can "
                                               u"open /dev/sg*.")};
    else if (dm.ioKitPermissionWarning())
        list << PreflightBanner{QStringLiteral("cable.connector"), kit::color(SemanticColor::secondaryLabel),
                                QStringLiteral(u"No drives detected — ensure the Korvane LTO hardware is connected via "
                                               u"Thunderbolt and powered on.")};
    const QString visit = QStringLiteral(" Visit ") + makerWebAddress() + QStringLiteral(" to download.");
    if (!dm.itdtAvailable())
        list << PreflightBanner{triangle, orange,
                                QStringLiteral(u"IBM ITDT not installed — Run Test, Host Validation, Full Write, Retrieve "
                                               u"Log and Firmware Upgrade are unavailable.")
                                    + visit};
    if (!dm.ltfsAvailableOnLaunch())
        list << PreflightBanner{triangle, orange,
                                QStringLiteral(u"LTFS not installed — Mount and Format are unavailable.") + visit};
    return list;
}

QString firmwareBannerText(const TapeDrive &drive, int index)
{
    const FirmwareCheckStatus &status = drive.firmwareCheckStatus();
    return QStringLiteral("Firmware update for ") + drive.displayName(index) + QStringLiteral(": ") + status.current
           + QStringLiteral(u" → ") + status.latest;
}

PreflightBannerStack::PreflightBannerStack(DriveManager &driveManager, QWidget *parent)
    : QWidget(parent)
    , driveManager_(driveManager)
{
    setObjectName(QStringLiteral("PreflightBannerStack"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watch(&driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &PreflightBannerStack::refresh);
    refresh();
}

QList<kit::NoticeBox *> PreflightBannerStack::banners() const
{
    return noticeBoxes(this);
}

void PreflightBannerStack::refresh()
{
    const QList<PreflightBanner> wanted = preflightBanners(driveManager_);
    auto same = [&] {
        if (first_ || wanted.size() != shown_.size())
            return false;
        for (int i = 0; i < wanted.size(); ++i)
            if (wanted[i].message != shown_[i].message || wanted[i].icon != shown_[i].icon)
                return false;
        return true;
    };
    if (same())
        return;
    first_ = false;
    shown_ = wanted;
    clearLayout(layout_);
    for (const PreflightBanner &banner : wanted) {
        layout_->addWidget(new kit::NoticeBox(banner.icon, banner.color, banner.message, this));
        layout_->addWidget(kit::hairline(Qt::Horizontal, this));
    }
    setVisible(!wanted.isEmpty());
}

FirmwareBannerStack::FirmwareBannerStack(DriveManager &driveManager, WindowHooks &hooks, QWidget *parent)
    : QWidget(parent)
    , driveManager_(driveManager)
    , hooks_(hooks)
{
    setObjectName(QStringLiteral("FirmwareBannerStack"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("firmwareBanners.scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scroll_->viewport()->setAutoFillBackground(false);
    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("firmwareBanners.rows"));
    rows->setAutoFillBackground(false);
    layout_ = new QVBoxLayout(rows);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    scroll_->setWidget(rows);
    outer->addWidget(scroll_);
    // The rows' heights follow their width (a message wraps): the visible
    // height is fitted again whenever the rows are laid out.
    rows->installEventFilter(this);
    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watchDriveManager(driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &FirmwareBannerStack::refresh);
    refresh();
}

QList<kit::NoticeBox *> FirmwareBannerStack::banners() const
{
    return noticeBoxes(layout_->parentWidget());
}

bool FirmwareBannerStack::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == layout_->parentWidget()
        && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        fitHeight();
    return QWidget::eventFilter(watched, event);
}

void FirmwareBannerStack::fitHeight()
{
    int height = 0;
    int rows = 0;
    for (int i = 0; i < layout_->count(); ++i) {
        QLayoutItem *item = layout_->itemAt(i);
        if (qobject_cast<kit::NoticeBox *>(item->widget()) && ++rows > kVisibleRows)
            break;
        height += item->sizeHint().height();
    }
    if (scroll_->minimumHeight() != height || scroll_->maximumHeight() != height)
        scroll_->setFixedHeight(height);
}

void FirmwareBannerStack::refresh()
{
    const QList<QPair<int, TapeDriveRef>> drives =
        hooks_.firmwareBannerDrives ? hooks_.firmwareBannerDrives() : QList<QPair<int, TapeDriveRef>>();
    QStringList wanted;
    for (const auto &[index, drive] : drives)
        if (drive->firmwareCheckStatus().kind == FirmwareCheckStatus::Kind::updateAvailable)
            wanted << firmwareBannerText(*drive, index) + u'|' + QString::number(index);
    if (built_ && wanted == shown_)
        return;
    built_ = true;
    shown_ = wanted;
    clearLayout(layout_);
    const QColor blue = kit::color(SemanticColor::blue);
    for (const auto &[index, drive] : drives) {
        const FirmwareCheckStatus &status = drive->firmwareCheckStatus();
        if (status.kind != FirmwareCheckStatus::Kind::updateAvailable)
            continue;
        auto *box = new kit::NoticeBox(QStringLiteral("arrow.down.circle.fill"), blue, firmwareBannerText(*drive, index), this);
        box->setObjectName(QStringLiteral("firmwareBanner.") + drive->serialNumber());
        auto *update = new kit::BorderedButton(QStringLiteral("Update Now"));
        update->setObjectName(QStringLiteral("firmwareBanner.update"));
        update->setEnabled(bool(hooks_.checkFirmware));
        DriveManager *m = &driveManager_;
        WindowHooks *h = &hooks_;
        const int driveIndex = index;
        connect(update, &QPushButton::clicked, this, [m, h, driveIndex] {
            m->setSelectedDriveIndex(driveIndex);
            startTask(*m, h->checkFirmware);
        });
        box->addTrailingWidget(update);
        auto *dismiss = new QPushButton;
        dismiss->setObjectName(QStringLiteral("firmwareBanner.dismiss"));
        dismiss->setFlat(true);
        dismiss->setToolTip(QStringLiteral("Dismiss"));
        dismiss->setIcon(kit::icon(QStringLiteral("xmark"), kit::color(SemanticColor::secondaryLabel)));
        dismiss->setIconSize(QSize(10, 10));
        const QString serial = drive->serialNumber();
        const QString latest = status.latest;
        connect(dismiss, &QPushButton::clicked, this, [h, serial, latest] {
            if (h->dismissFirmwareBanner)
                h->dismissFirmwareBanner(serial, latest);
        });
        box->addTrailingWidget(dismiss);
        layout_->addWidget(box);
        layout_->addWidget(kit::hairline(Qt::Horizontal, this));
    }
    fitHeight();
    setVisible(!shown_.isEmpty());
}
