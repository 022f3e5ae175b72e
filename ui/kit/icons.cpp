#include "icons.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <cmath>
#include <unordered_map>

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

namespace {

// Width over height of an icon's view box, read once per icon.
qreal aspect(const QString &name)
{
    static QHash<QString, qreal> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        qreal ratio = 1;
        const QByteArray &text = svgText(name);
        if (!text.isEmpty()) {
            QSvgRenderer renderer(text);
            const QSizeF box = renderer.viewBoxF().size();
            if (box.height() > 0)
                ratio = box.width() / box.height();
        }
        it = cache.insert(name, ratio);
    }
    return *it;
}

// The artwork drawn once per name, size, colour and device pixel ratio.
QPixmap render(const QString &name, int size, const QColor &tint, qreal devicePixelRatio)
{
    QByteArray tinted = svgText(name);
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

// Drawn icons are kept for the life of the process: the views ask for a few
// hundred combinations at most. The bound only guards against a caller that
// makes colours up as it goes.
constexpr qsizetype kMaxCachedPixmaps = 4096;

}  // namespace

int iconWidth(const QString &name, int size)
{
    return int(std::lround(size * aspect(name)));
}

QPixmap pixmap(const QString &name, int size, const QColor &tint, qreal devicePixelRatio)
{
    if (svgText(name).isEmpty() || size <= 0)
        return {};
    struct Key {
        QString name;
        int size;
        QRgb tint;
        qreal ratio;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const
        {
            return qHashMulti(0, k.name, k.size, k.tint, k.ratio);
        }
    };
    static std::unordered_map<Key, QPixmap, KeyHash> cache;
    const Key key{name, size, tint.rgba(), devicePixelRatio};
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (qsizetype(cache.size()) >= kMaxCachedPixmaps)
            cache.clear();
        it = cache.emplace(key, render(name, size, tint, devicePixelRatio)).first;
    }
    return it->second;
}

QIcon icon(const QString &name, const QColor &tint)
{
    static QHash<std::pair<QString, QRgb>, QIcon> cache;
    const std::pair<QString, QRgb> key(name, tint.rgba());
    auto it = cache.find(key);
    if (it == cache.end()) {
        QIcon result;
        for (int size : {16, 24, 32, 48})
            for (qreal ratio : {1.0, 2.0})
                result.addPixmap(pixmap(name, size, tint, ratio));
        it = cache.insert(key, result);
    }
    return *it;
}

}  // namespace kit
