#include "drive_list_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/drive_info_sheet.h"
#include "ui/kit/change_watcher.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::SemanticColor;
using Kind = TapeStatus::Kind;

namespace {

QColor sc(SemanticColor c, qreal opacity = 1.0) { return kit::color(c, opacity); }

// A chip of the chooser: its text in a rounded box, chosen or plain.
class Chip : public QAbstractButton {
public:
    Chip(const QString &text, bool chosen, QWidget *parent) : QAbstractButton(parent), chosen_(chosen)
    {
        setText(text);
        setObjectName(QStringLiteral("chip.") + text);
        setFont(kit::systemFont(11, chosen ? QFont::Medium : QFont::Normal));
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    bool chosen() const { return chosen_; }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 16, fm.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        if (chosen_) {
            p.setBrush(sc(SemanticColor::accent, 0.15));
            p.setPen(QPen(sc(SemanticColor::accent, 0.5), 0.5));
        } else {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(sc(SemanticColor::separator), 0.5));
        }
        p.drawRoundedRect(r, 6, 6);
        p.setPen(chosen_ ? sc(SemanticColor::accent) : sc(SemanticColor::secondaryLabel));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool chosen_;
};

// The 7 pt status dot.
class Dot : public QWidget {
public:
    Dot(const QColor &color, QWidget *parent) : QWidget(parent), color_(color)
    {
        setFixedSize(7, 7);
        setObjectName(QStringLiteral("card.statusDot"));
    }
    QColor color_;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(rect());
    }
};

QHBoxLayout *hbox(int spacing)
{
    auto *l = new QHBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// A section title in upper case with a rule filling the rest of the row.
QWidget *sectionHeader(const QString &title, int top, int bottom)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("section.") + title);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, top, 0, bottom);
    l->setSpacing(6);
    QFont f = kit::systemFont(8, QFont::Medium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    l->addWidget(panelLabel(title.toUpper(), f, sc(SemanticColor::tertiaryLabel), w));
    l->addWidget(kit::hairline(Qt::Horizontal, w), 1, Qt::AlignVCenter);
    return w;
}

// Label (at least 28 wide, growing to fit) and monospaced value.
QWidget *valueRow(const PanelRow &row)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("row.") + row.label);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto *label = panelLabel(row.label, kit::systemFont(10, QFont::Medium), sc(SemanticColor::tertiaryLabel), w);
    label->setMinimumWidth(28);
    label->setContentsMargins(0, 0, 4, 0);
    label->setObjectName(QStringLiteral("label"));
    auto *value = panelLabel(row.value, kit::monospacedFont(10), panelColor(row.color.value_or(PanelColor::primary())), w);
    value->setObjectName(QStringLiteral("value"));
    value->setWordWrap(true);
    l->addWidget(label, 0, Qt::AlignTop);
    l->addWidget(value, 1);
    return w;
}

// A symbol and a text in one colour (status line, fault line, flags).
QWidget *symbolLine(const QString &symbol, int symbolSize, const QString &text, qreal textSize, const QColor &color,
                    const QString &name)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(iconLabel(symbol, symbolSize, color, w), 0, Qt::AlignVCenter);
    auto *label = panelLabel(text, kit::systemFont(textSize), color, w);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("text"));
    l->addWidget(label, 1);
    return w;
}

QWidget *tapeStatusLine(const TapeStatus &status)
{
    QString symbol;
    SemanticColor color = SemanticColor::secondaryLabel;
    switch (status.kind()) {
    case Kind::loaded: symbol = QStringLiteral("circle.fill"); color = SemanticColor::blue; break;
    case Kind::mounted: symbol = QStringLiteral("checkmark.circle.fill"); color = SemanticColor::green; break;
    case Kind::notReady: symbol = QStringLiteral("exclamationmark.circle"); color = SemanticColor::orange; break;
    case Kind::empty: symbol = QStringLiteral("circle"); color = SemanticColor::secondaryLabel; break;
    case Kind::needsFormat:
        symbol = QStringLiteral("exclamationmark.circle.fill");
        color = SemanticColor::orange;
        break;
    case Kind::loading:
    case Kind::characterising: symbol = QStringLiteral("arrow.clockwise.circle"); color = SemanticColor::orange; break;
    case Kind::unknown: symbol = QStringLiteral("questionmark.circle"); color = SemanticColor::secondaryLabel; break;
    case Kind::driveInUse: symbol = QStringLiteral("questionmark.circle"); color = SemanticColor::yellow; break;
    }
    return symbolLine(symbol, 9, status.displayText(), 10, sc(color), QStringLiteral("card.tapeStatus"));
}

QWidget *padded(QWidget *w, int top)
{
    w->setContentsMargins(0, top, 0, 0);
    return w;
}

}  // namespace

// ---- chooser ----------------------------------------------------------------

ChassisPositionChooser::ChassisPositionChooser(TapeDriveRef drive, DriveManager &driveManager, QWidget *parent)
    : QWidget(parent), drive_(std::move(drive)), driveManager_(driveManager)
{
    setObjectName(QStringLiteral("card.chooser"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 6);
    l->setSpacing(4);
    chips_ = new QWidget(this);
    chips_->setLayout(hbox(4));
    l->addWidget(chips_);
    menu_ = new ElidingComboBox(this);
    menu_->setObjectName(QStringLiteral("card.positionMenu"));
    menu_->setFont(kit::systemFont(11));
    menu_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    menu_->setMinimumContentsLength(6);
    menu_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    l->addWidget(menu_, 1);
    connect(menu_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < menuPositions_.size())
            driveManager_.setPosition(menuPositions_[i], *drive_);
    });
    refresh();
}

void ChassisPositionChooser::refresh()
{
    clearLayout(chips_->layout());
    const ChassisType type = drive_->chassisType();
    if (type == ChassisType::library) {
        chips_->layout()->addWidget(new Chip(QStringLiteral("Library"), true, chips_));
    } else {
        for (ChassisType t : {ChassisType::desktop, ChassisType::rack}) {
            auto *chip = new Chip(chassisTypeName(t), t == type, chips_);
            connect(chip, &QAbstractButton::clicked, this, [this, t] { driveManager_.setChassisType(t, *drive_); });
            chips_->layout()->addWidget(chip);
        }
    }
    // The positions this chassis type offers; a stored position it does not
    // offer is listed after them, so the menu never shows a wrong place.
    QList<DrivePosition> positions = allowedPositions(type);
    if (!positions.contains(drive_->position()))
        positions.append(drive_->position());
    const QSignalBlocker block(menu_);
    if (positions != menuPositions_) {
        menu_->clear();
        for (DrivePosition p : positions)
            menu_->addItem(label(p));
        menuPositions_ = positions;
    }
    menu_->setCurrentIndex(int(positions.indexOf(drive_->position())));
}

// ---- card -------------------------------------------------------------------

DriveCardView::DriveCardView(TapeDriveRef drive, DriveManager &driveManager, QWidget *parent)
    : RoundedBox(parent), drive_(std::move(drive)), driveManager_(driveManager)
{
    setObjectName(QStringLiteral("driveCard.") + drive_->id().toString(QUuid::WithoutBraces));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(0);

    auto *header = new QWidget(this);
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 4);
    h->setSpacing(6);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    name_ = panelLabel(QString(), kit::systemFont(12, QFont::DemiBold), sc(SemanticColor::label), header);
    name_->setObjectName(QStringLiteral("card.name"));
    model_ = panelLabel(QString(), kit::systemFont(11), sc(SemanticColor::secondaryLabel), header);
    model_->setObjectName(QStringLiteral("card.model"));
    names->addWidget(name_);
    names->addWidget(model_);
    h->addLayout(names);
    h->addStretch(1);
    trailing_ = new QWidget(header);
    trailing_->setLayout(hbox(4));
    h->addWidget(trailing_, 0, Qt::AlignVCenter);
    v->addWidget(header);

    chooser_ = new ChassisPositionChooser(drive_, driveManager_, this);
    v->addWidget(chooser_);
    body_ = new QVBoxLayout;
    body_->setSpacing(0);
    v->addLayout(body_);
    refresh();
}

void DriveCardView::setEntry(int index, bool isSelected)
{
    index_ = index;
    isSelected_ = isSelected;
}

void DriveCardView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        driveManager_.setSelectedDriveIndex(index_);
    RoundedBox::mousePressEvent(event);
}

void DriveCardView::showDriveInfo()
{
    if (sheet_)
        return;
    sheet_ = new DriveInfoSheet(drive_, this);
    connect(sheet_, &QDialog::finished, sheet_, &QObject::deleteLater);
    sheet_->open();
}

void DriveCardView::refresh()
{
    setLook(isSelected_ ? sc(SemanticColor::accent, 0.08) : sc(SemanticColor::controlBackground),
            isSelected_ ? sc(SemanticColor::accent, 0.5) : sc(SemanticColor::separator), isSelected_ ? 1.5 : 0.5);
    name_->setText(drive_->displayName(index_));
    model_->setText(drive_->modelName());

    clearLayout(trailing_->layout());
    if (drive_->isBusy()) {
        auto *label = panelLabel(drive_->operationLabel(), kit::systemFont(9), sc(SemanticColor::tertiaryLabel), trailing_);
        label->setObjectName(QStringLiteral("card.busyLabel"));
        trailing_->layout()->addWidget(label);
        auto *spinner = new kit::Spinner(sc(SemanticColor::secondaryLabel), 10, trailing_);
        spinner->setObjectName(QStringLiteral("card.spinner"));
        trailing_->layout()->addWidget(spinner);
    } else if (isSelected_) {
        auto *button = new QToolButton(trailing_);
        button->setObjectName(QStringLiteral("card.detailsButton"));
        button->setIcon(kit::icon(QStringLiteral("info.circle"), sc(SemanticColor::accent)));
        button->setIconSize(QSize(14, 14));
        button->setAutoRaise(true);
        button->setToolTip(QStringLiteral("Drive details"));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QToolButton::clicked, this, &DriveCardView::showDriveInfo);
        trailing_->layout()->addWidget(button);
    } else {
        trailing_->layout()->addWidget(new Dot(panelColor(tapeStatusColor(*drive_)), trailing_));
    }
    chooser_->refresh();
    rebuildBody();
}

void DriveCardView::rebuildBody()
{
    clearLayout(body_);
    const TapeDrive &d = *drive_;

    body_->addWidget(sectionHeader(QStringLiteral("Drive"), 0, 4));
    for (const PanelRow &row : DriveCardRows::driveRows(d))
        body_->addWidget(valueRow(row));

    if (d.firmwareCheckStatus().kind == FirmwareCheckStatus::Kind::updateAvailable) {
        auto *outer = new QWidget;
        outer->setObjectName(QStringLiteral("card.firmwareBadge"));
        auto *ol = new QHBoxLayout(outer);
        ol->setContentsMargins(0, 2, 0, 0);
        auto *badge = new RoundedBox(outer);
        badge->setLook(sc(SemanticColor::yellow, 0.12), QColor(), 0, 4);
        auto *bl = new QHBoxLayout(badge);
        bl->setContentsMargins(6, 3, 6, 3);
        bl->setSpacing(4);
        bl->addWidget(iconLabel(QStringLiteral("arrow.down.circle.fill"), 8, sc(SemanticColor::yellow), badge));
        bl->addWidget(panelLabel(d.firmwareDisplayText(), kit::systemFont(9, QFont::Medium), sc(SemanticColor::yellow), badge));
        ol->addWidget(badge);
        ol->addStretch(1);
        body_->addWidget(outer);
    }

    if (showsTapeDetails(d)) {
        body_->addWidget(sectionHeader(QStringLiteral("Tape"), 6, 4));
        for (const PanelRow &row : DriveCardRows::tapeRows(d))
            body_->addWidget(valueRow(row));
        if (d.tapeStatus().kind() != Kind::unknown)
            body_->addWidget(padded(tapeStatusLine(d.tapeStatus()), 3));
    } else {
        body_->addWidget(padded(tapeStatusLine(d.tapeStatus()), 6));
    }

    if (const auto &h = d.healthData()) {
        body_->addWidget(sectionHeader(QStringLiteral("Health"), 6, 4));
        for (const PanelRow &row : DriveCardRows::healthRows(d))
            body_->addWidget(valueRow(row));
        if (DriveCardRows::tapePresent(d)) {
            if (h->hasHeadElementFault())
                body_->addWidget(padded(symbolLine(QStringLiteral("exclamationmark.triangle.fill"), 8,
                                                   QStringLiteral(u"Head element fault — drive may need replacement"),
                                                   9, sc(SemanticColor::red), QStringLiteral("card.headFault")),
                                        2));
            if (!h->tapeAlertFlags.isEmpty()) {
                auto *list = new QWidget;
                list->setObjectName(QStringLiteral("card.tapeAlerts"));
                auto *ll = new QVBoxLayout(list);
                ll->setContentsMargins(0, 2, 0, 0);
                ll->setSpacing(2);
                for (const TapeAlertFlag &f : h->tapeAlertFlags) {
                    const bool critical = f.severity == TapeAlertFlag::Severity::critical;
                    ll->addWidget(symbolLine(critical ? QStringLiteral("exclamationmark.triangle.fill")
                                                      : QStringLiteral("exclamationmark.circle"),
                                             8, f.label, 9, sc(critical ? SemanticColor::red : SemanticColor::orange),
                                             QStringLiteral("flag.") + QString::number(f.id)));
                }
                body_->addWidget(list);
            }
            if (const auto worm = DriveCardRows::wormRow(d))
                body_->addWidget(valueRow(*worm));
        }
    }

    body_->addWidget(sectionHeader(QStringLiteral("Media"), 6, 4));
    for (const PanelRow &row : DriveCardRows::mediaRows(d))
        body_->addWidget(valueRow(row));
}

// ---- list -------------------------------------------------------------------

DriveListPanel::DriveListPanel(DriveManager &driveManager, QWidget *parent) : QWidget(parent), driveManager_(driveManager)
{
    setObjectName(QStringLiteral("DriveListPanel"));
    kit::setBackground(this, sc(SemanticColor::controlBackground, 0.4));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("driveList.header"));
    kit::setBackground(header, sc(SemanticColor::controlBackground));
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(12, 10, 12, 10);
    h->setSpacing(6);
    h->addWidget(panelLabel(QStringLiteral("Drives"), kit::systemFont(11, QFont::DemiBold),
                            sc(SemanticColor::secondaryLabel), header));
    auto *badge = new RoundedBox(header);
    badge->setObjectName(QStringLiteral("driveList.countBadge"));
    badge->setLook(sc(SemanticColor::accent, 0.15), QColor(), 0, 8);
    auto *bl = new QHBoxLayout(badge);
    bl->setContentsMargins(6, 1, 6, 1);
    count_ = panelLabel(QString(), kit::systemFont(10, QFont::DemiBold), sc(SemanticColor::label), badge);
    count_->setObjectName(QStringLiteral("driveList.count"));
    bl->addWidget(count_);
    h->addWidget(badge);
    h->addStretch(1);
    v->addWidget(header);
    v->addWidget(kit::hairline(Qt::Horizontal, this));

    body_ = new QStackedWidget(this);
    auto *empty = new QWidget(body_);
    empty->setObjectName(QStringLiteral("driveList.placeholder"));
    auto *el = new QVBoxLayout(empty);
    el->setSpacing(10);
    el->addStretch(1);
    el->addWidget(iconLabel(QStringLiteral("externaldrive.trianglebadge.exclamationmark"), 28,
                            sc(SemanticColor::secondaryLabel, 0.5), empty),
                  0, Qt::AlignHCenter);
    el->addWidget(panelLabel(QStringLiteral("No drives found"), kit::systemFont(12), sc(SemanticColor::secondaryLabel), empty),
                  0, Qt::AlignHCenter);
    el->addWidget(panelLabel(QStringLiteral("Click Scan to search"), kit::systemFont(11), sc(SemanticColor::tertiaryLabel), empty),
                  0, Qt::AlignHCenter);
    el->addStretch(1);
    body_->addWidget(empty);

    auto *scroll = new QScrollArea(body_);
    scroll->setObjectName(QStringLiteral("driveList.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    column_ = new QWidget;
    column_->setAutoFillBackground(false);
    columnLayout_ = new kit::SpringColumnLayout(column_);
    columnLayout_->setContentsMargins(10, 10, 10, 10);
    columnLayout_->setSpacing(6);
    scroll->setWidget(column_);
    body_->addWidget(scroll);
    v->addWidget(body_, 1);

    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watchDriveManager(driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &DriveListPanel::refresh);
    refresh();
}

QList<DriveCardView *> DriveListPanel::cards() const
{
    QList<DriveCardView *> list;
    for (QWidget *w : columnLayout_->order())
        if (auto *card = qobject_cast<DriveCardView *>(w))
            list.append(card);
    return list;
}

void DriveListPanel::refresh()
{
    const TapeDriveList &drives = driveManager_.drives();
    count_->parentWidget()->setVisible(!drives.isEmpty());
    count_->setText(QString::number(drives.size()));
    body_->setCurrentIndex(drives.isEmpty() ? 0 : 1);

    const QList<DriveEntry> entries = orderedDrives(drives);
    // Cards follow their drive's id: a card of a drive that left the list
    // goes (with its open information sheet); new drives get new cards.
    QHash<QUuid, DriveCardView *> kept;
    for (const DriveEntry &e : entries) {
        const QUuid id = e.drive->id();
        DriveCardView *card = cards_.take(id);
        if (!card || card->drive() != e.drive) {
            delete card;
            card = new DriveCardView(e.drive, driveManager_, column_);
        }
        kept.insert(id, card);
    }
    qDeleteAll(cards_);
    cards_ = kept;

    const auto selected = driveManager_.selectedDriveIndex();
    QList<QWidget *> order;
    for (const DriveEntry &e : entries) {
        DriveCardView *card = cards_.value(e.drive->id());
        card->setEntry(e.index, selected && *selected == e.index);
        card->refresh();
        order.append(card);
    }
    // The spring runs when a position or chassis type changed, never for a
    // new selection alone.
    const QStringList keys = orderKeys(drives);
    columnLayout_->setOrder(order, keys != orderKeys_);
    orderKeys_ = keys;
}
