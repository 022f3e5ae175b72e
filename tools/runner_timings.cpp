#include "runner_timings.h"

#include <atomic>
#include <memory>
#include <vector>

namespace {
// Replaced whole, never changed in place: a run reads one consistent table.
std::shared_ptr<const RunnerTimings> &current()
{
    static std::shared_ptr<const RunnerTimings> timings = std::make_shared<RunnerTimings>();
    return timings;
}
}  // namespace

const RunnerTimings &runnerTimings()
{
    return *std::atomic_load(&current());
}

void setRunnerTimingsForTesting(const RunnerTimings &timings)
{
    // The old table stays alive: runs that are under way may still read it.
    static std::vector<std::shared_ptr<const RunnerTimings>> retired;
    retired.push_back(std::atomic_load(&current()));
    std::atomic_store(&current(), std::make_shared<const RunnerTimings>(timings));
}
