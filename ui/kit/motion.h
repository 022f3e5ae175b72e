// Motion of the views: the durations and curves of their animations, a box
// that reveals its content with a fade and a move from its top edge, and the
// switch and helpers tests use to make every animation end at once.
//
//   auto *reveal = new kit::Reveal(content, kit::motion::kMetricPanelMs, this);
//   reveal->setRevealed(true);          // grows, fades in and slides down
//   kit::finishAnimations(window);      // every running animation at its end
//
// Every animation ends in exactly the state the view shows without one; the
// state a view keeps (open flags, the active metric) changes at once, only
// what is drawn follows the curve.
#pragma once

#include <QEasingCurve>
#include <QHash>
#include <QLayout>
#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace kit {

namespace motion {
// Opening, closing and switching a metric panel's detail strip.
constexpr int kMetricPanelMs = 180;
// Opening and closing a collapsible group.
constexpr int kGroupMs = 150;
// The selection moving between the rows of a table.
constexpr int kRowSelectionMs = 150;
// The drive list's spring: response and damping fraction, and the time after
// which its swing is below a thousandth of the distance (ends the animation).
constexpr double kSpringResponseSeconds = 0.35;
constexpr double kSpringDampingFraction = 0.75;
constexpr int kSpringMs = 520;
}  // namespace motion

// The standard ease-in-out: the cubic Bézier (0.42, 0) (0.58, 1).
QEasingCurve easeInOut();

// The damped spring of the drive list as a curve over its whole run: 0 at the
// start, 1 at the end, overshooting 1 by a few per cent on the way.
QEasingCurve spring();
// The same spring at `seconds` after its start (the free oscillation of a
// mass released one unit from its rest point, with no starting velocity).
double springProgress(double seconds);

// Whether views animate their changes (on by default). Off, every change
// shows its end state at once; test suites turn it off, and the tests of the
// animations turn it on again with AnimationsEnabled.
void setAnimationsEnabled(bool enabled);
bool animationsEnabled();

class AnimationsEnabled {
public:
    explicit AnimationsEnabled(bool enabled = true) : previous_(animationsEnabled()) { setAnimationsEnabled(enabled); }
    ~AnimationsEnabled() { setAnimationsEnabled(previous_); }
    AnimationsEnabled(const AnimationsEnabled &) = delete;
    AnimationsEnabled &operator=(const AnimationsEnabled &) = delete;

private:
    bool previous_;
};

// Moves every animation below `root` that is running or paused to its end,
// as if its time had passed: each emits its last value and `finished()`.
void finishAnimations(QObject *root);

// The colour `t` of the way from `from` to `to` (channels and alpha mixed
// linearly); an invalid colour counts as the other one fully transparent.
QColor blend(const QColor &from, const QColor &to, qreal t);

// A progress from 0 to 1 on the ease-in-out curve that repaints its widget
// at each step, for a widget that blends its old look into a new one; 1
// while it does not run.
class Crossfade : public QObject {
    Q_OBJECT
public:
    explicit Crossfade(QWidget *widget);
    // Starts again from 0; ends at once without a duration, while
    // animations are off or while the widget is not on screen.
    void start(int durationMs);
    qreal t() const { return t_; }
    QVariantAnimation *animation() const;

signals:
    // t changed (the widget is repainted too).
    void stepped();

private:
    QWidget *widget_;
    QPointer<QVariantAnimation> animation_;
    qreal t_ = 1;
};

// A box around one content widget that shows a share of it: `progress` 0 is
// hidden, 1 shows it whole. In between the box is that share of the
// content's height, the content is moved up by the rest (it slides in from
// the top edge and out to it) and drawn at that opacity. Children are clipped
// to the box, so sliding content never draws outside it. Hidden at 0.
class Reveal : public QWidget {
    Q_OBJECT
public:
    Reveal(QWidget *content, int durationMs, QWidget *parent = nullptr);

    QWidget *content() const { return content_; }
    // The target: whether the content is (or is becoming) shown.
    bool isRevealed() const { return revealed_; }
    // Animated while animations are on and the box's parent is on screen.
    void setRevealed(bool revealed, bool animated = true);
    qreal progress() const { return progress_; }
    // The running animation, if any (tests set its current time).
    QVariantAnimation *animation() const;
    // The content just changed its height (new rows): while shown, the box
    // goes from the height it has to the new one over the duration.
    void animateHeightChange();
    QVariantAnimation *heightAnimation() const { return resize_->animation(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    // The content left completely (owners may drop what it shows).
    void concealed();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setProgress(qreal progress);
    int contentHeight(int width) const;
    // The box's height for a content of height `content`.
    int shownHeight(int content) const;
    void place();

    QWidget *content_;
    int durationMs_;
    bool revealed_ = false;
    qreal progress_ = 0;
    Crossfade *resize_;
    int fromHeight_ = 0;
    QPointer<QVariantAnimation> animation_;
    QPointer<QGraphicsOpacityEffect> fade_;
};

// A column of widgets, each as wide as the column and as high as it asks for
// at that width, with spacing between them. When the order changes, the
// widgets that were already in the column move from where they are shown to
// their new places on the spring; the layout's places hold throughout, only
// the distance still to go is added to them. Laying the column out again
// asks only the widgets that are new or said their size changed
// (updateGeometry) for their sizes, and moves only those not at their place.
class SpringColumnLayout : public QLayout {
    Q_OBJECT
public:
    explicit SpringColumnLayout(QWidget *parent = nullptr);
    ~SpringColumnLayout() override;

    // The widgets in this order (new ones are added, missing ones taken
    // out). Moves on the spring when `animated`, animations are on and the
    // column is on screen; otherwise everything is at its place at once,
    // unless the order is the same as before: then a running spring goes on.
    void setOrder(const QList<QWidget *> &widgets, bool animated);
    QList<QWidget *> order() const;
    // Where the layout places a widget (where it rests once the spring ends).
    QRect restingGeometry(const QWidget *widget) const;
    // The running spring, if any (tests set its current time).
    QVariantAnimation *animation() const;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(items_.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect &rect) override;

private:
    QList<QRect> restingRects(const QRect &rect) const;
    // The items one above the other, each measured by `size`.
    QSize stacked(QSize (QLayoutItem::*size)() const) const;
    void place();

    QList<QLayoutItem *> items_;
    // Shown place minus resting place when the spring started.
    QHash<const QWidget *, QPoint> offsets_;
    // The share of the offsets still to go (below 0 while overshooting).
    qreal remaining_ = 0;
    QPointer<QVariantAnimation> animation_;
};

}  // namespace kit
