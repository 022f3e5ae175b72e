// The window frame and launch, the banners, the action panel's header, tabs
// and cards, and the firmware-check capsule.
#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "ui/alert_host.h"
#include "ui/banners.h"
#include "ui/log_views.h"
#include "ui/content_view.h"
#include "ui/contextual_action_panel.h"
#include "ui/icon_toolbar_view.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/palette.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"
#include "ui_test_support.h"

using namespace korvane::test;

namespace {

// Flattens cards to "Title[E][A]" joined by ", ", so one comparison checks order, enabled and
// active at once. An enabled, inactive "Unload Tape" gives "Unload Tape[E]".
QString cardsText(const QList<kit::ActionCardModel> &cards)
{
    QStringList parts;
    for (const kit::ActionCardModel &c : cards)
        parts << c.title + (c.isEnabled ? QStringLiteral("[E]") : QString()) + (c.isActive ? QStringLiteral("[A]") : QString());
    return parts.join(QStringLiteral(", "));
}

// The entry carries only the latest version, which is all the banner messages compared below need.
FirmwareCheckStatus update(const QString &current, const QString &latest)
{
    FirmwareDriveEntry entry;
    entry.latestVersion = latest;
    return FirmwareCheckStatus::updateAvailable(current, latest, entry);
}

}  // namespace

TEST(Window, FrameAndLaunch)
{
    Controller c;
    // The window runs on the default hooks from makeWindowHooks, so the support-sheet hook is
    // replaced below before the flag is set.
    MainWindow window(*c.manager, *c.log, makeWindowHooks(*c.manager, *c.log));
    ContentView &content = window.contentView();
    EXPECT_EQ(window.size(), QSize(1260, 895));
    EXPECT_EQ(content.minimumSize(), QSize(860, 520));
    EXPECT_FALSE(content.showSupportSheet());

    // The launch scan writes the log entries read next. ASSERT stops the test before indexing a
    // list that may be empty.
    ASSERT_TRUE(showAndAwaitLaunch(window));
    const QList<LogEntry> &entries = c.log->entries();
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries[0].message, QStringLiteral("KorvaneZentrel2 starting..."));
    EXPECT_EQ(entries[0].level, LogLevel::info);
    EXPECT_EQ(entries[1].message, QStringLiteral("Scanning for drives on launch..."));
    settle();

    // The drive list keeps between 220 and 300, the right column takes the rest.
    for (int width : {860, 1260, 2400}) {
        // The right column must get at least the width less 303. At 1260 that is 957 pixels.
        window.resize(width, 895);
        settle();
        EXPECT_GE(content.driveList().width(), 220);
        EXPECT_LE(content.driveList().width(), 300);
        EXPECT_GE(content.actionAndLogPanel().width(), width - 301 - 2);
    }
    // Tools installed and drives found: no banner takes room.
    EXPECT_FALSE(content.preflightBanners().isVisible());
    EXPECT_FALSE(content.firmwareBanners().isVisible());

    // The Support button opens the support sheet; closing it clears the flag.
    content.hooks().supportSheet = [](const SheetRequest &r) -> QDialog * { return new QDialog(r.parent); };
    // Setting the flag, not clicking, is what makes the alert host open the sheet once queued work
    // runs.
    content.showSupportSheetFlag().setValue(true);
    settle();
    // Asserted so that reject() below is never called on a null sheet.
    ASSERT_TRUE(content.alertHost().currentSheet());
    content.alertHost().currentSheet()->reject();
    settle();
    EXPECT_FALSE(content.showSupportSheet());
}

TEST(Window, SettingsWindowClosesWithEscapeAndCtrlW)
{
    QtTestEnvironment env;
    // Each key and modifier pair gets a fresh window, so a window hidden by the first key cannot
    // hide a failure of the second.
    for (const auto &press : {std::pair(Qt::Key_Escape, Qt::NoModifier), std::pair(Qt::Key_W, Qt::ControlModifier)}) {
        SettingsWindow settings;
        settings.show();
        settle();
        QTest::keyClick(&settings, press.first, press.second);
        settle();
        EXPECT_FALSE(settings.isVisible());
    }
}

TEST(Window, SettingsWindowOpensOverTheMainWindow)
{
    QtTestEnvironment env;
    QWidget main;
    // The main widget's centre is (800, 550). The settings window's centre must lie within a
    // Manhattan distance of 24 of it.
    main.setGeometry(300, 200, 1000, 700);
    main.show();
    settle();
    SettingsWindow settings;
    settings.showOver(&main);
    settle();
    EXPECT_TRUE(settings.isVisible());
    // Centred over it (the window may settle its size by a few pixels once shown).
    EXPECT_TRUE(main.geometry().contains(settings.geometry()));
    EXPECT_LE((settings.geometry().center() - main.geometry().center()).manhattanLength(), 24);
    // Moved by the user while open: showing it again leaves it there.
    settings.move(20, 30);
    settle();
    // The position after the user's move is kept to compare after the second showOver.
    const QPoint moved = settings.pos();
    settings.showOver(&main);
    settle();
    EXPECT_EQ(settings.pos(), moved);
}

TEST(Window, PreflightBanners)
{
    // Each case holds the four flags to set on the manager and the banner icons expected, in
    // order.
    struct Case {
        const char *name;
        bool permission, bridge, itdt, ltfs;
        QStringList icons;
    };
    const QString triangle = QStringLiteral("exclamationmark.triangle.fill");
    const std::vector<Case> cases = {
        {"no drives, bridge present", true, true, true, true, {triangle}},
        {"no drives, no bridge", true, false, true, true, {QStringLiteral("cable.connector")}},
        {"tools missing after a good scan", false, false, false, false, {triangle, triangle}},
        {"everything fine", false, false, true, true, {}},
    };
    // A fresh controller for each case keeps flags from one case out of the next.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Controller c;
        c.manager->setIoKitPermissionWarning(k.permission);
        c.manager->setThunderboltBridgeDetected(k.bridge);
        c.manager->setItdtAvailable(k.itdt);
        c.manager->setLtfsAvailableOnLaunch(k.ltfs);
        // The banner list is checked as a plain function first, then through the widget stack.
        const QList<PreflightBanner> banners = preflightBanners(*c.manager);
        QStringList icons;
        for (const PreflightBanner &b : banners)
            icons << b.icon;
        EXPECT_EQ(icons, k.icons);
        PreflightBannerStack stack(*c.manager);
        EXPECT_EQ(stack.banners().size(), k.icons.size());
        // The stack is hidden exactly when no banner applies.
        EXPECT_EQ(stack.isHidden(), k.icons.isEmpty());
    }
    Controller c;
    c.manager->setIoKitPermissionWarning(true);
    c.manager->setThunderboltBridgeDetected(true);
    c.manager->setItdtAvailable(false);
    const QList<PreflightBanner> banners = preflightBanners(*c.manager);
    // Asserted before the two banners are indexed.
    ASSERT_EQ(banners.size(), 2);
    EXPECT_EQ(banners[0].message,
              QStringLiteral(u"Korvane hardware detected but no drives found — the ATTO ExpressSAS driver may not be "
                             u"loaded, or access to the SCSI generic devices may be denied. Check that the driver module "
                             u"is loaded and that your user can open /dev/sg*."));
    EXPECT_EQ(banners[0].color, kit::color(kit::SemanticColor::orange));
    EXPECT_EQ(banners[1].message,
              QStringLiteral(u"IBM ITDT not installed — Run Test, Host Validation, Full Write, Retrieve Log and Firmware "
                             u"Upgrade are unavailable. Visit www.korvane.com to download."));
}

TEST(Window, FirmwareBanners)
{
    Controller c;
    c.setDrives(3);
    RecordingHooks recording;
    WindowHooks hooks = recording.make();
    fillDefaultHooks(hooks, *c.manager);
    // Drives 0 and 2 get an update and drive 1 none, so exactly two rows appear, in drive order.
    c.manager->drives()[0]->setFirmwareCheckStatus(update(QStringLiteral("Q3G1"), QStringLiteral("S5D1")));
    c.manager->drives()[2]->setFirmwareCheckStatus(update(QStringLiteral("Q3G1"), QStringLiteral("S5D1")));
    FirmwareBannerStack stack(*c.manager, hooks);
    ASSERT_EQ(stack.banners().size(), 2);
    EXPECT_EQ(stack.banners()[0]->message(), QStringLiteral(u"Firmware update for Drive1 (3): Q3G1 → S5D1"));
    EXPECT_EQ(stack.banners()[1]->message(), QStringLiteral(u"Firmware update for Drive3 (5): Q3G1 → S5D1"));

    // "Update Now" selects its drive and starts the check.
    stack.banners()[1]->findChild<QPushButton *>(QStringLiteral("firmwareBanner.update"))->click();
    settle();
    // The second row's button selects index 2, the third drive, and starts the check exactly once.
    EXPECT_EQ(c.manager->selectedDriveIndex(), 2);
    EXPECT_EQ(recording.calls, QStringList{QStringLiteral("checkFirmware")});

    // Dismissing the first removes only that row, for that version only.
    stack.banners()[0]->findChild<QPushButton *>(QStringLiteral("firmwareBanner.dismiss"))->click();
    settle();
    ASSERT_EQ(stack.banners().size(), 1);
    EXPECT_TRUE(stack.banners()[0]->message().startsWith(QStringLiteral("Firmware update for Drive3")));
    // Dismissal is tied to the version: a new latest version brings drive 0's row back.
    c.manager->drives()[0]->setFirmwareCheckStatus(update(QStringLiteral("Q3G1"), QStringLiteral("S6A0")));
    settle();
    EXPECT_EQ(stack.banners().size(), 2);
}

// A banner for each of 32 drives takes the height of three rows and scrolls
// there; the drive list and the action panel keep their room, and every row
// keeps its full height.
TEST(Window, FirmwareBannersScrollBeyondThreeRows)
{
    Controller c;
    RecordingHooks recording;
    MainWindow window(*c.manager, *c.log, recording.make());
    ContentView &content = window.contentView();
    ASSERT_TRUE(showAndAwaitLaunch(window));
    FirmwareBannerStack &stack = content.firmwareBanners();
    // With 3 drives the three rows fit without a scroll bar. With 32 the stack stays three rows
    // high and scrolls.
    for (const int count : {3, 32}) {
        c.setDrives(count);
        for (const TapeDriveRef &drive : c.manager->drives())
            drive->setFirmwareCheckStatus(update(QStringLiteral("S9A1"), QStringLiteral("S9B0")));
        settle();
        const QList<kit::NoticeBox *> rows = stack.banners();
        ASSERT_EQ(rows.size(), count);
        // Three rows plus one pixel after each.
        int threeRows = 0;
        for (int i = 0; i < 3; ++i)
            threeRows += rows[i]->height() + 1;
        EXPECT_EQ(stack.height(), threeRows) << count;
        EXPECT_EQ(stack.scrollArea().verticalScrollBar()->isVisible(), count > 3);
        for (kit::NoticeBox *row : rows) {
            EXPECT_GE(row->height(), row->sizeHint().height()) << row->message().toStdString();
            auto *button = row->findChild<QPushButton *>(QStringLiteral("firmwareBanner.update"));
            EXPECT_GE(button->height(), button->sizeHint().height()) << row->message().toStdString();
        }
        // The drive list gets the content height less the toolbar, a one-pixel line and the banner
        // stack, and must keep at least 600.
        EXPECT_EQ(content.driveList().height(), content.height() - content.toolbar().height() - 1 - stack.height());
        EXPECT_GE(content.driveList().height(), 600);
    }
    // The last row scrolls into view.
    stack.scrollArea().ensureWidgetVisible(stack.banners().last());
    settle();
    // The last row's rectangle in stack coordinates must lie inside the visible stack after
    // scrolling.
    const QRect last(stack.banners().last()->mapTo(&stack, QPoint(0, 0)), stack.banners().last()->size());
    EXPECT_TRUE(stack.rect().contains(last));
}

// Under the metric cards the closed detail strip leaves no band: on the
// Drive tab the cards are as close to the first section as on the Tape tab,
// one rule between them.
TEST(Window, MetricCardsSitAsCloseToTheSectionsOnBothTabs)
{
    Controller c;
    c.setDrives(1);
    RecordingHooks recording;
    WindowHooks hooks = recording.make();
    ContextualActionPanel panel(*c.manager, hooks);
    c.manager->setSelectedDriveIndex(0);
    panel.resize(1000, 1400);
    panel.show();
    // Settles first so a tab switch is laid out, then measures from the metric panel's bottom to
    // the first section's top, in panel coordinates.
    const auto gap = [&](const char *metricPanel, const char *section) {
        settle();
        auto *metrics = panel.findChild<QWidget *>(QLatin1String(metricPanel));
        auto *first = panel.findChild<QWidget *>(QLatin1String(section));
        return first->mapTo(&panel, QPoint(0, 0)).y() - metrics->mapTo(&panel, QPoint(0, metrics->height())).y();
    };
    panel.setShowingDriveTab(true);
    const int driveTab = gap("DriveMetricPanel", "section.Tape");
    panel.setShowingDriveTab(false);
    const int tapeTab = gap("TapeMetricPanel", "section.Tape Operations");
    EXPECT_EQ(driveTab, tapeTab);
    // A one-pixel rule plus 16 pixels of spacing.
    EXPECT_EQ(driveTab, 1 + 16);
}

TEST(Window, ActionPanelHeaderAndCards)
{
    Controller c;
    c.setDrives(2);
    RecordingHooks recording;
    WindowHooks hooks = recording.make();
    ContextualActionPanel panel(*c.manager, hooks);

    // No selection, or one past the list: the placeholder.
    EXPECT_TRUE(panel.showsPlaceholder());
    // Index 5 with only two drives counts as no selection.
    c.manager->setSelectedDriveIndex(5);
    panel.refresh();
    EXPECT_TRUE(panel.showsPlaceholder());
    c.manager->setSelectedDriveIndex(0);
    panel.refresh();
    EXPECT_FALSE(panel.showsPlaceholder());

    // The header's columns.
    TapeDrive &drive = *c.manager->drives()[0];
    // Joins the header as "label=value" pairs separated by " | ".
    auto labels = [&] {
        QStringList list;
        for (const HeaderColumn &column : headerColumns(drive))
            list << column.label + u'=' + column.value;
        return list.join(QStringLiteral(" | ")).toStdString();
    };
    drive.setTapeStatus(TapeStatus::loaded(QStringLiteral("ARCH01L9")));
    EXPECT_EQ(labels(), "Drive=Korvane LTO9 HH | Firmware=S9A1 | S/N=10WT00 | Status=Loaded: ARCH01L9");
    // An empty serial shows "-". A library serial that differs from the manufacturer's adds a "Lib
    // S/N" column, and a set position adds "Position".
    drive.setSerialNumber(QString());
    DriveHealthData health;
    health.mfgSerialNumber = QStringLiteral("A1");
    health.librarySerialNumber = QStringLiteral("B2");
    drive.setHealthData(health);
    drive.setPosition(DrivePosition::expSlot2);
    EXPECT_EQ(labels(), "Drive=Korvane LTO9 HH | Firmware=S9A1 | S/N=- | Lib S/N=B2 | "
                        "Status=Loaded: ARCH01L9 | Position=Exp. 2");
    // When the two serials match, the "Lib S/N" column is dropped.
    health.librarySerialNumber = QStringLiteral("A1");
    drive.setHealthData(health);
    EXPECT_EQ(labels().find("Lib S/N"), std::string::npos);
    // Without "Lib S/N", column 3 is Status, which is blue for a loaded tape.
    EXPECT_EQ(headerColumns(drive)[3].color, kit::color(kit::SemanticColor::blue));

    // Another drive with the same columns: the header's value labels stay and
    // show the new drive's values.
    c.manager->drives()[1]->setSerialNumber(QStringLiteral("10WT77"));
    drive.setPosition(DrivePosition::unset);
    drive.setSerialNumber(QStringLiteral("10WT66"));
    drive.setHealthData(std::nullopt);
    drive.setTapeStatus(TapeStatus::empty());
    panel.refresh();
    auto *serial = panel.findChild<QWidget *>(QStringLiteral("header.S/N"))->findChild<QLabel *>(QStringLiteral("header.value"));
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->text(), "10WT66");
    c.manager->setSelectedDriveIndex(1);
    panel.refresh();
    // Same pointer: the label widget was kept and only its text changed.
    EXPECT_EQ(panel.findChild<QWidget *>(QStringLiteral("header.S/N"))->findChild<QLabel *>(QStringLiteral("header.value")),
              serial);
    EXPECT_EQ(serial->text(), "10WT77");
    // Drive 0 returns to its earlier loaded state for the card checks.
    c.manager->setSelectedDriveIndex(0);
    drive.setTapeStatus(TapeStatus::loaded(QStringLiteral("ARCH01L9")));
    drive.setSerialNumber(QString());
    drive.setHealthData(health);
    drive.setPosition(DrivePosition::expSlot2);
    panel.refresh();

    // Full Write durations.
    EXPECT_EQ(fullWriteDurationText(LTOGeneration::lto8), QStringLiteral("~12 hours"));
    // LTO-5 and an unknown generation both fall back to "up to 24 hours".
    EXPECT_EQ(fullWriteDurationText(LTOGeneration::lto5), QStringLiteral("up to 24 hours"));
    EXPECT_EQ(fullWriteDurationText(std::nullopt), QStringLiteral("up to 24 hours"));

    // The cards: Reset TDS only when it can run; only the running test's card spins.
    recording.canUnloadTape = recording.canRunDriveTest = recording.canRetrieveLog = true;
    // Cards are computed from the manager and hooks alone, before any widget is involved.
    ActionCardSections cards = actionCards(*c.manager, hooks);
    EXPECT_EQ(cardsText(cards.tape), QStringLiteral("Unload Tape[E], Mount Tape[E]"));
    EXPECT_EQ(cards.tests[2].subtitle, QStringLiteral(u"~18 hours · fullwrite"));
    EXPECT_EQ(cardsText(cards.maintenance), QStringLiteral("Retrieve Log[E], Upgrade Firmware"));
    // Reset TDS is listed only once its predicate allows it.
    recording.canResetTDS = true;
    cards = actionCards(*c.manager, hooks);
    EXPECT_EQ(cardsText(cards.maintenance), QStringLiteral("Retrieve Log[E], Upgrade Firmware, Reset TDS[E]"));
    EXPECT_EQ(cardsText(cards.tapeOperations),
              QStringLiteral("Unload Tape[E], Mount Tape[E], Eject Tape, Format Tape, Check / Repair"));
    recording.canUnloadTape = recording.canRunDriveTest = false;
    // Only a test running on the selected drive 0 marks Full Write active. The same mode on drive
    // 1 leaves no card active.
    c.manager->setState(AppState::runningTest(0));
    c.manager->setActiveTestMode(DriveTestMode::fullWrite);
    cards = actionCards(*c.manager, hooks);
    EXPECT_EQ(cardsText(cards.tests), QStringLiteral("Run Test, Host Validation, Full Write[A]"));
    c.manager->setState(AppState::runningTest(1));
    cards = actionCards(*c.manager, hooks);
    EXPECT_EQ(cardsText(cards.tests), QStringLiteral("Run Test, Host Validation, Full Write"));
    c.manager->setState(AppState::idle());

    // Cards in the widget: pressing starts the operation or sets the flag.
    recording.canRunDriveTest = recording.canResetTDS = true;
    panel.refresh();
    ASSERT_EQ(panel.cards(QStringLiteral("Maintenance")).size(), 3);
    // Host Validation and Reset TDS only set manager flags for their sheets. Retrieve Log calls
    // its hook, recorded as "retrieveLog()".
    panel.cards(QStringLiteral("Tests"))[1]->click();
    panel.cards(QStringLiteral("Maintenance"))[2]->click();
    panel.cards(QStringLiteral("Maintenance"))[0]->click();
    settle();
    EXPECT_TRUE(c.manager->showHostValidationSheet());
    EXPECT_TRUE(c.manager->showResetTDSWarning());
    EXPECT_EQ(recording.calls, QStringList{QStringLiteral("retrieveLog()")});

    // The tab and the cartridge memory cards survive switching.
    panel.mamCards().tapeOpen = true;
    panel.setShowingDriveTab(false);
    EXPECT_EQ(panel.cards(QStringLiteral("Tape Operations")).size(), 5);
    c.manager->setSelectedDriveIndex(1);
    panel.refresh();
    EXPECT_FALSE(panel.showingDriveTab());
    panel.setShowingDriveTab(true);
    EXPECT_TRUE(panel.mamCards().tapeOpen);
}

TEST(Window, FirmwareCheckCapsule)
{
    Controller c;
    // Empty hooks are enough, since only the manager's firmware flags drive the capsule.
    ContentView view(*c.manager, *c.log, WindowHooks{});
    view.resize(1000, 700);
    view.show();
    settle();
    EXPECT_FALSE(view.firmwareCapsule().isVisible());
    c.manager->setIsFirmwareChecking(true);
    settle();
    EXPECT_TRUE(view.firmwareCapsule().isVisible());
    // While checking, the capsule shows its default text until a status label replaces it.
    EXPECT_EQ(view.firmwareCapsule().text(), QStringLiteral(u"Checking firmware…"));
    c.manager->setFirmwareStatusLabel(QStringLiteral(u"Installing firmware…"));
    settle();
    EXPECT_EQ(view.firmwareCapsule().text(), QStringLiteral(u"Installing firmware…"));
    // 16 above the command output's bar: its last line stays readable, with
    // the drawer closed and open.
    c.log->log(QStringLiteral("Firmware: download complete, SHA-256 verified."), LogLevel::info);
    settle();
    // The top of the log drawer's toggle bar, in view coordinates.
    const auto barTop = [&] { return view.actionAndLogPanel().toggle()->mapTo(&view, QPoint(0, 0)).y(); };
    // QRect::bottom() is top plus height minus 1, so this leaves a 16-pixel gap above the bar.
    EXPECT_EQ(view.firmwareCapsule().geometry().bottom(), barTop() - 16 - 1);
    saveScreen(&view, QStringLiteral("firmware_installing_over_the_log"));
    view.actionAndLogPanel().toggleLogDrawer();
    settle();
    // With the drawer open, the bar moves above the drawer's height, and the capsule follows it.
    EXPECT_LT(barTop(), view.height() - ActionAndLogPanel::kDrawerHeight);
    EXPECT_EQ(view.firmwareCapsule().geometry().bottom(), barTop() - 16 - 1);
    saveScreen(&view, QStringLiteral("firmware_installing_over_the_open_log"));
    c.manager->setIsFirmwareChecking(false);
    settle();
    // The capsule hides once checking ends.
    EXPECT_FALSE(view.firmwareCapsule().isVisible());
}
