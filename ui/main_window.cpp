#include "main_window.h"

#include <QCloseEvent>
#include <QMenuBar>

#include "content_view.h"

MainWindow::MainWindow(DriveManager &driveManager, LogManager &logManager, WindowHooks hooks, QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("KorvaneZentrel2"));
    content_ = new ContentView(driveManager, logManager, std::move(hooks), this);
    setCentralWidget(content_);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    settingsAction_ = file->addAction(QStringLiteral(u"Settings…"));
    settingsAction_->setShortcut(QKeySequence::Preferences);
    settingsAction_->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    quitAction_ = file->addAction(QStringLiteral("Quit KorvaneZentrel2"));
    quitAction_->setShortcut(QKeySequence::Quit);
    quitAction_->setMenuRole(QAction::QuitRole);

    resize(kDefaultWidth, kDefaultHeight);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (closeGuard_ && !closeGuard_()) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT closed();
}
