#include "firmware_manifest_service.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <cstdio>

#include "app/timing.h"
#include "app/work_pools.h"
#include "device/text.h"
#include "device/user_settings.h"
#include "platform/paths.h"

namespace {

constexpr qint64 kFreshCacheSeconds = 604800;  // 7 days
constexpr const char *kHostSetting = "firmwareManifestHost";
constexpr const char *kDefaultHost = "https://downloads.korvane.com";
constexpr const char *kManifestPath = "/content/zentrel2/korvanelto_firmware.json";
constexpr const char *kSignaturePath = "/content/zentrel2/korvanelto_firmware.json.sig";
constexpr const char *kShippedManifest = "korvanelto_firmware.json";

QString cachesFolder()
{
    return QFile::decodeName(korvane::platform::cachesRoot().c_str()) + QStringLiteral("/KorvaneZentrel2");
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

FirmwareManifestService &FirmwareManifestService::shared()
{
    static FirmwareManifestService *service = new FirmwareManifestService;  // never released
    return *service;
}

FirmwareManifestService::FirmwareManifestService() = default;
FirmwareManifestService::~FirmwareManifestService() = default;

QString FirmwareManifestService::diskCachePath()
{
    return cachesFolder() + QStringLiteral("/korvanelto_firmware_manifest.json");
}

QString FirmwareManifestService::diskCacheSignaturePath()
{
    return diskCachePath() + QStringLiteral(".sig");
}

QString FirmwareManifestService::firmwareCacheFolder()
{
    return cachesFolder() + QStringLiteral("/FirmwareCache");
}

namespace {
QString manifestHost()
{
    QString host = userSettings().value(QLatin1String(kHostSetting), QLatin1String(kDefaultHost)).toString();
    while (host.endsWith(u'/'))
        host.chop(1);
    return host;
}
}  // namespace

QUrl FirmwareManifestService::manifestURL() const
{
    return QUrl(manifestHost() + QLatin1String(kManifestPath));
}

QUrl FirmwareManifestService::signatureURL() const
{
    return QUrl(manifestHost() + QLatin1String(kSignaturePath));
}

void FirmwareManifestService::setOutputForTesting(std::function<void(const QString &)> output)
{
    output_ = std::move(output);
}

void FirmwareManifestService::print(const QString &line) const
{
    const QString text = QStringLiteral("[FirmwareManifest] ") + line;
    if (output_) {
        output_(text);
        return;
    }
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QNetworkAccessManager &FirmwareManifestService::network()
{
    if (!network_) {
        // Nothing kept between requests: no response cache; cookies live in
        // memory only. Redirects only to the same scheme, host and port.
        network_ = std::make_unique<QNetworkAccessManager>();
        network_->setCache(nullptr);
        network_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        network_->setTransferTimeout(int(timing().firmwareTransferTimeout.count()));
    }
    return *network_;
}

QCoro::Task<std::optional<QByteArray>> FirmwareManifestService::fetch(QNetworkReply *reply)
{
    QPointer<QNetworkReply> guard(reply);
    co_await reply;
    if (!guard)
        co_return std::nullopt;
    reply->deleteLater();
    // The status code is not examined: an error page's body fails the
    // signature check. Anything else that went wrong is a failed transfer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError && !(status.isValid() && status.toInt() >= 400))
        co_return std::nullopt;
    co_return reply->readAll();
}

QCoro::Task<std::optional<FirmwareManifest>> FirmwareManifestService::fetchVerifiedManifest()
{
    const QUrl manifestUrl = manifestURL();
    const QUrl signatureUrl = signatureURL();
    if (!isAllowedFirmwareURL(manifestUrl) || !isAllowedFirmwareURL(signatureUrl))
        co_return std::nullopt;
    const auto request = [](const QUrl &url) {
        QNetworkRequest r(url);
        r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        return r;
    };
    QNetworkReply *manifestReply = network().get(request(manifestUrl));
    QPointer<QNetworkReply> signatureReply = network().get(request(signatureUrl));
    const auto manifest = co_await fetch(manifestReply);
    if (!manifest) {
        if (signatureReply) {
            if (!signatureReply->isFinished())
                signatureReply->abort();
            signatureReply->deleteLater();
        }
        co_return std::nullopt;
    }
    if (!signatureReply)
        co_return std::nullopt;
    const auto signature = co_await fetch(signatureReply);
    if (!signature || !verifySignature(*signature, *manifest))
        co_return std::nullopt;
    auto decoded = decodeFirmwareManifest(*manifest);
    if (!decoded)
        co_return std::nullopt;
    // Awaited off the main thread: whoever gets the manifest finds it cached.
    auto writing = writeDiskCache(*manifest, *signature);
    co_await writing;
    co_return decoded;
}

bool FirmwareManifestService::isDiskCacheFresh() const
{
    const QFileInfo info(diskCachePath());
    if (!info.exists())
        return false;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return false;
    return modified.secsTo(QDateTime::currentDateTime()) < kFreshCacheSeconds;
}

QFuture<void> FirmwareManifestService::writeDiskCache(const QByteArray &manifest, const QByteArray &signature)
{
    const QString folder = cachesFolder();
    const QString manifestPath = diskCachePath();
    const QString signaturePath = diskCacheSignaturePath();
    return runInPool(WorkPool::background, [folder, manifestPath, signaturePath, manifest, signature] {
        QDir().mkpath(folder);
        // The signature first: a reader that sees the new manifest with the
        // old signature only misses the cache.
        if (writeAtomically(signaturePath, signature))
            writeAtomically(manifestPath, manifest);
    });
}

std::optional<FirmwareManifest> FirmwareManifestService::readDiskCache() const
{
    const auto manifest = readFile(diskCachePath());
    const auto signature = readFile(diskCacheSignaturePath());
    if (!manifest || !signature || !verifySignature(*signature, *manifest))
        return std::nullopt;
    return decodeFirmwareManifest(*manifest);
}

std::optional<FirmwareManifest> FirmwareManifestService::readShippedManifest()
{
    const QString exe = QFile::decodeName(korvane::platform::executableDir().c_str());
    const QStringList candidates{exe + u'/' + QLatin1String(kShippedManifest),
                                 exe + QStringLiteral("/../share/korvane/") + QLatin1String(kShippedManifest)};
    for (const QString &path : candidates) {
        if (const auto bytes = readFile(path))
            return decodeFirmwareManifest(*bytes);
    }
    return std::nullopt;
}

QCoro::Task<std::optional<FirmwareManifest>> FirmwareManifestService::loadTiers()
{
    std::optional<FirmwareManifest> manifest;
    if (isDiskCacheFresh())
        manifest = readDiskCache();
    if (!manifest)
        manifest = co_await fetchVerifiedManifest();
    if (!manifest)
        manifest = readDiskCache();
    if (!manifest)
        manifest = readShippedManifest();
    co_return manifest;
}

QCoro::Task<std::optional<FirmwareManifest>> FirmwareManifestService::loadManifest()
{
    if (cachedManifest_) {
        // Through a local copy: GCC 12 emptied the member on a co_return of it.
        std::optional<FirmwareManifest> copy = cachedManifest_;
        co_return copy;
    }
    if (loading_) {
        // One load at a time: a call made meanwhile shares its result.
        const QFuture<std::optional<FirmwareManifest>> inFlight = inFlight_;
        co_return co_await inFlight;
    }
    loading_ = true;
    QPromise<std::optional<FirmwareManifest>> promise;
    inFlight_ = promise.future();
    promise.start();
    auto manifest = co_await loadTiers();
    cachedManifest_ = manifest;
    loading_ = false;
    promise.addResult(manifest);
    promise.finish();
    co_return manifest;
}

QCoro::Task<> FirmwareManifestService::clearCache()
{
    cachedManifest_.reset();
    const QString path = diskCachePath();
    QFile::remove(path);
    QFile::remove(diskCacheSignaturePath());
    print(QStringLiteral("Disk cache deleted: ") + path);
    co_return;
}

QCoro::Task<FirmwareCheckStatus> FirmwareManifestService::firmwareStatus(QString productID,
                                                                         QString firmwareRevision)
{
    const auto manifest = co_await loadManifest();
    if (!manifest)
        co_return FirmwareCheckStatus::manifestUnavailable();
    const QString key = trimBlanks(productID).toUpper();
    const FirmwareDriveEntry *match = nullptr;
    for (const FirmwareDriveEntry &entry : manifest->drives) {
        for (const QString &id : entry.productIds)
            if (id.toUpper() == key) {
                match = &entry;
                break;
            }
        if (match)
            break;
    }
    if (!match)
        co_return FirmwareCheckStatus::driveNotInManifest();
    const QString &current = firmwareRevision;
    const QString &latest = match->latestVersion;
    if (!parseFirmwareVersion(current) || !parseFirmwareVersion(latest))
        co_return FirmwareCheckStatus::unknownVersion(current, latest);
    if (isSameFirmwareVersion(current, latest))
        co_return FirmwareCheckStatus::upToDate(current);
    if (isFirmwareVersionOlderThan(current, latest))
        co_return FirmwareCheckStatus::updateAvailable(current, latest, *match);
    co_return FirmwareCheckStatus::aheadOfManifest(current, latest);
}
