// The drive test sheet in the window, offscreen, on the simulated chassis
// with the stand-in ITDT: each test's action opens the sheet for its drive,
// Start closes it and the test's own run begins; a test seen running, and
// the sheet opened for another drive meanwhile; renderings in build/screens/.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include "app/timing.h"
#include "operations/drive_test_sheet.h"
#include "operations_test_support.h"
#include "support/screens.h"
#include "ui/alert_dialog.h"
#include "ui/alert_host.h"
#include "ui/content_view.h"
#include "ui/head_fault_alert_sheet.h"
#include "ui/kit/motion.h"
#include "ui/main_window.h"

using namespace korvane;
using korvane::test::buttonTexted;
using korvane::test::waitUntil;
using korvane::test::saveScreen;
using test::SimController;
using test::korvaneSim;
using namespace std::chrono_literals;

namespace {

struct Window {
    kit::AnimationsEnabled still{false};  // renderings show each state settled
    SimController c;
    MainWindow window{*c.manager, *c.log, makeWindowHooks(*c.manager, *c.log)};
    AlertHost &host = window.contentView().alertHost();
    DriveManager &m = *c.manager;

    // `prepare` changes the chassis before the window's launch scan.
    explicit Window(const std::function<void(SimController &)> &prepare = {})
    {
        if (prepare)
            prepare(c);
        timing().tapeInsertPollInterval = 1ms;
        window.resize(1280, 800);
        QSignalSpy launched(&window.contentView(), &ContentView::launchFinished);
        window.show();
        // Renderings show the scan's drive list, not one half read.
        launchedOnce = launched.count() > 0 || launched.wait(120'000);
    }
    bool launchedOnce = false;

    void writeSimFile(const QString &name, const QString &text)
    {
        QFile f(QString::fromStdString(c.env.simDir()) + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    HostValidationSheet *sheet() { return qobject_cast<HostValidationSheet *>(host.currentSheet()); }

    // Opens the sheet through the action panel's card of the test.
    HostValidationSheet *openFromCard(const QString &title)
    {
        // The panel follows the selection on its next refresh.
        QAbstractButton *card = nullptr;
        const bool enabled = waitUntil([&] {
            for (QAbstractButton *c : window.findChildren<QAbstractButton *>(QStringLiteral("card.") + title))
                if (c->isVisible() && c->isEnabled())
                    card = c;
            return card != nullptr;
        });
        EXPECT_TRUE(enabled) << title.toStdString();
        if (!card)
            return nullptr;
        card->click();
        waitUntil([&] { return sheet() != nullptr; });
        return sheet();
    }

    // Acknowledges the erasure and presses Start (and "Wipe and Start" when asked).
    void start(HostValidationSheet *s)
    {
        s->findChild<QCheckBox *>(QStringLiteral("testSheet.eraseToggle"))->click();
        s->findChild<QPushButton *>(QStringLiteral("testSheet.start"))->click();
        if (s->wipeConfirmation())
            buttonTexted(s->wipeConfirmation(), QStringLiteral("Wipe and Start"))->click();
    }
};

}  // namespace

// Each mode's sheet, opened the way the window opens it, starts that mode's
// run on the drive the sheet was for: on the empty drive the three tests ask
// for a tape under their own name, and the head-fault sheet follows the
// head-fault drive rather than the selection.
TEST(DriveTestSheetWindow, EachSheetStartsItsOwnRun)
{
    Window w;
    ASSERT_TRUE(w.launchedOnce);
    DriveManager &m = w.m;
    ASSERT_TRUE(waitUntil([&] { return m.drives().size() == 3 && m.state() == AppState::idle(); }));
    m.setSelectedDriveIndex(2);  // the empty LTO-7 drive
    const struct {
        QString card;
        const char *flag;
    } cards[] = {{QStringLiteral("Host Validation"), "showHostValidationSheet"},
                 {QStringLiteral("Run Test"), "showRunTestSheet"},
                 {QStringLiteral("Full Write"), "showFullWriteSheet"}};
    for (const auto &c : cards) {
        SCOPED_TRACE(c.card.toStdString());
        HostValidationSheet *sheet = w.openFromCard(c.card);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(w.host.currentSheetFlag(), QLatin1String(c.flag));
        EXPECT_EQ(drivetestsheet::testName(sheet->mode()), c.card);
        EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("sheet.title"))->text(),
                  c.card + QStringLiteral(u" – ") + m.drives().at(2)->displayName(2));
        EXPECT_TRUE(sheet->findChild<QWidget *>(QStringLiteral("noTapeWarning"))->isVisibleTo(sheet));
        const qsizetype mark = w.c.entries().size();
        w.start(sheet);
        // The sheet has gone and its flag is down; the run asks for a tape.
        ASSERT_TRUE(waitUntil([&] { return w.host.currentAlertFlag() == QLatin1String("showInsertTapeAlert"); }));
        EXPECT_FALSE(w.host.currentSheet());
        EXPECT_FALSE(w.host.find(QLatin1String(c.flag))->isPresented());
        EXPECT_TRUE(w.c.entriesSince(mark).contains(QStringLiteral("INFO [D3] ") + c.card
                                                    + QStringLiteral(u": no tape in drive — prompting user.")))
            << w.c.entriesSince(mark).join(u'\n').toStdString();
        if (c.card == QLatin1String("Full Write"))
            saveScreen(&w.window, QStringLiteral("drive_test_sheet_started_asks_for_tape"), w.host.currentAlert());
        buttonTexted(w.host.currentAlert(), QStringLiteral("Cancel"))->click();
        ASSERT_TRUE(waitUntil([&] { return !m.drives().at(2)->isBusy() && !w.host.currentAlert(); }));
    }

    // The head-fault sheet: for the head-fault drive, whatever is selected.
    m.setHeadFaultAlertDriveIndex(0);
    m.setShowHeadFaultRunTestSheet(true);
    ASSERT_TRUE(waitUntil([&] { return w.sheet() != nullptr; }));
    HostValidationSheet *sheet = w.sheet();
    EXPECT_EQ(sheet->mode(), DriveTestMode::headFaultSequence);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("sheet.title"))->text(),
              QStringLiteral(u"Head Fault Diagnostics – ") + m.drives().at(0)->displayName(0));
    saveScreen(&w.window, QStringLiteral("drive_test_sheet_head_fault_in_window"), sheet);
    // Its drive selected elsewhere does not close it (it does not follow the selection).
    m.setSelectedDriveIndex(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.sheet(), sheet);
    sheet->findChild<QCheckBox *>(QStringLiteral("testSheet.partitionToggle"))->setChecked(false);
    w.start(sheet);
    ASSERT_TRUE(waitUntil([&] { return m.showHeadFaultSequenceResults(); }));
    EXPECT_FALSE(m.showHeadFaultRunTestSheet());
    bool started = false;
    for (const QString &line : w.c.entries())
        started = started || line.startsWith(QStringLiteral("INFO [D1] Head Fault Sequence: starting on "));
    EXPECT_TRUE(started) << w.c.entries().filter(QStringLiteral("Head")).join(u'\n').toStdString();

    // No drive at the index: no sheet, and the flag goes down again.
    m.setShowHeadFaultSequenceResults(false);
    m.setHeadFaultAlertDriveIndex(7);
    m.setShowHeadFaultRunTestSheet(true);
    ASSERT_TRUE(waitUntil([&] { return !m.showHeadFaultRunTestSheet(); }));
    EXPECT_FALSE(w.host.currentSheet());
}

// Host validation started from the sheet on the LTFS tape: the run wipes the
// partition and runs; meanwhile the sheet opens for another drive; the
// results follow.
TEST(DriveTestSheetWindow, TestRunningFromTheSheet)
{
    Window w;
    ASSERT_TRUE(w.launchedOnce);
    DriveManager &m = w.m;
    ASSERT_TRUE(waitUntil([&] { return m.drives().size() == 3 && m.state() == AppState::idle(); }));
    w.writeSimFile(QStringLiteral("itdt-script-systemtest"),
                   QStringLiteral("once\nout #1 no 256 2048 4.0 512.0\nwait go\nout #2 yes 512 2048 2.0 1024.0\n"
                                  "out Result:PASSED\nfile HV_KZ0001L9.blz 64\n"));
    m.setSelectedDriveIndex(0);  // LTO-9, loaded LTFS tape
    HostValidationSheet *sheet = w.openFromCard(QStringLiteral("Host Validation"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->tapeIsPartitioned());
    EXPECT_EQ(sheet->characterisationState(), CharacterisationState::unknown);
    QTest::qWait(200);  // the panels' refresh of the health readings reaches the rendering
    saveScreen(&w.window, QStringLiteral("drive_test_sheet_in_window"), sheet);
    sheet->findChild<QCheckBox *>(QStringLiteral("testSheet.eraseToggle"))->click();
    sheet->findChild<QPushButton *>(QStringLiteral("testSheet.start"))->click();
    ASSERT_TRUE(sheet->wipeConfirmation());
    saveScreen(&w.window, QStringLiteral("drive_test_sheet_wipe_in_window"), sheet->wipeConfirmation());
    buttonTexted(sheet->wipeConfirmation(), QStringLiteral("Wipe and Start"))->click();

    ASSERT_TRUE(waitUntil([&] {
        return m.state().kind == AppState::Kind::runningTest && m.activeTestMode() == DriveTestMode::hostValidation
               && w.c.entries().contains(QStringLiteral("INFO   #1   no    256 KiB    2048 MB    4.000 s  512.000 MB/s"));
    }));
    EXPECT_FALSE(w.host.currentSheet());
    EXPECT_EQ(m.state().driveIndex, 0);
    EXPECT_TRUE(w.c.entries().contains(QStringLiteral("OK   LTFS partition removed.")))
        << w.c.entries().join(u'\n').toStdString();
    saveScreen(&w.window, QStringLiteral("drive_test_sheet_test_running"));

    // Another drive's sheet while the test runs: the tested drive's card is busy.
    m.setSelectedDriveIndex(1);
    HostValidationSheet *other = w.openFromCard(QStringLiteral("Run Test"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->findChild<QLabel *>(QStringLiteral("sheet.title"))->text(),
              QStringLiteral(u"Run Test – ") + m.drives().at(1)->displayName(1));
    saveScreen(&w.window, QStringLiteral("drive_test_sheet_while_test_runs"), other);
    other->findChild<QPushButton *>(QStringLiteral("testSheet.cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return !w.host.currentSheet() && !m.showRunTestSheet(); }));

    w.writeSimFile(QStringLiteral("go"), QString());
    ASSERT_TRUE(waitUntil([&] { return w.host.currentAlertFlag() == QLatin1String("showHostValidationResults"); }));
    EXPECT_TRUE(m.hostValidationPassed());
    saveScreen(&w.window, QStringLiteral("drive_test_sheet_run_results"), w.host.currentAlert());
    buttonTexted(w.host.currentAlert(), QStringLiteral("Done"))->click();
    EXPECT_TRUE(waitUntil([&] { return !m.showHostValidationResults() && !m.drives().at(0)->isBusy(); }));
}

// The head-fault alert raised by the launch scan (drive1's heads report
// faults) lists the drives the scan found, with the faulted one chosen and
// Proceed enabled. Another drive chosen keeps the choice by serial number
// across a rescan that lists a new drive first; a chosen drive that is
// unplugged leaves nothing chosen; Proceed opens the test sheet for the
// drive chosen.
TEST(HeadFaultAlertWindow, LaunchScanListsTheDrivesAndTheChoiceFollowsItsDrive)
{
    Window w([](SimController &c) {
        c.env.update("drive1", [](sim::DriveState &s) { s.headElementFaults = {2, 0, 0, 0, 0}; });
    });
    ASSERT_TRUE(w.launchedOnce);
    DriveManager &m = w.m;
    ASSERT_TRUE(waitUntil([&] { return m.drives().size() == 3 && m.state() == AppState::idle(); }));
    auto *alert = qobject_cast<HeadFaultAlertSheet *>(w.host.currentSheet());
    ASSERT_TRUE(alert) << w.host.currentSheetFlag().toStdString();
    const auto row = [&](int offset) {
        return alert->findChild<QWidget *>(QStringLiteral("headFault.row.") + QString::number(offset));
    };
    const auto rowSerial = [&](int offset) {
        QStringList texts;
        for (QLabel *label : row(offset)->findChildren<QLabel *>())
            texts << label->text();
        return texts.filter(QStringLiteral("S/N: ")).join(u',');
    };
    ASSERT_TRUE(waitUntil([&] { return row(2) && !row(3); }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rowSerial(i), QStringLiteral("S/N: ") + m.drives().at(i)->serialNumber());
    EXPECT_TRUE(row(1)->property("faulted").toBool());
    EXPECT_TRUE(row(1)->property("chosen").toBool());
    EXPECT_TRUE(alert->proceedButton()->isEnabled());
    saveScreen(&w.window, QStringLiteral("head_fault_alert_sheet_launch"), alert);

    // drive2 chosen; a drive plugged in that the rescan lists first.
    const QString chosen = m.drives().at(2)->serialNumber();
    QTest::mouseClick(row(2), Qt::LeftButton);
    ASSERT_TRUE(row(2)->property("chosen").toBool());
    korvaneSim(w.c, {"add", "drive-new", "--generation", "8", "--target", "0"});
    QCoro::waitFor(m.scanForDrives());
    ASSERT_EQ(m.drives().size(), 4);
    ASSERT_EQ(m.drives().at(3)->serialNumber(), chosen);
    ASSERT_EQ(w.host.currentSheet(), alert);
    ASSERT_TRUE(row(3));
    EXPECT_EQ(rowSerial(3), QStringLiteral("S/N: ") + chosen);
    EXPECT_TRUE(row(3)->property("chosen").toBool());
    EXPECT_FALSE(row(2)->property("chosen").toBool());
    EXPECT_TRUE(row(2)->property("faulted").toBool());  // drive1, one place down
    saveScreen(&w.window, QStringLiteral("head_fault_alert_sheet_after_rescan"), alert);

    // The new drive chosen, then unplugged: nothing is chosen and Proceed
    // waits for a choice; drive2 chosen again at its place of now.
    QTest::mouseClick(row(0), Qt::LeftButton);
    ASSERT_TRUE(row(0)->property("chosen").toBool());
    korvaneSim(w.c, {"unplug", "drive-new"});
    QCoro::waitFor(m.checkTopology());
    ASSERT_EQ(m.drives().size(), 3);
    EXPECT_FALSE(alert->selectedDrive());
    EXPECT_FALSE(alert->proceedButton()->isEnabled());
    EXPECT_FALSE(row(3));
    QTest::mouseClick(row(2), Qt::LeftButton);
    EXPECT_TRUE(alert->proceedButton()->isEnabled());

    alert->proceedButton()->click();
    ASSERT_TRUE(waitUntil([&] { return w.sheet() != nullptr; }));
    EXPECT_EQ(m.headFaultAlertDriveIndex(), 2);
    EXPECT_EQ(m.headFaultAlertDriveSerial(), chosen);
    HostValidationSheet *sheet = w.sheet();
    EXPECT_EQ(sheet->mode(), DriveTestMode::headFaultSequence);
    EXPECT_EQ(sheet->driveIdentity().serialNumber, chosen);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("testSheet.serial"))->text(), chosen);
    sheet->findChild<QPushButton *>(QStringLiteral("testSheet.cancel"))->click();
    EXPECT_TRUE(waitUntil([&] { return !w.host.currentSheet() && !m.showHeadFaultRunTestSheet(); }));
}

namespace {

// Whether `part` lies wholly inside `sheet` as it stands, clipped by every
// widget in between (a scroll area's viewport included, at its scroll place).
bool wholeInView(QWidget *part, QWidget *sheet)
{
    QRect area = part->rect();
    QRect shown = area;
    for (QWidget *w = part; w != sheet; w = w->parentWidget()) {
        area.translate(w->pos());
        shown.translate(w->pos());
        shown &= w->parentWidget()->rect();
    }
    return part->isVisibleTo(sheet) && !area.isEmpty() && shown == area;
}

}  // namespace

// At the window's default size, on the LTO-9 drive with its LTFS tape (the
// partition toggle on, with its note, and the characterisation question),
// each test sheet shows the erase acknowledgement and its Start button
// without any scrolling, and the sheet fits in the window.
TEST(DriveTestSheetWindow, AcknowledgementInViewAtTheDefaultSize)
{
    Window w;
    ASSERT_TRUE(w.launchedOnce);
    DriveManager &m = w.m;
    ASSERT_TRUE(waitUntil([&] { return m.drives().size() == 3 && m.state() == AppState::idle(); }));
    w.window.resize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight);
    m.setSelectedDriveIndex(0);
    const struct {
        QString card;  // empty: opened as the head-fault diagnostics are
        const char *screen;
    } sheets[] = {{QStringLiteral("Run Test"), "drive_test_sheet_default_size_run_test"},
                  {QStringLiteral("Full Write"), "drive_test_sheet_default_size_full_write"},
                  {QStringLiteral("Host Validation"), "drive_test_sheet_default_size_host_validation"},
                  {QString(), "drive_test_sheet_default_size_head_fault"}};
    for (const auto &s : sheets) {
        SCOPED_TRACE(s.screen);
        HostValidationSheet *sheet = nullptr;
        if (s.card.isEmpty()) {
            m.setHeadFaultAlertDriveIndex(0);
            m.setShowHeadFaultRunTestSheet(true);
            ASSERT_TRUE(waitUntil([&] { return w.sheet() != nullptr; }));
            sheet = w.sheet();
        } else {
            sheet = w.openFromCard(s.card);
        }
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sheet->tapeIsPartitioned());
        ASSERT_TRUE(sheet->findChild<QWidget *>(QStringLiteral("testSheet.characterisationGroup"))->isVisibleTo(sheet));
        QCoreApplication::processEvents();
        EXPECT_LE(sheet->height(), w.window.height());
        auto *erase = sheet->findChild<QCheckBox *>(QStringLiteral("testSheet.eraseToggle"));
        auto *start = sheet->findChild<QPushButton *>(QStringLiteral("testSheet.start"));
        EXPECT_TRUE(wholeInView(erase, sheet));
        EXPECT_TRUE(wholeInView(start, sheet));
        saveScreen(sheet, QLatin1String(s.screen));
        sheet->findChild<QPushButton *>(QStringLiteral("testSheet.cancel"))->click();
        ASSERT_TRUE(waitUntil([&] { return !w.host.currentSheet(); }));
    }
}
