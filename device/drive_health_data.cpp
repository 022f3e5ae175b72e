/*
 * Turns the raw optional readings of a DriveHealthData into display texts and simple checks. Each
 * text method returns none when the readings it needs are absent, so callers can leave those cells
 * empty. The head-element methods share one table of the five reader and writer counters.
 * `hasHeadElementFault` decides whether there is anything to report, and `headFaultSummary` lists
 * only the non-zero entries, in the table's order.
 */
#include "drive_health_data.h"

#include <cstdio>

std::optional<QString> DriveHealthData::temperatureText() const
{
    // A reading of 255 counts as no reading, the same as an absent value. A reference of 255 or
    // more drops only the "(max …)" part.
    if (!temperatureCelsius || *temperatureCelsius == 255)
        return std::nullopt;
    char buf[48];
    if (referenceTemperatureCelsius && *referenceTemperatureCelsius < 255)
        std::snprintf(buf, sizeof buf, "%u°C (max %u°C)", unsigned(*temperatureCelsius),
                      unsigned(*referenceTemperatureCelsius));
    else
        std::snprintf(buf, sizeof buf, "%u°C", unsigned(*temperatureCelsius));
    return QString::fromUtf8(buf);
}

std::optional<QString> DriveHealthData::powerOnText() const
{
    if (!powerOnHours)
        return std::nullopt;
    const std::uint32_t h = *powerOnHours;
    char buf[32];
    // For example, 1000 hours gives 41 days and 16 remaining hours, so "41d 16h". Anything under
    // 24 hours gives "23h" and the like.
    if (h >= 24)
        std::snprintf(buf, sizeof buf, "%ud %uh", unsigned(h / 24), unsigned(h % 24));
    else
        std::snprintf(buf, sizeof buf, "%uh", unsigned(h));
    return QString::fromLatin1(buf);
}

std::optional<bool> DriveHealthData::serialNumbersDiffer() const
{
    // Empty strings count as missing, so two empty serial numbers give none rather than false.
    if (!mfgSerialNumber || !librarySerialNumber || mfgSerialNumber->isEmpty()
        || librarySerialNumber->isEmpty())
        return std::nullopt;
    return *mfgSerialNumber != *librarySerialNumber;
}

namespace {

struct HeadElement {
    std::optional<std::uint8_t> DriveHealthData::*field;
    const char *label;
};

// The order of this table sets the order of the parts in headFaultSummary.
const HeadElement kHeadElements[] = {
    {&DriveHealthData::openDataReaders, "Open rd: "},
    {&DriveHealthData::openServoReaders, "Open srv rd: "},
    {&DriveHealthData::shortedDataReaders, "Short rd: "},
    {&DriveHealthData::shortedServoReaders, "Short srv rd: "},
    {&DriveHealthData::openDataWriters, "Open wr: "},
};

}  // namespace

bool DriveHealthData::hasHeadElementFault() const
{
    for (const auto &e : kHeadElements)
        if ((this->*e.field).value_or(0) != 0)
            return true;
    return false;
}

std::optional<QString> DriveHealthData::headFaultSummary() const
{
    if (!hasHeadElementFault())
        return std::nullopt;
    QStringList parts;
    for (const auto &e : kHeadElements) {
        const unsigned count = (this->*e.field).value_or(0);
        if (count == 0)
            continue;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%s%u", e.label, count);
        parts << QString::fromLatin1(buf);
    }
    // The parts are joined with two spaces. For example, open data readers 2 and open writers 1
    // give "Open rd: 2  Open wr: 1".
    return parts.join(QStringLiteral("  "));
}
