// Run by hand: build/bin/korvane-bench
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "device/iokit_device_discovery.h"
#include "device/log_sense_service.h"
#include "device/scsi_task_executor.h"
#include "support/sim_command.h"
#include "support/test_env.h"

using namespace korvane;

static void BM_TestUnitReadyThroughBridgeAndExecutor(benchmark::State &state)
{
    test::TestEnvironment env;
    const auto uc = test::userClientOf(0);
    const std::vector<std::uint8_t> tur(6, 0);
    test::captureStderr([&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(SCSITaskExecutor::execute(uc, tur, 0, 5000));
    });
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

static void BM_DiscoverDemoChassis(benchmark::State &state)
{
    test::TestEnvironment env;
    qputenv("QT_LOGGING_RULES", "com.korvane.*=false");
    for (auto _ : state)
        benchmark::DoNotOptimize(IOKitDeviceDiscovery::discoverDrives());
}
BENCHMARK(BM_DiscoverDemoChassis)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One full health collection of the demo's LTO-9 drive; the counter
// "scsi_commands" is the number of commands one collection sends.
static void BM_CollectHealthOfASimulatedDrive(benchmark::State &state)
{
    test::TestEnvironment env;
    qputenv("QT_LOGGING_RULES", "com.korvane.*=false");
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

    test::captureStderr([&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(LogSenseService::collect(unit));
    });
    state.counters["scsi_commands"] = double(commands);
}
BENCHMARK(BM_CollectHealthOfASimulatedDrive)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
