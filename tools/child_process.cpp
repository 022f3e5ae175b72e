/*
 * Starts external programs with posix_spawn, each in a process group of its own, reads their
 * output on reader threads, waits for them against a deadline and stops the whole group when time
 * runs out. ChildProcess owns the child's ID, the read ends of its pipes and a process descriptor
 * where the kernel offers one. Each StreamReader runs outputLineReader on a thread of its own.
 * That reader feeds a LineSplitter for trimmed lines and collects every byte. superviseRun drives
 * them in order: start the child, hand its pipes to two readers, wait until exit or deadline, then
 * finish the readers and take the exit code.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "runner_timings.h"

// Passed to posix_spawn as the child's environment only when the spec asks to inherit the
// application's environment.
extern char **environ;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Once told to stop, a reader takes at most this many more reads, so a
// grandchild that keeps writing cannot hold it either.
constexpr int kFinalReads = 16;
// Step of the wait loop where the kernel offers no process descriptor.
constexpr std::chrono::milliseconds kWaitStep{10};

// Non-blocking reads let readAvailable drain everything that is ready and return at EAGAIN instead
// of stalling the reader thread.
void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is available without blocking, at most `maxChunks` reads;
// false at the end of the stream.
bool readAvailable(int fd, QByteArray &all, LineSplitter &lines, const LineCallback &onLine,
                   int maxChunks = std::numeric_limits<int>::max())
{
    // The 64 KiB buffer lives on the reader thread's stack for each call.
    char buf[kReadChunk];
    for (int chunk = 0; chunk < maxChunks; ++chunk) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            all.append(buf, n);
            lines.append(buf, n, onLine);
            continue;
        }
        // An interrupted read is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // A read of zero bytes or a real error both return false, which ends the reader's loop.
        return false;  // end of stream or a read error
    }
    return true;
}

// encodeName gives the local 8-bit file-name encoding that exec expects.
std::vector<std::string> toStrings(const QStringList &list)
{
    std::vector<std::string> out;
    out.reserve(std::size_t(list.size()));
    for (const QString &s : list)
        out.push_back(QFile::encodeName(s).toStdString());
    return out;
}

// The pointers point into `strings`, so that vector must stay alive and unchanged until the spawn.
// The trailing null ends argv and envp.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (auto &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A process that ignores SIGCHLD (a disposition inherited across exec) has
// its children reaped by the kernel, and their exit statuses are lost.
void keepExitStatuses()
{
    // The disposition is only queried here. It is reset only when it is SIG_IGN, so an installed
    // handler is left alone.
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGCHLD, &standard, nullptr);
    }
}

}  // namespace

// Scans /proc for a process whose group is `group`, skipping `except`. When /proc cannot be opened
// it answers true, so callers keep treating the group as alive. Zombie ('Z') and dead ('X')
// processes do not count.
bool processGroupHasLiveMembers(pid_t group, pid_t except)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return true;
    bool found = false;
    while (const dirent *e = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Entries that are not wholly numeric, such as "self", leave `end` off the terminator and
        // are skipped.
        if (*end || pid <= 0 || pid == except)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        // A process that exited between readdir and open is skipped.
        if (fd < 0)
            continue;
        char stat[512];
        // At most 511 bytes are read, leaving room for the terminator written below.
        const ssize_t n = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        // "pid (comm) state ppid pgrp ...": the name may hold anything, so
        // the fields are read after its last parenthesis.
        const char *after = std::strrchr(stat, ')');
        char state = 0;
        long ppid = 0, pgrp = 0;
        // Because the search uses the last ')', a name like "a) b" still parses. The three fields
        // after it are state, parent and group.
        if (after && std::sscanf(after + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == group
            && state != 'Z' && state != 'X') {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

void LineSplitter::append(const char *data, qsizetype length, const LineCallback &onLine)
{
    // Only the new bytes are searched: what was pending holds no line feed.
    qsizetype from = pending_.size();
    pending_.append(data, length);
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = pending_.indexOf('\n', from);
        // Counts only the bytes scanned in this pass: up to and including the line feed, or to the
        // end when there is none. For example, pending "ab" plus "c\nd" adds 2, then 1, for 3 new
        // bytes in all.
        examined_ += (nl >= 0 ? nl + 1 : pending_.size()) - from;
        if (nl < 0)
            break;
        if (onLine) {
            // Trimming drops a carriage return before the line feed, and blank lines are not
            // reported.
            const QString line = QString::fromUtf8(pending_.constData() + start, nl - start).trimmed();
            if (!line.isEmpty())
                onLine(line);
        }
        start = from = nl + 1;
    }
    // Only the text after the last line feed is kept, so pending_ never holds a line feed.
    pending_.remove(0, start);
}

QString LineSplitter::rest() const
{
    return QString::fromUtf8(pending_).trimmed();
}

void outputLineReader(int fd, const LineCallback &onLine, SendableBox &box,
                      std::binary_semaphore &done, int stopFd)
{
    QByteArray all;
    LineSplitter pending;
    setNonBlocking(fd);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // With no stop descriptor only the output is polled. The reader then ends only at end of
        // stream or on an error.
        const int r = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The stop request wins over pending data: at most kFinalReads more reads, then the loop
        // ends even if output keeps coming.
        if (stopFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            readAvailable(fd, all, pending, onLine, kFinalReads);
            break;
        }
        // Any event, including hang-up or error, triggers a read. The read's end-of-stream result
        // is what ends the loop.
        if (fds[0].revents && !readAvailable(fd, all, pending, onLine))
            break;
    }
    // A last line without a line feed is still delivered.
    if (onLine) {
        const QString rest = pending.rest();
        if (!rest.isEmpty())
            onLine(rest);
    }
    // The bytes are stored before the release, so finish sees them once it acquires the semaphore.
    box.value = std::move(all);
    done.release();
}

QStringList childEnvironment()
{
    using korvane::platform::envOr;
    // The child gets a fixed, minimal environment. Only HOME, USER and LANG come from the
    // application.
    QStringList env{
        QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"),
        QStringLiteral("HOME=") + QFile::decodeName(korvane::platform::homeFolder().c_str()),
        QStringLiteral("USER=") + QFile::decodeName(envOr("USER", "root").c_str()),
        QStringLiteral("LANG=") + QFile::decodeName(envOr("LANG", "en_US.UTF-8").c_str()),
        QStringLiteral("TMPDIR=/tmp"),
    };
    const std::string simDir = envOr("KORVANE_SIM_DIR", "");
    // The tool root is passed on only together with a simulation folder.
    if (!simDir.empty()) {
        env << QStringLiteral("KORVANE_SIM_DIR=") + QFile::decodeName(simDir.c_str());
        const std::string toolRoot = envOr("KORVANE_TOOL_ROOT", "");
        if (!toolRoot.empty())
            env << QStringLiteral("KORVANE_TOOL_ROOT=") + QFile::decodeName(toolRoot.c_str());
    }
    return env;
}

QString decodeOutput(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).trimmed();
}

// ---------------------------------------------------------------------------

ChildProcess::~ChildProcess()
{
    // A child still running is not killed here. It is handed to a thread that reaps it, and its
    // status is lost.
    if (pid_ > 0 && !ended_ && running())
        detach();
    closeFds();
}

void ChildProcess::closeFds()
{
    // Closes the process descriptor and any pipe end not taken. -1 marks a closed descriptor.
    for (int *fd : {&pidfd_, &out_, &err_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

bool ChildProcess::start(const Spec &spec, QString *errorText)
{
    // Must run before the spawn so that the child's status can still be collected by waitpid.
    keepExitStatuses();
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // The standard-output pipe is also needed when standard error is merged into it.
    const bool needOut = spec.standardOutput == Output::Pipe
                         || spec.standardError == Output::IntoStandardOutput;
    if ((needOut && ::pipe2(outPipe, O_CLOEXEC) != 0)
        || (spec.standardError == Output::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        // errno is saved first because the close calls below may overwrite it.
        const int e = errno;
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0)
                ::close(fd);
        if (errorText)
            *errorText = QString::fromLocal8Bit(std::strerror(e));
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input always reads from /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (needOut)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (spec.standardError == Output::Pipe)
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    else if (spec.standardError == Output::IntoStandardOutput)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray dir = QFile::encodeName(spec.workingDirectory);
    if (!spec.workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());

    // Its own process group, default signal dispositions and an empty mask,
    // whatever the application ignores or blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK
                                        | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child the leader of a new group whose ID equals its pid, which is what
    // kill(-pid_) in signalGroup and stop relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    const QByteArray program = QFile::encodeName(spec.program);
    // argv[0] is the program path itself.
    std::vector<std::string> argStrings = toStrings(QStringList{spec.program} + spec.arguments);
    std::vector<char *> argv = pointers(argStrings);
    std::vector<std::string> envStrings;
    std::vector<char *> envp;
    if (!spec.inheritEnvironment) {
        envStrings = toStrings(childEnvironment());
        envp = pointers(envStrings);
    }

    pid_t pid = -1;
    // The error number comes back from posix_spawn rather than through errno, hence strerror(rc)
    // below.
    const int rc = posix_spawn(&pid, program.constData(), &actions, &attr, argv.data(),
                               spec.inheritEnvironment ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent closes its write ends whether or not the spawn worked. Readers then see end of
    // stream once the child and its descendants close theirs.
    for (int fd : {outPipe[1], errPipe[1]})
        if (fd >= 0)
            ::close(fd);
    if (rc != 0) {
        for (int fd : {outPipe[0], errPipe[0]})
            if (fd >= 0)
                ::close(fd);
        if (errorText)
            *errorText = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    pid_ = pid;
    ended_ = false;
    statusKnown_ = false;
    out_ = needOut ? outPipe[0] : -1;
    err_ = errPipe[0];
    // This yields -1 when the kernel has no pidfd_open. waitFor then falls back to its sleep loop.
    pidfd_ = int(::syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// The caller now owns the descriptor. closeFds will no longer close it.
int ChildProcess::takeStandardOutput()
{
    const int fd = out_;
    out_ = -1;
    return fd;
}

int ChildProcess::takeStandardError()
{
    const int fd = err_;
    err_ = -1;
    return fd;
}

// Reaps without blocking and records the status. A result of 0 means still running. Any error
// other than EINTR marks the child ended with no known status, so exitCode then gives -1.
bool ChildProcess::running()
{
    if (pid_ <= 0 || ended_)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        ended_ = true;
        statusKnown_ = true;
        status_ = status;
        return false;
    }
    if (r < 0 && errno != EINTR) {
        ended_ = true;  // not ours to wait for any more
        return false;
    }
    return true;
}

bool ChildProcess::waitFor(std::chrono::milliseconds timeout)
{
    if (!running())
        return true;
    // The process descriptor becomes readable when the child exits. The poll waits out the
    // remaining time once, restarting only on EINTR, and running() then reaps.
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // Remaining time is clamped at zero, so a passed deadline makes a single non-blocking
            // poll.
            const int r = ::poll(&p, 1, int(std::max<std::int64_t>(0, left.count())));
            if (r < 0 && errno == EINTR)
                continue;
            break;
        }
        return !running();
    }
    // Without a descriptor the child is checked every kWaitStep until the deadline.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(kWaitStep);
    }
    return true;
}

void ChildProcess::signalGroup(int signal)
{
    if (pid_ > 0 && !ended_)
        ::kill(-pid_, signal);
}

bool ChildProcess::hasExited() const
{
    siginfo_t info{};
    // WNOWAIT only peeks, leaving the child unreaped so its ID stays reserved. A failure other
    // than EINTR counts as exited. si_pid stays 0 while it runs.
    if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid == pid_;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return;
    // Once reaped, the child's ID names its group only while a member lives.
    if (ended_ && !processGroupHasLiveMembers(pid_, -1))
        return;
    ::kill(-pid_, SIGTERM);
    // The child is not reaped before the group's SIGKILL: while it is a
    // zombie, no other process can take its ID as a group ID. The wait ends
    // early only when no process of the group is left alive.
    const auto until = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < until) {
        // Leaves early once the child has exited and no other member of its group, the child
        // excluded, is still alive.
        if ((ended_ || hasExited()) && !processGroupHasLiveMembers(pid_, pid_))
            break;
        // Sleeps at most kWaitStep or the remaining time plus 1 ms, so the final sleep is never
        // zero.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            kWaitStep, std::chrono::duration_cast<std::chrono::milliseconds>(
                           until - std::chrono::steady_clock::now() + std::chrono::milliseconds(1))));
    }
    ::kill(-pid_, SIGKILL);
    // If the child is not reaped within reapGrace, a thread is left to wait for it.
    if (!ended_ && !waitFor(runnerTimings().reapGrace))
        detach();
}

void ChildProcess::detach()
{
    if (pid_ <= 0 || ended_)
        return;
    const pid_t pid = pid_;
    // The thread blocks in waitpid until the child ends. Its status is not recorded, so exitCode
    // stays -1.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    ended_ = true;
}

// Gives -1 when no status is known. Otherwise it gives the exit status, or for a signal death the
// signal number, or -1 when signalAsMinusOne is set. For example, SIGKILL gives 9 without the
// flag.
std::int32_t ChildProcess::exitCode(bool signalAsMinusOne) const
{
    if (!statusKnown_)
        return -1;
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_))
        return signalAsMinusOne ? -1 : WTERMSIG(status_);
    return -1;
}

// ---------------------------------------------------------------------------

StreamReader::~StreamReader()
{
    // Finishing with zero grace sends the stop byte at once, so destruction does not wait for a
    // child's open pipe.
    if (fd_ >= 0)
        finish(std::chrono::milliseconds(0));
}

void StreamReader::start(int fd, LineCallback onLine)
{
    if (fd < 0)
        return;
    // If the stop pipe cannot be made, the reader can end only at end of stream.
    if (::pipe2(stop_, O_CLOEXEC) != 0)
        stop_[0] = stop_[1] = -1;
    fd_ = fd;
    // The thread reads members through `this`, so the reader must stay in place until finish joins
    // it.
    thread_.emplace([this, onLine = std::move(onLine)] {
        outputLineReader(fd_, onLine, box_, done_, stop_[0]);
    });
}

QByteArray StreamReader::finish(std::chrono::milliseconds grace)
{
    if (fd_ < 0)
        return box_.value;
    // After `grace` the stop byte is written, and the wait becomes unbounded. The reader then ends
    // within kFinalReads reads.
    if (!done_.try_acquire_for(grace)) {
        if (stop_[1] >= 0) {
            const char c = 0;
            (void)!::write(stop_[1], &c, 1);
        }
        done_.acquire();
    }
    thread_.reset();  // joins
    for (int fd : {fd_, stop_[0], stop_[1]})
        if (fd >= 0)
            ::close(fd);
    fd_ = stop_[0] = stop_[1] = -1;
    // Later calls return the same stored bytes without waiting.
    return box_.value;
}

// ---------------------------------------------------------------------------

std::chrono::milliseconds secondsToDuration(double seconds)
{
    constexpr double kLongestSeconds = 10.0 * 365 * 24 * 3600;
    // Zero, negative and NaN seconds all give 0. Values are capped at ten years, and 1.5 seconds
    // gives 1500 ms.
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::llround(std::min(seconds, kLongestSeconds) * 1000.0));
}

SupervisedOutcome superviseRun(const ChildProcess::Spec &spec, const RunBounds &bounds,
                               bool signalAsMinusOne, const LineCallback &onOutLine,
                               const LineCallback &onErrLine,
                               const std::function<void()> &onTimeout)
{
    SupervisedOutcome o;
    ChildProcess child;
    // On a launch failure the outcome has launched false and carries the error text.
    if (!child.start(spec, &o.launchError))
        return o;
    o.launched = true;
    StreamReader out, err;
    // Readers start before the wait, so a child that fills a pipe cannot block on it.
    out.start(child.takeStandardOutput(), onOutLine);
    err.start(child.takeStandardError(), onErrLine);

    const auto deadline = std::chrono::steady_clock::now() + bounds.deadline;
    while (child.running()) {
        // The deadline is checked between waits of bounds.poll, so a timeout is noticed up to one
        // poll step late.
        if (std::chrono::steady_clock::now() > deadline) {
            o.timedOut = true;
            if (onTimeout)
                onTimeout();
            // onTimeout runs before the group is stopped.
            child.stop(bounds.grace);
            break;
        }
        child.waitFor(bounds.poll);
    }
    // Readers are finished only after the child has ended. A descendant that keeps the pipe open
    // is cut off after drainGrace.
    const auto grace = runnerTimings().drainGrace;
    o.standardOutput = out.finish(grace);
    o.errorOutput = err.finish(grace);
    // A timed-out run reports -1 whatever status the child left.
    o.exitCode = o.timedOut ? -1 : child.exitCode(signalAsMinusOne);
    return o;
}

CommandResult toCommandResult(const SupervisedOutcome &o, const QString &launchPrefix)
{
    CommandResult r;
    // A launch failure becomes exit code -1, with the prefix put before the error text.
    if (!o.launched) {
        r.exitCode = -1;
        r.errorOutput = launchPrefix + o.launchError;
        return r;
    }
    r.exitCode = o.exitCode;
    r.standardOutput = decodeOutput(o.standardOutput);
    r.errorOutput = decodeOutput(o.errorOutput);
    r.timedOut = o.timedOut;
    return r;
}
