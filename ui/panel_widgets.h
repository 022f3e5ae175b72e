// Building blocks of the drive and tape panels: the colour of a panel value,
// rounded boxes and clickable cards, the 3 pt bar, icons as labels, and the
// rows of label-value cells. Everything shows plain text only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "ui/kit/motion.h"
#include "ui/panel_rows.h"

class QBoxLayout;
class QGridLayout;
class QLayout;

// The palette colour of a panel value.
QColor panelColor(const PanelColor &color);

// A text fitted to a width in at most `lines` lines (broken between words):
// the font scaled down by the largest factor at which the text fits, but not
// below `minimumScale`; a text that does not fit even then keeps the lines
// that fit and is cut at the end of the last one with "…".
struct FittedText {
    QFont font;
    qreal scale = 1;
    QString text;
};
FittedText fitText(const QString &text, const QFont &font, int width, qreal minimumScale, int lines = 1);

// A plain-text label that fits its text to its width as fitText does, again
// whenever its width changes.
class FittingLabel : public QLabel {
    Q_OBJECT
public:
    FittingLabel(const QString &text, const QFont &font, const QColor &color, qreal minimumScale, int lines,
                 QWidget *parent = nullptr);
    // The whole text (the label may show it cut).
    const QString &fullText() const { return text_; }
    // A new text or colour, fitted again; nothing happens when both are the same.
    void setFullText(const QString &text);
    void setColor(const QColor &color);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();

    QString text_;
    QFont font_;
    QColor color_;
    qreal minimumScale_;
    int lines_;
};

// A one-line plain-text label that never widens its layout: a text too long
// for its width is cut at the end with "…", and the whole text is its
// tooltip. `text()` is what is shown, `fullText()` what was set.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    ElidingLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
    const QString &fullText() const { return text_; }
    void setFullText(const QString &text);
    void setColor(const QColor &color);
    // Whether the shown text is cut.
    bool isElided() const { return text() != text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString text_;
    QColor color_;
};

// The rows of a column redrawn from what it should show: a row keeps its
// widget from one redraw to the next (found by its key), so a redraw makes
// only the rows that are new, deletes those that are gone and moves widgets
// only when the order changed. Unchanged rows are not touched.
//
//   ReusedRows::Pass pass(rows);
//   auto *r = pass.row<ValueRow>(QStringLiteral("row.FW"), [&] { return new ValueRow(QStringLiteral("FW")); });
//   r->set(value, color);
//   // at the end of the pass the column holds exactly the rows asked for
class ReusedRows {
public:
    explicit ReusedRows(QBoxLayout *layout) : layout_(layout) {}
    ~ReusedRows() = default;
    ReusedRows(const ReusedRows &) = delete;
    ReusedRows &operator=(const ReusedRows &) = delete;

    class Pass {
    public:
        explicit Pass(ReusedRows &rows) : rows_(rows) {}
        ~Pass() { rows_.finish(keys_); }
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;

        template <typename W, typename Make>
        W *row(const QString &key, Make make)
        {
            keys_.append(key);
            QWidget *&w = rows_.widgets_[key];
            if (!w)
                w = rows_.adopt(make());
            return static_cast<W *>(w);
        }

    private:
        ReusedRows &rows_;
        QStringList keys_;
    };

    // Widgets made since the column was built (tests count them).
    int made() const { return made_; }
    QWidget *widget(const QString &key) const { return widgets_.value(key); }

private:
    QWidget *adopt(QWidget *w);
    void finish(const QStringList &keys);

    QBoxLayout *layout_;
    QHash<QString, QWidget *> widgets_;
    QStringList shown_;
    int made_ = 0;
};

// A plain-text label in a font and colour; `name` becomes its objectName.
QLabel *panelLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
// An icon of the bundled set as a fixed-size label.
QLabel *iconLabel(const QString &name, int size, const QColor &color, QWidget *parent = nullptr);
// Deletes every item and widget of a layout (the views rebuild their rows).
void clearLayout(QLayout *layout);

// The fill and outline of a rounded rectangle.
struct RoundedLook {
    QColor fill;
    QColor stroke;
    qreal strokeWidth = 0.5;
    qreal radius = 8;

    void paint(QWidget *widget) const;
    bool operator==(const RoundedLook &) const = default;
    // The look `t` of the way from `from` to `to`.
    static RoundedLook blend(const RoundedLook &from, const RoundedLook &to, qreal t);
};

// A rounded rectangle behind its children: a fill and an outline.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    explicit RoundedBox(QWidget *parent = nullptr) : QWidget(parent) {}
    void setLook(const QColor &fill, const QColor &stroke, qreal strokeWidth, qreal radius = 8);

protected:
    void paintEvent(QPaintEvent *) override { look_.paint(this); }

private:
    RoundedLook look_;
};

// A rounded card that is a button: its children show the content and let the
// clicks through; disabled, it ignores them.
class CardButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CardButton(QWidget *parent = nullptr);
    // With `blendMs`, a new look replaces the one shown over that time.
    void setLook(const QColor &fill, const QColor &stroke, qreal strokeWidth, qreal radius = 8, int blendMs = 0);
    // The look as drawn now (between two looks while they blend).
    RoundedLook shownLook() const;
    kit::Crossfade &crossfade() const { return *crossfade_; }
    // Children added later are made transparent for the mouse.
    void childEvent(QChildEvent *event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override { shownLook().paint(this); }

private:
    RoundedLook from_;
    RoundedLook look_;
    kit::Crossfade *crossfade_;
};

// A pop-up menu whose shown entry is shortened ("…") to the room it has.
// Its list opens as wide as its longest entry (at least as wide as the
// button), inside the screen.
class ElidingComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
    // The width the open list takes.
    int popupWidth() const;
    // The current entry as the closed menu shows it: cut with "…" when it
    // does not fit.
    QString shownText() const;
    // The width at which the closed menu shows its longest entry whole.
    int wholeWidth() const;
    // Room for `minimumContentsLength()` characters and an icon, never the
    // longest entry (a narrow card cuts the text with "…"): the sizes of
    // QComboBox::AdjustToMinimumContentsLengthWithIcon, without making the
    // open list before it is first needed, as that policy does.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Gives the open list the button's font (the list is made when first needed).
    void fontToPopup() const;
};

// The 3 pt bar: a track with a fill from the leading edge (the fraction is
// held to 0...1), or one flat colour without a fraction.
class CapacityBar : public QWidget {
    Q_OBJECT
public:
    explicit CapacityBar(QWidget *parent = nullptr);
    // With `blendMs`, a new flat colour replaces the one shown over that time.
    void setFraction(std::optional<double> fraction, const QColor &fill, const QColor &flat, int blendMs = 0);
    std::optional<double> fraction() const { return fraction_; }
    // The flat colour as drawn now.
    QColor shownFlat() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<double> fraction_;
    QColor fill_;
    QColor fromFlat_;
    QColor flat_;
    kit::Crossfade *crossfade_;
};

// The cells of a detail strip: label over value, in min(rows, 5) equal
// columns, filled row by row. `valueColor` colours each value.
void fillCellGrid(QGridLayout *grid, const PanelRows &rows, const std::function<QColor(const QString &)> &valueColor,
                  int valueLines);
