// The child-process runner: launch failure, exit codes, time-outs, process
// groups, draining, the child environment and the output line reader.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <thread>

#include "tools/child_process.h"
#include "tools/ltfs_command_runner.h"
#include "tools_test_support.h"

using namespace korvane::test;

namespace {

CommandResult runHelper(const QStringList &args, double timeout = 30)
{
    return LTFSCommandRunner::run(helperPath(), args, timeout);
}

// Feeds `chunks` through a pipe into outputLineReader.
std::pair<QStringList, QByteArray> readChunks(const std::vector<std::string> &chunks)
{
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    QStringList lines;
    SendableBox box;
    std::binary_semaphore done(0);
    std::thread reader([&] {
        outputLineReader(fds[0], [&](const QString &l) { lines << l; }, box, done);
    });
    for (const auto &c : chunks) {
        EXPECT_EQ(::write(fds[1], c.data(), c.size()), ssize_t(c.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fds[1]);
    done.acquire();
    reader.join();
    ::close(fds[0]);
    return {lines, box.value};
}

// Sets or unsets an environment variable for the life of the object.
class EnvOverride {
public:
    EnvOverride(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvOverride() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char *name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(BoundedRun, LaunchFailureIsAValueAndOneLogLine)
{
    SystemLogCapture log;
    const auto r = LTFSCommandRunner::run(QStringLiteral("/nonexistent/korvane/tool"), {}, 5);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_TRUE(r.standardOutput.isEmpty());
    EXPECT_TRUE(r.errorOutput.startsWith(QStringLiteral("Failed to launch: ")));
    EXPECT_FALSE(r.timedOut);
    const auto lines = log.lines().filter(QStringLiteral("Failed to launch /nonexistent/korvane/tool: "));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("com.korvane.zentrel2.ltfs|critical|")));
}

TEST(BoundedRun, ExitCodesSignalsAndTrimmedOutput)
{
    // Two blanks, "done", one blank and a line feed; exit status 3.
    auto r = runHelper({QStringLiteral("print"), hexArg("  done \n"), QStringLiteral("3"),
                        hexArg("\twarn\r\n")});
    EXPECT_EQ(r, (CommandResult{3, QStringLiteral("done"), QStringLiteral("warn"), false}));

    // A child ended by an uncaught signal: the signal number in the bounded
    // run, -1 where a run asks for it (ITDT test and firmware runs).
    r = runHelper({QStringLiteral("signal"), QStringLiteral("9")});
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_FALSE(r.timedOut);
    const auto o = superviseRun({helperPath(), {QStringLiteral("signal"), QStringLiteral("15")}},
                                {std::chrono::seconds(30), std::chrono::milliseconds(20),
                                 std::chrono::milliseconds(200)},
                                true);
    EXPECT_EQ(o.exitCode, -1);
    EXPECT_FALSE(o.timedOut);

    // The working directory, when one is given.
    const auto pwd = toCommandResult(
        superviseRun({helperPath(), {QStringLiteral("pwd")}, QStringLiteral("/usr")},
                     {std::chrono::seconds(30), std::chrono::milliseconds(20), std::chrono::milliseconds(200)},
                     false),
        {});
    EXPECT_EQ(pwd.standardOutput, QStringLiteral("/usr"));
}

TEST(BoundedRun, AnExitStatusIsNeverLost)
{
    // Ignoring SIGCHLD is inherited across exec; the kernel would then reap
    // every child at once and its exit status would be gone.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    const auto r = runHelper({QStringLiteral("print"), hexArg("failed"), QStringLiteral("3")});
    ::sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.standardOutput, QStringLiteral("failed"));

    // A child someone else reaped: its status is unknown, never a success.
    ChildProcess child;
    ASSERT_TRUE(child.start({helperPath(), {QStringLiteral("print"), hexArg(""), QStringLiteral("0")}},
                            nullptr));
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.exitCode(), -1);
}

TEST(BoundedRun, TimeOutTerminatesThenKillsAChildThatIgnoresTerm)
{
    ShortTimings timings;
    SystemLogCapture log;
    const auto r = runHelper({QStringLiteral("ignore-term")}, kHangingRunTimeout);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.standardOutput, QStringLiteral("ignoring"));  // what it wrote before the kill
    EXPECT_EQ(log.lines().filter(QStringLiteral("Process timed out after 3.000000s: ")).size(), 1);
}

TEST(BoundedRun, AGrandchildHoldingThePipeCannotHangTheRun)
{
    ShortTimings timings;
    // The child ends at once; its grandchild keeps standard output open.
    const auto r = runHelper({QStringLiteral("grandchild")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.standardOutput, QStringLiteral("parent done"));
    const pid_t grandchild = pid_t(r.errorOutput.toLongLong());
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(::kill(grandchild, 0), 0);  // still alive: a normal end signals nobody
    ::kill(grandchild, SIGKILL);

    // A child that hangs, with a grandchild that ignores SIGTERM: the run
    // returns, and once the grace period has ended the whole process group
    // is killed, although the child itself ended at SIGTERM.
    QTemporaryDir dir;
    const QString groupFile = dir.path() + QStringLiteral("/group");
    const auto hung = runHelper({QStringLiteral("grandchild-timeout"), groupFile}, kHangingRunTimeout);
    EXPECT_TRUE(hung.timedOut);
    EXPECT_EQ(hung.exitCode, -1);
    QFile file(groupFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t group = pid_t(file.readAll().trimmed().toLongLong());
    ASSERT_GT(group, 1);
    EXPECT_TRUE(waitUntil([&] { return !processGroupHasLiveMembers(group); }))
        << "a process of group " << group << " outlived the run";
    ::kill(-group, SIGKILL);  // nothing is left behind, whatever the outcome
}

TEST(BoundedRun, OneMegabyteOfOutputIsReadWhole)
{
    const auto r = runHelper({QStringLiteral("big"), QStringLiteral("1048576")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.standardOutput.size(), 1048576);
    EXPECT_FALSE(r.timedOut);
}

TEST(BoundedRun, InvalidUtf8BecomesReplacementCharacters)
{
    const auto r = runHelper({QStringLiteral("print"), hexArg("tape\xff\xfe ok"), QStringLiteral("0")});
    EXPECT_TRUE(r.standardOutput.startsWith(QStringLiteral("tape")));
    EXPECT_TRUE(r.standardOutput.endsWith(QStringLiteral(" ok")));
    EXPECT_TRUE(r.standardOutput.contains(QChar(0xFFFD)));
}

TEST(ChildEnvironment, ExactlyFiveVariables)
{
    EnvOverride noSim("KORVANE_SIM_DIR", nullptr);
    EnvOverride user("USER", nullptr);
    EnvOverride lang("LANG", nullptr);
    EnvOverride home("HOME", "/home/korvane-test");
    EnvOverride noise("KORVANE_SECRET_NOISE", "must-not-leak");
    auto lines = runHelper({QStringLiteral("env")}).standardOutput.split(u'\n');
    lines.sort();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("HOME=/home/korvane-test"),
                                  QStringLiteral("LANG=en_US.UTF-8"),
                                  QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"),
                                  QStringLiteral("TMPDIR=/tmp"), QStringLiteral("USER=root")}));

    // USER and LANG of the application are passed on; on the simulated
    // chassis its two variables come along so the stand-ins find the drives.
    EnvOverride user2("USER", "operator");
    EnvOverride lang2("LANG", "de_DE.UTF-8");
    EnvOverride sim("KORVANE_SIM_DIR", "/tmp/chassis");
    EnvOverride root("KORVANE_TOOL_ROOT", "/tmp/toolroot");
    lines = runHelper({QStringLiteral("env")}).standardOutput.split(u'\n');
    lines.sort();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("HOME=/home/korvane-test"),
                                  QStringLiteral("KORVANE_SIM_DIR=/tmp/chassis"),
                                  QStringLiteral("KORVANE_TOOL_ROOT=/tmp/toolroot"),
                                  QStringLiteral("LANG=de_DE.UTF-8"),
                                  QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"),
                                  QStringLiteral("TMPDIR=/tmp"), QStringLiteral("USER=operator")}));
}

TEST(OutputLineReader, SplitsTrimsAndKeepsEveryByte)
{
    // a CR LF, b, two line feeds, three blanks, c without a line feed.
    auto [lines, bytes] = readChunks({"a\r\nb\n\n   \nc"});
    EXPECT_EQ(lines, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(bytes, QByteArray("a\r\nb\n\n   \nc"));

    // One line in two chunks, and a two-byte character split between them.
    std::tie(lines, bytes) = readChunks({"caf\xc3", "\xa9 line\nnext"});
    EXPECT_EQ(lines, (QStringList{QString::fromUtf8("caf\xc3\xa9 line"), "next"}));

    // Hostile lines: control characters reach the callback as they are, an
    // overlong line arrives whole, a stray byte becomes one replacement.
    const std::string longLine(300000, 'z');
    std::tie(lines, bytes) = readChunks({"\x1b[31mred\x07\n", longLine, "\n\xff\n"});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QString::fromLatin1("\x1b[31mred\x07"));
    EXPECT_EQ(lines[1].size(), qsizetype(longLine.size()));
    EXPECT_EQ(lines[2], QString(QChar(0xFFFD)));
}

TEST(OutputLineReader, EachPieceIsLookedAtOnce)
{
    // A long line without a line feed grows piece by piece: each byte is
    // looked at once, never again when the next piece arrives.
    LineSplitter splitter;
    QStringList lines;
    const auto onLine = [&](const QString &l) { lines << l; };
    const QByteArray piece(64 * 1024, 'x');
    constexpr int kPieces = 128;
    for (int i = 0; i < kPieces; ++i)
        splitter.append(piece.constData(), piece.size(), onLine);
    EXPECT_EQ(splitter.bytesExamined(), qint64(kPieces) * piece.size());
    EXPECT_TRUE(lines.isEmpty());
    splitter.append("\nnext", 5, onLine);
    EXPECT_EQ(splitter.bytesExamined(), qint64(kPieces) * piece.size() + 5);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].size(), qsizetype(kPieces) * piece.size());
    EXPECT_EQ(splitter.rest(), QStringLiteral("next"));
}

TEST(OutputLineReader, LinesOfARunArriveWhileItRuns)
{
    QStringList out;
    const auto o = superviseRun({helperPath(), {QStringLiteral("chunks")}},
                                {std::chrono::seconds(30), std::chrono::milliseconds(20),
                                 std::chrono::milliseconds(200)},
                                false, [&](const QString &l) { out << l; });
    EXPECT_EQ(out, (QStringList{"first half", "second"}));
    EXPECT_EQ(o.standardOutput, QByteArray("first half\nsecond\n"));
}
