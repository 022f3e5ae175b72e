// Small text and file helpers of the drive report and the support bundle.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// The value with a fixed number of decimals and a point, whatever the locale.
QString fixedDecimal(double value, int decimals);

// ISO 8601 in UTC without fractions: "2026-12-13T08:15:42Z".
inline QString isoTimestamp(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}

// The bytes as UTF-8 text, or none when they are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray &bytes);

// Writes the bytes through a temporary file that then replaces `path`; the
// error's description when that fails.
std::optional<QString> writeFileReplacing(const QString &path, const QByteArray &bytes);
