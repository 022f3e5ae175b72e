// Display texts of cartridge memory values and sizes.
#include "itdt_command_runner.h"
#include "device/mam_attributes.h"
#include "text_format.h"

std::optional<int> MAMAttributes::remainingCapacityPercent() const
{
    if (!remainingCapacityGB || !maximumCapacityGB || *maximumCapacityGB == 0)
        return std::nullopt;
    // remaining * 100 / maximum without overflow: compare before multiplying.
    if (*remainingCapacityGB >= *maximumCapacityGB)
        return 100;
    const unsigned __int128 p = (unsigned __int128)(*remainingCapacityGB) * 100 / *maximumCapacityGB;
    return int(p > 100 ? 100 : p);
}

std::optional<QString> MAMAttributes::tapeMotionText() const
{
    if (!tapeMotionMeters)
        return std::nullopt;
    const double km = double(*tapeMotionMeters) / 1000.0;
    if (km >= 1)
        return cFormat("%.1fkm", km);
    return QString::number(*tapeMotionMeters) + QStringLiteral("m");
}

std::optional<QString> MAMAttributes::lastLoadDriveSerialText() const
{
    if (!lastLoadDriveSerial)
        return std::nullopt;
    const QString &s = *lastLoadDriveSerial;
    qsizetype i = 0;
    while (i < s.size() && s[i] == u' ')
        ++i;
    const qsizetype space = s.indexOf(u' ', i);
    if (space < 0)
        return s;
    const QString rest = trimBlanks(s.mid(space + 1));
    return rest.isEmpty() ? s : rest;
}

std::optional<QString> MAMAttributes::mediumTypeText() const
{
    if (!mediumType)
        return std::nullopt;
    switch (*mediumType) {
    case 0: return QStringLiteral("Data");
    case 1: return QStringLiteral("Cleaning");
    case 0x80: return QStringLiteral("WORM");
    default: return cFormat("0x%02llX", (unsigned long long)*mediumType);
    }
}

std::optional<QString> MAMAttributes::manufactureDateText() const
{
    if (!manufactureDate)
        return std::nullopt;
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QString &d = *manufactureDate;
    if (d.size() != 8)
        return d;
    const auto month = readInteger(d.mid(4, 2));
    if (!month || *month < 1 || *month > 12)
        return d;
    return d.mid(6, 2) + u' ' + QLatin1String(months[*month - 1]) + u' ' + d.left(4);
}

std::optional<QString> MAMAttributes::eodValidityText() const
{
    if (!eodValidity)
        return std::nullopt;
    switch (*eodValidity) {
    case 0: return QStringLiteral("Unknown");
    case 1: return QStringLiteral("Valid");
    case 2: return QStringLiteral("Invalid (power loss)");
    case 3: return QStringLiteral("Invalid (write error)");
    default: return cFormat("0x%04llX", (unsigned long long)*eodValidity);
    }
}

std::optional<QString> MAMAttributes::lastWrittenText() const
{
    if (!dateTimeLastWritten)
        return std::nullopt;
    const QString &t = *dateTimeLastWritten;
    if (t.size() != 12)
        return t;
    return t.left(4) + u'-' + t.mid(4, 2) + u'-' + t.mid(6, 2) + u' ' + t.mid(8, 2) + u':'
           + t.mid(10, 2);
}

QString ITDTCommandRunner::densityCodeName(std::uint8_t code)
{
    switch (code) {
    case 0x44: return QStringLiteral("LTO-3 (44h)");
    case 0x46: return QStringLiteral("LTO-4 (46h)");
    case 0x58: return QStringLiteral("LTO-5 (58h)");
    case 0x5A: return QStringLiteral("LTO-6 (5Ah)");
    case 0x5C: return QStringLiteral("LTO-7 (5Ch)");
    case 0x5D: return QStringLiteral("LTO-M8 (5Dh)");
    case 0x5E: return QStringLiteral("LTO-8 (5Eh)");
    case 0x60: return QStringLiteral("LTO-9 (60h)");
    case 0x62: return QStringLiteral("LTO-10 (62h)");
    case 0x63: return QStringLiteral("LTO-10P (63h)");
    default: return cFormat("0x%02X", unsigned(code));
    }
}

QString ITDTCommandRunner::capacityText(std::uint64_t mebibytes)
{
    const double terabytes = double(mebibytes) * 1048576.0 / 1e12;
    if (terabytes >= 1)
        return cFormat("%.2f TB", terabytes);
    const double gigabytes = double(mebibytes) * 0.0009765625;
    if (gigabytes >= 1)
        return cFormat("%.1f GB", gigabytes);
    return QString::number(mebibytes) + QStringLiteral(" MiB");
}

QString ITDTCommandRunner::dataSizeText(std::uint64_t megabytes)
{
    if (megabytes >= 1048576)
        return cFormat("%.1f TB", double(megabytes) / 1048576.0);
    if (megabytes >= 1024)
        return cFormat("%.0f GB", double(megabytes) / 1024.0);
    return QString::number(megabytes) + QStringLiteral(" MB");
}
