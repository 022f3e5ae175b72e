// ITDT test output: throughput rows and their summary, result file lists and
// firmware file names.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "itdt_command_runner.h"
#include "platform/firmware_container.h"
#include "text_format.h"

namespace {

// Compiled once and shared; splitting a throughput row at runs of white space also drops a
// trailing carriage return, so rows from CRLF output still give six clean words.
const QRegularExpression &whiteSpace()
{
    static const QRegularExpression re(QStringLiteral("\\s+"));
    return re;
}

// A floating-point number in full, C locale, no surrounding blanks.
std::optional<double> readDouble(const QString &word)
{
    // Padded or empty words are refused here, so a value only counts when the whole word is a
    // number.
    if (word.isEmpty() || word.trimmed() != word)
        return std::nullopt;
    const QByteArray bytes = word.toLatin1();
    char *end = nullptr;
    // The C locale keeps the decimal point a '.' whatever the process locale is. The end pointer
    // must reach the last byte, so "320.0MB" gives no value. strtod also accepts "nan" and "inf";
    // parseThroughputRow rejects those afterwards.
    const double v = strtod_l(bytes.constData(), &end, cNumericLocale());
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return v;
}

// Returns full paths built with dir.filePath. The suffix is taken after the last dot and
// lower-cased, so "A.DMP" and "log.tar.blz" both match.
QStringList filesWithExtensions(const QString &folder, std::initializer_list<const char *> exts)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    // Every entry whose name ends right, whatever kind of entry it is.
    QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList kept;
    for (const QString &name : names) {
        const QString ext = QFileInfo(name).suffix().toLower();
        for (const char *e : exts)
            if (ext == QLatin1String(e))
                kept << name;
    }
    // Sorting by case-sensitive code unit order puts "B.dmp" before "a.dmp". Because of this, the
    // order does not depend on the order in which the directory lists its entries.
    std::sort(kept.begin(), kept.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    QStringList paths;
    for (const QString &name : kept)
        paths << dir.filePath(name);
    return paths;
}

}  // namespace

std::optional<ITDTThroughputRow> ITDTCommandRunner::parseThroughputRow(const QString &line)
{
    // Example: "#3 yes 256 1024.0 3.2 320.0" splits into six words and gives run 3, compressible,
    // 256 KiB, 1024 MB, 3.2 s and 320 MB/s. A bare "#" is refused by the size check. The second
    // column is not checked: any word other than "yes" means not compressible.
    const QStringList w = line.split(whiteSpace(), Qt::SkipEmptyParts);
    if (w.size() != 6 || !w[0].startsWith(u'#') || w[0].size() < 2)
        return std::nullopt;
    const auto run = readInteger(w[0].mid(1));
    const auto block = readInteger(w[2]);
    const auto size = readDouble(w[3]);
    const auto elapsed = readDouble(w[4]);
    const auto rate = readDouble(w[5]);
    if (!run || !block || !size || !elapsed || !rate)
        return std::nullopt;
    // Figures of a real run are finite and never negative: "nan", "inf" or
    // "-250" make no row, so they never reach the log or the summary.
    const auto figure = [](double v) { return std::isfinite(v) && v >= 0; };
    if (*run < 0 || *block < 0 || !figure(*size) || !figure(*elapsed) || !figure(*rate))
        return std::nullopt;
    return ITDTThroughputRow{*run, w[1].toLower() == QLatin1String("yes"), *block, *size, *elapsed, *rate};
}

QList<ITDTThroughputRow> ITDTCommandRunner::parseThroughputRows(const QString &text)
{
    QList<ITDTThroughputRow> rows;
    // Lines that are not rows, such as headers and progress text, are skipped silently. The list
    // keeps the order in which rows appear in the output.
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
        if (const auto row = parseThroughputRow(line))
            rows.append(*row);
    return rows;
}

// A plain mean of the rates, not weighted by data size. An empty list gives 0, so the summary
// shows "0 MB/s" for a class with no runs.
double ITDTCommandRunner::averageDataRate(const QList<ITDTThroughputRow> &rows)
{
    if (rows.isEmpty())
        return 0;
    double sum = 0;
    for (const auto &r : rows)
        sum += r.dataRateMBs;
    return sum / double(rows.size());
}

QString ITDTCommandRunner::throughputSummary(const QList<ITDTThroughputRow> &rows,
                                             const QString &driveName)
{
    if (rows.isEmpty())
        return QStringLiteral("No throughput data recorded.");
    QList<ITDTThroughputRow> plain, compressed;
    // The peak starts from the first row's rate, so it needs no sentinel value; rates are never
    // negative anyway. Example: rows of 1024 MB and 2048 MB taking 300 s in all give "Total data:
    // 3.0 GB" and "Total time: 5.0 min".
    double peak = rows.front().dataRateMBs, data = 0, seconds = 0;
    for (const auto &r : rows) {
        (r.compressible ? compressed : plain).append(r);
        peak = std::max(peak, r.dataRateMBs);
        data += r.dataSizeMB;
        seconds += r.elapsedSeconds;
    }
    return QStringList{
        QStringLiteral("Drive: ") + driveName,
        QString(),
        cFormat("Uncompressed avg: %.0f MB/s", averageDataRate(plain)),
        cFormat("Compressed avg:   %.0f MB/s", averageDataRate(compressed)),
        cFormat("Peak rate:        %.0f MB/s", peak),
        cFormat("Total data:       %.1f GB", data / 1024.0),
        cFormat("Total time:       %.1f min", seconds / 60.0),
    }.join(u'\n');
}

QStringList ITDTCommandRunner::resultFiles(const QString &folder)
{
    return filesWithExtensions(folder, {"dmp", "blz"});
}

QStringList ITDTCommandRunner::blzFiles(const QString &folder)
{
    return filesWithExtensions(folder, {"blz"});
}

// ---- firmware file names ----------------------------------------------------

std::optional<ITDTCommandRunner::FirmwareFileInfo>
ITDTCommandRunner::parseFirmwareFileName(const QString &path)
{
    // Example: "LTO9_S9B0_sas_hh.fmrz" has base "LTO9_S9B0_sas_hh" and parts LTO9, S9B0, sas, hh.
    // Dots inside the base also separate parts, and parts after the fourth are ignored. Empty
    // parts still count toward the four, so "___" parses with blank fields. Those blank fields
    // then fail expectedProductID.
    const QString filename = QFileInfo(path).fileName();
    const qsizetype dot = filename.lastIndexOf(u'.');
    const QString base = dot >= 0 ? filename.left(dot) : filename;
    static const QRegularExpression separators(QStringLiteral("[_.]"));
    const QStringList parts = base.split(separators);
    if (parts.size() < 4)
        return std::nullopt;
    return FirmwareFileInfo{parts[0].toUpper(), parts[1].toUpper(), parts[2].toLower(),
                            parts[3].toLower(), filename};
}

std::optional<QString> ITDTCommandRunner::firmwareFileProblem(const QString &path)
{
    // The checks run from cheapest to costliest. The name and the model are checked before the
    // file is touched at all. The file's kind is checked before it is opened, and the container
    // before its version.
    const auto info = parseFirmwareFileName(path);
    if (!info)
        return QStringLiteral("The file name does not tell which drive the firmware is for (a firmware file is "
                              "named like LTO9_S9B0_sas_hh.fmrz).");
    if (!info->expectedProductID())
        return QStringLiteral("The file name names no drive model this firmware can be installed on (Targets: "
                              "Unknown).");
    // Only a regular file is read: a FIFO or a device at the path could block.
    if (!QFileInfo(path).isFile())
        return QStringLiteral("The file cannot be read: it is not a regular file.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The file cannot be read: ") + file.errorString() + u'.';
    // At most the header is read. A shorter file gives a shorter buffer; readFirmwareContainer
    // gets that buffer's length together with the full file size.
    const QByteArray header = file.read(qint64(korvane::platform::kFirmwareContainerHeaderSize));
    const auto container = korvane::platform::readFirmwareContainer(
        reinterpret_cast<const std::uint8_t *>(header.constData()), std::size_t(header.size()),
        std::uint64_t(file.size()));
    if (!container.usable())
        return QStringLiteral("The file is not a firmware container a drive takes: ")
               + replaceControlCharacters(QString::fromStdString(container.error)) + u'.';
    // The four version bytes are decoded as Latin-1 and their control characters are replaced
    // before any message shows them. The comparison ignores case, so "s9b0" in the name matches
    // "S9B0" in the container.
    const QString version = replaceControlCharacters(QString::fromLatin1(container.version.data(), 4));
    if (version.toUpper() != info->version.toUpper())
        return QStringLiteral("The file name says version ") + info->version + QStringLiteral(", but the file holds "
                                                                                              "version ")
               + version + u'.';
    return std::nullopt;
}

// LTOA maps to ULTRIUM-TDA whatever the form factor. Otherwise the form factor must be fh or hh.
// Example: LTO8 with fh gives "ULTRIUM-FH" plus the character '8', which is "ULTRIUM-FH8".
std::optional<QString> ITDTCommandRunner::FirmwareFileInfo::expectedProductID() const
{
    const QString gen = generation.toUpper();
    const QString ff = formFactor.toLower();
    if (gen == QLatin1String("LTOA"))
        return QStringLiteral("ULTRIUM-TDA");
    const bool fh = ff == QLatin1String("fh"), hh = ff == QLatin1String("hh");
    if (!fh && !hh)
        return std::nullopt;
    if (gen == QLatin1String("LTO9"))
        return fh ? QStringLiteral("ULTRIUM-TD9") : QStringLiteral("ULTRIUM-HH9");
    for (const char *g : {"LTO8", "LTO7", "LTO6"})
        if (gen == QLatin1String(g))
            return (fh ? QStringLiteral("ULTRIUM-FH") : QStringLiteral("ULTRIUM-HH")) + QChar(g[3]);
    return std::nullopt;
}

QStringList ITDTCommandRunner::FirmwareFileInfo::acceptedProductIDs() const
{
    const auto expected = expectedProductID();
    if (!expected)
        return {};
    QStringList ids{*expected};
    // Example: ULTRIUM-FH8 also accepts ULTRIUM-TD8. The full-height LTO9 ID already starts with
    // ULTRIUM-TD9, so it gains no second ID.
    if (expected->startsWith(QLatin1String("ULTRIUM-FH")))
        ids << QStringLiteral("ULTRIUM-TD") + expected->back();
    return ids;
}

QString ITDTCommandRunner::FirmwareFileInfo::targetDescription() const
{
    const QString gen = generation.toUpper();
    // For example, LTO8 becomes "LTO-8". Any form factor other than hh is described as
    // Full-Height, and any interface other than fcp as SAS.
    const QString g = gen == QLatin1String("LTOA")
                          ? QStringLiteral("LTO-10")
                          : QString(gen).replace(QLatin1String("LTO"), QLatin1String("LTO-"));
    const QString ff = formFactor.toLower() == QLatin1String("hh") ? QStringLiteral("Half-Height")
                                                                  : QStringLiteral("Full-Height");
    const QString bus = interface.toUpper() == QLatin1String("FCP") ? QStringLiteral("Fibre Channel")
                                                                   : QStringLiteral("SAS");
    return g + u' ' + ff + u' ' + bus;
}

std::optional<QString>
ITDTCommandRunner::FirmwareFileInfo::compatibilityWarning(const QString &driveProductID) const
{
    const auto expected = expectedProductID();
    if (!expected)
        return std::nullopt;
    // The expected IDs are all upper case, so upper-casing the trimmed drive ID makes the match
    // ignore case. A file with no expected ID gives no warning here; firmwareFileProblem reports
    // that case instead.
    const QString drive = trimBlanks(driveProductID).toUpper();
    if (acceptedProductIDs().contains(drive))
        return std::nullopt;
    return QStringLiteral("This file targets ") + targetDescription() + QStringLiteral(" drives (")
           + *expected + QStringLiteral(") but the selected drive is ") + drive + u'.';
}
