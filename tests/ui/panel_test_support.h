// Drive records for the panel tests.
#pragma once

#include <QString>

#include "app/drive_manager.h"

namespace korvane::test {

// A drive record as discovery makes it: an IBM half-height LTO-9 unless said
// otherwise, with the chassis type and position its serial number has in the
// test's settings.
TapeDriveRef makeDrive(const QString &serial = QStringLiteral("10WT000001"), int target = 3,
                         const QString &product = QStringLiteral("ULTRIUM-HH9"));

}  // namespace korvane::test
