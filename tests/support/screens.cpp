#include "support/screens.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace korvane::test {

QString saveScreen(QWidget *widget, const QString &name, QWidget *over)
{
    QDir().mkpath(QStringLiteral(KORVANE_SCREENS_DIR));
    // A change just made (a page switched, a row shown) is laid out when its
    // queued layout request runs, before anything is painted on screen: the
    // picture shows what a user would see, not the layout half way.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage image = widget->grab().toImage();
    if (over) {
        over->adjustSize();
        const QImage dialog = over->grab().toImage();
        QPainter painter(&image);
        const QSize size = dialog.deviceIndependentSize().toSize();
        const QPoint at((image.deviceIndependentSize().width() - size.width()) / 2, 90);
        painter.fillRect(QRect(at, size).adjusted(-1, -1, 1, 1), QColor(0, 0, 0, 90));
        painter.drawImage(at, dialog);
    }
    const QString path = QStringLiteral(KORVANE_SCREENS_DIR "/") + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

}  // namespace korvane::test
