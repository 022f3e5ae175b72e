// Small building blocks the views share.
//
//   layout->addWidget(kit::hairline(Qt::Horizontal));           // 0.5 pt rule, separator colour
//   auto *title = kit::textLabel("Select a drive", kit::systemFont(13),
//                                kit::color(kit::SemanticColor::secondaryLabel));
//   kit::Spinner *busy = new kit::Spinner(kit::color(kit::SemanticColor::green), 14);
//
// Labels made here show plain text only (text from drives and tools is never
// read as rich text).
#pragma once

#include <QColor>
#include <QDialog>
#include <QPushButton>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace kit {

// A rule one device pixel thick (the views' 0.5 pt) in the separator colour,
// or in `color` when given.
// A single-shot timer of no interval owned by `owner`, for work that runs on
// a later turn of the event loop than the paint the current turn asked for
// (a posted call would run in the same pass as that paint).
QTimer *nextTurnTimer(QObject *owner);

QWidget *hairline(Qt::Orientation orientation, QWidget *parent = nullptr, QColor color = {});

// A plain-text label with a font and a colour.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
// Sets a label's text colour.
void setTextColor(QWidget *widget, const QColor &color);

// A filled background: the widget draws `color` (with its alpha) behind its
// children, optionally rounded.
void setBackground(QWidget *widget, const QColor &color);

// A question whose confirming button erases, overwrites, rolls back or
// flashes: `cancel` becomes its default (Return) and its Escape button, and no
// other button of `dialog` takes Return when it has the focus. The dialog is
// a QMessageBox or a plain QDialog whose Escape rejects.
void defaultToCancel(QDialog *dialog, QPushButton *cancel);

// A box on the control background, outlined in the separator colour, with
// rounded corners of the given radius (cards, pickers, tab bars).
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    explicit RoundedBox(qreal radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal radius_;
};

// A one-line label that cuts its text at the end ("…"), or where the mode
// says, when it is too long, instead of growing the layout. The whole text
// is its tooltip, shown as plain text.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return text_; }
    void setColor(const QColor &color);
    void setElideMode(Qt::TextElideMode mode);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    QColor color_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
};

// A badge: its text on a capsule (round ends of half its height) filled with
// `fill`, padded by `padding`, exactly as large as its text needs.
//
//   auto *badge = new kit::CapsuleLabel("Initial", kit::systemFont(9, QFont::DemiBold),
//                                       Qt::white, kit::color(kit::SemanticColor::blue, 0.7), {6, 2, 6, 2});
class CapsuleLabel : public QWidget {
    Q_OBJECT
public:
    CapsuleLabel(const QString &text, const QFont &font, QColor textColor, QColor fill, QMargins padding,
                 QWidget *parent = nullptr);
    QString text() const { return text_; }
    QColor fill() const { return fill_; }
    // The radius of its ends as drawn: half its height.
    qreal cornerRadius() const { return height() / 2.0; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    QColor textColor_;
    QColor fill_;
    QMargins padding_;
};

// The push button of the views: its title in the system font at 11 pt on a
// light rounded box with a hairline outline (a bordered button of small
// control size), drawn the same on every platform style. Pressed it darkens,
// disabled its title greys. `tint` colours the title when given.
//
//   auto *update = new kit::BorderedButton(QStringLiteral("Update Now"));
class BorderedButton : public QPushButton {
    Q_OBJECT
public:
    explicit BorderedButton(const QString &text, QWidget *parent = nullptr, QColor tint = {});
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor tint_;
};

// The indeterminate progress indicator: a ring of spokes that turns while the
// widget is visible. `diameter` in device-independent pixels.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QColor color, int diameter, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor color_;
    int diameter_;
    int step_ = 0;
    QTimer timer_;
};

}  // namespace kit
