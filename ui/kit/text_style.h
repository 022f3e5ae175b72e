// The text-style map: style names and the point sizes the views give, turned
// into fonts relative to the application font (whose size plays the body
// size, 13 pt in the views' own scale).
//
//   title->setFont(kit::font(kit::TextStyle::headline));
//   caption->setFont(kit::systemFont(9, QFont::Medium));   // "system font at 9 pt medium"
//   log->setFont(kit::monospacedFont(11));
#pragma once

#include <QFont>

namespace kit {

enum class TextStyle {
    largeTitle, title1, title2, title3, headline, body, callout, subheadline, footnote, caption1, caption2,
};

// The style's size (in the views' points) and weight.
qreal pointSize(TextStyle style);
QFont font(TextStyle style);

// The system font at a size given in the views' points (13 = the
// application font's size) and a weight.
QFont systemFont(qreal points, QFont::Weight weight = QFont::Normal);
// The same with a rounded design where one exists (falls back to the system font).
QFont roundedFont(qreal points, QFont::Weight weight = QFont::Normal);
// The monospaced system font.
QFont monospacedFont(qreal points, QFont::Weight weight = QFont::Normal);

}  // namespace kit
