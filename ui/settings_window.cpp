#include "settings_window.h"

#include <QShortcut>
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
    // Escape and Ctrl+W close the window.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto *shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}
