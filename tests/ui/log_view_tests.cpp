// The command output: the status summary, the incremental log text (with
// clears between updates), the drawer and the floating window.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "device/user_settings.h"
#include "ui/content_view.h"
#include "ui/desktop_services.h"
#include "ui/kit/widgets.h"
#include "ui/kit/palette.h"
#include "ui/log_views.h"
#include "ui_test_support.h"

using namespace korvane::test;

// The badge follows the newest line's level before the manager's state: a success, warning or
// error line wins even while scanning; an info or debug line gives "running" in orange only while
// the state is busy, and "ready" otherwise, even in the error state.
TEST(LogViews, StatusSummary)
{
    Controller c;
    LogManager &log = *c.log;
    DriveManager &m = *c.manager;
    // Starting from an empty log makes the first three expectations the no-activity texts.
    log.clear();
    EXPECT_EQ(logStatusText(log, m), QStringLiteral("ready"));
    EXPECT_EQ(logStatusColor(log, m), kit::color(kit::SemanticColor::secondaryLabel));
    EXPECT_EQ(lastLogMessage(log), QStringLiteral("No activity yet"));

    struct Case {
        LogLevel level;
        AppState state;
        const char *text;
        kit::SemanticColor color;
    };
    const Case cases[] = {
        {LogLevel::success, AppState::scanning(), "OK", kit::SemanticColor::green},
        {LogLevel::warning, AppState::idle(), "Warning", kit::SemanticColor::orange},
        {LogLevel::warning, AppState::scanning(), "Warning", kit::SemanticColor::orange},
        {LogLevel::error, AppState::idle(), "Error", kit::SemanticColor::red},
        {LogLevel::info, AppState::idle(), "ready", kit::SemanticColor::secondaryLabel},
        {LogLevel::debug, AppState::error(QStringLiteral("x")), "ready", kit::SemanticColor::secondaryLabel},
        {LogLevel::info, AppState::scanning(), "running", kit::SemanticColor::orange},
        {LogLevel::debug, AppState::ejecting(1), "running", kit::SemanticColor::orange},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        // Logging before setting the state makes both the newest line's level and the state those
        // of the case.
        log.log(QStringLiteral("line"), k.level);
        m.setState(k.state);
        EXPECT_EQ(logStatusText(log, m), QLatin1String(k.text));
        EXPECT_EQ(logStatusColor(log, m), kit::color(k.color));
        EXPECT_EQ(lastLogMessage(log), QStringLiteral("line"));
    }
}

TEST(LogViews, IncrementalTextSurvivesAClearBetweenUpdates)
{
    Controller c;
    LogManager &log = *c.log;
    log.clear();
    for (int i = 1; i <= 5; ++i)
        log.log(QStringLiteral("line %1").arg(i));
    // Built after five lines, the view shows all of them at once; lastCount is the number of
    // entries it has shown.
    SelectableLogView view(log);
    EXPECT_EQ(view.lastCount(), 5);
    EXPECT_TRUE(view.plainText().endsWith(QStringLiteral("line 5")));

    // Three more are appended, not rebuilt.
    for (int i = 6; i <= 8; ++i)
        log.log(QStringLiteral("line %1").arg(i), LogLevel::warning);
    // rebuilds counts full rebuilds of the text, so an unchanged count after update means the
    // three lines were appended; eight lines joined give seven newlines.
    const int rebuilds = view.rebuilds();
    view.update();
    EXPECT_EQ(view.rebuilds(), rebuilds);
    EXPECT_EQ(view.plainText().count(u'\n'), 7);
    EXPECT_TRUE(view.plainText().endsWith(QStringLiteral("line 8")));

    // Cleared, then two new lines before the next update: exactly those two.
    log.clear();
    log.log(QStringLiteral("after A"));
    log.log(QStringLiteral("after B"));
    // The view last showed eight lines and the log now holds two; the shrunken count reveals the
    // clear, so the text is rebuilt instead of extended.
    view.update();
    EXPECT_EQ(view.lastCount(), 2);
    QStringList lines = view.plainText().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  after A")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  after B")));

    // Cleared, then more lines than were shown: still no stale line.
    for (int i = 0; i < 3; ++i)
        log.log(QStringLiteral("x"));
    view.update();
    // Three shown lines, then a clear and nine new ones: by count alone this looks like growth by
    // six, and a view that only compared counts would append six lines behind the stale three,
    // which the checks below reject.
    log.clear();
    for (int i = 0; i < 9; ++i)
        log.log(QStringLiteral("fresh %1").arg(i));
    view.update();
    lines = view.plainText().split(u'\n');
    ASSERT_EQ(lines.size(), 9);
    EXPECT_FALSE(view.plainText().contains(QStringLiteral("after")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  fresh 0")));

    // A clear with nothing after it empties the text.
    log.clear();
    // With the log empty after a clear, the text and the shown count both drop to nothing.
    view.update();
    EXPECT_EQ(view.plainText(), QString());
    EXPECT_EQ(view.lastCount(), 0);

    // Time stamps, two blanks, the message; colours by level.
    log.log(QStringLiteral("good"), LogLevel::success);
    view.update();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  good$")).match(view.plainText()).hasMatch());
    // Two steps back from the end land inside "good", so the format read is the message's, not the
    // time stamp's.
    QTextCursor cursor(view.textView()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::PreviousCharacter);
    cursor.movePosition(QTextCursor::PreviousCharacter);
    EXPECT_EQ(cursor.charFormat().foreground().color(), logLevelColor(LogLevel::success));
}

TEST(LogViews, DrawerAndWindow)
{
    Controller c;
    c.setDrives(1);
    RecordingHooks recording;
    ContentView view(*c.manager, *c.log, recording.make());
    QStringList revealed;
    // reveal is replaced on the process-wide services by a recorder; resetDesktopServices at the
    // end puts the real one back for later tests.
    desktopServices().reveal = [&](const QString &path, LogManager &) { revealed << path; };
    ActionAndLogPanel &panel = view.actionAndLogPanel();
    c.log->log(QStringLiteral("hello"));
    settle();
    EXPECT_FALSE(panel.logDrawerOpen());
    // The drawer's text view exists only while the drawer is open.
    EXPECT_EQ(panel.drawerView(), nullptr);
    EXPECT_EQ(panel.toggle()->lastMessage()->text(), QStringLiteral("hello"));

    // A click on the bar opens the drawer; one on a button only does its job.
    QTest::mouseClick(panel.toggle(), Qt::LeftButton, {}, QPoint(5, 5));
    // The click at (5, 5) hits the bar's corner, away from its buttons, so it toggles the drawer.
    ASSERT_TRUE(panel.logDrawerOpen());
    ASSERT_TRUE(panel.drawerView());
    EXPECT_TRUE(panel.drawerView()->plainText().endsWith(QStringLiteral("hello")));
    EXPECT_EQ(panel.drawerView()->parentWidget()->height(), ActionAndLogPanel::kDrawerHeight);
    // The clear button empties the log itself, not only the view; the drawer stays open and the
    // bar falls back to its empty texts.
    panel.toggle()->clearButton()->click();
    settle();
    EXPECT_TRUE(panel.logDrawerOpen());
    EXPECT_TRUE(c.log->entries().isEmpty());
    EXPECT_EQ(panel.drawerView()->plainText(), QString());
    EXPECT_EQ(panel.toggle()->badge()->text(), QStringLiteral("ready"));
    EXPECT_EQ(panel.toggle()->lastMessage()->text(), QStringLiteral("No activity yet"));
    // The reveal button is shown only when the log has a file path, and its click is checked only
    // then.
    EXPECT_EQ(panel.toggle()->revealButton()->isHidden(), c.log->logFilePath().isEmpty());
    if (!c.log->logFilePath().isEmpty()) {
        panel.toggle()->revealButton()->click();
        EXPECT_EQ(revealed, QStringList{c.log->logFilePath()});
    }

    // The floating window: one at a time, raised when visible; its frame kept.
    panel.openLogWindow();
    // A QPointer, because Escape may delete the window; the check after it accepts a deleted or a
    // hidden window.
    QPointer<LogWindow> first = panel.logWindow();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Command Output"));
    EXPECT_EQ(first->size(), QSize(LogWindow::kDefaultWidth, LogWindow::kDefaultHeight));
    EXPECT_EQ(first->minimumSize(), QSize(500, 280));
    // A second open hands back the same window rather than a new one.
    panel.openLogWindow();
    EXPECT_EQ(panel.logWindow(), first.data());
    first->resize(640, 400);
    QTest::keyClick(first.data(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(!first || !first->isVisible());
    // Closing stores the window's frame under "LogWindow"; the next open restores the 640 × 400
    // size set before Escape.
    EXPECT_FALSE(userSettings().value(QStringLiteral("LogWindow")).toByteArray().isEmpty());
    panel.openLogWindow();
    ASSERT_TRUE(panel.logWindow());
    EXPECT_EQ(panel.logWindow()->size(), QSize(640, 400));
    // One new line reaches both the floating window and the open drawer.
    c.log->log(QStringLiteral("to both"));
    settle();
    EXPECT_TRUE(panel.logWindow()->logView()->plainText().endsWith(QStringLiteral("to both")));
    EXPECT_TRUE(panel.drawerView()->plainText().endsWith(QStringLiteral("to both")));
    panel.logWindow()->close();

    // Closing the drawer drops its text view.
    QTest::mouseClick(panel.toggle(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(panel.logDrawerOpen());
    EXPECT_EQ(panel.drawerView(), nullptr);
    resetDesktopServices();
}

TEST(LogViews, OpeningALongLogShowsItsEnd)
{
    Controller c;
    // 3000 entries make the text taller than the 190-pixel view, so the scroll bar has a range and
    // must start at its maximum.
    for (int i = 0; i < 3000; ++i)
        c.log->log(QStringLiteral("entry %1").arg(i));
    SelectableLogView view(*c.log);
    view.resize(600, 190);
    view.show();
    settle();
    QScrollBar *bar = view.textView()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}
