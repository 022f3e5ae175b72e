#include "settings_window.h"

#include <QKeyEvent>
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

void SettingsWindow::showOver(const QWidget *anchor)
{
    if (!isVisible() && anchor) {
        QRect area = geometry();
        area.moveCenter(anchor->geometry().center());
        setGeometry(area);
    }
    show();
    raise();
    activateWindow();
}

void SettingsWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape and Ctrl+W close the window.
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Close)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
