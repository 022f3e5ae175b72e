// The support bundle: snapshot, system collection, description files and the
// builder, in a temporary home with stand-in commands in the tool root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>

#include "app/drive_report_generator.h"
#include "app/timing.h"
#include "controller_fixture.h"
#include "submission_test_support.h"
#include "support/fake_sysfs.h"
#include "support/support_bundle.h"
#include "support/system_collection.h"

using namespace korvane;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// Entry names in index order; an archive that cannot be opened yields an empty list.
std::vector<std::string> zipEntries(const std::string &path)
{
    std::vector<std::string> names;
    int code = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!z)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names.emplace_back(zip_get_name(z, i, 0));
    zip_close(z);
    return names;
}

// Every path below folder, relative to it, with folders ending in "/", sorted bytewise. Capital
// letters sort before lower case, so the ZIP is listed ahead of the bundle_ folder. Symbolic links
// to folders are not descended into.
std::vector<std::string> treeOf(const std::string &folder)
{
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        out.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// A file that cannot be opened reads as "<missing>", which no expectation equals.
std::string readAll(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
}

// Builds a snapshot whose paths are in every state the builder meets. The session log, the host
// validation folder and the first drive report exist. The Retrieve Log folder, the Run Test
// folder, the crash report folder and the second drive report never do.
SupportBundleSnapshot snapshotIn(const std::string &root)
{
    SupportBundleSnapshot s;
    s.sessionLog = QString::fromStdString(test::writeTempFile(root, "KorvaneZentrel2_2026-12-13_08-00-00.log", "[08:00:00] [INFO] start\n"));
    fs::create_directories(root + "/HostValidation/HU1_2026-12-13_08-01-00");
    test::writeTempFile(root + "/HostValidation/HU1_2026-12-13_08-01-00", "run.blz", "blz");
    s.hostValidation = QString::fromStdString(root + "/HostValidation/HU1_2026-12-13_08-01-00");
    // When selected, this folder is reported as no longer existing rather than copied.
    s.retrieveLog = QString::fromStdString(root + "/RetrieveLog/deleted-after-snapshot");
    s.runTest = QString::fromStdString(root + "/RunTest/not-selected");
    s.crashReports = QString::fromStdString(root + "/no-crash-reports");
    s.driveReports = {QString::fromStdString(test::writeTempFile(root, "HU1_2026-12-13_08-15-00.md", "# report\n")),
                      QString::fromStdString(root + "/vanished.md")};
    s.appStateText = QStringLiteral("Ready");
    s.selectedDriveName = QStringLiteral("Korvane LTO9 HH");
    s.driveSerial = QStringLiteral("HU1");
    s.tapeStatusText = QStringLiteral("Loaded: ABC123L9");
    s.hostName = QStringLiteral("tapehost.local");
    s.osVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    s.appVersion = QStringLiteral("2.0.0");
    s.buildNumber = QStringLiteral("7");
    return s;
}

// A private environment whose temporary folder (TMPDIR, for the life of the
// object) takes the bundles, with the shortened limits and the stand-ins of
// the network state commands and the system report.
struct BundleHost {
    test::QtTestEnvironment env;
    test::ShortLimits limits;
    // Members are built in declaration order, so env exists before tmp reads env.root().
    std::string tmp = env.root() + "/tmp";
    BundleHost()
    {
        // TMPDIR steers where buildSupportBundle stages and writes its bundles.
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        // Puts the scripted network commands and system report command into the tool root.
        test::standardStandIns(env.toolRoot());
    }
    // Unsetting TMPDIR keeps later tests on the default temporary folder.
    ~BundleHost() { ::unsetenv("TMPDIR"); }
};

}  // namespace

TEST(SupportBundle, TreeZipManifestAndContext)
{
    BundleHost host;
    const test::QtTestEnvironment &env = host.env;
    const std::string &tmp = host.tmp;
    const SupportBundleSnapshot snapshot = snapshotIn(env.root());

    SupportSubmissionRequest request;
    request.destination = SupportTicketDestination::existingTicket;
    request.existingTicketID = QStringLiteral("4711");
    request.descriptionText = QStringLiteral("First line\nSecond line");
    request.attachmentSelection.includeSessionLog = true;
    request.attachmentSelection.includeHostValidation = true;
    request.attachmentSelection.includeRetrieveLog = true;    // folder gone: named as missing
    request.attachmentSelection.includeCrashReports = true;   // folder missing: neither
    request.attachmentSelection.includeRunTest = false;

    const auto built = buildSupportBundle(snapshot, request);
    ASSERT_TRUE(built) << built.error().errorDescription().toStdString();
    const QString zip = built->archiveURL;
    // The ZIP lives in a support folder under TMPDIR. The first capture must equal tmp, which
    // shows TMPDIR was used, and the second is the timestamp reused for every expected path.
    const QRegularExpression name(QStringLiteral("^(.*)/KorvaneZentrel2Support/KorvaneZentrel2Support_(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)\\.zip$"));
    const auto match = name.match(zip);
    ASSERT_TRUE(match.hasMatch()) << zip.toStdString();
    EXPECT_EQ(match.captured(1).toStdString(), tmp);
    const std::string stamp = match.captured(2).toStdString();
    const std::string top = "KorvaneZentrel2Support_" + stamp;
    // Staging folder beside the ZIP: bundle_<stamp> holding a folder named like the ZIP's top
    // entry.
    const std::string root = tmp + "/KorvaneZentrel2Support/bundle_" + stamp + "/" + top;
    // The system report file is the host name, "-", the stamp and ".spx".
    const std::string spx = "tapehost.local-" + stamp + ".spx";

    // The staged copy stays beside the ZIP. Only the existing drive report is copied, and no
    // Retrieve Log, Run Test or crash report folder appears.
    EXPECT_THAT(treeOf(tmp + "/KorvaneZentrel2Support"),
                ElementsAre(top + ".zip", "bundle_" + stamp + "/", "bundle_" + stamp + "/" + top + "/",
                            "bundle_" + stamp + "/" + top + "/DriveReports/",
                            "bundle_" + stamp + "/" + top + "/DriveReports/HU1_2026-12-13_08-15-00.md",
                            "bundle_" + stamp + "/" + top + "/Metadata/",
                            "bundle_" + stamp + "/" + top + "/Metadata/support_context.txt",
                            "bundle_" + stamp + "/" + top + "/Metadata/support_manifest.json",
                            "bundle_" + stamp + "/" + top + "/SelectedLogs/",
                            "bundle_" + stamp + "/" + top + "/SelectedLogs/HostValidation/",
                            "bundle_" + stamp + "/" + top + "/SelectedLogs/HostValidation/run.blz",
                            "bundle_" + stamp + "/" + top + "/SelectedLogs/KorvaneZentrel2_2026-12-13_08-00-00.log",
                            "bundle_" + stamp + "/" + top + "/System/",
                            "bundle_" + stamp + "/" + top + "/System/NetworkState/",
                            "bundle_" + stamp + "/" + top + "/System/NetworkState/ifconfig.txt",
                            "bundle_" + stamp + "/" + top + "/System/NetworkState/mount.txt",
                            "bundle_" + stamp + "/" + top + "/System/NetworkState/netstat_rn.txt",
                            "bundle_" + stamp + "/" + top + "/System/NetworkState/networksetup_hardwareports.txt",
                            "bundle_" + stamp + "/" + top + "/System/NetworkState/networksetup_services.txt",
                            "bundle_" + stamp + "/" + top + "/System/NetworkState/route_default.txt",
                            "bundle_" + stamp + "/" + top + "/System/NetworkState/sysctl_all.txt",
                            "bundle_" + stamp + "/" + top + "/System/NetworkState/sysctl_focus.txt",
                            "bundle_" + stamp + "/" + top + "/System/" + spx));
    // All folder entries come first, then all files, each group sorted, with the top folder first.
    EXPECT_THAT(zipEntries(zip.toStdString()),
                ElementsAre(top + "/", top + "/DriveReports/", top + "/Metadata/", top + "/SelectedLogs/",
                            top + "/SelectedLogs/HostValidation/", top + "/System/", top + "/System/NetworkState/",
                            top + "/DriveReports/HU1_2026-12-13_08-15-00.md", top + "/Metadata/support_context.txt",
                            top + "/Metadata/support_manifest.json", top + "/SelectedLogs/HostValidation/run.blz",
                            top + "/SelectedLogs/KorvaneZentrel2_2026-12-13_08-00-00.log",
                            top + "/System/NetworkState/ifconfig.txt", top + "/System/NetworkState/mount.txt",
                            top + "/System/NetworkState/netstat_rn.txt",
                            top + "/System/NetworkState/networksetup_hardwareports.txt",
                            top + "/System/NetworkState/networksetup_services.txt",
                            top + "/System/NetworkState/route_default.txt",
                            top + "/System/NetworkState/sysctl_all.txt", top + "/System/NetworkState/sysctl_focus.txt",
                            top + "/System/" + spx));

    // Command files: output as printed, the error output behind the marker, nothing for a failure.
    const std::string net = root + "/System/NetworkState/";
    // The command printed its arguments, so "-a" shows how it was called.
    EXPECT_EQ(readAll(net + "ifconfig.txt"), "lo: flags=73<UP,LOOPBACK,RUNNING>  args: -a\n");
    // The error output follows the command's own output after a "[stderr]" marker line.
    EXPECT_EQ(readAll(net + "netstat_rn.txt"), "Kernel IP routing table\n\n\n[stderr]\nnetstat: no support for AF INET6\n");
    EXPECT_EQ(readAll(net + "networksetup_services.txt"), "");
    // The default route from the Linux command, not from net-tools' route with
    // the other system's arguments (the stand-in at /sbin/route would fail).
    EXPECT_THAT(readAll(net + "route_default.txt"), testing::StartsWith("default via "));
    // One line per focus key; a key the command cannot give shows "<unavailable>". After a blank
    // line comes a note on the configuration file.
    EXPECT_EQ(readAll(net + "sysctl_focus.txt"),
              "net.core.rmem_max = 212992\nnet.core.wmem_max: <unavailable>\nnet.ipv4.tcp_rmem: <unavailable>\n"
              "net.ipv4.tcp_wmem: <unavailable>\nnet.ipv4.tcp_sack = 1\nnet.ipv4.tcp_timestamps: <unavailable>\n"
              "net.ipv4.tcp_window_scaling: <unavailable>\n\n/etc/nsmb.conf not present");
    // The report is the command's output, and the scripted command echoes the arguments it was
    // given.
    EXPECT_EQ(readAll(root + "/System/" + spx), "<?xml version=\"1.0\"?><plist>-detailLevel full -xml</plist>\n");

    const QJsonObject manifest = QJsonDocument::fromJson(QByteArray::fromStdString(readAll(root + "/Metadata/support_manifest.json"))).object();
    // QJsonObject keys come back sorted, so this pins the exact set of top-level members.
    EXPECT_EQ(manifest.keys(), (QStringList{"automaticArtifacts", "collectionWarnings", "environment",
                                            "requestedDestination", "selectedArtifacts"}));
    EXPECT_EQ(manifest["requestedDestination"].toString(), "existingTicket");
    // Only artefacts actually copied are listed: the session log by its file name, then
    // HostValidation. The missing Retrieve Log folder is left out.
    EXPECT_EQ(manifest["selectedArtifacts"].toVariant().toStringList(),
              (QStringList{"KorvaneZentrel2_2026-12-13_08-00-00.log", "HostValidation"}));
    // The second warning is for the scutil row, whose command did not finish within its limit; the
    // later tests replace that command with one that prints at once.
    EXPECT_EQ(manifest["collectionWarnings"].toVariant().toStringList(),
              (QStringList{QString::fromStdString("RetrieveLog: not included: " + env.root()
                                                  + "/RetrieveLog/deleted-after-snapshot no longer exists"),
                           "scutil_nwi.txt: Failed while collecting system diagnostics: scutil did not finish within "
                           "10 s and was stopped"}));
    // Only the Retrieve Log is reported missing; the crash report folder, also absent, gives
    // neither a warning nor an entry.
    EXPECT_EQ(built->missingArtefacts,
              (QList<MissingArtefact>{{"RetrieveLog", "Retrieve Log output",
                                       QString::fromStdString(env.root() + "/RetrieveLog/deleted-after-snapshot")
                                           + " no longer exists"}}));
    const QStringList automatic = manifest["automaticArtifacts"].toVariant().toStringList();
    ASSERT_EQ(automatic.size(), 12);  // ten fixed entries and both reports, the vanished one too
    // The system report comes first when it was made.
    EXPECT_EQ(automatic.first().toStdString(), "System/" + spx);
    // The reports are listed from the snapshot, so the vanished one appears although no copy
    // exists.
    EXPECT_EQ(automatic.mid(10), (QStringList{"DriveReports/HU1_2026-12-13_08-15-00.md", "DriveReports/vanished.md"}));
    const QJsonObject environment = manifest["environment"].toObject();
    EXPECT_EQ(environment.keys(), (QStringList{"appState", "appVersion", "buildNumber", "driveSerial", "generatedAt",
                                               "hostName", "osVersion", "selectedDriveName", "tapeStatus"}));
    EXPECT_EQ(environment["buildNumber"].toString(), "7");
    // generatedAt is a UTC timestamp ending in Z.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(environment["generatedAt"].toString()).hasMatch());
    const std::string json = readAll(root + "/Metadata/support_manifest.json");
    // The file as written escapes each "/" as "\/", so the raw text is searched in that form.
    EXPECT_THAT(json, HasSubstr("\"System\\/NetworkState\\/sysctl_all.txt\""));
    // The ticket number appears nowhere in the manifest.
    EXPECT_EQ(json.find("4711"), std::string::npos);  // no ticket number anywhere

    const std::string context = readAll(root + "/Metadata/support_context.txt");
    // The value starts after the 16-character label (10 letters and 6 spaces) and runs 20
    // characters, the length of a UTC stamp such as YYYY-MM-DDTHH:MM:SSZ.
    const std::string generated = context.substr(context.find("Generated:      ") + 16, 20);
    EXPECT_EQ(context, "KorvaneZentrel2 Support Bundle\n"
                       "Generated:      " + generated + "\n"
                       "Host:           tapehost.local\n"
                       "App version:    2.0.0 (7)\n"
                       "Linux:          Debian GNU/Linux 12 (bookworm)\n"
                       "App state:      Ready\n"
                       "Selected drive: Korvane LTO9 HH\n"
                       "Drive serial:   HU1\n"
                       "Tape status:    Loaded: ABC123L9\n"
                       "\n"
                       "Requester description:\n"
                       "First line\nSecond line\n"
                       "\n"
                       "Selected artefacts:\n"
                       "- KorvaneZentrel2_2026-12-13_08-00-00.log\n"
                       "- HostValidation\n"
                       "\n"
                       "Automatically included:\n"
                       "- Full System Information report (.spx)\n"
                       "- Network state snapshots (ifconfig, netstat, route, networksetup, scutil, sysctl)\n"
                       "- Support manifest JSON\n");
    // Stamps of this form order as text in time order, so the context's time is not later than the
    // manifest's.
    EXPECT_LE(generated, environment["generatedAt"].toString().toStdString());
}

// A bundle built within the same second as an earlier one (perhaps uploaded
// already) keeps apart from it: its folder, root and ZIP take "_2", "_3", ...
// and the earlier bundle stays byte for byte.
TEST(SupportBundle, BundlesOfTheSameSecondKeepApart)
{
    BundleHost host;
    // The scutil row now finishes at once, without the limit or a warning.
    test::standIn(host.env.toolRoot(), "/usr/sbin/scutil", "echo nwi\n");
    const std::string support = host.tmp + "/KorvaneZentrel2Support";
    SupportSubmissionRequest request;
    request.descriptionText = QStringLiteral("x");
    // Every second of the coming minute already has its bundle, so this
    // build meets an earlier one of its second whenever it runs.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Stamps from the second before now to 59 seconds after, 61 in all, each get a staging folder
    // and a ZIP.
    for (int s = -1; s < 60; ++s) {
        const std::string stamp = DriveReportGenerator::fileTimestamp(now.addSecs(s)).toStdString();
        fs::create_directories(support + "/bundle_" + stamp + "/KorvaneZentrel2Support_" + stamp);
        test::writeTempFile(support, "KorvaneZentrel2Support_" + stamp + ".zip", "uploaded " + stamp);
    }
    const auto first = buildSupportBundle(snapshotIn(host.env.root()), request);
    ASSERT_TRUE(first) << first.error().errorDescription().toStdString();
    // The stamp has 19 characters (YYYY-MM-DD_HH-MM-SS), and the ZIP's name ends in "_2", the
    // first free suffix for its second.
    const auto match = QRegularExpression(QStringLiteral("/KorvaneZentrel2Support_([0-9_-]{19})_2\\.zip$"))
                           .match(first->archiveURL);
    ASSERT_TRUE(match.hasMatch()) << first->archiveURL.toStdString();
    const std::string stamp = match.captured(1).toStdString();
    const std::string name = "KorvaneZentrel2Support_" + stamp + "_2";
    EXPECT_EQ(first->archiveURL.toStdString(), support + "/" + name + ".zip");
    EXPECT_TRUE(fs::is_directory(support + "/bundle_" + stamp + "_2/" + name + "/Metadata"));
    // test::readZip gives (name, content) pairs; the top entry carries the suffix too.
    EXPECT_EQ(test::readZip(first->archiveURL.toStdString()).front().first, name + "/");
    // The earlier bundle of that second is untouched.
    EXPECT_EQ(readAll(support + "/KorvaneZentrel2Support_" + stamp + ".zip"), "uploaded " + stamp);
    // The earlier staging folder of that second is still empty.
    EXPECT_TRUE(fs::is_empty(support + "/bundle_" + stamp + "/KorvaneZentrel2Support_" + stamp));

    // The next build at once: a ZIP of its own, the first one as it was.
    const auto digest = fileSHA256Hex(first->archiveURL).value();
    const auto second = buildSupportBundle(snapshotIn(host.env.root()), request);
    ASSERT_TRUE(second) << second.error().errorDescription().toStdString();
    EXPECT_NE(second->archiveURL, first->archiveURL);
    EXPECT_EQ(fileSHA256Hex(first->archiveURL).value(), digest);
}

TEST(SupportBundle, NothingSelectedAndAHungSystemReport)
{
    BundleHost host;
    const test::QtTestEnvironment &env = host.env;
    const std::string &tmp = host.tmp;
    // The system report never ends and ignores the terminate request.
    test::standIn(env.toolRoot(), "/usr/sbin/system_profiler", "trap '' TERM\necho '<partial'\nexec sleep 600\n");
    SupportBundleSnapshot snapshot = snapshotIn(env.root());
    snapshot.driveReports.clear();
    SupportSubmissionRequest request;
    // Every attachment flag is off.
    request.attachmentSelection = SupportAttachmentSelection{false, false, false, false, false, false, false};
    request.descriptionText = QStringLiteral("x");

    const auto built = buildSupportBundle(snapshot, request);
    ASSERT_TRUE(built) << built.error().errorDescription().toStdString();
    // section(u'_', 1) keeps the text after the first underscore to the end, and chopped(4) drops
    // ".zip". For example "…/Name_A_B.zip" becomes "A_B".
    const std::string stamp = built->archiveURL.section(u'_', 1).chopped(4).toStdString();
    const std::string root = tmp + "/KorvaneZentrel2Support/bundle_" + stamp + "/KorvaneZentrel2Support_" + stamp;
    // SelectedLogs is made even when empty, but DriveReports only when there are reports.
    EXPECT_TRUE(fs::is_directory(root + "/SelectedLogs"));
    EXPECT_TRUE(fs::is_empty(root + "/SelectedLogs"));
    EXPECT_FALSE(fs::exists(root + "/DriveReports"));
    // The partial report is not left in the staged copy.
    EXPECT_FALSE(fs::exists(root + "/System/tapehost.local-" + stamp + ".spx"));  // removed after the cut-off
    const QJsonObject manifest = QJsonDocument::fromJson(QByteArray::fromStdString(readAll(root + "/Metadata/support_manifest.json"))).object();
    EXPECT_TRUE(manifest["selectedArtifacts"].toArray().isEmpty());
    // A report that was not made is not listed as included.
    const QStringList automatic = manifest["automaticArtifacts"].toVariant().toStringList();
    // Nine entries, the ten fixed ones without the system report; sysctl_all.txt then leads the
    // list.
    EXPECT_EQ(automatic.size(), 9);
    EXPECT_EQ(automatic.first().toStdString(), "System/NetworkState/sysctl_all.txt");
    EXPECT_TRUE(automatic.filter(".spx").isEmpty());
    const std::string context = readAll(root + "/Metadata/support_context.txt");
    EXPECT_THAT(context, HasSubstr("Selected artefacts:\n- None\n\n"));
    EXPECT_THAT(context, HasSubstr("Automatically included:\n- Network state snapshots"));
    EXPECT_EQ(context.find(".spx"), std::string::npos);
}

// A ticked run output whose folder holds no file (a run stopped before it
// wrote one) is named as not included, as a missing folder is: in the
// manifest's warnings and for the sheet, never listed as taken, and the ZIP
// holds no empty folder for it. Every run-output kind alike.
TEST(SupportBundle, AnEmptyRunFolderIsNamedNotTaken)
{
    BundleHost host;
    test::standIn(host.env.toolRoot(), "/usr/sbin/scutil", "echo nwi\n");
    const std::string runs = host.env.root() + "/runs";
    // Pairs each selection flag with its snapshot field through pointers to members, so one loop
    // sets up all five run-output kinds.
    struct Kind {
        bool SupportAttachmentSelection::*flag;
        std::optional<QString> SupportBundleSnapshot::*field;
        std::string entry;
        QString displayName;
        std::vector<std::string> subfolders;  // folders without files are still empty
    };
    const Kind kinds[] = {
        {&SupportAttachmentSelection::includeRetrieveLog, &SupportBundleSnapshot::retrieveLog, "RetrieveLog",
         "Retrieve Log output", {}},
        {&SupportAttachmentSelection::includeHostValidation, &SupportBundleSnapshot::hostValidation, "HostValidation",
         "Host Validation output", {"logs"}},
        {&SupportAttachmentSelection::includeRunTest, &SupportBundleSnapshot::runTest, "RunTest", "Run Test output", {}},
        {&SupportAttachmentSelection::includeFullWrite, &SupportBundleSnapshot::fullWrite, "FullWrite",
         "Full Write output", {"a/b", "c"}},
        {&SupportAttachmentSelection::includeFirmwareUpgrade, &SupportBundleSnapshot::firmwareUpgrade,
         "FirmwareUpgrade", "Firmware Upgrade output", {}},
    };
    SupportBundleSnapshot snapshot = snapshotIn(host.env.root());
    SupportSubmissionRequest request;
    request.descriptionText = QStringLiteral("x");
    // With the session log off, SelectedLogs would hold nothing but run outputs.
    request.attachmentSelection.includeSessionLog = false;
    QStringList wantWarnings;
    QList<MissingArtefact> wantMissing;
    for (const Kind &k : kinds) {
        // Each kind gets a run folder that exists but holds no file.
        const std::string folder = runs + "/" + k.entry + "/HU1_2026-12-13_08-00-00";
        fs::create_directories(folder);
        for (const std::string &sub : k.subfolders)
            fs::create_directories(folder + "/" + sub);
        snapshot.*k.field = QString::fromStdString(folder);
        request.attachmentSelection.*k.flag = true;
        wantWarnings << QString::fromStdString(k.entry) + ": not included: the run folder is empty";
        wantMissing << MissingArtefact{QString::fromStdString(k.entry), k.displayName,
                                       QStringLiteral("the run folder is empty")};
    }

    const auto built = buildSupportBundle(snapshot, request);
    ASSERT_TRUE(built) << built.error().errorDescription().toStdString();
    EXPECT_EQ(built->missingArtefacts, wantMissing);
    const auto entries = test::readZip(built->archiveURL.toStdString());
    ASSERT_FALSE(entries.empty());
    const std::string top = entries.front().first;
    QJsonObject manifest;
    for (const auto &[name, content] : entries) {
        // Apart from the SelectedLogs folder itself, no entry lies below it.
        EXPECT_FALSE(name.starts_with(top + "SelectedLogs/") && name != top + "SelectedLogs/") << name;
        if (name == top + "Metadata/support_manifest.json")
            manifest = QJsonDocument::fromJson(QByteArray::fromStdString(content)).object();
    }
    EXPECT_TRUE(manifest["selectedArtifacts"].toArray().isEmpty());
    EXPECT_EQ(manifest["collectionWarnings"].toVariant().toStringList(), wantWarnings);

    // A folder that holds one file, however deep, is taken as it is.
    test::writeTempFile(runs + "/FullWrite/HU1_2026-12-13_08-00-00/a/b", "fw.log", "written");
    const auto again = buildSupportBundle(snapshot, request);
    ASSERT_TRUE(again) << again.error().errorDescription().toStdString();
    // The other four kinds remain missing; index 3 of wantMissing is Full Write.
    EXPECT_EQ(again->missingArtefacts.size(), 4);
    EXPECT_FALSE(again->missingArtefacts.contains(wantMissing[3]));
    const auto taken = test::readZip(again->archiveURL.toStdString());
    const std::string top2 = taken.front().first;
    // The file is copied with its subfolder path kept.
    EXPECT_TRUE(std::any_of(taken.begin(), taken.end(), [&](const auto &e) {
        return e.first == top2 + "SelectedLogs/FullWrite/a/b/fw.log" && e.second == "written";
    }));
}

// The system report's limit holds for the whole run: a program that never
// stops printing is stopped at the limit (or when the bundle is cancelled) and
// its partial report is removed.
TEST(SupportBundle, SystemReportThatPrintsForeverIsStopped)
{
    test::QtTestEnvironment env;
    test::ShortLimits limits;
    // The script ignores the terminate signal and prints without end.
    test::standIn(env.toolRoot(), "/usr/sbin/system_profiler", "trap '' TERM\nwhile :; do echo '<line/>'; done\n");
    const QString folder = QString::fromStdString(env.root());
    const QString report = folder + "/host.spx";

    timing().systemReportLimit = std::chrono::milliseconds(1500);
    // Stopped at the 1500 ms limit: the call returns false and leaves no report file.
    EXPECT_FALSE(collectSystemReport(folder, "host.spx"));
    EXPECT_FALSE(QFile::exists(report));

    // Cancelled after it has printed a while: stopped at once, whatever the limit.
    timing().systemReportLimit = std::chrono::milliseconds(600000);
    int asked = 0;
    // The callback first says yes on its fourth call, when asked reaches 4, and asked above 3
    // shows it was polled at least that often.
    EXPECT_FALSE(collectSystemReport(folder, "host.spx", [&] { return ++asked > 3; }));
    EXPECT_GT(asked, 3);
    EXPECT_FALSE(QFile::exists(report));
}

// On a real host the bundle's system report comes from korvane-system-profiler
// beside the application, asked as system_profiler is asked
// (-detailLevel full -xml): here on a fake sysfs tree of a host with a SAS
// adapter, two tape drives and a Thunderbolt chassis.
TEST(SupportBundle, SystemReportOfALinuxHost)
{
    BundleHost host;
    const test::QtTestEnvironment &env = host.env;
    const std::string &tmp = host.tmp;
    // Without the scripted command the build runs the real report program.
    fs::remove(env.toolRoot() + "/usr/sbin/system_profiler");  // no stand-in: the program of a real host

    // A fake sysfs tree; KORVANE_SYSFS_ROOT below points the report program at it.
    test::FakeSysfs fake(env.root() + "/host");
    // PCI path ending in SCSI host 1.
    const std::string hba = "pci0000:00/0000:00:03.0/0000:02:00.0/host1";
    fake.write("class/dmi/id/sys_vendor", "Supermicro\n");
    fake.write("class/dmi/id/product_name", "SYS-5019C-M\n");
    fake.write("devices/system/cpu/online", "0-7\n");
    fake.write("class/scsi_host/host1/proc_name", "mpt3sas\n");
    fake.write("class/scsi_host/host1/board_name", "SAS9300-8e\n");
    fake.write("class/scsi_host/host1/version_fw", "16.00.12.00\n");
    fake.write("bus/thunderbolt/devices/0-1/vendor_name", "Korvane\n");
    fake.write("bus/thunderbolt/devices/0-1/device_name", "KorvaneBAYDECK\n");
    // Two drives: drive i sits below port-1:i at address 1:0:i:0 with sg number 2 + i and st
    // number i.
    for (int i = 0; i < 2; ++i) {
        test::FakeSysfs::Device tape;
        tape.parent = hba + "/port-1:" + std::to_string(i) + "/end_device-1:" + std::to_string(i) + "/target1:0:"
                      + std::to_string(i);
        tape.hctl = "1:0:" + std::to_string(i) + ":0";
        tape.sg = 2 + i;
        tape.st = i;
        // Model text is padded with spaces; the expected "model: ULTRIUM-HH9" line shows the
        // padding is trimmed.
        tape.model = i ? "ULTRIUM-TD8     " : "ULTRIUM-HH9     ";
        tape.page80 = test::unitSerialPage(i ? "10WT018001" : "10WT019000");
        tape.sasAddress = i ? "0x5000e11156a4e801" : "0x5000e11156a4e900";
        fake.add(tape);
        // libsas's view of the same drive: its end device with address and target.
        const std::string end = "end_device-1:" + std::to_string(i);
        fake.write("class/sas_device/" + end + "/sas_address", *tape.sasAddress + "\n");
        fake.write("class/sas_device/" + end + "/scsi_target_id", std::to_string(i) + "\n");
        fake.write("class/sas_end_device/" + end + "/uevent", "");
        // The SAS device's device link leads to the end device folder in the device tree.
        fs::create_directory_symlink(fake.sys() + "/devices/" + hba + "/port-1:" + std::to_string(i) + "/" + end,
                                     fake.sys() + "/class/sas_device/" + end + "/device");
    }
    fake.write("class/sas_host/host1/uevent", "");
    // The host's SAS address is written as one hex number; the report shows it in colon-separated
    // bytes, 0x500605b00d2a1e40 as 50:06:05:b0:0d:2a:1e:40.
    fake.write("class/scsi_host/host1/host_sas_address", "0x500605b00d2a1e40\n");
    const std::string osRelease =
        test::writeTempFile(env.root(), "os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    ::setenv("KORVANE_SYSFS_ROOT", fake.sys().c_str(), 1);
    ::setenv("KORVANE_OS_RELEASE", osRelease.c_str(), 1);

    SupportBundleSnapshot snapshot = snapshotIn(env.root());
    SupportSubmissionRequest request;
    request.descriptionText = QStringLiteral("x");
    // The variables are cleared right after the build, before any assertion can end the test.
    const auto built = buildSupportBundle(snapshot, request);
    ::unsetenv("KORVANE_SYSFS_ROOT");
    ::unsetenv("KORVANE_OS_RELEASE");
    ASSERT_TRUE(built) << built.error().errorDescription().toStdString();
    const std::string stamp = built->archiveURL.section(u'_', 1).chopped(4).toStdString();
    const std::string root = tmp + "/KorvaneZentrel2Support/bundle_" + stamp + "/KorvaneZentrel2Support_" + stamp;
    const std::string spx = readAll(root + "/System/tapehost.local-" + stamp + ".spx");
    // Prints the report so a run shows the full text.
    std::cout << spx;
    EXPECT_THAT(spx, testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"));
    // The drive at st0 appears under /dev/sg2 with four tape nodes (nst0, nst0a, st0, st0a). The
    // second drive's SAS address is listed both as a device attribute and under target 1.
    for (const char *line : {"<key>_dataType</key><string>SPHardwareDataType</string>", "      Manufacturer: Supermicro\n",
                             "      Model Name: SYS-5019C-M\n", "      Processors Online: 0-7\n",
                             "      System Version: Debian GNU/Linux 12 (bookworm)\n", "      Kernel Version: Linux ",
                             "    host1:\n", "      proc_name: mpt3sas\n", "      version_fw: 16.00.12.00\n",
                             "    /dev/sg2 (1:0:0:0):\n", "      Kind: Sequential Access (tape drive)\n",
                             "      model: ULTRIUM-HH9\n", "      Serial Number (VPD 80h): 10WT019000\n",
                             "      Tape Nodes: /dev/nst0, /dev/nst0a, /dev/st0, /dev/st0a\n",
                             "      sas_address: 0x5000e11156a4e801\n", "<key>_dataType</key><string>SPSASDataType</string>",
                             "          SAS Address: 50:06:05:b0:0d:2a:1e:40\n", "          SCSI Target Device @ 1:\n",
                             "              SAS Address: 50:00:e1:11:56:a4:e8:01\n",
                             "          Device Name: KorvaneBAYDECK\n"})
        EXPECT_THAT(spx, HasSubstr(line));
    const QJsonObject manifest =
        QJsonDocument::fromJson(QByteArray::fromStdString(readAll(root + "/Metadata/support_manifest.json"))).object();
    // A report that was made is listed first among the automatic artefacts.
    EXPECT_EQ(manifest["automaticArtifacts"].toVariant().toStringList().first().toStdString(),
              "System/tapehost.local-" + stamp + ".spx");
    EXPECT_THAT(readAll(root + "/Metadata/support_context.txt"), HasSubstr("- Full System Information report (.spx)\n"));
}

TEST(SupportBundle, CommandRunnerAndMissingCommands)
{
    test::QtTestEnvironment env;
    test::ShortLimits limits;
    // Only the simulator's mount in the tool root: every other row falls to its
    // Linux command, which is missing too.
    for (const char *tool : {"/usr/sbin/sysctl", "/usr/bin/ip", "/usr/bin/networkctl"})
        fs::remove(env.toolRoot() + tool);
    const std::string net = env.root() + "/net";
    fs::create_directories(net);
    const QStringList warnings = collectNetworkState(QString::fromStdString(net));
    // Seven rows warn, yet mount.txt is still written.
    ASSERT_EQ(warnings.size(), 7) << warnings.join('\n').toStdString();
    EXPECT_TRUE(fs::exists(net + "/mount.txt"));
    // The ifconfig row falls to ip, and the warning names the missing program's full path.
    EXPECT_EQ(warnings[1].toStdString(), "ifconfig.txt: " + env.toolRoot() + "/usr/bin/ip: No such file or directory");
    EXPECT_EQ(warnings[5].toStdString(),
              "networksetup_services.txt: " + env.toolRoot() + "/usr/bin/networkctl: No such file or directory");
    // The first line is "net.core.rmem_max: <unavailable>" with its newline, 17 + 2 + 13 + 1 = 33
    // characters.
    EXPECT_EQ(readAll(net + "/sysctl_focus.txt").substr(0, 33), "net.core.rmem_max: <unavailable>\n");

    // The Linux commands run where the system's own do not exist; the first present one wins.
    test::standIn(env.toolRoot(), "/usr/bin/nmcli", "echo nmcli \"$@\"\n");
    // resolveNetworkCommand returns the program path and its arguments; row 5 now resolves to
    // nmcli with "device".
    const auto services = resolveNetworkCommand(networkStateCommands()[5]);
    EXPECT_EQ(services.first.toStdString(), env.toolRoot() + "/usr/bin/nmcli");
    EXPECT_EQ(services.second, QStringList{"device"});
    test::standIn(env.toolRoot(), "/usr/bin/ip", "echo ip \"$@\"\n");
    // With ip present, row 3 asks it for the default route.
    const auto route = resolveNetworkCommand(networkStateCommands()[3]);
    EXPECT_EQ(route.second, (QStringList{"route", "show", "default"}));

    // Error output that is not UTF-8 gives the exit status instead.
    test::standIn(env.toolRoot(), "/usr/bin/bad", "printf '\\377\\376' >&2; exit 3\n");
    const auto bad = runDiagnosticCommand(QString::fromStdString(env.toolRoot() + "/usr/bin/bad"), {});
    ASSERT_FALSE(bad);
    // The failure text gives only the exit status.
    EXPECT_EQ(bad.error().errorDescription(), "Failed while collecting system diagnostics: exit 3");
}

// The simulated host's network commands in the tool root answer every row as
// the Linux commands do, so a bundle from the demo carries no warnings.
TEST(SupportBundle, SimulatedHostNetworkStateHasNoWarnings)
{
    test::QtTestEnvironment env;
    test::ShortLimits limits;
    // Adds a drive with an iSCSI address to the simulator; its network commands in the tool root
    // then answer every row.
    ASSERT_EQ(test::runProcess({test::builtProgram("korvane-sim"), "add", env.simDir(), "drive3", "--iscsi",
                                "10.20.30.40"})
                  .exitCode,
              0);
    const std::string net = env.root() + "/net";
    fs::create_directories(net);
    const QStringList warnings = collectNetworkState(QString::fromStdString(net));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();

    struct Row {
        std::string file;
        std::string contains;
    };
    const Row rows[] = {
        {"sysctl_all.txt", "net.ipv4.tcp_rmem = 4096\t131072\t6291456\n"},
        {"ifconfig.txt", "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN"},
        {"ifconfig.txt", "    RX:  bytes packets errors dropped  missed   mcast"},
        // The storage port sits on the iSCSI bridge's network.
        {"ifconfig.txt", "    inet 10.20.30.5/24 brd 10.20.30.255 scope global enp4s0\n"},
        {"netstat_rn.txt", "local 127.0.0.1 dev lo table local proto kernel scope host src 127.0.0.1"},
        {"route_default.txt", "default via 192.168.1.1 dev enp3s0 proto dhcp src 192.168.1.50 metric 100 \n"},
        {"networksetup_hardwareports.txt", "enp4s0           UP             3c:ec:ef:4a:21:c7"},
        {"networksetup_services.txt", "\n3 links listed.\n"},
        {"mount.txt", " on "},
    };
    for (const Row &r : rows)
        EXPECT_THAT(readAll(net + "/" + r.file), HasSubstr(r.contains)) << r.file;
    // The default route file holds exactly one line.
    EXPECT_EQ(readAll(net + "/route_default.txt"), "default via 192.168.1.1 dev enp3s0 proto dhcp src 192.168.1.50 metric 100 \n");
    // None of the commands wrote error output.
    EXPECT_THAT(readAll(net + "/sysctl_all.txt"), Not(HasSubstr("[stderr]")));
    // The interface summary is iproute2's JSON.
    QJsonParseError error;
    const QJsonDocument summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(readAll(net + "/scutil_nwi.txt")), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // Three interfaces, the storage port third, with a 9000-byte MTU.
    ASSERT_EQ(summary.array().size(), 3);
    const QJsonObject storage = summary.array()[2].toObject();
    EXPECT_EQ(storage["ifname"].toString(), "enp4s0");
    EXPECT_EQ(storage["mtu"].toInt(), 9000);
    EXPECT_EQ(storage["addr_info"].toArray()[0].toObject()["local"].toString(), "10.20.30.5");
    EXPECT_EQ(storage["flags"].toArray().last().toString(), "LOWER_UP");
    // Every focus key has its value; an unknown key fails as sysctl does.
    const std::string focus = readAll(net + "/sysctl_focus.txt");
    // The text up to the first blank line has a value for each focus key.
    EXPECT_EQ(focus.substr(0, focus.find("\n\n")),
              "net.core.rmem_max = 212992\nnet.core.wmem_max = 212992\nnet.ipv4.tcp_rmem = 4096\t131072\t6291456\n"
              "net.ipv4.tcp_wmem = 4096\t16384\t4194304\nnet.ipv4.tcp_sack = 1\nnet.ipv4.tcp_timestamps = 1\n"
              "net.ipv4.tcp_window_scaling = 1");
    const auto unknown = runDiagnosticCommand(QString::fromStdString(env.toolRoot() + "/usr/sbin/sysctl"),
                                              {QStringLiteral("net.inet.tcp.tso")});
    ASSERT_FALSE(unknown);
    // A failing command's error output becomes the failure text, trailing newline included, unlike
    // the exit status given for output that is not text.
    EXPECT_EQ(unknown.error().errorDescription(),
              "Failed while collecting system diagnostics: sysctl: cannot stat /proc/sys/net/inet/tcp/tso: No such "
              "file or directory\n");
}

TEST(SupportBundle, CopyReplacingAndFailures)
{
    test::QtTestEnvironment env;
    const QString base = QString::fromStdString(env.root());
    fs::create_directories(env.root() + "/src/sub");
    test::writeTempFile(env.root() + "/src/sub", "a.txt", "new");
    fs::create_directories(env.root() + "/dst/old");
    test::writeTempFile(env.root() + "/dst/old", "stale.txt", "stale");
    // The destination's old contents are gone: the copy replaces the folder instead of merging
    // into it.
    ASSERT_TRUE(copyItemReplacing(base + "/src", base + "/dst"));
    EXPECT_EQ(treeOf(env.root() + "/dst"), (std::vector<std::string>{"sub/", "sub/a.txt"}));
    // A source that does not exist counts as success and leaves the destination as it was.
    EXPECT_TRUE(copyItemReplacing(base + "/nothing", base + "/dst"));  // nothing at the source: no error
    EXPECT_TRUE(fs::exists(env.root() + "/dst/sub/a.txt"));

    // A file where the staging folder belongs: the build stops with the file system's error.
    test::writeTempFile(env.root(), "tmp", "not a folder");
    ::setenv("TMPDIR", (env.root() + "/tmp").c_str(), 1);
    // TMPDIR now names a regular file, so the staging folder cannot be made and the error is of
    // kind platform.
    const auto built = buildSupportBundle(snapshotIn(env.root()), SupportSubmissionRequest{});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, SupportSubmissionError::Kind::platform);
    EXPECT_THAT(built.error().errorDescription().toStdString(), HasSubstr("Not a directory"));
    ::unsetenv("TMPDIR");

    // Hashing: a file of exactly one piece, and a missing file.
    const std::string piece = test::writeTempFile(env.root(), "piece.bin", std::string(1 << 20, 'a'));
    const auto hash = fileSHA256Hex(QString::fromStdString(piece));
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash.value(), "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360");
    // A missing file gives no hash.
    EXPECT_FALSE(fileSHA256Hex(base + "/none.zip"));
}

TEST(SupportSnapshot, CaptureFromTheController)
{
    test::Controller c;
    auto drive = c.addDrive(QStringLiteral("HU1234ABCD"));
    c.addDrive(QStringLiteral("HU5678"));
    // The first drive is selected; reports are still made for both drives.
    c.manager->setSelectedDriveIndex(0);
    drive->setTapeStatus(TapeStatus::loaded(QStringLiteral("ABC123L9")));
    c.manager->setHostValidationResultsDir(c.base + "/hv");
    const SupportBundleSnapshot s = captureSupportSnapshot(*c.manager, c.log);
    ASSERT_EQ(s.driveReports.size(), 2);
    // Each report's file name starts with the drive serial and an underscore.
    EXPECT_TRUE(QFileInfo(s.driveReports[0]).fileName().startsWith("HU1234ABCD_"));
    EXPECT_TRUE(QFile(s.driveReports[1]).exists());
    // The report marks the support bundle as its trigger.
    EXPECT_THAT(test::readText(s.driveReports[0]).toStdString(), HasSubstr("| **Trigger** | Support Bundle |"));
    EXPECT_EQ(s.sessionLog, c.log.logFilePath());
    EXPECT_EQ(s.hostValidation, c.base + "/hv");
    EXPECT_FALSE(s.retrieveLog);
    EXPECT_FALSE(s.runTest);
    EXPECT_EQ(s.selectedDriveName, "Korvane LTO9 HH");
    EXPECT_EQ(s.driveSerial, "HU1234ABCD");
    EXPECT_EQ(s.tapeStatusText, "Loaded: ABC123L9");
    EXPECT_EQ(s.appStateText, "Ready");
    // Each written report logs an INFO DriveReport entry with its file name.
    EXPECT_TRUE(c.entryTexts().contains("INFO DriveReport: " + QFileInfo(s.driveReports[0]).fileName()));

    // No selection; a report folder that cannot be made: the reports are logged as failed.
    c.manager->setSelectedDriveIndex(std::nullopt);
    fs::remove_all(c.env.root() + "/state/KorvaneZentrel2/DriveReports");
    // A regular file now sits where the report folder belongs, so the folder cannot be made.
    test::writeTempFile(c.env.root() + "/state/KorvaneZentrel2", "DriveReports", "");
    const SupportBundleSnapshot none = captureSupportSnapshot(*c.manager, c.log);
    EXPECT_TRUE(none.driveReports.isEmpty());
    // With no drive selected the texts fall back to "None" and "Unknown".
    EXPECT_EQ(none.selectedDriveName, "None");
    EXPECT_EQ(none.driveSerial, "Unknown");
    EXPECT_EQ(none.tapeStatusText, "Unknown");
    const QString reports = QString::fromStdString(c.env.root()) + "/state/KorvaneZentrel2/DriveReports";
    const QStringList errors = c.entryTexts().filter("ERROR DriveReport: ");
    EXPECT_EQ(errors, (QStringList{"ERROR DriveReport: failed to write report for S/N:HU1234ABCD",
                                   "ERROR DriveReport: failed to write report for S/N:HU5678"}));
    // The trace names the folder and the file system's error once per drive.
    EXPECT_EQ(c.traceLines().count("DriveReport: " + reports + ": the folder cannot be made: Not a directory"), 2)
        << c.traceLines().join(u'\n').toStdString();
    EXPECT_EQ(c.entryTexts().filter("INFO DriveReport: ").size(), 2);  // the first snapshot's only
}
