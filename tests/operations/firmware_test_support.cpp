#include "firmware_test_support.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <thread>

#include "device/user_settings.h"
#include "sim/firmware_offer.h"

namespace korvane::test {

using sim::HttpRequest;
using sim::HttpResponse;

QString sha256Hex(const QByteArray &bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

SigningKey::SigningKey()
{
    if (sodium_init() < 0)
        std::abort();
    crypto_sign_keypair(publicKey_.data(), secretKey_.data());
}

QByteArray SigningKey::sign(const QByteArray &message) const
{
    QByteArray signature(crypto_sign_BYTES, 0);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()), std::size_t(message.size()),
                         secretKey_.data());
    return signature;
}

QByteArray SigningKey::pem() const
{
    return QByteArray::fromStdString(sim::ed25519PublicKeyPem(publicKey_.data()));
}

QString SigningKey::spkiBase64() const
{
    QByteArray p = pem();
    p.replace("-----BEGIN PUBLIC KEY-----", "").replace("-----END PUBLIC KEY-----", "").replace("\n", "");
    return QString::fromLatin1(p);
}

void SigningKey::installAsChassisKey(const TestEnvironment &env) const
{
    QFile f(QString::fromStdString(env.simDir()) + QStringLiteral("/manifest_signing.pub"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(pem());
}

BuiltInKeyOverride::BuiltInKeyOverride(const QString &base64)
{
    FirmwareManifestService::setBuiltInPublicKeyForTesting(base64);
}

BuiltInKeyOverride::~BuiltInKeyOverride()
{
    FirmwareManifestService::setBuiltInPublicKeyForTesting(std::nullopt);
}

FirmwareHost::FirmwareHost(const std::string &preset) : env(preset)
{
    key.installAsChassisKey(env);
    const auto guarded = [this](auto fn) {
        return [this, fn](const HttpRequest &r) {
            std::this_thread::sleep_for(answerDelay_.load());
            std::lock_guard lock(mutex_);
            return fn(r);
        };
    };
    const auto document = [this](const QByteArray &bytes) {
        if (offline_) {
            HttpResponse cut = HttpResponse::text(200, bytes.toStdString());
            cut.truncateAt = 0;  // the connection drops before the body
            return cut;
        }
        return HttpResponse::text(200, bytes.toStdString(), "application/octet-stream");
    };
    server.route("GET", sim::kManifestPath, guarded([this, document](const HttpRequest &) {
                     if (!redirect_.empty())
                         return HttpResponse::redirect(302, redirect_);
                     return document(manifest_);
                 }));
    server.route("GET", sim::kSignaturePath, guarded([this, document](const HttpRequest &) { return document(signature_); }));
    server.routePrefix("GET", sim::kImagesPath, guarded([this](const HttpRequest &r) {
                           const QString name = QString::fromStdString(r.path.substr(std::strlen(sim::kImagesPath)));
                           if (!images_.contains(name))
                               return HttpResponse::text(404, "Not Found\n");
                           return HttpResponse::text(200, images_.value(name).toStdString(), "application/octet-stream");
                       }));
    if (!server.listen(0))
        std::abort();
    server.start();
    serveManifest(defaultManifest());
    userSettings().setValue(QStringLiteral("firmwareManifestHost"), QString::fromStdString(baseUrl()));
    service = std::make_unique<FirmwareManifestService>();
    service->setOutputForTesting([this](const QString &line) { printed << line; });
}

FirmwareHost::~FirmwareHost()
{
    service.reset();
    server.stop();
}

QByteArray FirmwareHost::defaultManifest() const
{
    const QByteArray base = QByteArray::fromStdString(baseUrl());
    return R"({
  "manifest_version": "2026.1",
  "drives": [
    {"display_name": "LTO-9 Half-Height SAS", "lto_generation": 9, "latest_version": "S9B0",
     "product_ids": ["ULTRIUM-HH9"],
     "firmware": {"url": ")" + base + R"(/content/zentrel2/firmware/LTO9_S9B0_sas_hh.fmrz",
                  "sha256": "00", "size_bytes": 5242879, "release_date": "2026-10-01"}},
    {"display_name": "LTO-8 Full-Height SAS", "lto_generation": 8, "latest_version": "Q3G0",
     "product_ids": ["ULTRIUM-TD8"],
     "firmware": {"url": ")" + base + R"(/content/zentrel2/firmware/LTO8_Q3G0_sas_fh.fmrz",
                  "sha256": "00", "size_bytes": 4300000, "release_date": "2026-10-01"}}
  ]
}
)";
}

QByteArray FirmwareHost::comparisonManifest()
{
    const auto entry = [](const char *name, const char *ids, const char *latest) {
        return QByteArray(R"({"display_name":")") + name + R"(","lto_generation":9,"latest_version":")" + latest
               + R"(","product_ids":[)" + ids
               + R"(],"firmware":{"url":"https://h/f","sha256":"00","size_bytes":1,"release_date":"d"}})";
    };
    return "{\"manifest_version\":\"c\",\"drives\":[" + entry("e0", R"("ULTRIUM-HH9")", "A1B2") + ","
           + entry("e1", R"("ULTRIUM-TD8","ULTRIUM-FH8")", "D3K6") + "," + entry("e2", R"("ULTRIUM-HH8")", "D9ZZ")
           + "," + entry("e3", R"("ULTRIUM-HH7")", "A000") + "," + entry("e4", R"("ULTRIUM-TDA")", "T1-B1") + ","
           + entry("e5", R"("ULTRIUM-HH6 ")", "J2B0") + "," + entry("e6", R"("ULTRIUM-HH9")", "ZZZZ") + "]}";
}

void FirmwareHost::serve(const QByteArray &manifest, const QByteArray &signature)
{
    std::lock_guard lock(mutex_);
    manifest_ = manifest;
    signature_ = signature;
    redirect_.clear();
}

QByteArray FirmwareHost::manifest() const
{
    std::lock_guard lock(mutex_);
    return manifest_;
}

QByteArray FirmwareHost::signature() const
{
    std::lock_guard lock(mutex_);
    return signature_;
}

FirmwareManifest FirmwareHost::manifestRecord() const
{
    return decodeFirmwareManifest(manifest()).value_or(FirmwareManifest{});
}

void FirmwareHost::setOffline(bool offline)
{
    std::lock_guard lock(mutex_);
    offline_ = offline;
}

void FirmwareHost::redirectManifestTo(const std::string &url)
{
    std::lock_guard lock(mutex_);
    redirect_ = url;
}

QByteArray FirmwareHost::image(int size) const
{
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xff);
    return bytes;
}

void FirmwareHost::addImage(const QString &name, const QByteArray &bytes)
{
    std::lock_guard lock(mutex_);
    images_.insert(name, bytes);
}

FirmwareDriveEntry FirmwareHost::imageEntry(const QString &name, const QByteArray &bytes)
{
    addImage(name, bytes);
    FirmwareDriveEntry e;
    e.displayName = QStringLiteral("LTO-9 Half-Height SAS");
    e.ltoGeneration = 9;
    e.latestVersion = QStringLiteral("S9B0");
    e.productIds = {QStringLiteral("ULTRIUM-HH9")};
    e.firmware.url = QString::fromStdString(baseUrl()) + QLatin1String(sim::kImagesPath) + name;
    e.firmware.sha256 = sha256Hex(bytes);
    e.firmware.sizeBytes = bytes.size();
    e.firmware.releaseDate = QStringLiteral("2026-10-01");
    return e;
}

QByteArray FirmwareHost::containerImage(const QString &version, int size)
{
    const auto bytes = sim::firmwareContainer(version.toStdString(), std::size_t(size));
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

void FirmwareHost::serveOffer(const QString &productID, const QString &version, const QString &fileName)
{
    const QByteArray image = containerImage(version);
    const FirmwareDriveEntry e = imageEntry(fileName, image);
    QJsonObject file{{QStringLiteral("url"), e.firmware.url},
                     {QStringLiteral("sha256"), e.firmware.sha256},
                     {QStringLiteral("size_bytes"), double(e.firmware.sizeBytes)},
                     {QStringLiteral("release_date"), e.firmware.releaseDate}};
    QJsonObject entry{{QStringLiteral("display_name"), QStringLiteral("LTO-9 Half-Height SAS")},
                      {QStringLiteral("lto_generation"), 9},
                      {QStringLiteral("latest_version"), version},
                      {QStringLiteral("product_ids"), QJsonArray{productID}},
                      {QStringLiteral("firmware"), file}};
    QJsonObject doc{{QStringLiteral("manifest_version"), QStringLiteral("2026.2")},
                    {QStringLiteral("drives"), QJsonArray{entry}}};
    serveManifest(QJsonDocument(doc).toJson());
}

bool FirmwareHost::requested(const std::string &path, int times) const
{
    int count = 0;
    for (const auto &line : server.requestLog())
        if (line == "GET " + path)
            ++count;
    return count >= times;
}

}  // namespace korvane::test
