#include "icons.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <cmath>

static void initKitResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace kit {
namespace {

Q_LOGGING_CATEGORY(lcIcons, "com.korvane.zentrel2.icons")

QString resourcePath(const QString &name)
{
    QString file = name;
    file.replace(u'/', u'_');
    return QStringLiteral(":/kit/icons/") + file + QStringLiteral(".svg");
}

// The SVG text of an icon, read once; empty when there is none.
const QByteArray &svgText(const QString &name)
{
    static QHash<QString, QByteArray> cache;
    static bool initialised = false;
    if (!initialised) {
        initKitResources();
        initialised = true;
    }
    auto it = cache.find(name);
    if (it == cache.end()) {
        QFile file(resourcePath(name));
        QByteArray text;
        if (file.open(QIODevice::ReadOnly))
            text = file.readAll();
        else
            qCWarning(lcIcons) << "no icon named" << name;
        it = cache.insert(name, text);
    }
    return *it;
}

}  // namespace

bool hasIcon(const QString &name)
{
    initKitResources();
    return QFile::exists(resourcePath(name));
}

int iconWidth(const QString &name, int size)
{
    const QByteArray &text = svgText(name);
    if (text.isEmpty())
        return size;
    QSvgRenderer renderer(text);
    const QSizeF box = renderer.viewBoxF().size();
    if (box.height() <= 0)
        return size;
    return int(std::lround(size * box.width() / box.height()));
}

QPixmap pixmap(const QString &name, int size, const QColor &tint, qreal devicePixelRatio)
{
    const QByteArray &text = svgText(name);
    if (text.isEmpty() || size <= 0)
        return {};
    QByteArray tinted = text;
    tinted.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(tinted);
    const int width = iconWidth(name, size);
    QPixmap result(QSize(width, size) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(tint.alphaF());
    renderer.render(&painter, QRectF(0, 0, width, size));
    return result;
}

QIcon icon(const QString &name, const QColor &tint)
{
    QIcon result;
    for (int size : {16, 24, 32, 48})
        for (qreal ratio : {1.0, 2.0})
            result.addPixmap(pixmap(name, size, tint, ratio));
    return result;
}

}  // namespace kit
