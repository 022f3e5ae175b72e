#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "app/crash_spool.h"
#include "shell/korvane_zentrel2_app.h"
#include "app_test_support.h"
#include "platform/paths.h"
#include "support/test_env.h"
#include "ui/content_view.h"
#include "ui/main_window.h"
#include "operations/ltfs_settings_view.h"
#include "ui/settings_window.h"

using namespace korvane;

namespace {

constexpr int kLaunchWaitMs = 120'000;  // upper bound only: the scan of the simulated chassis takes moments

// Answers the quit guard's alert whenever one is up: presses Escape or
// clicks the named button, and remembers what the alert showed.
class AlertAnswer : public QObject {
public:
    explicit AlertAnswer(QString button)
        : button_(std::move(button))
    {
        connect(&timer_, &QTimer::timeout, this, &AlertAnswer::answer);
        timer_.start(0);
    }
    int shown = 0;
    QString text, informative, defaultButton;
    QStringList buttons;

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        ++shown;
        text = box->text();
        informative = box->informativeText();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        buttons.clear();
        for (QAbstractButton *b : box->buttons())
            buttons << b->text();
        if (button_.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton *b : box->buttons())
            if (b->text() == button_)
                b->click();
    }
    QString button_;
    QTimer timer_;
};

struct RunningApp {
    test::QtTestEnvironment env;
    int quits = 0;
    std::unique_ptr<KorvaneZentrel2App> app;

    RunningApp()
    {
        KorvaneZentrel2App::Options options;
        options.quit = [this] { ++quits; };
        app = std::make_unique<KorvaneZentrel2App>(options);
    }
    // Shows the window and waits for the launch scan to end.
    void launch()
    {
        QSignalSpy finished(&app->mainWindow().contentView(), &ContentView::launchFinished);
        app->show();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(kLaunchWaitMs));
    }
};

}  // namespace

TEST(Application, WindowsAndLaunch)
{
    RunningApp r;
    EXPECT_EQ(r.app->mainWindow().size(), QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight));
    EXPECT_EQ(r.app->mainWindow().contentView().minimumSize(), QSize(860, 520));
    EXPECT_FALSE(r.app->mainWindow().contentView().showSupportSheet());
    EXPECT_FALSE(r.app->delegate().driveManager);
    EXPECT_TRUE(r.app->logManager().entries().isEmpty());

    r.launch();
    EXPECT_EQ(r.app->delegate().driveManager, &r.app->driveManager());
    const auto &entries = r.app->logManager().entries();
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries[0].message, QStringLiteral("KorvaneZentrel2 starting..."));
    EXPECT_EQ(entries[1].message, QStringLiteral("Scanning for drives on launch..."));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const LogEntry &e) {
        return e.message == QStringLiteral("Scan Complete. Found 3 drive(s).");
    }));
    EXPECT_EQ(r.app->driveManager().drives().size(), 3);

    // Showing the window again starts no second scan.
    r.app->mainWindow().hide();
    const qsizetype count = entries.size();
    r.app->show();
    EXPECT_EQ(r.app->logManager().entries().size(), count);

    // The settings window holds the LTFS installation page, kept in "LTFSBasePath".
    r.app->mainWindow().settingsAction().trigger();
    EXPECT_TRUE(r.app->settingsWindow().isVisible());
    LTFSSettingsView &ltfs = r.app->settingsWindow().ltfsSettings();
    EXPECT_EQ(ltfs.selectedPath(), QString());
    EXPECT_TRUE(ltfs.installations().isEmpty());
    ltfs.setSelectedPath(QStringLiteral("/opt/ltfs/bin"));
    EXPECT_EQ(QSettings(QStringLiteral("Korvane"), QStringLiteral("KorvaneZentrel2")).value(QStringLiteral("LTFSBasePath")),
              QStringLiteral("/opt/ltfs/bin"));
}

TEST(Application, QuitGuardKeepsRunningOperationsOnCancel)
{
    RunningApp r;
    r.launch();
    DriveManager &m = r.app->driveManager();

    // Closing the window while formatting: the alert asks (the window stays
    // open while it does, and the event loop runs), Escape keeps it open.
    m.setState(AppState::formatting(0, 0.5));
    {
        AlertAnswer answer({});
        EXPECT_FALSE(r.app->mainWindow().close());
        ASSERT_TRUE(test::waitUntil([&] { return answer.shown == 1 && !QApplication::activeModalWidget(); }));
        EXPECT_EQ(answer.text, QStringLiteral("Operation in Progress"));
        EXPECT_EQ(answer.informative,
                  QStringLiteral("Formatting tape... 50%\n\nQuitting now may leave the drive in an undefined state. "
                                 "Are you sure you want to quit?"));
        EXPECT_EQ(answer.defaultButton, QStringLiteral("Continue Operation"));
        EXPECT_TRUE(answer.buttons.contains(QStringLiteral("Continue Operation")));
        EXPECT_TRUE(answer.buttons.contains(QStringLiteral("Quit Anyway")));
    }
    EXPECT_TRUE(r.app->mainWindow().isVisible());
    EXPECT_EQ(r.quits, 0);
    EXPECT_EQ(m.state(), AppState::formatting(0, 0.5));

    // The Quit action while scanning: "Continue Operation" keeps it running.
    m.setState(AppState::scanning());
    {
        AlertAnswer answer(QStringLiteral("Continue Operation"));
        r.app->mainWindow().quitAction().trigger();
        ASSERT_TRUE(test::waitUntil([&] { return answer.shown == 1 && !QApplication::activeModalWidget(); }));
        EXPECT_TRUE(answer.informative.startsWith(QStringLiteral("Scanning for drives...\n\n")));
    }
    EXPECT_EQ(r.quits, 0);

    // "Quit Anyway" quits, and the operation is not told.
    m.setState(AppState::loading(1));
    {
        AlertAnswer answer(QStringLiteral("Quit Anyway"));
        EXPECT_FALSE(r.app->mainWindow().close());
        ASSERT_TRUE(test::waitUntil([&] { return r.quits == 1; }));
        EXPECT_EQ(answer.shown, 1);
    }
    EXPECT_EQ(r.quits, 1);
    EXPECT_EQ(m.state(), AppState::loading(1));
}

TEST(Application, IdleErrorAndEarlyQuitsEndAtOnce)
{
    const AppState states[] = {AppState::idle(), AppState::error(QStringLiteral("failed"))};
    for (const AppState &state : states) {
        RunningApp r;
        r.launch();
        r.app->driveManager().setState(state);
        AlertAnswer answer({});
        EXPECT_TRUE(r.app->mainWindow().close());
        EXPECT_EQ(answer.shown, 0);
        EXPECT_EQ(r.quits, 1);
    }

    // Before the main window was ever shown no quit is questioned.
    RunningApp early;
    early.app->driveManager().setState(AppState::runningTest(0));
    AlertAnswer answer({});
    early.app->requestQuit();
    EXPECT_EQ(answer.shown, 0);
    EXPECT_EQ(early.quits, 1);
}

// The program itself: starts on the simulated chassis, writes its session log,
// turns a crash record of an earlier launch into a crash report and quits.
TEST(Application, ProgramStartsAndQuitsCleanly)
{
    test::TestEnvironment env;
    const QString logsRoot = QString::fromStdString(platform::logsRoot());
    const auto crash = test::runProcess({test::builtProgram("korvane-crash-child"), "segv"});
    ASSERT_NE(crash.exitCode, 0);

    struct Run {
        const char *name;
        std::vector<std::string> argv;
    };
    std::vector<Run> runs = {{"offscreen", {test::builtProgram("KorvaneZentrel2")}}};
    if (test::haveProgram("xvfb-run"))
        runs.push_back({"xvfb-run", {"xvfb-run", "-a", test::builtProgram("KorvaneZentrel2")}});
    ::setenv("KORVANE_QUIT_AFTER_LAUNCH", "1", 1);
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (const Run &run : runs) {
        const QStringList before = QDir(logsRoot).entryList({QStringLiteral("*.log")}, QDir::Files);
        if (std::string(run.name) == "xvfb-run")
            ::unsetenv("QT_QPA_PLATFORM");
        const auto result = test::runProcess(run.argv);
        ::setenv("QT_QPA_PLATFORM", platform.constData(), 1);
        EXPECT_EQ(result.exitCode, 0) << run.name << "\n" << result.err;

        QStringList logs = QDir(logsRoot).entryList({QStringLiteral("*.log")}, QDir::Files);
        for (const QString &name : before)
            logs.removeAll(name);
        ASSERT_EQ(logs.size(), 1) << run.name;
        const QString text = test::readText(logsRoot + u'/' + logs[0]);
        EXPECT_TRUE(text.startsWith(QStringLiteral("=====================================\n"
                                                   "KorvaneZentrel2 Support Log\nSession: ")));
        EXPECT_TRUE(text.contains(QStringLiteral("] [INFO] KorvaneZentrel2 starting...\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("] [INFO] Scanning for drives on launch...\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("] [OK] Scan Complete. Found 3 drive(s).\n"))) << text.toStdString();
    }
    ::unsetenv("KORVANE_QUIT_AFTER_LAUNCH");

    const QStringList reports = QDir(logsRoot + QStringLiteral("/CrashReports"))
                                    .entryList({QStringLiteral("crash_*.json")}, QDir::Files);
    EXPECT_EQ(reports.size(), 1);
    EXPECT_TRUE(QDir(CrashSpool::defaultFolder()).entryList({QStringLiteral("*.rec")}, QDir::Files).isEmpty());
}
