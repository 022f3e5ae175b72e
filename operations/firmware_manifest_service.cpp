#include "firmware_manifest_service.h"

#include <QFile>
#include <cstdio>

#include "platform/paths.h"

FirmwareManifestService &FirmwareManifestService::shared()
{
    static FirmwareManifestService service;
    return service;
}

QString FirmwareManifestService::cacheFilePath()
{
    return QString::fromStdString(korvane::platform::cachesRoot())
           + QStringLiteral("/KorvaneZentrel2/korvanelto_firmware_manifest.json");
}

QCoro::Task<FirmwareCheckStatus> FirmwareManifestService::firmwareStatus(QString, QString)
{
    // No manifest can be had yet: every drive reads as unavailable.
    co_return FirmwareCheckStatus::manifestUnavailable();
}

QCoro::Task<> FirmwareManifestService::clearCache()
{
    const QString path = cacheFilePath();
    QFile::remove(path);
    std::printf("[FirmwareManifest] Disk cache deleted: %s\n", QFile::encodeName(path).constData());
    std::fflush(stdout);
    co_return;
}
