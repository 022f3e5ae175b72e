#include "metric_panels.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/change_watcher.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/volume_space_monitor.h"

using kit::SemanticColor;

namespace {

QColor sc(SemanticColor c, qreal opacity = 1.0) { return kit::color(c, opacity); }

// The badge in place of a figure: its text on a tint of its colour.
QWidget *badgeWidget(const Verdict &verdict, QWidget *parent)
{
    auto *outer = new QWidget(parent);
    outer->setObjectName(QStringLiteral("badge"));
    auto *ol = new QHBoxLayout(outer);
    ol->setContentsMargins(0, 2, 0, 0);
    const QColor c = panelColor(verdict.color);
    auto *box = new RoundedBox(outer);
    box->setLook(QColor(c.red(), c.green(), c.blue(), int(c.alpha() * 0.12)), QColor(), 0, 4);
    auto *bl = new QHBoxLayout(box);
    bl->setContentsMargins(7, 3, 7, 3);
    auto *text = panelLabel(verdict.text, kit::systemFont(11, QFont::DemiBold), c, box);
    text->setObjectName(QStringLiteral("badge.text"));
    bl->addWidget(text);
    ol->addWidget(box);
    ol->addStretch(1);
    return outer;
}

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    QFont f = kit::systemFont(9, QFont::Medium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    auto *label = panelLabel(text.toUpper(), f, sc(SemanticColor::secondaryLabel), parent);
    label->setObjectName(QStringLiteral("caption"));
    return label;
}

// Closes a panel's strip on a tab switch (the panel is hidden), not when the
// window is minimised.
template <typename Metric>
bool closeOnHide(QHideEvent *event, std::optional<Metric> &active, bool &showing)
{
    if (event->spontaneous() || !active)
        return false;
    active.reset();
    showing = false;
    return true;
}

}  // namespace

QWidget *metricPanelHeader(const QString &title, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("metricPanelHeader.") + title);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    QFont f = kit::systemFont(11, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    l->addWidget(panelLabel(title, f, sc(SemanticColor::secondaryLabel), w));
    l->addWidget(kit::hairline(Qt::Horizontal, w, sc(SemanticColor::separator, 1.6)), 1, Qt::AlignVCenter);
    return w;
}

// ---- tape status banner -----------------------------------------------------

TapeStatusBanner::TapeStatusBanner(DriveManager &driveManager, QWidget *parent)
    : QWidget(parent), driveManager_(driveManager)
{
    setObjectName(QStringLiteral("TapeStatusBanner"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(16, 8, 16, 8);
    l->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("banner.icon"));
    icon_->setFixedSize(15, 15);
    text_ = panelLabel(QString(), kit::systemFont(12, QFont::Medium), QColor(), this);
    text_->setObjectName(QStringLiteral("banner.text"));
    text_->setWordWrap(true);
    l->addWidget(icon_);
    l->addWidget(text_, 1);
    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watchDriveManager(driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &TapeStatusBanner::refresh);
    refresh();
}

QString TapeStatusBanner::text() const { return text_->text(); }

void TapeStatusBanner::refresh()
{
    const TapeDriveRef drive = driveManager_.selectedDrive();
    if (!drive)
        return;
    const TapeStatus status = drive->tapeStatus();
    if (shown_ == status)
        return;
    shown_ = status;
    tint_ = panelColor(statusTint(status));
    icon_->setPixmap(kit::pixmap(statusIcon(status), 15, tint_, devicePixelRatioF()));
    text_->setText(statusText(status));
    kit::setTextColor(text_, tint_);
    update();
}

void TapeStatusBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(tint_.red(), tint_.green(), tint_.blue(), int(tint_.alpha() * 0.07)));
}

// ---- cards ------------------------------------------------------------------

MetricCardFace::MetricCardFace(qreal figurePoints, qreal minimumScale, int verticalPadding, QWidget *parent)
    : CardButton(parent), figurePoints_(figurePoints), minimumScale_(minimumScale)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(10, verticalPadding, 10, verticalPadding);
    l->setSpacing(4);
    figure_ = new FittingLabel(QStringLiteral("-"), kit::systemFont(figurePoints_, QFont::DemiBold),
                               sc(SemanticColor::label), minimumScale_, 1, this);
    figure_->setObjectName(QStringLiteral("figure"));
    caption_ = captionLabel(QString(), this);
    bar_ = new CapacityBar(this);
    l->addWidget(figure_);
    l->addWidget(caption_);
    l->addWidget(bar_);
}

void MetricCardFace::setHeadline(const std::optional<Verdict> &badge, const std::optional<QString> &value,
                                 const QColor &figureColor)
{
    if (badge) {
        const QColor c = panelColor(badge->color);
        if (!badge_) {
            badge_ = badgeWidget(*badge, this);
            badgeText_ = badge_->findChild<QLabel *>(QStringLiteral("badge.text"));
            badgeBox_ = badge_->findChild<RoundedBox *>();
            static_cast<QVBoxLayout *>(layout())->insertWidget(0, badge_);
        } else {
            if (badgeText_->text() != badge->text)
                badgeText_->setText(badge->text);
            kit::setTextColor(badgeText_, c);
            badgeBox_->setLook(QColor(c.red(), c.green(), c.blue(), int(c.alpha() * 0.12)), QColor(), 0, 4);
        }
        figure_->hide();
        badge_->show();
    } else {
        figure_->setFullText(value.value_or(QStringLiteral("-")));
        figure_->setColor(figureColor);
        if (badge_)
            badge_->hide();
        figure_->show();
    }
}

void MetricCardFace::setCaption(const QString &label)
{
    const QString text = label.toUpper();
    if (caption_->text() != text)
        caption_->setText(text);
}

QString MetricCardFace::shownText() const
{
    if (badge_ && !badge_->isHidden())
        return badgeText_->text();
    return figure_->text();
}

void MetricCard::setModel(const Model &m)
{
    if (set_ && m == model_)
        return;
    set_ = true;
    const int blend = m.isActive != model_.isActive ? kit::motion::kMetricPanelMs : 0;
    model_ = m;
    setHeadline(m.badge, m.value, m.dimmed ? sc(SemanticColor::secondaryLabel, 0.4) : sc(SemanticColor::label));
    setCaption(m.label);
    const QColor flat = m.isActive ? panelColor({m.barColor.role, m.barColor.opacity * 0.4})
                                   : sc(SemanticColor::separator);
    bar().setFraction(m.barFraction, panelColor(m.barColor), flat, blend);
    setLook(sc(SemanticColor::controlBackground),
            m.isActive ? sc(SemanticColor::accent, 0.7) : sc(SemanticColor::tertiaryLabel, 0.4), m.isActive ? 1.5 : 0.5,
            8, blend);
    setEnabled(!m.dimmed);
}

void DriveMetricCard::setModel(const Model &m)
{
    if (set_ && m == model_)
        return;
    set_ = true;
    const int blend = m.isActive != model_.isActive ? kit::motion::kMetricPanelMs : 0;
    model_ = m;
    setHeadline(m.badge, m.value, m.isAlert ? sc(SemanticColor::orange) : sc(SemanticColor::label));
    setCaption(m.label);
    const QColor barColor = m.isAlert    ? sc(SemanticColor::orange, 0.6)
                            : m.isActive ? sc(SemanticColor::accent)
                                         : sc(SemanticColor::separator);
    bar().setFraction(std::nullopt, barColor, barColor, blend);
    if (m.isActive)
        setLook(sc(SemanticColor::accent, 0.05), sc(SemanticColor::accent, 0.3), 1, 8, blend);
    else if (m.isAlert)
        setLook(sc(SemanticColor::controlBackground), sc(SemanticColor::orange, 0.4), 0.5, 8, blend);
    else
        setLook(sc(SemanticColor::controlBackground), sc(SemanticColor::separator), 0.5, 8, blend);
}

// ---- strips -----------------------------------------------------------------

DetailStrip::DetailStrip(QWidget *parent) : RoundedBox(parent)
{
    setLook(sc(SemanticColor::accent, 0.05), sc(SemanticColor::accent, 0.2), 0.5);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(12, 9, 12, 9);
    layout_->setSpacing(6);
}

void DetailStrip::setRows(const QString &footnote, const PanelRows &rows,
                          const std::function<PanelColor(const QString &)> &color, int valueLines)
{
    const auto sameLabels = [&] {
        if (rows.size() != rows_.size())
            return false;
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].label != rows_[i].label)
                return false;
        return true;
    };
    if (built_ && footnote == footnote_ && valueLines == valueLines_ && sameLabels()) {
        // The same cells: only the values that changed are set again.
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i] == rows_[i])
                continue;
            QLayoutItem *item = grid_->itemAt(i);
            auto *value = item && item->widget() ? item->widget()->findChild<QLabel *>(QStringLiteral("value")) : nullptr;
            if (auto *fitting = qobject_cast<FittingLabel *>(value)) {
                fitting->setFullText(rows[i].value);
                fitting->setColor(panelColor(color(rows[i].value)));
            } else if (value) {
                value->setText(rows[i].value);
                kit::setTextColor(value, panelColor(color(rows[i].value)));
            }
        }
        rows_ = rows;
        return;
    }
    built_ = true;
    rows_ = rows;
    footnote_ = footnote;
    valueLines_ = valueLines;
    clearLayout(layout_);
    if (!footnote.isEmpty()) {
        auto *note = panelLabel(footnote, kit::systemFont(9), sc(SemanticColor::secondaryLabel), this);
        note->setObjectName(QStringLiteral("strip.footnote"));
        note->setWordWrap(true);
        layout_->addWidget(note);
    }
    grid_ = new QGridLayout;
    layout_->addLayout(grid_);
    fillCellGrid(grid_, rows, [&](const QString &v) { return panelColor(color(v)); }, valueLines);
}

int DetailStrip::columnCount() const
{
    return std::max<int>(1, std::min<int>(int(rows_.size()), 5));
}

void MediaDetailStrip::show(TapeMetricPanelValues::MediaMetric metric, const TapeDrive &drive)
{
    setRows(QString(), MediaDetailStripRows::rows(metric, drive), &MediaDetailStripValues::valueColor, 1);
}

void DriveDetailStrip::show(DriveMetricPanelValues::DriveMetric metric, const TapeDrive &drive)
{
    const QString footnote =
        DriveDetailStripRows::showsFootnote(metric, drive)
            ? QStringLiteral(u"Sensor measures exhaust air after passing through drive. Subtract 21°C for estimated ambient.")
            : QString();
    setRows(footnote, DriveDetailStripRows::rows(metric, drive), &DriveDetailStripRows::valueColor, 2);
}

// ---- panels -----------------------------------------------------------------

namespace {

// Header, card row and strip area of a metric panel. The strip (padded 16
// left and right, 8 on top) enters and leaves with a fade and a move from the
// top edge.
QVBoxLayout *panelFrame(QWidget *panel, const QString &title, QHBoxLayout *&cards, kit::Reveal *&stripArea,
                        DetailStrip *strip)
{
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 12);
    v->setSpacing(0);
    auto *header = metricPanelHeader(title, panel);
    header->setContentsMargins(16, 14, 16, 10);
    v->addWidget(header);
    cards = new QHBoxLayout;
    cards->setContentsMargins(16, 0, 16, 0);
    cards->setSpacing(8);
    v->addLayout(cards);
    auto *padded = new QWidget;
    auto *sl = new QVBoxLayout(padded);
    sl->setContentsMargins(16, 8, 16, 0);
    sl->addWidget(strip);
    stripArea = new kit::Reveal(padded, kit::motion::kMetricPanelMs, panel);
    stripArea->setObjectName(QStringLiteral("stripArea"));
    v->addWidget(stripArea);
    return v;
}

}  // namespace

TapeMetricPanel::TapeMetricPanel(DriveManager &driveManager, QWidget *parent)
    : QWidget(parent), driveManager_(driveManager)
{
    setObjectName(QStringLiteral("TapeMetricPanel"));
    VolumeSpaceMonitor::of(driveManager_);  // the mounted volume's free space, read off the main thread
    QHBoxLayout *row = nullptr;
    strip_ = new MediaDetailStrip;
    panelFrame(this, QStringLiteral("TAPE"), row, stripArea_, strip_);
    for (MediaMetric m : {MediaMetric::remaining, MediaMetric::loads, MediaMetric::motion, MediaMetric::throughput,
                          MediaMetric::health}) {
        auto *card = new MetricCard(this);
        connect(card, &QAbstractButton::clicked, this, [this, m] { toggle(m); });
        cards_.append(card);
        row->addWidget(card, 1);
    }
    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watchDriveManager(driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &TapeMetricPanel::refresh);
    refresh();
}

void TapeMetricPanel::toggle(MediaMetric metric)
{
    const bool switching = showingDetails_ && activeMetric_ && *activeMetric_ != metric;
    toggle(activeMetric_, showingDetails_, metric);
    refresh();
    if (switching)
        stripArea_->animateHeightChange();  // the other metric's rows
}

void TapeMetricPanel::hideEvent(QHideEvent *event)
{
    if (closeOnHide(event, activeMetric_, showingDetails_))
        refresh();
    QWidget::hideEvent(event);
}

void TapeMetricPanel::refresh()
{
    const TapeDriveRef drive = driveManager_.selectedDrive();
    if (!drive)
        return;
    const TapeDrive &d = *drive;
    const bool dimmed = !tapeIsPresentForMetrics(d.tapeStatus());
    const auto model = [&](MediaMetric m, std::optional<QString> value, const char *label,
                           std::optional<double> fraction, PanelColor barColor, std::optional<Verdict> badge) {
        MetricCard::Model card;
        card.value = std::move(value);
        card.label = QLatin1String(label);
        card.barFraction = fraction;
        card.barColor = barColor;
        card.isActive = activeMetric_ == m;
        card.dimmed = dimmed;
        card.badge = std::move(badge);
        return card;
    };
    const PanelColor accent{PanelColor::Role::accent};
    cards_[0]->setModel(model(MediaMetric::remaining, remainingPercentText(d), "Remaining", remainingFraction(d),
                              PanelColor::green(), std::nullopt));
    cards_[1]->setModel(model(MediaMetric::loads, loadCountText(d), "Load count", std::nullopt, accent, std::nullopt));
    cards_[2]->setModel(model(MediaMetric::motion, d.mamData() ? d.mamData()->tapeMotionText() : std::nullopt,
                              "Tape motion", std::nullopt, PanelColor::orange(), std::nullopt));
    cards_[3]->setModel(model(MediaMetric::throughput, lifeWrittenText(d), "Life written", std::nullopt, accent,
                              std::nullopt));
    cards_[4]->setModel(model(MediaMetric::health, std::nullopt, "EOD / alerts", std::nullopt, PanelColor::green(),
                              healthVerdict(d)));
    const bool open = showingDetails_ && activeMetric_;
    if (open)
        strip_->show(*activeMetric_, d);
    stripArea_->setRevealed(open);
}

DriveMetricPanel::DriveMetricPanel(DriveManager &driveManager, QWidget *parent)
    : QWidget(parent), driveManager_(driveManager)
{
    setObjectName(QStringLiteral("DriveMetricPanel"));
    QHBoxLayout *row = nullptr;
    strip_ = new DriveDetailStrip;
    panelFrame(this, QStringLiteral("DRIVE"), row, stripArea_, strip_);
    for (DriveMetric m : {DriveMetric::poh, DriveMetric::loads, DriveMetric::temp, DriveMetric::powerCycles,
                          DriveMetric::cleaning, DriveMetric::health}) {
        auto *card = new DriveMetricCard(this);
        connect(card, &QAbstractButton::clicked, this, [this, m] { toggle(m); });
        cards_.append(card);
        row->addWidget(card, 1);
    }
    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watchDriveManager(driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &DriveMetricPanel::refresh);
    refresh();
}

void DriveMetricPanel::toggle(DriveMetric metric)
{
    const bool switching = showingDriveDetail_ && activeDriveMetric_ && *activeDriveMetric_ != metric;
    toggle(activeDriveMetric_, showingDriveDetail_, metric);
    refresh();
    if (switching)
        stripArea_->animateHeightChange();
}

void DriveMetricPanel::hideEvent(QHideEvent *event)
{
    if (closeOnHide(event, activeDriveMetric_, showingDriveDetail_))
        refresh();
    QWidget::hideEvent(event);
}

void DriveMetricPanel::refresh()
{
    const TapeDriveRef drive = driveManager_.selectedDrive();
    if (!drive)
        return;
    const TapeDrive &d = *drive;
    const auto &h = d.healthData();
    const auto model = [&](DriveMetric m, std::optional<QString> value, const char *label, bool alert,
                           std::optional<Verdict> badge) {
        DriveMetricCard::Model card;
        card.value = std::move(value);
        card.label = QLatin1String(label);
        card.isAlert = alert;
        card.isActive = activeDriveMetric_ == m;
        card.badge = std::move(badge);
        return card;
    };
    const auto num = [](const auto &v) { return v ? std::optional(QString::number(*v)) : std::nullopt; };
    std::optional<QString> temp;
    if (h && h->temperatureCelsius && *h->temperatureCelsius != 255)
        temp = QString::number(*h->temperatureCelsius) + QStringLiteral(u"°C");
    cards_[0]->setModel(model(DriveMetric::poh, h ? h->powerOnText() : std::nullopt, "POH", false, std::nullopt));
    cards_[1]->setModel(model(DriveMetric::loads, h ? num(h->loadCount) : std::nullopt, "Drive Loads", false, std::nullopt));
    cards_[2]->setModel(model(DriveMetric::temp, temp, "Temp", false, std::nullopt));
    cards_[3]->setModel(
        model(DriveMetric::powerCycles, h ? num(h->lifetimePowerCycles) : std::nullopt, "Power Cycles", false, std::nullopt));
    cards_[4]->setModel(model(DriveMetric::cleaning, cleaningText(d), "Cleaning", h && h->cleaningRequired, std::nullopt));
    cards_[5]->setModel(
        model(DriveMetric::health, std::nullopt, "Health", h && !h->tapeAlertFlags.isEmpty(), healthVerdict(d)));
    const bool open = showingDriveDetail_ && activeDriveMetric_;
    if (open)
        strip_->show(*activeDriveMetric_, d);
    stripArea_->setRevealed(open);
}
