// Helpers of the application tests (the system log capture and the settings
// folder are in support/qt_test_support.h).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "support/qt_test_support.h"

namespace korvane::test {

QString readText(const QString &path);
void writeText(const QString &path, const QByteArray &bytes);
// Sets the entry's own modification time (a link's, not its target's).
void setModified(const QString &path, const QDateTime &when);

}  // namespace korvane::test
