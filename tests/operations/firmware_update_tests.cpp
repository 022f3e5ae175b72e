// The firmware operations of the controller against the simulated chassis,
// the stand-in ITDT and a firmware host on 127.0.0.1: the check, the banners,
// the confirmed download and install, the file picker and the upgrade with
// its exit-status classification and iSCSI reconnection.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTime>
#include <QSignalSpy>
#include <fstream>

#include "app/drive_manager.h"
#include "app/timing.h"
#include "device/user_settings.h"
#include "support/silent_hosts.h"
#include "firmware_test_support.h"
#include "operations_test_support.h"
#include "platform/paths.h"
#include "tools/runner_timings.h"

using namespace korvane;

namespace {

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeScript(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The demo chassis with its controller after a scan, the shared manifest
// service pointed at the test's firmware host.
struct FirmwareFlow {
    test::FirmwareHost host{"demo"};
    QString base = QString::fromStdString(host.env.root());
    LogManager log{test::logEnvironment(base)};
    std::unique_ptr<DriveManager> manager;
    QStringList printed;
    Timing savedTiming = timing();

    FirmwareFlow()
    {
        FirmwareManifestService &shared = FirmwareManifestService::shared();
        QCoro::waitFor(shared.clearCache());
        shared.setOutputForTesting([this](const QString &line) { printed << line; });
        host.serveOffer(QStringLiteral("ULTRIUM-HH9"), QStringLiteral("S9B0"), QStringLiteral("LTO9_S9B0_sas_hh.fmrz"));
        manager = std::make_unique<DriveManager>(log);
        QCoro::waitFor(manager->scanForDrives());
    }
    ~FirmwareFlow()
    {
        timing() = savedTiming;
        FirmwareManifestService::shared().setOutputForTesting({});
    }

    TapeDriveRef drive(int index) const { return manager->drives().at(index); }
    // The drive's status as the scan stores it.
    void checkStatusOf(int index)
    {
        const TapeDriveRef d = drive(index);
        d->setFirmwareCheckStatus(QCoro::waitFor(
            FirmwareManifestService::shared().firmwareStatus(d->productID(), d->firmwareRevision())));
    }
    QStringList messages() const
    {
        QStringList texts;
        for (const LogEntry &e : log.entries())
            texts << logLevelText(e.level) + u' ' + e.message;
        return texts;
    }
    QStringList messagesFrom(const QString &first) const
    {
        const QStringList all = messages();
        const auto at = all.indexOf(first);
        return at < 0 ? QStringList() : all.mid(at);
    }
    QString toolCalls() const { return readAll(QString::fromStdString(host.env.simDir()) + QStringLiteral("/tool-calls.log")); }
    QString itdtPath() const { return QString::fromStdString(host.env.toolRoot()) + QStringLiteral("/usr/local/bin/itdt-base/itdt"); }
    // ITDT whose ucode prints a line and ends as `ucodeBody` says; its scan is
    // the stand-in's.
    void replaceUcode(const QString &ucodeBody)
    {
        const QString real = QFileInfo(itdtPath()).absolutePath() + QStringLiteral("/real/itdt");
        QDir().mkpath(QFileInfo(real).absolutePath());
        if (!QFileInfo::exists(real)) {
            ASSERT_TRUE(QFile::rename(itdtPath(), real));
        }
        writeScript(itdtPath(), QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = ucode ]; then\n"
                                               "    echo 'Downloading microcode ... 100%'\n    ")
                                    + ucodeBody + QStringLiteral("\n  fi\ndone\nexec ") + real + QStringLiteral(" \"$@\"\n"));
    }
};

}  // namespace

TEST(FirmwareUpdateFlow, CheckConfirmDownloadFlashRescan)
{
    FirmwareFlow f;
    ASSERT_GE(f.manager->drives().size(), 3);
    ASSERT_EQ(f.drive(0)->firmwareRevision(), QStringLiteral("S9A1"));
    // The scan asked the manifest service for every drive.
    EXPECT_EQ(f.drive(0)->firmwareCheckStatus().kind, FirmwareCheckStatus::Kind::updateAvailable);
    EXPECT_EQ(f.drive(0)->firmwareLatestVersion(), QStringLiteral("S9B0"));
    EXPECT_EQ(f.drive(1)->firmwareCheckStatus(), FirmwareCheckStatus::driveNotInManifest());
    f.manager->setSelectedDriveIndex(0);
    EXPECT_TRUE(f.manager->canUpgradeFirmware());

    // The banner of the drive with an update; the check reads no manifest.
    const auto banners = f.manager->firmwareBannerDrives();
    ASSERT_EQ(banners.size(), 1);
    EXPECT_EQ(banners.first().first, 0);
    f.host.server.clearRequestLog();
    QCoro::waitFor(f.manager->checkFirmware());
    EXPECT_TRUE(f.host.server.requestLog().empty());
    ASSERT_TRUE(f.manager->pendingFirmwareUpdate());
    EXPECT_EQ(f.manager->pendingFirmwareUpdate()->kind, FirmwareCheckStatus::Kind::updateAvailable);
    EXPECT_FALSE(f.manager->isFirmwareChecking());

    // "Download & Install".
    QCoro::waitFor(f.manager->downloadAndInstallPendingFirmware());
    EXPECT_FALSE(f.manager->pendingFirmwareUpdate());
    EXPECT_FALSE(f.manager->isFirmwareChecking());
    EXPECT_EQ(f.manager->firmwareDownloadError(), std::nullopt);
    EXPECT_EQ(f.manager->firmwareStatusLabel(), QStringLiteral(u"Installing firmware…"));
    ASSERT_TRUE(f.manager->showFirmwareUpgradeResults());
    EXPECT_TRUE(f.manager->firmwareUpgradeNeedsScan());
    EXPECT_EQ(f.manager->firmwareUpgradeSummary(),
              QStringLiteral("Drive: 10WT019000\nPrevious firmware: S9A1\n\nClick \"Scan for Drives\" to confirm the "
                             "new firmware version."));
    ASSERT_TRUE(f.manager->firmwareUpgradeResultsDir());
    EXPECT_TRUE(f.manager->firmwareUpgradeResultsDir()->startsWith(f.base + QStringLiteral("/state/KorvaneZentrel2/FirmwareUpgrade/10WT019000_")));
    EXPECT_TRUE(QFile::exists(*f.manager->firmwareUpgradeResultsDir() + QStringLiteral("/ucode.blz")));
    EXPECT_EQ(f.manager->state(), AppState::idle());
    EXPECT_FALSE(f.drive(0)->isBusy());
    const QString image = FirmwareManifestService::firmwareCacheFolder() + QStringLiteral("/LTO9_S9B0_sas_hh.fmrz");
    EXPECT_TRUE(f.toolCalls().contains(QStringLiteral("ucode\t") + image)) << f.toolCalls().toStdString();

    const QStringList lines = f.messagesFrom(QStringLiteral(u"INFO Firmware: using scan result for ULTRIUM-HH9 — S9A1 → S9B0"));
    const QStringList expectedStart = {
        QStringLiteral(u"INFO Firmware: using scan result for ULTRIUM-HH9 — S9A1 → S9B0"),
        QStringLiteral(u"INFO Firmware: downloading LTO-9 Half-Height SAS (2 MB)…"),
        QStringLiteral("INFO Firmware: download complete, SHA-256 verified."),
        QStringLiteral("INFO Firmware Upgrade: starting on Korvane LTO9 HH (S/N: 10WT019000)..."),
        QStringLiteral("INFO   Firmware file: LTO9_S9B0_sas_hh.fmrz"),
        QStringLiteral("INFO   Current firmware: S9A1"),
        QStringLiteral("INFO   Running fresh device scan to resolve tape address..."),
    };
    ASSERT_GE(lines.size(), expectedStart.size());
    EXPECT_EQ(lines.mid(0, expectedStart.size()), expectedStart);
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO   itdt: Downloading microcode ... 100%")));
    EXPECT_TRUE(lines.contains(QStringLiteral("OK   Firmware update completed (exit 0).")));
    EXPECT_EQ(f.printed.last(),
              QStringLiteral("[FirmwareManifest] download complete, SHA-256 verified: LTO9_S9B0_sas_hh.fmrz"));

    // The rescan reads the new revision.
    QCoro::waitFor(f.manager->scanForDrives());
    EXPECT_EQ(f.drive(0)->firmwareRevision(), QStringLiteral("S9B0"));
    EXPECT_EQ(f.drive(0)->firmwareCheckStatus(), FirmwareCheckStatus::upToDate(QStringLiteral("S9B0")));
    EXPECT_TRUE(f.manager->firmwareBannerDrives().isEmpty());
}

TEST(FirmwareUpdateFlow, CheckWithoutAnUpdateOpensThePicker)
{
    FirmwareFlow f;
    QSignalSpy picker(f.manager.get(), &DriveManager::firmwareFilePickerRequested);

    // No drive selected: nothing at all.
    f.manager->setSelectedDriveIndex(std::nullopt);
    QCoro::waitFor(f.manager->checkFirmware());
    EXPECT_FALSE(f.manager->pendingFirmwareUpdate());
    EXPECT_EQ(picker.count(), 0);
    EXPECT_EQ(f.manager->firmwareStatusLabel(), QStringLiteral(u"Checking firmware…"));

    // Scanned while offline: fetched again, still offline, the picker opens.
    f.manager->setSelectedDriveIndex(2);
    f.drive(2)->setFirmwareCheckStatus(FirmwareCheckStatus::manifestUnavailable());
    QCoro::waitFor(FirmwareManifestService::shared().clearCache());  // the scan cached the manifest
    f.host.setOffline(true);
    QCoro::waitFor(f.manager->checkFirmware());
    EXPECT_EQ(f.drive(2)->firmwareCheckStatus(), FirmwareCheckStatus::manifestUnavailable());
    ASSERT_EQ(picker.count(), 1);
    EXPECT_EQ(picker.at(0).at(0).toString(), QStringLiteral("Select Firmware File"));
    EXPECT_EQ(picker.at(0).at(1).toString(), QStringLiteral("Choose a .fmrz firmware file for Korvane LTO7 HH"));
    // Why the host gave none is logged as the scan logs it.
    const QStringList offline = f.messages().mid(f.messages().size() - 3);
    ASSERT_EQ(offline.size(), 3);
    EXPECT_EQ(offline.at(0), QStringLiteral(u"INFO Firmware: scan result unavailable, fetching manifest for ULTRIUM-HH7…"));
    EXPECT_TRUE(offline.at(1).startsWith(QStringLiteral("WARN   Firmware manifest host ") + f.host.baseUrl().c_str()))
        << offline.at(1).toStdString();
    EXPECT_TRUE(offline.at(1).endsWith(QStringLiteral(u" — firmware status unavailable.")));
    EXPECT_EQ(offline.at(2), QStringLiteral(u"INFO Firmware: manifest unavailable — opening file picker."));

    // Every other status: one line and the picker.
    struct Case {
        FirmwareCheckStatus status;
        QString line;
    } cases[] = {
        {FirmwareCheckStatus::upToDate(QStringLiteral("H991")),
         QStringLiteral(u"INFO Firmware: up to date (H991) — opening file picker for manual override.")},
        {FirmwareCheckStatus::aheadOfManifest(QStringLiteral("H992"), QStringLiteral("H991")),
         QStringLiteral(u"INFO Firmware: H992 ahead of manifest (H991) — opening file picker.")},
        {FirmwareCheckStatus::unknownVersion(QStringLiteral("H99-"), QStringLiteral("H991")),
         QStringLiteral(u"INFO Firmware: unrecognised version string — opening file picker.")},
        {FirmwareCheckStatus::driveNotInManifest(),
         QStringLiteral(u"INFO Firmware: drive not in manifest — opening file picker.")},
    };
    for (const auto &c : cases) {
        const int before = picker.count();
        f.drive(2)->setFirmwareCheckStatus(c.status);
        QCoro::waitFor(f.manager->checkFirmware());
        EXPECT_EQ(f.messages().last(), c.line);
        EXPECT_EQ(picker.count(), before + 1);
        EXPECT_FALSE(f.manager->pendingFirmwareUpdate());
    }

    // The picker's answer: cancel changes nothing, a file opens the sheet.
    f.manager->firmwarePickerCompletion(std::nullopt);
    EXPECT_FALSE(f.manager->showFirmwareUpgradeSheet());
    EXPECT_EQ(f.manager->pendingFirmwareURL(), std::nullopt);
    f.manager->firmwarePickerCompletion(QStringLiteral("/tmp/LTO7_H992_sas_hh.fmrz"));
    EXPECT_TRUE(f.manager->showFirmwareUpgradeSheet());
    EXPECT_EQ(f.manager->pendingFirmwareURL(), QStringLiteral("/tmp/LTO7_H992_sas_hh.fmrz"));
}

TEST(FirmwareUpdateFlow, BannersAndDismissal)
{
    FirmwareFlow f;
    const FirmwareDriveEntry entry = f.host.imageEntry(QStringLiteral("x.fmrz"), f.host.image());
    for (int i : {0, 2})
        f.drive(i)->setFirmwareCheckStatus(
            FirmwareCheckStatus::updateAvailable(QStringLiteral("S9A1"), QStringLiteral("S9B0"), entry));
    ASSERT_EQ(f.manager->firmwareBannerDrives().size(), 2);
    f.manager->dismissFirmwareBanner(f.drive(0)->serialNumber(), QStringLiteral("S9B0"));
    const auto banners = f.manager->firmwareBannerDrives();
    ASSERT_EQ(banners.size(), 1);
    EXPECT_EQ(banners.first().first, 2);
    EXPECT_EQ(f.manager->firmwareBannerEntry(0, f.drive(0)), std::nullopt);
    // A newer latest version is a new banner.
    f.drive(0)->setFirmwareCheckStatus(
        FirmwareCheckStatus::updateAvailable(QStringLiteral("S9A1"), QStringLiteral("S9C0"), entry));
    EXPECT_EQ(f.manager->firmwareBannerDrives().size(), 2);
}

TEST(FirmwareUpdateFlow, DownloadFailuresAndRefusals)
{
    FirmwareFlow f;
    f.manager->setSelectedDriveIndex(0);
    // Nothing pending, or another case: nothing happens.
    QCoro::waitFor(f.manager->downloadAndInstallPendingFirmware());
    f.manager->setPendingFirmwareUpdate(FirmwareCheckStatus::upToDate(QStringLiteral("S9A1")));
    QCoro::waitFor(f.manager->downloadAndInstallPendingFirmware());
    EXPECT_TRUE(f.manager->pendingFirmwareUpdate());
    EXPECT_FALSE(f.manager->isFirmwareChecking());

    // A download that fails: the error text, the confirmation does not return.
    FirmwareDriveEntry broken = f.host.imageEntry(QStringLiteral("LTO9_S9B9_sas_hh.fmrz"), f.host.image());
    broken.firmware.sha256 = QString(64, u'f');
    broken.firmware.sizeBytes = 5 * 1048576 - 1;
    f.drive(0)->setFirmwareCheckStatus(
        FirmwareCheckStatus::updateAvailable(QStringLiteral("S9A1"), QStringLiteral("S9B0"), broken));
    QCoro::waitFor(f.manager->checkFirmware());
    QCoro::waitFor(f.manager->downloadAndInstallPendingFirmware());
    EXPECT_EQ(f.manager->firmwareStatusLabel(), QStringLiteral(u"Downloading firmware (4 MB)…"));
    EXPECT_EQ(f.manager->firmwareDownloadError(),
              QStringLiteral("Could not download firmware for LTO-9 Half-Height SAS. Check your internet connection "
                             "and try again, or choose a file manually."));
    EXPECT_EQ(f.messages().mid(f.messages().size() - 3),
              (QStringList{QStringLiteral(u"INFO Firmware: downloading LTO-9 Half-Height SAS (4 MB)…"),
                           QStringLiteral("ERROR Firmware: download failed."),
                           QStringLiteral("ERROR   Firmware image ") + broken.firmware.url
                               + QStringLiteral(": SHA-256 mismatch (expected ") + QString(64, u'f')
                               + QStringLiteral(", actual ") + test::sha256Hex(f.host.image()) + QStringLiteral(").")}));
    EXPECT_FALSE(f.manager->pendingFirmwareUpdate());
    EXPECT_FALSE(f.manager->isFirmwareChecking());

    // The selection moved to another drive between the offer and the flash:
    // nothing is flashed.
    f.checkStatusOf(0);
    QCoro::waitFor(f.manager->checkFirmware());
    ASSERT_TRUE(f.manager->pendingFirmwareUpdate());
    f.manager->setSelectedDriveIndex(1);
    QCoro::waitFor(f.manager->downloadAndInstallPendingFirmware());
    EXPECT_TRUE(f.manager->showOperationFailure());
    EXPECT_EQ(f.manager->operationFailureMessage(),
              QStringLiteral("The drive changed since the update was offered. Scan again, then retry."));
    EXPECT_FALSE(f.toolCalls().contains(QStringLiteral("ucode")));
    EXPECT_FALSE(f.manager->showFirmwareUpgradeResults());

    // A mounted tape: refused before anything else, the drive not marked busy.
    f.manager->setSelectedDriveIndex(0);
    f.drive(0)->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/ARCHIVE")));
    EXPECT_FALSE(f.manager->canUpgradeFirmware());
    QCoro::waitFor(f.manager->upgradeFirmware(QStringLiteral("/tmp/x.fmrz")));
    EXPECT_EQ(f.messages().last(),
              QStringLiteral(u"ERROR Firmware Upgrade: tape is mounted — unmount before upgrading firmware."));
    EXPECT_FALSE(f.drive(0)->isBusy());
    // No selection.
    f.manager->setSelectedDriveIndex(std::nullopt);
    QCoro::waitFor(f.manager->upgradeFirmware(QStringLiteral("/tmp/x.fmrz")));
    EXPECT_EQ(f.messages().last(), QStringLiteral("WARN Firmware Upgrade: no drive selected."));
    EXPECT_FALSE(f.toolCalls().contains(QStringLiteral("ucode")));
}

// A failed image download names the image's address and why it failed in the
// session log, beside the alert text.
TEST(FirmwareUpdateFlow, FailedDownloadLogsTheAddressAndTheReason)
{
    FirmwareFlow f;
    f.manager->setSelectedDriveIndex(0);
    const QByteArray image = f.host.image();
    const QString base = QString::fromStdString(f.host.baseUrl());
    QString closed;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        closed = QStringLiteral("http://127.0.0.1:%1").arg(gone.serverPort());
    }
    test::SilentHost silent;
    timing().firmwareTransferTimeout = std::chrono::milliseconds(300);
    struct Case {
        const char *what;
        QString url;
        QString sha256;
        QString reason;
    } cases[] = {
        {"HTTP status", base + QStringLiteral("/content/zentrel2/firmware/missing.fmrz"), test::sha256Hex(image),
         QStringLiteral("HTTP 404")},
        {"refused", closed + QStringLiteral("/content/zentrel2/firmware/img.fmrz"), test::sha256Hex(image),
         QStringLiteral("connection refused")},
        {"timed out", silent.url() + QStringLiteral("/content/zentrel2/firmware/img.fmrz"), test::sha256Hex(image),
         QStringLiteral("timed out: the host did not answer within 0.3 s")},
        {"digest mismatch", base + QStringLiteral("/content/zentrel2/firmware/img.fmrz"), QString(64, u'0'),
         QStringLiteral("SHA-256 mismatch (expected ") + QString(64, u'0') + QStringLiteral(", actual ")
             + test::sha256Hex(image) + u')'},
    };
    for (const auto &c : cases) {
        FirmwareDriveEntry entry = f.host.imageEntry(QStringLiteral("img.fmrz"), image);
        entry.firmware.url = c.url;
        entry.firmware.sha256 = c.sha256;
        f.manager->setPendingFirmwareUpdate(
            FirmwareCheckStatus::updateAvailable(QStringLiteral("S9A1"), QStringLiteral("S9B0"), entry));
        QCoro::waitFor(f.manager->downloadAndInstallPendingFirmware());
        EXPECT_EQ(f.messages().mid(f.messages().size() - 2),
                  (QStringList{QStringLiteral("ERROR Firmware: download failed."),
                               QStringLiteral("ERROR   Firmware image ") + c.url + QStringLiteral(": ") + c.reason
                                   + u'.'}))
            << c.what;
        EXPECT_EQ(f.manager->firmwareDownloadError(),
                  QStringLiteral("Could not download firmware for LTO-9 Half-Height SAS. Check your internet "
                                 "connection and try again, or choose a file manually."))
            << c.what;
        EXPECT_FALSE(f.toolCalls().contains(QStringLiteral("ucode"))) << c.what;
    }
}

// An image address with a user and a password, valid or not: the password
// appears neither in the service's printed lines nor in the session log,
// which names the address without its user information.
TEST(FirmwareUpdateFlow, APasswordInTheImageAddressIsNeverPrintedOrLogged)
{
    FirmwareFlow f;
    f.manager->setSelectedDriveIndex(0);
    const QByteArray image = f.host.image();
    const QString port = QString::number(f.host.server.port());
    QString closed;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        closed = QString::number(gone.serverPort());
    }
    const QString path = QStringLiteral("/content/zentrel2/firmware/");
    const QString https = QStringLiteral("only HTTPS is accepted (plain HTTP only from this computer)");
    const QString invalid = QStringLiteral("not a valid address");
    struct Case {
        QString url;
        QString logged;
        QString reason;
    } cases[] = {
        {QStringLiteral("http://keeper:s3cretpw@127.0.0.1:") + port + path + QStringLiteral("missing.fmrz"),
         QStringLiteral("http://127.0.0.1:") + port + path + QStringLiteral("missing.fmrz"), QStringLiteral("HTTP 404")},
        {QStringLiteral("http://keeper:s3cretpw@127.0.0.1:") + closed + path + QStringLiteral("img.fmrz"),
         QStringLiteral("http://127.0.0.1:") + closed + path + QStringLiteral("img.fmrz"),
         QStringLiteral("connection refused")},
        {QStringLiteral("http://keeper:s3cretpw@firmware.example.com/img.fmrz"),
         QStringLiteral("http://firmware.example.com/img.fmrz"), https},
        {QStringLiteral("http://keeper:s3cretpw@[bad/img.fmrz"), QStringLiteral(u"http://…@[bad/img.fmrz"), invalid},
        // Not valid: what lies after the last "@" is shown, which may be
        // less than the address itself would need; "…@" says something is left
        // out, so no host the address does not name is shown as its host.
        {QStringLiteral("https://keeper:s3cretpw@firmware.example.com:99999/img.fmrz?a=b@c"),
         QStringLiteral(u"https://…@c"), invalid},
        {QStringLiteral("https://keeper:s3c@s3cretpw@bad host"), QStringLiteral(u"https://…@bad host"), invalid},
        {QStringLiteral("https://:s3cretpw@[bad"), QStringLiteral(u"https://…@[bad"), invalid},
        // A "/", "#" or "?" in the password ends the authority before the "@".
        {QStringLiteral("http://keeper:s3c/retpw@host/fw.fmrz"), QStringLiteral(u"http://…@host/fw.fmrz"), invalid},
        {QStringLiteral("http://keeper:s3c#retpw@host/fw.fmrz"), QStringLiteral(u"http://…@host/fw.fmrz"), invalid},
        {QStringLiteral("http://keeper:s3c?retpw@host/fw.fmrz"), QStringLiteral(u"http://…@host/fw.fmrz"), invalid},
        // Slashes missing, one too many, backslashes, no scheme at all.
        {QStringLiteral("http//keeper:s3cretpw@host/fw.fmrz"), QStringLiteral(u"…@host/fw.fmrz"), invalid},
        {QStringLiteral("http:/keeper:s3cretpw@host/fw.fmrz"), QStringLiteral(u"http:/…@host/fw.fmrz"), https},
        {QStringLiteral("https:///keeper:s3cretpw@host/fw.fmrz"), QStringLiteral(u"https:///…@host/fw.fmrz"), https},
        {QStringLiteral("keeper:s3cretpw@host/fw.fmrz"), QStringLiteral(u"…@host/fw.fmrz"), https},
        {QStringLiteral("http:\\\\keeper:s3cretpw@host\\fw.fmrz"), QStringLiteral(u"http:\\\\…@host\\fw.fmrz"), invalid},
        // A user name "#" or "?": the rest is a fragment or a query of a
        // valid address without a host.
        {QStringLiteral("https://#:s3cretpw@host/fw.fmrz"), QStringLiteral(u"https://…@host/fw.fmrz"), https},
        {QStringLiteral("https://?:s3cretpw@host/fw.fmrz"), QStringLiteral(u"https://…@host/fw.fmrz"), https},
        // An ordinary address is shown whole.
        {QStringLiteral("https://127.0.0.1:") + closed + path + QStringLiteral("img.fmrz"),
         QStringLiteral("https://127.0.0.1:") + closed + path + QStringLiteral("img.fmrz"),
         QStringLiteral("connection refused")},
        // An "@" in the query or the path of an ordinary address: the host
        // shown is never one the address does not name.
        {QStringLiteral("https://127.0.0.1:") + closed + QStringLiteral("/fw.fmrz?sig=a@b"),
         QStringLiteral(u"https://…@b"), QStringLiteral("connection refused")},
        {QStringLiteral("https://127.0.0.1:") + closed + QStringLiteral("/fw/@latest/fw.fmrz"),
         QStringLiteral(u"https://…@latest/fw.fmrz"), QStringLiteral("connection refused")},
    };
    for (const auto &c : cases) {
        f.printed.clear();
        FirmwareDriveEntry entry = f.host.imageEntry(QStringLiteral("img.fmrz"), image);
        entry.firmware.url = c.url;
        f.manager->setPendingFirmwareUpdate(
            FirmwareCheckStatus::updateAvailable(QStringLiteral("S9A1"), QStringLiteral("S9B0"), entry));
        QCoro::waitFor(f.manager->downloadAndInstallPendingFirmware());
        EXPECT_EQ(f.messages().last().toStdString(),
                  (QStringLiteral("ERROR   Firmware image ") + c.logged + QStringLiteral(": ") + c.reason + u'.')
                      .toStdString())
            << c.url.toStdString();
        if (c.reason == invalid)
            EXPECT_EQ(f.printed.join(u'\n').toStdString(),
                      (QStringLiteral("[FirmwareManifest] ERROR: invalid firmware URL: ") + c.logged).toStdString())
                << c.url.toStdString();
        else
            EXPECT_FALSE(f.printed.isEmpty()) << c.url.toStdString();
        for (const QString &line : f.printed + f.messages())
            for (const char *piece : {"s3cretpw", "s3c", "retpw"})
                EXPECT_FALSE(line.contains(QLatin1String(piece))) << c.url.toStdString() << ": " << line.toStdString();
    }
}

// Upgrade Firmware on a drive without a firmware status, while the manifest
// host is in its retry pause: nothing is sent, and the log says the host is
// paused and until when, worded as the scan's warning.
TEST(FirmwareUpdateFlow, CheckDuringTheHostsRetryPauseSaysUntilWhen)
{
    FirmwareFlow f;
    timing().firmwareTransferTimeout = std::chrono::milliseconds(300);
    test::SilentHost silent;
    userSettings().setValue(QStringLiteral("firmwareManifestHost"), silent.url());
    f.manager->setSelectedDriveIndex(2);
    f.drive(2)->setFirmwareCheckStatus(FirmwareCheckStatus::manifestUnavailable());

    // The first check asks the host, which does not answer.
    QCoro::waitFor(f.manager->checkFirmware());
    EXPECT_EQ(silent.requests(), 2);
    const QString unanswered = QStringLiteral("Firmware manifest host ") + silent.url()
                               + QStringLiteral(" did not answer within 0.3 s");
    EXPECT_EQ(f.messages().mid(f.messages().size() - 2),
              (QStringList{QStringLiteral(u"WARN   ") + unanswered + QStringLiteral(u" — firmware status unavailable."),
                           QStringLiteral(u"INFO Firmware: manifest unavailable — opening file picker.")}));

    // The next one, within the pause: nothing sent, the pause named.
    QCoro::waitFor(f.manager->checkFirmware());
    EXPECT_EQ(silent.requests(), 2);
    const QStringList lines = f.messages().mid(f.messages().size() - 3);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(0), QStringLiteral(u"INFO Firmware: scan result unavailable, fetching manifest for ULTRIUM-HH7…"));
    const QRegularExpression paused(QRegularExpression::escape(QStringLiteral("WARN   ") + unanswered)
                                    + QStringLiteral(" at (\\d\\d:\\d\\d:\\d\\d); not asked again before "
                                                     "(\\d\\d:\\d\\d:\\d\\d)")
                                    + QRegularExpression::escape(QStringLiteral(u" — firmware status unavailable.")));
    const auto match = paused.match(lines.at(1));
    ASSERT_TRUE(match.hasMatch()) << lines.at(1).toStdString();
    const QTime failedAt = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(failedAt.addSecs(900).toString(QStringLiteral("HH:mm:ss")), match.captured(2));
    EXPECT_EQ(lines.at(2), QStringLiteral(u"INFO Firmware: manifest unavailable — opening file picker."));
    EXPECT_EQ(f.drive(2)->firmwareCheckStatus(), FirmwareCheckStatus::manifestUnavailable());
}

TEST(FirmwareUpdateFlow, ExitStatusClassification)
{
    FirmwareFlow f;
    f.manager->setSelectedDriveIndex(0);
    const QString file = QString::fromStdString(test::writeTempFile(f.host.env.root(), "LTO9_S9B0_sas_hh.fmrz", "fw"));
    const RunnerTimings savedRunner = runnerTimings();
    RunnerTimings shortRun = savedRunner;
    shortRun.firmwareDeadline = std::chrono::milliseconds(1500);
    setRunnerTimingsForTesting(shortRun);
    struct Restore {
        RunnerTimings t;
        ~Restore() { setRunnerTimingsForTesting(t); }
    } restore{savedRunner};
    struct Case {
        const char *what;
        QString ucode;
        QString logLine;
        QString summary;
        bool needsScan;
    } cases[] = {
        {"exit 60", QStringLiteral("exit 60"),
         QStringLiteral(u"WARN   itdt exited with code 60 (known Linux issue) — update likely succeeded."),
         QStringLiteral("Drive: 10WT019000\nPrevious firmware: S9A1\n\nClick \"Scan for Drives\" to confirm the new "
                        "firmware version."),
         true},
        {"exit 255", QStringLiteral("exit 255"), QStringLiteral("ERROR   Firmware update failed (exit 255)."),
         QStringLiteral("Update failed (exit code 255).\nPrevious firmware: S9A1"), false},
        {"killed", QStringLiteral("kill -9 $$"),
         QStringLiteral(u"ERROR   itdt terminated unexpectedly — firmware update may have failed."),
         QStringLiteral("itdt crashed during update.\nRe-scan to verify firmware version before using the drive."), false},
        {"time-out", QStringLiteral("sleep 30; exit 0"),
         QStringLiteral("ERROR   Firmware update timed out after 10 minutes."),
         QStringLiteral("Update timed out. Do not power off the drive.\nRe-scan to check firmware version."), false},
    };
    for (const auto &c : cases) {
        f.replaceUcode(c.ucode);
        f.manager->setFirmwareUpgradeNeedsScan(false);
        f.manager->setShowFirmwareUpgradeResults(false);
        f.manager->setActiveTestMode(DriveTestMode::runTest);
        QCoro::waitFor(f.manager->upgradeFirmware(file));
        EXPECT_FALSE(f.manager->activeTestMode()) << c.what;
        EXPECT_TRUE(f.messages().contains(c.logLine)) << c.what << "\n" << f.messages().join(u'\n').toStdString();
        EXPECT_EQ(f.manager->firmwareUpgradeSummary(), c.summary) << c.what;
        EXPECT_EQ(f.manager->firmwareUpgradeNeedsScan(), c.needsScan) << c.what;
        EXPECT_TRUE(f.manager->showFirmwareUpgradeResults()) << c.what;
        EXPECT_EQ(f.manager->state(), AppState::idle()) << c.what;
        EXPECT_FALSE(f.drive(0)->isBusy()) << c.what;
    }
}

TEST(FirmwareUpdateFlow, AResultFolderThatCannotBeMadeStopsTheUpgrade)
{
    FirmwareFlow f;
    f.manager->setSelectedDriveIndex(0);
    const QString file = QString::fromStdString(test::writeTempFile(f.host.env.root(), "LTO9_S9B0_sas_hh.fmrz", "fw"));
    // A file where the result folders belong (a permission cannot be denied to root).
    const QString root = QFile::decodeName(korvane::platform::logsRoot().c_str());
    ASSERT_TRUE(QDir().mkpath(root));
    QFile blocker(root + QStringLiteral("/FirmwareUpgrade"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCoro::waitFor(f.manager->upgradeFirmware(file));
    EXPECT_TRUE(f.messages().contains(QStringLiteral("ERROR   Failed to create results directory: Not a directory")))
        << f.messages().join(u'\n').toStdString();
    EXPECT_FALSE(f.messages().join(u'\n').contains(QStringLiteral("could not create")));
    EXPECT_FALSE(f.manager->showFirmwareUpgradeResults());
    EXPECT_EQ(f.manager->state(), AppState::idle());
    EXPECT_FALSE(f.drive(0)->isBusy());
}

// Upgrades started within the same second write to folders of their own:
// the folders of this minute are taken already, and neither run writes there.
TEST(FirmwareUpdateFlow, EachUpgradeHasAResultFolderOfItsOwn)
{
    FirmwareFlow f;
    f.manager->setSelectedDriveIndex(0);
    const QString file = QString::fromStdString(test::writeTempFile(f.host.env.root(), "LTO9_S9B0_sas_hh.fmrz", "fw"));
    f.replaceUcode(QStringLiteral("exit 0"));
    const QStringList taken = test::takeResultFolders(
        f.base + QStringLiteral("/state/KorvaneZentrel2/FirmwareUpgrade"), f.drive(0)->serialNumber(), 60);
    QStringList folders;
    for (int run = 0; run < 2; ++run) {
        f.manager->setFirmwareUpgradeResultsDir(std::nullopt);
        QCoro::waitFor(f.manager->upgradeFirmware(file));
        ASSERT_TRUE(f.manager->firmwareUpgradeResultsDir()) << f.messages().join(u'\n').toStdString();
        folders << *f.manager->firmwareUpgradeResultsDir();
    }
    EXPECT_NE(folders.at(0), folders.at(1));
    for (const QString &folder : folders) {
        EXPECT_FALSE(taken.contains(folder)) << folder.toStdString();
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_TRUE(f.messages().contains(QStringLiteral("INFO   Results directory: ") + folder));
    }
    EXPECT_TRUE(test::untouched(taken));
}

TEST(FirmwareUpdateFlow, NoDeviceAddressNoAlert)
{
    FirmwareFlow f;
    f.manager->setSelectedDriveIndex(0);
    f.replaceUcode(QStringLiteral("exit 0"));
    // ITDT's scan no longer lists the drive.
    f.host.env.update("drive0", [](sim::DriveState &s) { s.serial = "OTHER00001"; });
    QCoro::waitFor(f.manager->upgradeFirmware(QStringLiteral("/tmp/x.fmrz")));
    EXPECT_EQ(f.messages().last(), QStringLiteral("ERROR   Firmware Upgrade: could not resolve itdt device address."));
    EXPECT_FALSE(f.manager->showFirmwareUpgradeResults());
    EXPECT_EQ(f.manager->state(), AppState::idle());
    EXPECT_FALSE(f.drive(0)->isBusy());
}

TEST(FirmwareUpdateFlow, ISCSIReconnection)
{
    FirmwareFlow f;
    f.manager->setSelectedDriveIndex(0);
    timing().iscsiRebootWait = std::chrono::milliseconds(10);
    timing().iscsiEnumerationWait = std::chrono::milliseconds(10);
    f.replaceUcode(QStringLiteral("exit 0"));
    const QString file = QString::fromStdString(test::writeTempFile(f.host.env.root(), "LTO9_S9B0_sas_hh.fmrz", "fw"));
    const QString tool = QString::fromStdString(f.host.env.toolRoot()) + QStringLiteral("/usr/local/libexec/xtendsancli");
    const QString calls = QString::fromStdString(f.host.env.root()) + QStringLiteral("/login-calls");
    QFile::remove(tool);
    const auto run = [&] {
        const int before = int(f.messages().size());
        QCoro::waitFor(f.manager->upgradeFirmware(file));
        QStringList iscsi;
        for (const QString &m : f.messages().mid(before))
            if (m.contains(QLatin1String("iSCSI reconnection")))
                iscsi << m;
        EXPECT_TRUE(f.manager->firmwareUpgradeNeedsScan());
        EXPECT_TRUE(f.manager->firmwareUpgradeSummary().startsWith(QStringLiteral("Drive: 10WT019000\n")));
        return iscsi;
    };

    // Thunderbolt or SAS: no reconnection at all.
    EXPECT_TRUE(run().isEmpty());

    f.drive(0)->setConnectionProtocol(ConnectionProtocol::iscsi);
    // Without the tool: the hint, no wait.
    EXPECT_EQ(run(), QStringList{QStringLiteral(
                         u"WARN   iSCSI reconnection: xtendsancli not installed — reconnect the iSCSI session manually "
                         u"(ATTO Dashboard or XtendSAN), then click Scan for Drives.")});
    // The tool without the bridge's address: the wait, then the hint.
    writeScript(tool, QStringLiteral("#!/bin/sh\necho \"$@\" >> ") + calls + QStringLiteral("\nexit 0\n"));
    EXPECT_EQ(run(), (QStringList{
                         QStringLiteral(u"INFO   iSCSI reconnection: waiting 90 seconds for drive to reboot…"),
                         QStringLiteral(u"WARN   iSCSI reconnection: bridge IP unknown — reconnect the iSCSI session "
                                        u"manually, then click Scan for Drives.")}));
    // With the address: the login.
    f.drive(0)->setIscsiTargetAddress(QStringLiteral("10.0.0.7"));
    EXPECT_EQ(run(), (QStringList{
                         QStringLiteral(u"INFO   iSCSI reconnection: waiting 90 seconds for drive to reboot…"),
                         QStringLiteral("INFO   iSCSI reconnection: running xtendsancli loginTargets -address 10.0.0.7 All"),
                         QStringLiteral("INFO   iSCSI reconnection: loginTargets exit 0 (ok)"),
                         QStringLiteral(u"INFO   iSCSI reconnection: waiting 10 seconds for SCSI generic enumeration…")}));
    EXPECT_EQ(readAll(calls), QStringLiteral("loginTargets -address 10.0.0.7 All\n"));
    // A failed login leaves the success summary alone.
    writeScript(tool, QStringLiteral("#!/bin/sh\nexit 3\n"));
    EXPECT_TRUE(run().contains(
        QStringLiteral(u"INFO   iSCSI reconnection: loginTargets exit non-zero — session may need manual reconnection")));
}

// A drive behind the chassis's iSCSI bridge: the flash resets it and ends its
// iSCSI session, so the host no longer sees it; the reconnection logs in to
// the bridge through xtendsancli, and the rescan finds the drive with its new
// revision. Without the login the drive stays away until someone logs in.
TEST(FirmwareUpdateFlow, ISCSIDriveReconnectsThroughTheBridge)
{
    FirmwareFlow f;
    timing().iscsiRebootWait = std::chrono::milliseconds(10);
    timing().iscsiEnumerationWait = std::chrono::milliseconds(10);
    const auto add = test::runProcess({test::builtProgram("korvane-sim"), "add", f.host.env.simDir(), "drive3",
                                       "--generation", "9", "--target", "3", "--iscsi", "192.168.10.20"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    QCoro::waitFor(f.manager->scanForDrives());
    const auto indexOf = [&f](const QString &serial) {
        for (int i = 0; i < f.manager->drives().size(); ++i)
            if (f.drive(i)->serialNumber() == serial)
                return i;
        return -1;
    };
    int index = -1;
    for (int i = 0; i < f.manager->drives().size(); ++i)
        if (f.drive(i)->connectionProtocol() == ConnectionProtocol::iscsi)
            index = i;
    ASSERT_GE(index, 0);
    const QString serial = f.drive(index)->serialNumber();
    ASSERT_EQ(f.drive(index)->firmwareRevision(), QStringLiteral("S9A1"));
    EXPECT_EQ(f.drive(index)->iscsiTargetAddress(), QStringLiteral("192.168.10.20"));
    // The scan stored the manifest's answer: the banner shows without a check.
    EXPECT_EQ(f.drive(index)->firmwareCheckStatus().kind, FirmwareCheckStatus::Kind::updateAvailable);
    EXPECT_EQ(f.drive(index)->firmwareCheckStatus().latest, QStringLiteral("S9B0"));
    EXPECT_TRUE(f.manager->firmwareBannerEntry(index, f.drive(index)));

    // Check, confirm, download, flash, reconnection.
    f.manager->setSelectedDriveIndex(index);
    QCoro::waitFor(f.manager->checkFirmware());
    ASSERT_TRUE(f.manager->pendingFirmwareUpdate());
    const int before = int(f.messages().size());
    QCoro::waitFor(f.manager->downloadAndInstallPendingFirmware());
    const QStringList lines = f.messages().mid(before);
    for (const QString &l : lines)
        std::cout << l.toStdString() << "\n";
    EXPECT_TRUE(lines.contains(QStringLiteral("OK   Firmware update completed (exit 0).")));
    QStringList iscsi;
    for (const QString &m : lines)
        if (m.contains(QLatin1String("iSCSI reconnection")))
            iscsi << m;
    EXPECT_EQ(iscsi, (QStringList{
                         QStringLiteral(u"INFO   iSCSI reconnection: waiting 90 seconds for drive to reboot…"),
                         QStringLiteral("INFO   iSCSI reconnection: running xtendsancli loginTargets -address 192.168.10.20 All"),
                         QStringLiteral("INFO   iSCSI reconnection: loginTargets exit 0 (ok)"),
                         QStringLiteral(u"INFO   iSCSI reconnection: waiting 10 seconds for SCSI generic enumeration…")}));
    EXPECT_TRUE(f.toolCalls().contains(QStringLiteral("xtendsancli\tloginTargets\t-address\t192.168.10.20\tAll")))
        << f.toolCalls().toStdString();
    EXPECT_TRUE(f.manager->firmwareUpgradeNeedsScan());
    EXPECT_TRUE(f.manager->firmwareUpgradeSummary().startsWith(QStringLiteral("Drive: ") + serial + u'\n'));

    // The rescan finds the drive again, with the new revision, up to date.
    QCoro::waitFor(f.manager->scanForDrives());
    index = indexOf(serial);
    ASSERT_GE(index, 0);
    EXPECT_EQ(f.drive(index)->firmwareRevision(), QStringLiteral("S9B0"));
    EXPECT_EQ(f.drive(index)->connectionProtocol(), ConnectionProtocol::iscsi);
    EXPECT_EQ(f.drive(index)->firmwareCheckStatus(), FirmwareCheckStatus::upToDate(QStringLiteral("S9B0")));
    EXPECT_FALSE(f.manager->firmwareBannerEntry(index, f.drive(index)));

    // Without the initiator tool the session stays down: the hint, and the
    // rescan misses the drive until the login is made by hand.
    const QString tool = QString::fromStdString(platform::toolPath(DriveManager::kXtendsancliPath));
    const QString aside = QString::fromStdString(f.host.env.root()) + QStringLiteral("/aside/xtendsancli");
    QDir().mkpath(QFileInfo(aside).absolutePath());
    ASSERT_TRUE(QFile::rename(tool, aside));
    const QString image = QString::fromStdString(f.host.env.root()) + QStringLiteral("/LTO9_S9B1_sas_hh.fmrz");
    {
        QFile out(image);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(test::FirmwareHost::containerImage(QStringLiteral("S9B1")));
    }
    f.manager->setSelectedDriveIndex(index);
    QCoro::waitFor(f.manager->upgradeFirmware(image));
    EXPECT_TRUE(f.messages().contains(QStringLiteral(
        u"WARN   iSCSI reconnection: xtendsancli not installed — reconnect the iSCSI session manually "
        u"(ATTO Dashboard or XtendSAN), then click Scan for Drives.")));
    QCoro::waitFor(f.manager->scanForDrives());
    EXPECT_EQ(indexOf(serial), -1);
    const auto status = test::runProcess({aside.toStdString(), "listTargetsStatus", "All"});
    EXPECT_NE(status.out.find("Status: Logged Out"), std::string::npos) << status.out;
    const auto list = test::runProcess({test::builtProgram("korvane-sim"), "list", f.host.env.simDir()});
    const auto at = list.out.find("S/N " + serial.toStdString());
    ASSERT_NE(at, std::string::npos) << list.out;
    const std::string line = list.out.substr(at, list.out.find('\n', at) - at);
    EXPECT_NE(line.find(" iSCSI "), std::string::npos) << line;
    EXPECT_NE(line.find("iSCSI session logged out"), std::string::npos) << line;
    const auto login = test::runProcess({aside.toStdString(), "loginTargets", "-address", "192.168.10.20", "All"});
    EXPECT_EQ(login.exitCode, 0) << login.err;
    QCoro::waitFor(f.manager->scanForDrives());
    index = indexOf(serial);
    ASSERT_GE(index, 0);
    EXPECT_EQ(f.drive(index)->firmwareRevision(), QStringLiteral("S9B1"));
    EXPECT_EQ(f.drive(index)->firmwareCheckStatus(),
              FirmwareCheckStatus::aheadOfManifest(QStringLiteral("S9B1"), QStringLiteral("S9B0")));
}
