/*
 * Builds the command-output interface: free functions that sum up the newest log entry as a word,
 * a colour and a message; a text view of the whole log; a status badge; the bar that opens the
 * drawer; the floating window; and the column that holds the drawer. When a kit::ChangeWatcher
 * emits refresh, the panel and the window refresh their badges and call
 * SelectableLogView::update(). Each view keeps a count of the lines it shows and the log's clear
 * generation, so it can append new entries or rebuild. The drawer's view exists only while the
 * drawer is open. The window saves its frame only after its constructor has restored it.
 */
#include "log_views.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QKeyEvent>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "device/user_settings.h"
#include "ui/desktop_services.h"
#include "ui/kit/change_watcher.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::SemanticColor;

namespace {

// Settings key for the window's saved geometry: read in the LogWindow constructor and written by
// saveFrame.
const QString kLogWindowKey = QStringLiteral("LogWindow");

// The two log fonts, made once per process.
const QFont &logTimestampFont()
{
    // A function-local static is built on its first call, after the application exists, and every
    // view shares it from then on.
    static const QFont font = kit::monospacedFont(11);
    return font;
}

const QFont &logMessageFont()
{
    static const QFont font = kit::monospacedFont(11);
    return font;
}

// A flat (auto-raise) tool button with a 13×13 icon in the secondary label colour, used for the
// drawer bar's three buttons.
QToolButton *symbolButton(const QString &symbol, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(kit::icon(symbol, kit::color(SemanticColor::secondaryLabel)));
    button->setIconSize(QSize(13, 13));
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// Only the newest entry's level decides. For example, a warning gives "Warning" even while a drive
// task runs. Info and debug entries fall through to the drive manager's state.
QString logStatusText(const LogManager &log, const DriveManager &dm)
{
    if (log.entries().isEmpty())
        return QStringLiteral("ready");
    switch (log.entries().last().level) {
    case LogLevel::success: return QStringLiteral("OK");
    case LogLevel::warning: return QStringLiteral("Warning");
    case LogLevel::error: return QStringLiteral("Error");
    case LogLevel::info:
    case LogLevel::debug: break;
    }
    // After an info or debug entry, the status is "ready" only when the drive manager is idle or
    // in error, and "running" otherwise.
    return dm.state().isIdleOrError() ? QStringLiteral("ready") : QStringLiteral("running");
}

// Follows logStatusText case by case, so the word and its colour match: "OK" is green, "running"
// is orange and "ready" is the secondary label colour.
QColor logStatusColor(const LogManager &log, const DriveManager &dm)
{
    if (log.entries().isEmpty())
        return kit::color(SemanticColor::secondaryLabel);
    switch (log.entries().last().level) {
    case LogLevel::success: return kit::color(SemanticColor::green);
    case LogLevel::warning: return kit::color(SemanticColor::orange);
    case LogLevel::error: return kit::color(SemanticColor::red);
    case LogLevel::info:
    case LogLevel::debug: break;
    }
    return dm.state().isIdleOrError() ? kit::color(SemanticColor::secondaryLabel) : kit::color(SemanticColor::orange);
}

QString lastLogMessage(const LogManager &log)
{
    return log.entries().isEmpty() ? QStringLiteral("No activity yet") : log.entries().last().message;
}

QColor logLevelColor(LogLevel level)
{
    switch (level) {
    case LogLevel::info: return kit::color(SemanticColor::label);
    case LogLevel::success: return kit::color(SemanticColor::green);
    case LogLevel::warning: return kit::color(SemanticColor::orange);
    case LogLevel::error: return kit::color(SemanticColor::red);
    case LogLevel::debug: return kit::color(SemanticColor::secondaryLabel);
    }
    // Reached only for a level value outside the listed enumerators.
    return kit::color(SemanticColor::label);
}

// ---- SelectableLogView

SelectableLogView::SelectableLogView(LogManager &logManager, QWidget *parent)
    : QWidget(parent)
    , logManager_(logManager)
{
    setObjectName(QStringLiteral("SelectableLogView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    // Read-only but selectable by mouse and keyboard, so lines can be copied. Lines wrap at the
    // widget width, so no horizontal scroll bar is needed.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setFont(logMessageFont());
    text_->document()->setDocumentMargin(8);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::Base, kit::color(SemanticColor::textBackground));
    text_->setPalette(palette);
    layout->addWidget(text_);
    // Fills the view from every current entry, so a view made later (such as the drawer's on each
    // opening) shows the whole history.
    rebuild();
}

void SelectableLogView::rebuild()
{
    // Counts full builds, including this first one, for rebuilds(). lastCount_ goes to 0 before
    // append(0, n) raises it to n.
    ++rebuilds_;
    text_->clear();
    lastCount_ = 0;
    // Records the current clear generation, so the next update() sees no clear.
    lastGeneration_ = logManager_.clearGeneration();
    append(0, int(logManager_.entries().size()));
    scrollToEnd();
}

void SelectableLogView::append(int from, int to)
{
    // Inserts entries [from, to) at the document's end inside one edit block. Needs 0 ≤ from ≤ to
    // ≤ entries.size(). Afterwards lastCount_ is to.
    const QList<LogEntry> &entries = logManager_.entries();
    QTextCursor cursor(text_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextCharFormat stamp;
    stamp.setFont(logTimestampFont());
    stamp.setForeground(kit::color(SemanticColor::tertiaryLabel));
    for (int i = from; i < to; ++i) {
        const LogEntry &entry = entries[i];
        // The time is shown in local time, followed by two spaces. For example, an entry at
        // 14:03:07 local becomes "14:03:07  " in the tertiary colour, and then the message follows
        // in its level's colour.
        cursor.insertText(entry.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  "), stamp);
        QTextCharFormat message;
        message.setFont(logMessageFont());
        message.setForeground(logLevelColor(entry.level));
        // One entry is one line: line breaks inside a message stay in it.
        QString text = entry.message;
        // A LineSeparator breaks the line on screen but stays in the same block, so there is one
        // block per entry. plainText() turns these back into '\n'.
        text.replace(u'\n', QChar::LineSeparator);
        cursor.insertText(text, message);
        // A new block after every entry, so the document always ends with an empty block, which
        // plainText() trims.
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    lastCount_ = to;
}

void SelectableLogView::scrollToEnd()
{
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

void SelectableLogView::update()
{
    // Three cases: the log was emptied, the log was cleared or shrank, or the log only grew. For
    // example, with 5 lines shown, the same generation and 7 entries, only append(5, 7) runs.
    const int n = int(logManager_.entries().size());
    const int generation = logManager_.clearGeneration();
    // Emptied after lines were shown: the view is wiped without a rebuild, so rebuilds_ stays the
    // same. With 0 entries and nothing shown, a changed generation still reaches the rebuild
    // below.
    if (n == 0 && lastCount_ > 0) {
        text_->clear();
        lastCount_ = 0;
        lastGeneration_ = generation;
        return;
    }
    // The generation check catches a clear followed by more entries than before. For example, 5
    // shown, then a clear, then 6 new: n > lastCount_ alone would wrongly append to the old 5
    // lines.
    if (generation != lastGeneration_ || n < lastCount_) {
        // Cleared since the last update (perhaps with new entries since), or
        // shrunk: the lines shown are no longer the log's first lines.
        rebuild();
        return;
    }
    if (n > lastCount_) {
        append(lastCount_, n);
        scrollToEnd();
    }
}

QString SelectableLogView::plainText() const
{
    QString text = text_->toPlainText();
    // Turns line separators back into '\n' and drops the one trailing newline left by the final
    // empty block. Two entries give "12:00:01  a\n12:00:02  b".
    text.replace(QChar::LineSeparator, u'\n');
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// ---- LogStatusBadge

LogStatusBadge::LogStatusBadge(qreal points, int horizontalPadding, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("log.status"));
    setTextFormat(Qt::PlainText);
    setFont(kit::systemFont(points, QFont::DemiBold));
    // Horizontal padding is set by the caller; vertical padding is 2 px at top and bottom, which
    // setStatus counts in its radius.
    setContentsMargins(horizontalPadding, 2, horizontalPadding, 2);
}

void LogStatusBadge::setStatus(const QString &text, const QColor &c)
{
    setText(text);
    // The radius is half of the font height plus the 4 px of vertical padding, so the ends are
    // fully round. For example, height 13 gives (13 + 4) / 2 = 8 px with integer division. The
    // fill is the same colour at 15 % of its alpha.
    const int radius = (QFontMetrics(font()).height() + 4) / 2;
    setStyleSheet(QStringLiteral("QLabel { color: ") + kit::css(c) + QStringLiteral("; background: ")
                  + kit::css(QColor::fromRgbF(c.redF(), c.greenF(), c.blueF(), 0.15 * c.alphaF()))
                  + QStringLiteral("; border-radius: ") + QString::number(radius) + QStringLiteral("px; }"));
}

// ---- LogDrawerToggle

LogDrawerToggle::LogDrawerToggle(LogManager &logManager, DriveManager &driveManager, QWidget *parent)
    : QWidget(parent)
    , logManager_(logManager)
    , driveManager_(driveManager)
{
    setObjectName(QStringLiteral("LogDrawerToggle"));
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    // Row order: icon, title, badge, last message, the three buttons, then the chevron.
    layout->setContentsMargins(14, 7, 14, 7);
    layout->setSpacing(8);
    const QColor secondary = kit::color(SemanticColor::secondaryLabel);
    auto *terminal = new QLabel(this);
    terminal->setPixmap(kit::pixmap(QStringLiteral("terminal"), 13, secondary, devicePixelRatioF()));
    layout->addWidget(terminal);
    layout->addWidget(kit::textLabel(QStringLiteral("Command output"), kit::systemFont(11, QFont::Medium), secondary, this));
    badge_ = new LogStatusBadge(9, 6, this);
    layout->addWidget(badge_);
    lastMessage_ = new kit::ElidedLabel(this);
    lastMessage_->setObjectName(QStringLiteral("log.lastMessage"));
    lastMessage_->setFont(kit::systemFont(10));
    lastMessage_->setColor(kit::color(SemanticColor::tertiaryLabel));
    // Stretch 1 gives the last message all spare width, so a long message is elided rather than
    // widening the panel.
    layout->addWidget(lastMessage_, 1);
    openWindow_ = symbolButton(QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open output in separate window"), this);
    connect(openWindow_, &QToolButton::clicked, this, &LogDrawerToggle::openWindowRequested);
    layout->addWidget(openWindow_);
    reveal_ = symbolButton(QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("Show log file in File Manager"), this);
    // The lambdas capture the LogManager by pointer, not this. The manager is a reference member
    // and must outlive these buttons.
    LogManager *log = &logManager_;
    connect(reveal_, &QToolButton::clicked, this, [log] {
        // With no log file path, the click does nothing. refresh() also hides this button then.
        if (!log->logFilePath().isEmpty())
            desktopServices().reveal(log->logFilePath(), *log);
    });
    layout->addWidget(reveal_);
    clear_ = symbolButton(QStringLiteral("trash"), QStringLiteral("Clear output"), this);
    // Clearing only changes the log. Views see it through the changed clear generation on their
    // next update().
    connect(clear_, &QToolButton::clicked, this, [log] { log->clear(); });
    layout->addWidget(clear_);
    chevron_ = new QLabel(this);
    chevron_->setObjectName(QStringLiteral("log.chevron"));
    layout->addWidget(chevron_);
    // Fills the badge, message, reveal button and chevron before the widget is first shown.
    refresh();
}

void LogDrawerToggle::setOpen(bool open)
{
    open_ = open;
    refresh();
}

void LogDrawerToggle::refresh()
{
    badge_->setStatus(logStatusText(logManager_, driveManager_), logStatusColor(logManager_, driveManager_));
    lastMessage_->setText(lastLogMessage(logManager_));
    reveal_->setVisible(!logManager_.logFilePath().isEmpty());
    // The chevron points down while the drawer is open and up while it is closed. The "symbol"
    // property records which symbol the pixmap shows.
    chevron_->setPixmap(kit::pixmap(open_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"), 10,
                                    kit::color(SemanticColor::tertiaryLabel), devicePixelRatioF()));
    chevron_->setProperty("symbol", open_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"));
}

void LogDrawerToggle::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release that ends inside the bar counts, so pressing and then dragging
    // off it does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

void LogDrawerToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kit::color(SemanticColor::controlBackground));
    // A 1 px separator line across the top edge, over the control background.
    painter.fillRect(QRect(0, 0, width(), 1), kit::color(SemanticColor::separator));
}

// ---- LogWindow

LogWindow::LogWindow(LogManager &logManager, DriveManager &driveManager, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , logManager_(logManager)
    , driveManager_(driveManager)
{
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(QStringLiteral("Command Output"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QWidget(this);
    kit::setBackground(header, kit::color(SemanticColor::controlBackground));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    const QColor secondary = kit::color(SemanticColor::secondaryLabel);
    auto *terminal = new QLabel(header);
    terminal->setPixmap(kit::pixmap(QStringLiteral("terminal"), 14, secondary, devicePixelRatioF()));
    row->addWidget(terminal);
    row->addWidget(kit::textLabel(QStringLiteral("Command output"), kit::systemFont(12, QFont::Medium), secondary, header));
    badge_ = new LogStatusBadge(10, 7, header);
    row->addWidget(badge_);
    row->addStretch(1);
    LogManager *log = &logManager_;
    auto *showFile = new QPushButton(kit::icon(QStringLiteral("doc.text.magnifyingglass"), secondary),
                                     QStringLiteral("Show file"), header);
    showFile->setObjectName(QStringLiteral("log.showFile"));
    showFile->setToolTip(QStringLiteral("Reveal support log in File Manager"));
    connect(showFile, &QPushButton::clicked, this, [log] {
        if (!log->logFilePath().isEmpty())
            desktopServices().reveal(log->logFilePath(), *log);
    });
    showFile_ = showFile;
    row->addWidget(showFile);
    auto *clear = new QPushButton(kit::icon(QStringLiteral("trash"), secondary), QStringLiteral("Clear"), header);
    clear->setObjectName(QStringLiteral("log.clear"));
    clear->setToolTip(QStringLiteral("Clear output"));
    connect(clear, &QPushButton::clicked, this, [log] { log->clear(); });
    row->addWidget(clear);
    layout->addWidget(header);
    layout->addWidget(kit::hairline(Qt::Horizontal, this));
    view_ = new SelectableLogView(logManager_, this);
    layout->addWidget(view_, 1);

    // Each ChangeWatcher refresh updates the badge, the file button and the view.
    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watch(&logManager_);
    watcher->watch(&driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &LogWindow::refresh);
    refresh();

    // The frame of last time, else the default size in the middle of the screen.
    const QByteArray saved = userSettings().value(kLogWindowKey).toByteArray();
    // With no saved frame, or one that fails to restore, the window takes 700×420 centred on the
    // primary screen's available area. On a 1920×1080 area at the origin, that is (959, 539) −
    // (349, 209) = (610, 330).
    if (saved.isEmpty() || !restoreGeometry(saved)) {
        resize(kDefaultWidth, kDefaultHeight);
        if (QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    // saveFrame writes nothing until this is set, so the sizing done above in the constructor is
    // not saved from here.
    restored_ = true;
}

void LogWindow::refresh()
{
    badge_->setStatus(logStatusText(logManager_, driveManager_), logStatusColor(logManager_, driveManager_));
    showFile_->setVisible(!logManager_.logFilePath().isEmpty());
    view_->update();
}

void LogWindow::saveFrame()
{
    // Each move, resize and close overwrites the setting with the current geometry once the
    // constructor has finished.
    if (restored_)
        userSettings().setValue(kLogWindowKey, saveGeometry());
}

void LogWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    saveFrame();
}

void LogWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    saveFrame();
}

void LogWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape and Ctrl+W close the window.
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Close)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LogWindow::closeEvent(QCloseEvent *event)
{
    // Saved before the base handler runs; WA_DeleteOnClose deletes the window after it closes.
    saveFrame();
    QWidget::closeEvent(event);
}

// ---- ActionAndLogPanel

ActionAndLogPanel::ActionAndLogPanel(QWidget *actionPanel, DriveManager &driveManager, LogManager &logManager,
                                     QWidget *parent)
    : QWidget(parent)
    , driveManager_(driveManager)
    , logManager_(logManager)
{
    setObjectName(QStringLiteral("ActionAndLogPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The action panel is reparented here and given stretch 1, so it takes the height the drawer
    // bar and drawer leave.
    actionPanel->setParent(this);
    layout->addWidget(actionPanel, 1);
    toggle_ = new LogDrawerToggle(logManager_, driveManager_, this);
    connect(toggle_, &LogDrawerToggle::tapped, this, &ActionAndLogPanel::toggleLogDrawer);
    connect(toggle_, &LogDrawerToggle::openWindowRequested, this, &ActionAndLogPanel::openLogWindow);
    layout->addWidget(toggle_);
    drawer_ = new QWidget(this);
    drawer_->setObjectName(QStringLiteral("LogDrawer"));
    // The drawer is fixed at 190 px and hidden until it is first toggled. Its layout holds a
    // hairline and, while open, one SelectableLogView.
    drawer_->setFixedHeight(kDrawerHeight);
    drawerLayout_ = new QVBoxLayout(drawer_);
    drawerLayout_->setContentsMargins(0, 0, 0, 0);
    drawerLayout_->setSpacing(0);
    drawerLayout_->addWidget(kit::hairline(Qt::Horizontal, drawer_));
    drawer_->hide();
    layout->addWidget(drawer_);

    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watch(&logManager_);
    watcher->watch(&driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &ActionAndLogPanel::refresh);
}

void ActionAndLogPanel::refresh()
{
    toggle_->refresh();
    // drawerView_ is null while the drawer is closed, so then only the bar refreshes.
    if (drawerView_)
        drawerView_->update();
}

void ActionAndLogPanel::toggleLogDrawer()
{
    drawerOpen_ = !drawerOpen_;
    if (drawerOpen_) {
        // A new text view each time the drawer opens, built from all entries.
        drawerView_ = new SelectableLogView(logManager_, drawer_);
        drawerLayout_->addWidget(drawerView_, 1);
        drawer_->show();
    } else {
        drawer_->hide();
        // Deleting the view also removes it from drawerLayout_, leaving only the hairline. The
        // next opening builds a fresh view.
        delete drawerView_;
        drawerView_ = nullptr;
    }
    // Keeps the chevron in step with drawerOpen_.
    toggle_->setOpen(drawerOpen_);
}

void ActionAndLogPanel::openLogWindow()
{
    // A visible existing window is raised and focused instead of opening a second one. The pointer
    // is null once a closed window has deleted itself.
    if (logWindow_ && logWindow_->isVisible()) {
        logWindow_->raise();
        logWindow_->activateWindow();
        return;
    }
    // Parented to this panel's top-level window.
    logWindow_ = new LogWindow(logManager_, driveManager_, window());
    logWindow_->show();
    logWindow_->raise();
    logWindow_->activateWindow();
}
