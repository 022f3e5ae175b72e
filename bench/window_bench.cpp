// The application's main window with 1, 8 and 32 simulated drives, as the
// demo runs it: the stand-in tools under the tool root, and the chassis's web
// services (`korvane-sim serve`) as the firmware manifest host, so every
// card carries cartridge memory and a firmware badge and every drive a
// firmware banner. Measured moments: the launch from the start of the
// process (a process of its own, the first paint included), a selection
// change, a status-poll reading for every drive, a tab switch, a full scan
// with its publication and reports, and the topology check's drop of a drive.
//
// For each moment two figures: `maxIterationCpuMs`, the largest main-thread
// CPU time of one turn of the event loop (the thread's CPU clock read at
// every turn by the event dispatcher's signals; what a turn costs whatever
// else the machine runs), and `longestGapMs`, the longest wall-clock gap
// between two ticks of a 1 ms timer less the 1 ms (what a user waits,
// machine load included). The launch adds `startupCpuMs` and `startupMs`:
// the main thread's CPU time and the wall time from the start of the process
// to the first turn of the event loop; `firstPaintCpuMs`, the turn of the
// window's first paint, with `firstPaintFaults`, its page faults (the fresh
// backing store; see `BM_PageFaults` for what one costs on this machine);
// and `afterPaintCpuMs`, the largest turn after it (the launch scan, its
// publication and reports). The event loop waits for its events as the
// application's does (it never spins). `BM_CardBuild` is the CPU of one drive
// card, made, shown and laid out.
//
// Run by hand (offscreen): build/bin/korvane-window-bench
// KORVANE_BENCH_TURNS=1 prints every turn above 16 ms to standard error;
// KORVANE_BENCH_EVENTS=1 adds, for the launch, every event delivery of the
// main thread above 1 ms (KORVANE_BENCH_EVENTS=<event type> every delivery of
// that type too) and the CPU of each flush of the drive list against the
// cards built before it.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/drive_manager.h"
#include "app/log_manager.h"
#include "app/timing.h"
#include "bench_chassis.h"
#include "event_trace.h"
#include "device/user_settings.h"
#include "korvane_build_info.h"
#include "shell/korvane_zentrel2_app.h"
#include "sim/serve_command.h"
#include "support/qt_test_support.h"
#include "ui/content_view.h"
#include "ui/contextual_action_panel.h"
#include "ui/drive_list_panel.h"
#include "ui/main_window.h"

using namespace korvane;

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

qint64 monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The main thread's CPU time of each turn of the event loop. A turn starts
// where the dispatcher is about to wait for events (GLib's: aboutToBlock at
// the start of each iteration) or has woken (the Unix one: awake at the start
// of each processEvents); the CPU clock does not run while the thread waits,
// so the difference between two starts is the work of one turn.
class TurnMeter : public QObject {
public:
    TurnMeter()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        const bool glib = dispatcher->inherits("QEventDispatcherGlib");
        if (glib)
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TurnMeter::turn, Qt::DirectConnection);
        else
            connect(dispatcher, &QAbstractEventDispatcher::awake, this, &TurnMeter::turn, Qt::DirectConnection);
        last_ = threadCpuMs();
        verbose_ = qEnvironmentVariableIntValue("KORVANE_BENCH_TURNS") == 1;
        clock_.start();
    }
    void startCounting()
    {
        counting_ = true;
        largest_ = 0;
        largestAfterMark_ = 0;
        turns_ = 0;
        last_ = threadCpuMs();
    }
    // The turn in progress counts up to now.
    void stopCounting()
    {
        turn();
        counting_ = false;
    }
    double largestMs() const { return largest_; }
    // The largest after the marked turn (the launch's turns after its first paint).
    double largestAfterMarkMs() const { return largestAfterMark_; }
    int turns() const { return turns_; }
    // The CPU time of the turn that ran when `mark` was called last.
    void mark() { marked_ = true; }
    double markedMs() const { return markedMs_; }
    long markedFaults() const { return markedFaults_; }

private:
    void turn()
    {
        const double now = threadCpuMs();
        const double cost = now - last_;
        last_ = now;
        if (!counting_)
            return;
        ++turns_;
        if (cost > largest_)
            largest_ = cost;
        // Page faults of the turn: on some virtual machines a fault costs
        // ten microseconds and more, and a window's first paint touches a
        // fresh backing store of some thousand pages.
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        const long faults = usage.ru_minflt - faults_;
        faults_ = usage.ru_minflt;
        if (marked_) {
            markedMs_ = cost;
            markedFaults_ = faults;
            marked_ = false;
            pastMark_ = true;
        } else if (pastMark_ && cost > largestAfterMark_) {
            largestAfterMark_ = cost;
        }
        if (verbose_ && cost > 16.0)
            std::fprintf(stderr, "turn %d at %lld ms: %.1f ms CPU, %ld page faults\n", turns_, clock_.elapsed(), cost,
                         faults);
    }

    QElapsedTimer clock_;
    double last_ = 0;
    long faults_ = 0;
    double largest_ = 0;
    double largestAfterMark_ = 0;
    double markedMs_ = 0;
    long markedFaults_ = 0;
    bool pastMark_ = false;
    int turns_ = 0;
    bool counting_ = false;
    bool marked_ = false;
    bool verbose_ = false;
};

// Longest gap of a 1 ms timer (less the 1 ms) while counting.
class GapClock : public QObject {
public:
    GapClock()
    {
        clock_.start();
        last_ = clock_.nsecsElapsed();
        tick_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double gap = double(now - last_) / 1e6 - 1.0;
            if (counting_ && gap > longest_)
                longest_ = gap;
            last_ = now;
        });
        tick_.start(1);
    }
    void startCounting()
    {
        counting_ = true;
        longest_ = 0;
        last_ = clock_.nsecsElapsed();
    }
    double longestMs() const { return longest_; }

private:
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0;
    bool counting_ = false;
    double longest_ = 0;
};

// Runs the event loop (waiting for events, as the application's does) until
// `done` holds and the loop has then had `quietMs` more.
void runUntil(const std::function<bool()> &done, int quietMs = 300)
{
    QEventLoop loop;
    QElapsedTimer limit, quiet;
    limit.start();
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!quiet.isValid() && done())
            quiet.start();
        if ((quiet.isValid() && quiet.elapsed() >= quietMs) || limit.elapsed() > 600'000)
            loop.quit();
    });
    check.start();
    loop.exec();
}

struct Measure {
    double gapMs = 0;
    double cpuMs = 0;
};

Measure measure(const std::function<void()> &action, const std::function<bool()> &done = [] { return true; })
{
    TurnMeter turns;
    GapClock gaps;
    runUntil([] { return true; }, 50);
    turns.startCounting();
    gaps.startCounting();
    bool started = false;
    QTimer::singleShot(0, [&] {
        action();
        started = true;
    });
    runUntil([&] { return started && done(); });
    turns.stopCounting();
    return {gaps.longestMs(), turns.largestMs()};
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

// The chassis's web services on 127.0.0.1 as the manifest host, for the
// life of the object.
class ManifestHost {
public:
    explicit ManifestHost(const std::string &simDir)
        : serve_({test::builtProgram("korvane-sim"), "serve", simDir, "--port", "0"})
    {
        if (!serve_.waitForOutput("Firmware manifest:"))
            return;
        QFile url(QString::fromStdString(simDir + "/" + sim::kServeUrlFile));
        if (url.open(QIODevice::ReadOnly))
            userSettings().setValue(QStringLiteral("firmwareManifestHost"), QString::fromUtf8(url.readAll()).trimmed());
    }
    ~ManifestHost() { serve_.signal(SIGTERM); }

private:
    test::BackgroundProcess serve_;
};

// ---- the launch, in a process of its own -----------------------------------

// With KORVANE_BENCH_EVENTS=1 the probe prints each event delivery of the
// main thread that takes more than 1 ms of CPU, nested deliveries indented:
// which receiver a long turn was spent in (see bench/event_trace.h). At its
// end it prints each flush of the drive list (the turns that build its cards)
// with its CPU, the CPU of the column's layout that followed it (the layout
// requests and resizes of the column and its scroll area up to the next
// flush), the cards built before it and the cards it built:
// "flush <n>: <ms> ms CPU, layout <ms> ms, <before> cards before, <built> built".
class TracedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        // Other threads' deliveries pass untraced, before anything of the
        // main thread's (the list, its timer) is read.
        if (!trace_ || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const auto deliver = [&] { return QApplication::notify(receiver, event); };
        if (!list_)
            return trace_->deliver(receiver, event, deliver);
        if (receiver == flushTimer_ && event->type() == QEvent::Timer) {
            const QPointer<DriveListPanel> list = list_;
            Flush flush;
            flush.before = int(list->cards().size());
            const double start = bench::EventTrace::cpuMs();
            const bool result = trace_->deliver(receiver, event, deliver);
            flush.cpuMs = bench::EventTrace::cpuMs() - start;
            flush.built = list ? int(list->cards().size()) - flush.before : 0;
            flushes_.push_back(flush);
            return result;
        }
        const bool layout = (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
                            && trace_->depth() == 0 && !flushes_.empty() && receiver->isWidgetType()
                            && columnAndScrollArea_.contains(static_cast<QWidget *>(receiver));
        if (!layout)
            return trace_->deliver(receiver, event, deliver);
        const double start = bench::EventTrace::cpuMs();
        const bool result = trace_->deliver(receiver, event, deliver);
        flushes_.back().layoutMs += bench::EventTrace::cpuMs() - start;
        return result;
    }
    // Measures the flushes of this drive list.
    void watchList(DriveListPanel &list)
    {
        list_ = &list;
        flushTimer_ = list.findChild<QTimer *>(QStringLiteral("driveList.flush"), Qt::FindDirectChildrenOnly);
        // The column, the scroll area's viewport and the scroll area.
        for (QWidget *w = list.column().parentWidget(); w && columnAndScrollArea_.size() < 3; w = w->parentWidget())
            columnAndScrollArea_.append(w);
    }
    void printFlushes()
    {
        if (!trace_)
            return;
        for (std::size_t i = 0; i < flushes_.size(); ++i) {
            const Flush &f = flushes_[i];
            char line[160];
            std::snprintf(line, sizeof line, "flush %zu: %.2f ms CPU, layout %.2f ms, %d cards before, %d built", i + 1,
                          f.cpuMs, f.layoutMs, f.before, f.built);
            trace_->emitLine(line);
        }
    }

private:
    struct Flush {
        double cpuMs = 0;
        double layoutMs = 0;
        int before = 0;
        int built = 0;
    };
    // KORVANE_BENCH_EVENTS=<type> prints every delivery of that event type too.
    std::unique_ptr<bench::EventTrace> trace_ =
        qEnvironmentVariableIntValue("KORVANE_BENCH_EVENTS") >= 1
            ? std::make_unique<bench::EventTrace>(qEnvironmentVariableIntValue("KORVANE_BENCH_EVENTS") > 1
                                                      ? qEnvironmentVariableIntValue("KORVANE_BENCH_EVENTS")
                                                      : 0)
            : nullptr;
    QPointer<DriveListPanel> list_;
    QPointer<QTimer> flushTimer_;
    QList<QWidget *> columnAndScrollArea_;
    std::vector<Flush> flushes_;
};

constexpr const char *kLaunchProbe = "--launch-probe";

// The application as shell/main.cpp starts it, measured from the start of the
// process until its launch scan (with the reports) is done. Prints one line:
// "probe <startup CPU> <loop start> <longest gap> <largest turn> <first-paint
// turn> <largest turn after the first paint> <drives> <first-paint faults>".
int launchProbe(int argc, char **argv)
{
    TracedApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationName(QStringLiteral("KorvaneZentrel2"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_APP_VERSION));
    TurnMeter turns;
    GapClock gaps;
    FirstPaint paint;
    KorvaneZentrel2App::Options options;
    options.quit = [] {};
    KorvaneZentrel2App app(options);
    if (auto *list = app.mainWindow().findChild<DriveListPanel *>())
        application.watchList(*list);
    bool finished = false;
    QObject::connect(&app.mainWindow().contentView(), &ContentView::launchFinished, [&] { finished = true; });
    paint.onPaint = [&] { turns.mark(); };
    app.mainWindow().installEventFilter(&paint);
    app.show();
    // What main() spends before its event loop.
    const double startupCpu = threadCpuMs();
    const qint64 loopStart = monotonicNs();
    turns.startCounting();
    gaps.startCounting();
    runUntil([&] { return finished; });
    turns.stopCounting();
    application.printFlushes();
    std::printf("probe %.3f %lld %.3f %.3f %.3f %.3f %d %ld\n", startupCpu, static_cast<long long>(loopStart),
                gaps.longestMs(), turns.largestMs(), turns.markedMs(), turns.largestAfterMarkMs(),
                int(app.driveManager().drives().size()), turns.markedFaults());
    std::fflush(stdout);
    return 0;
}

// ---- the window in this process ---------------------------------------------

// A chassis of `count` drives with its manifest host, and the application on it.
struct Rig {
    int count;
    test::QtTestEnvironment env{"empty", 1000.0};
    std::unique_ptr<ManifestHost> host;
    std::unique_ptr<KorvaneZentrel2App> app;

    explicit Rig(int n) : count(n)
    {
        bench::makeBenchDrives(env.simDir(), count);
        host = std::make_unique<ManifestHost>(env.simDir());
    }
    ~Rig()
    {
        app.reset();
        host.reset();
    }

    DriveManager &manager() { return app->driveManager(); }

    // The application, its window shown and its launch scan done. The
    // background loops wait: the benchmarks run their work themselves.
    void open()
    {
        timing().statusPollFirstDelay = std::chrono::hours(1);
        timing().topologyFirstDelay = std::chrono::hours(1);
        KorvaneZentrel2App::Options options;
        options.quit = [] {};
        app = std::make_unique<KorvaneZentrel2App>(options);
        bool finished = false;
        QObject::connect(&app->mainWindow().contentView(), &ContentView::launchFinished, [&] { finished = true; });
        app->show();
        runUntil([&] { return finished; });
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

Rig &openRig(int count)
{
    Rig &r = rigFor(count);
    if (!r.app)
        r.open();
    return r;
}

void report(benchmark::State &state, Measure m)
{
    state.counters["longestGapMs"] = m.gapMs;
    state.counters["maxIterationCpuMs"] = m.cpuMs;
}

void BM_Launch(benchmark::State &state)
{
    Rig &r = rigFor(int(state.range(0)));
    r.app.reset();
    for (auto _ : state) {
        const qint64 spawned = monotonicNs();
        const test::ProcessResult probe =
            test::runProcess({QCoreApplication::applicationFilePath().toStdString(), kLaunchProbe});
        double startupCpu = 0, gap = 0, largest = 0, firstPaint = 0, afterPaint = 0;
        long long loopStart = 0;
        int drives = 0;
        long firstPaintFaults = 0;
        const auto line = probe.out.rfind("probe ");
        if (probe.exitCode != 0 || line == std::string::npos
            || std::sscanf(probe.out.c_str() + line, "probe %lf %lld %lf %lf %lf %lf %d %ld", &startupCpu,
                           &loopStart, &gap, &largest, &firstPaint, &afterPaint, &drives, &firstPaintFaults)
                   != 8) {
            state.SkipWithError("the launch probe failed");
            std::fprintf(stderr, "%s%s", probe.out.c_str(), probe.err.c_str());
            break;
        }
        if (drives != r.count)
            state.SkipWithError("the launch scan did not find every drive");
        if (qEnvironmentVariableIntValue("KORVANE_BENCH_TURNS") == 1
            || qEnvironmentVariableIntValue("KORVANE_BENCH_EVENTS") >= 1)
            for (const QString &l : QString::fromStdString(probe.err).split(u'\n'))
                if (l.startsWith(QStringLiteral("turn ")) || l.startsWith(QStringLiteral("event "))
                    || l.startsWith(QStringLiteral("flush ")))
                    std::fprintf(stderr, "%s\n", qPrintable(l));
        report(state, {gap, largest});
        state.counters["firstPaintCpuMs"] = firstPaint;
        state.counters["firstPaintFaults"] = double(firstPaintFaults);
        state.counters["afterPaintCpuMs"] = afterPaint;
        state.counters["startupCpuMs"] = startupCpu;
        state.counters["startupMs"] = double(loopStart - spawned) / 1e6;
    }
}

void BM_SelectionChange(benchmark::State &state)
{
    Rig &r = openRig(int(state.range(0)));
    for (auto _ : state) {
        const int next = (r.manager().selectedDriveIndex().value_or(0) + 1) % r.count;
        report(state, measure([&] { r.manager().setSelectedDriveIndex(next); }));
    }
}

// What the status poll writes when every drive has a new reading.
void BM_StatusPollEveryDrive(benchmark::State &state)
{
    Rig &r = openRig(int(state.range(0)));
    for (auto _ : state) {
        report(state, measure([&] {
            for (const TapeDriveRef &d : r.manager().drives()) {
                DriveHealthData h = d->healthData().value_or(DriveHealthData());
                h.temperatureCelsius = std::uint8_t(30 + (h.temperatureCelsius.value_or(30) - 29) % 20);
                h.powerOnHours = h.powerOnHours.value_or(0) + 1;
                h.lifetimePowerOnSeconds = h.lifetimePowerOnSeconds.value_or(0) + 3600;
                r.manager().applyHealthData(*d, h);
            }
        }));
    }
}

void BM_TabSwitch(benchmark::State &state)
{
    Rig &r = openRig(int(state.range(0)));
    ContextualActionPanel &panel = r.app->mainWindow().contentView().actionPanel();
    for (auto _ : state) {
        const bool drive = !panel.showingDriveTab();
        report(state, measure([&] { panel.setShowingDriveTab(drive); }));
    }
}

// One drive card built and shown in a column of the list's width, as a
// building turn makes it (its construction, first show and first layout).
[[gnu::noinline]] DriveCardView *buildCard(const TapeDriveRef &drive, DriveManager &manager, QWidget &column)
{
    auto *card = new DriveCardView(drive, manager, &column);
    card->setGeometry(0, 0, column.width(), card->heightForWidth(column.width()));
    card->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return card;
}

// The main thread's CPU per card, the drives taken in turn. Under
// `valgrind --tool=callgrind --toggle-collect='*buildCard*'` it counts what a
// card costs whatever the machine's load.
void BM_CardBuild(benchmark::State &state)
{
    Rig &r = openRig(int(state.range(0)));
    QWidget column;
    column.resize(260, 900);
    column.show();
    int next = 0;
    double total = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        DriveCardView *card = buildCard(r.manager().drives()[next++ % r.count], r.manager(), column);
        total += threadCpuMs() - start;
        state.PauseTiming();
        delete card;
        runUntil([] { return true; }, 0);
        state.ResumeTiming();
    }
    state.counters["cardCpuMs"] = total / double(state.iterations());
}

// What a page fault costs here: fresh anonymous pages touched once, as a
// window's first paint touches its new backing store.
void BM_PageFaults(benchmark::State &state)
{
    constexpr std::size_t kPages = 1024;
    const std::size_t size = kPages * 4096;
    for (auto _ : state) {
        void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        const double start = threadCpuMs();
        for (std::size_t offset = 0; offset < size; offset += 4096)
            static_cast<volatile char *>(memory)[offset] = 1;
        state.counters["faultUs"] = (threadCpuMs() - start) * 1000.0 / double(kPages);
        munmap(memory, size);
    }
}

QCoro::Task<> awaitScan(DriveManager &manager, bool &finished)
{
    co_await manager.scanForDrives();
    finished = true;
}

QCoro::Task<> awaitTopology(DriveManager &manager, bool &finished)
{
    co_await manager.checkTopology();
    finished = true;
}

// A rescan: its publication (the same drives, new records) and its reports.
void BM_ScanPublication(benchmark::State &state)
{
    Rig &r = openRig(int(state.range(0)));
    for (auto _ : state) {
        bool finished = false;
        std::optional<QCoro::Task<>> scan;
        report(state, measure([&] { scan.emplace(awaitScan(r.manager(), finished)); }, [&] { return finished; }));
        if (r.manager().drives().size() != r.count)
            state.SkipWithError("the scan did not find every drive");
    }
}

// The topology check finds the first drive unplugged and drops it; the drive
// comes back (and a scan takes it in again) outside the measurement.
void BM_TopologyDrop(benchmark::State &state)
{
    Rig &r = openRig(int(state.range(0)));
    const sim::Chassis chassis = r.env.chassis();
    const std::string unit = chassis.unitNames().front();
    for (auto _ : state) {
        const std::optional<sim::DriveState> saved = chassis.load(unit);
        std::remove(chassis.statePath(unit).c_str());
        bool finished = false;
        std::optional<QCoro::Task<>> check;
        report(state, measure([&] { check.emplace(awaitTopology(r.manager(), finished)); }, [&] { return finished; }));
        if (r.manager().drives().size() != r.count - 1)
            state.SkipWithError("the topology check did not drop the drive");
        state.PauseTiming();
        if (saved)
            chassis.save(*saved);
        bool scanned = false;
        std::optional<QCoro::Task<>> scan;
        scan.emplace(awaitScan(r.manager(), scanned));
        runUntil([&] { return scanned; }, 50);
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], kLaunchProbe) == 0)
        return launchProbe(argc, argv);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    // One chassis at a time (the test environment is the process's), so the
    // moments are registered drive count by drive count.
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
        benchmark::RegisterBenchmark("BM_CardBuild", BM_CardBuild)
            ->Arg(count)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(32)
            ->Repetitions(3);
        add("BM_ScanPublication", BM_ScanPublication, 3);
        add("BM_TopologyDrop", BM_TopologyDrop, 3);
    }
    benchmark::RegisterBenchmark("BM_PageFaults", BM_PageFaults)->Iterations(1)->Repetitions(5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rig.reset();
    return 0;
}
