/*
 * Builds the notice strip: an icon label and a word-wrapped message in a horizontal layout, with
 * any trailing widgets appended after the message, and the colour painted faintly behind them. Its
 * height depends on the current width: heightAt works out how wide the message gets and takes the
 * taller of the wrapped text and the tallest other widget. resizeEvent reruns that after every
 * resize and calls updateGeometry only when the result differs, so the parent layout asks sizeHint
 * again and the box follows the wrapping.
 */
#include "notice_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include "icons.h"
#include "text_style.h"
#include "widgets.h"

namespace kit {

NoticeBox::NoticeBox(QString icon, QColor color, const QString &message, QWidget *parent)
    : QWidget(parent)
    , icon_(std::move(icon))
    , color_(color)
{
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(16, 8, 16, 8);
    layout_->setSpacing(8);
    iconLabel_ = new QLabel(this);
    iconLabel_->setPixmap(pixmap(icon_, 15, color_, devicePixelRatioF()));
    iconLabel_->setAlignment(Qt::AlignTop);
    layout_->addWidget(iconLabel_, 0, Qt::AlignVCenter);
    message_ = textLabel(message, systemFont(12, QFont::Medium), color_, this);
    message_->setWordWrap(true);
    // Expanding, and added with stretch 1 below, so the message takes all the width the icon and
    // trailing widgets leave.
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout_->addWidget(message_, 1);
    // Fixed vertically: the height is exactly sizeHint, which heightAt makes width-dependent.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString NoticeBox::message() const
{
    return message_->text();
}

void NoticeBox::setMessage(const QString &message)
{
    message_->setText(message);
}

void NoticeBox::addTrailingWidget(QWidget *widget)
{
    widget->setParent(this);
    // addWidget appends, so each trailing widget lands after the message and any earlier trailing
    // widgets.
    layout_->addWidget(widget, 0, Qt::AlignVCenter);
}

// As high as the wrapped message needs at the current width (a wrapping
// label's own size hint assumes a narrow width).
int NoticeBox::heightAt(int w) const
{
    const QMargins margins = layout_->contentsMargins();
    int textWidth = w - margins.left() - margins.right();
    int tallest = iconLabel_->sizeHint().height();
    // Every widget other than the message, the icon included, takes its hinted width plus one
    // spacing from the text width.
    for (int i = 0; i < layout_->count(); ++i) {
        QWidget *item = layout_->itemAt(i)->widget();
        if (!item || item == message_)
            continue;
        textWidth -= item->sizeHint().width() + layout_->spacing();
        tallest = qMax(tallest, item->sizeHint().height());
    }
    // The floor of 50 keeps the message measurable when trailing widgets crowd out the text.
    const int text = message_->heightForWidth(qMax(textWidth, 50));
    return qMax(tallest, text) + margins.top() + margins.bottom();
}

QSize NoticeBox::sizeHint() const
{
    int w = width();
    // Before the box has a width of its own, the parent's width is used, and 800 when neither is
    // known yet.
    if (w <= 0 && parentWidget())
        w = parentWidget()->width();
    if (w <= 0)
        w = 800;
    return {w, heightAt(w)};
}

QSize NoticeBox::minimumSizeHint() const
{
    // Width 0 lets layouts narrow the box freely; the height cannot shrink below what the text
    // needs.
    return {0, sizeHint().height()};
}

void NoticeBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int needed = heightAt(width());
    // laidOutHeight_ starts at -1, so the first resize always updates; after that, only a real
    // change does, which stops the relayout this triggers from looping.
    if (needed != laidOutHeight_) {
        laidOutHeight_ = needed;
        updateGeometry();
    }
}

void NoticeBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = color_;
    // setAlphaF replaces the colour's own alpha instead of scaling it.
    fill.setAlphaF(0.07);
    painter.fillRect(rect(), fill);
}

}  // namespace kit
