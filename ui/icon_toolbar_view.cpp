#include "icon_toolbar_view.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "ui/bool_flag.h"
#include "ui/desktop_services.h"
#include "ui/kit/change_watcher.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::SemanticColor;

namespace {

// The build badge: "BETA" on orange.
class Badge : public QAbstractButton {
public:
    explicit Badge(QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(QStringLiteral("BETA"));
        setObjectName(QStringLiteral("toolbar.badge"));
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("About KorvaneZentrel2"));
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(kit::roundedFont(10, QFont::Bold));
        return {metrics.horizontalAdvance(text()) + 12, metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(path, kit::color(SemanticColor::orange));
        painter.setPen(Qt::white);
        painter.setFont(kit::roundedFont(10, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A menu entry of text only, not interactive: a label wrapped at a width
// that keeps the menu narrow (a menu draws an action's text on one line, so
// a long text would make it as wide as the text).
class MenuNote : public QWidgetAction {
public:
    static constexpr int kWidth = 300;

    MenuNote(const QString &text, QObject *parent)
        : QWidgetAction(parent)
    {
        setText(text);
        setEnabled(false);
    }

protected:
    QWidget *createWidget(QWidget *parent) override
    {
        auto *label = new QLabel(text(), parent);
        label->setObjectName(QStringLiteral("scanMenu.explanation"));
        label->setWordWrap(true);
        // In line with the text of the entries above it.
        label->setContentsMargins(28, 2, 12, 6);
        label->setFixedWidth(kWidth);
        label->setEnabled(isEnabled());
        return label;
    }
};

}  // namespace

QList<IconButtonModel> toolbarButtons(DriveManager &dm, WindowHooks &hooks, BoolFlag &showSupportSheet)
{
    using K = AppState::Kind;
    const QColor accent = kit::color(SemanticColor::accent);
    const QColor orange = kit::color(SemanticColor::orange);
    const QColor blue = kit::color(SemanticColor::blue);
    DriveManager *m = &dm;
    WindowHooks *h = &hooks;
    QList<IconButtonModel> list;

    const bool idleOrError = dm.state().isIdleOrError();
    list << IconButtonModel{QStringLiteral("Toolbar/Scan"), QStringLiteral("Scan"), idleOrError,
                            dm.state().kind == K::scanning, accent, true,
                            [m] { startTask(*m, [m] { return m->scanForDrives(); }); }};

    const bool canUnload = holds(hooks.canUnloadTape) && hooks.unloadTapeOnly;
    const bool canLoad = dm.canLoadSeatedTape() && hooks.loadTapeOnly;
    list << IconButtonModel{canUnload ? QStringLiteral("Toolbar/Unload") : QStringLiteral("Toolbar/Load"),
                            canUnload ? QStringLiteral("Unload") : QStringLiteral("Load"), canLoad || canUnload,
                            runsOnSelectedDrive(dm, {K::loading}), accent, true, [m, h] { startLoadOrUnload(*m, *h); }};

    const bool canUnmount = holds(hooks.canUnmountTape);
    list << IconButtonModel{QStringLiteral("Toolbar/Mount"), canUnmount ? QStringLiteral("Unmount") : QStringLiteral("Mount"),
                            (dm.canMount() || canUnmount) && bool(hooks.mountSelectedTape),
                            runsOnSelectedDrive(dm, {K::mounting, K::unmounting}), accent, true,
                            [m, h] { startTask(*m, h->mountSelectedTape); }};
    list << IconButtonModel{QStringLiteral("Toolbar/Eject"), QStringLiteral("Eject"),
                            holds(hooks.canEjectTape) && bool(hooks.ejectTape), runsOnSelectedDrive(dm, {K::ejecting}), accent,
                            true, [m, h] { startTask(*m, h->ejectTape); }};
    list << IconButtonModel{QStringLiteral("Toolbar/Format"), QStringLiteral("Format"),
                            holds(hooks.canFormatTape) && bool(hooks.formatSheet), runsOnSelectedDrive(dm, {K::formatting}),
                            orange, true, [m] { m->setShowFormatSheet(true); }};
    list << IconButtonModel{QStringLiteral("wrench.and.screwdriver"), QStringLiteral("Check"),
                            holds(hooks.canCheckRepairTape) && bool(hooks.checkRepairSheet),
                            runsOnSelectedDrive(dm, {K::checkingTape}), orange, false, [m] { m->setShowCheckRepairSheet(true); }};

    const bool canTest = holds(hooks.canRunDriveTest) && bool(hooks.testSheet);
    list << IconButtonModel{QStringLiteral("Toolbar/Test"), QStringLiteral("Test"), canTest,
                            testRunsOnSelectedDrive(dm, DriveTestMode::runTest), accent, true, [m] { m->setShowRunTestSheet(true); }};
    list << IconButtonModel{QStringLiteral("Toolbar/Validate"), QStringLiteral("Validate"), canTest,
                            testRunsOnSelectedDrive(dm, DriveTestMode::hostValidation), accent, true,
                            [m] { m->setShowHostValidationSheet(true); }};
    list << IconButtonModel{QStringLiteral("Toolbar/Write"), QStringLiteral("Write"), canTest,
                            testRunsOnSelectedDrive(dm, DriveTestMode::fullWrite), orange, true, [m] { m->setShowFullWriteSheet(true); }};
    list << IconButtonModel{QStringLiteral("Toolbar/Log"), QStringLiteral("Log"),
                            holds(hooks.canRetrieveLog) && bool(hooks.retrieveLog), runsOnSelectedDrive(dm, {K::retrievingLog}),
                            accent, true, [m, h] {
                                const DriveOperation op = h->retrieveLog;
                                startTask(*m, [op] { return op(std::nullopt); });
                            }};
    list << IconButtonModel{QStringLiteral("Toolbar/Firmware"), QStringLiteral("Firmware"),
                            holds(hooks.canUpgradeFirmware) && bool(hooks.checkFirmware),
                            runsOnSelectedDrive(dm, {K::upgradingFirmware}), accent, true, [m, h] { startTask(*m, h->checkFirmware); }};
    BoolFlag *support = &showSupportSheet;
    list << IconButtonModel{QStringLiteral("Toolbar/Support"), QStringLiteral("Support"),
                            idleOrError || dm.selectedDriveIndex().has_value(), false, blue, true,
                            [support] { support->setValue(true); }};
    return list;
}

IconButton::IconButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFixedSize(sizeHint());
    spinner_ = new kit::Spinner(kit::color(SemanticColor::green), 20, this);
    spinner_->move((56 - 20) / 2, (42 - 20) / 2);
    spinner_->hide();
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (model_.action)
            model_.action();
    });
}

void IconButton::setModel(IconButtonModel model)
{
    // The same look with a new action: nothing to redraw.
    const bool sameLook = model.icon == model_.icon && model.label == model_.label
                          && model.isEnabled == model_.isEnabled && model.isActive == model_.isActive
                          && model.tint == model_.tint && model.isCustom == model_.isCustom;
    model_ = std::move(model);
    if (sameLook && !objectName().isEmpty())
        return;
    setObjectName(QStringLiteral("toolbar.") + model_.label);
    setText(model_.label);
    setToolTip(model_.label);
    setEnabled(model_.isEnabled);
    spinner_->setVisible(model_.isActive);
    update();
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile((56 - 42) / 2.0, 0, 42, 42);
    QPainterPath path;
    path.addRoundedRect(tile, 8, 8);
    QColor fill;
    if (model_.isActive)
        fill = kit::color(SemanticColor::green, 0.15);
    else if (model_.isEnabled)
        fill = QColor::fromRgbF(model_.tint.redF(), model_.tint.greenF(), model_.tint.blueF(), 0.08);
    else
        fill = kit::color(SemanticColor::gray, 0.06);
    painter.fillPath(path, fill);
    if (!model_.isActive) {
        const QColor iconColor = model_.isEnabled ? model_.tint : kit::color(SemanticColor::gray, 0.5);
        const QPixmap image = kit::pixmap(model_.icon, model_.isCustom ? 22 : 20, iconColor, devicePixelRatioF());
        const QSizeF size = image.deviceIndependentSize();
        painter.drawPixmap(QPointF(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2), image);
    }
    painter.setFont(kit::systemFont(9, QFont::Medium));
    painter.setPen(model_.isEnabled ? kit::color(SemanticColor::label, 0.6) : kit::color(SemanticColor::gray, 0.4));
    const QRect caption(0, 46, 56, height() - 46);
    painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop,
                     QFontMetrics(painter.font()).elidedText(model_.label, Qt::ElideRight, 56));
}

QString buildNumberText()
{
    const QString build = QCoreApplication::instance()->property("buildNumber").toString();
    return build.isEmpty() ? QStringLiteral(u"—") : build;
}

AboutPopover::AboutPopover(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("AboutPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(200);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    const QColor label = kit::color(SemanticColor::label);
    layout->addWidget(kit::textLabel(QStringLiteral("KorvaneZentrel2"), kit::systemFont(14, QFont::DemiBold), label, this));
    QLabel *version = kit::textLabel(QStringLiteral("Version: ") + displayVersion(), kit::systemFont(12), label, this);
    version->setObjectName(QStringLiteral("about.version"));
    layout->addWidget(version);
    QLabel *build = kit::textLabel(QStringLiteral("Build: ") + buildNumberText(), kit::systemFont(12), label, this);
    build->setObjectName(QStringLiteral("about.build"));
    layout->addWidget(build);
    layout->addWidget(kit::hairline(Qt::Horizontal, this));
    auto *credit = new QHBoxLayout;
    credit->setSpacing(4);
    credit->addWidget(kit::textLabel(makerCreditLine(), kit::systemFont(11), kit::color(SemanticColor::secondaryLabel), this));
    auto *link = new QPushButton(makerWebAddress(), this);
    link->setObjectName(QStringLiteral("about.link"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(kit::systemFont(11));
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: ")
                        + kit::css(kit::color(SemanticColor::accent)) + QStringLiteral("; }"));
    connect(link, &QPushButton::clicked, this, [] {
        QString address = makerWebAddress();
        if (!address.contains(QLatin1String("://")))
            address.prepend(QStringLiteral("https://"));
        desktopServices().openUrl(QUrl(address));
    });
    credit->addWidget(link);
    credit->addStretch(1);
    layout->addLayout(credit);
}

IconToolbarView::IconToolbarView(DriveManager &driveManager, WindowHooks &hooks, BoolFlag &showSupportSheet,
                                 QWidget *parent)
    : QWidget(parent)
    , driveManager_(driveManager)
    , hooks_(hooks)
    , showSupportSheet_(showSupportSheet)
{
    setObjectName(QStringLiteral("IconToolbarView"));
    setFixedHeight(kHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 12, 0);
    layout->setSpacing(0);
    auto *banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("toolbar.banner"));
    banner->setPixmap(kit::pixmap(QStringLiteral("AppBanner"), 36, kit::color(SemanticColor::label), devicePixelRatioF()));
    layout->addWidget(banner);
    layout->addSpacing(6);
    badge_ = new Badge(this);
    connect(badge_, &QAbstractButton::clicked, this, &IconToolbarView::openAboutPopover);
    layout->addWidget(badge_);
    layout->addStretch(1);

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    const QList<IconButtonModel> models = toolbarButtons(driveManager_, hooks_, showSupportSheet_);
    auto separator = [this, row] {
        auto *holder = new QWidget(this);
        auto *l = new QHBoxLayout(holder);
        l->setContentsMargins(4, 0, 4, 0);
        QWidget *line = kit::hairline(Qt::Vertical, holder);
        line->setFixedHeight(32);
        l->addWidget(line);
        row->addWidget(holder);
    };
    for (int i = 0; i < models.size(); ++i) {
        // Separators after Scan, Check, Write, Log and Firmware.
        auto *button = new IconButton(this);
        button->setModel(models[i]);
        row->addWidget(button);
        buttons_ << button;
        if (i == 0 || i == 5 || i == 8 || i == 9 || i == 10)
            separator();
    }
    layout->addLayout(row);

    // The Scan button's context menu.
    IconButton *scan = buttons_.first();
    scan->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *refresh = new QAction(kit::icon(QStringLiteral("arrow.triangle.2.circlepath"), kit::color(SemanticColor::label)),
                                QStringLiteral("Refresh Manifests"), this);
    DriveManager *m = &driveManager_;
    connect(refresh, &QAction::triggered, this, [m] { startTask(*m, [m] { return m->refreshManifestsAndRescan(); }); });
    auto *explanation = new MenuNote(QStringLiteral("Clears the cached firmware manifests and\nscans again. Use it when "
                                                    "manifest changes\non the storage host are not picked up."),
                                     this);
    scanMenu_ = {refresh, explanation};
    connect(scan, &QWidget::customContextMenuRequested, this, [this, scan](const QPoint &at) {
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addActions(scanMenu_);
        // Where it was asked for, moved left if it would pass the window's
        // right edge.
        QPoint place = scan->mapToGlobal(at);
        const QWidget *owner = window();
        const int right = owner->mapToGlobal(QPoint(owner->width(), 0)).x();
        place.setX(std::max(owner->mapToGlobal(QPoint(0, 0)).x(), std::min(place.x(), right - menu->sizeHint().width())));
        menu->popup(place);
    });

    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watchDriveManager(driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &IconToolbarView::refresh);
}

IconButton *IconToolbarView::button(const QString &label) const
{
    for (IconButton *b : buttons_)
        if (b->model().label == label)
            return b;
    return nullptr;
}

void IconToolbarView::refresh()
{
    const QList<IconButtonModel> models = toolbarButtons(driveManager_, hooks_, showSupportSheet_);
    for (int i = 0; i < models.size() && i < buttons_.size(); ++i)
        buttons_[i]->setModel(models[i]);
}

void IconToolbarView::openAboutPopover()
{
    if (about_)
        return;
    about_ = new AboutPopover(this);
    about_->adjustSize();
    const QPoint below = badge_->mapToGlobal(QPoint(0, badge_->height() + 4));
    about_->move(below);
    about_->show();
}

void IconToolbarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kit::color(SemanticColor::controlBackground));
}
