#include "desktop_services.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>

#include "app/log_manager.h"
#include "device/user_settings.h"

namespace {

// Opens the item's folder with the desktop's opener; a warning in the log
// when there is none or it refused.
void openFolderOf(const QString &path, LogManager *log)
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) || !log)
        return;
    log->log(QStringLiteral(u"Show in File Manager: no file manager or opener is available — folder: ") + folder,
             LogLevel::warning);
}

void revealInFileManager(const QString &path, LogManager &logManager)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path, &logManager);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
    // Asynchronous: a file manager that is slow to start never blocks the window.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [path, log = QPointer<LogManager>(&logManager)](QDBusPendingCallWatcher *w) {
        if (w->isError())
            openFolderOf(path, log);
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

