// Run by hand: build/bin/korvane-bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <cstdio>
#include <fstream>
#include <string>

#include "device/iokit_device_discovery.h"
#include "device/log_sense_service.h"
#include "device/scsi_task_executor.h"
#include "sim/presets.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;

namespace {

// What the bridge writes to standard error for each command goes nowhere
// while a benchmark measures, so the terminal does not time it.
class QuietStandardError {
public:
    QuietStandardError()
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStandardError()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

// A chassis of `units` tape drives besides the demo's first.
void addDrives(test::TestEnvironment &env, int units)
{
    for (int i = 1; i < units; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "extra%02d", i);
        env.chassis().save(sim::makeTapeDrive(name, 8, "HH", 10 + i));
    }
}

}  // namespace

static void BM_TestUnitReadyThroughBridgeAndExecutor(benchmark::State &state)
{
    test::TestEnvironment env;
    const auto uc = test::userClientOf(0);
    const std::vector<std::uint8_t> tur(6, 0);
    QuietStandardError quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(SCSITaskExecutor::execute(uc, tur, 0, 5000));
}
BENCHMARK(BM_TestUnitReadyThroughBridgeAndExecutor)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same command straight on the platform layer, to see what the bridge adds.
static void BM_TestUnitReadyOnThePlatformLayer(benchmark::State &state)
{
    test::TestEnvironment env;
    const auto uc = test::userClientOf(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(test::sendCommand(uc, {0, 0, 0, 0, 0, 0}, 0));
}
BENCHMARK(BM_TestUnitReadyOnThePlatformLayer)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One command through bridge and executor in a chassis of 1, 8 and 32 tape
// units (the empty preset plus that many drives): its cost must not grow with
// the number of units.
static void BM_TestUnitReadyByChassisSize(benchmark::State &state)
{
    test::TestEnvironment env("empty");
    env.chassis().save(sim::makeTapeDrive("drive00", 9, "HH", 0));
    addDrives(env, int(state.range(0)));
    const auto uc = test::userClientOf(0);
    const std::vector<std::uint8_t> tur(6, 0);
    QuietStandardError quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(SCSITaskExecutor::execute(uc, tur, 0, 5000));
}
BENCHMARK(BM_TestUnitReadyByChassisSize)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_DiscoverDemoChassis(benchmark::State &state)
{
    test::TestEnvironment env;
    for (auto _ : state)
        benchmark::DoNotOptimize(IOKitDeviceDiscovery::discoverDrives());
}
BENCHMARK(BM_DiscoverDemoChassis)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One full health collection of the demo's LTO-9 drive; the counter
// "scsi_commands" is the number of commands one collection sends.
static void BM_CollectHealthOfASimulatedDrive(benchmark::State &state)
{
    test::TestEnvironment env;
    const auto unit = test::unitOf(0);
    auto chassis = env.chassis();
    auto config = chassis.config();
    config.captureCommands = true;
    chassis.saveConfig(config);
    test::captureStderr([&] { LogSenseService::collect(unit); });
    std::ifstream log(env.simDir() + "/commands.log");
    std::size_t commands = 0;
    for (std::string line; std::getline(log, line);)
        ++commands;
    config.captureCommands = false;
    chassis.saveConfig(config);

    QuietStandardError quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(LogSenseService::collect(unit));
    state.counters["scsi_commands"] = double(commands);
}
BENCHMARK(BM_CollectHealthOfASimulatedDrive)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    // The system's log categories are switched off before anything measures:
    // the rules are read when a category is first used.
    QLoggingCategory::setFilterRules(QStringLiteral("com.korvane.*=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
