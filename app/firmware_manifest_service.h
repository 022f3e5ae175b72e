// The firmware manifest service: one process-wide instance that owns the
// maker's signed firmware manifest. It finds a usable manifest (memory, the
// disk cache, the network with its Ed25519 signature, the stale cache, a
// manifest shipped beside the application), compares a drive's firmware with
// it and downloads firmware images into a cache after checking their SHA-256.
//
// Main thread only; its operations are coroutines awaited by the controller.
// Nothing here reports an error: a total failure is an absent manifest
// (`manifestUnavailable`) or an absent image. Its diagnostics are lines on
// standard output beginning "[FirmwareManifest] "; why the manifest host gave
// no manifest is handed to the scan, which writes it to the session log.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "device/firmware_types.h"

class QNetworkAccessManager;
class QNetworkReply;

// The document: every drive model with its latest firmware.
struct FirmwareManifest {
    QString manifestVersion;
    QList<FirmwareDriveEntry> drives;
    bool operator==(const FirmwareManifest &) const = default;
};

using Ed25519PublicKey = std::array<unsigned char, 32>;

// Why the manifest host gave no usable manifest.
struct ManifestHostFailure {
    QString host;    // the host as set ("https://downloads.korvane.com")
    QString reason;  // "did not answer within 60 s", "refused the connection", ...
    // It did not answer or could not be reached: it is not asked again
    // before `retryAfter`.
    bool unreachable = false;
    QDateTime failedAt;
    QDateTime retryAfter;
    // This load did not ask the host: it had failed so at `failedAt`.
    bool remembered = false;
};

// What one load of the manifest found, and where.
struct ManifestLoad {
    enum class Source { none, memory, diskCache, network, staleDiskCache, shipped };
    std::optional<FirmwareManifest> manifest;
    Source source = Source::none;
    // Set when the host was asked (or, remembered as unreachable, not asked)
    // and gave no manifest.
    std::optional<ManifestHostFailure> hostFailure;

    // The session log's warning for `hostFailure`: the host, the reason and
    // what the firmware status comes from now.
    QString warningText() const;
};

// What one image download gave: the local file, or the image's address and
// why it is not there.
struct FirmwareImageDownload {
    std::optional<QString> file;
    QString address;  // the image URL as the manifest gives it, without its user information
    QString failure;  // "HTTP 404", "connection refused", "SHA-256 mismatch (…)", …

    // The session log's line for a failed download: the address and the reason.
    QString logText() const;
};

// The manifest JSON decoded strictly: a missing required key, a null in a
// required field or a value of another JSON type makes the whole document
// undecodable. Keys that are not known are ignored.
std::optional<FirmwareManifest> decodeFirmwareManifest(const QByteArray &json);

// A version code: four base-36 digits (0-9, A-Z) after trimming blanks and
// tabs and upper-casing; nothing for any other text.
std::optional<std::array<int, 4>> parseFirmwareVersion(const QString &revision);
// Both texts are version codes; true when the first is the older.
bool isFirmwareVersionOlderThan(const QString &revision, const QString &other);
// Two revisions that read as the same version code once trimmed and upper
// cased ("S9A1 " and "s9a1"); texts that are no version code are the same
// when they are equal trimmed and upper cased.
bool isSameFirmwareVersion(const QString &revision, const QString &other);

// The 32 bytes of a SHA-256 digest as two-character lower-case hexadecimal
// texts; joined they give the 64-character digest text.
QStringList digestHexStrings(const QByteArray &digest);

class FirmwareManifestService {
public:
    // The application's instance. Tests make their own.
    static FirmwareManifestService &shared();
    FirmwareManifestService();
    ~FirmwareManifestService();
    FirmwareManifestService(const FirmwareManifestService &) = delete;
    FirmwareManifestService &operator=(const FirmwareManifestService &) = delete;

    std::optional<FirmwareManifest> cachedManifest() const { return cachedManifest_; }

    // The drive's firmware against the manifest; never fails. Without a
    // manifest the answer is manifestUnavailable.
    QCoro::Task<FirmwareCheckStatus> firmwareStatus(QString productID, QString firmwareRevision);

    // The entry's image in the firmware cache, downloaded when the cache has
    // no copy with the manifest's SHA-256; the local path, or nothing.
    QCoro::Task<std::optional<QString>> downloadFirmware(FirmwareDriveEntry entry);
    // The same, with the address and the reason when it gives no image.
    QCoro::Task<FirmwareImageDownload> downloadFirmwareReporting(FirmwareDriveEntry entry);

    // Forgets the manifest held in memory and deletes its disk cache (the
    // manifest, its signature and its host), so the next load goes to the
    // network.
    // The firmware image cache stays.
    QCoro::Task<> clearCache();

    // The manifest from the first tier that yields one. Calls made while a
    // load runs wait for that load and share its result. A host that did not
    // answer or could not be reached is skipped until its retry pause is over
    // (see `timing().firmwareHostRetryPause`); `clearCache` forgets it.
    QCoro::Task<std::optional<FirmwareManifest>> loadManifest();
    // The same, with the tier that gave the manifest and why the host gave none.
    QCoro::Task<ManifestLoad> loadManifestReporting();

    // The disk cache exists and was written less than seven days ago (or in
    // the future).
    bool isDiskCacheFresh() const;
    // The manifest host the disk cache was fetched from; empty when none is
    // recorded. The cache answers only for that host: a manifest names its
    // images on the host it came from.
    static QString diskCacheHost();
    // Keeps the manifest bytes exactly as received, with their signature and
    // the host they came from beside them; each file replaced in one step:
    // the host record is removed first and written last, so a reader never
    // takes one host's manifest for another's. The files are written (and
    // synced) on the background pool, never on the main thread; the future
    // ends when all are written. A failure is ignored.
    QFuture<void> writeDiskCache(const QByteArray &manifest, const QByteArray &signature, const QString &host);
    // Manifest and signature fetched in parallel; the manifest when the
    // signature verifies and the document decodes (then also cached on disk).
    QCoro::Task<std::optional<FirmwareManifest>> fetchVerifiedManifest();
    // The same, with the reason when it gives none.
    QCoro::Task<ManifestLoad> fetchVerifiedManifestReporting();

    // Signature check with the one key `signingPublicKey` gives: false for a
    // signature that is not exactly 64 bytes, without a key, or invalid.
    static bool verifySignature(const QByteArray &signature, const QByteArray &manifest);
    // The key resource when it yields a key (on the simulated chassis the
    // chassis's public key; otherwise manifest_signing.pub among the
    // application's resources), else the built-in key, else nothing.
    static std::optional<Ed25519PublicKey> signingPublicKey();
    // An Ed25519 key from one PEM public-key block (44-byte DER
    // SubjectPublicKeyInfo); nothing for anything else.
    static std::optional<Ed25519PublicKey> publicKeyFromPEM(const QString &pem);

    // The built-in key: the maker's key given at build time (Base64 of the
    // 44-byte DER), empty when none was given. Tests set their own.
    static QString builtInPublicKey();
    static void setBuiltInPublicKeyForTesting(std::optional<QString> base64);

    // Fixed locations. The host is the "firmwareManifestHost" setting, read
    // at every fetch.
    QUrl manifestURL() const;
    QUrl signatureURL() const;
    static QString diskCachePath();       // <caches>/KorvaneZentrel2/korvanelto_firmware_manifest.json
    static QString diskCacheSignaturePath();  // the same + ".sig"
    static QString diskCacheHostPath();       // the same + ".host"
    static QString firmwareCacheFolder();  // <caches>/KorvaneZentrel2/FirmwareCache
    static QString cacheFilePath() { return diskCachePath(); }

    // Where the "[FirmwareManifest] " lines go (standard output by default).
    void setOutputForTesting(std::function<void(const QString &)> output);

private:
    struct Fetched;
    // A GET on the service's client with the limits of `timing()` as they
    // are at this call: the transfer time-out, and the connect limit after
    // which the request is aborted.
    QNetworkReply *get(const QUrl &url);
    // Why a finished reply failed ("did not answer within 60 s", "refused
    // the connection", ...); `unreachable` when it did not answer or could
    // not be reached.
    static QString failureReason(const QNetworkReply &reply, bool *unreachable);
    // The reason of a reply that ended at one of its limits ("could not
    // connect within 10 s", "did not answer within 60 s"); nothing otherwise.
    static std::optional<QString> timeoutReason(const QNetworkReply &reply);
    QCoro::Task<ManifestLoad> loadTiers();
    // The verified disk cache, when it was fetched from the host now set.
    std::optional<FirmwareManifest> readDiskCache() const;
    static std::optional<FirmwareManifest> readShippedManifest();
    QNetworkAccessManager &network();
    void print(const QString &line) const;
    QCoro::Task<Fetched> fetch(QNetworkReply *reply);

    std::optional<FirmwareManifest> cachedManifest_;
    QString cachedManifestHost_;  // the host setting cachedManifest_ was loaded under
    std::unique_ptr<QNetworkAccessManager> network_;
    // The load in flight, which calls made meanwhile wait for.
    bool loading_ = false;
    QFuture<ManifestLoad> inFlight_;
    // The host that last did not answer or could not be reached, and since
    // when (on the monotonic clock).
    std::optional<ManifestHostFailure> unreachableHost_;
    QElapsedTimer unreachableSince_;
    std::function<void(const QString &)> output_;
};

// Whether a URL may be fetched: HTTPS, or plain HTTP to a loopback host.
bool isAllowedFirmwareURL(const QUrl &url);
