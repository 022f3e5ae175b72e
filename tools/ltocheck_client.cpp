// Cartridge memory and vital product data through korvane-ltocheck.
#include <QFile>
#include <QFileInfo>

#include "device/logging.h"
#include "itdt_command_runner.h"
#include "platform/paths.h"
#include "runner_timings.h"
#include "text_format.h"

namespace {

constexpr const char *kToolName = "korvane-ltocheck";
// Relative to the executable's folder, so the path becomes "<executable folder>/../share/korvane/"
// followed by the tool name.
constexpr const char *kResourceFolder = "/../share/korvane/";

// The platform path comes as a std::string and is decoded with Qt's file name encoding.
QString exeDir() { return QFile::decodeName(korvane::platform::executableDir().c_str()); }

// Returns -1 for any character that is not a hexadecimal digit; attributeValueFromDump then
// refuses the whole dump.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value bytes of a text attribute as the drive returned them, read from
// the reply that readattr prints before its value line ("    0000 - 0000
// 000D 0806 0200 ...", sixteen bytes a line): the attribute header at bytes
// 4 to 8, the value from byte 9. None when the lines are not there or do not
// add up to one text attribute.
std::optional<QByteArray> attributeValueFromDump(const QList<QByteArray> &lines)
{
    // Bytes from all dump lines are added up here, so each line's offset must match the count so
    // far.
    QByteArray reply;
    for (const QByteArray &line : lines) {
        // "    %04X - " then eight groups of two bytes, each group and blank 5 wide.
        if (line.size() < 13 || !line.startsWith("    ") || line.mid(8, 3) != " - ")
            continue;
        bool ok = false;
        // For example, a line that starts "    0010" must come when exactly 16 bytes have been
        // read. A gap or a repeated line refuses the whole dump.
        const int offset = line.mid(4, 4).toInt(&ok, 16);
        if (!ok || offset != reply.size())
            return std::nullopt;
        // 40 characters: eight groups of four hexadecimal digits, each followed by a blank.
        const QByteArray cells = line.mid(11, 40);
        for (int j = 0; j < 16; ++j) {
            // This gives where byte j starts: j=0 at 0, j=1 at 2, j=2 at 5, j=3 at 7, and j=15 at
            // 37. A short last line ends at the first blank cell or at the end of the text.
            const int at = (j / 2) * 5 + (j % 2) * 2;
            if (at + 2 > cells.size() || cells.mid(at, 2) == "  ")
                break;
            const int hi = hexDigit(cells[at]), lo = hexDigit(cells[at + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            reply.append(char(hi << 4 | lo));
        }
    }
    // Bytes 0 to 8 are the attribute header; anything shorter cannot be one attribute.
    if (reply.size() < 9)
        return std::nullopt;
    const auto byte = [&](int i) { return int(std::uint8_t(reply[i])); };
    // Only the low two bits of byte 6 are the format, and only formats 1 and 2 are accepted.
    const int format = byte(6) & 0x03;
    // A big-endian length: bytes 00 0D give 13, so the reply must hold at least 9 + 13 = 22 bytes.
    // Any bytes past the value are ignored.
    const int length = byte(7) << 8 | byte(8);
    if ((format != 1 && format != 2) || reply.size() < 9 + length)
        return std::nullopt;
    return reply.mid(9, length);
}

}  // namespace

std::optional<QString> ITDTCommandRunner::ltocheckURLBesideApp()
{
    // The executable's own folder (a build tree, an installation in one
    // folder), then the resource folder beside it.
    for (const QString &path : {exeDir() + u'/' + QLatin1String(kToolName),
                                exeDir() + QLatin1String(kResourceFolder) + QLatin1String(kToolName)})
        if (QFileInfo(path).isFile())
            return QFileInfo(path).absoluteFilePath();
    return std::nullopt;
}

QString ITDTCommandRunner::ltocheckURL()
{
    if (const auto beside = ltocheckURLBesideApp())
        return *beside;
    // The platform's tool path is returned without checking that the file exists.
    return QFile::decodeName(korvane::platform::toolPath(kLtocheckPath).c_str());
}

ITDTCommandRunner::VPDFields ITDTCommandRunner::fetchVPDFields(qint64 driveIndex)
{
    // Only looks beside the application. If the tool is only at the platform path, this logs "not
    // found" and returns empty fields.
    return fetchVPDFields(driveIndex, ltocheckURLBesideApp());
}

ITDTCommandRunner::VPDFields ITDTCommandRunner::fetchVPDFields(qint64 driveIndex,
                                                               const std::optional<QString> &tool)
{
    if (!tool) {
        qCCritical(lcItdt, "fetchVPDFields: korvane-ltocheck not found");
        return {};
    }
    // Keeps the application's environment. Standard error is not read, so it
    // goes nowhere rather than into a pipe that could fill up.
    ChildProcess::Spec spec{*tool, {QStringLiteral("readitdvpd"), QString::number(driveIndex)}};
    spec.inheritEnvironment = true;
    spec.standardError = ChildProcess::Output::Null;
    const auto &t = runnerTimings();
    const auto o = superviseRun(spec, {t.vpdDeadline, t.vpdPoll, t.vpdGrace}, false);
    // Only a failed launch returns empty fields. A run that timed out or exited nonzero still has
    // whatever it wrote parsed.
    if (!o.launched) {
        qCCritical(lcItdt, "fetchVPDFields: launch failed: %s", qUtf8Printable(o.launchError));
        return {};
    }
    const QString out = QString::fromUtf8(o.standardOutput);
    qCInfo(lcItdt, "readitdvpd[%lld]: exit=%d out=%lldch", (long long)driveIndex, o.exitCode,
           (long long)out.size());
    const VPDFields f = parseVPDOutput(out);
    const QString none = QStringLiteral("(none)");
    qCInfo(lcItdt, "ITD VPD[%lld]: P/N=%s mfg=%s", (long long)driveIndex,
           qUtf8Printable(f.partNumber.value_or(none)), qUtf8Printable(f.mfgDate.value_or(none)));
    return f;
}

ITDTCommandRunner::VPDFields ITDTCommandRunner::parseVPDOutput(const QString &text)
{
    VPDFields f;
    for (const QString &raw : text.split(u'\n')) {
        // The key is the text before the first '=', and the value is everything after it rejoined:
        // "a=b=c" gives the key "a" and the value "b=c".
        const QStringList pieces = raw.trimmed().split(u'=');
        if (pieces.size() < 2)
            continue;
        const QString value = replaceControlCharacters(pieces.mid(1).join(u'='));
        // An empty value is skipped and keeps any earlier value. A later non-empty line with the
        // same key overwrites it, and unknown keys are ignored.
        if (value.isEmpty())
            continue;
        const QString &key = pieces[0];
        if (key == QLatin1String("drive_pn"))
            f.partNumber = value;
        else if (key == QLatin1String("mfg_date"))
            f.mfgDate = value;
        else if (key == QLatin1String("drive_ec"))
            f.ec = value;
    }
    return f;
}

QHash<QString, qint64> ITDTCommandRunner::ltocheckDriveNumbers()
{
    // The tool beside the application if there is one, otherwise the platform path from
    // ltocheckURL.
    const QString tool = ltocheckURLBesideApp().value_or(ltocheckURL());
    ChildProcess::Spec spec{tool, {QStringLiteral("scan")}};
    spec.inheritEnvironment = true;
    spec.standardError = ChildProcess::Output::Null;
    const auto &t = runnerTimings();
    const auto o = superviseRun(spec, {t.vpdDeadline, t.vpdPoll, t.vpdGrace}, false);
    // A launch failure or a timeout gives an empty map. A finished run is parsed whatever its exit
    // code.
    if (!o.launched || o.timedOut) {
        qCWarning(lcItdt, "korvane-ltocheck scan did not run: %s", qUtf8Printable(o.launchError));
        return {};
    }
    return parseLtocheckScan(QString::fromUtf8(o.standardOutput));
}

QHash<QString, qint64> ITDTCommandRunner::parseLtocheckScan(const QString &text)
{
    QHash<QString, qint64> numbers;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = trimBlanks(raw);
        if (!line.startsWith(u'#'))
            continue;
        // For example, "#2 drive S/N:ABC123 rev" gives the number 2, which is the text between '#'
        // and the first blank, and the serial "ABC123", which is the text after the last " S/N:"
        // up to the next blank.
        const auto number = readInteger(line.mid(1).section(u' ', 0, 0));
        const qsizetype at = line.lastIndexOf(QLatin1String(" S/N:"));
        if (!number || at < 0)
            continue;
        const QString serial = trimBlanks(line.mid(at + 5).section(u' ', 0, 0));
        // The first line of a serial number wins; an empty one names no drive.
        if (!serial.isEmpty() && !numbers.contains(serial))
            numbers.insert(serial, *number);
    }
    return numbers;
}

std::optional<ITDTCommandRunner::MAMAttributes> ITDTCommandRunner::fetchMAMAttributes(qint64 driveIndex)
{
    // Unlike fetchVPDFields, this uses ltocheckURL and so falls back to the platform path.
    return fetchMAMAttributes(driveIndex, ltocheckURL());
}

std::optional<ITDTCommandRunner::MAMAttributes>
ITDTCommandRunner::fetchMAMAttributes(qint64 driveIndex, const QString &tool)
{
    qCInfo(lcItdt, "fetchMAMAttributes: drive %lld", (long long)driveIndex);
    // A missing tool gives none for the whole record. Once the tool exists, a record is always
    // returned, even if every attribute read fails and all its fields stay none.
    if (!QFileInfo::exists(tool)) {
        qCCritical(lcItdt, "korvane-ltocheck not found at %s — MAM unavailable", qUtf8Printable(tool));
        return std::nullopt;
    }
    MAMAttributes m;
    auto number = [&](std::optional<std::uint64_t> &field, quint16 id) {
        field = readUIntAttribute(id, driveIndex, tool);
    };
    auto text = [&](std::optional<QString> &field, quint16 id) {
        field = readStringAttribute(id, driveIndex, tool);
    };
    // One run at a time, in the record's field order.
    number(m.remainingCapacityGB, 0x0000);
    number(m.maximumCapacityGB, 0x0001);
    number(m.loadCount, 0x0003);
    number(m.formattedDensityCode, 0x0006);
    number(m.initCount, 0x0007);
    number(m.volumeChangeRef, 0x0009);
    text(m.lastLoadDriveSerial, 0x020A);
    number(m.lifetimeMBWritten, 0x0220);
    number(m.lifetimeMBRead, 0x0221);
    number(m.sessionMBWritten, 0x0222);
    number(m.sessionMBRead, 0x0223);
    text(m.manufacturer, 0x0400);
    text(m.mediumSerial, 0x0401);
    number(m.mediumDensityCode, 0x0405);
    text(m.manufactureDate, 0x0406);
    number(m.mamCapacityBytes, 0x0407);
    number(m.mediumType, 0x0408);
    text(m.appName, 0x0801);
    text(m.appVersion, 0x0802);
    text(m.userLabel, 0x0803);
    text(m.dateTimeLastWritten, 0x0804);
    text(m.barcode, 0x0806);
    text(m.owningHost, 0x0807);
    number(m.eodValidity, 0x0C00);
    number(m.tapeMotionMeters, 0x1100);
    number(m.mediumOptimizationVersion, 0x1011);
    return m;
}

std::optional<QByteArray> ITDTCommandRunner::readAttribute(quint16 id, qint64 driveIndex,
                                                        const QString &tool)
{
    // The ID is passed as four uppercase hexadecimal digits, so 0x020A becomes "0x020A".
    ChildProcess::Spec spec{tool, {QStringLiteral("readattr"), QString::number(driveIndex),
                                   cFormat("0x%04X", unsigned(id))}};
    spec.standardError = ChildProcess::Output::Null;
    const auto &t = runnerTimings();
    const auto o = superviseRun(spec, {t.attributeTimeout, t.attributePoll, t.boundedGrace}, false);
    // The exit code is not checked, so whatever a failed run wrote is still returned for parsing.
    if (!o.launched)
        return std::nullopt;
    if (o.timedOut) {
        qCCritical(lcItdt, "korvane-ltocheck readattr 0x%04X timed out", unsigned(id));
        return std::nullopt;
    }
    return o.standardOutput;
}

std::optional<quint64> ITDTCommandRunner::readUIntAttribute(quint16 id, qint64 driveIndex,
                                                            const QString &tool)
{
    const auto out = readAttribute(id, driveIndex, tool);
    return out ? parseUIntAttribute(QString::fromUtf8(*out)) : std::nullopt;
}

std::optional<QString> ITDTCommandRunner::readStringAttribute(quint16 id, qint64 driveIndex,
                                                              const QString &tool)
{
    const auto out = readAttribute(id, driveIndex, tool);
    return out ? parseStringAttribute(*out) : std::nullopt;
}

std::optional<quint64> ITDTCommandRunner::parseUIntAttribute(const QString &output)
{
    // The first line that starts "Value (uint" and contains "):" decides. If its value is empty,
    // the result is none, and otherwise it is whatever readUnsigned gives.
    for (const QString &line : output.split(u'\n')) {
        if (!line.startsWith(QLatin1String("Value (uint")))
            continue;
        const qsizetype close = line.indexOf(QLatin1String("):"));
        if (close < 0)
            continue;
        const QString value = trimBlanks(line.mid(close + 2));
        if (value.isEmpty())
            return std::nullopt;
        return readUnsigned(value);
    }
    return std::nullopt;
}

std::optional<QString> ITDTCommandRunner::parseStringAttribute(const QByteArray &output)
{
    const QByteArrayView prefix("Value (string):");
    const QList<QByteArray> lines = output.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (!line.startsWith(prefix))
            continue;
        QByteArrayView rest = QByteArrayView(line).sliced(prefix.size());
        // Only blanks and tabs are trimmed around the value, and this is done on the bytes before
        // any decoding.
        while (!rest.isEmpty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest = rest.sliced(1);
        while (!rest.isEmpty() && (rest.back() == ' ' || rest.back() == '\t'))
            rest.chop(1);
        // A value line that is not quoted is skipped, and the search goes on to later lines.
        if (!rest.startsWith('"') || !rest.endsWith('"'))
            continue;
        // The first quoted line decides; a lone quote holds nothing.
        if (rest.size() < 2)
            return std::nullopt;
        const QByteArrayView quoted = rest.sliced(1, rest.size() - 2);
        // The value's bytes as the drive returned them, from the reply printed
        // above the line: the quoted text has lost what follows a NUL (empty
        // quotes for a value that begins with one) and shows control
        // characters as escapes. Without that reply, the quoted bytes as they
        // stand (nothing in them is unescaped).
        const QByteArray value = attributeValueFromDump(lines.mid(0, i)).value_or(quoted.toByteArray());
        const QString text = cartridgeAttributeText(value);
        // A value that converts to empty text gives none, so a field never holds an empty string.
        if (text.isEmpty())
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}
