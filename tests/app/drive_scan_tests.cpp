// The whole drive scan on the simulated chassis (with a drive behind an iSCSI
// bridge), its carry-over on a rescan, and the reports it writes.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include "app/timing.h"
#include "device/user_settings.h"

#include "controller_fixture.h"
#include "ui/panel_values.h"
#include "support/silent_hosts.h"
#include "support/test_env.h"

using namespace korvane;
using korvane::test::Controller;

namespace {

bool hasLine(const QStringList &lines, const QString &line) { return lines.contains(line); }

}  // namespace

TEST(DriveScan, EveryStepOnTheDemoChassis)
{
    Controller c;
    DriveManager &m = *c.manager;
    ASSERT_EQ(test::runProcess({test::builtProgram("korvane-sim"), "add", c.env.simDir(), "drive3", "--generation",
                                "8", "--target", "3", "--iscsi", "192.168.10.20"})
                  .exitCode,
              0);
    QCoro::waitFor(m.scanForDrives());
    ASSERT_EQ(m.drives().size(), 4);
    const QStringList traces = c.traceLines();
    const QStringList entries = c.entryTexts();
    for (const QString &t : traces)
        std::cout << "[SCSI] " << t.toStdString() << "\n";
    for (const QString &e : entries)
        std::cout << e.toStdString() << "\n";

    // ITDT indexes.
    EXPECT_TRUE(hasLine(traces, QStringLiteral("Scan: running itdt scan to establish ltfsDeviceIndex for all drives")));
    EXPECT_TRUE(hasLine(entries, QStringLiteral(u"INFO   Device index: S/N:10WT018001 → devname 1 (SCSI target:1 HBTL:H1-B0-T1-L0)")));
    EXPECT_EQ(m.drives().at(1)->ltfsDeviceIndex(), 1);
    EXPECT_EQ(m.drives().at(1)->hbaIndex(), 1);
    // Vital product data through korvane-ltocheck, its drive found by serial number.
    EXPECT_TRUE(hasLine(traces, QStringLiteral("ITD VPD ULTRIUM-TD8: P/N=38L7468")));
    EXPECT_TRUE(hasLine(traces, QStringLiteral("korvane-ltocheck drive for S/N:10WT018001: 1 (by serial number from korvane-ltocheck scan)")));
    // The drive reports its build date as MMDDYYYY; the drive panel reads it so.
    EXPECT_EQ(m.drives().at(0)->driveMfgDate(), QStringLiteral("06142023"));
    EXPECT_EQ(DriveInfoSheetValues::mfgDateText(*m.drives().at(0)->driveMfgDate()), QStringLiteral("14 Jun 2023"));
    // The demo's LTO-9 tape is healthy on first sight: no retries, no "Attention".
    ASSERT_TRUE(m.drives().at(0)->healthData().has_value());
    EXPECT_EQ(m.drives().at(0)->healthData()->lifetimeWriteRetries, std::optional<std::uint64_t>(0));
    EXPECT_EQ(m.drives().at(0)->healthData()->lifetimeReadRetries, std::optional<std::uint64_t>(0));
    EXPECT_EQ(TapeMetricPanelValues::healthVerdict(*m.drives().at(0)),
              (Verdict{QStringLiteral("Healthy"), PanelColor::green()}));
    // Firmware lines (one per drive; the manifest is not reachable here).
    EXPECT_EQ(entries.filter(QStringLiteral("FW: S/N:")).size(), 4);
    // Topology and the three connection protocols.
    EXPECT_TRUE(hasLine(traces, QStringLiteral("SAS connectivity: matched 3 domain(s) from system_profiler")));
    EXPECT_TRUE(hasLine(traces, QStringLiteral(u"Connection: S/N:10WT019000 → Thunderbolt (TB:true, SAS:true)")));
    EXPECT_TRUE(hasLine(traces, QStringLiteral(u"Connection: S/N:10WT018001 → SAS (TB:false, SAS:true)")));
    EXPECT_TRUE(hasLine(traces, QStringLiteral(u"Connection: S/N:10WT018003 → iSCSI (TB:false, SAS:false)")));
    EXPECT_TRUE(hasLine(traces, QStringLiteral(u"iSCSI bridge IP: 192.168.10.20 — set on 1 drive(s)")));
    EXPECT_EQ(m.drives().at(1)->sasConnectivity()->hbaShortName, QStringLiteral("H1280-GT"));
    EXPECT_EQ(m.drives().at(3)->iscsiTargetAddress(), QStringLiteral("192.168.10.20"));
    // The per-drive reading: the loaded drive's cartridge memory, the seated one's barcode.
    EXPECT_TRUE(hasLine(traces, QStringLiteral("MAM barcode for ULTRIUM-HH9: KZ0001L9")));
    EXPECT_TRUE(hasLine(traces, QStringLiteral("MAM volume name for ULTRIUM-HH9: ARCHIVE_2026")));
    EXPECT_TRUE(traces.filter(QStringLiteral("Scan MAM ULTRIUM-HH9: mfr:")).size() == 1);
    EXPECT_TRUE(m.drives().at(0)->mamData().has_value());
    EXPECT_EQ(m.drives().at(1)->volumeLabel(), QStringLiteral("KZ0100L8"));
    EXPECT_TRUE(m.drives().at(2)->healthData().has_value());
    // Publication, then one report per drive.
    const QStringList reports = entries.filter(QStringLiteral("INFO DriveReport: "));
    ASSERT_EQ(reports.size(), 4);
    EXPECT_GT(entries.indexOf(reports.first()), entries.indexOf(QStringLiteral("OK Scan Complete. Found 4 drive(s).")));
    const QDir folder(QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2/DriveReports"));
    EXPECT_EQ(folder.entryList({QStringLiteral("*.md")}, QDir::Files).size(), 4) << folder.path().toStdString();

    // A rescan carries over what the previous records knew.
    m.drives().at(2)->setLtfsVolumeName(QStringLiteral("KEPT"));
    QCoro::waitFor(m.scanForDrives());
    EXPECT_EQ(m.drives().at(1)->volumeLabel(), QStringLiteral("KZ0100L8"));
    EXPECT_EQ(m.drives().at(3)->iscsiTargetAddress(), QStringLiteral("192.168.10.20"));
    // The empty drive's labels are cleared by its own reading.
    EXPECT_EQ(m.drives().at(2)->ltfsVolumeName(), std::nullopt);
}

// The scan's reports are made from the published list and written on the
// background pool: one file per drive named by its serial number and the
// moment the report was made (the same moment its header gives), and one
// entry per report naming its file, in the order of the list, after the
// scan's last entry.
TEST(DriveScan, ReportsNameTheirDriveAndMomentInListOrder)
{
    Controller c;
    DriveManager &m = *c.manager;
    QCoro::waitFor(m.scanForDrives());
    ASSERT_EQ(m.drives().size(), 3);
    const QStringList entries = c.entryTexts();
    const qsizetype complete = entries.indexOf(QStringLiteral("OK Scan Complete. Found 3 drive(s)."));
    ASSERT_GE(complete, 0);
    const QStringList reports = entries.mid(complete + 1);
    ASSERT_EQ(reports.size(), 3) << entries.join(u'\n').toStdString();
    const QString folder = QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2/DriveReports/");
    for (int i = 0; i < 3; ++i) {
        const TapeDrive &drive = *m.drives().at(i);
        ASSERT_TRUE(reports[i].startsWith(QStringLiteral("INFO DriveReport: ") + drive.serialNumber() + u'_'))
            << reports[i].toStdString();
        const QString name = reports[i].mid(QStringLiteral("INFO DriveReport: ").size());
        ASSERT_TRUE(name.endsWith(QStringLiteral(".md")));
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        const QDateTime stamp = QDateTime::fromString(name.mid(drive.serialNumber().size() + 1, 19),
                                                      QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        ASSERT_TRUE(stamp.isValid()) << name.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("| **Generated** | ") + stamp.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))))
            << text.left(400).toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("| **Trigger** | Scan |")));
        EXPECT_TRUE(text.contains(QStringLiteral("| **Host** | ") + QSysInfo::machineHostName() + QStringLiteral(" |")));
    }
}

TEST(DriveScan, NoDriveWithAThunderboltChassis)
{
    Controller c("empty");
    DriveManager &m = *c.manager;
    test::writeText(QString::fromStdString(c.env.simDir() + "/thunderbolt-bridge"), "KorvaneBAYDECK\n");
    QCoro::waitFor(m.scanForDrives());
    EXPECT_TRUE(m.drives().isEmpty());
    EXPECT_TRUE(m.ioKitPermissionWarning());
    EXPECT_TRUE(m.thunderboltBridgeDetected());
    EXPECT_EQ(c.entryTexts().last(),
              QStringLiteral(u"WARN Korvane Thunderbolt bridge detected but no SAS tape endpoints found — check ATTO driver status."));
    EXPECT_TRUE(c.entryTexts().filter(QStringLiteral("DriveReport")).isEmpty());
}

// A report that cannot be written is an error naming the drive's serial
// number, followed by a trace line with the file (here the folder that cannot
// be made) and the reason; no "DriveReport: <name>" line stands for a report
// that is not there.
TEST(DriveScan, ReportsThatCannotBeWrittenAreErrors)
{
    Controller c;
    DriveManager &m = *c.manager;
    const QString state = QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2");
    QDir(state).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(state));
    test::writeText(state + QStringLiteral("/DriveReports"), "a file where the folder belongs");
    QCoro::waitFor(m.scanForDrives());
    ASSERT_EQ(m.drives().size(), 3);
    // Each drive's entry names its serial number; where and why go to the trace.
    const QStringList entries = c.entryTexts();
    EXPECT_TRUE(entries.filter(QStringLiteral("INFO DriveReport: ")).isEmpty()) << entries.join(u'\n').toStdString();
    QStringList failed;
    for (const TapeDriveRef &drive : m.drives())
        failed << QStringLiteral("ERROR DriveReport: failed to write report for S/N:") + drive->serialNumber();
    EXPECT_EQ(entries.filter(QStringLiteral("DriveReport: ")), failed);
    EXPECT_EQ(c.traceLines().count(QStringLiteral("DriveReport: ") + state
                                   + QStringLiteral("/DriveReports: the folder cannot be made: Not a directory")),
              3)
        << c.traceLines().join(u'\n').toStdString();
    // The trace follows its entry in the session file.
    const QStringList file = test::readText(c.log.logFilePath()).split(u'\n');
    for (qsizetype i = 0; i + 1 < file.size(); ++i)
        if (file[i].contains(QLatin1String("[ERROR] DriveReport: failed to write report for S/N:"))) {
            EXPECT_TRUE(file[i + 1].contains(QLatin1String("[SCSI] DriveReport: ") + state)) << file[i + 1].toStdString();
        }
}

// A manifest host that takes the connection and never answers costs one wait
// and one warning that names it: the manifest is loaded once per scan (the
// manifest and its signature, in parallel) and each drive goes on with its
// firmware status unknown. The next scans leave the host alone and say why,
// once each; the first scan after the retry pause asks again. The limits are
// those of the timing record, whatever test made the network client before.
TEST(DriveScan, ManifestIsLoadedOncePerScan)
{
    Controller c;
    DriveManager &m = *c.manager;
    for (int target = 3; target < 8; ++target)
        ASSERT_EQ(test::runProcess({test::builtProgram("korvane-sim"), "add", c.env.simDir(),
                                    "drive" + std::to_string(target), "--target", std::to_string(target)})
                      .exitCode,
                  0);
    test::SilentHost host;
    userSettings().setValue(QStringLiteral("firmwareManifestHost"), host.url());
    const Timing saved = timing();
    timing().firmwareTransferTimeout = std::chrono::milliseconds(1500);
    const QString warning =
        QStringLiteral("WARN Firmware manifest host ") + host.url() + QStringLiteral(" did not answer within 1.5 s");

    QCoro::waitFor(m.scanForDrives());
    ASSERT_EQ(m.drives().size(), 8);
    EXPECT_EQ(host.requests(), 2);
    for (const TapeDriveRef &drive : m.drives())
        EXPECT_EQ(drive->firmwareCheckStatus(), FirmwareCheckStatus::manifestUnavailable()) << drive->serialNumber().toStdString();
    EXPECT_EQ(c.entryTexts().filter(QStringLiteral("FW: S/N:")).size(), 8);
    EXPECT_EQ(c.entryTexts().filter(QStringLiteral("Firmware manifest")),
              QStringList{warning + QStringLiteral(u" — firmware status unavailable.")});

    for (int scan = 2; scan <= 3; ++scan) {
        QCoro::waitFor(m.scanForDrives());
        EXPECT_EQ(host.requests(), 2);
        const QStringList warnings = c.entryTexts().filter(QStringLiteral("Firmware manifest"));
        ASSERT_EQ(warnings.size(), scan);
        EXPECT_TRUE(warnings.last().startsWith(warning + QStringLiteral(" at "))) << warnings.last().toStdString();
        EXPECT_TRUE(warnings.last().contains(QStringLiteral("; not asked again before "))) << warnings.last().toStdString();
    }

    timing().firmwareHostRetryPause = std::chrono::milliseconds(0);
    QCoro::waitFor(m.scanForDrives());
    EXPECT_EQ(host.requests(), 4);
    EXPECT_EQ(c.entryTexts().filter(QStringLiteral("Firmware manifest")).last(),
              warning + QStringLiteral(u" — firmware status unavailable."));
    timing() = saved;
    userSettings().remove(QStringLiteral("firmwareManifestHost"));
}
