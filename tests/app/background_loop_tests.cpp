// The status poll's skip rules and transitions, the loops' cancellable
// sleep, and hot plug through korvane-sim against a running controller.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTest>

#include "app/timing.h"
#include "controller_fixture.h"
#include "support/test_env.h"

#include <limits>

using namespace korvane;
using korvane::test::Controller;

namespace {

// Loop timings for one test; the production values come back afterwards.
struct LoopTimings {
    Timing saved = timing();
    LoopTimings(std::chrono::milliseconds status, std::chrono::milliseconds topology)
    {
        timing().statusPollFirstDelay = timing().statusPollInterval = status;
        timing().topologyFirstDelay = timing().topologyInterval = topology;
    }
    ~LoopTimings() { timing() = saved; }
};

int runSim(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{test::builtProgram("korvane-sim")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProcess(argv).exitCode;
}

constexpr int kWaitMs = 60'000;

}  // namespace

TEST(StatusPoll, SkipRules)
{
    Controller c;
    DriveManager &m = *c.manager;
    QCoro::waitFor(m.scanForDrives());
    ASSERT_EQ(m.drives().size(), 3);

    struct Row {
        const char *name;
        AppState state;
        bool testMode;
        std::array<std::optional<int>, 3> hba;
        int busy = -1, mounted = -1;
        std::array<bool, 3> polled;
    };
    const Row rows[] = {
        {"idle", AppState::idle(), false, {0, 1, 0}, -1, -1, {true, true, true}},
        {"scanning", AppState::scanning(), false, {0, 1, 0}, -1, -1, {false, false, false}},
        {"busy and mounted", AppState::idle(), false, {0, 1, 0}, 0, 2, {false, true, false}},
        {"test on adapter 1", AppState::runningTest(0), true, {1, 1, 0}, -1, -1, {false, false, true}},
        {"test, other drive without adapter", AppState::runningTest(0), true, {1, 1, std::nullopt}, -1, -1,
         {false, false, true}},
        {"test mode, other state", AppState::loading(0), true, {1, 1, 0}, -1, -1, {false, false, false}},
        {"tested drive without adapter", AppState::runningTest(0), true, {std::nullopt, 1, 0}, -1, -1,
         {false, false, false}},
    };
    for (const Row &row : rows) {
        for (int i = 0; i < 3; ++i) {
            const TapeDriveRef &d = m.drives().at(i);
            d->setTapeStatus(TapeStatus::unknown());
            d->setHbaIndex(row.hba[i]);
            d->setIsBusy(i == row.busy);
            d->setIsMounted(i == row.mounted);
        }
        m.setState(row.state);
        m.setActiveTestMode(row.testMode ? std::optional(DriveTestMode::runTest) : std::nullopt);
        QCoro::waitFor(m.backgroundPollCycle());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m.drives().at(i)->tapeStatus() != TapeStatus::unknown(), row.polled[i])
                << row.name << ", drive " << i;
    }
    m.setState(AppState::idle());
    m.setActiveTestMode(std::nullopt);
    for (const TapeDriveRef &d : m.drives()) {
        d->setIsBusy(false);
        d->setIsMounted(false);
    }

    // An unchanged answer writes nothing; a "No child node" answer is ignored.
    QCoro::waitFor(m.backgroundPollCycle());
    const int traces = int(c.traceLines().size());
    QCoro::waitFor(m.backgroundPollCycle());
    EXPECT_EQ(int(c.traceLines().size()), traces);
    ASSERT_EQ(runSim({"fault", c.env.simDir(), "drive2", "noUserClient"}), 0);
    QCoro::waitFor(m.backgroundPollCycle());
    EXPECT_EQ(m.drives().at(2)->tapeStatus(), TapeStatus::empty());
    EXPECT_TRUE(c.traceLines().last().startsWith(
        QStringLiteral(u"Background TUR ULTRIUM-HH7: transient SCSI generic error — ignoring: No child node")))
        << c.traceLines().last().toStdString();
    ASSERT_EQ(runSim({"fault", c.env.simDir(), "drive2", "clear"}), 0);

    // A tape taken out: the labels and the mount fields go.
    ASSERT_EQ(runSim({"remove", c.env.simDir(), "drive0"}), 0);
    QCoro::waitFor(m.backgroundPollCycle());
    EXPECT_EQ(m.drives().at(0)->tapeStatus(), TapeStatus::empty());
    EXPECT_EQ(m.drives().at(0)->volumeLabel(), std::nullopt);
    EXPECT_EQ(m.drives().at(0)->ltfsVolumeName(), std::nullopt);
}

TEST(StatusPoll, CharacterisationEndsWithTheMessage)
{
    Controller c;
    DriveManager &m = *c.manager;
    QCoro::waitFor(m.scanForDrives());
    ASSERT_EQ(runSim({"remove", c.env.simDir(), "drive0"}), 0);
    QCoro::waitFor(m.backgroundPollCycle());
    ASSERT_EQ(m.drives().at(0)->tapeStatus(), TapeStatus::empty());
    // A new LTO-9 cartridge characterises after its first load.
    ASSERT_EQ(runSim({"insert", c.env.simDir(), "drive0", "--barcode", "NEW001L9", "--new", "--loaded"}), 0);
    // The characterisation lasts until the test ends it, so that no poll,
    // however late on a loaded machine, can miss it.
    c.env.update("drive0", [](sim::DriveState &s) {
        s.activity = "calibrating";
        s.cartridge->mediaOptimisation = 2;  // in progress
        s.activityUntilMs = std::numeric_limits<std::int64_t>::max();
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QCoro::waitFor(m.backgroundPollCycle());
            return m.drives().at(0)->tapeStatus() == TapeStatus::characterising();
        },
        kWaitMs));
    EXPECT_FALSE(m.showOperationFailure());
    // The media optimisation state of the characterised tape taken out is
    // not kept for this one.
    ASSERT_TRUE(m.drives().at(0)->healthData());
    EXPECT_EQ(m.drives().at(0)->healthData()->mediaOptimisationStatus, MediaOptimisationStatus::inProgress);
    c.env.update("drive0", [](sim::DriveState &s) { s.activityUntilMs = 0; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QCoro::waitFor(m.backgroundPollCycle());
            return m.drives().at(0)->tapeStatus().kind() == TapeStatus::Kind::loaded;
        },
        kWaitMs));
    EXPECT_TRUE(m.showOperationFailure());
    EXPECT_EQ(m.operationFailureTitle(), QStringLiteral("Characterisation Complete"));
    EXPECT_TRUE(m.operationFailureIsGoodNews());  // not shown as a failure
    EXPECT_EQ(m.operationFailureMessage(),
              m.drives().at(0)->displayName(0)
                  + QStringLiteral(": Media characterisation has finished.\n\nThe tape is now ready for use."));
    EXPECT_TRUE(c.entryTexts().contains(QStringLiteral(u"INFO   ULTRIUM-HH9: characterisation complete — drive ready.")));
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral(u"Background TUR ULTRIUM-HH9: LP 11h activity=calibrating → .characterising")));
    EXPECT_EQ(m.drives().at(0)->volumeLabel(), QStringLiteral("NEW001L9"));
    EXPECT_EQ(m.drives().at(0)->healthData()->mediaOptimisationStatus, MediaOptimisationStatus::notNeeded);
}

TEST(BackgroundLoops, CancelDuringSleepEndsAtOnce)
{
    LoopTimings hours(std::chrono::hours(1), std::chrono::hours(1));
    Controller c("empty");
    DriveManager &m = *c.manager;
    m.startPolling();
    const std::weak_ptr<LoopToken> status = m.pollTaskBox().token();
    const std::weak_ptr<LoopToken> topology = m.topologyPollTaskBox().token();
    ASSERT_FALSE(status.expired());
    m.pollTaskBox().cancel();
    m.topologyPollTaskBox().cancel();
    // Both loops end within one round of the event loop, an hour before their wake-up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.expired() && topology.expired(); }, kWaitMs));
    // The controller's release ends the loops it started too.
    c.manager->startPolling();
    const std::weak_ptr<LoopToken> again = c.manager->pollTaskBox().token();
    c.manager.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.expired(); }, kWaitMs));
}

TEST(BackgroundLoops, HotPlugThroughTheTopologyLoop)
{
    LoopTimings timings(std::chrono::hours(1), std::chrono::milliseconds(50));
    Controller c;
    DriveManager &m = *c.manager;
    QCoro::waitFor(m.scanForDrives());
    ASSERT_EQ(m.drives().size(), 3);
    m.setSelectedDriveIndex(2);
    m.startPolling();

    // A drive unplugged: its warning, the list shrinks, the selection goes with it.
    ASSERT_EQ(runSim({"unplug", c.env.simDir(), "drive2"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.drives().size() == 2; }, kWaitMs));
    EXPECT_TRUE(c.entryTexts().contains(QStringLiteral("WARN Drive disconnected: Korvane LTO7 HH S/N:10WT017002")))
        << c.entryTexts().join(u'\n').toStdString();
    EXPECT_EQ(m.selectedDriveIndex(), std::nullopt);
    EXPECT_FALSE(m.itdtDeviceMap().contains(QStringLiteral("10WT017002")));
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("Topology: 1 drive(s) disconnected: 10WT017002")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return c.traceLines().contains(QStringLiteral(u"Topology check complete: 2 drive(s) — 0 added, 1 removed")); },
        kWaitMs));

    // A drive plugged in: a full rescan finds it.
    ASSERT_EQ(runSim({"add", c.env.simDir(), "drive4", "--target", "4", "--sas", "--host", "1"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.drives().size() == 3 && m.state() == AppState::idle(); }, kWaitMs));
    EXPECT_TRUE(c.entryTexts().contains(QStringLiteral(u"INFO Topology: 1 new drive(s) detected — triggering full rescan…")));
    EXPECT_EQ(m.drives().at(2)->serialNumber(), QStringLiteral("10WT019004"));

    // A swap within one period: the old drive goes with its warning, the new one comes by a rescan.
    const int scans = int(c.entryTexts().filter(QStringLiteral("Scan Complete")).size());
    ASSERT_EQ(runSim({"unplug", c.env.simDir(), "drive0"}), 0);
    ASSERT_EQ(runSim({"add", c.env.simDir(), "drive5", "--target", "5"}), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return c.entryTexts().filter(QStringLiteral("Scan Complete")).size() > scans && m.state() == AppState::idle(); },
        kWaitMs));
    QStringList serials;
    for (const TapeDriveRef &d : m.drives())
        serials << d->serialNumber();
    EXPECT_EQ(serials, QStringList({QStringLiteral("10WT018001"), QStringLiteral("10WT019004"), QStringLiteral("10WT019005")}));
    EXPECT_TRUE(c.entryTexts().contains(QStringLiteral("WARN Drive disconnected: Korvane LTO9 HH S/N:10WT019000")));

    // Every drive gone: the warning and the connection flags.
    for (const char *unit : {"drive1", "drive4", "drive5"})
        ASSERT_EQ(runSim({"unplug", c.env.simDir(), unit}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.drives().isEmpty() && m.thunderboltBridgeDetected(); }, kWaitMs));
    EXPECT_TRUE(c.entryTexts().contains(QStringLiteral(u"WARN All drives disconnected — check connections.")));
    EXPECT_TRUE(m.ioKitPermissionWarning());
    EXPECT_FALSE(m.selectedDriveIndex());
    m.pollTaskBox().cancel();
    m.topologyPollTaskBox().cancel();
}
