/*
 * Builds the drive list: a header with a count badge over a stacked body that shows either an
 * empty-list placeholder or a scrolling column of drive cards. DriveListPanel turns DriveManager's
 * changed signal into bits in pending_ and handles them all in one flush on the next event-loop
 * turn. A list change reuses cards by drive id or serial number and builds new ones a few per turn
 * within the shared turn budget. Each DriveCardView shows one drive: a name header with a trailing
 * mark, a ChassisPositionChooser and a body of rows asked for by name from a ReusedRows pass. A
 * card folds its drive's changes into one redraw per turn, and its details button opens a
 * DriveInfoSheet.
 */
#include "drive_list_panel.h"

#include <QComboBox>
#include <QSet>
#include <QTimer>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/turn_budget.h"
#include "device/text.h"
#include "ui/drive_info_sheet.h"
#include "ui/kit/change_watcher.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::SemanticColor;
using Kind = TapeStatus::Kind;

namespace {

// Short form of kit::color; the default opacity of 1 gives the colour at full strength.
QColor sc(SemanticColor c, qreal opacity = 1.0) { return kit::color(c, opacity); }

// A chip of the chooser: its text in a rounded box, chosen or plain.
class Chip : public QAbstractButton {
public:
    // A chosen chip uses a medium-weight font, which is wider than the normal one, so the font
    // also decides the size hint. The object name carries the text so a chip can be found by name.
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
    // Returns early when nothing changes, so no font reset or relayout happens. updateGeometry is
    // needed because the new weight changes the width that sizeHint reports.
    void setChosen(bool chosen)
    {
        if (chosen == chosen_)
            return;
        chosen_ = chosen;
        setFont(kit::systemFont(11, chosen ? QFont::Medium : QFont::Normal));
        updateGeometry();
        update();
    }
    // Pads the text by 8 on each side and 4 above and below. For example, text 40 wide in a font
    // 13 high gives 56×21.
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
        // The 0.5-wide pen is centred on the outline, so insetting by a quarter pixel keeps the
        // whole antialiased stroke inside the widget.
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
    // Fixed at 7×7, so the ellipse drawn in rect() is a circle of that size.
    Dot(const QColor &color, QWidget *parent) : QWidget(parent), color_(color)
    {
        setFixedSize(7, 7);
        setObjectName(QStringLiteral("card.statusDot"));
    }
    // Repaints only when the colour actually differs.
    void setColor(const QColor &color)
    {
        if (color == color_)
            return;
        color_ = color;
        update();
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

// A row layout with no margins, used for the chip strip and the card's trailing mark.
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
    // The object name keeps the title's original case, while the visible label is upper case. top
    // and bottom set the space above and below the header.
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("section.") + title);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, top, 0, bottom);
    l->setSpacing(6);
    QFont f = kit::systemFont(8, QFont::Medium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    l->addWidget(panelLabel(title.toUpper(), f, sc(SemanticColor::tertiaryLabel), w));
    // Stretch 1 lets the hairline take all the width the title leaves.
    l->addWidget(kit::hairline(Qt::Horizontal, w), 1, Qt::AlignVCenter);
    return w;
}

// Label (at least 28 wide, growing to fit) and monospaced value, cut with
// "…" when it is too long for the card.
class ValueRow : public QWidget {
public:
    // The name label gets a 4-pixel right margin as its gap. Because of stretch 1, the value takes
    // all the rest of the row. The name sits at the top of the row.
    explicit ValueRow(const QString &label)
    {
        setObjectName(QStringLiteral("row.") + label);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        auto *name = panelLabel(label, kit::systemFont(10, QFont::Medium), sc(SemanticColor::tertiaryLabel), this);
        name->setMinimumWidth(28);
        name->setContentsMargins(0, 0, 4, 0);
        name->setObjectName(QStringLiteral("label"));
        value_ = new ElidingLabel(QString(), kit::monospacedFont(10), QColor(), this);
        value_->setObjectName(QStringLiteral("value"));
        l->addWidget(name, 0, Qt::AlignTop);
        l->addWidget(value_, 1);
    }
    // A row with no colour of its own is drawn in the primary colour.
    void set(const PanelRow &row)
    {
        value_->setFullText(row.value);
        value_->setColor(panelColor(row.color.value_or(PanelColor::primary())));
    }

private:
    ElidingLabel *value_;
};

// A symbol and a text in one colour (status line, fault line, flags). The
// text wraps between words; it never widens the card.
class SymbolLine : public QWidget {
public:
    // symbolSize sets both the icon's height and the size its pixmap is drawn at. textSize is the
    // font size of the wrapping text.
    SymbolLine(const QString &name, int symbolSize, qreal textSize) : symbolSize_(symbolSize)
    {
        setObjectName(name);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(4);
        icon_ = new QLabel(this);
        l->addWidget(icon_, 0, Qt::AlignVCenter);
        text_ = panelLabel(QString(), kit::systemFont(textSize), QColor(), this);
        text_->setWordWrap(true);
        // With word wrap on, a minimum width of 1 keeps the label's own minimum from widening the
        // card, so long text wraps instead.
        text_->setMinimumWidth(1);
        text_->setObjectName(QStringLiteral("text"));
        l->addWidget(text_, 1);
    }
    // The pixmap is drawn in the line's colour, so it is rebuilt when either the symbol or the
    // colour changes. This test must run before color_ is updated below, or a change of colour
    // alone would leave the icon in the old colour. The text colour and the text are each set only
    // when they change.
    void set(const QString &symbol, const QString &text, const QColor &color)
    {
        if (symbol != symbol_ || color != color_) {
            icon_->setPixmap(kit::pixmap(symbol, symbolSize_, color, devicePixelRatioF()));
            icon_->setFixedSize(kit::iconWidth(symbol, symbolSize_), symbolSize_);
            icon_->setObjectName(QStringLiteral("icon.") + symbol);
            symbol_ = symbol;
        }
        if (color != color_) {
            kit::setTextColor(text_, color);
            color_ = color;
        }
        if (text != text_->text())
            text_->setText(text);
    }
    // Changes the margins only when the top value differs, so repeated refreshes do not trigger a
    // relayout.
    void setTopPadding(int top)
    {
        if (contentsMargins().top() != top)
            setContentsMargins(0, top, 0, 0);
    }

private:
    int symbolSize_;
    QLabel *icon_;
    QLabel *text_;
    QString symbol_;
    QColor color_;
};

// The symbol and colour of a tape status.
std::pair<QString, SemanticColor> tapeStatusLook(const TapeStatus &status)
{
    // loading and characterising share one look. The final return covers a kind value that matches
    // none of the listed cases.
    switch (status.kind()) {
    case Kind::loaded: return {QStringLiteral("circle.fill"), SemanticColor::blue};
    case Kind::mounted: return {QStringLiteral("checkmark.circle.fill"), SemanticColor::green};
    case Kind::notReady: return {QStringLiteral("exclamationmark.circle"), SemanticColor::orange};
    case Kind::empty: return {QStringLiteral("circle"), SemanticColor::secondaryLabel};
    case Kind::needsFormat: return {QStringLiteral("exclamationmark.circle.fill"), SemanticColor::orange};
    case Kind::loading:
    case Kind::characterising: return {QStringLiteral("arrow.clockwise.circle"), SemanticColor::orange};
    case Kind::unknown: return {QStringLiteral("questionmark.circle"), SemanticColor::secondaryLabel};
    case Kind::driveInUse: return {QStringLiteral("questionmark.circle"), SemanticColor::yellow};
    }
    return {QStringLiteral("questionmark.circle"), SemanticColor::secondaryLabel};
}

// The firmware-update badge: the versions on a tint of yellow.
class FirmwareBadge : public QWidget {
public:
    // The outer layout adds 2 of space above the tinted RoundedBox, which has a 4 corner radius.
    // The box holds an 8-pixel download icon and the eliding text.
    FirmwareBadge()
    {
        setObjectName(QStringLiteral("card.firmwareBadge"));
        auto *ol = new QHBoxLayout(this);
        ol->setContentsMargins(0, 2, 0, 0);
        auto *badge = new RoundedBox(this);
        badge->setLook(sc(SemanticColor::yellow, 0.12), QColor(), 0, 4);
        auto *bl = new QHBoxLayout(badge);
        bl->setContentsMargins(6, 3, 6, 3);
        bl->setSpacing(4);
        bl->addWidget(iconLabel(QStringLiteral("arrow.down.circle.fill"), 8, sc(SemanticColor::yellow), badge));
        text_ = new ElidingLabel(QString(), kit::systemFont(9, QFont::Medium), sc(SemanticColor::yellow), badge);
        // With a Preferred policy the label asks for its full text width but can shrink, so the
        // version text is cut only when space runs out.
        text_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        bl->addWidget(text_, 1);
        // As wide as its text, narrower (the text cut) only when the card is.
        ol->addWidget(badge);
        ol->addStretch(1);
    }
    void setText(const QString &text) { text_->setFullText(text); }

private:
    ElidingLabel *text_;
};

// The TapeAlert lines, one per flag in the drive's order.
class TapeAlertList : public QWidget {
public:
    // rows_ manages the lines placed in this widget's vertical layout.
    TapeAlertList()
    {
        setObjectName(QStringLiteral("card.tapeAlerts"));
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 2, 0, 0);
        l->setSpacing(2);
        rows_ = std::make_unique<ReusedRows>(l);
    }
    // Each call is one pass over the given flags. Every line is named after its flag id (id 20
    // gives "flag.20"), so the same flag is asked for under the same name on every refresh. A
    // critical flag gets a red triangle; any other severity gets an orange circle.
    void set(const QList<TapeAlertFlag> &flags)
    {
        ReusedRows::Pass pass(*rows_);
        for (const TapeAlertFlag &f : flags) {
            const QString name = QStringLiteral("flag.") + QString::number(f.id);
            const bool critical = f.severity == TapeAlertFlag::Severity::critical;
            pass.row<SymbolLine>(name, [&] { return new SymbolLine(name, 8, 9); })
                ->set(critical ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("exclamationmark.circle"),
                      f.label, sc(critical ? SemanticColor::red : SemanticColor::orange));
        }
    }
    // Added into DriveCardView::rowsMade, because these lines live in this list's own ReusedRows
    // rather than in the card's.
    int made() const { return rows_->made(); }

private:
    std::unique_ptr<ReusedRows> rows_;
};

// Each row is asked for under "row." plus its label, and its value and colour are then set from
// the row.
void valueRows(ReusedRows::Pass &pass, const PanelRows &rows)
{
    for (const PanelRow &row : rows)
        pass.row<ValueRow>(QStringLiteral("row.") + row.label, [&] { return new ValueRow(row.label); })->set(row);
}

// A section header named "section." plus its title, with 4 of space below. Only the top space
// varies between calls.
void section(ReusedRows::Pass &pass, const QString &title, int top)
{
    pass.row<QWidget>(QStringLiteral("section.") + title, [&] { return sectionHeader(title, top, 4); });
}

// Counts every DriveCardView built in this process. It is never decreased, and
// DriveCardView::constructed reads it.
int cardsConstructed = 0;

}  // namespace

// ---- chooser ----------------------------------------------------------------

ChassisPositionChooser::ChassisPositionChooser(TapeDriveRef drive, DriveManager &driveManager, QWidget *parent)
    : QWidget(parent), drive_(std::move(drive)), driveManager_(driveManager)
{
    // lines_ stacks row_ (the chips and then the menu) above any line the menu moves to. The 6
    // bottom margin spaces the chooser from the rows under it.
    setObjectName(QStringLiteral("card.chooser"));
    lines_ = new QVBoxLayout(this);
    lines_->setContentsMargins(0, 0, 0, 6);
    lines_->setSpacing(4);
    row_ = new QHBoxLayout;
    row_->setSpacing(4);
    lines_->addLayout(row_);
    chips_ = new QWidget(this);
    chips_->setLayout(hbox(4));
    row_->addWidget(chips_, 0, Qt::AlignLeft);
    menu_ = new ElidingComboBox(this);
    menu_->setObjectName(QStringLiteral("card.positionMenu"));
    menu_->setFont(kit::systemFont(11));
    menu_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    menu_->setMinimumContentsLength(4);
    row_->addWidget(menu_, 1);
    // activated fires only on the user's choice. The bounds check turns away -1 and any index
    // beyond menuPositions_, which lists the menu's items in order.
    connect(menu_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < menuPositions_.size())
            driveManager_.setPosition(menuPositions_[i], *drive_);
    });
    refresh();
}

// Width changes can move the menu between the chip row and its own line.
void ChassisPositionChooser::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeMenu();
}

// Beside the chips while the menu's longest entry fits there whole, else on a
// line of its own under them (a narrow list, its scroll bar shown).
void ChassisPositionChooser::placeMenu()
{
    // The space beside the chips is the width minus the chips' width minus the row spacing. For
    // example, 260 − 120 − 4 = 136; a menu whose whole width is 150 then moves below. If it is
    // already in place, nothing is moved.
    const int beside = width() - chips_->sizeHint().width() - row_->spacing();
    const bool below = beside < menu_->wholeWidth();
    if (below == menuBelow())
        return;
    (below ? row_ : static_cast<QBoxLayout *>(lines_))->removeWidget(menu_);
    (below ? static_cast<QBoxLayout *>(lines_) : row_)->addWidget(menu_, 1);
}

// The menu is below exactly when it sits in lines_ rather than in row_.
bool ChassisPositionChooser::menuBelow() const
{
    return lines_->indexOf(menu_) >= 0;
}

// refresh rebuilds the chips and menu for the new drive's chassis type and position.
void ChassisPositionChooser::setDrive(TapeDriveRef drive)
{
    drive_ = std::move(drive);
    refresh();
}

void ChassisPositionChooser::refresh()
{
    const ChassisType type = drive_->chassisType();
    const bool library = type == ChassisType::library;
    // Chips are rebuilt only the first time, or when switching between library and non-library.
    // Between desktop and rack, the same two chips stay and only their chosen state changes
    // further down.
    if (!chipsType_ || (*chipsType_ == ChassisType::library) != library) {
        clearLayout(chips_->layout());
        if (library) {
            chips_->layout()->addWidget(new Chip(QStringLiteral("Library"), true, chips_));
        } else {
            // Each lambda reads drive_ when clicked, not when made, so chips kept across setDrive
            // act on the current drive.
            for (ChassisType t : {ChassisType::desktop, ChassisType::rack}) {
                auto *chip = new Chip(chassisTypeName(t), t == type, chips_);
                connect(chip, &QAbstractButton::clicked, this, [this, t] { driveManager_.setChassisType(t, *drive_); });
                chips_->layout()->addWidget(chip);
            }
        }
    }
    // Recorded after the rebuild so the next refresh can tell whether the kind of chassis changed.
    chipsType_ = type;
    if (!library) {
        // Only non-library chips are clickable choices. The one whose text matches the current
        // type's name is marked chosen.
        const QList<Chip *> chips = chips_->findChildren<Chip *>(Qt::FindDirectChildrenOnly);
        for (Chip *chip : chips)
            chip->setChosen(chip->text() == chassisTypeName(type));
    }
    // The positions this chassis type offers; a stored position it does not
    // offer is listed after them, so the menu never shows a wrong place.
    QList<DrivePosition> positions = allowedPositions(type);
    if (!positions.contains(drive_->position()))
        positions.append(drive_->position());
    // Keeps the menu quiet while it is cleared, refilled and re-indexed below.
    const QSignalBlocker block(menu_);
    // The items are rebuilt only when the list of positions differs from the one the menu already
    // holds.
    if (positions != menuPositions_) {
        menu_->clear();
        for (DrivePosition p : positions)
            menu_->addItem(label(p));
        menuPositions_ = positions;
    }
    // The index is always found, because the drive's position was appended above if it was
    // missing.
    const int current = int(positions.indexOf(drive_->position()));
    if (menu_->currentIndex() != current)
        menu_->setCurrentIndex(current);
    // New items can change the menu's whole width, so its place is checked again.
    placeMenu();
}

// ---- card -------------------------------------------------------------------

DriveCardView::DriveCardView(TapeDriveRef drive, DriveManager &driveManager, QWidget *parent)
    : RoundedBox(parent), drive_(std::move(drive)), driveManager_(driveManager)
{
    // Counted for DriveCardView::constructed.
    ++cardsConstructed;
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
    name_ = new ElidingLabel(QString(), kit::systemFont(12, QFont::DemiBold), sc(SemanticColor::label), header);
    name_->setObjectName(QStringLiteral("card.name"));
    model_ = new ElidingLabel(QString(), kit::systemFont(11), sc(SemanticColor::secondaryLabel), header);
    model_->setObjectName(QStringLiteral("card.model"));
    names->addWidget(name_);
    names->addWidget(model_);
    h->addLayout(names, 1);
    // The trailing mark: the busy label and spinner, the details button or
    // the status dot; all three are kept and shown in turn.
    auto *trailing = new QWidget(header);
    trailing->setLayout(hbox(4));
    busyLabel_ = panelLabel(QString(), kit::systemFont(9), sc(SemanticColor::tertiaryLabel), trailing);
    busyLabel_->setObjectName(QStringLiteral("card.busyLabel"));
    spinner_ = new kit::Spinner(sc(SemanticColor::secondaryLabel), 10, trailing);
    spinner_->setObjectName(QStringLiteral("card.spinner"));
    auto *button = new QToolButton(trailing);
    button->setObjectName(QStringLiteral("card.detailsButton"));
    button->setIcon(kit::icon(QStringLiteral("info.circle"), sc(SemanticColor::accent)));
    button->setIconSize(QSize(14, 14));
    button->setAutoRaise(true);
    button->setToolTip(QStringLiteral("Drive details"));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QToolButton::clicked, this, &DriveCardView::showDriveInfo);
    detailsButton_ = button;
    dot_ = new Dot(QColor(), trailing);
    // All four start hidden, and refreshTrailing decides which of them to show.
    for (QWidget *w : {static_cast<QWidget *>(busyLabel_), spinner_, detailsButton_, dot_}) {
        trailing->layout()->addWidget(w);
        w->setVisible(false);
    }
    h->addWidget(trailing, 0, Qt::AlignVCenter);
    v->addWidget(header);

    chooser_ = new ChassisPositionChooser(drive_, driveManager_, this);
    v->addWidget(chooser_);
    auto *body = new QVBoxLayout;
    body->setSpacing(0);
    v->addLayout(body);
    // rows_ fills the body layout under the chooser. Widgets placed there become children of the
    // card.
    rows_ = std::make_unique<ReusedRows>(body);
    // The look and the content are drawn before watchDrive connects, so only later changes go
    // through the coalesced redraw.
    refreshLook();
    refresh();
    watchDrive();
}

int DriveCardView::constructed() { return cardsConstructed; }

// children() lists only direct children. A TapeAlertList placed in the body layout is one of them,
// so its own rows are added to the card's count.
int DriveCardView::rowsMade() const
{
    int made = rows_->made();
    for (const QObject *child : children())
        if (const auto *list = dynamic_cast<const TapeAlertList *>(child))
            made += list->made();
    return made;
}

// The old connection is dropped first, because setDrive calls this again for each new drive
// record.
void DriveCardView::watchDrive()
{
    disconnect(watch_);
    // Many fields change in one turn (a scan, a poll reading): one redraw.
    watch_ = connect(drive_.get(), &TapeDrive::changed, this, [this] {
        // Every change after the first in the same turn finds pending_ already set, so only one
        // redraw is queued.
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            // If refresh ran in the meantime (through setDrive or flushPending), it cleared
            // pending_, and the queued redraw then does nothing.
            if (pending_)
                refresh();
        });
    });
}

// Handing over the same record does nothing. An open sheet is closed because it describes the old
// record.
void DriveCardView::setDrive(TapeDriveRef drive)
{
    if (drive == drive_)
        return;
    if (sheet_)
        sheet_->close();
    drive_ = std::move(drive);
    setObjectName(QStringLiteral("driveCard.") + drive_->id().toString(QUuid::WithoutBraces));
    chooser_->setDrive(drive_);
    watchDrive();
    refresh();
}

// displayName depends on the list index, so the name is redrawn only when the index changes. A
// change of selection redraws only the outline and the trailing mark.
void DriveCardView::setEntry(int index, bool isSelected)
{
    const bool indexChanged = index != index_;
    const bool selectionChanged = isSelected != isSelected_;
    index_ = index;
    isSelected_ = isSelected;
    if (indexChanged)
        name_->setFullText(drive_->displayName(index_));
    if (selectionChanged) {
        refreshLook();
        refreshTrailing();
    }
}

// A left click asks the manager to select this card's index. The card's outline then changes
// through the panel's selection update, not directly here.
void DriveCardView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        driveManager_.setSelectedDriveIndex(index_);
    RoundedBox::mousePressEvent(event);
}

// Only one sheet is opened per card. finished deletes the sheet later, and open() shows it
// window-modal to the card.
void DriveCardView::showDriveInfo()
{
    if (sheet_)
        return;
    sheet_ = new DriveInfoSheet(drive_, this);
    connect(sheet_, &QDialog::finished, sheet_, &QObject::deleteLater);
    sheet_->open();
}

// A selected card gets a faint accent fill and a 1.5-wide accent outline at half strength. Any
// other card gets the control background and a 0.5-wide separator outline.
void DriveCardView::refreshLook()
{
    setLook(isSelected_ ? sc(SemanticColor::accent, 0.08) : sc(SemanticColor::controlBackground),
            isSelected_ ? sc(SemanticColor::accent, 0.5) : sc(SemanticColor::separator), isSelected_ ? 1.5 : 0.5);
}

// Exactly one mark shows: the busy label and spinner while busy, the details button when idle and
// selected, and the dot when idle and not selected. The dot's colour is updated even while it is
// hidden, so it is right when it reappears.
void DriveCardView::refreshTrailing()
{
    const bool busy = drive_->isBusy();
    if (busy && busyLabel_->text() != drive_->operationLabel())
        busyLabel_->setText(drive_->operationLabel());
    busyLabel_->setVisible(busy);
    spinner_->setVisible(busy);
    detailsButton_->setVisible(!busy && isSelected_);
    dot_->setVisible(!busy && !isSelected_);
    static_cast<Dot *>(dot_)->setColor(panelColor(tapeStatusColor(*drive_)));
}

// Clearing pending_ first makes a redraw already queued by watchDrive skip itself. refreshes_
// counts every redraw.
void DriveCardView::refresh()
{
    pending_ = false;
    ++refreshes_;
    name_->setFullText(drive_->displayName(index_));
    model_->setFullText(drive_->modelName());
    refreshTrailing();
    chooser_->refresh();
    refreshBody();
}

// One pass lays out the sections in order: Drive, then Tape or just the status line, then Health
// if there is health data, then Media. A row the pass does not ask for this time is not part of
// the card.
void DriveCardView::refreshBody()
{
    const TapeDrive &d = *drive_;
    ReusedRows::Pass pass(*rows_);

    section(pass, QStringLiteral("Drive"), 0);
    valueRows(pass, DriveCardRows::driveRows(d));

    if (d.firmwareCheckStatus().kind == FirmwareCheckStatus::Kind::updateAvailable)
        pass.row<FirmwareBadge>(QStringLiteral("card.firmwareBadge"), [] { return new FirmwareBadge; })
            ->setText(d.firmwareDisplayText());

    // The status line is asked for under one name from either branch. Only its top padding
    // differs: 3 under the Tape rows and 6 on its own.
    const auto statusLine = [&](int top) {
        const auto [symbol, color] = tapeStatusLook(d.tapeStatus());
        auto *line = pass.row<SymbolLine>(QStringLiteral("card.tapeStatus"),
                                          [] { return new SymbolLine(QStringLiteral("card.tapeStatus"), 9, 10); });
        line->set(symbol, escapeControlCharacters(d.tapeStatus().displayText()), sc(color));
        line->setTopPadding(top);
    };
    // With tape details shown but a status of kind unknown, no status line appears at all.
    if (showsTapeDetails(d)) {
        section(pass, QStringLiteral("Tape"), 6);
        valueRows(pass, DriveCardRows::tapeRows(d));
        if (d.tapeStatus().kind() != Kind::unknown)
            statusLine(3);
    } else {
        statusLine(6);
    }

    if (const auto &h = d.healthData()) {
        section(pass, QStringLiteral("Health"), 6);
        valueRows(pass, DriveCardRows::healthRows(d));
        // The head-fault line, the TapeAlert lines and the WORM row appear only while a tape is
        // present.
        if (DriveCardRows::tapePresent(d)) {
            if (h->hasHeadElementFault()) {
                auto *line = pass.row<SymbolLine>(QStringLiteral("card.headFault"), [] {
                    return new SymbolLine(QStringLiteral("card.headFault"), 8, 9);
                });
                line->set(QStringLiteral("exclamationmark.triangle.fill"),
                          QStringLiteral(u"Head element fault — drive may need replacement"), sc(SemanticColor::red));
                line->setTopPadding(2);
            }
            if (!h->tapeAlertFlags.isEmpty())
                pass.row<TapeAlertList>(QStringLiteral("card.tapeAlerts"), [] { return new TapeAlertList; })
                    ->set(h->tapeAlertFlags);
            if (const auto worm = DriveCardRows::wormRow(d))
                valueRows(pass, {*worm});
        }
    }

    section(pass, QStringLiteral("Media"), 6);
    valueRows(pass, DriveCardRows::mediaRows(d));
}

// ---- list -------------------------------------------------------------------

DriveListPanel::DriveListPanel(DriveManager &driveManager, QWidget *parent) : QWidget(parent), driveManager_(driveManager)
{
    // The panel background is the control colour at 40%, and the header over it is the full
    // colour.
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

    // Page 0 is the placeholder and page 1 is the scrolling column; rebuildList picks between them
    // by whether the list is empty.
    body_ = new QStackedWidget(this);
    auto *empty = new QWidget(body_);
    empty->setObjectName(QStringLiteral("driveList.placeholder"));
    auto *el = new QVBoxLayout(empty);
    el->setSpacing(10);
    el->addStretch(1);
    placeholderIcon_ = iconLabel(QStringLiteral("externaldrive.trianglebadge.exclamationmark"), 28,
                                 sc(SemanticColor::secondaryLabel, 0.5), empty);
    el->addWidget(placeholderIcon_, 0, Qt::AlignHCenter);
    placeholderSpinner_ = new kit::Spinner(sc(SemanticColor::secondaryLabel), 20, empty);
    placeholderSpinner_->setObjectName(QStringLiteral("driveList.scanSpinner"));
    el->addWidget(placeholderSpinner_, 0, Qt::AlignHCenter);
    placeholderTitle_ = panelLabel(QString(), kit::systemFont(12), sc(SemanticColor::secondaryLabel), empty);
    placeholderTitle_->setObjectName(QStringLiteral("driveList.placeholderTitle"));
    el->addWidget(placeholderTitle_, 0, Qt::AlignHCenter);
    placeholderHint_ = panelLabel(QStringLiteral("Click Scan to search"), kit::systemFont(11),
                                  sc(SemanticColor::tertiaryLabel), empty);
    placeholderHint_->setObjectName(QStringLiteral("driveList.placeholderHint"));
    el->addWidget(placeholderHint_, 0, Qt::AlignHCenter);
    el->addStretch(1);
    body_->addWidget(empty);

    auto *scroll = new QScrollArea(body_);
    scroll->setObjectName(QStringLiteral("driveList.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The horizontal bar stays off, and a resizable widget makes the column follow the viewport's
    // width, so the cards fit it.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    column_ = new QWidget;
    column_->setAutoFillBackground(false);
    // The column grows at its end while a long list is built: what is on
    // screen already is not painted again for that.
    column_->setAttribute(Qt::WA_StaticContents);
    columnLayout_ = new kit::SpringColumnLayout(column_);
    columnLayout_->setContentsMargins(10, 10, 10, 10);
    columnLayout_->setSpacing(6);
    scroll->setWidget(column_);
    body_->addWidget(scroll);
    v->addWidget(body_, 1);

    // Each field name maps to one pending bit, and other fields are ignored. Several changes in
    // one turn share a single flush.
    connect(&driveManager_, &DriveManager::changed, this, [this](const char *field) {
        const QByteArrayView f(field);
        if (f == "drives")
            schedule(listChanged);
        else if (f == "selectedDriveIndex")
            schedule(selectionChanged);
        else if (f == "state")
            schedule(stateChanged);
    });
    flushTimer_ = kit::nextTurnTimer(this);
    flushTimer_->setObjectName(QStringLiteral("driveList.flush"));
    connect(flushTimer_, &QTimer::timeout, this, &DriveListPanel::flush);
    // The first build runs at once rather than on the next turn. Like any list change, it is still
    // bounded by the turn budget.
    pending_ = listChanged;
    flush();
}

// The cards are returned in the column's on-screen order, not in the order of the cards_ hash.
QList<DriveCardView *> DriveListPanel::cards() const
{
    QList<DriveCardView *> list;
    for (QWidget *w : columnLayout_->order())
        if (auto *card = qobject_cast<DriveCardView *>(w))
            list.append(card);
    return list;
}

// The timer is started only when the panel goes from idle to pending. For example, a drives change
// followed by a selection change in one turn gives one flush with both bits set.
void DriveListPanel::schedule(int change)
{
    const bool idle = pending_ == 0;
    pending_ |= change;
    if (idle)
        flushTimer_->start();
}

// buildingAll_ lifts the turn budget, so every card is built within this call. The loop repeats
// flush until nothing is left to build.
void DriveListPanel::refresh()
{
    pending_ |= listChanged;
    buildingAll_ = true;
    do
        flush();
    while (building_);
    buildingAll_ = false;
}

// Runs a queued panel flush now rather than on the next turn, then each card's own pending redraw.
void DriveListPanel::flushPending()
{
    if (pending_)
        flush();
    for (DriveCardView *card : std::as_const(cards_))
        card->flushPending();
}

// pending_ is cleared before the work, so a schedule made during it (a build that goes on next
// turn) starts the timer again. A list change returns early because rebuildList already sets the
// selection and order and the placeholder is updated here.
void DriveListPanel::flush()
{
    const int change = std::exchange(pending_, 0);
    if (change & listChanged) {
        rebuildList();
        updatePlaceholder();
        return;
    }
    if (change & selectionChanged)
        updateSelection();
    if (change & orderChanged)
        updateOrder();
    if (change & stateChanged)
        updatePlaceholder();
}

// The count badge is the count label's parent and is hidden for an empty list.
void DriveListPanel::rebuildList()
{
    const TapeDriveList &drives = driveManager_.drives();
    count_->parentWidget()->setVisible(!drives.isEmpty());
    count_->setText(QString::number(drives.size()));
    body_->setCurrentIndex(drives.isEmpty() ? 0 : 1);

    // A drive's place in the list follows its position and chassis type
    // (watched anew only for a new list, not for each turn that builds it).
    if (drives != watchedDrives_) {
        for (const auto &c : std::as_const(orderWatches_))
            disconnect(c);
        orderWatches_.clear();
        for (const TapeDriveRef &d : drives)
            orderWatches_ << connect(d.get(), &TapeDrive::changed, this, [this](const char *field) {
                const QByteArrayView f(field);
                if (f == "position" || f == "chassisType")
                    schedule(orderChanged);
            });
        watchedDrives_ = drives;
    }

    // Cards follow their drive's id. A new scan's record of a drive already
    // shown (the same serial number) takes over that drive's card, which
    // redraws only the values that differ; the cards of drives that left
    // the list go (with their open information sheets).
    const QList<DriveEntry> entries = orderedDrives(drives);
    // left starts as every existing card, and cards_ is refilled below with the cards that stay.
    QHash<QUuid, DriveCardView *> left = std::exchange(cards_, {});
    QHash<QString, DriveCardView *> leftBySerial;
    QSet<QUuid> listed;
    for (const DriveEntry &e : entries)
        listed.insert(e.drive->id());
    // Only cards whose drive id left the list and whose serial number is not empty can be taken
    // over, so two drives without serial numbers are never confused.
    for (DriveCardView *card : std::as_const(left))
        if (!listed.contains(card->drive()->id()) && !card->drive()->serialNumber().isEmpty())
            leftBySerial.insert(card->drive()->serialNumber(), card);
    QList<DriveEntry> missing;
    for (const DriveEntry &e : entries) {
        const QUuid id = e.drive->id();
        // A card found under the same id but holding a different record object is deleted and made
        // anew.
        DriveCardView *card = left.take(id);
        if (card && card->drive() != e.drive) {
            delete card;
            card = nullptr;
        }
        // For example, a card shown for id A with serial S, when the new list has id B with serial
        // S, is removed from left, so it is not deleted, and is handed B's record.
        if (!card && !e.drive->serialNumber().isEmpty()) {
            if (DriveCardView *same = leftBySerial.take(e.drive->serialNumber())) {
                left.remove(same->drive()->id());
                same->setDrive(e.drive);
                card = same;
            }
        }
        if (card)
            cards_.insert(id, card);
        else
            missing.append(e);
    }
    // What is still in left belongs to drives gone from the list. Those cards leave the column and
    // are deleted, and any open sheets go with them as their children.
    for (DriveCardView *card : std::as_const(left))
        columnLayout_->removeWidget(card);
    qDeleteAll(left);

    // New cards: a few per turn of the event loop, within the building
    // budget the turn shares with the other long lists, so a long list never
    // holds the window up; the others follow on the next turns. A refresh
    // builds them all at once.
    for (const DriveEntry &e : std::as_const(missing)) {
        // Outside a full refresh, building stops once the turn's budget is spent, even before the
        // first card.
        if (!buildingAll_ && !turnBudget::hasRoom())
            break;
        auto *card = new DriveCardView(e.drive, driveManager_, column_);
        card->show();  // its first show (polish, layout) counts into the turn too
        cards_.insert(e.drive->id(), card);
        turnBudget::used();
    }
    // Cards are still missing, so another list pass is queued for the next turn to build the next
    // ones.
    building_ = cards_.size() < entries.size();
    if (building_)
        schedule(listChanged);

    // Only cards that exist so far are placed. Ones not yet built join the order in a later turn.
    const auto selected = driveManager_.selectedDriveIndex();
    QList<QWidget *> order;
    for (const DriveEntry &e : entries) {
        if (DriveCardView *card = cards_.value(e.drive->id())) {
            card->setEntry(e.index, selected && *selected == e.index);
            order.append(card);
        }
    }
    // The spring runs when a position or chassis type changed, never for a
    // new selection alone.
    const QStringList keys = orderKeys(drives);
    // The column animates only when the order keys changed and the build is finished. A new
    // selection alone never moves cards.
    columnLayout_->setOrder(order, keys != orderKeys_ && !building_);
    orderKeys_ = keys;
    // A card hidden only because it was never shown or hidden explicitly is shown. A card hidden
    // on purpose stays hidden.
    for (QWidget *card : std::as_const(order))
        if (card->isHidden() && !card->testAttribute(Qt::WA_WState_ExplicitShowHide))
            card->show();
}

// Each card keeps its index, and setEntry redraws only the cards whose selected state differs.
void DriveListPanel::updateSelection()
{
    // Only the cards whose selection changed redraw (their outline and mark).
    const auto selected = driveManager_.selectedDriveIndex();
    for (DriveCardView *card : std::as_const(cards_))
        card->setEntry(card->index(), selected && *selected == card->index());
}

// The cards are reordered only when a position or chassis type actually changed the keys. While
// cards are still being built, the move does not animate.
void DriveListPanel::updateOrder()
{
    const TapeDriveList &drives = driveManager_.drives();
    const QStringList keys = orderKeys(drives);
    if (keys == orderKeys_)
        return;
    QList<QWidget *> order;
    for (const DriveEntry &e : orderedDrives(drives))
        if (DriveCardView *card = cards_.value(e.drive->id()))
            order.append(card);
    columnLayout_->setOrder(order, !building_);
    orderKeys_ = keys;
}

// This also runs when cards exist; the placeholder page is simply not on screen then.
void DriveListPanel::updatePlaceholder()
{
    // While the first scan runs, the empty list says so.
    const bool scanning = driveManager_.state().kind == AppState::Kind::scanning;
    // When not scanning, the title is paired with the hint to scan and the warning icon. While
    // scanning, only the spinner shows with the title.
    placeholderTitle_->setText(scanning ? QStringLiteral(u"Scanning for drives…") : QStringLiteral("No drives found"));
    placeholderHint_->setVisible(!scanning);
    placeholderIcon_->setVisible(!scanning);
    placeholderSpinner_->setVisible(scanning);
}
