// What every test needs: a private home, logs root, caches, simulated chassis
// and tool root, and a way to run programs and capture standard error.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/state.h"

namespace korvane::test {

// A fresh temporary folder with HOME, XDG_STATE_HOME, XDG_CACHE_HOME,
// XDG_CONFIG_HOME, KORVANE_SIM_DIR and KORVANE_TOOL_ROOT pointing into it.
// The chassis starts from `preset` with a high time scale, and the process's
// platform backend is the simulated one for the life of the object.
class TestEnvironment {
public:
    explicit TestEnvironment(const std::string &preset = "demo", double timeScale = 1000.0);
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    const std::string &root() const { return root_; }
    const std::string &simDir() const { return simDir_; }
    const std::string &toolRoot() const { return toolRoot_; }
    sim::Chassis chassis() const { return sim::Chassis(simDir_); }
    // Changes one unit's state and saves it.
    void update(const std::string &unit, const std::function<void(sim::DriveState &)> &fn) const;

private:
    std::string root_;
    std::string simDir_;
    std::string toolRoot_;
    std::vector<std::pair<std::string, std::string>> savedEnv_;
};

// Fixed-format sense data, 18 bytes, with this sense key, ASC and ASCQ.
sim::Bytes fixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

// Makes the drive answer `count` commands with operation code `opcode` (-1:
// any; count -1: every one), after `skip` of them pass, with `status` and
// `sense`, whatever program sends them.
void injectStatus(sim::DriveState &drive, std::uint32_t status, sim::Bytes sense, int count, int opcode,
                  int skip = 0);

// A drive as it was before any download: running `revision`, no image in
// progress, no held attentions or injected faults, on the bus, restarting
// with its reset on the piece that completes an image.
void beforeADownload(sim::DriveState &drive, const std::string &revision);

struct ProcessResult {
    int exitCode = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

// Runs a program with an argument list (no shell) and the current environment.
ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &stdinText = {});

// A program running beside the test, with pipes to its standard streams.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string> &argv);
    ~BackgroundProcess();  // closes standard input and waits
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // Reads standard output until a line contains `text`; false at its end.
    bool waitForOutput(const std::string &text);
    void closeInput();
    int wait();  // exit code, 128 + signal when killed
    // Sends the signal to the program while it runs.
    void signal(int signalNumber);
    // Its exit code once it has ended within `bound`; none while it still
    // runs (it is then ended by SIGKILL, so the test never hangs on it).
    std::optional<int> waitWithin(std::chrono::milliseconds bound);

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    int exitCode_ = -1;
};

// Holds a simulated drive's exclusive access from another process until the
// object goes away (korvane-sim hold with a duration of "-").
class DriveHolder {
public:
    DriveHolder(const std::string &simDir, const std::string &unit);
    bool holding() const { return holding_; }

private:
    BackgroundProcess process_;
    bool holding_ = false;
};

// A disk that holds only `bytes` more per file, for the life of the object:
// the process's file size limit, so writes beyond it fail with EFBIG (for
// root too) and SIGXFSZ is ignored meanwhile. Use it around synchronous
// writes only: every file of the process is limited.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    unsigned long long saved_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

// Path of a built program (korvane-sim, korvane-ltocheck, ...).
std::string builtProgram(const std::string &name);

// Whether a program is found on PATH.
bool haveProgram(const std::string &name);

// Runs fn with this process's standard error captured; returns what was written.
std::string captureStderr(const std::function<void()> &fn);

// Makes de_DE.UTF-8 from the system's locale sources in a private folder below
// `folder` and puts the whole process in it; true when that worked (a "%.1f"
// then reads "1,5"). `leaveGermanLocale` returns to the C locale.
bool enterGermanLocale(const std::string &folder);
void leaveGermanLocale();

// Writes bytes to a new file in the environment's folder and returns its path.
std::string writeTempFile(const std::string &folder, const std::string &name, const std::string &bytes);

}  // namespace korvane::test
