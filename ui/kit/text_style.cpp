/*
 * Turns the views' point sizes into fonts scaled to the application font, so 13 points becomes the
 * application font's size and every other size keeps its ratio to 13.
 */
#include "text_style.h"

#include <QApplication>
#include <QFontDatabase>

namespace kit {
namespace {

constexpr qreal kBodyPoints = 13.0;

// With an application font of 10 pt, 26 becomes 20 and 13 becomes 10.
qreal scaled(qreal points)
{
    const QFont base = QApplication::font();
    qreal basePoints = base.pointSizeF();
    // A pixel-sized font reports no point size; its pixels count 0.75 points each (16 px gives
    // 12), and 10 is used when neither size is set.
    if (basePoints <= 0)
        basePoints = base.pixelSize() > 0 ? base.pixelSize() * 0.75 : 10.0;
    return points * basePoints / kBodyPoints;
}

}  // namespace

qreal pointSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title1: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote: return 10;
    case TextStyle::caption1: return 10;
    case TextStyle::caption2: return 10;
    }
    // Reached only for a value outside the enumerators.
    return kBodyPoints;
}

QFont font(TextStyle style)
{
    // headline is body's size, set apart only by its DemiBold weight.
    return systemFont(pointSize(style), style == TextStyle::headline ? QFont::DemiBold : QFont::Normal);
}

QFont systemFont(qreal points, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPointSizeF(scaled(points));
    f.setWeight(weight);
    return f;
}

QFont roundedFont(qreal points, QFont::Weight weight)
{
    return systemFont(points, weight);
}

QFont monospacedFont(qreal points, QFont::Weight weight)
{
    // Starts from the fixed-pitch system font rather than the application font, but its size still
    // scales with the application font's size.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setPointSizeF(scaled(points));
    f.setWeight(weight);
    return f;
}

}  // namespace kit
