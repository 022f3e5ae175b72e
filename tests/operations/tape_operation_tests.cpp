#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "operations/mount_root.h"
#include "operations/retrieve_log.h"
#include "operations_test_support.h"
#include "sim/media.h"
#include "tools/ltfs_command_runner.h"

using namespace korvane;
using test::SimController;

namespace {

// The checks of the selected drive for one tape status, as one text:
// U(nload) M(unmount) E(ject) F(ormat) C(heck) L(og), "-" when false.
QString checks(const DriveManager &m)
{
    QString s;
    s += m.canUnloadTape() ? u'U' : u'-';
    s += m.canUnmountTape() ? u'M' : u'-';
    s += m.canEjectTape() ? u'E' : u'-';
    s += m.canFormatTape() ? u'F' : u'-';
    s += m.canCheckRepairTape() ? u'C' : u'-';
    s += m.canRetrieveLog() ? u'L' : u'-';
    return s;
}

// The demo's seated cartridge in drive1 made an LTFS volume "OFFSITE".
void formatSeatedTape(const SimController &c)
{
    c.env.update("drive1", [](sim::DriveState &s) {
        s.cartridge->ltfsFormatted = true;
        s.cartridge->partitions = 2;
        s.cartridge->ltfsVolumeName = "OFFSITE";
    });
}

TEST(TapeActionChecks, FollowTheSelectedDrivesStatus)
{
    SimController c;
    ASSERT_TRUE(c.manager->itdtAvailable());
    ASSERT_TRUE(c.manager->ltfsAvailableOnLaunch());
    const TapeDriveRef d = c.drive(0);
    c.select(0);
    const struct {
        TapeStatus status;
        const char *expected;
    } rows[] = {
        {TapeStatus::loaded(), "U-EFCL"},
        {TapeStatus::loaded(QStringLiteral("KZ0001L9")), "U-EFCL"},
        {TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/x")), "-ME--L"},
        {TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")), "--EF-L"},
        {TapeStatus::notReady(QStringLiteral("Not ready")), "-----L"},
        {TapeStatus::notReady(QStringLiteral("Manual intervention")), "-----L"},
        {TapeStatus::needsFormat(), "--EFCL"},
        {TapeStatus::unknown(), "--EF-L"},
        {TapeStatus::empty(), "-----L"},
        {TapeStatus::loading(), "-----L"},
        {TapeStatus::characterising(), "-----L"},
        {TapeStatus::driveInUse(), "-----L"},
    };
    for (const auto &row : rows) {
        d->setTapeStatus(row.status);
        EXPECT_EQ(checks(*c.manager), QLatin1String(row.expected)) << row.status.displayText().toStdString();
    }
    // A busy drive, a scan, no selection and a stale index turn every check off.
    d->setTapeStatus(TapeStatus::loaded());
    d->setIsBusy(true);
    EXPECT_EQ(checks(*c.manager), QStringLiteral("------"));
    d->setIsBusy(false);
    c.manager->setState(AppState::scanning());
    EXPECT_EQ(checks(*c.manager), QStringLiteral("------"));
    c.manager->setState(AppState::idle());
    c.manager->setSelectedDriveIndex(std::nullopt);
    EXPECT_EQ(checks(*c.manager), QStringLiteral("------"));
    c.select(7);
    EXPECT_EQ(checks(*c.manager), QStringLiteral("------"));

    // Check / Repair follows the ltfsck of the installation in force at once.
    c.select(0);
    QFile::remove(QString::fromStdString(c.env.toolRoot()) + QStringLiteral("/usr/local/korvaneltfs/bin/ltfsck"));
    EXPECT_EQ(checks(*c.manager), QStringLiteral("U-EF-L"));
}

TEST(TapeOperations, RefusalsChangeNothing)
{
    SimController c;
    c.manager->setSelectedDriveIndex(std::nullopt);
    c.run(c.manager->unloadTapeOnly());
    c.run(c.manager->loadTapeOnly());
    c.run(c.manager->ejectTape());
    c.run(c.manager->unmountTape());
    c.run(c.manager->mountTape(9));
    c.run(c.manager->retrieveLog());
    c.select(2);  // empty drive
    c.run(c.manager->unloadTapeOnly());
    c.run(c.manager->loadTapeOnly());
    c.run(c.manager->ejectTape());
    c.run(c.manager->unmountTape());
    c.run(c.manager->mountTape());
    c.drive(2)->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/2/LTFS_X_Y")));
    c.run(c.manager->unloadTapeOnly());
    c.drive(2)->setTapeStatus(TapeStatus::notReady(QStringLiteral("Not ready")));
    c.run(c.manager->loadTapeOnly());
    c.drive(2)->setTapeStatus(TapeStatus::needsFormat());
    c.run(c.manager->mountTape());
    EXPECT_EQ(c.entries(), (QStringList{
                               QStringLiteral("WARN Unload: no drive selected."),
                               QStringLiteral("WARN Load: no drive selected."),
                               QStringLiteral("WARN Eject: no drive selected."),
                               QStringLiteral("WARN Unmount: no drive selected."),
                               QStringLiteral("WARN Mount: no drive selected."),
                               QStringLiteral("WARN Retrieve Log: no drive selected."),
                               QStringLiteral("WARN Unload: tape is not in an unloadable state ((empty))"),
                               QStringLiteral("WARN Load: tape is not in a loadable state ((empty))"),
                               QStringLiteral("WARN Eject: no tape present to eject."),
                               QStringLiteral("WARN Unmount: tape not mounted."),
                               QStringLiteral("WARN Mount: tape not in a mountable state ((empty))."),
                               QStringLiteral("WARN Unload: tape is not in an unloadable state (Mounted: LTFS_X_Y)"),
                               QStringLiteral("WARN Load: tape is not in a loadable state ((not ready: Not ready))"),
                               QStringLiteral("WARN Mount: tape not in a mountable state ((needs format))."),
                           }));
    EXPECT_EQ(c.manager->state(), AppState::idle());
    for (const TapeDriveRef &d : c.manager->drives())
        EXPECT_FALSE(d->isBusy());
    EXPECT_TRUE(c.toolCalls().isEmpty());
}

// The whole life of a cartridge through the controller: seated, loaded,
// mounted as LTFS, unmounted, ejected.
TEST(TapeOperations, SeatedLoadMountUnmountEjectCycle)
{
    SimController c;
    formatSeatedTape(c);
    c.refreshDrives();
    const TapeDriveRef d = c.drive(1);
    const QString serial = d->serialNumber();
    c.select(1);
    ASSERT_TRUE(c.manager->canLoadSeatedTape());

    QList<AppState> states;
    QObject::connect(c.manager.get(), &DriveManager::changed, [&](const char *field) {
        if (QByteArrayView(field) == "state")
            states << c.manager->state();
    });

    c.run(c.manager->loadTapeOnly());
    EXPECT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::loaded);
    EXPECT_EQ(d->volumeLabel(), QStringLiteral("KZ0100L8"));
    EXPECT_TRUE(d->healthData().has_value());
    EXPECT_TRUE(d->mamData().has_value());
    EXPECT_TRUE(c.manager->canUnloadTape());

    c.run(c.manager->mountSelectedTape());
    ASSERT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::mounted) << c.entries().join(u'\n').toStdString();
    const QString mountPoint = QStringLiteral("/tmp/KorvaneZentrel2/mnt/1/LTFS_") + serial + QStringLiteral("_OFFSITE");
    EXPECT_EQ(d->mountPoint(), mountPoint);
    EXPECT_TRUE(d->isMounted());
    EXPECT_EQ(d->ltfsVolumeName(), QStringLiteral("OFFSITE"));  // from the ltfs output
    EXPECT_TRUE(QFileInfo(mountPoint).isDir());
    EXPECT_TRUE(c.manager->canUnmountTape());

    c.run(c.manager->mountSelectedTape());  // the toggle unmounts
    EXPECT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::loaded);
    EXPECT_FALSE(d->isMounted());
    EXPECT_FALSE(d->mountPoint().has_value());
    EXPECT_FALSE(QFileInfo::exists(mountPoint));

    c.run(c.manager->ejectTape());
    EXPECT_EQ(d->tapeStatus(), TapeStatus::empty());
    EXPECT_FALSE(d->volumeLabel().has_value());
    EXPECT_FALSE(d->ltfsVolumeName().has_value());
    EXPECT_FALSE(d->mamData().has_value());
    EXPECT_FALSE(d->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());

    const QString model = d->modelName();
    // The load learnt the drive's ITDT address once (the device map was
    // empty); the mount asked ITDT afresh for the number ltfs gets, and once
    // more right before ltfs started.
    QStringList entries = c.entries();
    EXPECT_EQ(entries.removeAll(QStringLiteral("INFO   Running device scan to resolve tape address...")), 1);
    EXPECT_EQ(entries.removeAll(QStringLiteral("INFO   Running fresh device scan to resolve tape address...")), 2);
    entries.removeIf([](const QString &e) { return e.startsWith(QLatin1String("INFO   Device index: ")); });
    EXPECT_EQ(entries, (QStringList{
                               QStringLiteral("INFO [D2] Load Tape: threading tape in ") + model + QStringLiteral("..."),
                               QStringLiteral("OK [D2]   Tape loaded."),
                               QStringLiteral("INFO [D2] Mount Tape: starting on ") + model
                                   + QStringLiteral(" (target 1, devname 1)..."),
                               QStringLiteral("INFO   Volume name: OFFSITE"),
                               QStringLiteral("INFO   Mount point: ") + mountPoint,
                               QStringLiteral("INFO   Mounting LTFS (this may take up to 120 seconds)..."),
                               QStringLiteral("OK [D2]   LTFS mounted successfully at ") + mountPoint + u'.',
                               QStringLiteral("INFO [D2] Unmount Tape: ") + mountPoint + QStringLiteral("..."),
                               QStringLiteral("OK [D2]   LTFS unmounted successfully."),
                               QStringLiteral("INFO [D2] Eject Tape: ejecting from ") + model + QStringLiteral("..."),
                               QStringLiteral("INFO   Issuing SCSI LOAD/UNLOAD (eject)..."),
                               QStringLiteral("OK [D2]   Tape ejected successfully."),
                           }))
        << entries.join(u'\n').toStdString();
    const QStringList trace = c.traceLines();
    EXPECT_TRUE(trace.contains(QStringLiteral("SCSI LOAD succeeded")));
    EXPECT_TRUE(trace.contains(QStringLiteral("Load: MAM barcode: KZ0100L8")));
    EXPECT_TRUE(trace.contains(QStringLiteral("Parsed barcode from ltfs: KZ0100L8")));
    EXPECT_TRUE(trace.contains(QStringLiteral("Parsed LTFS volume name from ltfs: OFFSITE")));
    // The trace names the ltfs that ran: below the tool root and the LTFS folder.
    EXPECT_TRUE(trace.contains(QStringLiteral("Executing: ") + LTFSCommandRunner::ltfsBasePath() + QStringLiteral("/ltfs ")
                               + mountPoint + QStringLiteral(" -o devname=1 -f ...")))
        << trace.join(u'\n').toStdString();
    EXPECT_TRUE(LTFSCommandRunner::ltfsBasePath().startsWith(QString::fromStdString(c.env.toolRoot())));
    EXPECT_TRUE(trace.contains(QStringLiteral("Mount point removed: ") + mountPoint)) << trace.join(u'\n').toStdString();
    EXPECT_TRUE(trace.contains(QStringLiteral("Eject: LOAD/UNLOAD CDB 1B 00 00 00 00 00 (LOAD=0, timeout=300s)")));
    // Each operation announced itself in AppState at the drive's index and ended idle.
    EXPECT_TRUE(states.contains(AppState::loading(1)));
    EXPECT_TRUE(states.contains(AppState::mounting(1)));
    EXPECT_TRUE(states.contains(AppState::unmounting(1)));
    EXPECT_TRUE(states.contains(AppState::ejecting(1)));
    EXPECT_EQ(states.last(), AppState::idle());
    // The LTFS tools got the drive's device number.
    const QStringList calls = c.toolCalls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const QString &l) { return l.contains(QLatin1String("devname=1")); }))
        << calls.join(u'\n').toStdString();
}

TEST(TapeOperations, UnloadLeavesTheCartridgeSeated)
{
    SimController c;
    c.select(0);
    c.run(c.manager->unloadTapeOnly());
    const TapeDriveRef d = c.drive(0);
    EXPECT_EQ(d->tapeStatus(), TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")));
    EXPECT_TRUE(c.manager->canLoadSeatedTape());
    EXPECT_EQ(c.entries().last(), QStringLiteral("OK [D1]   Tape retracted (seated)."));
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("SCSI UNLOAD (HOLD) succeeded")));
    // The drive agrees.
    c.refreshDrives();
    EXPECT_EQ(c.drive(0)->tapeStatus(), TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")));
}

TEST(TapeOperations, AFailingUnmountKeepsTheTapeMountedAndRefusesTheEject)
{
    SimController c;
    c.select(0);
    const TapeDriveRef d = c.drive(0);
    c.run(c.manager->mountTape());
    ASSERT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::mounted) << c.entries().join(u'\n').toStdString();
    const QString mountPoint = *d->mountPoint();

    // The mount vanished behind the application's back: the unmount fails.
    QFile mounts(QString::fromStdString(c.env.simDir()) + QStringLiteral("/mounts.json"));
    ASSERT_TRUE(mounts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    mounts.write("[]");
    mounts.close();

    qsizetype mark = c.entries().size();
    c.run(c.manager->unmountTape());
    EXPECT_EQ(d->tapeStatus(), TapeStatus::mounted(mountPoint));
    EXPECT_EQ(d->mountPoint(), mountPoint);
    EXPECT_FALSE(d->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_EQ(c.entriesSince(mark).last(),
              QStringLiteral("ERROR   Unmount failed: fusermount3: entry for ") + mountPoint
                  + QStringLiteral(" not found in /etc/mtab"));

    mark = c.entries().size();
    c.run(c.manager->ejectTape());
    EXPECT_EQ(d->tapeStatus(), TapeStatus::mounted(mountPoint));
    EXPECT_FALSE(d->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_EQ(c.entriesSince(mark).mid(1),
              (QStringList{QStringLiteral("INFO   Unmounting before eject..."),
                           QStringLiteral(u"ERROR   Eject: unmount failed — fusermount3: entry for ") + mountPoint
                               + QStringLiteral(" not found in /etc/mtab")}));
    // The cartridge is still in the drive. The stand-in ltfs notices that its mount is gone on its
    // next poll and only then lets go of the drive; until then the drive reads as in use.
    EXPECT_TRUE(korvane::test::waitUntil([&] {
        c.refreshDrives();
        return c.drive(0)->tapeStatus().kind() == TapeStatus::Kind::loaded;
    })) << "status: " << int(c.drive(0)->tapeStatus().kind());
}

// What fusermount3 printed reaches the trace one line per output line, under
// a title that gives its exit code.
TEST(TapeOperations, AFailedUnmountTracesEachLineTheToolPrinted)
{
    SimController c;
    c.select(0);
    c.run(c.manager->mountTape());
    ASSERT_EQ(c.drive(0)->tapeStatus().kind(), TapeStatus::Kind::mounted) << c.entries().join(u'\n').toStdString();
    const QString tool = QString::fromStdString(c.env.toolRoot()) + QStringLiteral("/usr/bin/fusermount3");
    QFile::remove(tool);  // a link to the shared stand-in program: never write through it
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nprintf 'fusermount3: failed to unmount\\r\\nDevice or resource busy\\n' >&2\nexit 1\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    c.run(c.manager->unmountTape());
    EXPECT_EQ(c.drive(0)->tapeStatus().kind(), TapeStatus::Kind::mounted);
    const QStringList trace = c.traceLines();
    const qsizetype title = trace.indexOf(QStringLiteral("Unmount failed with exit code 1:"));
    ASSERT_GE(title, 0) << trace.join(u'\n').toStdString();
    EXPECT_EQ(trace.mid(title + 1, 2), (QStringList{QStringLiteral("fusermount3: failed to unmount"),
                                                   QStringLiteral("Device or resource busy")}));
    EXPECT_FALSE(trace.join(u'\n').contains(QChar::ReplacementCharacter)) << trace.join(u'\n').toStdString();
}

// An operation whose controller goes while a tool runs writes nothing more
// once the tool has ended: after the wait it finds its controller gone.
TEST(TapeOperations, AnOperationWhoseControllerWentDuringAWaitStopsThere)
{
    const struct {
        const char *name;
        std::function<QCoro::Task<>(DriveManager &)> start;
    } cases[] = {
        {"unmount", [](DriveManager &m) { return m.unmountTape(); }},
        {"eject of a mounted tape", [](DriveManager &m) { return m.ejectTape(); }},
        {"partition wipe",
         [](DriveManager &m) -> QCoro::Task<> {
             QCoro::Task<bool> wiping = m.removeLTFSPartition(0);
             co_await std::move(wiping);
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        SimController c;
        c.select(0);
        // A mount that is gone behind the application's back: the unmount fails.
        const QString mountPoint = QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/gone_") + c.drive(0)->serialNumber();
        c.drive(0)->setIsMounted(true);
        c.drive(0)->setMountPoint(mountPoint);
        c.drive(0)->setTapeStatus(TapeStatus::mounted(mountPoint));
        QCoro::Task<> task = k.start(*c.manager);  // runs up to its first wait: the tool
        ASSERT_FALSE(task.isReady());
        const qsizetype mark = c.entries().size();
        c.manager.reset();
        ASSERT_TRUE(test::waitUntil([&] { return task.isReady(); }));
        EXPECT_EQ(c.entriesSince(mark).join(u'\n'), QString());
    }
}

TEST(TapeOperations, EjectOfAMountedTapeWithoutAMountPointIsRefused)
{
    SimController c;
    c.select(0);
    const TapeDriveRef d = c.drive(0);
    // Mounted, mount point field empty: the status names the mount point.
    d->setTapeStatus(TapeStatus::mounted(QString()));
    d->setMountPoint(QString());
    c.run(c.manager->ejectTape());
    EXPECT_EQ(c.entries().last(),
              QStringLiteral(u"ERROR   Eject: tape is mounted but its mount point is unknown — unmount it first."));
    EXPECT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::mounted);
    EXPECT_FALSE(d->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    c.refreshDrives();
    EXPECT_EQ(c.drive(0)->tapeStatus().kind(), TapeStatus::Kind::loaded) << "no eject was sent";
}

TEST(TapeOperations, LoadFailuresReleaseTheDrive)
{
    SimController c;
    c.select(1);
    const TapeDriveRef d = c.drive(1);
    c.env.update("drive1", [](sim::DriveState &s) { s.faults.status = 0x08; s.faults.statusCount = -1; });
    c.run(c.manager->loadTapeOnly());
    EXPECT_EQ(c.entries().last(), QStringLiteral("ERROR   Load failed: drive busy."));
    EXPECT_EQ(d->tapeStatus(), TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")));
    EXPECT_FALSE(d->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());
}

TEST(MountVolumeNames, ChoiceAndFolder)
{
    using S = MountVolumeName::Source;
    const struct {
        std::optional<QString> name, label;
        QString chosen;
        S source;
    } rows[] = {
        {QStringLiteral("ARCHIVE"), QStringLiteral("KZ0001L9"), QStringLiteral("ARCHIVE"), S::volumeName},
        {QString(), QStringLiteral("KZ0001L9"), QStringLiteral("KZ0001L9"), S::barcode},
        {std::nullopt, std::nullopt, QStringLiteral("TAPE2"), S::fallback},
        {QStringLiteral("a/b"), QStringLiteral("KZ0001L9"), QStringLiteral("TAPE2"), S::fallback},
        {QStringLiteral("a,b"), std::nullopt, QStringLiteral("TAPE2"), S::fallback},
        {QStringLiteral("trail\\"), std::nullopt, QStringLiteral("TAPE2"), S::fallback},
    };
    for (const auto &row : rows) {
        const MountVolumeName v = chooseMountVolumeName(row.name, row.label, 2);
        EXPECT_EQ(v.name, row.chosen);
        EXPECT_EQ(v.source, row.source);
    }
    EXPECT_EQ(mountPointPath(2, QStringLiteral("10WT"), QStringLiteral("TAPE2")),
              QStringLiteral("/tmp/KorvaneZentrel2/mnt/2/LTFS_10WT_TAPE2"));
    // A serial number from the drive cannot climb out of the mount root.
    EXPECT_EQ(mountPointPath(0, QStringLiteral("../../etc"), QStringLiteral("V")).count(u'/'), 5);
    EXPECT_EQ(ltfsTapeAttribute(QStringLiteral("Medium Label"),
                                QStringLiteral("x\nLTFS17085I Tape attribute: Medium Label = My Vol .\n")),
              QStringLiteral("My Vol"));
    EXPECT_EQ(ltfsTapeAttribute(QStringLiteral("Barcode"), QStringLiteral("nothing")), std::nullopt);
}

}  // namespace

namespace {

// A LOAD that finds no user client under a stale registry entry re-resolves
// the drive by serial number and sends the LOAD once more.
TEST(TapeOperations, LoadWithoutUserClientReResolvesAndRetries)
{
    SimController c;
    c.select(1);
    const TapeDriveRef d = c.drive(1);
    const std::uint64_t real = d->registryEntryID();
    const std::uint64_t stale = real + 0x700;  // no registry entry has this ID
    d->setRegistryEntryID(stale);
    c.run(c.manager->loadTapeOnly());
    EXPECT_EQ(d->registryEntryID(), real);
    EXPECT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::loaded);
    const QStringList entries = c.entries();
    EXPECT_TRUE(entries.contains(QStringLiteral(u"WARN   Load: child node not found — attempting registry re-resolve...")));
    EXPECT_EQ(entries.last(), QStringLiteral("OK [D2]   Tape loaded."));
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("Load: retrying with registry ID ") + QString::number(real)));
    EXPECT_FALSE(d->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());

    // A drive that is gone from the registry: one re-resolve, no retry.
    c.refreshDrives();
    c.run(c.manager->unloadTapeOnly());
    const TapeDriveRef again = c.drive(1);
    again->setRegistryEntryID(stale);
    again->setSerialNumber(QStringLiteral("NOT-IN-REGISTRY"));
    const qsizetype mark = c.entries().size();
    c.run(c.manager->loadTapeOnly());
    EXPECT_EQ(c.entriesSince(mark).last(), QStringLiteral("ERROR   Load failed: No SCSI child node found"));
    EXPECT_EQ(again->tapeStatus(), TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")));
}

}  // namespace

// The drive's dump through ITDT: where it lands, what the summary says for
// each way the tool can end, and that the drive is free again afterwards.
TEST(RetrieveLog, OutcomesAndResultFolder)
{
    SimController c;
    c.makeSerialsUnique();
    c.refreshDrives();
    c.select(2);
    const TapeDriveRef d = c.drive(2);
    const QString serial = d->serialNumber();
    const QString itdt = QString::fromStdString(c.env.toolRoot()) + QStringLiteral("/usr/local/bin/itdt-base/itdt");
    // The stand-in knows itself by its name: the real one keeps it.
    const QString real = QFileInfo(itdt).absolutePath() + QStringLiteral("/real/itdt");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(real).absolutePath()));
    ASSERT_TRUE(QFile::rename(itdt, real));
    // ITDT whose dump ends as `dump` says; every other command is the stand-in's.
    const auto scriptDump = [&](const QByteArray &dump) {
        QFile::remove(itdt);
        QFile f(itdt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = dump ]; then\n    " + dump + "\n  fi\ndone\nexec "
                + real.toUtf8() + " \"$@\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const struct {
        const char *name;
        QByteArray dump;  // empty: the stand-in's own dump
        QString summary;
        QString lastEntry;
        bool succeeded = false;
    } rows[] = {
        {"dump written", {}, QStringLiteral("Drive: ") + serial + QStringLiteral("\n1 file written to results folder."),
         QStringLiteral("OK   ") + serial + QStringLiteral(".dmp"), true},
        {"nothing written", "exit 0",
         QStringLiteral("Log retrieval completed but no dump files were found.\nCheck results folder."), {}},
        {"a dump file of 0 bytes", R"(r=; for b in "$@"; do [ "$r" = -R ] && : > "$b/empty.dmp"; r=$b; done; exit 0)",
         QStringLiteral("Log retrieval failed: the dump files are empty (0 bytes).\nCheck results folder."),
         QStringLiteral("WARN   empty.dmp (empty)")},
        {"failed", "echo 'Drive not ready' >&2; exit 3", QStringLiteral("Log retrieval failed (exit code 3)."),
         QStringLiteral("ERROR   Log retrieval failed (exit 3).")},
        {"killed", "kill -9 $$", QStringLiteral("Dump tool crashed during log retrieval.\nPartial files may be available."),
         QStringLiteral("ERROR   itdt terminated unexpectedly.")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        scriptDump(row.dump.isEmpty() ? QByteArray(":") : row.dump);
        c.manager->setShowRetrieveLogResults(false);
        c.run(c.manager->retrieveLog());
        EXPECT_TRUE(c.manager->showRetrieveLogResults());
        EXPECT_EQ(c.manager->retrieveLogSummary(), row.summary);
        EXPECT_EQ(c.manager->retrieveLogSucceeded(), row.succeeded);
        if (!row.lastEntry.isEmpty()) {
            EXPECT_EQ(c.entries().last(), row.lastEntry);
        }
        ASSERT_TRUE(c.manager->retrieveLogResultsDir());
        const QString folder = *c.manager->retrieveLogResultsDir();
        EXPECT_TRUE(folder.startsWith(c.base + QStringLiteral("/state/KorvaneZentrel2/RetrieveLog/") + serial + u'_'))
            << folder.toStdString();
        EXPECT_FALSE(d->isBusy());
        EXPECT_EQ(c.manager->state(), AppState::idle());
    }
    EXPECT_TRUE(QFileInfo::exists(*c.manager->retrieveLogResultsDir()));

    // A second retrieval within the same second gets a folder of its own.
    const QDateTime moment(QDate(2026, 3, 1), QTime(10, 20, 30));
    const QString first = retrieveLogFolder(QStringLiteral("10WT/1"), moment);
    EXPECT_EQ(first, c.base + QStringLiteral("/state/KorvaneZentrel2/RetrieveLog/10WT_1_2026-03-01_10-20-30"));
    ASSERT_TRUE(QDir().mkpath(first));
    EXPECT_EQ(retrieveLogFolder(QStringLiteral("10WT/1"), moment), first + QStringLiteral("_2"));

    // A file where the result folders belong: the system's reason, no dump.
    ASSERT_TRUE(QDir(c.base + QStringLiteral("/state/KorvaneZentrel2/RetrieveLog")).removeRecursively());
    QFile blocker(c.base + QStringLiteral("/state/KorvaneZentrel2/RetrieveLog"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const qsizetype dumps = c.toolCalls().filter(QStringLiteral("dump")).size();
    c.manager->setShowRetrieveLogResults(false);
    c.run(c.manager->retrieveLog());
    EXPECT_EQ(c.entries().last(), QStringLiteral("ERROR   Failed to create results directory: Not a directory"));
    EXPECT_EQ(c.toolCalls().filter(QStringLiteral("dump")).size(), dumps);
    EXPECT_FALSE(c.manager->showRetrieveLogResults());
    EXPECT_FALSE(d->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    QFile::remove(blocker.fileName());

    // A mounted tape is refused with its alert before ITDT runs.
    d->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/x")));
    const qsizetype calls = c.toolCalls().size();
    c.run(c.manager->retrieveLog());
    EXPECT_TRUE(c.manager->showRetrieveLogMountedAlert());
    EXPECT_EQ(c.toolCalls().size(), calls);
    EXPECT_FALSE(d->isBusy());
}

// korvane-ltocheck numbers the drives the host sees; the LTFS tools and ITDT
// number the chassis's units. With drive0's iSCSI session ended, the
// controller lists drive1 and drive2 with LTFS device numbers 1 and 2, while
// korvane-ltocheck calls them 0 and 1: the cartridge memory of a load or a
// mount is read under korvane-ltocheck's number, so each drive shows its own
// cartridge, not the next one's.
TEST(TapeOperations, LoadAndMountReadTheirOwnDrivesCartridgeMemory)
{
    SimController c;
    c.env.update("drive0", [](sim::DriveState &s) { s.iscsiLoggedOut = true; });
    formatSeatedTape(c);
    c.env.update("drive2", [](sim::DriveState &s) {
        s.cartridge = sim::makeCartridge(7, "KZ0200L7", false);
        s.cartridgeState = "loaded";
    });
    c.refreshDrives();
    ASSERT_EQ(c.manager->drives().size(), 2);
    const TapeDriveRef d = c.drive(0);
    const QString serial = d->serialNumber();
    c.select(0);

    c.run(c.manager->loadTapeOnly());
    ASSERT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::loaded) << c.entries().join(u'\n').toStdString();
    EXPECT_EQ(d->ltfsDeviceIndex(), 1);
    ASSERT_TRUE(d->mamData());
    EXPECT_EQ(d->mamData()->barcode, QStringLiteral("KZ0100L8"));
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("korvane-ltocheck drive for S/N:") + serial
                                        + QStringLiteral(": 0 (by serial number from korvane-ltocheck scan)")));

    d->setMamData(std::nullopt);
    c.run(c.manager->mountSelectedTape());
    ASSERT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::mounted) << c.entries().join(u'\n').toStdString();
    ASSERT_TRUE(d->mamData());
    EXPECT_EQ(d->mamData()->barcode, QStringLiteral("KZ0100L8"));
    c.run(c.manager->unmountTape());
    EXPECT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::loaded);
}

// A second start on a drive whose first run is still starting is refused
// before anything reaches the drive: one tool process, the first run ends as
// it would alone, the second says the drive is busy and leaves the first
// run's busy mark alone.
TEST(TapeOperations, ASecondStartWhileTheFirstIsStartingIsRefused)
{
    using Start = std::function<QCoro::Task<>(DriveManager &)>;
    const struct {
        const char *what;
        int drive;
        Start start;
        QString tool;     // the stand-in's call: tool, then an argument
        QString refusal;  // the second start's entry
    } rows[] = {
        {"mount", 0, [](DriveManager &m) { return m.mountSelectedTape(); }, QStringLiteral("ltfs\t"),
         QStringLiteral("WARN Mount: drive is busy.")},
        {"mount of a seated tape", 1, [](DriveManager &m) { return m.mountSelectedTape(); },
         QStringLiteral("ltfs\t"), QStringLiteral("WARN Mount: drive is busy.")},
        {"format", 0,
         [](DriveManager &m) { return m.formatTape(QStringLiteral("NEW01"), QString()); },
         QStringLiteral("mkltfs\t--device="), QStringLiteral("WARN Format: drive is busy.")},
        {"host validation", 0, [](DriveManager &m) { return m.runHostValidation(false); },
         QStringLiteral("\tsystemtest"), QStringLiteral("WARN Host Validation: drive is busy.")},
        {"retrieve log", 0, [](DriveManager &m) { return m.retrieveLog(); }, QStringLiteral("\tdump"),
         QStringLiteral("WARN Retrieve Log: drive is busy.")},
        {"reset TDS", 0, [](DriveManager &m) { return m.resetTDS(); }, QStringLiteral("\trmp"),
         QStringLiteral("WARN Reset TDS: drive is busy.")},
        {"firmware upgrade", 0,
         [](DriveManager &m) { return m.upgradeFirmware(QStringLiteral("/nonexistent/LTO9_S9B0_sas_hh.fmrz")); },
         QStringLiteral("\tucode"), QStringLiteral("WARN Firmware Upgrade: drive is busy.")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SimController c;
        formatSeatedTape(c);
        c.refreshDrives();
        c.drive(0)->setVolumeLabel(QStringLiteral("KZ0001L9"));  // as a scan reads it
        c.select(row.drive);
        const TapeDriveRef d = c.drive(row.drive);
        // The first start runs up to its first wait; the second comes then.
        QCoro::Task<> first = row.start(*c.manager);
        EXPECT_TRUE(d->isBusy());
        const QString label = d->operationLabel();
        QCoro::Task<> second = row.start(*c.manager);
        EXPECT_TRUE(d->isBusy());
        EXPECT_EQ(d->operationLabel(), label);
        c.run(std::move(second));
        c.run(std::move(first));

        const QStringList calls = c.toolCalls();
        const auto starts = std::count_if(calls.begin(), calls.end(), [&](const QString &line) {
            return line.startsWith(row.tool) || (row.tool.startsWith(u'\t') && line.startsWith(QLatin1String("itdt\t"))
                                                 && line.contains(row.tool));
        });
        EXPECT_EQ(starts, 1) << calls.join(u'\n').toStdString();
        EXPECT_EQ(c.entries().count(row.refusal), 1) << c.entries().join(u'\n').toStdString();
        EXPECT_FALSE(d->isBusy());
        EXPECT_EQ(c.manager->state(), AppState::idle());
        if (d->tapeStatus().kind() == TapeStatus::Kind::mounted)
            c.run(c.manager->unmountTape());
    }
}

// The operations tests mount below the fixed mount root, beside a user's
// mount points: a controller that goes removes the mount folders of its own
// drives (also of a tape still mounted when a test stops early), and leaves
// every other folder there alone, one whose name only begins like its own
// included.
TEST(TapeOperations, ATestControllerRemovesItsOwnMountFoldersOnly)
{
    QString mountPoint;
    QString other;
    {
        SimController c;
        c.select(0);
        c.drive(0)->setVolumeLabel(QStringLiteral("KZ0001L9"));  // as a scan reads it
        c.run(c.manager->mountSelectedTape());
        ASSERT_EQ(c.drive(0)->tapeStatus().kind(), TapeStatus::Kind::mounted) << c.entries().join(u'\n').toStdString();
        mountPoint = *c.drive(0)->mountPoint();
        ASSERT_TRUE(QFileInfo(mountPoint).isDir());
        other = QFileInfo(mountPoint).path() + QStringLiteral("/LTFS_") + c.serials.first()
                + QStringLiteral("0_ARCHIVE_2026");
        ASSERT_TRUE(QDir().mkpath(other));
    }
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
    EXPECT_TRUE(QFileInfo(other).isDir());
    QDir(other).removeRecursively();
}
