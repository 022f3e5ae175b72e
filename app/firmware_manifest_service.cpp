/*
 * Loads the firmware manifest, checks its Ed25519 signature and compares a drive's firmware
 * revision against it. loadManifestReporting answers from memory, joins a load already running, or
 * runs loadTiers. loadTiers tries a fresh disk cache, then the network, then a stale disk cache,
 * then the manifest shipped beside the executable. Network fetches go through get, which adds a
 * connection time limit, and fetch, which turns each reply into a body or a failure reason. The
 * single shared instance keeps the memory copy with its host, the in-flight future, and the last
 * unreachable host with its timer; clearCache resets these and deletes the disk cache files.
 */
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
#include <QTimer>
#include <cstdio>

#include "app/timing.h"
#include "app/work_pools.h"
#include "device/text.h"
#include "device/user_settings.h"
#include "platform/paths.h"
#include "tools/text_format.h"

namespace {

// Seven days of 86400 seconds; a disk cache exactly this old is no longer fresh.
constexpr qint64 kFreshCacheSeconds = 604800;  // 7 days
// User setting whose value replaces the default host; manifestHost strips trailing slashes from
// either.
constexpr const char *kHostSetting = "firmwareManifestHost";
constexpr const char *kDefaultHost = "https://downloads.korvane.com";
constexpr const char *kManifestPath = "/content/zentrel2/korvanelto_firmware.json";
constexpr const char *kSignaturePath = "/content/zentrel2/korvanelto_firmware.json.sig";
// Looked for beside the executable, then in ../share/korvane.
constexpr const char *kShippedManifest = "korvanelto_firmware.json";
// On a reply aborted because its connection was not made in time: the limit
// in milliseconds.
constexpr const char *kConnectLimitProperty = "korvaneConnectLimitMs";

// Milliseconds shown as seconds with %g, so 2500 is shown as "2.5 s".
QString seconds(qint64 ms)
{
    return cFormat("%g s", double(ms) / 1000.0);
}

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

// QSaveFile replaces the file only on commit; a failed open or a short write never reaches commit,
// so the previous file stays as it was.
bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

FirmwareManifestService &FirmwareManifestService::shared()
{
    // Created on the heap at first use and never deleted, so it is never destroyed at process
    // exit; every caller shares this one instance.
    static FirmwareManifestService *service = new FirmwareManifestService;  // never released
    return *service;
}

FirmwareManifestService::FirmwareManifestService() = default;
FirmwareManifestService::~FirmwareManifestService() = default;

QString FirmwareManifestService::diskCachePath()
{
    // The manifest, its signature and its host record share this path as prefix.
    return cachesFolder() + QStringLiteral("/korvanelto_firmware_manifest.json");
}

QString FirmwareManifestService::diskCacheSignaturePath()
{
    return diskCachePath() + QStringLiteral(".sig");
}

QString FirmwareManifestService::diskCacheHostPath()
{
    return diskCachePath() + QStringLiteral(".host");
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
    // An empty or malformed host gives a URL that isAllowedFirmwareURL refuses.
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
    // A test output, when set, takes every line instead of standard output; standard output is
    // flushed so each line appears at once.
    if (output_) {
        output_(text);
        return;
    }
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QNetworkAccessManager &FirmwareManifestService::network()
{
    // Created on first use and owned by the service for the rest of the process.
    if (!network_) {
        // Nothing kept between requests: no response cache; cookies live in
        // memory only. Redirects only to the same scheme, host and port. The
        // time limits belong to each request (see `get`), not to the client,
        // which lives as long as the process.
        network_ = std::make_unique<QNetworkAccessManager>();
        network_->setCache(nullptr);
        network_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }
    return *network_;
}

QNetworkReply *FirmwareManifestService::get(const QUrl &url)
{
    QNetworkRequest request(url);
    // Always from the network and never stored, so each fetch sees the server's current files.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(int(timing().firmwareTransferTimeout.count()));
    QNetworkReply *reply = network().get(request);

    // Qt sets no limit of its own on making the connection: a host whose
    // packets are dropped would hold the request until the transfer limit.
    // Once the request is sent (or anything comes back) only the transfer
    // limit applies.
    const qint64 connectLimit = timing().firmwareConnectTimeout.count();
    // Parented to the reply, so the timer is deleted with it.
    auto *connecting = new QTimer(reply);
    connecting->setSingleShot(true);
    const auto connected = [connecting] { connecting->stop(); };
    // The first sign of progress stops the connection limit; from then on only the transfer
    // timeout can end the request.
    QObject::connect(reply, &QNetworkReply::requestSent, connecting, connected);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, connecting, connected);
#if QT_CONFIG(ssl)
    QObject::connect(reply, &QNetworkReply::encrypted, connecting, connected);
#endif
    QObject::connect(reply, &QNetworkReply::finished, connecting, connected);
    // Queued: the abort finishes the reply at once, and the coroutine that
    // awaits it must not resume inside the timer's own signal.
    QObject::connect(
        connecting, &QTimer::timeout, reply,
        [reply, connectLimit] {
            // A reply that finished before the queued call ran is left alone.
            if (reply->isFinished())
                return;
            // Marks the abort as a connection time-out, so timeoutReason can tell it from the
            // transfer limit.
            reply->setProperty(kConnectLimitProperty, connectLimit);
            reply->abort();
        },
        Qt::QueuedConnection);
    connecting->start(int(connectLimit));
    return reply;
}

std::optional<QString> FirmwareManifestService::timeoutReason(const QNetworkReply &reply)
{
    // The connection-limit mark is checked first; otherwise a cancel or a time-out means the
    // transfer limit, reported as, for example, "did not answer within 30 s".
    const QVariant connectLimit = reply.property(kConnectLimitProperty);
    if (connectLimit.isValid())
        return QStringLiteral("could not connect within ") + seconds(connectLimit.toLongLong());
    // Nothing else aborts these requests: a cancelled one ended at the
    // transfer limit.
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
        return QStringLiteral("did not answer within ") + seconds(reply.request().transferTimeout());
    return std::nullopt;
}

QString FirmwareManifestService::failureReason(const QNetworkReply &reply, bool *unreachable)
{
    *unreachable = true;
    if (auto timedOut = timeoutReason(reply))
        return *timedOut;
    switch (reply.error()) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("could not connect: ") + reply.errorString();
    case QNetworkReply::ConnectionRefusedError:
        *unreachable = false;
        return QStringLiteral("refused the connection");
    default:
        *unreachable = false;
        return QStringLiteral("failed: ") + reply.errorString();
    }
}

struct FirmwareManifestService::Fetched {
    // Present on success and also on an HTTP error of 400 or above, so the error page goes on to
    // the signature check.
    std::optional<QByteArray> body;
    int status = 0;  // the HTTP status, 0 without one
    QString failure;
    bool unreachable = false;
};

QCoro::Task<FirmwareManifestService::Fetched> FirmwareManifestService::fetch(QNetworkReply *reply)
{
    QPointer<QNetworkReply> guard(reply);
    // The reply can be deleted while it is awaited; the guard catches that before it is used.
    co_await reply;
    Fetched fetched;
    if (!guard) {
        fetched.failure = QStringLiteral("failed: the request was dropped");
        co_return fetched;
    }
    // Deleted later, in the event loop, so the reply can still be read below.
    reply->deleteLater();
    // The status code is not examined: an error page's body fails the
    // signature check. Anything else that went wrong is a failed transfer.
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // With a status of 400 or more the body is kept even though Qt reports an error; a 404 then
    // fails the signature check and is named there.
    if (reply->error() != QNetworkReply::NoError && fetched.status < 400) {
        fetched.failure = failureReason(*reply, &fetched.unreachable);
        co_return fetched;
    }
    fetched.body = reply->readAll();
    co_return fetched;
}

QCoro::Task<std::optional<FirmwareManifest>> FirmwareManifestService::fetchVerifiedManifest()
{
    auto fetching = fetchVerifiedManifestReporting();
    ManifestLoad fetched = co_await std::move(fetching);
    co_return fetched.manifest;
}

QCoro::Task<ManifestLoad> FirmwareManifestService::fetchVerifiedManifestReporting()
{
    const QString host = manifestHost();
    const QUrl manifestUrl = manifestURL();
    const QUrl signatureUrl = signatureURL();
    const auto failed = [&host](const QString &reason, bool unreachable) {
        ManifestHostFailure failure{host, reason, unreachable, QDateTime::currentDateTime(), {}, false};
        // Only an unreachable host gets a time before which it is not asked again.
        if (unreachable)
            failure.retryAfter = failure.failedAt.addMSecs(timing().firmwareHostRetryPause.count());
        return ManifestLoad{std::nullopt, ManifestLoad::Source::none, failure};
    };
    // Refused before any request and not counted as unreachable, so no retry pause follows.
    if (!isAllowedFirmwareURL(manifestUrl) || !isAllowedFirmwareURL(signatureUrl))
        co_return failed(QStringLiteral("is not an HTTPS address"), false);
    // Both requests start before either is awaited, so they run at the same time; the signature
    // reply is guarded because it may be deleted while the manifest is awaited.
    QNetworkReply *manifestReply = get(manifestUrl);
    QPointer<QNetworkReply> signatureReply = get(signatureUrl);
    const Fetched manifest = co_await fetch(manifestReply);
    if (!manifest.body) {
        // A manifest failure ends the signature request too, aborting it if still running, so it
        // is neither left running nor leaked.
        if (signatureReply) {
            if (!signatureReply->isFinished())
                signatureReply->abort();
            signatureReply->deleteLater();
        }
        co_return failed(manifest.failure, manifest.unreachable);
    }
    if (!signatureReply)
        co_return failed(QStringLiteral("failed: the signature request was dropped"), false);
    const Fetched signature = co_await fetch(signatureReply);
    if (!signature.body)
        co_return failed(signature.failure, signature.unreachable);
    // When the signature fails, an HTTP error is named first: a 404 for the manifest reads
    // "answered HTTP 404 for the manifest".
    if (!verifySignature(*signature.body, *manifest.body)) {
        if (manifest.status >= 400)
            co_return failed(cFormat("answered HTTP %d for the manifest", manifest.status), false);
        if (signature.status >= 400)
            co_return failed(cFormat("answered HTTP %d for the signature", signature.status), false);
        co_return failed(QStringLiteral("sent a manifest whose signature does not verify"), false);
    }
    // Decoded only after the signature holds.
    auto decoded = decodeFirmwareManifest(*manifest.body);
    if (!decoded)
        co_return failed(QStringLiteral("sent a signed manifest that cannot be read"), false);
    // Awaited off the main thread: whoever gets the manifest finds it cached.
    auto writing = writeDiskCache(*manifest.body, *signature.body, host);
    co_await writing;
    co_return ManifestLoad{std::move(decoded), ManifestLoad::Source::network, std::nullopt};
}

bool FirmwareManifestService::isDiskCacheFresh() const
{
    // A missing file or an invalid modification time counts as stale.
    const QFileInfo info(diskCachePath());
    if (!info.exists())
        return false;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return false;
    return modified.secsTo(QDateTime::currentDateTime()) < kFreshCacheSeconds;
}

QString FirmwareManifestService::diskCacheHost()
{
    // A missing record reads as an empty string, which never matches a set host.
    return QString::fromUtf8(readFile(diskCacheHostPath()).value_or(QByteArray())).trimmed();
}

QFuture<void> FirmwareManifestService::writeDiskCache(const QByteArray &manifest, const QByteArray &signature,
                                                      const QString &host)
{
    // Paths are taken on the caller's thread; the lambda holds its own copies of every argument
    // for the pool thread.
    const QString folder = cachesFolder();
    const QString manifestPath = diskCachePath();
    const QString signaturePath = diskCacheSignaturePath();
    const QString hostPath = diskCacheHostPath();
    return runInPool(WorkPool::background, [folder, manifestPath, signaturePath, hostPath, manifest, signature,
                                            host] {
        QDir().mkpath(folder);
        // Without a host record the cache answers for no host: a reader that
        // comes in while the files change misses the cache. The signature
        // before the manifest: a reader that sees the new manifest with the
        // old signature only misses the cache.
        QFile::remove(hostPath);
        // The host record is written only when both other files were committed.
        if (writeAtomically(signaturePath, signature) && writeAtomically(manifestPath, manifest))
            writeAtomically(hostPath, host.toUtf8() + '\n');
    });
}

std::optional<FirmwareManifest> FirmwareManifestService::readDiskCache() const
{
    // A cache fetched from another host, or from a host not recorded, names
    // its images on that host: it does not answer for the one set now.
    const QString host = manifestHost();
    // An empty host, or one other than the recorded host, gets nothing; the signature is checked
    // again on every read.
    if (host.isEmpty() || diskCacheHost() != host)
        return std::nullopt;
    const auto manifest = readFile(diskCachePath());
    const auto signature = readFile(diskCacheSignaturePath());
    if (!manifest || !signature || !verifySignature(*signature, *manifest))
        return std::nullopt;
    return decodeFirmwareManifest(*manifest);
}

std::optional<FirmwareManifest> FirmwareManifestService::readShippedManifest()
{
    const QString exe = QFile::decodeName(korvane::platform::executableDir().c_str());
    // The first readable file decides, even if it does not decode.
    const QStringList candidates{exe + u'/' + QLatin1String(kShippedManifest),
                                 exe + QStringLiteral("/../share/korvane/") + QLatin1String(kShippedManifest)};
    for (const QString &path : candidates) {
        if (const auto bytes = readFile(path))
            return decodeFirmwareManifest(*bytes);
    }
    return std::nullopt;
}

QCoro::Task<ManifestLoad> FirmwareManifestService::loadTiers()
{
    ManifestLoad load;
    // Records the manifest and its source, with source none when there is no manifest; returns
    // whether one was found.
    const auto found = [&load](std::optional<FirmwareManifest> manifest, ManifestLoad::Source source) {
        load.manifest = std::move(manifest);
        load.source = load.manifest ? source : ManifestLoad::Source::none;
        return load.manifest.has_value();
    };
    // Order: fresh disk cache, then the network, then the disk cache however old, then the shipped
    // manifest.
    if (isDiskCacheFresh() && found(readDiskCache(), ManifestLoad::Source::diskCache))
        co_return load;
    // A host that did not answer or could not be reached a short while ago
    // is not asked again yet: the cached manifest, or none, at once.
    const QString host = manifestHost();
    const qint64 pause = timing().firmwareHostRetryPause.count();
    // Only the same host within the pause is skipped: with a 60000 ms pause, a call 10 s after the
    // failure gets the remembered failure with its retry time.
    if (unreachableHost_ && unreachableHost_->host == host && unreachableSince_.elapsed() < pause) {
        load.hostFailure = unreachableHost_;
        load.hostFailure->remembered = true;
        load.hostFailure->retryAfter = unreachableHost_->failedAt.addMSecs(pause);
    } else {
        // The old failure is dropped before asking again, so a success leaves nothing remembered.
        unreachableHost_.reset();
        auto fetching = fetchVerifiedManifestReporting();
        ManifestLoad fetched = co_await std::move(fetching);
        if (fetched.manifest)
            co_return fetched;
        load.hostFailure = fetched.hostFailure;
        // Only unreachable hosts are remembered; a bad signature or an HTTP error lets the next
        // call ask again.
        if (load.hostFailure && load.hostFailure->unreachable) {
            unreachableHost_ = load.hostFailure;
            unreachableSince_.start();
        }
    }
    // Even a stale cache must match the current host and carry a valid signature.
    if (!found(readDiskCache(), ManifestLoad::Source::staleDiskCache))
        found(readShippedManifest(), ManifestLoad::Source::shipped);
    co_return load;
}

QCoro::Task<std::optional<FirmwareManifest>> FirmwareManifestService::loadManifest()
{
    auto loading = loadManifestReporting();
    ManifestLoad load = co_await std::move(loading);
    co_return load.manifest;
}

QCoro::Task<ManifestLoad> FirmwareManifestService::loadManifestReporting()
{
    // A manifest held in memory answers only for the host it came from: after
    // the host setting changes, the new host is asked.
    if (cachedManifest_ && cachedManifestHost_ != manifestHost())
        cachedManifest_.reset();
    if (cachedManifest_) {
        // Through a local copy: GCC 12 emptied the member on a co_return of it.
        ManifestLoad copy{cachedManifest_, ManifestLoad::Source::memory, std::nullopt};
        co_return copy;
    }
    // Calls made during a load await the future of the running load instead of starting another.
    if (loading_) {
        // One load at a time: a call made meanwhile shares its result.
        const QFuture<ManifestLoad> inFlight = inFlight_;
        co_return co_await inFlight;
    }
    loading_ = true;
    const QString host = manifestHost();
    QPromise<ManifestLoad> promise;
    // The future is published before the first await, so calls made during the load find it.
    inFlight_ = promise.future();
    promise.start();
    auto tiers = loadTiers();
    ManifestLoad load = co_await std::move(tiers);
    // A failed load stores no manifest, so the next call loads again instead of answering from
    // memory.
    cachedManifest_ = load.manifest;
    // The host read before the load is recorded, so a setting change during the load is caught by
    // the next call.
    cachedManifestHost_ = host;
    loading_ = false;
    promise.addResult(load);
    promise.finish();
    co_return load;
}

QString ManifestLoad::warningText() const
{
    if (!hostFailure)
        return {};
    const ManifestHostFailure &failure = *hostFailure;
    QString text = failure.host.isEmpty()
                       ? QStringLiteral("No firmware manifest host is set")
                       : QStringLiteral("Firmware manifest host ") + failure.host + u' ' + failure.reason;
    if (failure.remembered)
        text += QStringLiteral(" at ") + failure.failedAt.toString(QStringLiteral("HH:mm:ss"))
                + QStringLiteral("; not asked again before ")
                + failure.retryAfter.toString(QStringLiteral("HH:mm:ss"));
    switch (source) {
    case Source::staleDiskCache:
        return text + QStringLiteral(u" — using the cached manifest.");
    case Source::shipped:
        return text + QStringLiteral(u" — using the manifest shipped with the application.");
    default:
        return text + QStringLiteral(u" — firmware status unavailable.");
    }
}

QCoro::Task<> FirmwareManifestService::clearCache()
{
    // Forgetting the unreachable host lets the next load ask the network at once.
    cachedManifest_.reset();
    unreachableHost_.reset();
    const QString path = diskCachePath();
    // The host record goes first, so a reader during the removal misses the cache instead of
    // pairing files.
    QFile::remove(diskCacheHostPath());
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
    // The drive's ID is trimmed and upper-cased, the manifest's IDs only upper-cased; the first
    // entry that lists the ID wins.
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
    // Both codes must read as four places of 0–35; otherwise the status carries both texts without
    // judging them.
    if (!parseFirmwareVersion(current) || !parseFirmwareVersion(latest))
        co_return FirmwareCheckStatus::unknownVersion(current, latest);
    if (isSameFirmwareVersion(current, latest))
        co_return FirmwareCheckStatus::upToDate(current);
    // "A1B2" against "A1C0" offers an update; "A1B2" against "A1A9" is ahead of the manifest.
    if (isFirmwareVersionOlderThan(current, latest))
        co_return FirmwareCheckStatus::updateAvailable(current, latest, *match);
    co_return FirmwareCheckStatus::aheadOfManifest(current, latest);
}
