#include "panel_widgets.h"

#include <QChildEvent>
#include <QGridLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::SemanticColor;

QColor panelColor(const PanelColor &c)
{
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

FittedText fitText(const QString &text, const QFont &font, int width, qreal minimumScale)
{
    const auto advance = [&text](const QFont &f) { return QFontMetricsF(f).horizontalAdvance(text); };
    const qreal full = advance(font);
    if (full <= width || width <= 0)
        return {font, 1, text};
    // Glyph widths do not shrink exactly with the size (hinting): start at
    // the proportional factor and step down until it fits.
    qreal scale = std::max(minimumScale, width / full);
    QFont f = font;
    for (;;) {
        f.setPointSizeF(font.pointSizeF() * scale);
        if (advance(f) <= width || scale <= minimumScale)
            break;
        scale = std::max(minimumScale, scale - 0.01);
    }
    if (advance(f) <= width)
        return {f, scale, text};
    return {f, scale, QFontMetricsF(f).elidedText(text, Qt::ElideRight, width)};
}

QLabel *panelLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    return kit::textLabel(text, font, color, parent);
}

QLabel *iconLabel(const QString &name, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    label->setPixmap(kit::pixmap(name, size, color, dpr));
    label->setFixedSize(kit::iconWidth(name, size), size);
    label->setObjectName(QStringLiteral("icon.") + name);
    return label;
}

void clearLayout(QLayout *layout)
{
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
    const QRectF r = QRectF(widget->rect()).adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2,
                                                     -strokeWidth / 2);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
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
    if (look == look_)
        return;
    from_ = shownLook();
    look_ = look;
    crossfade_->start(blendMs);
    update();
}

RoundedLook CardButton::shownLook() const { return RoundedLook::blend(from_, look_, crossfade_->t()); }

void CardButton::childEvent(QChildEvent *event)
{
    if (event->added() && event->child()->isWidgetType())
        static_cast<QWidget *>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    QAbstractButton::childEvent(event);
}

QSize CardButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize(40, 40);
}

QSize CardButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize(10, 10);
}

void ElidingComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, text.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

CapacityBar::CapacityBar(QWidget *parent) : QWidget(parent), crossfade_(new kit::Crossfade(this))
{
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CapacityBar::setFraction(std::optional<double> fraction, const QColor &fill, const QColor &flat, int blendMs)
{
    fraction_ = fraction;
    fill_ = fill;
    if (flat != flat_) {
        fromFlat_ = shownFlat();
        flat_ = flat;
        crossfade_->start(blendMs);
    }
    update();
}

QColor CapacityBar::shownFlat() const { return crossfade_->t() >= 1 ? flat_ : kit::blend(fromFlat_, flat_, crossfade_->t()); }

void CapacityBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath track;
    track.addRoundedRect(r, 1.5, 1.5);
    if (!fraction_) {
        painter.fillPath(track, shownFlat());
        return;
    }
    painter.fillPath(track, kit::color(SemanticColor::separator));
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
    const int columns = std::max<int>(1, std::min<int>(int(rows.size()), 5));
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    for (int c = 0; c < 5; ++c)
        grid->setColumnStretch(c, c < columns ? 1 : 0);
    for (int i = 0; i < rows.size(); ++i) {
        auto *cell = new QWidget;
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
        auto *value = panelLabel(rows[i].value, kit::systemFont(12, QFont::Medium), valueColor(rows[i].value), cell);
        value->setObjectName(QStringLiteral("value"));
        value->setWordWrap(valueLines > 1);
        value->setMinimumWidth(10);
        v->addWidget(label);
        v->addWidget(value);
        grid->addWidget(cell, i / columns, i % columns, Qt::AlignTop);
    }
}
