/*
 * Builds the window from an optional page factory, centres it over an anchor only when it opens
 * from hidden, and closes it on Escape or the Close shortcut.
 */
#include "settings_window.h"

#include <QKeyEvent>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(const std::function<QWidget *(QWidget *parent)> &ltfsPage, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Settings"));
    auto *layout = new QVBoxLayout(this);
    // ltfs_ is set only when the factory exists, and a null page is not added to the layout.
    if (ltfsPage && (ltfs_ = ltfsPage(this)))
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
