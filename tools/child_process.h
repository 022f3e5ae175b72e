// The machinery every outside tool run shares: the child environment, the
// output line reader and one supervised child process.
//
// A child is started by absolute path with an argument list (never through a
// shell), in a process group of its own, so that a time-out signals the child
// and everything it started. After the child has ended or been killed the
// pipes are read for at most RunnerTimings::drainGrace: a grandchild that
// keeps a pipe open cannot hold a run.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>
#include <sys/types.h>
#include <thread>

#include "command_result.h"

using LineCallback = std::function<void(const QString &line)>;

// The bytes one output line reader has gathered; written once, at the end of
// its stream, before the reader signals.
struct SendableBox {
    QByteArray value;
};

// Cuts the lines off one output stream as its pieces arrive. Each byte is
// looked at once for a line feed, however long a line grows before its line
// feed comes.
class LineSplitter {
public:
    // Appends a piece and hands every completed line that is not empty after
    // trimming to `onLine` (when set).
    void append(const char *data, qsizetype length, const LineCallback &onLine);
    // The text after the last line feed, trimmed.
    QString rest() const;
    // Bytes looked at for line feeds so far.
    qint64 bytesExamined() const { return examined_; }

private:
    QByteArray pending_;
    qint64 examined_ = 0;
};

// Reads `fd` to the end of the stream (or until `stopFd` becomes readable, then
// whatever is still available), calls `onLine` with every line that is not
// empty after trimming, keeps every byte in `box` and releases `done` once.
// Lines are cut at line feeds on the bytes and decoded as UTF-8 with
// replacement characters, so a character split between two reads arrives whole.
void outputLineReader(int fd, const LineCallback &onLine, SendableBox &box,
                      std::binary_semaphore &done, int stopFd = -1);

// Whether any process of the process group `group`, `except` aside, is
// still alive (a zombie does not count). Read from /proc; when that cannot be
// read, the answer is yes.
bool processGroupHasLiveMembers(pid_t group, pid_t except = -1);

// The environment of every child: exactly PATH, HOME, USER, LANG and TMPDIR.
// On the simulated chassis (KORVANE_SIM_DIR set) the simulator's variables
// KORVANE_SIM_DIR and KORVANE_TOOL_ROOT are passed along too, so the stand-in
// tools and korvane-ltocheck reach the same virtual drives.
QStringList childEnvironment();

// Decodes a stream as UTF-8 (replacement characters for invalid bytes) and
// trims white space and line ends at both ends.
QString decodeOutput(const QByteArray &bytes);

class ChildProcess {
public:
    enum class Output { Pipe, Null, IntoStandardOutput };

    struct Spec {
        Spec(QString program_, QStringList arguments_ = {}, QString workingDirectory_ = {})
            : program(std::move(program_)), arguments(std::move(arguments_)),
              workingDirectory(std::move(workingDirectory_))
        {
        }
        QString program;
        QStringList arguments;
        QString workingDirectory;         // empty: the application's own
        bool inheritEnvironment = false;  // false: childEnvironment()
        Output standardOutput = Output::Pipe;
        Output standardError = Output::Pipe;  // IntoStandardOutput: one pipe for both
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // False with the platform's description of the error when it cannot start.
    bool start(const Spec &spec, QString *errorText);

    pid_t pid() const { return pid_; }
    // Read ends of the pipes (-1 when not a pipe). The reader owns them after
    // takeStandardOutput()/takeStandardError().
    int takeStandardOutput();
    int takeStandardError();

    // True while the child has not ended (reaps it when it has).
    bool running();
    // Waits up to `timeout` for the child to end; true when it has ended.
    bool waitFor(std::chrono::milliseconds timeout);
    // Signals the child's process group.
    void signalGroup(int signal);
    // SIGTERM to the group; when the grace period ends, SIGKILL to the whole
    // group, whether or not the child itself has ended by then (unless no
    // process of the group is left); then reap (a child that cannot be reaped
    // at once is reaped in the background).
    void stop(std::chrono::milliseconds grace);
    // Leaves the child running; a background thread reaps it when it ends.
    void detach();

    // The exit status, or for a child ended by a signal the signal number
    // (or -1 when `signalAsMinusOne`); -1 when the status is unknown (the
    // child was detached or reaped elsewhere).
    std::int32_t exitCode(bool signalAsMinusOne = false) const;

private:
    void closeFds();
    // Whether the child has ended; unlike running() it does not reap it.
    bool hasExited() const;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool ended_ = false;
    bool statusKnown_ = false;
    int status_ = 0;
};

// One stream read by an output line reader on a thread of its own.
class StreamReader {
public:
    StreamReader() = default;
    ~StreamReader();
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;

    // Starts reading `fd` (the reader takes it); a no-op for fd < 0.
    void start(int fd, LineCallback onLine = {});
    // Waits until the stream has ended, at most `grace`; then stops reading
    // what a lingering grandchild might still write. Returns every byte read.
    QByteArray finish(std::chrono::milliseconds grace);

private:
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    SendableBox box_;
    std::binary_semaphore done_{0};
    bool joined_ = false;
    std::optional<std::jthread> thread_;
};

// A time-out in seconds as the runners take it; very long ones are capped so
// that clock arithmetic cannot overflow.
std::chrono::milliseconds secondsToDuration(double seconds);

// How a supervised run is bounded.
struct RunBounds {
    std::chrono::milliseconds deadline;   // from the launch
    std::chrono::milliseconds poll;
    std::chrono::milliseconds grace;      // between SIGTERM and SIGKILL
};

struct SupervisedOutcome {
    bool launched = false;
    QString launchError;   // the platform's description when not launched
    bool timedOut = false;
    std::int32_t exitCode = -1;  // -1 when not launched or timed out
    QByteArray standardOutput;
    QByteArray errorOutput;
};

// Starts the child, reads both pipes while it runs (lines to the callbacks),
// polls it until it ends or the deadline passes, then terminates and kills its
// group. `onTimeout` runs when the deadline has passed, before the signals.
SupervisedOutcome superviseRun(const ChildProcess::Spec &spec, const RunBounds &bounds,
                               bool signalAsMinusOne, const LineCallback &onOutLine = {},
                               const LineCallback &onErrLine = {},
                               const std::function<void()> &onTimeout = {});

// The CommandResult of a supervised run; `launchPrefix` precedes the launch
// failure description ("Failed to launch: ").
CommandResult toCommandResult(const SupervisedOutcome &o, const QString &launchPrefix);
