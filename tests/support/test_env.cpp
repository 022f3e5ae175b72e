/*
 * Sets up each test's private world and runs helper programs. TestEnvironment makes a temp folder
 * and points six environment variables into it, then copies the built tool root, writes a chassis
 * from a preset and installs the simulated backend. Its destructor drops the backend, restores the
 * variables and deletes the folder unless KORVANE_KEEP_TEST_FILES is set. runProcess and
 * BackgroundProcess spawn programs over pipes, and DriveHolder keeps a korvane-sim hold running.
 * The remaining helpers capture stderr, switch locale, cap file size and shape simulated drive
 * state.
 */
#include "test_env.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/backend.h"
#include "sim/presets.h"

extern char **environ;
namespace fs = std::filesystem;

namespace korvane::platform {
std::shared_ptr<Backend> makeSimulatedBackend(const std::string &folder);
}

namespace korvane::test {

namespace {
// The constructor pairs kVars[i] with values[i] by index, so both lists keep the same order.
const char *kVars[] = {"HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                       "KORVANE_SIM_DIR", "KORVANE_TOOL_ROOT"};

// A read error ends the loop like end of file, and what was read so far is returned.
std::string readAll(int fd)
{
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        s.append(buf, std::size_t(n));
    return s;
}
}  // namespace

TestEnvironment::TestEnvironment(const std::string &preset, double timeScale)
{
    char templ[] = "/tmp/korvane-test-XXXXXX";
    root_ = ::mkdtemp(templ);
    simDir_ = root_ + "/chassis";
    toolRoot_ = root_ + "/toolroot";
    const std::string values[] = {root_ + "/home", root_ + "/state", root_ + "/cache",
                                  root_ + "/config", simDir_, toolRoot_};
    for (std::size_t i = 0; i < std::size(kVars); ++i) {
        const char *old = std::getenv(kVars[i]);
        // An unset variable is recorded as "\x01", so the destructor can tell it apart from one
        // set to an empty string.
        savedEnv_.emplace_back(kVars[i], old ? old : std::string("\x01"));
        fs::create_directories(values[i]);
        ::setenv(kVars[i], values[i].c_str(), 1);
    }
    // The stand-in tools live in the build tree's tool root; each test gets a
    // private copy of the tree of links so tests may add or remove tools.
    std::error_code ec;
    // Symlinks are copied as links. A copy failure stays in ec unchecked, so the tool root may
    // start partial or empty.
    if (fs::exists(KORVANE_SIM_TOOL_ROOT))
        fs::copy(KORVANE_SIM_TOOL_ROOT, toolRoot_,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);

    sim::Chassis chassis(simDir_);
    sim::ChassisConfig config;
    config.timeScale = timeScale;
    chassis.saveConfig(config);
    std::vector<sim::DriveState> units;
    sim::presetUnits(preset, units);
    for (const auto &u : units)
        chassis.save(u);
    platform::setBackendForTesting(platform::makeSimulatedBackend(simDir_));
}

TestEnvironment::~TestEnvironment()
{
    platform::setBackendForTesting(nullptr);
    for (const auto &[name, value] : savedEnv_) {
        if (value == "\x01")
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::error_code ec;
    if (!std::getenv("KORVANE_KEEP_TEST_FILES"))
        fs::remove_all(root_, ec);
}

void TestEnvironment::update(const std::string &unit,
                             const std::function<void(sim::DriveState &)> &fn) const
{
    std::string impossible;
    // The plausibility check runs after fn, on the state fn left; an empty result means plausible.
    const bool found = chassis().update(unit, [&](sim::DriveState &s) {
        fn(s);
        impossible = sim::implausibleState(s);
        return true;
    });
    // In a helper, ASSERT_TRUE returns from update only, not from the calling test.
    ASSERT_TRUE(found) << "no unit " << unit;
    // Such a unit would vanish from every tool's listing and fail far from here.
    EXPECT_EQ(impossible, "") << "the fixture gave " << unit << " a state no drive can have";
}

ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &stdinText)
{
    ProcessResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    // dup2 in the child clears close-on-exec on fds 0, 1 and 2, so the child inherits only those
    // pipe ends.
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        result.err = "spawn failed";
        return result;
    }
    // Stdin is fed and stderr drained on their own threads while this thread drains stdout. A
    // child blocked on one full pipe therefore cannot stall the parent on another.
    std::thread writer([&] {
        if (!stdinText.empty())
            (void)!::write(inPipe[1], stdinText.data(), stdinText.size());
        ::close(inPipe[1]);
    });
    std::thread errReader([&] { result.err = readAll(errPipe[0]); });
    result.out = readAll(outPipe[0]);
    errReader.join();
    writer.join();
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit gives its status, and a signal gives 128 + its number; for example, SIGKILL
    // (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv)
{
    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC))
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // If spawning fails, pid_ stays -1 and started() is false. Since the write end of output is
    // closed, waitForOutput then sees end of file at once.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
}

BackgroundProcess::~BackgroundProcess()
{
    wait();
    if (out_ >= 0)
        ::close(out_);
}

bool BackgroundProcess::waitForOutput(const std::string &text)
{
    char buf[4096];
    // Matching runs over everything read so far, so text printed before an earlier match also
    // counts. End of file or a read error gives false.
    while (buffered_.find(text) == std::string::npos) {
        const ssize_t n = out_ >= 0 ? ::read(out_, buf, sizeof buf) : -1;
        if (n <= 0)
            return false;
        buffered_.append(buf, std::size_t(n));
    }
    return true;
}

void BackgroundProcess::closeInput()
{
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

int BackgroundProcess::wait()
{
    closeInput();
    // After reaping, pid_ is -1, so later calls return the stored exitCode_ without waiting again.
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }
    return exitCode_;
}

void BackgroundProcess::signal(int signalNumber)
{
    if (pid_ > 0)
        ::kill(pid_, signalNumber);
}

std::optional<int> BackgroundProcess::waitWithin(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0) {
        int status = 0;
        // WNOHANG polling every 20 ms lets the deadline be checked. Past the deadline the child is
        // killed and reaped through wait().
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            wait();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitCode_;
}

DriveHolder::DriveHolder(const std::string &simDir, const std::string &unit)
    : process_({builtProgram("korvane-sim"), "hold", simDir, unit, "-"})
{
    // The constructor blocks until "Holding" appears or the output ends, and holding_ records
    // which happened.
    holding_ = process_.waitForOutput("Holding");
}

std::string builtProgram(const std::string &name)
{
    return std::string(KORVANE_BIN_DIR) + "/" + name;
}

bool haveProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin:/bin, and empty entries are skipped rather than taken
    // as the current folder.
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string captureStderr(const std::function<void()> &fn)
{
    // Flushing before and after the swap keeps buffered stdio text on the correct side. Without
    // the second flush, fn's output could reach the real stderr.
    std::fflush(stderr);
    char templ[] = "/tmp/korvane-stderr-XXXXXX";
    const int fd = ::mkstemp(templ);
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    fn();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::lseek(fd, 0, SEEK_SET);
    // After dup2, fd and stderr share one file offset, which sits at the end, so it is rewound
    // before reading.
    std::string text = readAll(fd);
    ::close(fd);
    ::unlink(templ);
    return text;
}

std::string writeTempFile(const std::string &folder, const std::string &name, const std::string &bytes)
{
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

bool enterGermanLocale(const std::string &folder)
{
    const std::string out = folder + "/locales";
    fs::create_directories(out);
    // Success is judged only by whether setlocale accepts the name with LOCPATH pointing at the
    // new folder.
    const auto made = runProcess({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", out + "/de_DE.UTF-8"});
    (void)made;  // localedef warns about harmless things and exits 1
    ::setenv("LOCPATH", out.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

void leaveGermanLocale()
{
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace korvane::test

namespace korvane::test {

FileSizeLimit::FileSizeLimit(unsigned long long bytes)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    saved_ = limit.rlim_cur;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    // The old handler is kept for the destructor.
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = saved_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, savedHandler_);
}

sim::Bytes fixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    // For example, fixedSense(3, 0x11, 0) gives byte 0 = 0x70 (current error, fixed format), byte
    // 2 = 3, byte 7 = 10 more bytes (18 - 8), and bytes 12 and 13 = 0x11 and 0.
    sim::Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

void injectStatus(sim::DriveState &d, std::uint32_t status, sim::Bytes sense, int count, int opcode, int skip)
{
    d.faults.status = status;
    d.faults.statusSense = std::move(sense);
    d.faults.statusCount = count;
    d.faults.statusOpcode = opcode;
    d.faults.statusSkip = skip;
}

void beforeADownload(sim::DriveState &d, const std::string &revision)
{
    d.revision = revision;
    d.microcodeLength = 0;
    d.unitAttentions.clear();
    d.faults = {};
    d.offBusUntilMs = 0;
    d.microcodeRestart = "reset";
}

}  // namespace korvane::test
