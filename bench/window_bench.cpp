// The main window with 1, 8 and 32 simulated drives: the longest stall of the
// main thread's event loop during the launch (after the window's first
// paint), a selection change, a status-poll reading for every drive, a tab
// switch and a full scan with its publication. A 1 ms timer runs beside each
// action; the largest gap between two of its ticks (less the 1 ms) is the
// stall; `stallCpuMs` is the main thread's CPU time within that gap (what
// the stall costs without the machine's other load). Run by hand
// (offscreen): build/bin/korvane-window-bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <clocale>
#include <ctime>
#include <functional>
#include <memory>

#include "app/drive_manager.h"
#include "app/log_manager.h"
#include "bench_chassis.h"
#include "support/qt_test_support.h"
#include "ui/content_view.h"
#include "ui/contextual_action_panel.h"
#include "ui/main_window.h"
#include "ui/window_hooks.h"

using namespace korvane;

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Longest gap of a 1 ms timer while `action` runs (started from the event
// loop) and until `done` holds and the loop has stayed free for a while.
class StallClock : public QObject {
public:
    StallClock()
    {
        clock_.start();
        last_ = clock_.nsecsElapsed();
        tick_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double cpu = threadCpuMs();
            const double gap = double(now - last_) / 1e6 - 1.0;
            if (counting_ && gap > longest_) {
                longest_ = gap;
                longestCpu_ = cpu - lastCpu_;
            }
            last_ = now;
            lastCpu_ = cpu;
        });
        tick_.start(1);
    }
    void startCounting()
    {
        counting_ = true;
        last_ = clock_.nsecsElapsed();
        lastCpu_ = threadCpuMs();
    }
    double longestMs() const { return longest_; }
    double longestCpuMs() const { return longestCpu_; }

private:
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0;
    double lastCpu_ = 0;
    bool counting_ = false;
    double longest_ = 0;
    double longestCpu_ = 0;
};

struct Stall {
    double ms = 0;
    double cpuMs = 0;
};

void runUntil(const std::function<bool()> &done, int quietMs = 300)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 600'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quietMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Stall stallOf(const std::function<void()> &action, const std::function<bool()> &done = [] { return true; })
{
    StallClock clock;
    runUntil([] { return true; }, 50);
    clock.startCounting();
    bool started = false;
    QTimer::singleShot(0, [&] {
        action();
        started = true;
    });
    runUntil([&] { return started && done(); });
    return {clock.longestMs(), clock.longestCpuMs()};
}

// Marks the first paint of a window.
class FirstPaint : public QObject {
public:
    std::function<void()> onPaint;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && onPaint) {
            auto f = std::move(onPaint);
            onPaint = nullptr;
            f();
        }
        return false;
    }
};

// A chassis of `count` drives (every other one loaded) and the window on it.
struct Rig {
    int count;
    test::QtTestEnvironment env{"empty", 1000.0};
    std::unique_ptr<LogManager> log;
    std::unique_ptr<DriveManager> manager;
    std::unique_ptr<MainWindow> window;

    explicit Rig(int n) : count(n)
    {
        bench::makeBenchDrives(env.simDir(), count);
    }

    // Opens the window, which scans on launch; the stall after its first paint.
    Stall launch()
    {
        window.reset();
        manager.reset();
        log = std::make_unique<LogManager>(test::logEnvironment(env.root()));
        manager = std::make_unique<DriveManager>(*log);
        window = std::make_unique<MainWindow>(*manager, *log, makeWindowHooks(*manager, *log));
        window->resize(1260, 900);
        bool finished = false;
        QObject::connect(&window->contentView(), &ContentView::launchFinished, [&] { finished = true; });
        StallClock clock;
        FirstPaint paint;
        paint.onPaint = [&] { clock.startCounting(); };
        window->installEventFilter(&paint);
        window->show();
        runUntil([&] { return finished; });
        window->removeEventFilter(&paint);
        return {clock.longestMs(), clock.longestCpuMs()};
    }
};

std::unique_ptr<Rig> rig;

Rig &rigFor(int count)
{
    if (!rig || rig->count != count) {
        rig.reset();
        rig = std::make_unique<Rig>(count);
    }
    return *rig;
}

// The rig with its window open and the launch scan done.
Rig &launchedRig(int count)
{
    Rig &r = rigFor(count);
    if (!r.window)
        r.launch();
    return r;
}

void report(benchmark::State &state, Stall stall)
{
    state.counters["longestStallMs"] = stall.ms;
    state.counters["stallCpuMs"] = stall.cpuMs;
}

void BM_Launch(benchmark::State &state)
{
    Rig &r = rigFor(int(state.range(0)));
    for (auto _ : state) {
        const Stall stall = r.launch();
        if (r.manager->drives().size() != r.count)
            state.SkipWithError("the launch scan did not find every drive");
        report(state, stall);
    }
}

void BM_SelectionChange(benchmark::State &state)
{
    Rig &r = launchedRig(int(state.range(0)));
    for (auto _ : state) {
        const int next = (r.manager->selectedDriveIndex().value_or(0) + 1) % r.count;
        report(state, stallOf([&] { r.manager->setSelectedDriveIndex(next); }));
    }
}

// What the status poll writes when every drive has a new reading.
void BM_StatusPollEveryDrive(benchmark::State &state)
{
    Rig &r = launchedRig(int(state.range(0)));
    for (auto _ : state) {
        report(state, stallOf([&] {
            for (const TapeDriveRef &d : r.manager->drives()) {
                DriveHealthData h = d->healthData().value_or(DriveHealthData());
                h.temperatureCelsius = std::uint8_t(30 + (h.temperatureCelsius.value_or(30) - 29) % 20);
                h.powerOnHours = h.powerOnHours.value_or(0) + 1;
                h.lifetimePowerOnSeconds = h.lifetimePowerOnSeconds.value_or(0) + 3600;
                r.manager->applyHealthData(*d, h);
            }
        }));
    }
}

void BM_TabSwitch(benchmark::State &state)
{
    Rig &r = launchedRig(int(state.range(0)));
    ContextualActionPanel &panel = r.window->contentView().actionPanel();
    for (auto _ : state) {
        const bool drive = !panel.showingDriveTab();
        report(state, stallOf([&] { panel.setShowingDriveTab(drive); }));
    }
}

void BM_ScanPublication(benchmark::State &state)
{
    Rig &r = launchedRig(int(state.range(0)));
    for (auto _ : state) {
        bool finished = false;
        std::optional<QCoro::Task<>> scan;
        auto run = [&]() -> QCoro::Task<> {
            co_await r.manager->scanForDrives();
            finished = true;
        };
        report(state, stallOf([&] { scan.emplace(run()); }, [&] { return finished; }));
        if (r.manager->drives().size() != r.count)
            state.SkipWithError("the scan did not find every drive");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    // One chassis at a time (the test environment is the process's), so the
    // actions are registered drive count by drive count.
    for (int count : {1, 8, 32}) {
        const auto add = [count](const char *name, void (*fn)(benchmark::State &), int repetitions) {
            benchmark::RegisterBenchmark(name, fn)
                ->Arg(count)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(repetitions)
                ->ReportAggregatesOnly(false);
        };
        add("BM_Launch", BM_Launch, 3);
        add("BM_SelectionChange", BM_SelectionChange, 5);
        add("BM_StatusPollEveryDrive", BM_StatusPollEveryDrive, 5);
        add("BM_TabSwitch", BM_TabSwitch, 5);
        add("BM_ScanPublication", BM_ScanPublication, 3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rig.reset();
    return 0;
}
