#include "korvane_zentrel2_app.h"

#include <QAction>
#include <QApplication>
#include <QSessionManager>

#include "ui/content_view.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"

KorvaneZentrel2App::KorvaneZentrel2App()
    : KorvaneZentrel2App(Options{})
{
}

KorvaneZentrel2App::KorvaneZentrel2App(Options options, QObject *parent)
    : QObject(parent)
    , options_(std::move(options))
    , logManager_(std::make_unique<LogManager>())
{
    driveManager_ = std::make_unique<DriveManager>(*logManager_);
    delegate_.applicationDidFinishLaunching();

    WindowHooks hooks = makeWindowHooks(*driveManager_, *logManager_);
    const PageFactory ltfsSettingsPage = hooks.ltfsSettingsPage;
    mainWindow_ = std::make_unique<MainWindow>(*driveManager_, *logManager_, std::move(hooks));
    settingsWindow_ = std::make_unique<SettingsWindow>(ltfsSettingsPage);

    ContentView &content = mainWindow_->contentView();
    connect(&content, &ContentView::appeared, this, [this] { delegate_.driveManager = driveManager_.get(); });
    if (options_.quitAfterLaunch)
        connect(&content, &ContentView::launchFinished, this, &KorvaneZentrel2App::requestQuit);

    mainWindow_->setCloseGuard([this] { return confirmQuit(); });
    connect(mainWindow_.get(), &MainWindow::closed, this, &KorvaneZentrel2App::quitNow);
    connect(&mainWindow_->quitAction(), &QAction::triggered, this, &KorvaneZentrel2App::requestQuit);
    connect(&mainWindow_->settingsAction(), &QAction::triggered, this, &KorvaneZentrel2App::showSettings);
    // The desktop session ending asks the same question when it may.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, &KorvaneZentrel2App::commitData,
                Qt::DirectConnection);
}

KorvaneZentrel2App::~KorvaneZentrel2App() = default;

void KorvaneZentrel2App::show()
{
    mainWindow_->show();
}

void KorvaneZentrel2App::showSettings()
{
    settingsWindow_->showOver(mainWindow_.get());
}

bool KorvaneZentrel2App::confirmQuit()
{
    if (quitting_ || !delegate_.mustAskBeforeQuit()) {
        quitting_ = true;
        return true;
    }
    // An answered question may still await its deletion: only an open one counts.
    if (quitQuestion_ && quitQuestion_->isVisible()) {
        quitQuestion_->raise();
        quitQuestion_->activateWindow();
        return false;
    }
    QPointer<KorvaneZentrel2App> self(this);
    quitQuestion_ = delegate_.askBeforeQuit(mainWindow_.get(), [self](bool quit) {
        if (self && quit)
            self->quitNow();
    });
    return false;
}

void KorvaneZentrel2App::requestQuit()
{
    if (confirmQuit())
        quitNow();
}

void KorvaneZentrel2App::quitNow()
{
    quitting_ = true;
    if (options_.quit)
        options_.quit();
    else
        QCoreApplication::quit();
}

void KorvaneZentrel2App::commitData(QSessionManager &manager)
{
    if (quitting_ || !delegate_.mustAskBeforeQuit())
        return;
    // Without leave to interact the session ends regardless.
    if (!manager.allowsInteraction())
        return;
    const bool quit = delegate_.applicationShouldTerminate(mainWindow_.get());
    manager.release();
    if (quit)
        quitting_ = true;
    else
        manager.cancel();
}
