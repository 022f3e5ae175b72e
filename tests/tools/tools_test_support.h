// Shared by the runner tests: the helper programs, shortened timings and a
// capture of the runners' log lines.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <string>

#include "support/test_env.h"
#include "tools/runner_timings.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace korvane::test {

inline QString helperPath()
{
    return QString::fromStdString(builtProgram("korvane-test-child"));
}

inline QString hexArg(const std::string &bytes)
{
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex());
}

// Timings short enough for tests, installed for the life of the object.
class ShortTimings {
public:
    // `adjust` shortens further what one test needs.
    explicit ShortTimings(const std::function<void(RunnerTimings &)> &adjust = {})
    {
        RunnerTimings t;
        t.boundedPoll = t.mountPoll = t.formatPoll = t.itdtTestPoll = t.firmwarePoll =
            std::chrono::milliseconds(20);
        t.boundedGrace = t.mountGrace = t.formatGrace = t.itdtTestGrace = t.firmwareGrace =
            t.vpdGrace = std::chrono::milliseconds(200);
        t.drainGrace = std::chrono::milliseconds(300);
        if (adjust)
            adjust(t);
        setRunnerTimingsForTesting(t);
    }
    ~ShortTimings() { setRunnerTimingsForTesting(RunnerTimings{}); }
};

// Collects the lines written to the runners' log categories.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &);
    QtMessageHandler previous_ = nullptr;
};

// The lines of a stand-in tool's call log (one argument list per line, the
// arguments separated by tabs).
QStringList toolCalls(const TestEnvironment &env);

}  // namespace korvane::test
