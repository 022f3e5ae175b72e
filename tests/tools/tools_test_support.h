// Shared by the runner tests: the helper programs and shortened timings (the
// log capture is support/qt_test_support.h's SystemLogCapture).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "support/qt_test_support.h"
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

// Deadline of a run that hangs on purpose after printing a line: long enough
// for the child to have printed it on a loaded machine before it is stopped.
inline constexpr double kHangingRunTimeout = 3.0;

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

// The lines of a stand-in tool's call log (one argument list per line, the
// arguments separated by tabs).
QStringList toolCalls(const TestEnvironment &env);

}  // namespace korvane::test
