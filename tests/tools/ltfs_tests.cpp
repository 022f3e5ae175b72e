// The LTFS runs against the stand-in ltfs, mkltfs, ltfsck, mount and
// fusermount3 on the simulated chassis.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>

#include "sim/media.h"
#include "tools/itdt_command_runner.h"
#include "tools/ltfs_command_runner.h"
#include "tools_test_support.h"

using namespace korvane;
using namespace korvane::test;
namespace fs = std::filesystem;
using L = LTFSCommandRunner;

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

// A serial number no other test run shares, so mount folders below the fixed
// mount root never collide.
std::string uniqueSerial(const TestEnvironment &env, const std::string &unit)
{
    const std::string serial = "KZT" + std::to_string(::getpid());
    env.update(unit, [&](sim::DriveState &d) { d.serial = serial; });
    return serial;
}

// A mount folder below the mount root, removed again at the end. Its volume
// name holds a parenthesis, as a user's volume name may.
struct MountFolder {
    explicit MountFolder(const std::string &serial, int device = 0)
        : path(QStringLiteral("/tmp/KorvaneZentrel2/mnt/%1/LTFS_%2_VOL (1)").arg(device).arg(q(serial)))
    {
    }
    ~MountFolder() { QDir().rmdir(path); }
    QString path;
};

void loadBlankCartridge(const TestEnvironment &env, const std::string &unit, const std::string &barcode)
{
    env.update(unit, [&](sim::DriveState &d) {
        d.cartridge = sim::makeCartridge(d.generation, barcode, false);
        d.cartridgeState = "loaded";
    });
}

QString installFolder(const TestEnvironment &env, const char *folder)
{
    return q(env.toolRoot()) + QLatin1String(folder);
}

void linkTools(const TestEnvironment &env, const char *folder, std::initializer_list<const char *> tools)
{
    fs::create_directories(env.toolRoot() + folder);
    for (const char *t : tools)
        fs::create_symlink(builtProgram("korvane-standin"), env.toolRoot() + folder + "/" + t);
}

}  // namespace

TEST(LTFSInstallation, LookupOrderSettingAndVersions)
{
    QtTestEnvironment env;
    const QString shipped = installFolder(env, "/usr/local/korvaneltfs/bin");
    EXPECT_EQ(L::ltfsBasePath(), shipped);
    EXPECT_EQ(L::detectInstallations(), (QList<L::Installation>{{shipped, QStringLiteral("2.4.8.1")}}));

    // Tools only in the canister folder and /usr/local/bin: canister first.
    fs::remove_all(env.toolRoot() + "/usr/local/korvaneltfs");
    linkTools(env, "/usr/local/canister/bin", {"ltfs", "mkltfs", "ltfsck"});
    linkTools(env, "/usr/local/bin", {"ltfs", "mkltfs", "ltfsck"});
    const QString canister = installFolder(env, "/usr/local/canister/bin");
    EXPECT_EQ(L::ltfsBasePath(), canister);
    ASSERT_EQ(L::detectInstallations().size(), 2);
    EXPECT_EQ(L::detectInstallations()[0].path, canister);

    // A stored folder: used as stored when complete, ignored when it lacks a tool.
    QSettings settings(QStringLiteral("Korvane"), QStringLiteral("KorvaneZentrel2"));
    linkTools(env, "/opt/partial", {"ltfs", "mkltfs"});
    settings.setValue(L::kBasePathKey, installFolder(env, "/opt/partial"));
    EXPECT_EQ(L::ltfsBasePath(), canister);
    settings.setValue(L::kBasePathKey, installFolder(env, "/usr/local/bin/"));
    EXPECT_EQ(L::ltfsBasePath(), installFolder(env, "/usr/local/bin/"));
    settings.remove(L::kBasePathKey);

    // A non-executable ltfs makes a folder incomplete; no tools anywhere.
    fs::remove(env.toolRoot() + "/usr/local/canister/bin/ltfs");
    std::ofstream(env.toolRoot() + "/usr/local/canister/bin/ltfs") << "not a program";
    EXPECT_FALSE(L::isCompleteInstallation(canister));
    fs::remove_all(env.toolRoot() + "/usr/local/bin");
    EXPECT_EQ(L::ltfsBasePath(), installFolder(env, "/usr/local/bin"));
    EXPECT_TRUE(L::detectInstallations().isEmpty());
}

TEST(LTFSInstallation, VersionQueryIsBounded)
{
    QTemporaryDir dir;
    // A bound a loaded machine always meets for the answering tools, and a
    // short one for the tool that never ends.
    auto as = [&](const char *name, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        ShortTimings timings([bound](RunnerTimings &t) { t.versionQueryTimeout = bound; });
        const QString path = dir.filePath(QLatin1String(name));
        QFile::link(helperPath(), path);
        return L::ltfsVersion(path);
    };
    EXPECT_EQ(as("ltfs-banner"), QStringLiteral("2.4.5.1"));  // from standard error too
    EXPECT_EQ(as("ltfs-blank"), QStringLiteral("unknown"));
    EXPECT_EQ(as("ltfs-wordy"), QStringLiteral("Korvane LTFS build without any version n"));
    EXPECT_EQ(as("ltfs-hangs", std::chrono::milliseconds(300)), QStringLiteral("unknown"));  // stopped at its bound
    EXPECT_EQ(L::ltfsVersion(dir.filePath(QStringLiteral("missing"))), QStringLiteral("unknown"));
}

TEST(LTFSMount, MountFindUnmountAndRemove)
{
    TestEnvironment env;
    ShortTimings timings;
    const std::string serial = uniqueSerial(env, "drive0");
    MountFolder folder(serial);
    EXPECT_EQ(L::createMountPoint(folder.path).standardOutput, QStringLiteral("Created"));
    EXPECT_EQ(L::createMountPoint(folder.path).standardOutput, QStringLiteral("Exists (empty)"));

    const auto r = L::mount(folder.path, 0, QStringLiteral("ARCHIVE,2026\\X"), q(serial));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.standardOutput, folder.path);
    EXPECT_TRUE(r.errorOutput.contains(QStringLiteral("Tape attribute: Barcode = KZ0001L9.")));
    const auto calls = toolCalls(env).filter(QRegularExpression(QStringLiteral("^ltfs\t")));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.front(), QStringList({"ltfs", folder.path, "-o", "devname=0", "-o",
                                          "rules=size=500k/name=metadata.xml", "-o", "sync_type=unmount",
                                          "-o", "iosize=524288", "-o", "volname=ARCHIVE\\,2026\\\\X", "-o",
                                          "nobrowse", "-f"})
                                 .join(u'\t'));

    EXPECT_EQ(L::isMountVisible(q(serial)), folder.path);
    EXPECT_EQ(L::isMountVisible(q(serial), folder.path), folder.path);
    EXPECT_FALSE(L::isMountVisible(q(serial), folder.path + QStringLiteral("X")));
    EXPECT_FALSE(L::isMountVisible(QString()));  // an empty serial never matches
    EXPECT_FALSE(L::findExistingMount(QString(), 0));
    EXPECT_EQ(L::findExistingMount(q(serial), 0), folder.path);
    // The drive is held while mounted.
    EXPECT_FALSE(sim::FileLock(env.chassis().exclusivePath("drive0"), true, false).held());

    const auto u = L::unmount(folder.path);
    EXPECT_EQ(u.exitCode, 0);
    EXPECT_EQ(toolCalls(env).filter(QStringLiteral("fusermount3")),
              QStringList{QStringLiteral("fusermount3\t-u\t") + folder.path});
    EXPECT_FALSE(L::isMountVisible(q(serial)));
    EXPECT_EQ(L::unmount(folder.path).exitCode, 1);  // nothing mounted there any more
    EXPECT_EQ(L::removeMountPoint(folder.path), (CommandResult{0, QStringLiteral("Removed"), {}, false}));
    EXPECT_EQ(L::removeMountPoint(folder.path).standardOutput, QStringLiteral("Already removed"));
}

TEST(LTFSMount, FailuresEndEarlyOrAtTheDeadline)
{
    TestEnvironment env;
    ShortTimings timings;
    const std::string serial = uniqueSerial(env, "drive2");
    MountFolder folder(serial, 2);
    L::createMountPoint(folder.path);

    // drive2 holds no cartridge: ltfs ends at once with its error.
    auto r = L::mount(folder.path, 2, QStringLiteral("V"), q(serial));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.standardOutput.isEmpty());
    EXPECT_TRUE(r.errorOutput.contains(QStringLiteral("Medium is not present")));

    // An unformatted tape: ltfs's own words the tape operations look for.
    loadBlankCartridge(env, "drive2", "NEW001L7");
    r = L::mount(folder.path, 2, QStringLiteral("V"), q(serial));
    EXPECT_TRUE(r.errorOutput.contains(QStringLiteral("LTFS14062E")));

    // The mount never shows: stopped at the deadline.
    RunnerTimings t = runnerTimings();
    t.mountDeadline = std::chrono::milliseconds(300);
    setRunnerTimingsForTesting(t);
    std::ofstream(env.simDir() + "/hang-ltfs") << "ignore-term";
    r = L::mount(folder.path, 2, QStringLiteral("V"), q(serial));
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_TRUE(r.timedOut);

    fs::remove(env.toolRoot() + "/usr/local/korvaneltfs/bin/ltfs");
    r = L::mount(folder.path, 2, QStringLiteral("V"), q(serial));
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_TRUE(r.errorOutput.startsWith(QStringLiteral("Failed to launch ltfs: ")));
}

TEST(LTFSMount, ExistingMountsFromAScriptedListing)
{
    TestEnvironment env;
    const std::string mountTool = env.toolRoot() + "/usr/bin/mount";
    fs::remove(mountTool);
    fs::create_symlink(helperPath().toStdString(), mountTool);
    auto listing = [&](const std::string &text) { std::ofstream(mountTool + ".listing") << text; };
    const std::string serial = "KZS" + std::to_string(::getpid());
    // A folder of the drive's shape that the listing does not show.
    MountFolder folder(serial, 7);
    QDir().mkpath(folder.path);

    // A line without the options' parenthesis names no mount.
    listing("fuse " + serial + " on /x/" + serial + "\n");
    EXPECT_FALSE(L::isMountVisible(q(serial)));
    // Another FUSE file system whose path names the serial is no LTFS mount.
    listing("sshfs#u@h: on /home/u/" + serial + " type fuse.sshfs (rw)\n");
    EXPECT_FALSE(L::findExistingMount(q(serial), 7));

    // An LTFS line whose path holds the serial is found at last.
    listing("ltfs:7 on /media/LTFS_" + serial + "_Other (2) type fuse (rw,nosuid)\n");
    EXPECT_EQ(L::findExistingMount(q(serial), 7), q("/media/LTFS_" + serial + "_Other (2)"));
}

TEST(LTFSMount, MountFolderGuards)
{
    const QString root = QStringLiteral("/tmp/KorvaneZentrel2/mnt/guard-%1").arg(::getpid());
    QDir().mkpath(root);
    QTemporaryDir elsewhere;
    SystemLogCapture log;
    for (const QString &path : {elsewhere.path(), QStringLiteral("/tmp/KorvaneZentrel2/mnt/"),
                                root + QStringLiteral("/../../../..") + elsewhere.path(),
                                QStringLiteral("/tmp/ltfs/mnt/0/LTFS_X_Y"), QStringLiteral("/Volumes/LTFS_X"),
                                QStringLiteral("relative/KorvaneZentrel2/mnt/x")}) {
        EXPECT_EQ(L::removeMountPoint(path), (CommandResult{1, {}, QStringLiteral("Safety check failed"), false}))
            << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path()));
    EXPECT_EQ(log.lines().filter(QStringLiteral("Refusing to remove non-LTFS path: ")).size(), 6);

    // A folder that still holds files is kept; so is a file.
    const QString full = root + QStringLiteral("/full");
    QDir().mkpath(full);
    QFile(full + QStringLiteral("/data")).open(QIODevice::WriteOnly);
    EXPECT_EQ(L::removeMountPoint(full), (CommandResult{1, {}, QStringLiteral("Directory not empty"), false}));
    EXPECT_EQ(L::createMountPoint(full).standardOutput, QStringLiteral("Exists (non-empty)"));
    EXPECT_EQ(log.lines().filter(QStringLiteral("Mount point non-empty: ")).size(), 1);
    const QString file = full + QStringLiteral("/data");
    EXPECT_EQ(L::createMountPoint(file).standardOutput, QStringLiteral("Exists (empty)"));
    const auto r = L::removeMountPoint(file);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.errorOutput.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file));
    // A folder that cannot be made: mkdir -p is tried and its result returned.
    const auto made = L::createMountPoint(file + QStringLiteral("/sub"));
    EXPECT_EQ(made.exitCode, 1);
    EXPECT_TRUE(made.errorOutput.contains(QStringLiteral("mkdir")));
    EXPECT_EQ(log.lines().filter(QStringLiteral("mkdir failed (")).size(), 1);
    QDir(root).removeRecursively();
}

TEST(LTFSFormat, FormatRefusesAFormattedTapeWithoutForceAndWipes)
{
    TestEnvironment env;
    loadBlankCartridge(env, "drive2", "NEW001L7");
    std::mutex m;
    QStringList lines;
    auto collect = [&](const QString &l) {
        std::lock_guard lock(m);
        lines << l;
    };
    auto r = L::format(2, QStringLiteral("VOL 1"), QStringLiteral(" NEW002 "), false, collect);
    EXPECT_EQ(r.exitCode, 0);
    // Progress lines of both streams reach the callback.
    EXPECT_TRUE(lines.filter(QStringLiteral("LTFS15003I")).size() == 1);      // standard output
    EXPECT_TRUE(lines.filter(QStringLiteral("LTFS15024I")).size() == 1);      // standard error
    EXPECT_TRUE(r.errorOutput.contains(QStringLiteral("LTFS11100I Writing label to partition a")));
    auto c = *env.chassis().load("drive2")->cartridge;
    EXPECT_TRUE(c.ltfsFormatted);
    EXPECT_EQ(c.ltfsVolumeName, "VOL 1");
    EXPECT_EQ(c.barcode, "NEW002");
    EXPECT_EQ(std::string(c.mam.at(0x0801).value.begin(), c.mam.at(0x0801).value.begin() + 4), "LTFS");

    r = L::format(2, QStringLiteral("VOL2"), {}, false);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.errorOutput.contains(QStringLiteral("LTFS15047E")));
    EXPECT_EQ(L::format(2, QStringLiteral("VOL2"), {}, true).exitCode, 0);

    r = L::wipe(2);
    EXPECT_EQ(r.exitCode, 0);
    c = *env.chassis().load("drive2")->cartridge;
    EXPECT_FALSE(c.ltfsFormatted);
    EXPECT_EQ(c.partitions, 1);
    EXPECT_EQ(c.mam.count(0x0803), 0u);

    const auto calls = toolCalls(env);
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0], QStringLiteral("mkltfs\t--device=2\t--volume-name=VOL 1\t--tape-serial=NEW002"));
    EXPECT_EQ(calls[2], QStringLiteral("mkltfs\t--device=2\t--volume-name=VOL2\t--force"));
    EXPECT_EQ(calls[3], QStringLiteral("mkltfs\t--device=2\t--wipe"));

    fs::remove(env.toolRoot() + "/usr/local/korvaneltfs/bin/mkltfs");
    bool called = false;
    r = L::format(2, QStringLiteral("V"), {}, false, [&](const QString &) { called = true; });
    EXPECT_TRUE(r.errorOutput.startsWith(QStringLiteral("Failed to launch mkltfs: ")));
    EXPECT_FALSE(called);
    EXPECT_TRUE(L::wipe(2).errorOutput.startsWith(QStringLiteral("Failed to launch mkltfs: ")));
}

// A format rewrites the barcode attribute with the tape serial, never what is
// physical about the cartridge: its maker, serial number and load count, as
// korvane-ltocheck reads them, stay. A state file from before the cartridge
// kept them gives those it always gave, and keeps them from then on.
TEST(LTFSFormat, FormatKeepsWhatIsPhysicalAboutTheCartridge)
{
    TestEnvironment env;
    if (!QFileInfo::exists(ITDTCommandRunner::ltocheckURL()))
        GTEST_SKIP() << "korvane-ltocheck is not built";
    const std::string file = env.chassis().statePath("drive0");
    {
        nlohmann::json state = nlohmann::json::parse(std::ifstream(file));
        for (const char *key : {"manufacturer", "cartridgeSerial", "loadCount"})
            state["cartridge"].erase(key);
        std::ofstream(file) << state.dump(2);
    }
    const auto identity = [] {
        const auto m = ITDTCommandRunner::fetchMAMAttributes(0);
        return m ? std::tuple(m->manufacturer.value_or(QString()), m->mediumSerial.value_or(QString()),
                              m->loadCount.value_or(0), m->barcode.value_or(QString()))
                 : std::tuple(QString(), QString(), std::uint64_t(0), QString());
    };
    EXPECT_EQ(identity(), std::tuple(QStringLiteral("SONY"), QStringLiteral("WT6C4B012C"), std::uint64_t(181),
                                     QStringLiteral("KZ0001L9")));
    ASSERT_EQ(L::format(0, QStringLiteral("VDE"), QStringLiteral("VDE98F"), true).exitCode, 0);
    EXPECT_EQ(identity(), std::tuple(QStringLiteral("SONY"), QStringLiteral("WT6C4B012C"), std::uint64_t(181),
                                     QStringLiteral("VDE98F")));
    const auto c = env.chassis().load("drive0")->cartridge;
    EXPECT_EQ(c->manufacturer, "SONY");
    EXPECT_EQ(c->cartridgeSerial, "WT6C4B012C");
    EXPECT_EQ(c->loadCount, 181u);
    // Each time a drive threads it counts, also after an unload.
    env.update("drive0", [](sim::DriveState &d) {
        sim::unthreadCartridge(d, "seated");
        sim::threadCartridge(d, 0);
        sim::unthreadCartridge(d, "seated");
    });
    EXPECT_EQ(env.chassis().load("drive0")->cartridge->loadCount, 182u);
}

TEST(Ltfsck, CheckListRollbackAndRecovery)
{
    TestEnvironment env;
    env.update("drive0", [](sim::DriveState &d) { d.cartridge->ltfsGeneration = 4; });
    auto check = L::checkConsistency(0);
    EXPECT_TRUE(check.isConsistent);
    ASSERT_TRUE(check.volumeInfo);
    EXPECT_EQ(check.volumeInfo->barcode, QStringLiteral("KZ0001L9"));
    EXPECT_EQ(check.volumeInfo->mediumLabel, QStringLiteral("ARCHIVE_2026"));
    EXPECT_EQ(check.volumeInfo->blockSize, 524288);

    auto [listRun, list] = L::listRollbackPoints(0);
    EXPECT_EQ(listRun.exitCode, 0);
    EXPECT_FALSE(list.usedSalvage);
    ASSERT_EQ(list.rollbackPoints.size(), 4);
    EXPECT_EQ(list.rollbackPoints[0].generation, 4);
    EXPECT_EQ(list.rollbackPoints[0].commitMessage, QStringLiteral("Index of generation 4"));
    EXPECT_TRUE(list.rollbackPoints[3].isInitialIndex);

    EXPECT_EQ(L::verifyGeneration(2, 0).exitCode, 0);
    EXPECT_EQ(L::verifyGeneration(9, 0).exitCode, 1);
    EXPECT_EQ(L::rollback(2, 0, true).exitCode, 0);
    EXPECT_EQ(env.chassis().load("drive0")->cartridge->ltfsGeneration, 2);

    env.update("drive0", [](sim::DriveState &d) { d.cartridge->ltfsConsistency = "inconsistent"; });
    check = L::checkConsistency(0);
    EXPECT_FALSE(check.isConsistent);
    EXPECT_EQ(check.commandResult.exitCode, 1);
    const auto deep = L::deepRecovery(0);
    EXPECT_EQ(deep.exitCode, 0);
    EXPECT_TRUE(deep.standardOutput.contains(QStringLiteral("LTFS16086I")));
    EXPECT_TRUE(L::checkConsistency(0).isConsistent);

    // An unreadable index list falls back to salvage.
    env.update("drive0", [](sim::DriveState &d) { d.cartridge->ltfsConsistency = "unrecoverable"; });
    SystemLogCapture log;
    auto [salvageRun, salvaged] = L::listRollbackPoints(0);
    EXPECT_TRUE(salvaged.usedSalvage);
    EXPECT_EQ(salvageRun.exitCode, 0);
    EXPECT_EQ(salvaged.rollbackPoints.size(), 2);
    EXPECT_EQ(log.lines().filter(QStringLiteral("ltfsck -l failed (exit 2), retrying with --salvage-rollback-points")).size(), 1);
    EXPECT_EQ(L::fullRecovery(0).exitCode, 4);

    const auto calls = toolCalls(env);
    EXPECT_EQ(calls, (QStringList{"ltfsck\t0", "ltfsck\t-l\t0", "ltfsck\t-g\t2\t-n\t0", "ltfsck\t-g\t9\t-n\t0",
                                  "ltfsck\t-g\t2\t-r\t-j\t0", "ltfsck\t0", "ltfsck\t-z\t0", "ltfsck\t0",
                                  "ltfsck\t-l\t0", "ltfsck\t--salvage-rollback-points\t0", "ltfsck\t-f\t0"}));
}

// A drive another program holds, or one that is gone: ltfsck says it cannot
// open the device, as the real tool does, and the runner reads the reason from
// that; the listing does not go on to salvage a tape it never read.
TEST(Ltfsck, ADeviceItCannotOpen)
{
    TestEnvironment env;
    {
        DriveHolder holder(env.simDir(), "drive0");
        ASSERT_TRUE(holder.holding());
        const auto check = L::checkConsistency(0);
        EXPECT_FALSE(check.isConsistent);
        EXPECT_EQ(check.commandResult.exitCode, 1);
        EXPECT_TRUE(check.combinedOutput.contains(QStringLiteral("LTFS30210I Cannot open device: failed to open 0 (16).")))
            << check.combinedOutput.toStdString();
        EXPECT_TRUE(check.combinedOutput.contains(QStringLiteral("LTFS16011E Cannot open device '0'.")));
        EXPECT_EQ(L::deviceOpenFailure(check.commandResult),
                  QStringLiteral("Another program is using the drive (device or resource busy)."));

        const auto [listRun, list] = L::listRollbackPoints(0);
        EXPECT_EQ(listRun.exitCode, 1);
        EXPECT_TRUE(list.rollbackPoints.isEmpty());
        EXPECT_FALSE(list.usedSalvage);
    }
    const auto gone = L::checkConsistency(7);
    EXPECT_EQ(L::deviceOpenFailure(gone.commandResult), QStringLiteral("The drive is no longer attached (no such device)."));
    // mkltfs says the same in the library's words.
    DriveHolder holder(env.simDir(), "drive0");
    EXPECT_TRUE(L::wipe(0).errorOutput.contains(QStringLiteral("LTFS10004E Cannot open device '0'.")));
    EXPECT_EQ(toolCalls(env).mid(0, 3), (QStringList{"ltfsck\t0", "ltfsck\t-l\t0", "ltfsck\t7"}));
}

TEST(Ltfsck, DeviceOpenFailureReasons)
{
    const QString busy = QStringLiteral("Another program is using the drive (device or resource busy).");
    const QString gone = QStringLiteral("The drive is no longer attached (no such device).");
    const QString denied = QStringLiteral("Permission to open the drive was denied.");
    const struct {
        const char *output;
        std::optional<QString> reason;
    } cases[] = {
        {"LTFS30209I Opening a device through sg-ibmtape driver (/dev/sg3).\n"
         "LTFS30210I Cannot open device: failed to open /dev/sg3 (16).\n"
         "LTFS12012E Cannot open device: failed backend open call.\nLTFS16011E Cannot open device '/dev/sg3'.",
         busy},
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (-16).\nLTFS16011E Cannot open device '/dev/sg3'.",
         busy},
        {"LTFS30210I Cannot open device: failed to open /dev/sg9 (19).\nLTFS12012E Cannot open device: failed backend "
         "open call.",
         gone},
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (2).\nLTFS16011E Cannot open device '/dev/sg3'.", gone},
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (13).\nLTFS16011E Cannot open device '/dev/sg3'.",
         denied},
        {"LTFS30266W The drive is already reserved: 10WT019000 (key).\nLTFS12014E Cannot open device: failed to "
         "reserve the device (-21704).",
         busy},
        {"ltfsck: LTFS12012E Cannot open device '0': Permission denied", denied},
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (5).\nLTFS16011E Cannot open device '/dev/sg3'.",
         QStringLiteral("The drive could not be opened (error 5).")},
        {"LTFS16011E Cannot open device '0'.", QStringLiteral("The drive could not be opened.")},
        // The real tools' lines carry a thread tag first.
        {"19d25d LTFS30210I Cannot open device: failed to open /dev/sg3 (16).\n19d25d LTFS16011E Cannot open device "
         "'/dev/sg3'.",
         busy},
        // An error number that is no error, or does not fit an int: unknown.
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (0).\nLTFS16011E Cannot open device '/dev/sg3'.",
         QStringLiteral("The drive could not be opened.")},
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (2147483648).\nLTFS16011E Cannot open device "
         "'/dev/sg3'.",
         QStringLiteral("The drive could not be opened.")},
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (-2147483648).\nLTFS16011E Cannot open device "
         "'/dev/sg3'.",
         QStringLiteral("The drive could not be opened.")},
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (-9223372036854775808).\nLTFS16011E Cannot open "
         "device '/dev/sg3'.",
         QStringLiteral("The drive could not be opened.")},
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (99999999999999999999999).\nLTFS16011E Cannot open "
         "device '/dev/sg3'.",
         QStringLiteral("The drive could not be opened.")},
        {"LTFS30210I Cannot open device: failed to open /dev/sg3 (-2147483647).\nLTFS16011E Cannot open device "
         "'/dev/sg3'.",
         QStringLiteral("The drive could not be opened (error 2147483647).")},
        // Text that is not one of the tool's messages: a commit message
        // indented below its generation, or words in the middle of a line.
        {"           LTFS12012E Cannot open device: failed backend open call.", std::nullopt},
        {"backup of LTFS12012E logs", std::nullopt},
        // A tape that was read: its state, not the device, is the answer.
        {"LTFS16021E Volume is inconsistent and was not corrected.", std::nullopt},
        {"LTFS11006E Cannot read volume: failed to load the tape.", std::nullopt},
        {"LTFS16022I Volume is consistent.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const QString output = QString::fromUtf8(c.output);
        EXPECT_EQ(L::deviceOpenFailure(CommandResult{1, QString(), output, false}), c.reason) << c.output;
        EXPECT_EQ(L::deviceOpenFailure(CommandResult{-1, QString(), output, true}), c.reason) << c.output;
        // Only a run that failed, and only its error output, the tool's messages.
        EXPECT_EQ(L::deviceOpenFailure(CommandResult{0, QString(), output, false}), std::nullopt) << c.output;
        EXPECT_EQ(L::deviceOpenFailure(CommandResult{1, output, QString(), false}), std::nullopt) << c.output;
    }
}

// A tape without an LTFS volume, blank or written by another program: ltfsck
// says so in the library's words, as the real tool does, in every mode, and
// the rule the mount uses reads those words as a tape that is not
// LTFS-formatted; nothing there is a device that could not be opened.
TEST(Ltfsck, ATapeWithoutAnLTFSVolume)
{
    TestEnvironment env;
    for (const int partitions : {1, 2}) {
        SCOPED_TRACE(partitions);
        env.update("drive0", [&](sim::DriveState &d) {
            d.cartridge->ltfsFormatted = false;
            d.cartridge->partitions = partitions;
        });
        const char *reason = partitions == 1 ? "LTFS17168E Cannot read volume: medium is not partitioned."
                                             : "LTFS11176E The ANSI label indicates this is not an LTFS volume.";
        const auto check = L::checkConsistency(0);
        EXPECT_FALSE(check.isConsistent);
        EXPECT_EQ(check.commandResult.exitCode, 4);
        EXPECT_TRUE(check.commandResult.errorOutput.contains(QString::fromUtf8(reason))) << check.combinedOutput.toStdString();
        EXPECT_TRUE(check.commandResult.errorOutput.endsWith(QStringLiteral("LTFS16080E Cannot check volume (8).")));
        EXPECT_TRUE(L::reportsUnformattedMedium(check.commandResult.errorOutput));
        EXPECT_EQ(L::deviceOpenFailure(check.commandResult), std::nullopt);
        const auto [listRun, list] = L::listRollbackPoints(0);
        EXPECT_EQ(listRun.exitCode, 8);
        EXPECT_TRUE(listRun.errorOutput.contains(QString::fromUtf8(reason)));
        EXPECT_TRUE(list.rollbackPoints.isEmpty());
        const CommandResult verify = L::verifyGeneration(1, 0);
        EXPECT_EQ(verify.exitCode, 8);
        EXPECT_TRUE(verify.errorOutput.endsWith(QStringLiteral("LTFS16070E Cannot roll back: failed to load the volume (8).")));
    }

    const struct {
        const char *messages;
        bool unformatted;
    } rule[] = {
        {"LTFS14065E Cannot mount the volume", true},
        {"LTFS14062E Cannot mount the volume: medium does not appear to be LTFS formatted", true},
        // The words count only in the tool's own message lines.
        {"LTFS14000E medium does not appear to be LTFS formatted", true},
        {"medium does not appear to be LTFS formatted", false},
        {"the medium is not formatted", false},
        {"LTFS17168E Cannot read volume: medium is not partitioned.", true},
        {"LTFS11176E The ANSI label indicates this is not an LTFS volume.", true},
        {"LTFS16021E Volume is inconsistent and was not corrected.", false},
        {"LTFS11009E Cannot read volume: failed to read partition labels.", false},
        {"LTFS16011E Cannot open device '0'.", false},
        {"", false},
    };
    for (const auto &r : rule)
        EXPECT_EQ(L::reportsUnformattedMedium(QString::fromUtf8(r.messages)), r.unformatted) << r.messages;
}

// Every verdict on the LTFS tools' output reads only their own message lines:
// a line that begins with the message ID, after the prefixes the tools write
// (bullet, time stamp, tool name with process ID, thread tag). An ID or a
// wording inside a value the tool echoes from the tape (bar code, volume
// name, medium label), in a quoted value or in the middle of a line counts
// for nothing.
TEST(Ltfsck, OnlyTheToolsOwnMessageLinesDecide)
{
    const char *volumeBlock = "Volser (bar code) : LTFS16022I\n"
                              "Volume UUID       : 8f0e2c1a-0000-4000-a000-000000000001\n"
                              "LTFS17085I Tape attribute: Medium Label = LTFS16022I.\n";
    const struct {
        std::string output;
        bool consistent;
    } consistency[] = {
        {"LTFS16022I Volume is consistent", true},
        {"LTFS16086I Volume was recovered", true},
        {"ltfsck[1234]: LTFS16022I Volume is consistent", true},
        {"ltfsck: LTFS16022I Volume is consistent", true},
        {"19d25d LTFS16086I Volume was recovered", true},
        {"* LTFS16022I Volume is consistent", true},
        {"2026-01-05 09:30:00.123456 ltfsck[77]: 3f1a LTFS16022I Volume is consistent\r", true},
        {std::string(volumeBlock) + "LTFS16022I Volume is consistent", true},
        // A volume named "LTFS16022I" whose check failed.
        {std::string(volumeBlock) + "LTFS16021E Volume is inconsistent", false},
        {"LTFS17085I Tape attribute: Barcode = LTFS16086I.\nLTFS16021E Volume is inconsistent", false},
        {"  LTFS16022I Volume is consistent", false},
        {"Index LTFS16022I", false},
        {"note: LTFS16022I Volume is consistent", false},
        {"LTFS16022IVolume", false},
        {"LTFS16021E Volume is inconsistent", false},
        // The tool's own inconsistent line outweighs a consistent one, such
        // as a volume name with a line feed printed raw would forge.
        {"LTFS17085I Tape attribute: Medium Label = X\nLTFS16022I Volume is consistent.\n"
         "LTFS16021E Volume is inconsistent",
         false},
        {"ltfsck[9]: LTFS16021E Volume is inconsistent\nLTFS16086I Volume was recovered", false},
        {"Volser (bar code) : LTFS16021E\n  LTFS16021E Volume is inconsistent\nLTFS16022I Volume is consistent", true},
        {"", false},
    };
    for (const auto &c : consistency)
        EXPECT_EQ(L::reportsConsistentVolume(QString::fromStdString(c.output)), c.consistent) << c.output;

    const struct {
        const char *output;
        bool unformatted;
    } unformatted[] = {
        {"LTFS14062E Cannot mount the volume: medium does not appear to be LTFS formatted", true},
        {"ltfs[4242]: LTFS14062E Cannot mount the volume", true},
        {"19d25d LTFS17168E Cannot read volume: medium is not partitioned.", true},
        {"* LTFS11176E The ANSI label indicates this is not an LTFS volume.", true},
        {"LTFS14000I LTFS starting\n2026-01-05T09:30:00Z ltfs: LTFS11009E Medium is not formatted", true},
        // The user's own label, echoed by a mount that failed later.
        {"LTFS11005I Mounting the volume from device '0'\n"
         "LTFS17085I Tape attribute: Medium Label = Scans not formatted yet.\n"
         "LTFS14013E Cannot mount the volume",
         false},
        {"LTFS11005I Mounting the volume from device 'not formatted'\nLTFS14013E Cannot mount the volume", false},
        {"LTFS17085I Tape attribute: Barcode = LTFS14062E.\nLTFS14013E Cannot mount the volume", false},
        {"Volser (bar code) : not formatted", false},
    };
    for (const auto &c : unformatted)
        EXPECT_EQ(L::reportsUnformattedMedium(QString::fromUtf8(c.output)), c.unformatted) << c.output;

    const QString busy = QStringLiteral("Another program is using the drive (device or resource busy).");
    const QString unknown = QStringLiteral("The drive could not be opened.");
    const struct {
        const char *errorOutput;
        std::optional<QString> reason;
    } open[] = {
        {"ltfsck[1234]: LTFS16011E Cannot open device '0'.", unknown},
        {"* LTFS16011E Cannot open device '0'.", unknown},
        {"2026-01-05 09:30:00 ltfsck: LTFS30210I Cannot open device: failed to open 0 (16).\n"
         "2026-01-05 09:30:00 ltfsck: LTFS16011E Cannot open device '0'.",
         busy},
        // IDs and words inside quoted or echoed values.
        {"LTFS17085I Tape attribute: Medium Label = 'LTFS16011E'.\nLTFS16021E Volume is inconsistent", std::nullopt},
        {"LTFS17085I Tape attribute: Barcode = \"LTFS12014E\".\nLTFS16021E Volume is inconsistent", std::nullopt},
        {"LTFS17085I Tape attribute: Medium Label = LTFS30210I (16).\nLTFS16011E Cannot open device '0'.", unknown},
        {"LTFS16011E Cannot open device 'resource busy'.", unknown},
    };
    for (const auto &c : open)
        EXPECT_EQ(L::deviceOpenFailure(CommandResult{1, QString(), QString::fromUtf8(c.errorOutput), false}), c.reason)
            << c.errorOutput;

    // The lines as the runners and their callers read them.
    const auto messages = L::toolMessages(QStringLiteral(
        "mkltfs[812]: 7f25 LTFS15047E Medium is already formatted with LTFS (use --force to overwrite)\r\n"
        "LTFS17085I Tape attribute: Medium Label = 'LTFS15047E'.\n"
        "Volser (bar code) : LTFS15047E\n"
        "LTFS15024I"));
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0], (L::ToolMessage{QStringLiteral("LTFS15047E"), u'E',
                                           QStringLiteral("Medium is already formatted with LTFS (use --force to overwrite)")}));
    EXPECT_EQ(L::ownWords(messages[1]), QStringLiteral("Tape attribute: Medium Label"));
    EXPECT_EQ(messages[2], (L::ToolMessage{QStringLiteral("LTFS15024I"), u'I', QString()}));
    EXPECT_EQ(L::ownWords(L::ToolMessage{QStringLiteral("LTFS12012E"), u'E',
                                         QStringLiteral("Cannot open device '/dev/sg3': the drive's \"name\" is busy")}),
              QStringLiteral("Cannot open device : the drive's  is busy"));
    EXPECT_TRUE(L::hasMessage(QStringLiteral("mkltfs: LTFS15047E Medium is already formatted"), QStringLiteral("LTFS15047E")));
    EXPECT_FALSE(L::hasMessage(QStringLiteral("LTFS17085I Tape attribute: Medium Label = LTFS15047E."),
                               QStringLiteral("LTFS15047E")));
}

// The stand-in ltfsck echoes the volume's bar code and label: a volume named
// after the consistent message reads consistent only when the check says so.
// A line feed in them is printed escaped, as the real tools print a tape's
// texts, so it starts no line of its own.
TEST(Ltfsck, AVolumeNamedLikeTheConsistentMessage)
{
    const struct {
        std::string barcode, name;
        QString printedBarcode, label;
    } tapes[] = {
        {"LTFS16022I", "LTFS16022I", QStringLiteral("LTFS16022I"), QStringLiteral("LTFS16022I")},
        {"KZ\nLTFS16022I", "Archive\nLTFS16022I Volume is consistent\x1b", QStringLiteral("KZ\\nLTFS16022I"),
         QStringLiteral("Archive\\nLTFS16022I Volume is consistent\\x1b")},
    };
    for (const auto &t : tapes) {
        TestEnvironment env;
        env.update("drive0", [&](sim::DriveState &d) {
            d.cartridge->barcode = t.barcode;
            d.cartridge->ltfsVolumeName = t.name;
            d.cartridge->ltfsConsistency = "inconsistent";
        });
        auto check = L::checkConsistency(0);
        const std::string output = check.combinedOutput.toStdString();
        EXPECT_EQ(check.commandResult.exitCode, 1) << output;
        EXPECT_TRUE(check.combinedOutput.contains(QStringLiteral("Volser (bar code) : ") + t.printedBarcode + u'\n'))
            << output;
        EXPECT_TRUE(check.combinedOutput.contains(QStringLiteral("Medium Label = ") + t.label + u'.')) << output;
        EXPECT_TRUE(check.combinedOutput.contains(QStringLiteral("LTFS16021E Volume is inconsistent"))) << output;
        EXPECT_FALSE(L::hasMessage(check.combinedOutput, QStringLiteral("LTFS16022I"))) << output;
        EXPECT_FALSE(check.isConsistent) << output;
        ASSERT_TRUE(check.volumeInfo) << output;
        EXPECT_EQ(check.volumeInfo->mediumLabel, t.label);

        env.update("drive0", [](sim::DriveState &d) { d.cartridge->ltfsConsistency = "clean"; });
        check = L::checkConsistency(0);
        EXPECT_EQ(check.commandResult.exitCode, 0);
        EXPECT_TRUE(check.isConsistent);
    }
}
