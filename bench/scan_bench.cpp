// Full drive scans of 1, 8 and 32 simulated drives, with the longest stall of
// the main thread's event loop during each scan: a 1 ms timer runs beside the
// scan, and the largest gap between two of its ticks (less the 1 ms) is the
// stall. Beside the wall time, the CPU time of the whole scan: this process
// and every child it started and reaped (korvane-ltocheck, the stand-ins).
// Run by hand: build/bin/korvane-scan-bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <clocale>
#include <cstdio>

#include "app/drive_manager.h"
#include "device/user_settings.h"
#include "bench_chassis.h"
#include "support/qt_test_support.h"
#include "support/silent_hosts.h"

using namespace korvane;

namespace {

double cpuMs(int who)
{
    rusage u{};
    ::getrusage(who, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
            + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

void makeDrives(const test::QtTestEnvironment &env, int count)
{
    bench::makeBenchDrives(env.simDir(), count);
}

}  // namespace

static void BM_FullScan(benchmark::State &state)
{
    const int count = int(state.range(0));
    test::QtTestEnvironment env("empty", 1000.0);
    makeDrives(env, count);
    // The firmware check of each drive asks a closed local port, not the
    // maker's host: a name look-up that waits for the network would time the
    // resolver, not the scan.
    userSettings().setValue(QStringLiteral("firmwareManifestHost"), QStringLiteral("http://127.0.0.1:9"));
    LogManager log;
    DriveManager manager(log);

    double longestStallMs = 0;
    double selfCpuMs = 0, childCpuMs = 0;
    for (auto _ : state) {
        const double self0 = cpuMs(RUSAGE_SELF), children0 = cpuMs(RUSAGE_CHILDREN);
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestStallMs = std::max(longestStallMs, double(now - last) / 1e6 - 1.0);
            last = now;
        });
        tick.start(1);
        QCoro::waitFor(manager.scanForDrives());
        tick.stop();
        selfCpuMs += cpuMs(RUSAGE_SELF) - self0;
        childCpuMs += cpuMs(RUSAGE_CHILDREN) - children0;
        if (manager.drives().size() != count)
            state.SkipWithError("the scan did not find every drive");
    }
    state.counters["longestStallMs"] = longestStallMs;
    state.counters["cpuMs"] = selfCpuMs + childCpuMs;
    state.counters["childCpuMs"] = childCpuMs;
}
BENCHMARK(BM_FullScan)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Scans of 8 drives with the production limits (a transfer limit of 60 s, a
// connect limit of 10 s): first one with no manifest host at all, then three
// in a row against a manifest host that fails. The first of the three waits
// once; the host is then left alone, so the next two take as long as the
// scan without a host. Two hosts: one that takes the connection and never
// answers, one that never completes the connection (a firewall that drops
// the packets).
template <typename Host>
static void scanThreeTimes(benchmark::State &state)
{
    const int count = int(state.range(0));
    test::QtTestEnvironment env("empty", 1000.0);
    makeDrives(env, count);
    LogManager log;
    DriveManager manager(log);
    const auto timedScan = [&] {
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(manager.scanForDrives());
        if (manager.drives().size() != count)
            state.SkipWithError("the scan did not find every drive");
        return double(clock.nsecsElapsed()) / 1e6;
    };
    for (auto _ : state) {
        userSettings().setValue(QStringLiteral("firmwareManifestHost"), QString());
        state.counters["noHostMs"] = timedScan();
        Host host;
        userSettings().setValue(QStringLiteral("firmwareManifestHost"), host.url());
        state.counters["scan1Ms"] = timedScan();
        state.counters["scan2Ms"] = timedScan();
        state.counters["scan3Ms"] = timedScan();
    }
    for (const LogEntry &entry : log.entries())
        if (entry.message.contains(QStringLiteral("irmware manifest host")))
            std::printf("%s\n", entry.message.toUtf8().constData());
}

static void BM_ScanWithSilentManifestHost(benchmark::State &state)
{
    scanThreeTimes<test::SilentHost>(state);
}
BENCHMARK(BM_ScanWithSilentManifestHost)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

static void BM_ScanWithUnconnectableManifestHost(benchmark::State &state)
{
    scanThreeTimes<test::UnconnectableHost>(state);
}
BENCHMARK(BM_ScanWithUnconnectableManifestHost)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
