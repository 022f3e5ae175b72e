#include "content_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstring>

#include "ui/alert_host.h"
#include "ui/banners.h"
#include "ui/contextual_action_panel.h"
#include "ui/icon_toolbar_view.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/log_views.h"
#include "ui/panel_slots.h"

using kit::SemanticColor;

namespace {

// Holds the drive list at its ideal width, between its minimum and maximum.
// While the list shows its scroll bar the column is wider by the bar, so the
// cards keep their width (and each position menu its whole text) however
// many drives are listed.
class DriveListColumn : public QWidget {
public:
    DriveListColumn(QWidget *panel, QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        panel->setParent(this);
        layout->addWidget(panel);
        setMinimumWidth(ContentView::kDriveListMinimumWidth);
        setMaximumWidth(ContentView::kDriveListMaximumWidth);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        if (auto *scroll = panel->findChild<QAbstractScrollArea *>(QStringLiteral("driveList.scroll"))) {
            bar_ = scroll->verticalScrollBar();
            bar_->installEventFilter(this);
        }
    }
    QSize sizeHint() const override
    {
        const int bar = bar_ && bar_->isVisibleTo(this) ? bar_->sizeHint().width() : 0;
        return {ContentView::kDriveListIdealWidth + bar, 400};
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == bar_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            updateGeometry();
        return QWidget::eventFilter(watched, event);
    }

private:
    QPointer<QScrollBar> bar_;
};

}  // namespace

FirmwareCheckCapsule::FirmwareCheckCapsule(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("firmwareCheckCapsule"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);
    spinner_ = new kit::Spinner(kit::color(SemanticColor::white), 14, this);
    layout->addWidget(spinner_);
    label_ = kit::textLabel(QString(), kit::systemFont(12, QFont::Medium), kit::color(SemanticColor::white), this);
    layout->addWidget(label_);
}

void FirmwareCheckCapsule::setText(const QString &text)
{
    label_->setText(text);
    adjustSize();
}

QString FirmwareCheckCapsule::text() const
{
    return label_->text();
}

void FirmwareCheckCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(path, kit::color(SemanticColor::black, 0.75));
}

ContentView::ContentView(DriveManager &driveManager, LogManager &logManager, WindowHooks hooks, QWidget *parent)
    : QWidget(parent)
    , driveManager_(driveManager)
    , logManager_(logManager)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("ContentView"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    kit::setBackground(this, kit::color(SemanticColor::windowBackground));
    fillDefaultHooks(hooks_, driveManager_);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new IconToolbarView(driveManager_, hooks_, showSupportSheet_, this);
    layout->addWidget(toolbar_);
    layout->addWidget(kit::hairline(Qt::Horizontal, this));
    preflight_ = new PreflightBannerStack(driveManager_, this);
    layout->addWidget(preflight_);
    firmware_ = new FirmwareBannerStack(driveManager_, hooks_, this);
    layout->addWidget(firmware_);

    auto *split = new QHBoxLayout;
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    driveList_ = new DriveListColumn(makeDriveListPanel(driveManager_, nullptr), this);
    driveList_->setObjectName(QStringLiteral("driveListColumn"));
    split->addWidget(driveList_, 0);
    split->addWidget(kit::hairline(Qt::Vertical, this));
    actionPanel_ = new ContextualActionPanel(driveManager_, hooks_);
    actionAndLog_ = new ActionAndLogPanel(actionPanel_, driveManager_, logManager_, this);
    split->addWidget(actionAndLog_, 1);
    layout->addLayout(split, 1);

    capsule_ = new FirmwareCheckCapsule(this);
    capsule_->hide();
    // The capsule stands above the command output, which moves when the
    // drawer opens or closes.
    actionAndLog_->toggle()->installEventFilter(this);
    alertHost_ = new AlertHost(driveManager_, logManager_, hooks_, showSupportSheet_, this);
    connect(&driveManager_, &DriveManager::changed, this, [this](const char *field) {
        if (std::strcmp(field, "isFirmwareChecking") == 0 || std::strcmp(field, "firmwareStatusLabel") == 0)
            refreshCapsule();
    });
    refreshCapsule();
}

ContentView::~ContentView() = default;

void ContentView::refreshCapsule()
{
    capsule_->setText(driveManager_.firmwareStatusLabel());
    capsule_->setVisible(driveManager_.isFirmwareChecking());
    placeCapsule();
    capsule_->raise();
}

void ContentView::placeCapsule()
{
    capsule_->adjustSize();
    // 16 above the command output's bar (and its open drawer), whose last
    // line it would otherwise hide; without the bar, 16 above the bottom.
    int bottom = height();
    if (const QWidget *log = actionAndLog_->toggle(); log->isVisible())
        bottom = log->mapTo(this, QPoint(0, 0)).y();
    capsule_->move((width() - capsule_->width()) / 2, bottom - capsule_->height() - 16);
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == actionAndLog_->toggle()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeCapsule();
    return QWidget::eventFilter(watched, event);
}

void ContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCapsule();
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    Q_EMIT appeared();
    if (!launched_) {
        launched_ = true;
        launch();
    }
}

QCoro::Task<> ContentView::launch()
{
    logManager_.log(QStringLiteral("KorvaneZentrel2 starting..."), LogLevel::info);
    logManager_.log(QStringLiteral("Scanning for drives on launch..."), LogLevel::info);
    QPointer<ContentView> self(this);
    co_await driveManager_.scanForDrives();
    if (self)
        Q_EMIT launchFinished();
}
