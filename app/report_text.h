// Small text and file helpers of the drive report and the support bundle.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "device/text.h"  // strictUtf8

// The value with a fixed number of decimals and a point, whatever the locale.
QString fixedDecimal(double value, int decimals);

// ISO 8601 in UTC without fractions: "2026-12-13T08:15:42Z".
inline QString isoTimestamp(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}

// Writes the bytes through a temporary file that then replaces `path`; the
// error's description when that fails.
std::optional<QString> writeFileReplacing(const QString &path, const QByteArray &bytes);
