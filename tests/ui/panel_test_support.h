// Drive records and renderings for the view tests.
#pragma once

#include <QString>
#include <memory>

#include "app/drive_manager.h"

class QWidget;

namespace korvane::test {

// A drive record as discovery makes it: an IBM half-height LTO-9 unless said
// otherwise, with the chassis type and position its serial number has in the
// test's settings.
TapeDriveRef makeDrive(const QString &serial = QStringLiteral("10WT000001"), int target = 3,
                       const QString &product = QStringLiteral("ULTRIUM-HH9"));

// Lays the widget out at its size and writes it to build/screens/<name>.png.
void renderToScreens(QWidget &widget, const QString &name);

}  // namespace korvane::test
