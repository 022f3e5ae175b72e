// The palette map: the semantic colours the views name, with the opacity
// each view asks for. Fixed hues for the system colours (the same offscreen
// and on every desktop theme); the label, background and separator colours
// follow the application palette.
//
//   painter.fillRect(r, kit::color(kit::SemanticColor::orange, 0.07));
//   label->setStyleSheet("color: " + kit::css(kit::color(kit::SemanticColor::secondaryLabel)));
#pragma once

#include <QColor>
#include <QString>

namespace kit {

enum class SemanticColor {
    accent,             // the accent colour (blue)
    blue,
    green,
    orange,
    red,
    yellow,
    purple,
    gray,
    white,
    black,
    label,              // primary text
    secondaryLabel,     // secondary text
    tertiaryLabel,      // faint text, outlines
    separator,          // rules and hairlines
    windowBackground,
    controlBackground,  // toolbars, cards, header bars
    textBackground,     // log text
};

// The colour at `opacity` (0...1) of its own alpha.
QColor color(SemanticColor which, qreal opacity = 1.0);

// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor &color);

}  // namespace kit
