// ltfsck: consistency check, rollback points, verification, rollback and
// recovery, and the parsers of its output.
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>

#include "device/logging.h"
#include "ltfs_command_runner.h"
#include "runner_timings.h"
#include "text_format.h"

namespace {

const char *kConsistentMessages[] = {"LTFS16022I", "LTFS16086I"};
// ltfsck's own verdict of an inconsistent volume: it outweighs any other line.
constexpr const char *kInconsistentMessage = "LTFS16021E";
// The only option placed before the device by salvageRollbackPoints, where listIndexGenerations
// passes "-l"; the runs share nothing else but the device argument.
constexpr const char *kSalvageOption = "--salvage-rollback-points";
// parseGenerationLine looks for this only in the text from the first parenthesis on, so a marker
// in the time stamp part does not set isInitialIndex.
constexpr const char *kInitialIndexMarker = "<<Initial Index>>";
// A commit line that reads exactly this is still taken up by parseRollbackPoints, so it is not
// read as anything else, but it leaves commitMessage unset.
constexpr const char *kNoCommitMessage = "No commit message";
// Each character listed here ends a piece of a generation line's position text, and all other
// characters collect into pieces. A piece that readInteger rejects, such as a leftover letter of
// the marker, is dropped, so only the integers of the tail are kept, in order.
constexpr const char *kPositionSeparators = "(),-> <InidalexNw";

// Messages of the LTFS tools and their tape backends that end a run before
// the tape was read: the device could not be opened, reserved or locked.
const char *kOpenFailureMessages[] = {"LTFS16011E", "LTFS10004E", "LTFS12012E", "LTFS12014E", "LTFS12010E",
                                      "LTFS11004E"};
// The backends' lines that carry the system's error number of the open.
const char *kOpenErrnoMessages[] = {"LTFS30210I", "LTFS30810I", "LTFS30811I"};
// Messages that say the tape holds no LTFS volume: the mount's own lines for
// a medium that is not LTFS, and the library's lines for a tape without
// partitions (blank, or written by another program as one partition) and for
// a label that is not an LTFS one; and the words of such a message.
const char *kUnformattedMessages[] = {"LTFS14065E", "LTFS14062E", "LTFS17168E", "LTFS11176E"};
// Checked case-sensitively with contains against ownWords of each message, so these words inside a
// quoted span or after " = " do not count.
const char *kUnformattedWords[] = {"not appear to be LTFS", "not formatted"};
// Messages of an open that failed because another program holds the drive.
const char *kBusyMessages[] = {"LTFS12014E", "LTFS12010E", "LTFS11004E"};

// Exact, case-sensitive comparison of an ID with each entry; an ID not in the list, or an empty
// one, gives false.
template <std::size_t N>
bool isAny(const QString &id, const char *const (&ids)[N])
{
    return std::any_of(std::begin(ids), std::end(ids), [&](const char *m) { return id == QLatin1String(m); });
}

// Substring search, case-sensitive, for any of the phrases; one hit is enough.
template <std::size_t N>
bool saysAny(const QString &words, const char *const (&phrases)[N])
{
    return std::any_of(std::begin(phrases), std::end(phrases),
                       [&](const char *m) { return words.contains(QLatin1String(m)); });
}

// The system's error number of a failed open, as a positive number; none
// when no line carries one, or it is 0 or does not fit an int.
std::optional<int> openErrorNumber(const QList<LTFSCommandRunner::ToolMessage> &messages)
{
    // A signed integer in parentheses at the very end of the text, optionally followed by one full
    // stop and white space; for example "... failed (-16)." captures "-16".
    static const QRegularExpression number(QStringLiteral("\\((-?\\d+)\\)\\.?\\s*$"));
    // The first errno message that ends in such a number decides; later lines are never looked at,
    // even when this one gives none.
    for (const auto &message : messages) {
        if (!isAny(message.id, kOpenErrnoMessages))
            continue;
        const auto match = number.match(message.text);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qlonglong value = match.captured(1).toLongLong(&ok);
        constexpr qlonglong largest = std::numeric_limits<int>::max();
        // The lower bound is -INT_MAX, not INT_MIN, so that negating a kept value cannot overflow
        // int: -2147483648 is refused. Zero, or a number too long for qlonglong, also gives none.
        if (!ok || value == 0 || value > largest || value < -largest)
            return std::nullopt;
        // The sign is dropped, so "(-16)" and "(16)" both give 16, ready to compare with the errno
        // constants in deviceOpenFailure.
        return int(value < 0 ? -value : value);
    }
    return std::nullopt;
}

QString ltfsckProgram() { return LTFSCommandRunner::ltfsBasePath() + QStringLiteral("/ltfsck"); }

CommandResult runLtfsck(const QStringList &arguments, std::chrono::milliseconds timeout)
{
    // run takes its timeout in seconds as a double: a timeout of 90000 ms becomes 90.0.
    return LTFSCommandRunner::run(ltfsckProgram(), arguments, double(timeout.count()) / 1000.0);
}

QString n(qint64 v) { return QString::number(v); }

// The colon value after `marker`, trimmed; one final full stop removed.
std::optional<QString> valueAfter(const QString &line, qsizetype at, qsizetype markerLength)
{
    if (at < 0)
        return std::nullopt;
    // The value starts just past the marker. For example, colonValue on "Block size : 524288."
    // finds " : ", takes "524288." and removes the stop, giving "524288".
    QString v = replaceControlCharacters(trimBlanks(line.mid(at + markerLength)));
    // Only one final stop is removed, and the text is trimmed again after it: "x. ." gives "x.",
    // and "x.." gives "x.".
    if (v.endsWith(u'.')) {
        v.chop(1);
        v = trimBlanks(v);
    }
    // An empty value, including one that was only a full stop, gives none, so the caller's field
    // ends up unset.
    if (v.isEmpty())
        return std::nullopt;
    return v;
}

std::optional<QString> partitionID(const QString &line)
{
    // The value is taken from the first "ID = " up to the next comma or the end of the line.
    // Unlike valueAfter, an empty value here gives an empty string, not none.
    const qsizetype at = line.indexOf(QLatin1String("ID = "));
    if (at < 0)
        return std::nullopt;
    // 5 is the length of "ID = ".
    const qsizetype from = at + 5;
    const qsizetype comma = line.indexOf(u',', from);
    return replaceControlCharacters(trimBlanks(line.mid(from, comma < 0 ? -1 : comma - from)));
}

}  // namespace

// Standard output comes before standard error, joined by one newline. An empty stream is left out
// so that it adds no blank line, and two empty streams give an empty string.
QString LTFSCommandRunner::combinedOutput(const CommandResult &r)
{
    QStringList parts;
    if (!r.standardOutput.isEmpty())
        parts << r.standardOutput;
    if (!r.errorOutput.isEmpty())
        parts << r.errorOutput;
    return parts.join(u'\n');
}

// The inconsistent verdict wins: output that holds LTFS16021E and a consistent message is reported
// inconsistent. Output with neither is also false.
bool LTFSCommandRunner::reportsConsistentVolume(const QString &output)
{
    const auto messages = toolMessages(output);
    const auto says = [&](auto &&test) { return std::any_of(messages.begin(), messages.end(), test); };
    return !says([](const ToolMessage &m) { return m.id == QLatin1String(kInconsistentMessage); })
           && says([](const ToolMessage &m) { return isAny(m.id, kConsistentMessages); });
}

bool LTFSCommandRunner::recoverySucceeded(const QString &output, const CommandResult &result)
{
    // A clean exit that did not time out counts as success without reading the output.
    if (result.exitCode == 0 && !result.timedOut)
        return true;
    // Otherwise, a failed or timed-out run still counts as success when any consistent-volume
    // message appears. LTFS16021E is not consulted here, unlike in reportsConsistentVolume.
    const auto messages = toolMessages(output);
    return std::any_of(messages.begin(), messages.end(),
                       [](const ToolMessage &m) { return isAny(m.id, kConsistentMessages); });
}

// Gives a sentence for the user, or none for a clean run and for a failure that has none of the
// open-failure messages. Only standard error is searched.
std::optional<QString> LTFSCommandRunner::deviceOpenFailure(const CommandResult &result)
{
    if (result.exitCode == 0 && !result.timedOut)
        return std::nullopt;
    const auto messages = toolMessages(result.errorOutput);
    const auto any = [&](auto &&test) { return std::any_of(messages.begin(), messages.end(), test); };
    if (!any([](const ToolMessage &m) { return isAny(m.id, kOpenFailureMessages); }))
        return std::nullopt;
    const auto error = openErrorNumber(messages);
    // Matches case-insensitively in each message's own words, so text inside quotes, such as a
    // device path, or after " = " is ignored.
    const auto says = [&](const char *text) {
        return any([&](const ToolMessage &m) { return ownWords(m).contains(QLatin1String(text), Qt::CaseInsensitive); });
    };
    // The order of the checks sets the answer when several causes show. For example, an error
    // number of ENOENT together with a busy message ID still reports busy, because busy is tested
    // first.
    if (error == EBUSY || says("resource busy") || says("already reserved")
        || any([](const ToolMessage &m) { return isAny(m.id, kBusyMessages); }))
        return QStringLiteral("Another program is using the drive (device or resource busy).");
    if (error == ENODEV || error == ENXIO || error == ENOENT || says("no such device") || says("no such file"))
        return QStringLiteral("The drive is no longer attached (no such device).");
    if (error == EACCES || error == EPERM || says("permission denied") || says("operation not permitted"))
        return QStringLiteral("Permission to open the drive was denied.");
    // Any other nonzero error number is shown as it is; for example, 5 gives "(error 5)".
    if (error)
        return QStringLiteral("The drive could not be opened (error %1).").arg(*error);
    return QStringLiteral("The drive could not be opened.");
}

// The argument is raw output; its message lines are parsed first.
bool LTFSCommandRunner::reportsUnformattedMedium(const QString &messages)
{
    const auto lines = toolMessages(messages);
    return std::any_of(lines.begin(), lines.end(), [](const ToolMessage &m) {
        return isAny(m.id, kUnformattedMessages) || saysAny(ownWords(m), kUnformattedWords);
    });
}

std::optional<QString> LTFSCommandRunner::colonValue(const QString &line)
{
    // The first " : " is used, so a value that itself holds " : " is kept whole.
    return valueAfter(line, line.indexOf(QLatin1String(" : ")), 3);
}

std::optional<QString> LTFSCommandRunner::valueAfterEquals(const QString &line)
{
    // The last '=' is used, so "a = b = c" gives "c".
    return valueAfter(line, line.lastIndexOf(u'='), 1);
}

std::optional<LTFSCommandRunner::LtfsVolumeInfo> LTFSCommandRunner::parseVolumeInfo(const QString &text)
{
    LtfsVolumeInfo info;
    // Each matching line overwrites the field set by an earlier match. The if-chain tests the
    // labels in this order, so a line that holds two labels fills only the first one tested.
    for (const QString &line : text.split(u'\n')) {
        // The volume block ends where the index generations begin: their
        // commit messages are free text written by whoever wrote the tape,
        // and one reading "Volser (bar code) : …" is no bar code.
        if (parseGenerationLine(line))
            break;
        if (line.contains(QLatin1String("Volser (bar code)"))) {
            info.barcode = colonValue(line);
        } else if (line.contains(QLatin1String("Volume UUID"))) {
            info.volumeUUID = colonValue(line);
        } else if (line.contains(QLatin1String("Format time"))) {
            info.formatTime = colonValue(line);
        } else if (line.contains(QLatin1String("Block size"))) {
            // A Block size line without a value leaves blockSize as it was. With a value,
            // blockSize is set to whatever readInteger gives.
            if (const auto v = colonValue(line))
                info.blockSize = readInteger(*v);
        } else if (line.contains(QLatin1String("Compression"))) {
            // Any value that contains "Enabled" gives true and any other value gives false. A line
            // without a value sets the field back to none.
            const auto v = colonValue(line);
            info.compressionEnabled =
                v ? std::optional<bool>(v->contains(QLatin1String("Enabled"))) : std::nullopt;
        } else if (line.contains(QLatin1String("Index partition"))) {
            info.indexPartitionID = partitionID(line);
        } else if (line.contains(QLatin1String("Data partition"))) {
            info.dataPartitionID = partitionID(line);
        } else if (line.contains(QLatin1String("Medium Label"))) {
            info.mediumLabel = valueAfterEquals(line);
        }
    }
    // Block size, compression and the partition IDs alone do not make a volume. At least one of
    // the bar code, UUID, format time or medium label must have been found.
    if (!info.barcode && !info.volumeUUID && !info.formatTime && !info.mediumLabel)
        return std::nullopt;
    return info;
}

std::optional<LTFSCommandRunner::GenerationMatch>
LTFSCommandRunner::parseGenerationLine(const QString &rawLine)
{
    // After trimming, the line must start with a digit.
    const QString line = trimBlanks(rawLine);
    if (line.isEmpty() || !line[0].isDigit())
        return std::nullopt;
    // The first colon ends the generation number, so any colons in the time text that follows stay
    // in the rest.
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const auto generation = readInteger(line.left(colon));
    if (!generation)
        return std::nullopt;
    const QString rest = trimBlanks(line.mid(colon + 1));
    // The first '(' after the colon separates the time text from the positions. Without one, the
    // line is not a generation line.
    const qsizetype paren = rest.indexOf(u'(');
    if (paren < 0)
        return std::nullopt;
    GenerationMatch m;
    m.generation = *generation;
    m.dateTime = replaceControlCharacters(trimBlanks(rest.left(paren)));
    const QString tail = rest.mid(paren);
    // A marker found anywhere in the tail sets isInitialIndex, and the position numbers are still
    // required.
    m.isInitialIndex = tail.contains(QLatin1String(kInitialIndexMarker));

    const QString separators = QLatin1String(kPositionSeparators);
    QList<qint64> numbers;
    QString piece;
    auto flush = [&] {
        if (const auto v = readInteger(trimBlanks(piece)))
            numbers << *v;
        piece.clear();
    };
    for (QChar c : tail) {
        if (separators.contains(c))
            flush();
        else
            piece += c;
    }
    flush();
    // For example, the tail "(1, 30) -> (0, 12)" splits into 1, 30, 0 and 12: self is 1/30 and
    // back is 0/12. With only two or three numbers, the back fields keep their defaults, and fewer
    // than two rejects the line.
    if (numbers.size() < 2)
        return std::nullopt;
    m.selfPartition = numbers[0];
    m.selfPosition = numbers[1];
    if (numbers.size() >= 4) {
        m.backPartition = numbers[2];
        m.backPosition = numbers[3];
    }
    return m;
}

LTFSCommandRunner::LtfsckListResult LTFSCommandRunner::parseRollbackPoints(const QString &text,
                                                                           bool usedSalvage)
{
    LtfsckListResult result;
    result.volumeInfo = parseVolumeInfo(text);
    result.rawOutput = text;
    result.usedSalvage = usedSalvage;
    const QStringList lines = text.split(u'\n');
    // i is advanced inside the loop by the number of lines each rollback point takes up.
    for (qsizetype i = 0; i < lines.size();) {
        const auto match = parseGenerationLine(lines[i]);
        if (!match) {
            ++i;
            continue;
        }
        RollbackPoint p;
        // A fresh random ID each time, so parsing the same text twice gives points with different
        // IDs.
        p.id = QUuid::createUuid();
        p.generation = match->generation;
        p.dateTime = match->dateTime;
        p.selfPartition = match->selfPartition;
        p.selfPosition = match->selfPosition;
        p.backPartition = match->backPartition;
        p.backPosition = match->backPosition;
        p.isInitialIndex = match->isInitialIndex;
        qsizetype next = i + 1;
        if (next < lines.size()) {
            const QString stamp = trimBlanks(lines[next]);
            // The optional line after a generation line counts as its UTC stamp only if it is in
            // parentheses and contains a '-'.
            if (stamp.startsWith(u'(') && stamp.endsWith(u')') && stamp.contains(u'-')) {
                p.dateTimeUTC = replaceControlCharacters(stamp.mid(1, stamp.size() - 2));
                ++next;
            }
        }
        if (next < lines.size()) {
            const QString commit = trimBlanks(lines[next]);
            // The next line is the commit message unless it is empty, starts with "---", mentions
            // LTFS, or is itself a generation line. Such a line is left for the loop to read
            // again.
            if (!commit.isEmpty() && !commit.startsWith(QLatin1String("---"))
                && !commit.contains(QLatin1String("LTFS")) && !parseGenerationLine(commit)) {
                ++next;
                if (commit != QLatin1String(kNoCommitMessage))
                    p.commitMessage = replaceControlCharacters(commit);
            }
        }
        result.rollbackPoints.append(p);
        // The loop resumes after the lines taken up, so a stamp or commit line is never tried as a
        // generation line.
        i = next;
    }
    return result;
}

LTFSCommandRunner::ConsistencyCheckResult LTFSCommandRunner::checkConsistency(const QString &device)
{
    qCInfo(lcLtfs, "ltfsck: checking consistency on device %s", qUtf8Printable(device));
    ConsistencyCheckResult r;
    // Only the device is passed. The verdict comes from the messages, not from the exit code.
    r.commandResult = runLtfsck({device}, runnerTimings().checkTimeout);
    r.combinedOutput = combinedOutput(r.commandResult);
    r.volumeInfo = parseVolumeInfo(r.combinedOutput);
    r.isConsistent = reportsConsistentVolume(r.combinedOutput);
    return r;
}

std::pair<CommandResult, LTFSCommandRunner::LtfsckListResult>
LTFSCommandRunner::listRollbackPoints(const QString &device)
{
    // At most two runs. When the salvage run happens, its result and its parse replace the first
    // run's result entirely.
    auto first = listIndexGenerations(device);
    if (!salvageMayHelp(first.first))
        return first;
    return salvageRollbackPoints(device, first.first);
}

std::pair<CommandResult, LTFSCommandRunner::LtfsckListResult>
LTFSCommandRunner::listIndexGenerations(const QString &device)
{
    qCInfo(lcLtfs, "ltfsck: listing rollback points on device %s", qUtf8Printable(device));
    const CommandResult first = runLtfsck({QStringLiteral("-l"), device},
                                          runnerTimings().listTimeout);
    return {first, parseRollbackPoints(combinedOutput(first), false)};
}

bool LTFSCommandRunner::salvageMayHelp(const CommandResult &listRun)
{
    // A clean run needs no salvage. Any other run, a timeout included, may use it unless it failed
    // to open the device.
    if (listRun.exitCode == 0 && !listRun.timedOut)
        return false;
    // A device that cannot be opened is not a tape without its end of data.
    return !deviceOpenFailure(listRun);
}

std::pair<CommandResult, LTFSCommandRunner::LtfsckListResult>
LTFSCommandRunner::salvageRollbackPoints(const QString &device, const CommandResult &listRun)
{
    // The log shows the exit code of the failed list run; the salvage run uses its own, separate
    // timeout.
    qCCritical(lcLtfs, "ltfsck -l failed (exit %d), retrying with --salvage-rollback-points",
               listRun.exitCode);
    const CommandResult salvage = runLtfsck({QLatin1String(kSalvageOption), device},
                                            runnerTimings().salvageTimeout);
    // The parse is marked as coming from the salvage run.
    return {salvage, parseRollbackPoints(combinedOutput(salvage), true)};
}

CommandResult LTFSCommandRunner::verifyGeneration(qint64 generation, const QString &device)
{
    qCInfo(lcLtfs, "ltfsck: verifying generation %lld on device %s", (long long)generation,
           qUtf8Printable(device));
    // Arguments in order: -g, the generation number, -n, then the device. The raw result is
    // returned without any parsing.
    return runLtfsck({QStringLiteral("-g"), n(generation), QStringLiteral("-n"), device},
                     runnerTimings().verifyTimeout);
}

CommandResult LTFSCommandRunner::rollback(qint64 generation, const QString &device, bool eraseHistory)
{
    // eraseHistory picks -j, otherwise -k; either one follows -r in the argument list.
    const QString option = eraseHistory ? QStringLiteral("-j") : QStringLiteral("-k");
    qCInfo(lcLtfs, "ltfsck: rolling back to generation %lld on device %s (%s)",
           (long long)generation, qUtf8Printable(device), qUtf8Printable(option));
    return runLtfsck({QStringLiteral("-g"), n(generation), QStringLiteral("-r"), option,
                      device},
                     runnerTimings().rollbackTimeout);
}

CommandResult LTFSCommandRunner::runRecovery(const QString &device, const QString &flag,
                                             const char *logMessage)
{
    // logMessage is a printf-style format that takes exactly one %s, filled with the device.
    qCInfo(lcLtfs, logMessage, qUtf8Printable(device));
    return runLtfsck({flag, device}, runnerTimings().recoveryTimeout);
}

CommandResult LTFSCommandRunner::deepRecovery(const QString &device)
{
    // Both recovery modes share the recovery timeout and differ only in their flag.
    return runRecovery(device, QStringLiteral("-z"), "ltfsck: deep recovery on device %s");
}

CommandResult LTFSCommandRunner::fullRecovery(const QString &device)
{
    return runRecovery(device, QStringLiteral("-f"), "ltfsck: full recovery on device %s");
}
