#include "settings_window.h"

#include <QVBoxLayout>

#include "operations/ltfs_settings_view.h"

SettingsWindow::SettingsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Settings"));
    auto *layout = new QVBoxLayout(this);
    ltfs_ = new LTFSSettingsView(this);
    layout->addWidget(ltfs_);
    resize(kDefaultWidth, kDefaultHeight);
}
