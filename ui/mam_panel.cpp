#include "mam_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/kit/change_watcher.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/volume_space_monitor.h"

using kit::SemanticColor;

namespace {

QColor sc(SemanticColor c, qreal opacity = 1.0) { return kit::color(c, opacity); }

// Runs `action` on a left click of the watched widget.
class ClickFilter : public QObject {
public:
    ClickFilter(QWidget *widget, std::function<void()> action) : QObject(widget), action_(std::move(action))
    {
        widget->installEventFilter(this);
        widget->setCursor(Qt::PointingHandCursor);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            action_();
            return true;
        }
        return false;
    }

private:
    std::function<void()> action_;
};

}  // namespace

MAMGroup::MAMGroup(const QString &title, bool &isExpanded, std::function<void(QVBoxLayout *)> content,
                   QWidget *parent)
    : RoundedBox(parent), isExpanded_(isExpanded), content_(std::move(content))
{
    setObjectName(QStringLiteral("group.") + title);
    setLook(sc(SemanticColor::controlBackground), sc(SemanticColor::tertiaryLabel, 0.4), 0.5);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("group.header"));
    auto *h = new QHBoxLayout(header_);
    h->setContentsMargins(10, 8, 10, 8);
    h->setSpacing(6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(panelLabel(title, kit::systemFont(12, QFont::Medium), sc(SemanticColor::label), header_));
    summary_ = new kit::ElidedLabel(header_);
    summary_->setFont(kit::systemFont(11));
    summary_->setColor(sc(SemanticColor::secondaryLabel));
    summary_->setObjectName(QStringLiteral("group.summary"));
    texts->addWidget(summary_);
    h->addLayout(texts, 1);
    mark_ = panelLabel(QString(), kit::systemFont(11), sc(SemanticColor::tertiaryLabel), header_);
    mark_->setObjectName(QStringLiteral("group.mark"));
    h->addWidget(mark_);
    new ClickFilter(header_, [this] { toggle(); });
    v->addWidget(header_);

    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("group.content"));
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(10, 4, 10, 10);
    bodyLayout_->setSpacing(6);
    reveal_ = new kit::Reveal(body_, kit::motion::kGroupMs, this);
    reveal_->setObjectName(QStringLiteral("group.reveal"));
    // The rows stay while they slide out; a closed card holds none.
    connect(reveal_, &kit::Reveal::concealed, this, [this] {
        clearLayout(bodyLayout_);
        builtKey_.reset();
    });
    v->addWidget(reveal_);
}

void MAMGroup::toggle()
{
    isExpanded_ = !isExpanded_;
    emit toggled();
}

QString MAMGroup::summary() const { return summary_->text(); }

void MAMGroup::refresh(const QString &summary, const QString &contentKey)
{
    summary_->setText(summary);
    summary_->setVisible(!isExpanded_);
    mark_->setText(isExpanded_ ? QStringLiteral(u"▾") : QStringLiteral(u"▸"));
    if (isExpanded_ && (contentKey.isEmpty() || builtKey_ != contentKey)) {
        clearLayout(bodyLayout_);
        content_(bodyLayout_);
        builtKey_ = contentKey;
    }
    reveal_->setRevealed(isExpanded_);
}

QWidget *mamRow(const PanelRow &row)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("row.") + row.label);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto *label = panelLabel(row.label, kit::systemFont(10, QFont::Medium), sc(SemanticColor::tertiaryLabel), w);
    label->setFixedWidth(112);
    // A label longer than its column wraps inside it, never into the value.
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("label"));
    l->addWidget(label);
    auto *value = new kit::ElidedLabel(w);
    value->setFont(kit::systemFont(11));
    value->setColor(panelColor(row.color.value_or(PanelColor::primary())));
    value->setElideMode(Qt::ElideMiddle);
    value->setText(row.value);
    value->setObjectName(QStringLiteral("value"));
    l->addWidget(value, 1);
    return w;
}

QString rowsContentKey(const PanelRows &rows, const QString &more)
{
    QString text;
    for (const PanelRow &r : rows) {
        text += r.label + u'\x1f' + r.value + u'\x1f';
        if (r.color)
            text += QString::number(int(r.color->role)) + u'/' + QString::number(r.color->opacity);
        text += u'\x1e';
    }
    return text + u'\x1d' + more + u'.';
}

MAMDisclosurePanel::MAMDisclosurePanel(DriveManager &driveManager, MAMCardState &cards, QWidget *parent)
    : QWidget(parent), driveManager_(driveManager), cards_(cards)
{
    setObjectName(QStringLiteral("MAMDisclosurePanel"));
    VolumeSpaceMonitor::of(driveManager_);  // the mounted volume's free space, read off the main thread
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(8);
    auto *linkRow = new QHBoxLayout;
    linkRow->setContentsMargins(2, 0, 2, 0);
    linkRow->addStretch(1);
    link_ = panelLabel(QString(), kit::systemFont(11), sc(SemanticColor::accent), this);
    link_->setObjectName(QStringLiteral("mam.toggleAll"));
    new ClickFilter(link_, [this] { toggleAll(); });
    linkRow->addWidget(link_);
    v->addLayout(linkRow);

    const auto rows = [this](PanelRows (*fn)(const TapeDrive &)) {
        return [this, fn](QVBoxLayout *layout) {
            if (const TapeDriveRef d = drive())
                for (const PanelRow &row : fn(*d))
                    layout->addWidget(mamRow(row));
        };
    };
    groups_ = {new MAMGroup(QStringLiteral("Tape - capacity & status"), cards_.tapeOpen,
                            [this](QVBoxLayout *l) { fillTape(l); }, this),
               new MAMGroup(QStringLiteral("Media identity"), cards_.mediaOpen, rows(&mediaRows), this),
               new MAMGroup(QStringLiteral("Label & ownership"), cards_.labelOpen, rows(&labelRows), this),
               new MAMGroup(QStringLiteral("Drive history"), cards_.historyOpen, rows(&historyRows), this)};
    for (MAMGroup *g : groups_) {
        v->addWidget(g);
        connect(g, &MAMGroup::toggled, this, &MAMDisclosurePanel::refresh);
    }
    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watchDriveManager(driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &MAMDisclosurePanel::refresh);
    refresh();
}

bool MAMDisclosurePanel::allOpen() const
{
    return cards_.tapeOpen && cards_.mediaOpen && cards_.labelOpen && cards_.historyOpen;
}

void MAMDisclosurePanel::toggleAll()
{
    const bool target = !allOpen();
    cards_.tapeOpen = cards_.mediaOpen = cards_.labelOpen = cards_.historyOpen = target;
    refresh();
}

QString MAMDisclosurePanel::linkText() const { return link_->text(); }

void MAMDisclosurePanel::fillTape(QVBoxLayout *layout)
{
    const TapeDriveRef d = drive();
    if (!d)
        return;
    const CapacityFigures figures = capacityFigures(*d);
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("mam.capacity"));
    auto *b = new QVBoxLayout(block);
    b->setContentsMargins(0, 0, 0, 4);
    b->setSpacing(3);
    QFont caption = kit::systemFont(9, QFont::Medium);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    b->addWidget(panelLabel(QStringLiteral("REMAINING / MAXIMUM"), caption, sc(SemanticColor::tertiaryLabel), block));
    auto *line = panelLabel(figures.remaining + QStringLiteral(" / ") + figures.maximum,
                            kit::systemFont(12, QFont::Medium), sc(SemanticColor::label), block);
    line->setObjectName(QStringLiteral("mam.capacityLine"));
    b->addWidget(line);
    if (figures.fraction) {
        auto *bar = new CapacityBar(block);
        bar->setObjectName(QStringLiteral("mam.capacityBar"));
        bar->setFraction(figures.fraction, sc(SemanticColor::green), sc(SemanticColor::separator));
        b->addWidget(bar);
    }
    layout->addWidget(block);
    for (const PanelRow &row : tapeRows(*d))
        layout->addWidget(mamRow(row));
}

void MAMDisclosurePanel::refresh()
{
    const TapeDriveRef d = drive();
    if (!d)
        return;
    link_->setText(allOpen() ? QStringLiteral("Collapse all") : QStringLiteral("Expand all"));
    // What each open card shows, as one text: its rows are made again only
    // when this changes.
    const CapacityFigures figures = capacityFigures(*d);
    const QString capacity = figures.remaining + u'/' + figures.maximum + u'/'
                             + (figures.fraction ? QString::number(*figures.fraction) : QString());
    groups_[0]->refresh(tapeSummary(*d), rowsContentKey(tapeRows(*d), capacity));
    groups_[1]->refresh(mediaSummary(*d), rowsContentKey(mediaRows(*d)));
    groups_[2]->refresh(labelSummary(*d), rowsContentKey(labelRows(*d)));
    groups_[3]->refresh(QStringLiteral("Last drive that loaded this cartridge"), rowsContentKey(historyRows(*d)));
}
