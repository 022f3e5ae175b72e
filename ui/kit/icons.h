// The icon provider: every icon the views draw, keyed by the symbol names the
// views use ("trash", "chevron.down", "exclamationmark.triangle.fill", ...)
// and by the application's image names ("AppBanner", "Toolbar/Scan", ...).
// The artwork is our own SVG, bundled as Qt resources (ui/kit/icons/; a name
// "Toolbar/Scan" is the file "Toolbar_Scan.svg"), so icons look the same
// offscreen and on every desktop. Every icon is a template: it is drawn in
// the colour asked for ("currentColor" in the SVG), white details stay white.
//
//   button->setIcon(kit::icon("trash", kit::color(kit::SemanticColor::secondaryLabel)));
//   label->setPixmap(kit::pixmap("Toolbar/Eject", 22, tint, label->devicePixelRatioF()));
//
// Adding an icon: drop NAME.svg (24 x 24 view box) into ui/kit/icons/ and
// list it in ui/kit/icons.qrc.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kit {

// Whether an icon of that name is bundled.
bool hasIcon(const QString &name);

// The icon drawn in `tint` (its alpha is kept), `size` device-independent
// pixels high; as wide as the artwork's aspect asks. An unknown name gives a
// null pixmap (and a warning in the log once per name). Each name, size,
// colour and device pixel ratio is drawn once; later calls share that pixmap.
QPixmap pixmap(const QString &name, int size, const QColor &tint, qreal devicePixelRatio = 1.0);
// Width of the icon drawn `size` pixels high.
int iconWidth(const QString &name, int size);

// A QIcon of the tinted artwork, for buttons and actions (made once per name
// and colour).
QIcon icon(const QString &name, const QColor &tint);

}  // namespace kit
