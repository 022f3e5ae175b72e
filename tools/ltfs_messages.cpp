// The LTFS tools' own message lines, as every diagnosis of their output reads
// them.
#include <QRegularExpression>
#include <algorithm>

#include "ltfs_command_runner.h"
#include "text_format.h"

namespace {

// A message line: optional prefixes, the message ID, then a blank or the
// end of the line. No leading blank: an indented line is a listing's or a
// commit message's, not the tool's.
const QRegularExpression &messageLine()
{
    static const QRegularExpression re(QStringLiteral(
        "^(?:\\* )?"                                                     // bullet
        "(?:\\d{4}-\\d{2}-\\d{2}[ T]\\d{2}:\\d{2}:\\d{2}(?:[.,]\\d+)?"  // time stamp
        "(?:Z|[+-]\\d{2}:?\\d{2})?[ \\t]+)?"
        "(?:(?:ltfs|mkltfs|ltfsck)(?:\\[\\d+\\])?:[ \\t]+)?"             // tool name, process ID
        "(?:(?=[0-9a-f]*\\d)[0-9a-f]{1,16}[ \\t]+)?"                     // thread tag
        "(LTFS\\d{4,5}([A-Z]))(?:[ \\t]+(.*))?$"));
    return re;
}

bool wordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// `text` without its quoted spans: a quote that opens after a non-word
// character up to the same quote closing before one. An apostrophe inside a
// word ("drive's") opens nothing.
QString withoutQuoted(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool quote = c == u'\'' || c == u'"' || c == u'`';
        if (quote && (i == 0 || !wordCharacter(text[i - 1]))) {
            const QChar closing = c == u'`' ? QChar(u'\'') : c;
            qsizetype end = -1;
            for (qsizetype j = i + 1; j < text.size(); ++j)
                if ((text[j] == closing || text[j] == c) && (j + 1 == text.size() || !wordCharacter(text[j + 1]))) {
                    end = j;
                    break;
                }
            if (end > i) {
                i = end;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

QList<LTFSCommandRunner::ToolMessage> LTFSCommandRunner::toolMessages(const QString &output)
{
    QList<ToolMessage> messages;
    for (QString line : output.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const auto m = messageLine().match(line);
        if (m.hasMatch())
            messages.append({m.captured(1), m.captured(2).at(0), trimBlanks(m.captured(3))});
    }
    return messages;
}

bool LTFSCommandRunner::hasMessage(const QString &output, const QString &id)
{
    const auto messages = toolMessages(output);
    return std::any_of(messages.begin(), messages.end(), [&](const ToolMessage &m) { return m.id == id; });
}

QString LTFSCommandRunner::ownWords(const ToolMessage &message)
{
    QString text = message.text;
    if (const qsizetype value = text.indexOf(QLatin1String(" = ")); value >= 0)
        text.truncate(value);
    return withoutQuoted(text);
}
