#include "motion.h"

#include <QAbstractAnimation>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>

namespace kit {

namespace {

bool gAnimationsEnabled = true;

qreal springCurve(qreal progress)
{
    if (progress >= 1)
        return 1;
    return springProgress(progress * motion::kSpringMs / 1000.0);
}

}  // namespace

QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

double springProgress(double seconds)
{
    if (seconds <= 0)
        return 0;
    // An underdamped oscillator: natural frequency 2π / response, damping
    // fraction ζ; released at distance 1 with no velocity, its distance is
    // e^(-ζω t) (cos ωd t + ζω/ωd sin ωd t), ωd = ω √(1 - ζ²).
    const double omega = 2 * std::numbers::pi / motion::kSpringResponseSeconds;
    const double zeta = motion::kSpringDampingFraction;
    const double decay = zeta * omega;
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    const double distance =
        std::exp(-decay * seconds) * (std::cos(omegaD * seconds) + decay / omegaD * std::sin(omegaD * seconds));
    return 1 - distance;
}

QEasingCurve spring()
{
    QEasingCurve curve;
    curve.setCustomType(&springCurve);
    return curve;
}

void setAnimationsEnabled(bool enabled) { gAnimationsEnabled = enabled; }

bool animationsEnabled() { return gAnimationsEnabled; }

void finishAnimations(QObject *root)
{
    QList<QPointer<QAbstractAnimation>> running;
    for (QAbstractAnimation *a : root->findChildren<QAbstractAnimation *>())
        if (!a->group() && a->state() != QAbstractAnimation::Stopped && a->totalDuration() >= 0)
            running.append(a);
    // Reaching its end stops an animation and emits its last value and
    // finished(); what that does may end or delete others.
    for (const QPointer<QAbstractAnimation> &a : running)
        if (a && a->state() != QAbstractAnimation::Stopped)
            a->setCurrentTime(a->totalDuration());
}

QColor blend(const QColor &from, const QColor &to, qreal t)
{
    if (!from.isValid() && !to.isValid())
        return {};
    const QColor a = from.isValid() ? from : QColor(to.red(), to.green(), to.blue(), 0);
    const QColor b = to.isValid() ? to : QColor(from.red(), from.green(), from.blue(), 0);
    const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

// ---- crossfade --------------------------------------------------------------

Crossfade::Crossfade(QWidget *widget) : QObject(widget), widget_(widget) {}

namespace {

// The animation while it runs or is paused; none once it stopped (it is
// deleted with the next turn of the event loop).
QVariantAnimation *current(const QPointer<QVariantAnimation> &animation)
{
    return animation && animation->state() != QAbstractAnimation::Stopped ? animation.data() : nullptr;
}

}  // namespace

QVariantAnimation *Crossfade::animation() const { return current(animation_); }

void Crossfade::start(int durationMs)
{
    if (animation_) {
        animation_->disconnect(this);
        animation_->stop();
    }
    if (durationMs <= 0 || !animationsEnabled() || !widget_->isVisible()) {
        t_ = 1;
        widget_->update();
        emit stepped();
        return;
    }
    t_ = 0;
    auto *a = new QVariantAnimation(this);
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    a->setDuration(durationMs);
    a->setEasingCurve(easeInOut());
    connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        t_ = v.toReal();
        widget_->update();
        emit stepped();
    });
    animation_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- reveal -----------------------------------------------------------------

Reveal::Reveal(QWidget *content, int durationMs, QWidget *parent)
    : QWidget(parent), content_(content), durationMs_(durationMs), resize_(new Crossfade(this))
{
    content_->setParent(this);
    connect(resize_, &Crossfade::stepped, this, [this] {
        updateGeometry();
        place();
    });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QWidget::setVisible(false);
}

QVariantAnimation *Reveal::animation() const { return current(animation_); }

void Reveal::setRevealed(bool revealed, bool animated)
{
    if (revealed == revealed_)
        return;  // already there, or on the way
    revealed_ = revealed;
    if (animation_) {
        animation_->disconnect(this);
        animation_->stop();
    }
    const qreal target = revealed ? 1 : 0;
    const bool animate = animated && animationsEnabled() && parentWidget() && parentWidget()->isVisible();
    if (!animate || progress_ == target) {
        setProgress(target);
        return;
    }
    auto *a = new QVariantAnimation(this);
    a->setStartValue(progress_);
    a->setEndValue(target);
    a->setDuration(durationMs_);
    a->setEasingCurve(easeInOut());
    connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setProgress(v.toReal()); });
    animation_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void Reveal::setProgress(qreal progress)
{
    progress_ = std::clamp<qreal>(progress, 0, 1);
    const bool partial = progress_ > 0 && progress_ < 1;
    if (partial && !fade_) {
        fade_ = new QGraphicsOpacityEffect(content_);
        content_->setGraphicsEffect(fade_);
    } else if (!partial && fade_) {
        content_->setGraphicsEffect(nullptr);  // deletes it; drawn directly again
    }
    if (fade_)
        fade_->setOpacity(progress_);
    updateGeometry();
    if (progress_ <= 0 && !revealed_) {
        if (!isHidden()) {
            QWidget::setVisible(false);
            emit concealed();
        }
        return;
    }
    if (isHidden())
        QWidget::setVisible(true);
    place();
}

int Reveal::contentHeight(int width) const
{
    const int h = content_->hasHeightForWidth() ? content_->heightForWidth(width) : content_->sizeHint().height();
    return std::max(h, content_->minimumSizeHint().height());
}

void Reveal::animateHeightChange()
{
    if (isHidden() || progress_ <= 0)
        return;
    fromHeight_ = height();
    resize_->start(durationMs_);
}

int Reveal::shownHeight(int content) const
{
    const int target = qRound(content * progress_);
    const qreal t = resize_->t();
    return t >= 1 ? target : qRound(fromHeight_ + (target - fromHeight_) * t);
}

QSize Reveal::sizeHint() const
{
    const QSize s = content_->sizeHint();
    return {s.width(), shownHeight(s.height())};
}

QSize Reveal::minimumSizeHint() const
{
    const QSize s = content_->minimumSizeHint();
    return {s.width(), std::min(shownHeight(s.height()), sizeHint().height())};
}

int Reveal::heightForWidth(int width) const { return shownHeight(contentHeight(width)); }

void Reveal::place()
{
    const int h = contentHeight(width());
    content_->setGeometry(0, qRound(-(1 - progress_) * h), width(), h);
}

bool Reveal::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // The content's size changed: tell the parent's layout, move it.
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void Reveal::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// ---- spring column ----------------------------------------------------------

SpringColumnLayout::SpringColumnLayout(QWidget *parent) : QLayout(parent) {}

SpringColumnLayout::~SpringColumnLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void SpringColumnLayout::addItem(QLayoutItem *item) { items_.append(item); }

QLayoutItem *SpringColumnLayout::itemAt(int index) const { return items_.value(index); }

QLayoutItem *SpringColumnLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem *item = items_.takeAt(index);
    offsets_.remove(item->widget());
    return item;
}

QList<QWidget *> SpringColumnLayout::order() const
{
    QList<QWidget *> widgets;
    for (QLayoutItem *item : items_)
        widgets.append(item->widget());
    return widgets;
}

void SpringColumnLayout::setOrder(const QList<QWidget *> &widgets, bool animated)
{
    const bool animate = animated && animationsEnabled() && parentWidget() && parentWidget()->isVisible()
                         && geometry().isValid();
    const QList<QWidget *> order = this->order();
    QHash<const QWidget *, QPoint> shown;
    QHash<QWidget *, QLayoutItem *> items;
    for (QLayoutItem *item : std::as_const(items_)) {
        shown.insert(item->widget(), item->widget()->pos());
        items.insert(item->widget(), item);
    }
    QList<QLayoutItem *> ordered;
    for (QWidget *w : widgets) {
        QLayoutItem *item = items.take(w);
        if (!item) {
            addChildWidget(w);
            // An item that keeps the widget's sizes and heights for a few
            // widths until the widget says they changed (updateGeometry), as
            // the box layouts' items do: laying the column out again asks
            // the cards that did not change nothing.
            item = new QWidgetItemV2(w);
        }
        ordered.append(item);
    }
    for (QLayoutItem *gone : std::as_const(items))
        delete gone;  // the caller took the widget out
    items_ = ordered;

    if (!animate && order == widgets) {
        // Same order (a card's content changed): a running spring goes on.
        invalidate();
        return;
    }
    if (animation_) {
        animation_->disconnect(this);
        animation_->stop();
    }
    offsets_.clear();
    remaining_ = 0;
    if (animate) {
        const QList<QRect> rest = restingRects(geometry());
        for (int i = 0; i < items_.size(); ++i) {
            const QWidget *w = items_[i]->widget();
            if (shown.contains(w) && shown[w] != rest[i].topLeft())
                offsets_.insert(w, shown[w] - rest[i].topLeft());
        }
    }
    if (!offsets_.isEmpty()) {
        remaining_ = 1;
        auto *a = new QVariantAnimation(this);
        a->setStartValue(0.0);
        a->setEndValue(1.0);
        a->setDuration(motion::kSpringMs);
        a->setEasingCurve(spring());
        connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            remaining_ = 1 - v.toReal();
            place();
        });
        connect(a, &QAbstractAnimation::finished, this, [this] {
            offsets_.clear();
            remaining_ = 0;
            place();
        });
        animation_ = a;
        a->start(QAbstractAnimation::DeleteWhenStopped);
    }
    invalidate();
    if (geometry().isValid())
        place();  // new widgets at their places before the next paint
}

QVariantAnimation *SpringColumnLayout::animation() const { return current(animation_); }

QList<QRect> SpringColumnLayout::restingRects(const QRect &rect) const
{
    QList<QRect> rects;
    const QMargins m = contentsMargins();
    const QRect inner = rect.marginsRemoved(m);
    int y = inner.top();
    for (QLayoutItem *item : items_) {
        if (item->isEmpty()) {
            rects.append(QRect(inner.left(), y, inner.width(), 0));
            continue;
        }
        const int h = std::max(item->hasHeightForWidth() ? item->heightForWidth(inner.width()) : item->sizeHint().height(),
                               item->minimumSize().height());
        rects.append(QRect(inner.left(), y, inner.width(), h));
        y += h + spacing();
    }
    return rects;
}

QRect SpringColumnLayout::restingGeometry(const QWidget *widget) const
{
    const QList<QRect> rects = restingRects(geometry());
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i]->widget() == widget)
            return rects[i];
    return {};
}

void SpringColumnLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place();
}

void SpringColumnLayout::place()
{
    const QList<QRect> rects = restingRects(geometry());
    for (int i = 0; i < items_.size(); ++i) {
        const QPoint offset = offsets_.value(items_[i]->widget());
        const QRect target = rects[i].translated(offset * remaining_);
        // A widget already in its place is left alone.
        if (items_[i]->geometry() != target)
            items_[i]->setGeometry(target);
    }
}

QSize SpringColumnLayout::stacked(QSize (QLayoutItem::*size)() const) const
{
    int width = 0, height = 0, shown = 0;
    for (QLayoutItem *item : items_) {
        if (item->isEmpty())
            continue;
        const QSize s = (item->*size)();
        width = std::max(width, s.width());
        height += s.height();
        ++shown;
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + std::max(0, shown - 1) * spacing() + m.top() + m.bottom()};
}

QSize SpringColumnLayout::sizeHint() const { return stacked(&QLayoutItem::sizeHint); }

QSize SpringColumnLayout::minimumSize() const { return stacked(&QLayoutItem::minimumSize); }

int SpringColumnLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const QList<QRect> rects = restingRects(QRect(0, 0, width, 0));
    int bottom = m.top();
    for (int i = 0; i < rects.size(); ++i)
        if (!items_[i]->isEmpty())
            bottom = rects[i].bottom() + 1;
    return bottom + m.bottom();
}

}  // namespace kit
