/*
 * Builds the panels' widgets and layout helpers. fitText scales a font down step by step and then
 * cuts the text, and the two labels apply this fitting or plain eliding again on each resize.
 * ReusedRows keeps one widget per key across redraws: a Pass collects the keys asked for, and
 * finish, run by the Pass destructor, deletes, reorders and shows the rows. RoundedLook paints a
 * rounded fill and outline for RoundedBox and CardButton, and CardButton and CapacityBar blend
 * from what is drawn now to a new look or colour through a kit::Crossfade. ElidingComboBox draws
 * its entry cut to its field, and fillCellGrid lays out label-over-value cells.
 */
#include "panel_widgets.h"

#include <QtMath>
#include <QChildEvent>
#include <QGridLayout>
#include <QLayout>
#include <QPainter>
#include <QAbstractItemView>
#include <QPainterPath>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::SemanticColor;

QColor panelColor(const PanelColor &c)
{
    // A role value outside the listed cases keeps the label colour; the opacity is passed through
    // unchanged for every role.
    SemanticColor role = SemanticColor::label;
    switch (c.role) {
    case PanelColor::Role::primary: role = SemanticColor::label; break;
    case PanelColor::Role::secondary: role = SemanticColor::secondaryLabel; break;
    case PanelColor::Role::tertiary: role = SemanticColor::tertiaryLabel; break;
    case PanelColor::Role::separator: role = SemanticColor::separator; break;
    case PanelColor::Role::accent: role = SemanticColor::accent; break;
    case PanelColor::Role::blue: role = SemanticColor::blue; break;
    case PanelColor::Role::green: role = SemanticColor::green; break;
    case PanelColor::Role::orange: role = SemanticColor::orange; break;
    case PanelColor::Role::red: role = SemanticColor::red; break;
    case PanelColor::Role::yellow: role = SemanticColor::yellow; break;
    case PanelColor::Role::purple: role = SemanticColor::purple; break;
    }
    return kit::color(role, c.opacity);
}

namespace {

// The lines of `text` broken between words at `width`: start and length.
QList<std::pair<qsizetype, qsizetype>> wrappedLines(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<std::pair<qsizetype, qsizetype>> lines;
    layout.beginLayout();
    // Each line gets the full width, so breaks fall between words. A word wider than the width
    // stays whole on its own line, wider than the width, which is why fits measures each line
    // again.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return lines;
}

// One line is measured unbroken; more lines must not exceed the count, and each line is measured
// trimmed because a line's length includes the space it broke at.
bool fits(const QString &text, const QFont &font, int width, int lines)
{
    const QFontMetricsF metrics(font);
    if (lines <= 1)
        return metrics.horizontalAdvance(text) <= width;
    const auto wrapped = wrappedLines(text, font, width);
    if (wrapped.size() > lines)
        return false;
    for (const auto &[start, length] : wrapped)
        if (metrics.horizontalAdvance(text.mid(start, length).trimmed()) > width)
            return false;  // a word longer than the line
    return true;
}

}  // namespace

FittedText fitText(const QString &text, const QFont &font, int width, qreal minimumScale, int lines)
{
    // A width of zero or less, as before the first layout, returns the font and text unchanged at
    // scale 1.
    if (width <= 0 || fits(text, font, width, lines))
        return {font, 1, text};
    // Glyph widths do not shrink exactly with the size (hinting): start at
    // the proportional factor for one line, at full size for more, and step
    // down until it fits.
    qreal scale = lines <= 1 ? std::max(minimumScale, width / QFontMetricsF(font).horizontalAdvance(text)) : 1.0;
    QFont f = font;
    // Example for one line: width 90, advance 100, minimum 0.8 starts at 0.9, then tries 0.89,
    // 0.88 and so on. The clamp makes the last try exactly 0.8, after which the loop stops.
    for (;;) {
        // The size is always taken from the original font times the scale, so the steps never
        // compound.
        f.setPointSizeF(font.pointSizeF() * scale);
        if (fits(text, f, width, lines))
            return {f, scale, text};
        if (scale <= minimumScale)
            break;
        scale = std::max(minimumScale, scale - 0.01);
    }
    // Cut: the first lines as they break (each shortened if one word is too
    // long), the rest of the text shortened into the last line.
    const QFontMetricsF metrics(f);
    // With one line the list is empty: the loop below is skipped, rest stays 0 and the whole text
    // is elided into the single line.
    const auto wrapped = lines <= 1 ? decltype(wrappedLines(text, f, width))() : wrappedLines(text, f, width);
    QStringList shown;
    qsizetype rest = 0;
    for (qsizetype i = 0; i < wrapped.size() && i < lines - 1; ++i) {
        const auto [start, length] = wrapped[i];
        shown.append(metrics.elidedText(text.mid(start, length).trimmed(), Qt::ElideRight, width));
        rest = start + length;
    }
    // When every wrapped line was kept, rest reaches the text's end and no extra line is added.
    if (rest < text.size())
        shown.append(metrics.elidedText(text.mid(rest).trimmed(), Qt::ElideRight, width));
    // The font returned is the one at the last scale tried, which is minimumScale when the text
    // was cut.
    return {f, scale, shown.join(QLatin1Char('\n'))};
}

FittingLabel::FittingLabel(const QString &text, const QFont &font, const QColor &color, qreal minimumScale, int lines,
                           QWidget *parent)
    : QLabel(parent), text_(text), font_(font), color_(color), minimumScale_(minimumScale), lines_(lines)
{
    setTextFormat(Qt::PlainText);
    // With more than one line QLabel must honour the '\n' breaks that fitText joins the kept lines
    // with.
    setWordWrap(lines > 1);
    setFont(font);
    setText(text);
    kit::setTextColor(this, color);
    // The label starts with the whole text at full size; the first resizeEvent fits it. A minimum
    // width of 10 lets layouts shrink it below its text.
    setMinimumWidth(10);
}

void FittingLabel::setFullText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    fit();
}

void FittingLabel::setColor(const QColor &color)
{
    if (color == color_)
        return;
    color_ = color;
    // Only the colour changes, so the text is not fitted again.
    kit::setTextColor(this, color);
}

void FittingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FittingLabel::fit()
{
    // Fitting always starts from the stored font_ and text_, not the current font() and text(), so
    // scales from earlier resizes never stack.
    const FittedText fitted = fitText(text_, font_, contentsRect().width(), minimumScale_, lines_);
    // Only what changed is set, so an unchanged fit sends no font or text change to the label.
    if (fitted.font != font())
        setFont(fitted.font);
    if (fitted.text != text())
        setText(fitted.text);
}

ElidingLabel::ElidingLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
    : QLabel(parent), text_(text), color_(color)
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    kit::setTextColor(this, color);
    // Expanding lets it take spare width, while minimumSizeHint lets it give all of that width
    // back.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    elide();
}

void ElidingLabel::setFullText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    // The size hint depends on the full text, so the layout must ask for it again.
    updateGeometry();
    elide();
}

void ElidingLabel::setColor(const QColor &color)
{
    if (color == color_)
        return;
    color_ = color;
    kit::setTextColor(this, color);
}

// Example: an advance of 120 and zero margins give a hint 121 wide.
QSize ElidingLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    // One pixel over the advance: elision measures in fractions of a pixel.
    return {metrics.horizontalAdvance(text_) + 1 + m.left() + m.right(), metrics.height() + m.top() + m.bottom()};
}

// Zero text width lets a layout shrink the label down to its margins; the height stays one line.
QSize ElidingLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

void ElidingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::elide()
{
    // Before the first layout the label has no width yet: it shows the whole
    // text until it is given one.
    const int width = contentsRect().width();
    // elidedText returns the text as it is when it fits, so shown equals text_ whenever nothing
    // was cut.
    const QString shown = width > 0 && testAttribute(Qt::WA_Resized)
                              ? fontMetrics().elidedText(text_, Qt::ElideRight, width)
                              : text_;
    if (shown != text())
        setText(shown);
    // A tooltip is set only when the text is cut. An empty tip clears it. The text is escaped
    // because tooltips are read as rich text, and pre-wrap keeps its spaces while still wrapping
    // long lines.
    const QString tip = shown == text_ ? QString() : text_.toHtmlEscaped();
    if (tip != toolTip())
        setToolTip(tip.isEmpty() ? tip : QStringLiteral("<p style='white-space:pre-wrap'>") + tip + QStringLiteral("</p>"));
}

// Called only from Pass::row for a key with no widget yet. The widget is counted and given the
// layout's parent widget when there is one, so it is owned and deleted with the column.
QWidget *ReusedRows::adopt(QWidget *w)
{
    ++made_;
    if (QWidget *parent = layout_->parentWidget(); parent && w->parentWidget() != parent)
        w->setParent(parent);
    return w;
}

// Runs as a Pass ends. Widgets whose key was not asked for in this pass are taken out of the
// layout and deleted first.
void ReusedRows::finish(const QStringList &keys)
{
    for (auto it = widgets_.begin(); it != widgets_.end();) {
        if (!keys.contains(it.key())) {
            layout_->removeWidget(it.value());
            delete it.value();
            it = widgets_.erase(it);
        } else {
            ++it;
        }
    }
    // Example: the previous order A, B, C with keys A, C gives A, C, which is equal, so only B
    // goes. Keys A, C, D give A, C, which is not equal, so the rows are added again in the new
    // order.
    QStringList shown = shown_;
    shown.removeIf([&](const QString &k) { return !keys.contains(k); });
    if (shown != keys) {
        // Rows in the new order; the layout holds only the column's rows.
        for (const QString &k : std::as_const(shown))
            layout_->removeWidget(widgets_.value(k));
        for (const QString &k : keys)
            layout_->addWidget(widgets_.value(k));
    }
    shown_ = keys;
    // Shown now, not on a later turn of the event loop (a layout shows the
    // widgets added to it only then), so a row never stays blank.
    for (const QString &k : keys)
        if (QWidget *w = widgets_.value(k); w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            w->show();
}

QLabel *panelLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    return kit::textLabel(text, font, color, parent);
}

QLabel *iconLabel(const QString &name, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Without a parent the pixmap is drawn at a ratio of 1. The width comes from kit::iconWidth
    // and the height is size.
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    label->setPixmap(kit::pixmap(name, size, color, dpr));
    label->setFixedSize(kit::iconWidth(name, size), size);
    label->setObjectName(QStringLiteral("icon.") + name);
    return label;
}

void clearLayout(QLayout *layout)
{
    // takeAt(0) is repeated until the layout is empty. A nested layout is emptied first, and then
    // its item, which is the layout itself, is deleted.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            delete w;
        else if (QLayout *child = item->layout())
            clearLayout(child);
        delete item;
    }
}

void RoundedLook::paint(QWidget *widget) const
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangle is inset by half the stroke, so an outline centred on the path stays inside
    // the widget. A stroke of 0.5 gives an inset of 0.25 on each side.
    const QRectF r = QRectF(widget->rect()).adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2,
                                                     -strokeWidth / 2);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    // An invalid colour leaves out the fill or the outline.
    if (fill.isValid())
        painter.fillPath(path, fill);
    if (stroke.isValid() && strokeWidth > 0) {
        QPen pen(stroke, strokeWidth);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.drawPath(path);
    }
}

RoundedLook RoundedLook::blend(const RoundedLook &from, const RoundedLook &to, qreal t)
{
    // At t of 1 or more the target is returned exactly; below that each part moves linearly.
    // Example: t 0.5 with radius 8 to 12 gives 10.
    if (t >= 1)
        return to;
    return {kit::blend(from.fill, to.fill, t), kit::blend(from.stroke, to.stroke, t),
            from.strokeWidth + (to.strokeWidth - from.strokeWidth) * t, from.radius + (to.radius - from.radius) * t};
}

void RoundedBox::setLook(const QColor &fill, const QColor &stroke, qreal strokeWidth, qreal radius)
{
    look_ = {fill, stroke, strokeWidth, radius};
    update();
}

CardButton::CardButton(QWidget *parent) : QAbstractButton(parent), crossfade_(new kit::Crossfade(this))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CardButton::setLook(const QColor &fill, const QColor &stroke, qreal strokeWidth, qreal radius, int blendMs)
{
    const RoundedLook look{fill, stroke, strokeWidth, radius};
    // An equal look neither restarts the blend nor repaints.
    if (look == look_)
        return;
    // Starting from the look drawn now lets a blend that is interrupted continue from where it is,
    // instead of jumping.
    from_ = shownLook();
    look_ = look;
    crossfade_->start(blendMs);
    update();
}

RoundedLook CardButton::shownLook() const { return RoundedLook::blend(from_, look_, crossfade_->t()); }

void CardButton::childEvent(QChildEvent *event)
{
    // Each widget child, once added, lets mouse events through, so a press on the content reaches
    // the button.
    if (event->added() && event->child()->isWidgetType())
        static_cast<QWidget *>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    QAbstractButton::childEvent(event);
}

QSize CardButton::sizeHint() const
{
    // A card without a layout asks for 40 by 40, and its minimum is 10 by 10.
    return layout() ? layout()->sizeHint() : QSize(40, 40);
}

QSize CardButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize(10, 10);
}

void ElidingComboBox::changeEvent(QEvent *event)
{
    // QComboBox hands a new font to its open list at once (a window with a
    // list view and scroll bars, made for it then if need be) and lays the
    // list out again. A button given its font before its first show, while
    // it has no list yet, leaves that to the list's first opening.
    if (event->type() == QEvent::FontChange && !testAttribute(Qt::WA_WState_Polished)
        && !findChild<QAbstractItemView *>()) {
        // Only QWidget's handling runs, skipping QComboBox's handling of the font. The geometry is
        // updated because the size hints depend on the font.
        QWidget::changeEvent(event);
        updateGeometry();
        return;
    }
    QComboBox::changeEvent(event);
}

void ElidingComboBox::fontToPopup() const
{
    QWidget *popup = view()->window();
    // The list has its own window only once the popup container exists. Its font is set and its
    // items laid out again only when it differs.
    if (popup && popup != window() && popup->font() != font()) {
        popup->setFont(font());
        view()->doItemsLayout();
    }
}

int ElidingComboBox::popupWidth() const
{
    fontToPopup();
    const QFontMetrics metrics(view()->font());
    int longest = 0;
    for (int i = 0; i < count(); ++i)
        longest = std::max(longest, metrics.horizontalAdvance(itemText(i)));
    // The list's frame, the item's margins and the check mark's column.
    const int frame = 2 * view()->frameWidth() + 2 * style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, this);
    const int item = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 24;
    return std::max(width(), longest + frame + item);
}

void ElidingComboBox::showPopup()
{
    fontToPopup();
    QComboBox::showPopup();
    QWidget *popup = view()->window();
    if (!popup || popup == window())
        return;
    // The base class has placed the popup already; only its width and horizontal position change
    // here.
    QRect r = popup->geometry();
    r.setWidth(popupWidth());
    // Under the button's leading edge, moved back inside the screen.
    r.moveLeft(mapToGlobal(QPoint(0, 0)).x());
    if (const QScreen *s = screen()) {
        const QRect area = s->availableGeometry();
        // The right edge is checked first, so a list wider than the screen ends up starting at the
        // screen's left edge.
        if (r.right() > area.right())
            r.moveRight(area.right());
        if (r.left() < area.left())
            r.moveLeft(area.left());
    }
    popup->setGeometry(r);
}

QString ElidingComboBox::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The text is cut to the edit field the style gives, the room between the frame and the arrow.
    const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, text.width());
}

int ElidingComboBox::wholeWidth() const
{
    int longest = 0;
    for (int i = 0; i < count(); ++i)
        longest = std::max(longest, fontMetrics().horizontalAdvance(itemText(i)));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The frame and the arrow around the text field, as the style lays them out.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Example: a button 200 wide with a field 160 wide has 40 around the field, so a longest entry
    // of 150 gives 191. The extra 1 leaves room for fractional measuring.
    return longest + (width() - field.width()) + 1;
}

QSize ElidingComboBox::minimumSizeHint() const
{
    // With a minimum contents length the minimum size leaves the entries
    // out; the icon's room is what the policy adds to it: its width, and its
    // height where the icon is higher than the text's line.
    QSize size = QComboBox::minimumSizeHint();
    size.rwidth() += iconSize().width() + 4;
    // Example: a line of 13 counts as 14 + 2 = 16, so an icon 16 high adds 18 - 16 = 2 to the
    // height.
    const int text = std::max(qCeil(QFontMetricsF(font()).height()), 14) + 2;
    size.rheight() += std::max(0, iconSize().height() + 2 - text);
    return size;
}

// Using the minimum as the hint means a layout never asks for room for the longest entry.
QSize ElidingComboBox::sizeHint() const { return minimumSizeHint(); }

void ElidingComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The frame and arrow are drawn with the full option, and only the label is drawn with the cut
    // text; the icon is kept.
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

CapacityBar::CapacityBar(QWidget *parent) : QWidget(parent), crossfade_(new kit::Crossfade(this))
{
    // The bar is fixed at 3 pixels high and takes any width.
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CapacityBar::setFraction(std::optional<double> fraction, const QColor &fill, const QColor &flat, int blendMs)
{
    // The fraction and fill apply at once; only a change of the flat colour blends, starting from
    // the flat colour drawn now.
    fraction_ = fraction;
    fill_ = fill;
    if (flat != flat_) {
        fromFlat_ = shownFlat();
        flat_ = flat;
        crossfade_->start(blendMs);
    }
    update();
}

// From t of 1 the target colour is returned exactly, with no blending.
QColor CapacityBar::shownFlat() const { return crossfade_->t() >= 1 ? flat_ : kit::blend(fromFlat_, flat_, crossfade_->t()); }

void CapacityBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath track;
    track.addRoundedRect(r, 1.5, 1.5);
    // Without a fraction the whole track takes the flat colour, and there is no fill.
    if (!fraction_) {
        painter.fillPath(track, shownFlat());
        return;
    }
    painter.fillPath(track, kit::color(SemanticColor::separator));
    // Example: a width of 200 and a fraction of 0.25 fill 50 pixels. A fraction of 1.7 fills all
    // of it, and -0.2 fills none.
    const double f = std::clamp(*fraction_, 0.0, 1.0);
    if (f <= 0)
        return;
    QPainterPath fill;
    fill.addRoundedRect(QRectF(r.left(), r.top(), r.width() * f, r.height()), 1.5, 1.5);
    painter.fillPath(fill, fill_);
}

void fillCellGrid(QGridLayout *grid, const PanelRows &rows, const std::function<QColor(const QString &)> &valueColor,
                  int valueLines)
{
    // Example: 7 rows give 5 columns, with rows 0 to 4 in grid row 0 and rows 5 and 6 in grid row
    // 1, columns 0 and 1. No rows still gives one column.
    const int columns = std::max<int>(1, std::min<int>(int(rows.size()), 5));
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // Unused columns up to the fifth are set to stretch 0, so stretches left by a grid with more
    // columns do not stay.
    for (int c = 0; c < 5; ++c)
        grid->setColumnStretch(c, c < columns ? 1 : 0);
    for (int i = 0; i < rows.size(); ++i) {
        // The cell is made without a parent; adding it to the grid puts it under the grid's
        // widget.
        auto *cell = new QWidget;
        // The object names "cell." plus the label, "label" and "value" let a cell and its parts be
        // found by name.
        cell->setObjectName(QStringLiteral("cell.") + rows[i].label);
        cell->setMinimumWidth(10);
        auto *v = new QVBoxLayout(cell);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        QFont labelFont = kit::systemFont(9, QFont::Medium);
        labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
        auto *label = panelLabel(rows[i].label.toUpper(), labelFont, kit::color(SemanticColor::tertiaryLabel), cell);
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("label"));
        QLabel *value = nullptr;
        if (valueLines > 1) {  // shrinks to 0.8 of its size before it is cut
            value = new FittingLabel(rows[i].value, kit::systemFont(12, QFont::Medium), valueColor(rows[i].value), 0.8,
                                     valueLines, cell);
        } else {
            value = panelLabel(rows[i].value, kit::systemFont(12, QFont::Medium), valueColor(rows[i].value), cell);
            value->setMinimumWidth(10);
        }
        value->setObjectName(QStringLiteral("value"));
        v->addWidget(label);
        v->addWidget(value);
        // Aligned to the top, cells of different heights in one grid row start at the same line.
        grid->addWidget(cell, i / columns, i % columns, Qt::AlignTop);
    }
}
