/*
 * Returns the non-empty lines of the chassis's tool call log, one argument list each, or an empty
 * list when the log cannot be opened.
 */
#include "tools_test_support.h"

#include <QFile>

namespace korvane::test {

QStringList toolCalls(const TestEnvironment &env)
{
    QFile f(QString::fromStdString(env.simDir() + "/tool-calls.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace korvane::test
