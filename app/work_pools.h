// Blocking work (SCSI commands, registry walks, child processes, hashing)
// runs off the main thread on one of three pools and is awaited with QCoro:
//
//     const auto drives = co_await runInPool(WorkPool::userInitiated, [] {
//         return IOKitDeviceDiscovery::discoverDrives();
//     });
//
// The callable must not touch main-thread objects; its result is handed back
// to the awaiting coroutine, which resumes on the main thread.
#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <utility>

enum class WorkPool {
    userInitiated,  // what the user waits for: scans, tape operations
    background,     // the status poll and the topology loop
    longRunning,    // tests, formats and firmware updates that block for hours
};

QThreadPool &threadPool(WorkPool pool);

// Runs `work` on the pool; the returned future is awaitable with co_await.
template <typename Work>
auto runInPool(WorkPool pool, Work &&work)
{
    return QtConcurrent::run(&threadPool(pool), std::forward<Work>(work));
}

// Whether any pool still runs work (the process then ends without waiting).
bool poolsBusy();
