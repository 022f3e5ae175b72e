#include "content_view.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QPointer>
#include <cstring>

#include "app/drive_manager.h"
#include "app/log_manager.h"
#include "tools/text_format.h"

ContentView::ContentView(DriveManager &driveManager, LogManager &logManager, QWidget *parent)
    : QWidget(parent)
    , driveManager_(driveManager)
    , logManager_(logManager)
{
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto *layout = new QVBoxLayout(this);
    status_ = new QLabel(this);
    status_->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_);
    connect(&driveManager_, &DriveManager::changed, this, [this](const char *field) {
        if (std::strcmp(field, "state") == 0 || std::strcmp(field, "drives") == 0)
            refresh();
    });
    refresh();
}

void ContentView::refresh()
{
    status_->setText(driveManager_.state().statusText() + QStringLiteral(u" — ")
                     + cFormat("%d drive(s)", int(driveManager_.drives().size())));
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    Q_EMIT appeared();
    if (!launched_) {
        launched_ = true;
        launch();
    }
}

QCoro::Task<> ContentView::launch()
{
    logManager_.log(QStringLiteral("KorvaneZentrel2 starting..."), LogLevel::info);
    logManager_.log(QStringLiteral("Scanning for drives on launch..."), LogLevel::info);
    QPointer<ContentView> self(this);
    co_await driveManager_.scanForDrives();
    if (self)
        Q_EMIT launchFinished();
}
