// Small text helpers of the drive report and the support bundle.
#pragma once

#include <QDateTime>
#include <QString>

// The value with a fixed number of decimals and a point, whatever the locale.
QString fixedDecimal(double value, int decimals);

// ISO 8601 in UTC without fractions: "2026-12-13T08:15:42Z".
inline QString isoTimestamp(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}
