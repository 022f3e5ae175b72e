// The icon toolbar's twelve buttons across states: enabling, active look,
// labels and icons; and what a press starts.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>

#include "ui/bool_flag.h"
#include "ui/icon_toolbar_view.h"
#include "ui_test_support.h"

using namespace korvane::test;

namespace {

// "Scan[E] Load Mount ..." : [E] enabled, [A] active, [EA] both; the icon
// follows in braces when it is not "Toolbar/" + the label.
QString describe(const QList<IconButtonModel> &buttons)
{
    // Builds one token per button in toolbar order, so an expected string fixes both the labels
    // and their order; a renamed or reordered button changes the whole string.
    QStringList parts;
    for (const IconButtonModel &b : buttons) {
        QString part = b.label;
        // The icon is printed only when it departs from the "Toolbar/<label>" convention: Unmount
        // prints {Toolbar/Mount} because it reuses the Mount icon, while Load prints nothing
        // extra.
        if (b.icon != QStringLiteral("Toolbar/") + b.label)
            part += u'{' + b.icon + u'}';
        // Enabled and active are joined into one mark, E before A, so a button with both reads
        // [EA]; with neither flag no brackets are added.
        const QString marks = QString(b.isEnabled ? QStringLiteral("E") : QString())
                              + (b.isActive ? QStringLiteral("A") : QString());
        if (!marks.isEmpty())
            part += u'[' + marks + u']';
        parts << part;
    }
    // Joined by single spaces, so an expected string must match exactly, with no trailing space.
    return parts.join(u' ');
}

// One table row: a name used as the failure trace, a setup applied to a fresh fixture, and the
// describe() string the toolbar must produce.
struct ToolbarCase {
    const char *name;
    // Receives the manager after three drives exist and drive 0 is selected, plus the recorder
    // whose can* flags the predicates read, so a row may change state, selection, tape status or
    // predicates.
    std::function<void(DriveManager &, RecordingHooks &)> setup;
    const char *expected;
};

}  // namespace

// Every row starts from the same baseline with all recorded predicates false; the idle row shows
// that, with nothing selected, only Scan and Support are enabled.
TEST(Toolbar, ButtonsAcrossStates)
{
    const std::vector<ToolbarCase> cases = {
        {"idle, nothing selected", [](DriveManager &m, RecordingHooks &) { m.setSelectedDriveIndex(std::nullopt); },
         "Scan[E] Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"scanning, nothing selected",
         [](DriveManager &m, RecordingHooks &) {
             // Clearing the selection is what disables Support here: the next row keeps drive 0
             // selected and Support stays enabled.
             m.setSelectedDriveIndex(std::nullopt);
             // Scanning makes Scan active but not enabled; no drive is marked busy for it, because
             // the loop below skips the scanning kind.
             m.setState(AppState::scanning());
         },
         "Scan[A] Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support"},
        {"scanning, a drive selected: drive predicates false, Support enabled",
         [](DriveManager &m, RecordingHooks &) { m.setState(AppState::scanning()); },
         "Scan[A] Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"error: as idle",
         [](DriveManager &m, RecordingHooks &) {
             m.setSelectedDriveIndex(std::nullopt);
             // The error state keeps no drive busy, since the loop below treats it like idle, and
             // the toolbar matches the idle row.
             m.setState(AppState::error(QStringLiteral("boom")));
         },
         "Scan[E] Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"threaded tape: Unload",
         [](DriveManager &m, RecordingHooks &h) {
             // A loaded tape turns the first button from Load into Unload; the label follows the
             // tape status, while its enabling comes from canUnloadTape set next.
             m.drives()[0]->setTapeStatus(TapeStatus::loaded(QStringLiteral("ARCH01L9")));
             // Chained assignment sets these four flags true in one statement; with the line
             // below, every predicate this row depends on is true and the expected string has all
             // twelve buttons enabled.
             h.canUnloadTape = h.canEjectTape = h.canFormatTape = h.canCheckRepairTape = true;
             h.canRunDriveTest = h.canRetrieveLog = h.canUpgradeFirmware = true;
         },
         "Scan[E] Unload[E] Mount[E] Eject[E] Format[E] Check{wrench.and.screwdriver}[E] Test[E] "
         "Validate[E] Write[E] Log[E] Firmware[E] Support[E]"},
        {"seated tape: Load enabled",
         [](DriveManager &m, RecordingHooks &) {
             // A seated but unloaded tape enables Load and Mount with every predicate still false;
             // the next row shows that an empty drive leaves Load disabled.
             m.drives()[0]->setTapeStatus(TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")));
         },
         "Scan[E] Load[E] Mount[E] Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"no tape: Load disabled",
         [](DriveManager &m, RecordingHooks &) { m.drives()[0]->setTapeStatus(TapeStatus::empty()); },
         "Scan[E] Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"mounted: Unmount with the Mount icon",
         [](DriveManager &m, RecordingHooks &h) {
             // A mounted tape relabels Mount as Unmount but keeps the Mount icon, which describe
             // prints as {Toolbar/Mount}.
             m.drives()[0]->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/VOL1")));
             // Unmount's enabling comes from canUnmountTape, not canUnloadTape, so this is the
             // only predicate the row sets.
             h.canUnmountTape = true;
         },
         "Scan[E] Load Unmount{Toolbar/Mount}[E] Eject Format Check{wrench.and.screwdriver} Test Validate Write Log "
         "Firmware Support[E]"},
        {"loading the selected drive",
         [](DriveManager &m, RecordingHooks &) { m.setState(AppState::loading(0)); },
         "Scan Load[A] Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"mounting", [](DriveManager &m, RecordingHooks &) { m.setState(AppState::mounting(0)); },
         "Scan Load Mount[A] Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"unmounting", [](DriveManager &m, RecordingHooks &) { m.setState(AppState::unmounting(0)); },
         "Scan Load Mount[A] Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"ejecting", [](DriveManager &m, RecordingHooks &) { m.setState(AppState::ejecting(0)); },
         "Scan Load Mount Eject[A] Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"formatting", [](DriveManager &m, RecordingHooks &) { m.setState(AppState::formatting(0, 0.4)); },
         "Scan Load Mount Eject Format[A] Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"checking", [](DriveManager &m, RecordingHooks &) { m.setState(AppState::checkingTape(0)); },
         "Scan Load Mount Eject Format Check{wrench.and.screwdriver}[A] Test Validate Write Log Firmware Support[E]"},
        {"run test",
         [](DriveManager &m, RecordingHooks &) {
             // runningTest alone does not pick the active button; the test mode set next chooses
             // among Test, Validate and Write.
             m.setState(AppState::runningTest(0));
             m.setActiveTestMode(DriveTestMode::runTest);
         },
         "Scan Load Mount Eject Format Check{wrench.and.screwdriver} Test[A] Validate Write Log Firmware Support[E]"},
        {"host validation",
         [](DriveManager &m, RecordingHooks &) {
             m.setState(AppState::runningTest(0));
             // hostValidation maps to Validate, not Test.
             m.setActiveTestMode(DriveTestMode::hostValidation);
         },
         "Scan Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate[A] Write Log Firmware Support[E]"},
        {"full write: only Write spins",
         [](DriveManager &m, RecordingHooks &) {
             m.setState(AppState::runningTest(0));
             // fullWrite activates only Write; Test and Validate stay inactive.
             m.setActiveTestMode(DriveTestMode::fullWrite);
         },
         "Scan Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write[A] Log Firmware Support[E]"},
        {"full write on another drive: nothing spins; the selected drive stays usable",
         [](DriveManager &m, RecordingHooks &) {
             // The test runs on drive 1 while drive 0 stays selected; the loop marks drive 1 busy,
             // so no button is active, Scan is disabled, and Mount stays enabled for drive 0.
             m.setState(AppState::runningTest(1));
             m.setActiveTestMode(DriveTestMode::fullWrite);
         },
         "Scan Load Mount[E] Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"head-fault sequence spins no test button",
         [](DriveManager &m, RecordingHooks &) {
             m.setState(AppState::runningTest(0));
             // headFaultSequence has no button of its own, so nothing is active even though the
             // selected drive is running a test.
             m.setActiveTestMode(DriveTestMode::headFaultSequence);
         },
         "Scan Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support[E]"},
        {"retrieving log", [](DriveManager &m, RecordingHooks &) { m.setState(AppState::retrievingLog(0)); },
         "Scan Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log[A] Firmware Support[E]"},
        {"upgrading firmware", [](DriveManager &m, RecordingHooks &) { m.setState(AppState::upgradingFirmware(0, 0.1)); },
         "Scan Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware[A] Support[E]"},
        {"an operation with nothing selected shows no spinner",
         [](DriveManager &m, RecordingHooks &) {
             m.setSelectedDriveIndex(std::nullopt);
             // With no selection an operation on drive 0 neither activates Eject nor leaves
             // Support enabled, and Scan is disabled as in every per-drive operation.
             m.setState(AppState::ejecting(0));
         },
         "Scan Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log Firmware Support"},
    };
    // Each row gets a fresh Controller and recorder, so state set by one row never reaches the
    // next.
    for (const ToolbarCase &c : cases) {
        // Attaches the row name to any failure raised in this iteration.
        SCOPED_TRACE(c.name);
        Controller controller;
        controller.setDrives(3);
        // Drive 0 is the baseline selection; rows that need none clear it in their setup.
        controller.manager->setSelectedDriveIndex(0);
        RecordingHooks recording;
        // The hooks are built before setup runs; this works because the predicates read the
        // recorder's flags through pointers, so flags set in setup still count.
        WindowHooks hooks = recording.make();
        // Backs the Support button and starts false.
        BoolFlag support;
        c.setup(*controller.manager, recording);
        // An operation marks its drive busy.
        const AppState &state = controller.manager->state();
        // Idle, error and scanning are skipped, so only per-drive operations reach markBusy, with
        // the index taken from the state; for runningTest(1) that is drive 1, not the selected
        // drive.
        if (!state.isIdleOrError() && state.kind != AppState::Kind::scanning)
            controller.manager->markBusy(state.driveIndex, QStringLiteral("Working..."));
        // toolbarButtons builds the models straight from the manager, hooks and flag, without
        // widgets, so this row checks models only.
        EXPECT_EQ(describe(toolbarButtons(*controller.manager, hooks, support)).toStdString(), std::string(c.expected));
    }
}

TEST(Toolbar, OperationsNotBuiltInAreDisabled)
{
    Controller controller;
    controller.setDrives(1);
    controller.manager->setSelectedDriveIndex(0);
    controller.manager->drives()[0]->setTapeStatus(TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")));
    WindowHooks hooks;  // nothing built in: the seated tape could load and mount, but no operation exists
    // The hooks hold only what fillDefaultHooks sets, without the recorder's operations.
    fillDefaultHooks(hooks, *controller.manager);
    BoolFlag support;
    // Load and Mount stay disabled despite the seated tape, unlike the seated-tape row above where
    // the recorder supplied the operations.
    EXPECT_EQ(describe(toolbarButtons(*controller.manager, hooks, support)),
              QStringLiteral("Scan[E] Load Mount Eject Format Check{wrench.and.screwdriver} Test Validate Write Log "
                             "Firmware Support[E]"));
}

TEST(Toolbar, PressesStartTheirOperation)
{
    Controller controller;
    controller.setDrives(2);
    controller.manager->setSelectedDriveIndex(1);
    RecordingHooks recording;
    recording.canUnloadTape = true;
    WindowHooks hooks = recording.make();
    BoolFlag support;
    // The widget view builds its buttons from the same models; settle lets its queued setup events
    // run before the checks.
    IconToolbarView toolbar(*controller.manager, hooks, support);
    settle();

    // The widgets show the models.
    ASSERT_EQ(toolbar.buttons().size(), 12);
    // Unload follows the "Toolbar/<label>" icon convention, unlike Unmount.
    EXPECT_EQ(toolbar.button(QStringLiteral("Unload"))->model().icon, QStringLiteral("Toolbar/Unload"));
    EXPECT_TRUE(toolbar.button(QStringLiteral("Unload"))->isEnabled());
    EXPECT_FALSE(toolbar.button(QStringLiteral("Eject"))->isEnabled());

    // Load/Unload reads its predicate when the task runs, not when drawn.
    toolbar.button(QStringLiteral("Unload"))->click();
    // The click only queues the task; turning the predicate off before the loop runs makes the
    // task choose loadTapeOnly, which is what gets recorded.
    recording.canUnloadTape = false;
    settle();
    EXPECT_EQ(recording.calls, QStringList{QStringLiteral("loadTapeOnly")});

    recording.calls.clear();
    recording.canRetrieveLog = recording.canUpgradeFirmware = recording.canFormatTape = true;
    recording.canRunDriveTest = true;
    // Refreshing re-reads the predicates so Log and Firmware become enabled; a disabled button
    // would ignore the clicks below.
    toolbar.refresh();
    toolbar.button(QStringLiteral("Log"))->click();
    toolbar.button(QStringLiteral("Firmware"))->click();
    settle();
    // Log records retrieveLog() with no index even though drive 1 is selected, and Firmware starts
    // checkFirmware; both run only once settle turns the loop.
    EXPECT_EQ(recording.calls, (QStringList{QStringLiteral("retrieveLog()"), QStringLiteral("checkFirmware")}));

    // Flag buttons set their flag at once.
    toolbar.button(QStringLiteral("Format"))->click();
    // These presses need no settle: each sets its flag synchronously.
    toolbar.button(QStringLiteral("Write"))->click();
    toolbar.button(QStringLiteral("Support"))->click();
    EXPECT_TRUE(controller.manager->showFormatSheet());
    EXPECT_TRUE(controller.manager->showFullWriteSheet());
    // Write sets the full-write flag, not the run-test one.
    EXPECT_FALSE(controller.manager->showRunTestSheet());
    // Support sets the BoolFlag handed to the view, not a manager flag.
    EXPECT_TRUE(support.value());

    // The Scan menu: Refresh Manifests, then the explanation (not interactive).
    ASSERT_EQ(toolbar.scanMenuActions().size(), 2);
    EXPECT_EQ(toolbar.scanMenuActions()[0]->text(), QStringLiteral("Refresh Manifests"));
    // The second entry is the explanation, so it is disabled.
    EXPECT_FALSE(toolbar.scanMenuActions()[1]->isEnabled());
}

// A press's task is bound to the controller: once the controller is gone,
// a task still queued never starts.
TEST(Toolbar, PressesStillQueuedWhenTheControllerGoesStartNothing)
{
    RecordingHooks recording;
    // The recorder is declared outside the scope so its calls can be read after the controller,
    // toolbar and hooks are destroyed.
    recording.canUnloadTape = recording.canRetrieveLog = recording.canUpgradeFirmware = true;
    {
        Controller controller;
        controller.setDrives(2);
        controller.manager->setSelectedDriveIndex(1);
        WindowHooks hooks = recording.make();
        BoolFlag support;
        IconToolbarView toolbar(*controller.manager, hooks, support);
        // Scan is pressed too, and like the others it must leave no trace once the controller is
        // gone.
        for (const char *label : {"Scan", "Unload", "Log", "Firmware"}) {
            ASSERT_TRUE(toolbar.button(QLatin1String(label))->isEnabled()) << label;
            toolbar.button(QLatin1String(label))->click();
        }
    }  // the toolbar, its hooks and the controller go before the event loop turns
    // Any queued task that still ran would append its name here.
    settle();
    EXPECT_EQ(recording.calls, QStringList());
}

TEST(Toolbar, AboutPopover)
{
    Controller controller;
    // Empty hooks suffice: the badge and popover need none.
    WindowHooks hooks;
    BoolFlag support;
    IconToolbarView toolbar(*controller.manager, hooks, support);
    // An empty build number makes the popover show an em dash in place of a number.
    QCoreApplication::instance()->setProperty("buildNumber", QString());
    toolbar.badge()->click();
    ASSERT_TRUE(toolbar.showAboutPopover());
    auto *version = toolbar.aboutPopover()->findChild<QLabel *>(QStringLiteral("about.version"));
    auto *build = toolbar.aboutPopover()->findChild<QLabel *>(QStringLiteral("about.build"));
    ASSERT_TRUE(version && build);
    EXPECT_EQ(version->text(), QStringLiteral("Version: ") + displayVersion());
    EXPECT_EQ(build->text(), QStringLiteral(u"Build: —"));
    toolbar.aboutPopover()->close();
    settle();
    // The popover flag clears only after the close event is processed.
    EXPECT_FALSE(toolbar.showAboutPopover());

    QCoreApplication::instance()->setProperty("buildNumber", QStringLiteral("412"));
    EXPECT_EQ(buildNumberText(), QStringLiteral("412"));
    // Resets the property to an invalid QVariant so later tests see it unset.
    QCoreApplication::instance()->setProperty("buildNumber", QVariant());
}
