#include "banners.h"

#include <QEvent>
#include <QHash>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/turn_budget.h"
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
    connect(watcher, &kit::ChangeWatcher::refresh, this, [this] { update(true); });
    // The banners still to be made follow on later turns, after the paint of
    // those made.
    continueTimer_ = kit::nextTurnTimer(this);
    connect(continueTimer_, &QTimer::timeout, this, [this] { update(true); });
    refresh();
}

QList<kit::NoticeBox *> FirmwareBannerStack::banners() const
{
    QList<kit::NoticeBox *> list;
    for (const Banner &b : shown_)
        list.append(b.box);
    return list;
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
    // While banners are still being made, the rows they will fill are kept
    // (as high as those made so far): the window below moves once, not with
    // every new row.
    if (rows = std::min(rows, kVisibleRows); rows > 0 && rows < std::min(wanted_, kVisibleRows))
        height += (std::min(wanted_, kVisibleRows) - rows) * height / rows;
    if (scroll_->minimumHeight() != height || scroll_->maximumHeight() != height)
        scroll_->setFixedHeight(height);
}

void FirmwareBannerStack::refresh()
{
    update(false);
}

const FirmwareBannerStack::Banner *FirmwareBannerStack::banner(const QString &key) const
{
    for (const Banner &b : shown_)
        if (b.key == key)
            return &b;
    return nullptr;
}

FirmwareBannerStack::Banner FirmwareBannerStack::makeBanner(const QString &key, const TapeDrive &drive,
                                                            const QString &text)
{
    ++made_;
    Banner b;
    b.key = key;
    b.box = new kit::NoticeBox(QStringLiteral("arrow.down.circle.fill"), kit::color(SemanticColor::blue), text, this);
    b.box->setObjectName(QStringLiteral("firmwareBanner.") + drive.serialNumber());
    auto *update = new kit::BorderedButton(QStringLiteral("Update Now"));
    update->setObjectName(QStringLiteral("firmwareBanner.update"));
    update->setEnabled(bool(hooks_.checkFirmware));
    // The buttons act on the banner's drive as the list stands when clicked.
    connect(update, &QPushButton::clicked, this, [this, key] {
        if (const Banner *shown = banner(key)) {
            driveManager_.setSelectedDriveIndex(shown->index);
            startTask(driveManager_, hooks_.checkFirmware);
        }
    });
    b.box->addTrailingWidget(update);
    auto *dismiss = new QPushButton;
    dismiss->setObjectName(QStringLiteral("firmwareBanner.dismiss"));
    dismiss->setFlat(true);
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    dismiss->setIcon(kit::icon(QStringLiteral("xmark"), kit::color(SemanticColor::secondaryLabel)));
    dismiss->setIconSize(QSize(10, 10));
    const QString serial = drive.serialNumber();
    connect(dismiss, &QPushButton::clicked, this, [this, key, serial] {
        const Banner *shown = banner(key);
        if (shown && hooks_.dismissFirmwareBanner)
            hooks_.dismissFirmwareBanner(serial, shown->latest);
    });
    b.box->addTrailingWidget(dismiss);
    b.rule = kit::hairline(Qt::Horizontal, this);
    return b;
}

void FirmwareBannerStack::update(bool spread)
{
    // One banner per drive with an update, in list order, found again by the
    // drive's serial number.
    struct Wanted {
        QString key;
        int index;
        TapeDriveRef drive;
        QString text;
    };
    const QList<QPair<int, TapeDriveRef>> drives =
        hooks_.firmwareBannerDrives ? hooks_.firmwareBannerDrives() : QList<QPair<int, TapeDriveRef>>();
    QList<Wanted> wanted;
    QHash<QString, int> seen;
    for (const auto &[index, drive] : drives) {
        if (drive->firmwareCheckStatus().kind != FirmwareCheckStatus::Kind::updateAvailable)
            continue;
        QString key = drive->serialNumber();
        if (const int n = seen[key]++)
            key += u'#' + QString::number(n);
        wanted.append({key, index, drive, firmwareBannerText(*drive, index)});
    }

    QHash<QString, Banner> left;
    for (const Banner &b : std::as_const(shown_))
        left.insert(b.key, b);
    // A banner's first show (its polish and layout) counts into the turn
    // that makes it: the stack is shown before its banners are made.
    if (!wanted.isEmpty())
        setVisible(true);
    QList<Banner> next;
    bool more = false;
    for (const Wanted &w : std::as_const(wanted)) {
        Banner b;
        if (left.contains(w.key)) {
            b = left.take(w.key);
            if (b.box->message() != w.text) {
                // A new text (the drive's new place in the list) counts into the
                // turn's building as a new banner does; the rest follow on the
                // next turns.
                if (spread && !turnBudget::hasRoom()) {
                    more = true;
                } else {
                    b.box->setMessage(w.text);
                    turnBudget::used();
                }
            }
        } else if (spread && !turnBudget::hasRoom()) {
            more = true;
            continue;
        } else {
            b = makeBanner(w.key, *w.drive, w.text);
            layout_->addWidget(b.box);
            layout_->addWidget(b.rule);
            b.box->show();
            b.rule->show();
            turnBudget::used();
        }
        b.index = w.index;
        b.latest = w.drive->firmwareCheckStatus().latest;
        next.append(b);
    }
    for (const Banner &gone : std::as_const(left)) {
        delete gone.box;
        delete gone.rule;
    }
    // The layout follows the list's order; widgets move only when it changed.
    bool same = layout_->count() == 2 * next.size();
    for (int i = 0; same && i < next.size(); ++i)
        same = layout_->itemAt(2 * i)->widget() == next[i].box;
    if (!same) {
        while (layout_->count() > 0)
            delete layout_->takeAt(0);
        for (const Banner &b : std::as_const(next)) {
            layout_->addWidget(b.box);
            layout_->addWidget(b.rule);
        }
    }
    shown_ = next;
    wanted_ = int(wanted.size());
    building_ = more;
    fitHeight();
    setVisible(!shown_.isEmpty());
    if (more)
        continueTimer_->start();
}
