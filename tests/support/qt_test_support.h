// Test helpers that need Qt: a test environment whose QSettings live in the
// test's own folder, and the system log (Qt's log messages) captured while a
// test runs. The plain helpers of test_env.h stay free of Qt.
#pragma once

#include <functional>
#include <string>

#include "app/log_manager.h"

#include <QStringList>
#include <string>

#include "support/test_env.h"

class DriveManager;

namespace korvane::test {

// A TestEnvironment whose user-scope QSettings ("Korvane", "KorvaneZentrel2")
// are kept in its config folder, the one XDG_CONFIG_HOME names. Qt reads that
// variable once per process, so a second test in the same process would
// otherwise share the first one's settings.
class QtTestEnvironment : public TestEnvironment {
public:
    explicit QtTestEnvironment(const std::string &preset = "demo", double timeScale = 1000.0);
    // Waits for the short work still running on the pools (a settings page's
    // tool detection, a last status read): it must not outlive the chassis
    // and tool folders it reads, nor run into the process's exit.
    ~QtTestEnvironment();
};

// A session log of a test's own: under `root`/logs, numbers in the C locale.
LogManager::Environment logEnvironment(const QString &root);
inline LogManager::Environment logEnvironment(const std::string &root)
{
    return logEnvironment(QString::fromStdString(root));
}

// Stops the controller's status poll and topology check. A test that sets
// its drives directly needs this: the loops read the simulated chassis
// instead, and on a slow machine (a first poll after 15 s, a first check
// after 20 s) would overwrite or drop those drives and rescan while the test
// looks. A test of the loops starts them again with startPolling().
void stopBackgroundLoops(DriveManager &manager);

// Processes events until the condition holds or the limit passes; generous,
// so that a loaded machine passes. Whether the condition held.
bool waitUntil(const std::function<bool()> &condition, int limitMs = 120'000);

// The system log while the object lives: one line per message,
// "category|level|message", level one of debug, info, warning, critical.
// Captures may nest; each sees what was written during its own life.
class SystemLogCapture {
public:
    SystemLogCapture();
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture &) = delete;
    SystemLogCapture &operator=(const SystemLogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    // The lines joined for a failure message.
    std::string text() const { return lines().join(u'\n').toStdString(); }

private:
    friend struct SystemLogSink;
    QStringList lines_;
};

}  // namespace korvane::test
