// The UI kit: every icon the views name is bundled, the palette's
// opacities, the text styles relative to the application font, the action
// card's states and the notice box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <utility>

#include "ui/kit/action_card.h"
#include "ui/kit/icons.h"
#include "ui/kit/motion.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/panel_widgets.h"
#include "ui_test_support.h"

using namespace korvane::test;

TEST(Kit, EveryIconTheViewsNameIsBundled)
{
    // The names the window's sources pass to the icon provider or to models.
    const QStringList icons = {
        "AppBanner", "Toolbar/Scan", "Toolbar/Load", "Toolbar/Unload", "Toolbar/Mount", "Toolbar/Eject",
        "Toolbar/Format", "Toolbar/Test", "Toolbar/Validate", "Toolbar/Write", "Toolbar/Log", "Toolbar/Firmware",
        "Toolbar/Support", "wrench.and.screwdriver", "arrow.triangle.2.circlepath", "exclamationmark.triangle.fill",
        "cable.connector", "arrow.down.circle.fill", "xmark", "terminal", "arrow.up.forward.app",
        "doc.text.magnifyingglass", "trash", "chevron.down", "chevron.up", "arrow.left.circle",
        "arrow.clockwise.circle.fill", "triangle.fill", "checkmark.circle.fill", "circle"};
    for (const QString &name : icons) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(kit::hasIcon(name));
        const QPixmap image = kit::pixmap(name, 24, QColor(255, 0, 0));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.height(), 24);
    }
    EXPECT_FALSE(kit::hasIcon(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(kit::pixmap(QStringLiteral("no.such.symbol"), 24, Qt::red).isNull());
    // The banner keeps its wide artwork.
    EXPECT_GT(kit::iconWidth(QStringLiteral("AppBanner"), 36), 36 * 5);

    // Every name the window's sources hand the icon provider as a literal,
    // and every application image ("Toolbar/...") they name, is bundled.
    QDirIterator sources(QStringLiteral(KORVANE_SOURCE_DIR "/ui"), {"*.cpp"}, QDir::Files);
    const QRegularExpression literal(QString::fromLatin1(
        R"re((?:kit::pixmap|kit::icon)\(QStringLiteral\("([^"]+)"\)|QStringLiteral\("(Toolbar/\w+)"\))re"));
    int checked = 0;
    while (sources.hasNext()) {
        QFile file(sources.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const auto &match : literal.globalMatch(text)) {
            const QString name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
            EXPECT_TRUE(kit::hasIcon(name)) << name.toStdString() << " in " << file.fileName().toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

TEST(Kit, EachIconIsDrawnOncePerSizeColourAndPixelRatio)
{
    // The same request shares the pixmap drawn the first time (copies of one
    // QPixmap keep its cache key); any other size, colour, opacity or pixel
    // ratio is a drawing of its own.
    const QString name = QStringLiteral("checkmark.circle.fill");
    const QPixmap first = kit::pixmap(name, 14, QColor(0, 128, 0));
    EXPECT_EQ(kit::pixmap(name, 14, QColor(0, 128, 0)).cacheKey(), first.cacheKey());
    struct Other {
        const char *what;
        QPixmap pixmap;
    };
    const Other others[] = {
        {"size", kit::pixmap(name, 15, QColor(0, 128, 0))},
        {"colour", kit::pixmap(name, 14, QColor(0, 129, 0))},
        {"opacity", kit::pixmap(name, 14, QColor(0, 128, 0, 100))},
        {"pixel ratio", kit::pixmap(name, 14, QColor(0, 128, 0), 2.0)},
        {"name", kit::pixmap(QStringLiteral("circle"), 14, QColor(0, 128, 0))},
    };
    for (const Other &o : others) {
        SCOPED_TRACE(o.what);
        EXPECT_NE(o.pixmap.cacheKey(), first.cacheKey());
    }
    EXPECT_EQ(others[3].pixmap.devicePixelRatio(), 2.0);
    EXPECT_EQ(others[3].pixmap.height(), 28);
    EXPECT_EQ(kit::icon(name, Qt::red).cacheKey(), kit::icon(name, Qt::red).cacheKey());
}

TEST(Kit, PaletteAndTextStyles)
{
    const QColor orange = kit::color(kit::SemanticColor::orange);
    EXPECT_DOUBLE_EQ(orange.alphaF(), 1.0);
    EXPECT_NEAR(kit::color(kit::SemanticColor::orange, 0.07).alphaF(), 0.07, 0.005);
    EXPECT_EQ(kit::color(kit::SemanticColor::orange, 0.07).rgb(), orange.rgb());
    // An opacity multiplies the colour's own.
    EXPECT_NEAR(kit::color(kit::SemanticColor::separator, 1.6).alphaF(),
                qMin(1.0, kit::color(kit::SemanticColor::separator).alphaF() * 1.6), 0.005);
    EXPECT_LT(kit::color(kit::SemanticColor::tertiaryLabel).alphaF(), kit::color(kit::SemanticColor::secondaryLabel).alphaF());
    EXPECT_EQ(kit::css(QColor(255, 0, 0, 127)), QStringLiteral("rgba(255, 0, 0, 0.498)"));

    const qreal body = QApplication::font().pointSizeF();
    EXPECT_NEAR(kit::font(kit::TextStyle::body).pointSizeF(), body, 0.01);
    EXPECT_NEAR(kit::systemFont(26).pointSizeF(), body * 2, 0.01);
    EXPECT_NEAR(kit::font(kit::TextStyle::largeTitle).pointSizeF(), body * 2, 0.01);
    EXPECT_EQ(kit::font(kit::TextStyle::headline).weight(), QFont::DemiBold);
    EXPECT_GT(kit::font(kit::TextStyle::title3).pointSizeF(), kit::font(kit::TextStyle::callout).pointSizeF());
    EXPECT_EQ(kit::systemFont(9, QFont::Medium).weight(), QFont::Medium);
    // The log lines up in columns: every character it shows (ASCII and the
    // typographic marks of its messages) takes one advance, whichever
    // monospaced family the machine resolves (a font need not be marked
    // fixed-pitch for that).
    const QFontMetricsF mono(kit::monospacedFont(11));
    const qreal cell = mono.horizontalAdvance(u'0');
    EXPECT_GT(cell, 0);
    QString shown = QStringLiteral(u"–—…→");
    for (char16_t c = 0x20; c < 0x7f; ++c)
        shown += QChar(c);
    for (const QChar c : shown)
        EXPECT_DOUBLE_EQ(mono.horizontalAdvance(c), cell) << QString(c).toStdString();
}

TEST(Kit, ActionCardStates)
{
    int presses = 0;
    kit::ActionCard card;
    card.resize(200, card.sizeHint().height());
    const int height = card.sizeHint().height();
    card.setModel({QStringLiteral("Toolbar/Eject"), QStringLiteral("Eject Tape"), QStringLiteral("Unload cartridge"),
                   kit::color(kit::SemanticColor::accent), true, false, true, [&] { ++presses; }});
    card.show();
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(presses, 1);

    // Disabled and active (the look while an operation runs): spinner, no clicks.
    card.setModel({QStringLiteral("Toolbar/Eject"), QStringLiteral("Eject Tape"), QStringLiteral("Unload cartridge"),
                   kit::color(kit::SemanticColor::accent), false, true, true, [&] { ++presses; }});
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(card.isEnabled());
    auto *spinner = card.findChild<kit::Spinner *>();
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisible());

    // A long title stays on one line: the card does not grow.
    card.setModel({QStringLiteral("wrench.and.screwdriver"), QString(300, u'x'), QString(300, u'y'),
                   kit::color(kit::SemanticColor::orange), true, false, false, {}});
    EXPECT_EQ(card.sizeHint().height(), height);
    EXPECT_FALSE(spinner->isVisible());
    saveScreen(&card, QStringLiteral("kit_action_card_long_texts"));
}

TEST(Kit, NoticeBox)
{
    kit::NoticeBox box(QStringLiteral("exclamationmark.triangle.fill"), kit::color(kit::SemanticColor::orange),
                       QStringLiteral("LTFS not installed"));
    box.resize(700, 10);
    EXPECT_EQ(box.message(), QStringLiteral("LTFS not installed"));
    const int oneLine = box.sizeHint().height();
    box.setMessage(QString(40, u'w').append(u' ').repeated(20));
    box.resize(300, 10);
    EXPECT_GT(box.sizeHint().height(), oneLine * 2);  // wraps and grows to fit
}

TEST(Motion, CurvesStartAtZeroEndAtOneAndTheSpringOvershootsAsItsDampingSays)
{
    const QEasingCurve ease = kit::easeInOut();
    const QEasingCurve spring = kit::spring();
    for (const QEasingCurve &curve : {ease, spring}) {
        EXPECT_DOUBLE_EQ(curve.valueForProgress(0), 0);
        EXPECT_DOUBLE_EQ(curve.valueForProgress(1), 1);
    }
    // Ease-in-out: slow at both ends, symmetric about the middle.
    EXPECT_NEAR(ease.valueForProgress(0.5), 0.5, 1e-3);
    EXPECT_LT(ease.valueForProgress(0.1), 0.1);
    EXPECT_NEAR(ease.valueForProgress(0.25) + ease.valueForProgress(0.75), 1, 1e-3);

    // The spring rises without a dip, peaks once above 1 by the overshoot a
    // damping fraction of 0.75 gives (e^(-ζπ/√(1-ζ²)) ≈ 2.8 %), and has
    // settled to a thousandth when the animation ends.
    double peak = 0, previous = 0;
    bool rising = true;
    for (int ms = 1; ms <= kit::motion::kSpringMs; ++ms) {
        const double v = kit::springProgress(ms / 1000.0);
        if (rising && v < previous) {
            rising = false;
            peak = previous;
        }
        previous = v;
    }
    EXPECT_NEAR(peak, 1.028, 0.002);
    EXPECT_NEAR(kit::springProgress(kit::motion::kSpringMs / 1000.0), 1, 1e-3);
    EXPECT_NEAR(spring.valueForProgress(0.999), 1, 1e-3);
}

namespace {

// A widget whose height follows its width, counting how often a layout asks
// it for its sizes.
class Measured : public QWidget {
public:
    Measured(int height, QWidget *parent) : QWidget(parent), height_(height)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QSize sizeHint() const override
    {
        ++asked;
        return {100, height_};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        ++asked;
        return height_ + 2000 / std::max(width, 1);
    }
    void setHeight(int height)
    {
        height_ = height;
        updateGeometry();
    }
    mutable int asked = 0;

private:
    int height_;
};

}  // namespace

// The drive list's column lays itself out again for every card it gains and
// every card whose size changes; it asks only those for their sizes, the
// others keep theirs.
TEST(Motion, TheSpringColumnAsksOnlyTheWidgetsAddedOrChangedForTheirSizes)
{
    QWidget window;
    window.resize(240, 1500);
    QWidget &column = *new QWidget(&window);
    auto *layout = new kit::SpringColumnLayout(&column);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    column.resize(240, 1500);
    window.show();
    QList<QWidget *> order;
    QList<Measured *> widgets;
    const auto add = [&](int height) {
        auto *w = new Measured(height, &column);
        w->show();
        widgets << w;
        order << w;
        layout->setOrder(order, false);
        settle();
    };
    const auto asked = [&] {
        QList<int> counts;
        for (Measured *w : std::as_const(widgets))
            counts << std::exchange(w->asked, 0);
        return counts;
    };
    for (int i = 0; i < 8; ++i)
        add(20 + i);
    asked();

    add(40);
    const QList<int> afterAdding = asked();
    EXPECT_EQ(afterAdding.mid(0, 8), QList<int>(8, 0));
    EXPECT_GT(afterAdding[8], 0);
    EXPECT_EQ(widgets[8]->geometry(), QRect(10, widgets[7]->geometry().bottom() + 7, 220, 40 + 2000 / 220));

    widgets[3]->setHeight(60);
    settle();
    QList<int> afterChange = asked();
    EXPECT_GT(afterChange[3], 0);
    afterChange[3] = 0;
    EXPECT_EQ(afterChange, QList<int>(9, 0));
    EXPECT_EQ(widgets[3]->height(), 60 + 2000 / 220);
    for (int i = 1; i < widgets.size(); ++i)
        EXPECT_EQ(widgets[i]->y(), widgets[i - 1]->geometry().bottom() + 7) << i;
}

TEST(Motion, FittedTextShrinksByScaleThenCuts)
{
    const QFont font = kit::systemFont(20, QFont::DemiBold);
    const QString text = QStringLiteral("412.0km");
    const qreal full = QFontMetricsF(font).horizontalAdvance(text);
    struct Case {
        const char *name;
        qreal width;      // share of the full width
        bool shrinks;
        bool cut;
    };
    // Glyph widths round to pixels, so a text at 0.7 of its size is not
    // quite 0.7 as wide: the cases keep clear of that edge.
    for (const Case &c : {Case{"room to spare", 1.5, false, false}, Case{"exactly", 1.0, false, false},
                          Case{"a little narrow", 0.9, true, false}, Case{"near the limit", 0.8, true, false},
                          Case{"too narrow", 0.5, true, true}}) {
        SCOPED_TRACE(c.name);
        const int width = int(std::ceil(full * c.width));
        const FittedText fitted = fitText(text, font, width, 0.7);
        EXPECT_EQ(fitted.scale < 1, c.shrinks);
        EXPECT_GE(fitted.scale, 0.7);
        EXPECT_NEAR(fitted.font.pointSizeF(), font.pointSizeF() * fitted.scale, 1e-6);
        EXPECT_EQ(fitted.text != text, c.cut);
        if (c.cut) {
            EXPECT_DOUBLE_EQ(fitted.scale, 0.7);
            EXPECT_TRUE(fitted.text.endsWith(QChar(0x2026)));
        }
        EXPECT_LE(QFontMetricsF(fitted.font).horizontalAdvance(fitted.text), width);
        // Shrinks only as far as needed: a step larger would not fit.
        if (c.shrinks && !c.cut) {
            QFont larger = font;
            larger.setPointSizeF(font.pointSizeF() * (fitted.scale + 0.03));
            EXPECT_GT(QFontMetricsF(larger).horizontalAdvance(text), width);
        }
    }
}

TEST(Motion, FittedTextInTwoLinesShrinksThenKeepsTwoLines)
{
    const QFont font = kit::systemFont(12, QFont::Medium);
    const QString text = QStringLiteral("Invalid (write error) on the last partition");
    const QFontMetricsF metrics(font);
    const qreal full = metrics.horizontalAdvance(text);
    const auto lineCount = [](const QString &t) { return t.count(QLatin1Char('\n')) + 1; };
    struct Case {
        const char *name;
        qreal width;  // share of the one-line width
        bool shrinks;
        bool cut;
    };
    for (const Case &c : {Case{"one line", 1.1, false, false}, Case{"two lines", 0.6, false, false},
                          Case{"three lines at full size", 0.42, true, false}, Case{"far too narrow", 0.15, true, true}}) {
        SCOPED_TRACE(c.name);
        const int width = int(std::ceil(full * c.width));
        const FittedText fitted = fitText(text, font, width, 0.8, 2);
        EXPECT_EQ(fitted.scale < 1, c.shrinks) << fitted.scale;
        EXPECT_GE(fitted.scale, 0.8);
        EXPECT_EQ(fitted.text != text, c.cut) << fitted.text.toStdString();
        if (c.cut) {
            EXPECT_EQ(lineCount(fitted.text), 2);
            EXPECT_TRUE(fitted.text.endsWith(QChar(0x2026)));
            for (const QString &line : fitted.text.split(QLatin1Char('\n')))
                EXPECT_LE(QFontMetricsF(fitted.font).horizontalAdvance(line), width) << line.toStdString();
        }
    }
}
