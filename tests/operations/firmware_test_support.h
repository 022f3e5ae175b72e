// Test support of the firmware update: a signing key made by the test, and a
// firmware host on 127.0.0.1 (the simulated chassis's HTTP server) serving a
// manifest signed with it, its signature and images.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/firmware_manifest_service.h"
#include "sim/http_server.h"
#include "support/qt_test_support.h"

namespace korvane::test {

// 64 lower-case hexadecimal characters.
QString sha256Hex(const QByteArray &bytes);

class SigningKey {
public:
    SigningKey();
    QByteArray sign(const QByteArray &message) const;
    Ed25519PublicKey publicKey() const { return publicKey_; }
    QString spkiBase64() const;  // 60 characters
    QByteArray pem() const;
    // Writes the PEM as the simulated chassis's key resource.
    void installAsChassisKey(const TestEnvironment &env) const;

private:
    Ed25519PublicKey publicKey_{};
    std::array<unsigned char, 64> secretKey_{};
};

// The built-in key while the object lives.
class BuiltInKeyOverride {
public:
    explicit BuiltInKeyOverride(const QString &base64);
    ~BuiltInKeyOverride();
};

class FirmwareHost {
public:
    explicit FirmwareHost(const std::string &preset = "empty");
    ~FirmwareHost();

    QtTestEnvironment env;
    SigningKey key;
    sim::HttpServer server;
    std::unique_ptr<FirmwareManifestService> service;
    QStringList printed;  // what `service` printed

    std::string baseUrl() const { return server.baseUrl(); }
    // The default manifest: "2026.1", LTO-9 HH latest S9B0, LTO-8 FH Q3G0.
    QByteArray defaultManifest() const;
    // Entries for the comparison table.
    static QByteArray comparisonManifest();

    void serve(const QByteArray &manifest, const QByteArray &signature);
    void serveManifest(const QByteArray &manifest) { serve(manifest, key.sign(manifest)); }
    QByteArray manifest() const;
    QByteArray signature() const;
    FirmwareManifest manifestRecord() const;
    // Transport errors for the manifest and its signature.
    void setOffline(bool offline);
    void redirectManifestTo(const std::string &url);
    // Every answer waits this long before it is sent.
    void setAnswerDelay(std::chrono::milliseconds delay) { answerDelay_ = delay; }

    QByteArray image(int size = 300 * 1024) const;
    void addImage(const QString &name, const QByteArray &bytes);
    // An entry for an image the host serves under `name`.
    FirmwareDriveEntry imageEntry(const QString &name, const QByteArray &bytes);
    // A firmware container carrying `version` that the stand-in ITDT flashes.
    static QByteArray containerImage(const QString &version, int size = 2 * 1024 * 1024);
    // Serves a manifest offering `version` for `productID` with its image
    // (a firmware container) under `fileName`.
    void serveOffer(const QString &productID, const QString &version, const QString &fileName);
    // Whether `path` was requested at least `times` times.
    bool requested(const std::string &path, int times = 1) const;

private:
    mutable std::mutex mutex_;
    QByteArray manifest_;
    QByteArray signature_;
    std::string redirect_;
    bool offline_ = false;
    std::atomic<std::chrono::milliseconds> answerDelay_{std::chrono::milliseconds(0)};
    QMap<QString, QByteArray> images_;
};

}  // namespace korvane::test
