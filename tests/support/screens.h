// Renderings of windows and sheets for people to look at: a widget (with an
// optional dialog drawn over its middle) saved as build/screens/NAME.png.
#pragma once

#include <QString>

class QWidget;

namespace korvane::test {

// Returns the path written.
QString saveScreen(QWidget *widget, const QString &name, QWidget *over = nullptr);

}  // namespace korvane::test
