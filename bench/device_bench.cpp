// Run by hand: build/bin/korvane-bench
#include <benchmark/benchmark.h>

#include "device/iokit_device_discovery.h"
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

BENCHMARK_MAIN();
