#include "work_pools.h"

namespace {

// Work on the long-running pool blocks for hours: it gets threads of its own
// so that it never starves the short reads.
constexpr int kBackgroundThreads = 2;
constexpr int kLongRunningThreads = 16;

// The pools are never destroyed: a user who quits during a long run must not
// wait for it at exit.
QThreadPool *makePool(int maxThreads)
{
    auto *pool = new QThreadPool;
    if (maxThreads > 0)
        pool->setMaxThreadCount(maxThreads);
    return pool;
}

}  // namespace

QThreadPool &threadPool(WorkPool pool)
{
    static QThreadPool *const userInitiated = makePool(0);
    static QThreadPool *const background = makePool(kBackgroundThreads);
    static QThreadPool *const longRunning = makePool(kLongRunningThreads);
    switch (pool) {
    case WorkPool::userInitiated: return *userInitiated;
    case WorkPool::background: return *background;
    case WorkPool::longRunning: return *longRunning;
    }
    return *userInitiated;
}

bool poolsBusy()
{
    for (const WorkPool pool : {WorkPool::userInitiated, WorkPool::background, WorkPool::longRunning})
        if (threadPool(pool).activeThreadCount() > 0)
            return true;
    return false;
}
