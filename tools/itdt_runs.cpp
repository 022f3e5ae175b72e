// ITDT runs: the generic run, the device scan, test runs, Reset TDS and the
// firmware download.
#include <QFile>
#include <QRegularExpression>
#include <climits>
#include <cmath>

#include "device/logging.h"
#include "itdt_command_runner.h"
#include "platform/paths.h"
#include "runner_timings.h"
#include "text_format.h"

namespace {

using ms = std::chrono::milliseconds;


// The test run and the firmware download: both streams through line readers,
// a child ended by a signal counts as -1.
CommandResult streamingRun(const QStringList &arguments, const QString &workingDirectory,
                           const RunBounds &bounds, const LineCallback &onLine,
                           const char *launchLog, const std::function<void()> &onTimeout)
{
    ChildProcess::Spec spec{ITDTCommandRunner::programPath(), arguments, workingDirectory};
    // The same onLine receives the lines of both streams; the third argument is true here and in
    // resetTDS, while the generic run, and through it the scan, passes false.
    const auto o = superviseRun(spec, bounds, true, onLine, onLine, onTimeout);
    // launchLog is a printf-style format whose single %s takes the launch error; the result is
    // still built by toCommandResult below, with its own prefix.
    if (!o.launched)
        qCCritical(lcItdt, launchLog, qUtf8Printable(o.launchError));
    return toCommandResult(o, QStringLiteral("Failed to launch itdt: "));
}

QStringList resultFolderArguments(const QString &folder)
{
    // The one folder follows both -R and -LP; runTest and upgradeFirmware add the pair
    // unconditionally, resetTDS only for a non-empty folder.
    return {QStringLiteral("-R"), folder, QStringLiteral("-LP"), folder};
}

}  // namespace

QString ITDTCommandRunner::programPath()
{
    // toolPath maps the fixed kITDTPath through the platform layer, and decodeName turns its local
    // 8-bit result into a QString; the scan and every run start the program found here.
    return QFile::decodeName(korvane::platform::toolPath(kITDTPath).c_str());
}

CommandResult ITDTCommandRunner::run(const QStringList &arguments, const QString &workingDirectory,
                                     double timeoutSeconds)
{
    const auto &t = runnerTimings();
    ChildProcess::Spec spec{programPath(), arguments, workingDirectory};
    // The caller's seconds become a duration through secondsToDuration, while the poll interval
    // and grace come from the shared bounded timings; no line callback is given, so the output
    // comes back whole in the result, as scan reads it.
    return toCommandResult(
        superviseRun(spec, {secondsToDuration(timeoutSeconds), t.boundedPoll, t.boundedGrace}, false),
        QStringLiteral("Failed to launch: "));
}

// Accepts "tape", an optional '+', then decimal digits only: "tape12" gives 12, "tape+7" and
// "tape007" give 7, while "tape", "tape+", "tape-1" and "tape1a" give nullopt.
std::optional<int> ltfsDeviceNumber(const QString &tapeID)
{
    static const QLatin1String prefix("tape");
    if (!tapeID.startsWith(prefix))
        return std::nullopt;
    // A "+" may stand before the digits; a "-" never names a device.
    qsizetype digits = prefix.size();
    if (digits < tapeID.size() && tapeID[digits] == u'+')
        ++digits;
    if (digits == tapeID.size())
        return std::nullopt;
    // The 64-bit accumulator holds value * 10 + 9 for any value up to INT_MAX, so the check below
    // catches overflow before it happens: "tape2147483648" is rejected, "tape2147483647" is
    // accepted.
    std::int64_t value = 0;
    for (qsizetype i = digits; i < tapeID.size(); ++i) {
        const QChar c = tapeID[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > INT_MAX)
            return std::nullopt;
    }
    return int(value);
}

QList<ITDTScanResult> ITDTCommandRunner::scan()
{
    // The scan limit is kept in milliseconds; dividing by 1000 fits run's seconds parameter, which
    // converts it back.
    const CommandResult r = run({QStringLiteral("scan")}, {},
                                double(runnerTimings().itdtScanTimeout.count()) / 1000.0);
    // Any nonzero exit code gives an empty list; no partial output is parsed.
    if (r.exitCode != 0) {
        qCCritical(lcItdt, "itdt scan failed (exit %d): %s", r.exitCode,
                   qUtf8Printable(r.errorOutput));
        return {};
    }
    // When standard output is empty, the error stream is parsed in its place.
    return parseScanOutput(r.standardOutput.isEmpty() ? r.errorOutput : r.standardOutput);
}

QList<ITDTScanResult> ITDTCommandRunner::parseScanOutput(const QString &text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QList<ITDTScanResult> found;
    // "#0 tape0 - [PROD]-[FW1] S/N:123 H1-B0-T5-L0" yields tapeID "tape0", serial "123", productID
    // "PROD", firmware "FW1", hbtlAddress "H1-B0-T5-L0" and hbaIndex 1.
    for (const QString &piece : text.split(u'\n', Qt::SkipEmptyParts)) {
        // Serial numbers and names from the tool are stored and shown: no
        // control character of theirs goes along.
        const QString line = replaceControlCharacters(trimBlanks(piece));
        if (!line.startsWith(u'#'))
            continue;
        const QStringList words = line.split(whiteSpace, Qt::SkipEmptyParts);
        // A kept line starts with '#' after trimming and has at least five words, which also keeps
        // words[3] below in range.
        if (words.size() < 5)
            continue;
        const QString &device = words[1];
        if (!device.startsWith(QLatin1String("tape"))) {
            qCInfo(lcItdt, "itdt scan: skipping non-tape device: %s", qUtf8Printable(device));
            continue;
        }
        ITDTScanResult r;
        r.tapeID = device;
        bool haveSerial = false;
        for (const QString &w : words)
            if (w.startsWith(QLatin1String("S/N:"))) {
                r.serialNumber = w.mid(4);
                haveSerial = true;
                break;
            }
        // A tape line without an "S/N:" word is dropped silently, unlike a non-tape device, which
        // is logged.
        if (!haveSerial)
            continue;
        // The address word is the first that starts with 'H' and a digit, is at least ten
        // characters long and holds "-B", "-T" and "-L"; when none matches, hbtlAddress stays
        // empty.
        for (const QString &w : words)
            if (w.size() >= 10 && w[0] == u'H' && w[1].isDigit() && w.contains(QLatin1String("-B"))
                && w.contains(QLatin1String("-T")) && w.contains(QLatin1String("-L"))) {
                r.hbtlAddress = w;
                break;
            }
        // dash > 1 needs at least one character between 'H' and the first '-': "H12-B0-T0-L0"
        // reads "12"; an empty address or an unreadable number leaves hbaIndex as it was.
        if (const qsizetype dash = r.hbtlAddress.indexOf(u'-'); dash > 1)
            if (const auto v = readInteger(r.hbtlAddress.mid(1, dash - 1)))
                r.hbaIndex = *v;
        // Without "]-[" in the word, halves holds the whole word: productID is that word without
        // brackets and firmware stays empty.
        const QStringList halves = words[3].split(QLatin1String("]-["));
        auto strip = [](QString s) { return s.remove(u'[').remove(u']'); };
        r.productID = strip(halves[0]);
        r.firmware = halves.size() > 1 ? strip(halves[1]) : QString();
        qCInfo(lcItdt, "itdt scan: %s S/N:%s %s HBTL:%s", qUtf8Printable(r.tapeID),
               qUtf8Printable(r.serialNumber), qUtf8Printable(r.productID),
               qUtf8Printable(r.hbtlAddress));
        found.append(r);
    }
    return found;
}

CommandResult ITDTCommandRunner::runTest(const QString &command, const QString &device,
                                         const QString &resultsDirectory,
                                         const QStringList &arguments, double timeoutSeconds,
                                         const LineCallback &onOutputLine)
{
    const auto &t = runnerTimings();
    // The order is "-LL Errors", the result-folder pair, "-f", the device and the command, and
    // last the caller's extra arguments.
    const QStringList args = QStringList{QStringLiteral("-LL"), QStringLiteral("Errors")}
                             + resultFolderArguments(resultsDirectory)
                             + QStringList{QStringLiteral("-f"), device, command} + arguments;
    qCInfo(lcItdt, "itdt %s: %s", qUtf8Printable(command), qUtf8Printable(args.join(u' ')));
    const ms timeout = secondsToDuration(timeoutSeconds);
    return streamingRun(args, resultsDirectory, {timeout, t.itdtTestPoll, t.itdtTestGrace},
                        onOutputLine, "Failed to launch itdt: %s", [&] {
                            qCCritical(lcItdt, "itdt %s timed out after %fs",
                                       qUtf8Printable(command), double(timeout.count()) / 1000.0);
                        });
}

CommandResult ITDTCommandRunner::resetTDS(const QString &device, const QString &resultsDirectory)
{
    // Unlike runTest, Reset TDS uses "-ll c" and a fixed limit, resetTDSTimeout, instead of one
    // from the caller; the working directory is resultsDirectory even when it is empty.
    QStringList args{QStringLiteral("-ll"), QStringLiteral("c")};
    if (!resultsDirectory.isEmpty())
        args += resultFolderArguments(resultsDirectory);
    args << QStringLiteral("-f") << device << QStringLiteral("rmp");
    qCInfo(lcItdt, "itdt rmp: %s", qUtf8Printable(args.join(u' ')));
    // Like the test runs, a child ended by a signal reports -1.
    const auto &t = runnerTimings();
    ChildProcess::Spec spec{programPath(), args, resultsDirectory};
    return toCommandResult(superviseRun(spec, {t.resetTDSTimeout, t.boundedPoll, t.boundedGrace}, true),
                           QStringLiteral("Failed to launch: "));
}

CommandResult ITDTCommandRunner::upgradeFirmware(const QString &device, const QString &firmwareFile,
                                                 const QString &resultsDirectory,
                                                 const LineCallback &onOutputLine)
{
    const auto &t = runnerTimings();
    const QStringList args = QStringList{QStringLiteral("-ll"), QStringLiteral("c")}
                             + resultFolderArguments(resultsDirectory)
                             + QStringList{QStringLiteral("-f"), device, QStringLiteral("ucode"),
                                           firmwareFile};
    qCInfo(lcItdt, "itdt ucode: %s", qUtf8Printable(args.join(u' ')));
    // Bounded by firmwareDeadline with its own poll and grace; the timeout callback is empty, so
    // this call logs nothing of its own at the limit.
    return streamingRun(args, resultsDirectory, {t.firmwareDeadline, t.firmwarePoll, t.firmwareGrace},
                        onOutputLine, "Failed to launch itdt ucode: %s", {});
}
