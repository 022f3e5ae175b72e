// Firmware images: downloaded into the firmware cache and kept only when
// their SHA-256 equals the signed manifest's.
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <sodium.h>

#include "app/work_pools.h"
#include "firmware_manifest_service.h"
#include "platform/paths.h"

namespace {

constexpr qint64 kHashChunkBytes = 1 << 20;

// The digest text of a file's whole content; nothing when it cannot be read.
// Blocking: runs on a work pool.
std::optional<QString> sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || sodium_init() < 0)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kHashChunkBytes);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return std::nullopt;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()),
                                  std::size_t(chunk.size()));
    }
    QByteArray digest(crypto_hash_sha256_BYTES, 0);
    crypto_hash_sha256_final(&state, reinterpret_cast<unsigned char *>(digest.data()));
    return digestHexStrings(digest).join(QString());
}

QFuture<std::optional<QString>> hashFile(const QString &path)
{
    return runInPool(WorkPool::userInitiated, [path] { return sha256OfFile(path); });
}

// An image address as it is printed and logged, so that a password in it
// never appears. A valid URL with a host and no "@" after its host is shown
// whole, without its user information. Any other address that holds an "@"
// is shown from after its last "@" on, whatever stands before it: a password
// may hold "/", "?", "#" or a backslash, a user name "#" or "?" turns the rest into a
// fragment or a query, and the "//" may be missing or doubled. A scheme
// written at the start ("http:", then slashes or backslashes) stays, as
// written, and "…@" stands for what is left out, so the text shown never
// reads as an address of a host it does not name ("https://host/a?sig=x@b"
// is shown "https://…@b", not "https://b"). An address without an "@" holds
// no user information.
QString addressWithoutUserInfo(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) {
        const QString shown = url.toDisplayString(QUrl::RemoveUserInfo);
        if (!shown.contains(u'@'))
            return shown;
    }
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return address;
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:[/\\\\]+"));
    const QRegularExpressionMatch written = scheme.match(address);
    const QString prefix = written.hasMatch() && written.capturedEnd() <= at ? written.captured() : QString();
    return prefix + QStringLiteral(u"…@") + address.mid(at + 1);
}

}  // namespace

QString FirmwareImageDownload::logText() const
{
    return QStringLiteral("  Firmware image ") + address + QStringLiteral(": ") + failure + u'.';
}

QCoro::Task<std::optional<QString>> FirmwareManifestService::downloadFirmware(FirmwareDriveEntry entry)
{
    auto downloading = downloadFirmwareReporting(std::move(entry));
    FirmwareImageDownload download = co_await std::move(downloading);
    co_return download.file;
}

QCoro::Task<FirmwareImageDownload> FirmwareManifestService::downloadFirmwareReporting(FirmwareDriveEntry entry)
{
    FirmwareImageDownload result;
    // A password in the address is never printed or logged.
    result.address = addressWithoutUserInfo(entry.firmware.url);
    QUrl url(entry.firmware.url, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        print(QStringLiteral("ERROR: invalid firmware URL: ") + result.address);
        result.failure = QStringLiteral("not a valid address");
        co_return result;
    }
    // The name comes from the network: one safe file name component.
    QString name = QString::fromStdString(
        korvane::platform::sanitizeFileComponent(url.fileName(QUrl::FullyDecoded).toStdString()));
    QString folder = firmwareCacheFolder();
    QDir().mkpath(folder);
    QString local = folder + u'/' + name;
    QString expected = entry.firmware.sha256.toLower();

    // The hashing futures are made in statements of their own: GCC 12
    // destroys a lambda temporary of a co_await expression twice.
    std::optional<QString> cachedDigest;
    if (QFile::exists(local)) {
        QFuture<std::optional<QString>> hashing = hashFile(local);
        cachedDigest = co_await hashing;
    }
    if (cachedDigest && *cachedDigest == expected) {
        print(QStringLiteral("firmware cache hit: ") + name);
        result.file = local;
        co_return result;
    }
    QFile::remove(local);
    print(QStringLiteral("downloading ") + name + QStringLiteral(" from ")
          + (url.host().isEmpty() ? QStringLiteral("?") : url.host()));
    auto failed = [&](const QString &why) {
        print(QStringLiteral("ERROR: download failed for ") + name + QStringLiteral(": ") + why);
        result.failure = why;
    };
    if (!isAllowedFirmwareURL(url)) {
        failed(QStringLiteral("only HTTPS is accepted (plain HTTP only from this computer)"));
        co_return result;
    }

    // Into a temporary file beside the cache entry, so the verified file is
    // moved into place by a rename.
    QTemporaryFile temp(folder + QStringLiteral("/.download-XXXXXX"));
    if (!temp.open()) {
        failed(QStringLiteral("could not be saved: ") + temp.errorString());
        co_return result;
    }
    QPointer<QNetworkReply> reply = get(url);
    bool writeFailed = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&temp, &writeFailed, reply] {
        const QByteArray chunk = reply->readAll();
        if (temp.write(chunk) != chunk.size() && !writeFailed) {
            writeFailed = true;
            reply->abort();
        }
    });
    co_await reply.data();
    if (!reply) {
        result.failure = QStringLiteral("the request was dropped");
        co_return result;
    }
    reply->deleteLater();
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (writeFailed) {
        failed(QStringLiteral("could not be saved: ") + temp.errorString());
        co_return result;
    }
    if (status.isValid() && status.toInt() != 200) {
        print(QStringLiteral("ERROR: HTTP %1 for ").arg(status.toInt()) + name);
        result.failure = QStringLiteral("HTTP %1").arg(status.toInt());
        co_return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // Qt names a time-out "Operation canceled": it is named for what it is.
        const std::optional<QString> timedOut = timeoutReason(*reply);
        failed(timedOut ? QStringLiteral("the host ") + *timedOut : reply->errorString());
        if (timedOut)
            result.failure = QStringLiteral("timed out: the host ") + *timedOut;
        else if (reply->error() == QNetworkReply::ConnectionRefusedError)
            result.failure = QStringLiteral("connection refused");
        else if (reply->error() == QNetworkReply::HostNotFoundError)
            result.failure = QStringLiteral("host not found");
        co_return result;
    }
    temp.write(reply->readAll());
    temp.flush();
    QString tempPath = temp.fileName();
    QFuture<std::optional<QString>> hashing = hashFile(tempPath);
    std::optional<QString> digest = co_await hashing;
    if (!digest) {
        print(QStringLiteral("ERROR: could not read downloaded temp file"));
        result.failure = QStringLiteral("the downloaded file could not be read");
        co_return result;
    }
    if (*digest != expected) {
        print(QStringLiteral("ERROR: SHA-256 mismatch for ") + name);
        print(QStringLiteral("  expected: ") + expected);
        print(QStringLiteral("  actual:   ") + *digest);
        result.failure = QStringLiteral("SHA-256 mismatch (expected ") + expected + QStringLiteral(", actual ")
                         + *digest + u')';
        co_return result;
    }
    QFile::remove(local);
    if (!temp.rename(local)) {
        failed(QStringLiteral("could not be saved: ") + temp.errorString());
        co_return result;
    }
    temp.setAutoRemove(false);
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    print(QStringLiteral("download complete, SHA-256 verified: ") + name);
    result.file = local;
    co_return result;
}
