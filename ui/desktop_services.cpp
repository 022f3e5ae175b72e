#include "desktop_services.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

#include "device/user_settings.h"

namespace {

void openFolderOf(const QString &path)
{
    const QFileInfo info(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
}

void revealInFileManager(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
    // Asynchronous: a file manager that is slow to start never blocks the window.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher *w) {
        if (w->isError())
            openFolderOf(path);
        w->deleteLater();
    });
}

DesktopServices defaults()
{
    return {&revealInFileManager, [](const QUrl &url) { QDesktopServices::openUrl(url); }};
}

QString setting(const char *key, const QString &fallback)
{
    const QString value = userSettings().value(QLatin1String(key)).toString();
    return value.isEmpty() ? fallback : value;
}

}  // namespace

DesktopServices &desktopServices()
{
    static DesktopServices services = defaults();
    return services;
}

void resetDesktopServices()
{
    desktopServices() = defaults();
}

QString makerWebAddress()
{
    return setting("MakerWebAddress", QStringLiteral("www.korvane.com"));
}

QString makerCreditLine()
{
    return setting("MakerCreditLine", QStringLiteral("Made by Korvane Storage Systems"));
}

