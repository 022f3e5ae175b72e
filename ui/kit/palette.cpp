/*
 * Maps each semantic colour to a QColor: fixed RGB values for the named hues, and colours read
 * from the application palette at each call for the label, separator and background roles, the
 * fainter text roles being WindowText at a lowered alpha. The requested opacity then scales
 * whatever alpha that gave. css formats a colour for style sheets.
 */
#include "palette.h"

#include <QApplication>
#include <QPalette>

namespace kit {

QColor color(SemanticColor which, qreal opacity)
{
    const QPalette palette = QApplication::palette();
    QColor c;
    switch (which) {
    case SemanticColor::accent:
    // accent falls through to blue, so both return the same colour.
    case SemanticColor::blue: c = QColor(0x00, 0x7A, 0xFF); break;
    case SemanticColor::green: c = QColor(0x28, 0xA7, 0x45); break;
    case SemanticColor::orange: c = QColor(0xFF, 0x95, 0x00); break;
    case SemanticColor::red: c = QColor(0xFF, 0x3B, 0x30); break;
    case SemanticColor::yellow: c = QColor(0xFF, 0xCC, 0x00); break;
    case SemanticColor::purple: c = QColor(0xAF, 0x52, 0xDE); break;
    case SemanticColor::gray: c = QColor(0x8E, 0x8E, 0x93); break;
    case SemanticColor::white: c = Qt::white; break;
    case SemanticColor::black: c = Qt::black; break;
    case SemanticColor::label: c = palette.color(QPalette::WindowText); break;
    case SemanticColor::secondaryLabel:
        c = palette.color(QPalette::WindowText);
        c.setAlphaF(0.55);
        break;
    case SemanticColor::tertiaryLabel:
        c = palette.color(QPalette::WindowText);
        c.setAlphaF(0.3);
        break;
    case SemanticColor::separator:
        c = palette.color(QPalette::WindowText);
        c.setAlphaF(0.15);
        break;
    case SemanticColor::windowBackground: c = palette.color(QPalette::Window); break;
    case SemanticColor::controlBackground:
    case SemanticColor::textBackground: c = palette.color(QPalette::Base); break;
    }
    // Multiplies, then clamps: secondaryLabel (0.55) at opacity 0.5 gives 0.275, and an opacity
    // above 1 cannot push the alpha past 1.
    c.setAlphaF(qBound(0.0, c.alphaF() * opacity, 1.0));
    return c;
}

QString css(const QColor &c)
{
    // Channels are 0–255 integers while alpha is written as a fraction with three decimals.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

}  // namespace kit
