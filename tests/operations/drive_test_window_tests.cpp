// The drive tests in the window, offscreen: the window's alerts drive a host
// validation from the insert-tape prompt through the suspension to the
// results, and show Reset TDS, the wipe failure and the head-fault results;
// renderings in build/screens/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>

#include "app/timing.h"
#include "operations_test_support.h"
#include "sim/media.h"
#include "support/screens.h"
#include "tools/runner_timings.h"
#include "ui/alert_dialog.h"
#include "ui/alert_host.h"
#include "ui/content_view.h"
#include "ui/main_window.h"

using namespace korvane;
using korvane::test::buttonTexted;
using korvane::test::saveScreen;
using test::SimController;
using test::waitUntil;
using namespace std::chrono_literals;

namespace {


QString alertTexts(QWidget *alert)
{
    QStringList texts;
    if (alert)
        for (QLabel *l : alert->findChildren<QLabel *>())
            texts << l->text();
    return texts.join(u'\n');
}

void writeSimFile(const SimController &c, const QString &name, const QString &text)
{
    QFile f(QString::fromStdString(c.env.simDir()) + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

struct Window {
    SimController c;
    MainWindow window{*c.manager, *c.log, makeWindowHooks(*c.manager, *c.log)};
    AlertHost &host = window.contentView().alertHost();

    Window()
    {
        timing().tapeInsertPollInterval = 1ms;
        window.resize(1280, 800);
        QSignalSpy launched(&window.contentView(), &ContentView::launchFinished);
        window.show();
        // The launch scan has ended: the drive list is the scan's, nothing runs.
        launchedOnce = launched.count() > 0 || launched.wait(120'000);
    }
    bool launchedOnce = false;
    bool showsAlert(const char *flag)
    {
        return waitUntil([&] { return host.currentAlert() && host.currentAlertFlag() == QLatin1String(flag); });
    }
    void press(const QString &text)
    {
        QAbstractButton *button = buttonTexted(host.currentAlert(), text);
        ASSERT_TRUE(button) << text.toStdString() << " in " << alertTexts(host.currentAlert()).toStdString();
        button->click();
    }
};

}  // namespace

TEST(DriveTestWindow, HostValidationFromPromptThroughSuspensionToResults)
{
    Window w;
    DriveManager &m = *w.c.manager;
    ASSERT_TRUE(w.launchedOnce);
    ASSERT_EQ(m.drives().size(), 3);
    ASSERT_EQ(m.state(), AppState::idle());
    m.setSelectedDriveIndex(2);  // the empty drive
    writeSimFile(w.c, QStringLiteral("itdt-script-systemtest"),
                 QStringLiteral("once\nout #1 no 256 1024 2.0 500.0\nout CARTRIDGE IS PARTITIONED\nexit 60\n"));
    QCoro::Task<> run = m.runHostValidation(false);

    ASSERT_TRUE(w.showsAlert("showInsertTapeAlert"));
    EXPECT_TRUE(alertTexts(w.host.currentAlert()).contains(QStringLiteral(u"Insert Tape — D3")));
    saveScreen(&w.window, QStringLiteral("drive_test_insert_tape"), w.host.currentAlert());
    w.c.env.update("drive2", [](sim::DriveState &s) {
        s.cartridge = sim::makeCartridge(7, "KZ0200L7", false);
        s.cartridgeState = "seated";
    });
    w.press(QStringLiteral("Continue"));

    ASSERT_TRUE(w.showsAlert("showPartitionedTapeAlert"));
    saveScreen(&w.window, QStringLiteral("drive_test_partitioned_tape"), w.host.currentAlert());
    QCoro::waitFor(std::move(run));
    EXPECT_EQ(m.state(), AppState::idle());

    // Wipe and continue; the run waits half way so that it can be seen running.
    writeSimFile(w.c, QStringLiteral("itdt-script-systemtest"),
                 QStringLiteral("out #2 no 256 2048 4.0 512.0\nwait go\nout #3 yes 512 2048 2.0 1024.0\n"
                                "out Result:PASSED\nfile HV_KZ0200L7.blz 64\n"));
    w.press(QStringLiteral("Wipe and Continue"));
    ASSERT_TRUE(waitUntil([&] {
        return m.state().kind == AppState::Kind::runningTest
               && w.c.entries().contains(QStringLiteral("INFO   #2   no    256 KiB    2048 MB    4.000 s  512.000 MB/s"));
    }));
    EXPECT_TRUE(m.drives().at(2)->isBusy());
    EXPECT_EQ(m.drives().at(2)->operationLabel(), QStringLiteral("Running test..."));
    saveScreen(&w.window, QStringLiteral("drive_test_running"));
    writeSimFile(w.c, QStringLiteral("go"), QString());

    ASSERT_TRUE(w.showsAlert("showHostValidationResults"));
    const QString shown = alertTexts(w.host.currentAlert());
    EXPECT_TRUE(shown.contains(QStringLiteral("Host Validation Complete")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Peak rate:        1024 MB/s"))) << shown.toStdString();
    saveScreen(&w.window, QStringLiteral("drive_test_host_validation_results"), w.host.currentAlert());
    w.press(QStringLiteral("Done"));
    EXPECT_TRUE(waitUntil([&] { return !m.showHostValidationResults(); }));
    EXPECT_TRUE(m.hostValidationPassed());
    EXPECT_FALSE(m.drives().at(2)->isBusy());
}

TEST(DriveTestWindow, ResetTDSWipeFailureAndHeadFaultResults)
{
    Window w;
    DriveManager &m = *w.c.manager;
    ASSERT_TRUE(w.launchedOnce);
    ASSERT_EQ(m.drives().size(), 3);
    ASSERT_EQ(m.state(), AppState::idle());
    m.setSelectedDriveIndex(0);

    m.askResetTDS();
    ASSERT_TRUE(w.showsAlert("showResetTDSWarning"));
    w.press(QStringLiteral("Reset TDS"));
    ASSERT_TRUE(w.showsAlert("showResetTDSResults"));
    EXPECT_TRUE(alertTexts(w.host.currentAlert()).contains(QStringLiteral("LTO-9 media characterisation initiated.")));
    saveScreen(&w.window, QStringLiteral("drive_test_reset_tds_results"), w.host.currentAlert());
    w.press(QStringLiteral("Done"));

    RunnerTimings quick = runnerTimings();
    quick.wipeDeadline = 300ms;
    setRunnerTimingsForTesting(quick);
    writeSimFile(w.c, QStringLiteral("hang-mkltfs"), QString());
    QCoro::Task<> wiping = m.runRunTest(true);
    ASSERT_TRUE(w.showsAlert("showWipeFailedAlert"));
    QCoro::waitFor(std::move(wiping));
    EXPECT_EQ(m.wipeFailedTag(), QStringLiteral("RUNTEST"));
    saveScreen(&w.window, QStringLiteral("drive_test_wipe_failed"), w.host.currentAlert());
    w.press(QStringLiteral("Done"));
    QFile::remove(QString::fromStdString(w.c.env.simDir()) + QStringLiteral("/hang-mkltfs"));

    m.setHeadFaultAlertDriveIndex(0);
    QCoro::waitFor(m.runHeadFaultSequence(false));
    ASSERT_TRUE(w.showsAlert("showHeadFaultSequenceResults"));
    EXPECT_TRUE(alertTexts(w.host.currentAlert()).contains(m.headFaultSequenceSummary()));
    saveScreen(&w.window, QStringLiteral("drive_test_head_fault_results"), w.host.currentAlert());
    w.press(QStringLiteral("Done"));
}

TEST(DriveTestWindow, RunTestFromItsSheetToTheResults)
{
    Window w;
    DriveManager &m = *w.c.manager;
    ASSERT_TRUE(w.launchedOnce);
    ASSERT_EQ(m.drives().size(), 3);
    ASSERT_EQ(m.state(), AppState::idle());
    m.setSelectedDriveIndex(1);  // a seated LTO-8 cartridge
    ASSERT_TRUE(m.canRunDriveTest());
    m.setShowRunTestSheet(true);
    QDialog *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = w.host.currentSheet()) != nullptr; }));
    auto *acknowledge = sheet->findChild<QAbstractButton *>(QStringLiteral("testSheet.eraseToggle"));
    auto *start = sheet->findChild<QAbstractButton *>(QStringLiteral("testSheet.start"));
    ASSERT_TRUE(acknowledge && start);
    EXPECT_FALSE(start->isEnabled());
    acknowledge->click();
    ASSERT_TRUE(start->isEnabled());
    start->click();
    ASSERT_TRUE(w.showsAlert("showRunTestResults"));
    EXPECT_FALSE(m.showRunTestSheet());
    const QString shown = alertTexts(w.host.currentAlert());
    EXPECT_TRUE(shown.contains(QStringLiteral("Result: PASSED"))) << shown.toStdString();
    saveScreen(&w.window, QStringLiteral("drive_test_run_test_results"), w.host.currentAlert());
    EXPECT_TRUE(w.c.entries().contains(QStringLiteral("OK   Run Test: PASSED")));
    w.press(QStringLiteral("Done"));
}
