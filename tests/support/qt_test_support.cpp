/*
 * Qt-side test helpers. The environment sends QSettings' user scope, in both native and INI
 * formats, to the test's config folder, and its destructor waits on the two work pools before the
 * base destructor deletes that folder. One static sink installs a Qt message handler while at
 * least one SystemLogCapture lives, and it appends each formatted message to every live capture.
 * waitUntil polls a condition while pumping the event loop.
 */
#include "qt_test_support.h"

#include "app/drive_manager.h"
#include "app/work_pools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <vector>

namespace korvane::test {

QtTestEnvironment::QtTestEnvironment(const std::string &preset, double timeScale)
    : TestEnvironment(preset, timeScale)
{
    const QString config = QString::fromStdString(root() + "/config");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

QtTestEnvironment::~QtTestEnvironment()
{
    constexpr int kDrainLimitMs = 30'000;
    for (const WorkPool pool : {WorkPool::userInitiated, WorkPool::background})
        threadPool(pool).waitForDone(kDrainLimitMs);
}

LogManager::Environment logEnvironment(const QString &root)
{
    LogManager::Environment e;
    e.logsRoot = root + QStringLiteral("/logs");
    e.locale = QLocale::c();
    return e;
}

void stopBackgroundLoops(DriveManager &manager)
{
    manager.pollTaskBox().cancel();
    manager.topologyPollTaskBox().cancel();
}

bool waitUntil(const std::function<bool()> &condition, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        // The condition is checked before any events run, so one that already holds returns at
        // once. After that, each pass processes events for at most 20 ms and sleeps 2 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// The one message handler, installed while any capture lives; messages may
// come from any thread.
struct SystemLogSink {
    static std::mutex mutex;
    static std::vector<SystemLogCapture *> captures;
    static QtMessageHandler previous;

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const char *level = "debug";
        switch (type) {
        case QtDebugMsg: level = "debug"; break;
        case QtInfoMsg: level = "info"; break;
        case QtWarningMsg: level = "warning"; break;
        case QtCriticalMsg: level = "critical"; break;
        case QtFatalMsg: level = "fatal"; break;
        }
        // A null category is written as "default"; for example, a warning "x" in category "app"
        // becomes "app|warning|x".
        const QString line = QString::fromLatin1(context.category ? context.category : "default") + u'|'
                             + QLatin1String(level) + u'|' + message;
        // Formatting happens outside the lock. The lock guards the capture list and every
        // capture's lines against threads logging at the same time.
        std::lock_guard lock(mutex);
        for (SystemLogCapture *c : captures)
            c->lines_ << line;
    }
};

std::mutex SystemLogSink::mutex;
std::vector<SystemLogCapture *> SystemLogSink::captures;
QtMessageHandler SystemLogSink::previous = nullptr;

SystemLogCapture::SystemLogCapture()
{
    std::lock_guard lock(SystemLogSink::mutex);
    // Only the first live capture installs the handler and keeps the one it replaced in previous.
    // Nested captures just join the list.
    if (SystemLogSink::captures.empty())
        SystemLogSink::previous = qInstallMessageHandler(SystemLogSink::handle);
    SystemLogSink::captures.push_back(this);
}

SystemLogCapture::~SystemLogCapture()
{
    std::lock_guard lock(SystemLogSink::mutex);
    auto &all = SystemLogSink::captures;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    // Only when the last capture leaves is the earlier handler put back.
    if (all.empty())
        qInstallMessageHandler(SystemLogSink::previous);
}

QStringList SystemLogCapture::lines() const
{
    std::lock_guard lock(SystemLogSink::mutex);
    // The lines are copied under the lock, so callers may read while other threads log.
    return lines_;
}

}  // namespace korvane::test
