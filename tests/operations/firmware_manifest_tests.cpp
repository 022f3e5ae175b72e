// The signed firmware manifest: strict decoding, the signature and its key,
// the tiers of the manifest service against a server on 127.0.0.1, the status
// comparison and the image download with its cache.
#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThreadPool>
#include <sodium.h>

#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

#include "app/timing.h"
#include "device/user_settings.h"
#include "sim/firmware_offer.h"
#include "support/silent_hosts.h"
#include "firmware_test_support.h"
#include "app/work_pools.h"
#include "app/firmware_manifest_service.h"

using namespace korvane;
using korvane::sim::HttpRequest;
using korvane::sim::HttpResponse;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void setAge(const QString &path, int days)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
}

}  // namespace

void PrintTo(const FirmwareCheckStatus &s, std::ostream *os)
{
    *os << "kind " << int(s.kind) << " current " << s.current.toStdString() << " latest "
        << s.latest.toStdString() << (s.entry ? " entry " + s.entry->displayName.toStdString() : std::string());
}

// ---- decoding ---------------------------------------------------------------

TEST(FirmwareManifestDecoding, StrictAboutRequiredFieldsAndTypes)
{
    const QByteArray entry = R"({"display_name":"LTO-9 HH","lto_generation":9,"latest_version":"S9B0",
        "product_ids":["ULTRIUM-HH9"],"firmware":{"url":"https://h/f.fmrz","sha256":"ab","size_bytes":5,
        "release_date":"2026-01-01"}REST})";
    const auto doc = [&](const QByteArray &rest) {
        QByteArray e = entry;
        e.replace("REST", rest);
        return QByteArray(R"({"manifest_version":"1","drives":[)") + e + "]}";
    };
    struct Case {
        const char *what;
        QByteArray json;
        bool decodes;
    } cases[] = {
        {"complete", doc(""), true},
        {"release notes null", doc(R"(,"release_notes_url":null)"), true},
        {"release notes given", doc(R"(,"release_notes_url":"https://h/n")"), true},
        {"unknown keys at every level",
         QByteArray(doc(R"(,"x":{"y":1})")).replace(R"("manifest_version")", R"("extra":[1],"manifest_version")")
             .replace(R"("sha256")", R"("unknown":true,"sha256")"),
         true},
        {"generation as a quoted number", QByteArray(doc("")).replace(R"("lto_generation":9)", R"("lto_generation":"9")"), false},
        {"generation not whole", QByteArray(doc("")).replace(R"("lto_generation":9)", R"("lto_generation":9.5)"), false},
        {"entry without firmware",
         R"({"manifest_version":"1","drives":[{"display_name":"x","lto_generation":9,"latest_version":"S9B0","product_ids":[]}]})",
         false},
        {"null in a required field", QByteArray(doc("")).replace(R"("sha256":"ab")", R"("sha256":null)"), false},
        {"object where an array belongs", QByteArray(doc("")).replace(R"(["ULTRIUM-HH9"])", R"({"a":"b"})"), false},
        {"number among the product ids", QByteArray(doc("")).replace(R"(["ULTRIUM-HH9"])", R"(["A",7])"), false},
        {"release notes of another type", doc(R"(,"release_notes_url":7)"), false},
        {"missing manifest_version", R"({"drives":[]})", false},
        {"top level array", "[]", false},
        {"not JSON", "{", false},
    };
    for (const auto &c : cases) {
        const auto m = decodeFirmwareManifest(c.json);
        EXPECT_EQ(m.has_value(), c.decodes) << c.what;
    }
    const auto m = decodeFirmwareManifest(doc(R"(,"release_notes_url":null)"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->drives.size(), 1);
    const FirmwareDriveEntry &e = m->drives.first();
    EXPECT_EQ(e.displayName, QStringLiteral("LTO-9 HH"));
    EXPECT_EQ(e.ltoGeneration, 9);
    EXPECT_EQ(e.productIds, QStringList{QStringLiteral("ULTRIUM-HH9")});
    EXPECT_EQ(e.firmware.sizeBytes, 5);
    EXPECT_EQ(e.releaseNotesUrl, std::nullopt);
    EXPECT_EQ(decodeFirmwareManifest(doc(""))->drives.first().releaseNotesUrl, std::nullopt);
}

// ---- signature and key ------------------------------------------------------

TEST(FirmwareManifestSignature, LengthBytesAndKeyDecide)
{
    test::QtTestEnvironment env("empty");
    const test::SigningKey key;
    const test::SigningKey other;
    key.installAsChassisKey(env);
    const QByteArray manifest = "{\"manifest_version\":\"1\",\"drives\":[]}\n";
    const QByteArray good = key.sign(manifest);
    struct Case {
        const char *what;
        QByteArray signature;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"valid", good, manifest, true},
        {"63 bytes", good.left(63), manifest, false},
        {"65 bytes", good + 'x', manifest, false},
        {"one more trailing line feed", good, manifest + "\n", false},
        {"one line feed less", good, manifest.chopped(1), false},
        {"signed with a foreign key", other.sign(manifest), manifest, false},
        {"empty", QByteArray(), manifest, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FirmwareManifestService::verifySignature(c.signature, c.bytes), c.valid) << c.what;
}

TEST(FirmwareManifestSignature, KeyResourceAndBuiltInKey)
{
    test::QtTestEnvironment env("empty");
    const test::SigningKey resourceKey;
    const test::SigningKey builtInKey;
    const test::BuiltInKeyOverride builtIn(builtInKey.spkiBase64());
    const QByteArray manifest = "{}";
    const QString resource = QString::fromStdString(env.simDir()) + QStringLiteral("/manifest_signing.pub");

    // No resource: the built-in key.
    EXPECT_EQ(FirmwareManifestService::signingPublicKey(), builtInKey.publicKey());
    EXPECT_TRUE(FirmwareManifestService::verifySignature(builtInKey.sign(manifest), manifest));

    // A usable resource replaces the built-in key entirely.
    resourceKey.installAsChassisKey(env);
    EXPECT_EQ(FirmwareManifestService::signingPublicKey(), resourceKey.publicKey());
    EXPECT_FALSE(FirmwareManifestService::verifySignature(builtInKey.sign(manifest), manifest));
    EXPECT_TRUE(FirmwareManifestService::verifySignature(resourceKey.sign(manifest), manifest));

    // A file written with CRLF line ends holds the same key.
    QByteArray crlf = resourceKey.pem();
    crlf.replace("\n", "\r\n");
    writeBytes(resource, crlf);
    EXPECT_EQ(FirmwareManifestService::signingPublicKey(), resourceKey.publicKey());

    // Resources that give no key fall back to the built-in key: among them a
    // key of the same length whose DER header names another algorithm
    // (X25519, 1.3.101.110).
    const auto pemOf = [](const QByteArray &der) {
        return "-----BEGIN PUBLIC KEY-----\n" + der.toBase64() + "\n-----END PUBLIC KEY-----\n";
    };
    QByteArray x25519 = QByteArray::fromBase64(resourceKey.spkiBase64().toLatin1());
    ASSERT_EQ(x25519.size(), 44);
    x25519[8] = char(0x6E);
    const QByteArray longer = pemOf(QByteArray(91, 'k'));
    const QByteArray innerBlank = QByteArray(resourceKey.pem()).insert(40, ' ');
    for (const QByteArray &unusable : {pemOf(x25519), longer, innerBlank, QByteArray("not a key")}) {
        writeBytes(resource, unusable);
        EXPECT_EQ(FirmwareManifestService::signingPublicKey(), builtInKey.publicKey()) << unusable.constData();
    }
    // Blanks and tabs around the Base64 text are trimmed.
    writeBytes(resource, "-----BEGIN PUBLIC KEY-----\n \t" + resourceKey.spkiBase64().toLatin1()
                             + "\t \n-----END PUBLIC KEY-----");
    EXPECT_EQ(FirmwareManifestService::signingPublicKey(), resourceKey.publicKey());

    // A built-in key of another algorithm is no key either.
    QFile::remove(resource);
    {
        const test::BuiltInKeyOverride otherAlgorithm(QString::fromLatin1(x25519.toBase64()));
        EXPECT_EQ(FirmwareManifestService::signingPublicKey(), std::nullopt);
    }

    // Neither: no key, nothing verifies.
    const test::BuiltInKeyOverride none(QString{});
    EXPECT_EQ(FirmwareManifestService::signingPublicKey(), std::nullopt);
    EXPECT_FALSE(FirmwareManifestService::verifySignature(builtInKey.sign(manifest), manifest));
}

TEST(FirmwareManifestSignature, OnlyHttpsOrLoopback)
{
    struct Case {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://downloads.example.com/f.fmrz", true},  {"http://127.0.0.1:8080/f", true},
        {"http://localhost/f", true},                     {"http://[::1]:9/f", true},
        {"http://downloads.example.com/f.fmrz", false},  {"ftp://127.0.0.1/f", false},
        {"file:///tmp/f.fmrz", false},                    {"https:///nohost", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isAllowedFirmwareURL(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

// ---- the service's tiers ----------------------------------------------------

TEST(FirmwareManifestService, NetworkFetchIsCachedOnDiskAndInMemory)
{
    test::FirmwareHost host;
    auto m = QCoro::waitFor(host.service->loadManifest());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->manifestVersion, QStringLiteral("2026.1"));
    EXPECT_EQ(host.server.requestLog().size(), 2u);
    EXPECT_EQ(fileBytes(FirmwareManifestService::diskCachePath()), host.manifest());
    EXPECT_EQ(fileBytes(FirmwareManifestService::diskCacheSignaturePath()), host.signature());
    EXPECT_TRUE(host.service->isDiskCacheFresh());
    // Later calls: memory, no request.
    EXPECT_EQ(QCoro::waitFor(host.service->loadManifest()), m);
    EXPECT_EQ(host.server.requestLog().size(), 2u);
    // A new process reads the fresh disk cache without the network.
    FirmwareManifestService second;
    EXPECT_EQ(QCoro::waitFor(second.loadManifest()), m);
    EXPECT_EQ(host.server.requestLog().size(), 2u);
}

TEST(FirmwareManifestService, DiskCacheIsWrittenOnThePoolNotOnTheMainThread)
{
    test::FirmwareHost host;
    // Every thread of the background pool held: a write made in line would
    // still land, one handed to the pool waits.
    QThreadPool &pool = threadPool(WorkPool::background);
    QSemaphore started, release;
    const int threads = pool.maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool.start([&] {
            started.release();
            release.acquire();
        });
    started.acquire(threads);

    QFuture<void> writing =
        host.service->writeDiskCache(host.manifest(), host.signature(), QString::fromStdString(host.baseUrl()));
    EXPECT_FALSE(writing.isFinished());
    EXPECT_FALSE(QFile::exists(FirmwareManifestService::diskCachePath()));
    EXPECT_FALSE(QFile::exists(FirmwareManifestService::diskCacheSignaturePath()));

    release.release(threads);
    writing.waitForFinished();
    EXPECT_EQ(fileBytes(FirmwareManifestService::diskCachePath()), host.manifest());
    EXPECT_EQ(fileBytes(FirmwareManifestService::diskCacheSignaturePath()), host.signature());
    EXPECT_EQ(FirmwareManifestService::diskCacheHost(), QString::fromStdString(host.baseUrl()));
    EXPECT_TRUE(host.service->isDiskCacheFresh());
}

TEST(FirmwareManifestService, OfflineWithTenDayOldCacheUsesItAndStaysOffTheNetwork)
{
    test::FirmwareHost host;
    ASSERT_TRUE(QCoro::waitFor(host.service->loadManifest()));
    setAge(FirmwareManifestService::diskCachePath(), 10);
    EXPECT_FALSE(host.service->isDiskCacheFresh());
    host.setOffline(true);
    host.server.clearRequestLog();

    FirmwareManifestService service;
    const auto m = QCoro::waitFor(service.loadManifest());
    ASSERT_TRUE(m);  // the stale tier
    EXPECT_EQ(m->manifestVersion, QStringLiteral("2026.1"));
    // The network was tried (the signature request may have been cancelled
    // before it left).
    EXPECT_TRUE(host.requested(sim::kManifestPath));
    const auto tried = host.server.requestLog().size();
    EXPECT_TRUE(QCoro::waitFor(service.loadManifest()));
    EXPECT_TRUE(QCoro::waitFor(service.firmwareStatus(QStringLiteral("ULTRIUM-HH9"), QStringLiteral("S9A1")))
                    .kind
                == FirmwareCheckStatus::Kind::updateAvailable);
    EXPECT_EQ(host.server.requestLog().size(), tried);  // and never again
}

TEST(FirmwareManifestService, BrokenOrTamperedCacheIsRefused)
{
    test::FirmwareHost host;
    ASSERT_TRUE(QCoro::waitFor(host.service->loadManifest()));
    const QByteArray good = host.manifest();
    const QString cache = FirmwareManifestService::diskCachePath();
    const QString sig = FirmwareManifestService::diskCacheSignaturePath();
    host.setOffline(true);

    struct Case {
        const char *what;
        QByteArray cached;
        bool keepSignature;
        int ageDays;
    } cases[] = {
        // Fresh but cut short: tier 2 fails, the network fails, tier 4 fails.
        {"truncated fresh cache", good.left(good.size() / 2), true, 0},
        // Decodes well but is not what was signed.
        {"tampered fresh cache", QByteArray(good).replace("S9B0", "S9Z9"), true, 0},
        {"tampered stale cache", QByteArray(good).replace("S9B0", "S9Z9"), true, 10},
        {"cache without its signature", good, false, 0},
    };
    for (const auto &c : cases) {
        writeBytes(cache, c.cached);
        if (c.keepSignature)
            writeBytes(sig, host.signature());
        else
            QFile::remove(sig);
        if (c.ageDays)
            setAge(cache, c.ageDays);
        FirmwareManifestService service;
        EXPECT_EQ(QCoro::waitFor(service.loadManifest()), std::nullopt) << c.what;
        EXPECT_EQ(QCoro::waitFor(service.firmwareStatus(QStringLiteral("ULTRIUM-HH9"), QStringLiteral("S9A1"))),
                  FirmwareCheckStatus::manifestUnavailable())
            << c.what;
    }
    // A tampered cache is replaced once the network is back.
    host.setOffline(false);
    FirmwareManifestService service;
    ASSERT_TRUE(QCoro::waitFor(service.loadManifest()));
    EXPECT_EQ(fileBytes(cache), good);
}

TEST(FirmwareManifestService, FetchRefusesWhatDoesNotVerifyOrDecode)
{
    test::FirmwareHost host;
    const QString cache = FirmwareManifestService::diskCachePath();
    struct Case {
        const char *what;
        QByteArray manifest;
        QByteArray signature;
    } cases[] = {
        {"signature of another manifest version", QByteArray(host.manifest()).replace("2026.1", "2026.2"),
         host.signature()},
        {"signed but not decodable", "{\"manifest_version\": 1}", host.key.sign("{\"manifest_version\": 1}")},
        {"error page", "Not Found", QByteArray(64, 0)},
    };
    writeBytes(cache, "previous");
    for (const auto &c : cases) {
        host.serve(c.manifest, c.signature);
        FirmwareManifestService service;
        EXPECT_EQ(QCoro::waitFor(service.fetchVerifiedManifest()), std::nullopt) << c.what;
        EXPECT_EQ(fileBytes(cache), QByteArray("previous")) << c.what;
    }
}

TEST(FirmwareManifestService, ClearCacheDeletesTheDiskCacheAndGoesBackToTheNetwork)
{
    test::FirmwareHost host;
    ASSERT_TRUE(QCoro::waitFor(host.service->loadManifest()));
    QCoro::waitFor(host.service->clearCache());
    EXPECT_FALSE(QFile::exists(FirmwareManifestService::diskCachePath()));
    EXPECT_FALSE(QFile::exists(FirmwareManifestService::diskCacheSignaturePath()));
    EXPECT_FALSE(QFile::exists(FirmwareManifestService::diskCacheHostPath()));
    EXPECT_EQ(host.printed, QStringList{QStringLiteral("[FirmwareManifest] Disk cache deleted: ")
                                        + FirmwareManifestService::diskCachePath()});
    host.server.clearRequestLog();
    ASSERT_TRUE(QCoro::waitFor(host.service->loadManifest()));
    EXPECT_EQ(host.server.requestLog().size(), 2u);
}

TEST(FirmwareManifestService, NothingAnywhereIsNotRemembered)
{
    test::FirmwareHost host;
    host.setOffline(true);
    EXPECT_EQ(QCoro::waitFor(host.service->loadManifest()), std::nullopt);
    host.setOffline(false);
    EXPECT_TRUE(QCoro::waitFor(host.service->loadManifest()));
}

TEST(FirmwareManifestService, ConcurrentLoadsShareOneFetch)
{
    test::FirmwareHost host;
    auto a = host.service->loadManifest();
    auto b = host.service->firmwareStatus(QStringLiteral("ULTRIUM-HH9"), QStringLiteral("S9A1"));
    auto c = host.service->loadManifest();
    const auto ma = QCoro::waitFor(std::move(a));
    EXPECT_EQ(QCoro::waitFor(std::move(b)).kind, FirmwareCheckStatus::Kind::updateAvailable);
    EXPECT_EQ(QCoro::waitFor(std::move(c)), ma);
    ASSERT_TRUE(ma);
    EXPECT_EQ(host.server.requestLog().size(), 2u);
}

TEST(FirmwareManifestService, RedirectsStayOnTheSameHost)
{
    test::FirmwareHost host;
    host.server.route("GET", "/moved/korvanelto_firmware.json",
                      [&](const HttpRequest &) { return HttpResponse::text(200, host.manifest().toStdString()); });
    host.redirectManifestTo(host.baseUrl() + "/moved/korvanelto_firmware.json");
    EXPECT_TRUE(QCoro::waitFor(host.service->fetchVerifiedManifest()));
    // The same server under another host name is another host.
    host.redirectManifestTo("http://localhost:" + std::to_string(host.server.port())
                            + "/moved/korvanelto_firmware.json");
    FirmwareManifestService service;
    EXPECT_EQ(QCoro::waitFor(service.fetchVerifiedManifest()), std::nullopt);
    EXPECT_FALSE(host.requested("/moved/korvanelto_firmware.json", 2));
}

// ---- hosts that fail ---------------------------------------------------------

using std::chrono::milliseconds;

// Each request carries the limits of the timing record as they are when it is
// made, whatever made the service's client before: after a first fetch, a
// limit of 0.3 s holds against a host that answers in 2 s, for the manifest
// and for an image.
TEST(FirmwareManifestService, EachRequestKeepsTheLimitItWasMadeWith)
{
    test::FirmwareHost host;
    host.addImage("img.fmrz", host.image());
    const FirmwareDriveEntry entry = host.imageEntry("img.fmrz", host.image());
    ASSERT_TRUE(QCoro::waitFor(host.service->fetchVerifiedManifest()));
    const Timing saved = timing();
    timing().firmwareTransferTimeout = milliseconds(300);
    host.setAnswerDelay(milliseconds(2000));

    const ManifestLoad load = QCoro::waitFor(host.service->fetchVerifiedManifestReporting());
    EXPECT_FALSE(load.manifest);
    ASSERT_TRUE(load.hostFailure);
    EXPECT_EQ(load.hostFailure->reason, QStringLiteral("did not answer within 0.3 s"));
    host.printed.clear();
    EXPECT_EQ(QCoro::waitFor(host.service->downloadFirmware(entry)), std::nullopt);
    EXPECT_EQ(host.printed.value(1), QStringLiteral("[FirmwareManifest] ERROR: download failed for img.fmrz: the "
                                                    "host did not answer within 0.3 s"));
    timing() = saved;
}

// Why the host gave no manifest, one reason for each kind of host; only a
// host that did not answer or could not be reached is left alone for a while.
TEST(FirmwareManifestService, HostFailuresAreNamed)
{
    test::FirmwareHost host;
    const test::SigningKey foreign;
    host.serve(host.manifest(), foreign.sign(host.manifest()));
    test::SilentHost silent;
    test::UnconnectableHost unconnectable;
    sim::HttpServer errorPages;  // no routes: 404 for everything
    ASSERT_TRUE(errorPages.listen(0));
    errorPages.start();
    QString closed;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        closed = QStringLiteral("http://127.0.0.1:%1").arg(gone.serverPort());
    }
    const Timing saved = timing();
    struct Case {
        const char *what;
        QString host;
        milliseconds connectLimit, transferLimit;
        QString reason;
        bool unreachable;
    } cases[] = {
        // Once the request is sent, the transfer limit alone applies.
        {"takes the request and never answers", silent.url(), milliseconds(1000), milliseconds(2500),
         QStringLiteral("did not answer within 2.5 s"), true},
        {"never completes the connection", unconnectable.url(), milliseconds(200), milliseconds(5000),
         QStringLiteral("could not connect within 0.2 s"), true},
        {"nothing listens", closed, milliseconds(5000), milliseconds(5000), QStringLiteral("refused the connection"),
         false},
        {"error pages", QString::fromStdString(errorPages.baseUrl()), milliseconds(5000), milliseconds(5000),
         QStringLiteral("answered HTTP 404 for the manifest"), false},
        {"signed with another key", QString::fromStdString(host.baseUrl()), milliseconds(5000), milliseconds(5000),
         QStringLiteral("sent a manifest whose signature does not verify"), false},
        {"plain HTTP to another host", QStringLiteral("http://downloads.example.com"), milliseconds(5000),
         milliseconds(5000), QStringLiteral("is not an HTTPS address"), false},
    };
    for (const auto &c : cases) {
        timing().firmwareConnectTimeout = c.connectLimit;
        timing().firmwareTransferTimeout = c.transferLimit;
        userSettings().setValue(QStringLiteral("firmwareManifestHost"), c.host);
        FirmwareManifestService service;
        const ManifestLoad load = QCoro::waitFor(service.loadManifestReporting());
        EXPECT_FALSE(load.manifest) << c.what;
        ASSERT_TRUE(load.hostFailure) << c.what;
        EXPECT_EQ(load.hostFailure->host, c.host) << c.what;
        EXPECT_EQ(load.hostFailure->reason, c.reason) << c.what;
        EXPECT_EQ(load.hostFailure->unreachable, c.unreachable) << c.what;
        EXPECT_EQ(load.warningText(), QStringLiteral("Firmware manifest host ") + c.host + u' ' + c.reason
                                          + QStringLiteral(u" — firmware status unavailable."))
            << c.what;
    }
    userSettings().setValue(QStringLiteral("firmwareManifestHost"), QString());
    FirmwareManifestService service;
    EXPECT_EQ(QCoro::waitFor(service.loadManifestReporting()).warningText(),
              QStringLiteral(u"No firmware manifest host is set — firmware status unavailable."));
    timing() = saved;
    errorPages.stop();
}

// A host that did not answer is left alone for its retry pause: loads in that
// time give the verified cached manifest, or none, at once and say since when;
// the first load after the pause, or after the caches were cleared, asks again.
TEST(FirmwareManifestService, UnansweringHostIsLeftAloneForItsRetryPause)
{
    test::FirmwareHost host;
    const Timing saved = timing();
    timing().firmwareTransferTimeout = milliseconds(300);
    test::SilentHost silent;
    userSettings().setValue(QStringLiteral("firmwareManifestHost"), silent.url());
    FirmwareManifestService &service = *host.service;

    const ManifestLoad first = QCoro::waitFor(service.loadManifestReporting());
    EXPECT_EQ(silent.requests(), 2);
    ASSERT_TRUE(first.hostFailure);
    EXPECT_FALSE(first.hostFailure->remembered);
    const QDateTime failedAt = first.hostFailure->failedAt;

    const ManifestLoad second = QCoro::waitFor(service.loadManifestReporting());
    EXPECT_EQ(silent.requests(), 2);
    EXPECT_FALSE(second.manifest);
    const QString since = silent.url() + QStringLiteral(" did not answer within 0.3 s at ")
                          + failedAt.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("; not asked again before ")
                          + failedAt.addSecs(900).toString(QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(second.warningText(),
              QStringLiteral("Firmware manifest host ") + since + QStringLiteral(u" — firmware status unavailable."));

    // A verified cache from that host, however old, is used at once.
    writeBytes(FirmwareManifestService::diskCachePath(), host.manifest());
    writeBytes(FirmwareManifestService::diskCacheSignaturePath(), host.signature());
    writeBytes(FirmwareManifestService::diskCacheHostPath(), silent.url().toUtf8() + '\n');
    setAge(FirmwareManifestService::diskCachePath(), 10);
    const ManifestLoad third = QCoro::waitFor(service.loadManifestReporting());
    EXPECT_EQ(silent.requests(), 2);
    EXPECT_EQ(third.source, ManifestLoad::Source::staleDiskCache);
    EXPECT_EQ(third.warningText(),
              QStringLiteral("Firmware manifest host ") + since + QStringLiteral(u" — using the cached manifest."));

    // "Refresh Manifests" clears the caches and asks at once.
    QCoro::waitFor(service.clearCache());
    EXPECT_FALSE(QCoro::waitFor(service.loadManifestReporting()).hostFailure->remembered);
    EXPECT_EQ(silent.requests(), 4);
    // So does the first load after the pause.
    timing().firmwareHostRetryPause = milliseconds(0);
    EXPECT_FALSE(QCoro::waitFor(service.loadManifestReporting()).hostFailure->remembered);
    EXPECT_EQ(silent.requests(), 6);
    timing() = saved;
}

// The disk cache answers only for the host it was fetched from, since its
// manifest names its images there: fetched from one host, it is not used for
// another, nor when no host is recorded; each fetch records its host.
TEST(FirmwareManifestService, DiskCacheAnswersOnlyForTheHostItCameFrom)
{
    test::FirmwareHost host;  // host A
    const QString a = QString::fromStdString(host.baseUrl());
    // Host B serves another manifest, signed with the same key.
    const QByteArray otherManifest = QByteArray(host.manifest()).replace("2026.1", "2026.B");
    const QByteArray otherSignature = host.key.sign(otherManifest);
    sim::HttpServer other;
    other.route("GET", sim::kManifestPath,
                [&](const HttpRequest &) { return HttpResponse::text(200, otherManifest.toStdString()); });
    other.route("GET", sim::kSignaturePath,
                [&](const HttpRequest &) { return HttpResponse::text(200, otherSignature.toStdString()); });
    ASSERT_TRUE(other.listen(0));
    other.start();
    const QString b = QString::fromStdString(other.baseUrl());
    const auto load = [](const QString &setHost) {
        userSettings().setValue(QStringLiteral("firmwareManifestHost"), setHost);
        FirmwareManifestService service;  // a new process: nothing in memory
        return QCoro::waitFor(service.loadManifestReporting());
    };

    ManifestLoad fromA = load(a);
    ASSERT_EQ(fromA.source, ManifestLoad::Source::network);
    EXPECT_EQ(FirmwareManifestService::diskCacheHost(), a);
    // The same host: the fresh cache, no request.
    host.server.clearRequestLog();
    EXPECT_EQ(load(a).source, ManifestLoad::Source::diskCache);
    EXPECT_TRUE(host.server.requestLog().empty());

    // Another host: fetched afresh from it, and the cache is now its own.
    const ManifestLoad fromB = load(b);
    EXPECT_EQ(fromB.source, ManifestLoad::Source::network);
    ASSERT_TRUE(fromB.manifest);
    EXPECT_EQ(fromB.manifest->manifestVersion, QStringLiteral("2026.B"));
    EXPECT_TRUE(host.server.requestLog().empty());
    EXPECT_EQ(fileBytes(FirmwareManifestService::diskCachePath()), otherManifest);
    EXPECT_EQ(FirmwareManifestService::diskCacheHost(), b);

    // A cache that records no host (as written before hosts were recorded)
    // counts as another host.
    QFile::remove(FirmwareManifestService::diskCacheHostPath());
    const ManifestLoad unrecorded = load(b);
    EXPECT_EQ(unrecorded.source, ManifestLoad::Source::network);
    EXPECT_EQ(other.requestLog().size(), 4u);
    EXPECT_EQ(FirmwareManifestService::diskCacheHost(), b);
    other.stop();
}

// When the host set cannot be reached, the verified cache still serves if it
// came from that host, whatever its age; a cache from another host does not
// (its images are on that other host).
TEST(FirmwareManifestService, UnreachableHostFallsBackOnlyToItsOwnCache)
{
    test::FirmwareHost host;
    const QString a = QString::fromStdString(host.baseUrl());
    ASSERT_TRUE(QCoro::waitFor(host.service->loadManifest()));
    QString closed;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        closed = QStringLiteral("http://127.0.0.1:%1").arg(gone.serverPort());
    }
    struct Case {
        const char *what;
        QString setHost;
        int ageDays;
        ManifestLoad::Source source;
        QString warning;
    } cases[] = {
        {"fresh cache from another host", closed, 0, ManifestLoad::Source::none,
         QStringLiteral("Firmware manifest host ") + closed
             + QStringLiteral(u" refused the connection — firmware status unavailable.")},
        {"old cache from another host", closed, 10, ManifestLoad::Source::none,
         QStringLiteral("Firmware manifest host ") + closed
             + QStringLiteral(u" refused the connection — firmware status unavailable.")},
        {"old cache from the same host", a, 10, ManifestLoad::Source::staleDiskCache, QString()},
    };
    host.setOffline(true);
    for (const auto &c : cases) {
        setAge(FirmwareManifestService::diskCachePath(), c.ageDays);
        userSettings().setValue(QStringLiteral("firmwareManifestHost"), c.setHost);
        FirmwareManifestService service;
        const ManifestLoad load = QCoro::waitFor(service.loadManifestReporting());
        EXPECT_EQ(load.source, c.source) << c.what;
        EXPECT_EQ(load.manifest.has_value(), c.source != ManifestLoad::Source::none) << c.what;
        if (!c.warning.isEmpty())
            EXPECT_EQ(load.warningText(), c.warning) << c.what;
        else
            EXPECT_TRUE(load.warningText().endsWith(QStringLiteral(u" — using the cached manifest."))) << c.what;
        // The cache stays as it was.
        EXPECT_EQ(fileBytes(FirmwareManifestService::diskCachePath()), host.manifest()) << c.what;
        EXPECT_EQ(FirmwareManifestService::diskCacheHost(), a) << c.what;
    }
}

// ---- status comparison ------------------------------------------------------

TEST(FirmwareStatusComparison, Table)
{
    test::FirmwareHost host;
    host.serveManifest(test::FirmwareHost::comparisonManifest());
    const auto entry = [&](int i) { return host.manifestRecord().drives.at(i); };
    using S = FirmwareCheckStatus;
    struct Case {
        const char *product;
        const char *revision;
        S expected;
    } cases[] = {
        {"ULTRIUM-HH9", "a1b2", S::upToDate(QStringLiteral("a1b2"))},  // entry 0 latest A1B2
        {"ULTRIUM-TD8", "D3K5", S::updateAvailable(QStringLiteral("D3K5"), QStringLiteral("D3K6"), entry(1))},
        {"ULTRIUM-HH9", "A1B2 ", S::upToDate(QStringLiteral("A1B2 "))},  // equal once trimmed, never "ahead"
        {"ULTRIUM-HH9", "\ta1b2", S::upToDate(QStringLiteral("\ta1b2"))},
        {"ULTRIUM-HH8", "E100", S::aheadOfManifest(QStringLiteral("E100"), QStringLiteral("D9ZZ"))},
        {"ULTRIUM-HH7", "9ZZZ", S::updateAvailable(QStringLiteral("9ZZZ"), QStringLiteral("A000"), entry(3))},
        {"ULTRIUM-HH9", "A1B23", S::unknownVersion(QStringLiteral("A1B23"), QStringLiteral("A1B2"))},
        {"ULTRIUM-HH9", "A1-2", S::unknownVersion(QStringLiteral("A1-2"), QStringLiteral("A1B2"))},
        {"ULTRIUM-TDA", "T1B0", S::unknownVersion(QStringLiteral("T1B0"), QStringLiteral("T1-B1"))},
        {"ULTRIUM-HH9  ", "A1B2", S::upToDate(QStringLiteral("A1B2"))},  // the drive's blanks are trimmed
        {"ultrium-td8", "D3K6", S::upToDate(QStringLiteral("D3K6"))},     // letter case differs
        {"ULTRIUM-HH6", "J2B0", S::driveNotInManifest()},                 // listed only as "ULTRIUM-HH6 "
        {"ULTRIUM-FH8", "D3K5", S::updateAvailable(QStringLiteral("D3K5"), QStringLiteral("D3K6"), entry(1))},
        {"QUANTUM-X", "A1B2", S::driveNotInManifest()},
    };
    for (const auto &c : cases) {
        const auto status = QCoro::waitFor(
            host.service->firmwareStatus(QString::fromLatin1(c.product), QString::fromLatin1(c.revision)));
        EXPECT_EQ(status, c.expected) << c.product << " " << c.revision;
    }
}

TEST(FirmwareStatusComparison, VersionCodes)
{
    EXPECT_EQ(parseFirmwareVersion(QStringLiteral(" s9a1\t")), (std::array<int, 4>{28, 9, 10, 1}));
    EXPECT_EQ(parseFirmwareVersion(QStringLiteral("S9\u00C41")), std::nullopt);
    EXPECT_EQ(parseFirmwareVersion(QStringLiteral("S9 1")), std::nullopt);
    // Upper-casing that changes the length or maps onto an ASCII letter
    // makes no version code: "Eß0" is not "ESS0", "ı" is not "I".
    EXPECT_EQ(parseFirmwareVersion(QStringLiteral(u"E\u00DF0")), std::nullopt);
    EXPECT_EQ(parseFirmwareVersion(QStringLiteral(u"S9\u01311")), std::nullopt);
    EXPECT_EQ(parseFirmwareVersion(QStringLiteral(u"\uFB00A1")), std::nullopt);
    EXPECT_TRUE(isSameFirmwareVersion(QStringLiteral("S9A1 "), QStringLiteral("s9a1")));
    EXPECT_FALSE(isSameFirmwareVersion(QStringLiteral(u"E\u00DF0"), QStringLiteral("ESS0")));
    EXPECT_TRUE(isFirmwareVersionOlderThan(QStringLiteral("9ZZZ"), QStringLiteral("A000")));
    EXPECT_FALSE(isFirmwareVersionOlderThan(QStringLiteral("E100"), QStringLiteral("D9ZZ")));
    EXPECT_FALSE(isFirmwareVersionOlderThan(QStringLiteral("a1b2"), QStringLiteral("A1B2")));
}

// ---- image download ---------------------------------------------------------

TEST(FirmwareDownload, VerifiedImageIsCachedAndReused)
{
    test::FirmwareHost host;
    FirmwareDriveEntry entry = host.imageEntry("LTO9_S9B0_sas_hh.fmrz", host.image());
    const auto path = QCoro::waitFor(host.service->downloadFirmware(entry));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, FirmwareManifestService::firmwareCacheFolder() + QStringLiteral("/LTO9_S9B0_sas_hh.fmrz"));
    EXPECT_EQ(fileBytes(*path), host.image());
    EXPECT_EQ(host.printed.last(),
              QStringLiteral("[FirmwareManifest] download complete, SHA-256 verified: LTO9_S9B0_sas_hh.fmrz"));
    // Again, with the digest in upper case: a cache hit without the network.
    host.server.clearRequestLog();
    entry.firmware.sha256 = entry.firmware.sha256.toUpper();
    EXPECT_EQ(QCoro::waitFor(host.service->downloadFirmware(entry)), path);
    EXPECT_TRUE(host.server.requestLog().empty());
    EXPECT_EQ(host.printed.last(), QStringLiteral("[FirmwareManifest] firmware cache hit: LTO9_S9B0_sas_hh.fmrz"));
    // A cached copy that no longer matches is replaced.
    writeBytes(*path, "corrupted");
    EXPECT_EQ(QCoro::waitFor(host.service->downloadFirmware(entry)), path);
    EXPECT_EQ(host.server.requestLog().size(), 1u);
    EXPECT_EQ(fileBytes(*path), host.image());
}

TEST(FirmwareDownload, FailuresLeaveNothingInTheCache)
{
    test::FirmwareHost host;
    const QString folder = FirmwareManifestService::firmwareCacheFolder();
    host.server.route("GET", "/elsewhere/img.fmrz", [&](const HttpRequest &) {
        return HttpResponse::redirect(302, "http://localhost:" + std::to_string(host.server.port())
                                               + "/content/zentrel2/firmware/img.fmrz");
    });
    const QByteArray image = host.image();
    host.addImage("img.fmrz", image);
    const QString base = QString::fromStdString(host.baseUrl());
    struct Case {
        const char *what;
        QString url;
        QString sha256;
        QStringList lines;
    } cases[] = {
        {"404", base + QStringLiteral("/content/zentrel2/firmware/missing.fmrz"), test::sha256Hex(image),
         {QStringLiteral("downloading missing.fmrz from 127.0.0.1"), QStringLiteral("ERROR: HTTP 404 for missing.fmrz")}},
        {"hash mismatch", base + QStringLiteral("/content/zentrel2/firmware/img.fmrz"), QString(64, u'0'),
         {QStringLiteral("downloading img.fmrz from 127.0.0.1"), QStringLiteral("ERROR: SHA-256 mismatch for img.fmrz"),
          QStringLiteral("  expected: ") + QString(64, u'0'), QStringLiteral("  actual:   ") + test::sha256Hex(image)}},
        {"empty digest never matches", base + QStringLiteral("/content/zentrel2/firmware/img.fmrz"), QString(),
         {QStringLiteral("downloading img.fmrz from 127.0.0.1"), QStringLiteral("ERROR: SHA-256 mismatch for img.fmrz"),
          QStringLiteral("  expected: "), QStringLiteral("  actual:   ") + test::sha256Hex(image)}},
        {"plain HTTP to another host", QStringLiteral("http://firmware.example.com/img.fmrz"), test::sha256Hex(image),
         {QStringLiteral("downloading img.fmrz from firmware.example.com"),
          QStringLiteral("ERROR: download failed for img.fmrz: only HTTPS is accepted (plain HTTP only from this "
                         "computer)")}},
        {"no host", QStringLiteral("file:///tmp/img.fmrz"), test::sha256Hex(image),
         {QStringLiteral("downloading img.fmrz from ?"),
          QStringLiteral("ERROR: download failed for img.fmrz: only HTTPS is accepted (plain HTTP only from this "
                         "computer)")}},
        {"invalid URL", QStringLiteral("http://[bad"), test::sha256Hex(image),
         {QStringLiteral("ERROR: invalid firmware URL: http://[bad")}},
    };
    for (const auto &c : cases) {
        host.printed.clear();
        FirmwareDriveEntry entry = host.imageEntry("x", image);
        entry.firmware.url = c.url;
        entry.firmware.sha256 = c.sha256;
        EXPECT_EQ(QCoro::waitFor(host.service->downloadFirmware(entry)), std::nullopt) << c.what;
        QStringList expected;
        for (const QString &l : c.lines)
            expected << QStringLiteral("[FirmwareManifest] ") + l;
        EXPECT_EQ(host.printed, expected) << c.what;
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.what;
    }
    // A redirect to another host is not followed.
    host.printed.clear();
    host.server.clearRequestLog();
    FirmwareDriveEntry entry = host.imageEntry("x", image);
    entry.firmware.url = base + QStringLiteral("/elsewhere/img.fmrz");
    EXPECT_EQ(QCoro::waitFor(host.service->downloadFirmware(entry)), std::nullopt);
    EXPECT_FALSE(host.requested("/content/zentrel2/firmware/img.fmrz"));
    ASSERT_EQ(host.printed.size(), 2);
    EXPECT_TRUE(host.printed.at(1).startsWith(QStringLiteral("[FirmwareManifest] ERROR: "))) << host.printed.at(1).toStdString();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(FirmwareDownload, FileNameFromTheUrlIsMadeSafe)
{
    test::FirmwareHost host;
    const QByteArray image = host.image();
    host.server.routePrefix("GET", "/evil/", [&](const HttpRequest &) {
        return HttpResponse::text(200, image.toStdString(), "application/octet-stream");
    });
    FirmwareDriveEntry entry = host.imageEntry("x", image);
    entry.firmware.url = QString::fromStdString(host.baseUrl()) + QStringLiteral("/evil/..%2F..%2Fescape.fmrz");
    const auto path = QCoro::waitFor(host.service->downloadFirmware(entry));
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).absolutePath(), FirmwareManifestService::firmwareCacheFolder());
    EXPECT_FALSE(QFileInfo(*path).fileName().contains(u'/'));
}

TEST(FirmwareDownload, DigestHexStrings)
{
    const QByteArray digest = QByteArray::fromHex("00ff10ab");
    EXPECT_EQ(digestHexStrings(digest), (QStringList{"00", "ff", "10", "ab"}));
}
