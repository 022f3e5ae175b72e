/*
 * Small painted widgets and helpers for the views: hairlines, filled backgrounds, rounded boxes,
 * elided and capsule labels, a bordered button and a spinner, plus a zero-interval single-shot
 * timer and a helper that makes a dialog's cancel button the default. Most of them read semantic
 * colours at paint time, so a changed application palette shows on the next repaint. setBackground
 * attaches at most one filter object to a widget and reuses it on later calls.
 */
#include "widgets.h"

#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "motion.h"
#include "palette.h"
#include "text_style.h"

namespace kit {

namespace {

// One pixel thick across its orientation and expanding along it; an invalid colour means the
// separator colour, looked up at each paint.
class Hairline : public QWidget {
public:
    Hairline(Qt::Orientation orientation, QColor color, QWidget *parent)
        : QWidget(parent)
        , color_(color)
    {
        if (orientation == Qt::Horizontal) {
            setFixedHeight(1);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        } else {
            setFixedWidth(1);
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), color_.isValid() ? color_ : color(SemanticColor::separator));
    }

private:
    QColor color_;
};

// A child of the widget, so it is deleted with it; it fills the widget's rect on each Paint event
// before the widget's own paintEvent runs.
class Background : public QObject {
public:
    Background(QWidget *widget, QColor color)
        : QObject(widget)
        , color_(color)
    {
        widget->installEventFilter(this);
    }
    QColor color_;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto *widget = static_cast<QWidget *>(watched);
            QPainter painter(widget);
            painter.fillRect(widget->rect(), color_);
        }
        // Returning false lets the widget still paint on top of the fill.
        return false;
    }
};

}  // namespace

QTimer *nextTurnTimer(QObject *owner)
{
    // Interval 0 and single-shot: once started, it fires one time on a later turn of the event
    // loop; it is not started here.
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(0);
    return timer;
}

QWidget *hairline(Qt::Orientation orientation, QWidget *parent, QColor color)
{
    return new Hairline(orientation, color, parent);
}

QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text, so markup in the text is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

void setTextColor(QWidget *widget, const QColor &c)
{
    // Sets the window, text and button text roles so labels, inputs and buttons alike take the
    // colour.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, c);
    palette.setColor(QPalette::Text, c);
    palette.setColor(QPalette::ButtonText, c);
    widget->setPalette(palette);
}

void setBackground(QWidget *widget, const QColor &c)
{
    // An existing filter only gets the new colour, so repeated calls never stack fills.
    for (QObject *child : widget->children())
        if (auto *existing = dynamic_cast<Background *>(child)) {
            existing->color_ = c;
            widget->update();
            return;
        }
    new Background(widget, c);
    widget->update();
}

RoundedBox::RoundedBox(qreal radius, QWidget *parent)
    : QWidget(parent)
    , radius_(radius)
{
}

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1 px outline on pixel centres so its edges are not clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    painter.fillPath(path, color(SemanticColor::controlBackground));
    painter.setPen(QPen(color(SemanticColor::separator), 1));
    painter.drawPath(path);
}

ElidedLabel::ElidedLabel(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString &text)
{
    // Skips rebuilding the tooltip and the relayout when nothing changed.
    if (text == text_)
        return;
    text_ = text;
    // The tooltip holds the whole text, escaped, in a non-wrapping paragraph; empty text clears
    // it.
    setToolTip(text.isEmpty() ? QString() : QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped()
                                                 + QStringLiteral("</p>"));
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    mode_ = mode;
    update();
}

void ElidedLabel::setColor(const QColor &c)
{
    color_ = c;
    update();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Width is capped at 400 so long text cannot widen a layout; the painted text is elided
    // instead.
    return {qMin(metrics.horizontalAdvance(text_), 400), metrics.lineSpacing() + 1};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QFontMetrics(font()).lineSpacing() + 1};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(color_.isValid() ? color_ : palette().color(QPalette::WindowText));
    // Elided at paint time to the current width, so a resize needs no extra work.
    const QString shown = QFontMetrics(font()).elidedText(text_, mode_, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

CapsuleLabel::CapsuleLabel(const QString &text, const QFont &font, QColor textColor, QColor fill, QMargins padding,
                           QWidget *parent)
    : QWidget(parent)
    , text_(text)
    , textColor_(textColor)
    , fill_(fill)
    , padding_(padding)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CapsuleLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + padding_.left() + padding_.right(),
            metrics.height() + padding_.top() + padding_.bottom()};
}

void CapsuleLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius(), cornerRadius());
    painter.fillPath(path, fill_);
    painter.setPen(textColor_);
    painter.drawText(rect().marginsRemoved(padding_), Qt::AlignCenter, text_);
}

BorderedButton::BorderedButton(const QString &text, QWidget *parent, QColor tint)
    : QPushButton(text, parent)
    , tint_(tint)
{
    setFont(systemFont(11));
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BorderedButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // 9 px of padding on each side and 3 above and below the text.
    return {metrics.horizontalAdvance(text()) + 2 * 9, metrics.height() + 2 * 3};
}

void BorderedButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    QColor fill = color(SemanticColor::controlBackground);
    if (isDown())
        fill = blend(fill, color(SemanticColor::label), 0.12);
    painter.fillPath(path, fill);
    // The border strengthens with focus, from 0.6 to 0.9 of the tertiary label's alpha.
    painter.setPen(QPen(color(SemanticColor::tertiaryLabel, hasFocus() ? 0.9 : 0.6), 1));
    painter.drawPath(path);
    // Disabled wins over the tint, and the tint over the label colour.
    painter.setPen(!isEnabled()          ? color(SemanticColor::tertiaryLabel)
                   : tint_.isValid()     ? tint_
                                         : color(SemanticColor::label));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

Spinner::Spinner(QColor color, int diameter, QWidget *parent)
    : QWidget(parent)
    , color_(color)
    , diameter_(diameter)
{
    setFixedSize(diameter, diameter);
    // Mouse events pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Each 90 ms tick advances one of the 8 spokes, so a full turn takes 720 ms.
    timer_.setInterval(90);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 8;
        update();
    });
}

void Spinner::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer runs only while the spinner is shown, and hideEvent stops it.
    timer_.start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    timer_.stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal outer = diameter_ / 2.0;
    const qreal inner = outer * 0.45;
    QPen pen;
    // Pen width is a ninth of the diameter, at least 1.5.
    pen.setWidthF(qMax(1.5, diameter_ / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < 8; ++i) {
        QColor c = color_;
        // The factor runs from 0.25 to 1 over the spokes; the +8 keeps the modulo non-negative. At
        // step 3, spoke 2 gives (2−3+8)%8 = 7 and is the brightest, so the brightest spoke moves
        // on by one each tick.
        c.setAlphaF(color_.alphaF() * (0.25 + 0.75 * (((i - step_ + 8) % 8) / 7.0)));
        pen.setColor(c);
        painter.setPen(pen);
        const qreal angle = i * M_PI / 4;
        const QPointF direction(std::cos(angle), std::sin(angle));
        // Spokes are 45° apart, from 45 % of the radius to the edge minus half the pen, so the
        // round cap stays inside.
        painter.drawLine(centre + direction * inner, centre + direction * (outer - pen.widthF() / 2));
    }
}

void defaultToCancel(QDialog *dialog, QPushButton *cancel)
{
    // findChildren searches all descendants; clearing default and autoDefault on every other
    // button leaves Enter to the cancel button alone.
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b != cancel) {
            b->setDefault(false);
            b->setAutoDefault(false);
        }
    cancel->setAutoDefault(true);
    cancel->setDefault(true);
    // A message box also gets cancel as its escape button, so Esc picks it too.
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
    }
    cancel->setFocus();
}

}  // namespace kit
