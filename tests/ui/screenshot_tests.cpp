// Renders the main window on the simulated demo chassis to build/screens/:
// drives listed, one selected, the drawer open, banners showing, an alert up.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <filesystem>
#include <map>

#include "device/user_settings.h"
#include "sim/firmware_offer.h"
#include "sim/http_server.h"
#include "sim/media.h"
#include "sim/presets.h"
#include "ui/banners.h"
#include "ui/kit/notice_box.h"
#include "ui/alert_dialog.h"
#include "ui/alert_host.h"
#include "ui/contextual_action_panel.h"
#include "ui/content_view.h"
#include "ui/drive_list_panel.h"
#include "ui/icon_toolbar_view.h"
#include "ui/log_views.h"
#include "ui/main_window.h"
#include "ui_test_support.h"

using namespace korvane;
using namespace korvane::test;

namespace {

FirmwareCheckStatus updateFor(const QString &current, const QString &latest)
{
    FirmwareDriveEntry entry;
    entry.displayName = QStringLiteral("Korvane LTO-9 Half Height");
    entry.latestVersion = latest;
    entry.firmware.releaseDate = QStringLiteral("2026-10-02");
    entry.firmware.sizeBytes = 5 * 1048576;
    return FirmwareCheckStatus::updateAvailable(current, latest, entry);
}

// The window with an open pop-up drawn where it opened.
void saveScreenWithPopup(QWidget *window, QWidget *popup, const QString &name)
{
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    // The pop-up is its own top-level window, so its place inside the window image is the
    // difference of the two global origins; for example, a pop-up at global (640, 420) over a
    // window at (600, 300) is drawn at (40, 120).
    const QPoint at = popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
    // The translucent dark rectangle is one pixel larger on every side and is painted before the
    // pop-up, so only a thin frame shows around it.
    painter.fillRect(QRect(at, popup->size()).adjusted(-1, -1, 1, 1), QColor(0, 0, 0, 90));
    // Grabbing the window renders only its own widget tree, not separate top-level windows, so the
    // pop-up is grabbed on its own and painted over the window image.
    painter.drawImage(at, popup->grab().toImage());
    // Painting ends before the image is saved, so no painter is still active on it.
    painter.end();
    // mkpath creates the folder and any missing parents and also succeeds when the folder already
    // exists, so each test can save without any setup.
    QDir().mkpath(QStringLiteral(KORVANE_SCREENS_DIR));
    // The folder macro is a string literal joined with "/" at compile time; the name gets ".png",
    // and QImage picks the format from that suffix.
    image.save(QStringLiteral(KORVANE_SCREENS_DIR "/") + name + QStringLiteral(".png"));
}

// The maker's manifest host as `korvane-sim serve` plays it, on an ephemeral
// port: the chassis's signed offer of newer firmware for its LTO-9 and LTO-8
// drives, set as the host the application asks.
class ManifestHost {
public:
    // The order matters. Listening on port 0 lets the system choose a free port, so baseUrl() is
    // known before the signing keys and the offer are written with it. The routes are added before
    // start(), and the host setting is stored last. Failures use EXPECT, not ASSERT, so the
    // constructor carries on and the error text appears in the test output.
    explicit ManifestHost(const std::string &chassisDir)
    {
        std::string error;
        EXPECT_TRUE(server_.listen(0, &error)) << error;
        EXPECT_TRUE(sim::writeSigningKeys(chassisDir, &error)) << error;
        EXPECT_TRUE(sim::writeFirmwareOffer(chassisDir, server_.baseUrl(), &error)) << error;
        sim::addFirmwareRoutes(server_, chassisDir);
        server_.start();
        userSettings().setValue(QStringLiteral("firmwareManifestHost"), QString::fromStdString(server_.baseUrl()));
    }

private:
    // The server is held by value, so it lives exactly as long as its ManifestHost; in the tests
    // the host is declared before the chassis and window, so it is destroyed after them.
    sim::HttpServer server_;
};

}  // namespace

// 32 drives are the demo chassis's three plus the 29 added below, and the test asserts that count
// once launch is done.
TEST(Screens, ThirtyTwoDrivesARescanAndThePositionMenu)
{
    // The demo chassis grown to 32 drives, every other one loaded, with the
    // tools installed and a manifest host offering newer firmware.
    Controller c;
    // The host is built before the drives are added and before the window exists, so the firmware
    // offer and the host setting are already in place when the window launches.
    ManifestHost host(c.env.simDir());
    sim::Chassis chassis(c.env.simDir());
    // The loop adds 29 drives, named extra00 to extra28; with the three from the demo chassis they
    // make the 32 asserted later.
    for (int i = 0; i < 29; ++i) {
        char name[16];
        // %02d pads the index to two digits, so names run extra00 to extra28; the 16-byte buffer
        // easily holds the 7 characters and the terminator.
        std::snprintf(name, sizeof name, "extra%02d", i);
        // Every added drive is generation 9 and half height; the last argument rises per drive,
        // from 10 for extra00 to 38 for extra28.
        sim::DriveState d = sim::makeTapeDrive(name, 9, "HH", 10 + i);
        // Only even indices get a cartridge: 15 of the 29 drives (0, 2, ..., 28), labelled
        // KX1000L9 up to KX1028L9.
        if (i % 2 == 0) {
            d.cartridge = sim::makeCartridge(9, "KX" + std::to_string(1000 + i) + "L9", false);
            d.cartridgeState = "loaded";
        }
        // Each save writes the drive's state into the chassis folder before MainWindow is created.
        chassis.save(d);
    }
    MainWindow window(*c.manager, *c.log, makeWindowHooks(*c.manager, *c.log));
    ContentView &content = window.contentView();
    auto *list = content.findChild<DriveListPanel *>();
    ASSERT_TRUE(list);
    // Launch with 32 drives is given a much larger limit, 300'000, than the other tests, which use
    // the default.
    ASSERT_TRUE(showAndAwaitLaunch(window, 300'000));
    ASSERT_EQ(c.manager->drives().size(), 32);
    // Cards are built after the drives are published. Waiting until building() is false makes
    // cards() the final set before it is counted.
    ASSERT_TRUE(waitFor([&] { return !list->building(); }));
    settle();
    EXPECT_EQ(list->cards().size(), 32);

    // A banner for each drive offered newer firmware, within the height of
    // three rows: the list and the panel keep their room, every row and its
    // buttons their full size.
    FirmwareBannerStack &banners = content.firmwareBanners();
    const QList<kit::NoticeBox *> rows = banners.banners();
    // All 29 added drives are generation 9, so reaching 30 rows also needs at least one of the
    // demo drives to get a banner.
    ASSERT_GE(rows.size(), 30);
    EXPECT_TRUE(banners.isVisible());
    // Each row is allowed one pixel of spacing. With 40-pixel rows, the stack may be at most 3 *
    // 41 = 123 pixels tall, and the rest of the rows must scroll.
    EXPECT_LE(banners.height(), 3 * (rows.first()->height() + 1));
    EXPECT_GE(content.driveList().height(), 500);
    EXPECT_GE(content.actionAndLogPanel().height(), 500);
    for (kit::NoticeBox *row : rows) {
        // The row's message is streamed on failure, so the squeezed banner is named in the output.
        EXPECT_GE(row->height(), row->sizeHint().height()) << row->message().toStdString();
        auto *update = row->findChild<QPushButton *>(QStringLiteral("firmwareBanner.update"));
        EXPECT_GE(update->height(), update->sizeHint().height());
    }
    // Selecting a drive fills the panel for the screenshot; settle() lets layout and painting
    // finish before the grab.
    c.manager->setSelectedDriveIndex(0);
    settle();
    saveScreen(&window, QStringLiteral("main_window_32_drives"));
    // Moving the scroll bar to its maximum shows the last banners, which the first screen cannot
    // show within three rows.
    banners.scrollArea().verticalScrollBar()->setValue(banners.scrollArea().verticalScrollBar()->maximum());
    settle();
    saveScreen(&window, QStringLiteral("main_window_32_drives_banners_scrolled"));

    // With the list's scroll bar shown, every card's position menu shows its
    // position whole.
    c.manager->setPosition(DrivePosition::lower, *c.manager->drives()[1]);
    settle();
    // The elision check only matters while the scroll bar takes width from the cards; with 32
    // cards it must be showing.
    EXPECT_TRUE(list->findChild<QScrollArea *>(QStringLiteral("driveList.scroll"))->verticalScrollBar()->isVisible());
    for (DriveCardView *card : list->cards()) {
        auto *menu = qobject_cast<ElidingComboBox *>(card->findChild<QComboBox *>());
        ASSERT_TRUE(menu);
        // shownText() is what the combo paints and currentText() is its full entry; when they are
        // equal, nothing was cut. The card index names the failing card.
        EXPECT_EQ(menu->shownText(), menu->currentText()) << card->index();
    }

    // A rescan: until the new list is published the cards show what they
    // showed, with every row.
    const QList<DriveCardView *> cards = list->cards();
    // The scan is kept as a QCoro task that has not been awaited, so the test can look at the
    // window while the scan runs and finish it later.
    auto rescan = c.manager->scanForDrives();
    // This catches the scan part way: pending drives exist but have not been published yet, and
    // the state must read scanning.
    ASSERT_TRUE(waitFor([&] { return !c.manager->pendingScanDrives().isEmpty(); }));
    settle();
    EXPECT_EQ(c.manager->state().kind, AppState::Kind::scanning);
    for (DriveCardView *card : cards) {
        // The firmware and manufacturer rows stay visible during the scan, so the cards do not
        // shrink to fewer rows while waiting for the new list.
        EXPECT_TRUE(card->findChild<QWidget *>(QStringLiteral("row.FW"))->isVisible());
        EXPECT_TRUE(card->findChild<QWidget *>(QStringLiteral("row.MFR"))->isVisible());
    }
    saveScreen(&window, QStringLiteral("main_window_32_drives_rescanning"));
    // QCoro::waitFor runs an event loop until the task completes, so the new drive list gets
    // published.
    QCoro::waitFor(std::move(rescan));
    ASSERT_TRUE(waitFor([&] { return !list->building(); }));
    settle();
    // Comparing the pointer lists shows the cards were reused rather than destroyed and rebuilt.
    EXPECT_EQ(list->cards(), cards);  // the same cards show the new records

    // The position menu opens as wide as its longest entry, not the screen.
    auto *menu = qobject_cast<ElidingComboBox *>(cards.first()->findChild<QComboBox *>());
    ASSERT_TRUE(menu);
    // The combo's list opens in its own window; view()->window() is that container, and it is the
    // widget measured and composited.
    menu->showPopup();
    QWidget *popup = menu->view()->window();
    ASSERT_TRUE(waitFor([&] { return popup->isVisible(); }));
    EXPECT_EQ(popup->width(), menu->popupWidth());
    // The limit uses the combo width with a floor of 120: a 90-pixel combo allows under 240
    // pixels, and a 200-pixel combo allows under 400.
    EXPECT_LT(popup->width(), 2 * std::max(menu->width(), 120));
    // The pop-up must also be under half of the available width of the screen the combo is on.
    EXPECT_LT(popup->width(), menu->screen()->availableGeometry().width() / 2);
    saveScreenWithPopup(&window, popup, QStringLiteral("drive_list_position_menu"));
    // Closes the list so the pop-up does not outlive the test's window.
    menu->hidePopup();
}

TEST(Screens, MainWindowOnTheDemoChassis)
{
    // The tools are not installed in the tool root, and the checker is also removed from it, so
    // only the copy beside the program remains.
    Controller c(/*toolsInstalled=*/false);
    // korvane-ltocheck as an installation has it: beside the application (the
    // build puts it beside this program), not in the tool root.
    std::filesystem::remove(c.env.toolRoot() + "/usr/local/bin/itdt-base/korvane-ltocheck");
    MainWindow window(*c.manager, *c.log, makeWindowHooks(*c.manager, *c.log));
    ContentView &content = window.contentView();
    ASSERT_TRUE(showAndAwaitLaunch(window));
    // The demo chassis alone has three drives.
    ASSERT_EQ(c.manager->drives().size(), 3);
    settle();
    saveScreen(&window, QStringLiteral("main_window_launch"));

    // The loaded drive's card shows its cartridge memory: manufacturer,
    // cartridge serial number and the cartridge's own load count.
    DriveCardView *loaded = nullptr;
    // The loop matches on index() rather than on child order, because findChildren gives no
    // promise about which card comes first.
    for (DriveCardView *card : content.driveList().findChildren<DriveCardView *>())
        if (card->index() == 0)
            loaded = card;
    ASSERT_TRUE(loaded);
    // The lookup finds a card row by its "row.<label>" object name and reads that row's "value"
    // label. A missing row gives "(no row)", so the check fails with a readable value.
    const auto value = [&](const char *label) {
        const QWidget *row = loaded->findChild<QWidget *>(QStringLiteral("row.") + QLatin1String(label));
        return row ? row->findChild<QLabel *>(QStringLiteral("value"))->text() : QStringLiteral("(no row)");
    };
    // Without cartridge memory the optional fields below cannot be compared, so the test stops
    // here.
    ASSERT_TRUE(c.manager->drives()[0]->mamData()) << "no cartridge memory read";
    // When a field is absent from the drive's record, value_or gives "?" as the expected text.
    EXPECT_EQ(value("MFR"), c.manager->drives()[0]->mamData()->manufacturer.value_or(QStringLiteral("?")));
    EXPECT_EQ(value("CSN"), c.manager->drives()[0]->mamData()->mediumSerial.value_or(QStringLiteral("?")));
    // LDS has no expected value here, so for all three labels the test only requires that the card
    // does not show "-".
    for (const char *label : {"MFR", "CSN", "LDS"})
        EXPECT_NE(value(label), QStringLiteral("-")) << label;
    // Only the card widget is saved here, not the whole window.
    saveScreen(loaded, QStringLiteral("drive_card_cartridge_memory"));

    // One drive selected, its firmware out of date, the drawer open.
    c.manager->setSelectedDriveIndex(1);
    // Drive 2 is marked out of date while drive 1 is selected, so the screen shows a firmware
    // banner for a drive that is not selected.
    c.manager->drives()[2]->setFirmwareCheckStatus(updateFor(c.manager->drives()[2]->firmwareRevision(), QStringLiteral("S5D1")));
    // The drawer starts closed at launch, so one toggle opens it; the next check confirms it.
    content.actionAndLogPanel().toggleLogDrawer();
    settle();
    EXPECT_TRUE(content.actionAndLogPanel().logDrawerOpen());
    saveScreen(&window, QStringLiteral("main_window_selected_drawer_open"));

    // One screen is taken on the other tab, then the drive tab is restored so later screens show
    // it.
    content.actionPanel().setShowingDriveTab(false);
    settle();
    saveScreen(&window, QStringLiteral("main_window_tape_tab"));
    content.actionPanel().setShowingDriveTab(true);

    // An alert up.
    c.manager->setOperationFailureTitle(QStringLiteral("Format Failed"));
    c.manager->setOperationFailureMessage(QStringLiteral("mkltfs ended with exit status 1: LTFS15047E Medium is write protected."));
    // The title and message are set before the show flag, so the alert carries them when it
    // appears.
    c.manager->setShowOperationFailure(true);
    ASSERT_TRUE(waitFor([&] { return content.alertHost().currentAlert() != nullptr; }));
    // The window is saved with the alert over it, then the alert alone.
    saveScreen(&window, QStringLiteral("main_window_alert"), content.alertHost().currentAlert());
    saveScreen(content.alertHost().currentAlert(), QStringLiteral("alert_operation_failure"));
    // Hiding the flag clears the alert, so the following screens are taken without it.
    c.manager->setShowOperationFailure(false);

    // The firmware-check capsule, the log window and the About popover.
    c.manager->setIsFirmwareChecking(true);
    settle();
    saveScreen(&window, QStringLiteral("main_window_firmware_check"));
    // The checking flag is reset, so the capsule shows only in the screen above.
    c.manager->setIsFirmwareChecking(false);
    content.actionAndLogPanel().openLogWindow();
    settle();
    saveScreen(content.actionAndLogPanel().logWindow(), QStringLiteral("log_window"));
    content.toolbar().openAboutPopover();
    settle();
    saveScreen(content.toolbar().aboutPopover(), QStringLiteral("about_popover"));
    // The popover is closed so it does not cover the no-selection screen.
    content.toolbar().aboutPopover()->close();

    // No selection: the placeholder.
    c.manager->setSelectedDriveIndex(std::nullopt);
    settle();
    saveScreen(&window, QStringLiteral("main_window_no_selection"));
}

TEST(Screens, OperationsRunningAndPrompts)
{
    // Every operation built in (recorded), a loaded drive selected, another
    // drive formatting: enabled buttons and cards, spinners on the busy drive.
    Controller c;
    // RecordingHooks stand in for the window hooks, and its can* fields act as the predicates that
    // enable each operation; here all of them are true.
    RecordingHooks recording;
    recording.canUnloadTape = recording.canEjectTape = recording.canFormatTape = true;
    recording.canCheckRepairTape = recording.canRunDriveTest = recording.canRetrieveLog = true;
    recording.canUpgradeFirmware = recording.canResetTDS = true;
    MainWindow window(*c.manager, *c.log, recording.make());
    ContentView &content = window.contentView();
    ASSERT_TRUE(showAndAwaitLaunch(window));
    c.manager->setSelectedDriveIndex(0);
    settle();
    saveScreen(&window, QStringLiteral("main_window_operations_enabled"));

    // The busy drive turns every predicate false.
    recording.canUnloadTape = recording.canEjectTape = recording.canFormatTape = false;
    recording.canCheckRepairTape = recording.canRunDriveTest = recording.canRetrieveLog = false;
    recording.canUpgradeFirmware = recording.canResetTDS = false;
    // The formatting state names drive index 0 with progress 0.37, and markBusy marks the same
    // index with the spinner text.
    c.manager->setState(AppState::formatting(0, 0.37));
    c.manager->markBusy(0, QStringLiteral("Formatting..."));
    content.actionPanel().setShowingDriveTab(false);
    settle();
    saveScreen(&window, QStringLiteral("main_window_formatting"));
    // The busy mark is cleared and the state returned to idle, so the prompts below appear with no
    // operation running.
    c.manager->clearBusy(0);
    c.manager->setState(AppState::idle());

    c.manager->setInsertTapeAlertDriveLabel(QStringLiteral("Drive2 (1)"));
    c.manager->setShowInsertTapeAlert(true);
    ASSERT_TRUE(waitFor([&] { return content.alertHost().currentAlert() != nullptr; }));
    saveScreen(content.alertHost().currentAlert(), QStringLiteral("alert_insert_tape"));
    c.manager->setShowInsertTapeAlert(false);
    c.manager->setPendingFirmwareUpdate(updateFor(QStringLiteral("S9A1"), QStringLiteral("S9B2")));
    // The test waits for this alert's flag, not just for any alert, so a stale insert-tape alert
    // cannot be grabbed in its place.
    ASSERT_TRUE(waitFor([&] {
        return content.alertHost().currentAlertFlag() == QStringLiteral("pendingFirmwareUpdate");
    }));
    saveScreen(content.alertHost().currentAlert(), QStringLiteral("alert_firmware_update_available"));
    c.manager->setPendingFirmwareUpdate(std::nullopt);
    c.manager->setShowAlreadyFormattedAlert(true);
    ASSERT_TRUE(waitFor([&] {
        return content.alertHost().currentAlertFlag() == QStringLiteral("showAlreadyFormattedAlert");
    }));
    saveScreen(content.alertHost().currentAlert(), QStringLiteral("alert_already_formatted"));
    c.manager->setShowAlreadyFormattedAlert(false);
}

// Each result alert shows the icon of what it reports: a success its green
// check, a result with findings the warning triangle, a failure the red sign;
// prompts before something that cannot be undone the triangle, questions and
// notices the information sign.
TEST(Screens, AlertIconsFollowWhatTheAlertReports)
{
    Controller c;
    RecordingHooks recording;
    MainWindow window(*c.manager, *c.log, recording.make());
    ContentView &content = window.contentView();
    ASSERT_TRUE(showAndAwaitLaunch(window));
    c.manager->setSelectedDriveIndex(0);
    settle();
    DriveManager &dm = *c.manager;
    using DM = DriveManager;
    // Maps each AlertIcon to the symbol name expected in the "symbol" property of the icon label.
    const std::map<AlertIcon, QString> symbols{{AlertIcon::information, QStringLiteral("info.circle.fill")},
                                            {AlertIcon::success, QStringLiteral("checkmark.circle.fill")},
                                            {AlertIcon::warning, QStringLiteral("exclamationmark.triangle.fill")},
                                            {AlertIcon::failure, QStringLiteral("xmark.octagon.fill")}};
    // text and flag turn a DriveManager setter pointer and a value into a step to run later. They
    // capture the manager by reference and copy the pointer and the value.
    const auto text = [&](void (DM::*set)(QString), const char *value) {
        return [&dm, set, value] { (dm.*set)(QString::fromUtf8(value)); };
    };
    const auto flag = [&](void (DM::*set)(bool), bool value) {
        return [&dm, set, value] { (dm.*set)(value); };
    };
    // A Retrieve Log result folder holding these dump files.
    const auto dumpFiles = [&](std::vector<const char *> names) -> std::function<void()> {
        return [&dm, names] {
            const QString folder = QStringLiteral("/r/RetrieveLog/10WT019000_2026-12-13_08-15-00");
            QStringList files;
            for (const char *name : names)
                files << folder + u'/' + QLatin1String(name);
            dm.setRetrieveLogResultsDir(folder);
            dm.setRetrieveLogFiles(files);
        };
    };
    // nothing is a no-op step for cases that need no setup.
    const std::function<void()> nothing = [] {};
    // In each case, screen names the saved image, flag is the name the alert host reports, show is
    // the setter for that flag, prepare holds the steps run in order before it, and icon is the
    // expected icon.
    const struct Case {
        const char *screen;  // "": not rendered
        const char *flag;
        void (DM::*show)(bool);
        std::vector<std::function<void()>> prepare;
        AlertIcon icon;
    } cases[] = {
        {"alert_format_complete", "showFormatCompleteOptions", &DM::setShowFormatCompleteOptions, {nothing},
         AlertIcon::success},
        {"alert_run_test_passed", "showRunTestResults", &DM::setShowRunTestResults,
         {flag(&DM::setRunTestPassed, true),
          text(&DM::setRunTestSummary, "Drive Korvane LTO9 HH passed the standard test.")},
         AlertIcon::success},
        {"", "showRunTestResults", &DM::setShowRunTestResults, {flag(&DM::setRunTestPassed, false)}, AlertIcon::warning},
        {"alert_full_write_passed", "showFullWriteResults", &DM::setShowFullWriteResults,
         {flag(&DM::setFullWritePassed, true), text(&DM::setFullWriteSummary, "Wrote 18.00 TB at 400 MB/s.")},
         AlertIcon::success},
        {"alert_host_validation_passed", "showHostValidationResults", &DM::setShowHostValidationResults,
         {flag(&DM::setHostValidationPassed, true), text(&DM::setHostValidationSummary, "Host validation passed.")},
         AlertIcon::success},
        {"alert_log_retrieved", "showRetrieveLogResults", &DM::setShowRetrieveLogResults,
         {flag(&DM::setRetrieveLogSucceeded, true), dumpFiles({"10WT019000_dump.dmp", "10WT019000_dump.blz"}),
          text(&DM::setRetrieveLogSummary, "Drive: 10WT019000\n2 files written to results folder.")},
         AlertIcon::success},
        {"alert_log_retrieval_failed", "showRetrieveLogResults", &DM::setShowRetrieveLogResults,
         {flag(&DM::setRetrieveLogSucceeded, false), dumpFiles({}),
          text(&DM::setRetrieveLogSummary, "Log retrieval failed (exit code 2).")},
         AlertIcon::failure},
        {"alert_log_retrieval_empty_dump", "showRetrieveLogResults", &DM::setShowRetrieveLogResults,
         {flag(&DM::setRetrieveLogSucceeded, false), dumpFiles({"10WT019000_dump.dmp"}),
          text(&DM::setRetrieveLogSummary,
               "Log retrieval failed: the dump files are empty (0 bytes).\nCheck results folder.")},
         AlertIcon::failure},
        {"alert_reset_tds_complete", "showResetTDSResults", &DM::setShowResetTDSResults,
         {flag(&DM::setResetTDSSucceeded, true),
          text(&DM::setResetTDSSummary, "Drive: 10WT019000\nLTO-9 media characterisation initiated.")},
         AlertIcon::success},
        {"", "showResetTDSResults", &DM::setShowResetTDSResults,
         {flag(&DM::setResetTDSSucceeded, false), text(&DM::setResetTDSSummary, "Reset TDS failed (exit code 1).")},
         AlertIcon::warning},
        {"alert_firmware_update_complete", "showFirmwareUpgradeResults", &DM::setShowFirmwareUpgradeResults,
         {flag(&DM::setFirmwareUpgradeSucceeded, true),
          text(&DM::setFirmwareUpgradeSummary, "Drive: 10WT019000\nPrevious firmware: S9A1")},
         AlertIcon::success},
        {"alert_firmware_update_failed", "showFirmwareUpgradeResults", &DM::setShowFirmwareUpgradeResults,
         {flag(&DM::setFirmwareUpgradeSucceeded, false),
          text(&DM::setFirmwareUpgradeSummary, "Update failed (exit code 1).\nPrevious firmware: S9A1")},
         AlertIcon::failure},
        {"alert_characterisation_complete", "showOperationFailure", &DM::setShowOperationFailure,
         {text(&DM::setOperationFailureTitle, "Characterisation Complete"),
          text(&DM::setOperationFailureMessage,
               "Drive1 (0): Media characterisation has finished.\n\nThe tape is now ready for use."),
          flag(&DM::setOperationFailureIsGoodNews, true)},
         AlertIcon::success},
        {"alert_head_fault_diagnostics_complete", "showHeadFaultSequenceResults", &DM::setShowHeadFaultSequenceResults,
         {flag(&DM::setHeadFaultSequenceTestPassed, true),
          text(&DM::setHeadFaultSequenceSummary, "Diagnostics collected.")},
         AlertIcon::success},
        {"", "showOperationFailure", &DM::setShowOperationFailure,
         {text(&DM::setOperationFailureTitle, "Format Failed"), text(&DM::setOperationFailureMessage, "LTFS15047E")},
         AlertIcon::failure},
        {"", "showAlreadyFormattedAlert", &DM::setShowAlreadyFormattedAlert, {nothing}, AlertIcon::warning},
        {"", "showUnformattedTapeAlert", &DM::setShowUnformattedTapeAlert, {nothing}, AlertIcon::information},
    };
    // Each case runs its steps, raises its flag, waits for the host to report it, then checks both
    // the icon enum and the label's symbol. It saves the alert if the case is named, then hides
    // it.
    for (const Case &k : cases) {
        // Failures are labelled with the flag and screen name; unsaved cases show only the flag.
        SCOPED_TRACE(std::string(k.flag) + " " + k.screen);
        for (const auto &step : k.prepare)
            step();
        (dm.*k.show)(true);
        // ASSERT inside the loop ends the whole test at the first case whose alert never appears.
        ASSERT_TRUE(waitFor([&] { return content.alertHost().currentAlertFlag() == QLatin1String(k.flag); }));
        settle();
        AlertDialog *alert = content.alertHost().currentAlert();
        EXPECT_EQ(alert->icon(), k.icon);
        EXPECT_EQ(alert->findChild<QLabel *>(QStringLiteral("alert.icon"))->property("symbol").toString(),
                  symbols.at(k.icon));
        // Testing the first character skips saving for cases whose screen is "".
        if (*k.screen)
            saveScreen(alert, QString::fromLatin1(k.screen));
        (dm.*k.show)(false);
        // The wait for no alert keeps the next case from matching a stale alert. Several cases in
        // a row share a flag, such as the three with showRetrieveLogResults.
        ASSERT_TRUE(waitFor([&] { return content.alertHost().currentAlert() == nullptr; }));
    }
}

// The Scan button's context menu: Refresh Manifests and its explanation,
// wrapped, the whole menu within the window where it opens.
TEST(Screens, ScanMenuStaysWithinTheWindow)
{
    Controller c;
    RecordingHooks recording;
    MainWindow window(*c.manager, *c.log, recording.make());
    ASSERT_TRUE(showAndAwaitLaunch(window));
    settle();
    IconToolbarView &toolbar = window.contentView().toolbar();
    IconButton *scan = toolbar.button(QStringLiteral("Scan"));
    ASSERT_TRUE(scan);
    // The signal is emitted directly, at the button's centre, instead of simulating a right click.
    Q_EMIT scan->customContextMenuRequested(scan->rect().center());
    QMenu *menu = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The menu is found as a child of the toolbar, and the wait holds until it exists and is
        // visible.
        menu = toolbar.findChild<QMenu *>();
        return menu && menu->isVisible();
    }));
    settle();
    // Both rectangles are in global coordinates, so contains() compares them correctly.
    const QRect windowArea(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect menuArea(menu->mapToGlobal(QPoint(0, 0)), menu->size());
    // Keeping the menu at most 400 pixels wide forces the explanation to wrap instead of widening
    // the menu.
    EXPECT_LE(menu->width(), 400);
    EXPECT_TRUE(windowArea.contains(menuArea)) << menuArea.x() << "," << menuArea.y() << " " << menuArea.width() << "x"
                                                 << menuArea.height() << " in " << windowArea.width() << "x"
                                                 << windowArea.height();
    // The explanation: its three lines, none cut.
    ASSERT_EQ(toolbar.scanMenuActions().size(), 2);
    const QRect explanation = menu->actionGeometry(toolbar.scanMenuActions()[1]);
    EXPECT_TRUE(menu->rect().contains(explanation));
    // The explanation must be at least three text lines tall; with 16-pixel lines that is at least
    // 48 pixels.
    EXPECT_GE(explanation.height(), 3 * menu->fontMetrics().height());
    saveScreenWithPopup(&window, menu, QStringLiteral("scan_context_menu"));
    menu->close();
}
