// The LTFS tools reach the drive they are run for. ITDT numbers the drives it
// sees in order, so a drive listed before another that leaves shifts the
// other's number; format, mount and check and repair ask ITDT afresh just
// before they start mkltfs, ltfs or ltfsck, and send nothing to a drive ITDT
// no longer lists. The chassis's command log (every command block and every
// tool's claim of a unit) shows which drive anything reached.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <functional>
#include <memory>

#include "operations/check_repair_controller.h"
#include "operations/check_repair_sheet.h"
#include "operations_test_support.h"
#include "sim/media.h"
#include "support/screens.h"

using namespace korvane;
using test::SimController;

namespace {

using Phase = CheckRepairPhase;

const QString sinceScan = QStringLiteral("The drive changed since the last scan. Scan again, then retry.");
const QString sinceSheet =
    QStringLiteral("The drive changed since this sheet was opened. Close it, scan again, then retry.");

// The demo chassis with LTFS volumes on the tapes of drive1 ("B", volume
// BVOL) and drive2 ("C", volume CVOL), as a scan lists it; the status poll
// and the topology loop do not run, so an unplug stays unnoticed.
struct TwoLTFSTapes {
    SimController c;
    DriveManager &m = *c.manager;

    TwoLTFSTapes()
    {
        test::stopBackgroundLoops(m);
        c.env.update("drive1", [](sim::DriveState &s) {
            s.cartridgeState = "loaded";
            s.cartridge->ltfsFormatted = true;
            s.cartridge->partitions = 2;
            s.cartridge->ltfsVolumeName = "BVOL";
        });
        c.env.update("drive2", [](sim::DriveState &s) {
            s.cartridge = sim::makeCartridge(7, "KZ0200L7", false);
            s.cartridgeState = "loaded";
            s.cartridge->ltfsFormatted = true;
            s.cartridge->partitions = 2;
            s.cartridge->ltfsVolumeName = "CVOL";
        });
        c.run(m.scanForDrives());
        serialB = QString::fromStdString(unit("drive1").serial);
    }

    QString serialB;

    sim::DriveState unit(const std::string &name) const { return *c.env.chassis().load(name); }
    // B's place in the list and its record.
    int indexOfB() const
    {
        for (int i = 0; i < m.drives().size(); ++i)
            if (m.drives().at(i)->serialNumber() == serialB)
                return i;
        return -1;
    }
    TapeDriveRef b() const { return m.drives().at(indexOfB()); }

    void recordCommands() const { c.recordCommands(); }
    QStringList commandsSent() const { return c.commandsSent(); }
    // The lines of the command log that name another unit than `unit`,
    // INQUIRY (12h) aside: korvane-ltocheck's device scan before a cartridge
    // memory read asks every drive who it is, which does no work on any.
    QStringList linesNotNaming(const QString &unit) const
    {
        QStringList others;
        for (const QString &line : commandsSent())
            if (!line.startsWith(unit + u' ') && line.section(u' ', 1, 1).left(2) != QLatin1String("12"))
                others << line;
        return others;
    }
};

// One operation started on B.
struct Operation {
    const char *what;
    QString tool;  // the stand-in's work line in the command log, after the unit
    std::function<void(TwoLTFSTapes &)> prepare;
    std::function<void(TwoLTFSTapes &)> run;
};

CheckRepairController *checkSheetOf(TwoLTFSTapes &k)
{
    return new CheckRepairController(k.m, k.indexOfB());
}

// Unplugs `unit` once, the moment the session log gets an entry that begins
// with `entry`: at that step of a running operation. Whether it has.
std::shared_ptr<bool> unplugAtEntry(TwoLTFSTapes &k, const QString &entry, std::string unit)
{
    auto unplugged = std::make_shared<bool>(false);
    LogManager *log = k.c.log.get();
    QObject::connect(log, &LogManager::changed, log, [&k, log, entry, unit, unplugged] {
        if (!*unplugged && !log->entries().isEmpty() && log->entries().last().message.startsWith(entry)) {
            *unplugged = true;
            test::korvaneSim(k.c, {"unplug", unit});
        }
    });
    return unplugged;
}

}  // namespace

// drive0 leaves before the topology loop notices: ITDT now calls B "tape0"
// and C "tape1", while B's record still holds the number 1 of the last scan.
// Each operation on B acts on B's tape, C's unit is not touched, and the
// command log names B's unit only.
TEST(LTFSDeviceNumber, AfterAnEarlierDriveLeftEachToolReachesItsOwnDrive)
{
    const Operation operations[] = {
        {"format", QStringLiteral("mkltfs"), {},
         [](TwoLTFSTapes &k) {
             k.c.run(k.m.formatTape(QStringLiteral("NEWB"), QString(), DriveIdentity::of(k.b())));
             EXPECT_EQ(k.unit("drive1").cartridge->ltfsVolumeName, "NEWB");
             EXPECT_EQ(k.b()->ltfsVolumeName(), QStringLiteral("NEWB"));
             EXPECT_TRUE(k.c.entries().contains(QStringLiteral("OK   Format complete.")))
                 << k.c.entries().join(u'\n').toStdString();
         }},
        // B's tape only seated: the format threads it, finds it LTFS-formatted
        // and asks; the overwrite is the answer.
        {"format overwrite", QStringLiteral("mkltfs"),
         [](TwoLTFSTapes &k) {
             k.c.env.update("drive1", [](sim::DriveState &s) { s.cartridgeState = "seated"; });
             k.c.run(k.m.scanForDrives());
         },
         [](TwoLTFSTapes &k) {
             k.c.run(k.m.formatTape(QStringLiteral("NEWB"), QString(), DriveIdentity::of(k.b())));
             ASSERT_TRUE(k.m.showAlreadyFormattedAlert()) << k.c.entries().join(u'\n').toStdString();
             k.m.setShowAlreadyFormattedAlert(false);
             k.c.run(k.m.confirmFormatOverwrite());
             EXPECT_EQ(k.unit("drive1").cartridge->ltfsVolumeName, "NEWB");
             EXPECT_EQ(k.b()->ltfsVolumeName(), QStringLiteral("NEWB"));
         }},
        {"mount", QStringLiteral("ltfs"), {},
         [](TwoLTFSTapes &k) {
             k.c.select(k.indexOfB());
             k.c.run(k.m.mountSelectedTape());
             const TapeDriveRef b = k.b();
             ASSERT_EQ(b->tapeStatus().kind(), TapeStatus::Kind::mounted) << k.c.entries().join(u'\n').toStdString();
             EXPECT_EQ(b->ltfsVolumeName(), QStringLiteral("BVOL"));
             EXPECT_EQ(b->volumeLabel(), QStringLiteral("KZ0100L8"));
             EXPECT_EQ(b->mountPoint(),
                       QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/LTFS_") + b->serialNumber() + QStringLiteral("_BVOL"));
         }},
        // Both volumes need repair; a recovery from B's sheet repairs B's.
        {"check and repair", QStringLiteral("ltfsck"),
         [](TwoLTFSTapes &k) {
             for (const char *unit : {"drive1", "drive2"})
                 k.c.env.update(unit, [](sim::DriveState &s) { s.cartridge->ltfsConsistency = "inconsistent"; });
         },
         [](TwoLTFSTapes &k) {
             CheckRepairController *sheet = checkSheetOf(k);
             k.c.run(sheet->runConsistencyCheck());
             EXPECT_EQ(sheet->phase(), Phase::consistencyResult(false));
             ASSERT_TRUE(sheet->consistencyCheckResult() && sheet->consistencyCheckResult()->volumeInfo);
             EXPECT_EQ(sheet->consistencyCheckResult()->volumeInfo->barcode, QStringLiteral("KZ0100L8"));
             EXPECT_EQ(sheet->consistencyCheckResult()->volumeInfo->mediumLabel, QStringLiteral("BVOL"));
             k.c.run(sheet->scanRollbackPoints());
             ASSERT_TRUE(sheet->listResult() && sheet->listResult()->volumeInfo);
             EXPECT_EQ(sheet->listResult()->volumeInfo->barcode, QStringLiteral("KZ0100L8"));
             k.c.run(sheet->runDeepRecovery());
             EXPECT_EQ(sheet->phase().kind, Phase::Kind::actionComplete);
             EXPECT_TRUE(sheet->phase().flag);
             EXPECT_EQ(k.unit("drive1").cartridge->ltfsConsistency, "clean");
             delete sheet;
         }},
    };
    for (const Operation &op : operations) {
        SCOPED_TRACE(op.what);
        TwoLTFSTapes k;
        ASSERT_EQ(k.m.drives().size(), 3);
        ASSERT_EQ(k.b()->ltfsDeviceIndex(), 1);
        if (op.prepare)
            op.prepare(k);
        k.recordCommands();
        test::korvaneSim(k.c, {"unplug", "drive0"});
        ASSERT_EQ(k.m.drives().size(), 3);  // not noticed yet
        const sim::DriveState c = k.unit("drive2");

        op.run(k);
        EXPECT_EQ(k.b()->ltfsDeviceIndex(), 0);
        EXPECT_TRUE(k.unit("drive2") == c) << "C's unit changed";
        EXPECT_EQ(k.unit("drive2").cartridge->ltfsVolumeName, "CVOL");
        const QStringList sent = k.commandsSent();
        EXPECT_TRUE(sent.contains(QStringLiteral("drive1 ") + op.tool)) << sent.join(u'\n').toStdString();
        EXPECT_EQ(k.linesNotNaming(QStringLiteral("drive1")), QStringList()) << sent.join(u'\n').toStdString();
        EXPECT_FALSE(k.b()->isBusy());
        EXPECT_EQ(k.m.state(), AppState::idle());
        if (k.b()->tapeStatus().kind() == TapeStatus::Kind::mounted)
            k.c.run(k.m.unmountTape());
    }
}

// The salvage listing is a run of its own: drive0 leaves while B's "-l" run
// holds B, and that run fails (B's index generations cannot be read). The
// salvage run reaches B, not the drive B's old number names now, and the
// sheet shows B's volume.
TEST(LTFSDeviceNumber, TheSalvageListingReachesTheDriveTheListingRanOn)
{
    TwoLTFSTapes k;
    k.c.env.update("drive1", [](sim::DriveState &s) { s.cartridge->ltfsConsistency = "unrecoverable"; });
    CheckRepairController *sheet = checkSheetOf(k);
    k.recordCommands();
    const QString hold = QString::fromStdString(k.c.env.simDir()) + QStringLiteral("/hold-ltfsck");
    {
        QFile f(hold);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString claimOfB = QStringLiteral("drive1 ltfsck");
    sheet->startSheetTask(sheet->scanRollbackPoints());
    ASSERT_TRUE(test::waitUntil([&] { return k.commandsSent().contains(claimOfB); }));
    test::korvaneSim(k.c, {"unplug", "drive0"});
    QFile::remove(hold);
    ASSERT_TRUE(test::waitUntil([&] { return !sheet->isRunning(); }));

    EXPECT_EQ(sheet->phase(), Phase::results());
    ASSERT_TRUE(sheet->listResult() && sheet->listResult()->volumeInfo);
    EXPECT_TRUE(sheet->listResult()->usedSalvage);
    EXPECT_EQ(sheet->listResult()->volumeInfo->barcode, QStringLiteral("KZ0100L8"));
    EXPECT_EQ(sheet->listResult()->volumeInfo->mediumLabel, QStringLiteral("BVOL"));
    const QStringList sent = k.commandsSent();
    EXPECT_EQ(sent.count(claimOfB), 2) << sent.join(u'\n').toStdString();
    EXPECT_EQ(k.linesNotNaming(QStringLiteral("drive1")), QStringList()) << sent.join(u'\n').toStdString();
    EXPECT_TRUE(k.c.toolCalls().contains(QStringLiteral("ltfsck\t--salvage-rollback-points\t0")))
        << k.c.toolCalls().join(u'\n').toStdString();
    EXPECT_FALSE(k.b()->isBusy());
    EXPECT_EQ(k.m.state(), AppState::idle());
    delete sheet;
}

// drive0 leaves once Mount has found B's number and read B's cartridge
// memory, before ltfs starts: ltfs is not started with the number that names
// C by now. The mount stops as for a drive ITDT no longer lists, sends
// nothing to any other drive and leaves no mount point behind.
TEST(LTFSDeviceNumber, AMountWhoseNumberChangedBeforeLtfsStartsStops)
{
    TwoLTFSTapes k;
    k.recordCommands();
    const auto unplugged = unplugAtEntry(k, QStringLiteral("  Volume name: "), "drive0");
    const sim::DriveState c = k.unit("drive2");
    const QString mountPoint = QStringLiteral("/tmp/KorvaneZentrel2/mnt/1/LTFS_") + k.serialB + QStringLiteral("_BVOL");
    k.c.select(k.indexOfB());
    k.c.run(k.m.mountSelectedTape());

    ASSERT_TRUE(*unplugged);
    const TapeDriveRef b = k.b();
    EXPECT_NE(b->tapeStatus().kind(), TapeStatus::Kind::mounted) << k.c.entries().join(u'\n').toStdString();
    EXPECT_EQ(b->ltfsVolumeName(), QStringLiteral("BVOL"));
    EXPECT_TRUE(k.m.showOperationFailure());
    EXPECT_EQ(k.m.operationFailureTitle(), QStringLiteral("Mount Stopped"));
    EXPECT_EQ(k.m.operationFailureMessage(), sinceScan);
    EXPECT_TRUE(k.c.entries().contains(QStringLiteral("WARN Mount: ") + sinceScan));
    for (const QString &call : k.c.toolCalls())
        EXPECT_FALSE(call.startsWith(QLatin1String("ltfs\t"))) << call.toStdString();
    const QStringList sent = k.commandsSent();
    EXPECT_EQ(k.linesNotNaming(QStringLiteral("drive1")), QStringList()) << sent.join(u'\n').toStdString();
    EXPECT_TRUE(k.unit("drive2") == c) << "C's unit changed";
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
    EXPECT_FALSE(b->isBusy());
    EXPECT_EQ(k.m.state(), AppState::idle());
    if (b->tapeStatus().kind() == TapeStatus::Kind::mounted)
        k.c.run(k.m.unmountTape());
}

// B sits behind an iSCSI bridge, so ITDT names it by its number too; drive0
// leaves as Run Test on B's LTFS tape starts the wipe. The test run after
// the wipe takes B's name from the wipe's own scan and reaches B.
TEST(LTFSDeviceNumber, ADriveTestAfterItsWipeReachesItsOwnDrive)
{
    TwoLTFSTapes k;
    k.c.env.update("drive1", [](sim::DriveState &s) { s.iscsiBridge = "192.168.50.10"; });
    k.c.run(k.m.scanForDrives());
    ASSERT_EQ(k.b()->connectionProtocol(), ConnectionProtocol::iscsi);
    k.recordCommands();
    const auto unplugged =
        unplugAtEntry(k, QStringLiteral(u"  Tape flagged as LTFS-partitioned — removing partition"), "drive0");
    k.c.run(k.m.runRunTest(true, DriveIdentity::of(k.b())));

    ASSERT_TRUE(*unplugged);
    const QStringList sent = k.commandsSent();
    EXPECT_TRUE(sent.contains(QStringLiteral("drive1 mkltfs"))) << sent.join(u'\n').toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("drive1 itdt standardtest"))) << sent.join(u'\n').toStdString();
    EXPECT_EQ(k.linesNotNaming(QStringLiteral("drive1")), QStringList()) << sent.join(u'\n').toStdString();
    EXPECT_FALSE(k.b()->isBusy());
    EXPECT_EQ(k.m.state(), AppState::idle());
}

namespace {

// ITDT's scan lists B alone, under the device name `name`, while drive0
// leaves unnoticed.
std::function<void(TwoLTFSTapes &)> listedAs(std::string name)
{
    return [name](TwoLTFSTapes &k) {
        const sim::DriveState b = k.unit("drive1");
        QFile script(QString::fromStdString(k.c.env.simDir()) + QStringLiteral("/itdt-script-scan"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(("out Scanning SCSI Bus ...\nout #0 " + name + " - [" + b.product + "]-[" + b.revision
                      + "] S/N:" + b.serial + " H" + std::to_string(b.hostAdapter) + "-B0-T"
                      + std::to_string(b.targetID) + "-L0\nout Exit with code: 0\n")
                         .c_str());
        script.close();
        test::korvaneSim(k.c, {"unplug", "drive0"});
    };
}

}  // namespace

// ITDT no longer gives B a number of its own, unnoticed: B has left (the
// number its record holds is C's now), or ITDT lists B under a name that
// carries no number, or a negative one, while drive0 has left (B's recorded
// number names C).
// Nothing reaches any other drive, no LTFS tool runs, and the operation
// says why.
TEST(LTFSDeviceNumber, ADriveITDTNoLongerListsGetsNothing)
{
    const struct {
        const char *what;
        std::function<void(TwoLTFSTapes &)> run;
        QString warning;
    } operations[] = {
        {"format",
         [](TwoLTFSTapes &k) {
             k.c.run(k.m.formatTape(QStringLiteral("NEWB"), QString(), DriveIdentity::of(k.b())));
             EXPECT_TRUE(k.m.showOperationFailure());
             EXPECT_EQ(k.m.operationFailureTitle(), QStringLiteral("Format Stopped"));
             EXPECT_EQ(k.m.operationFailureMessage(), sinceScan);
         },
         QStringLiteral("WARN Format: ") + sinceScan},
        {"mount",
         [](TwoLTFSTapes &k) {
             k.c.select(k.indexOfB());
             k.c.run(k.m.mountSelectedTape());
             EXPECT_NE(k.b()->tapeStatus().kind(), TapeStatus::Kind::mounted);
             EXPECT_EQ(k.m.operationFailureTitle(), QStringLiteral("Mount Stopped"));
             EXPECT_EQ(k.m.operationFailureMessage(), sinceScan);
         },
         QStringLiteral("WARN Mount: ") + sinceScan},
        {"mount from the Format Complete question",
         [](TwoLTFSTapes &k) {
             k.c.run(k.m.mountTape(k.indexOfB()));
             EXPECT_EQ(k.m.operationFailureMessage(),
                       QStringLiteral("The drive changed since the question was asked. Scan again, then retry."));
         },
         QStringLiteral("WARN Mount: The drive changed since the question was asked. Scan again, then retry.")},
        {"check and repair",
         [](TwoLTFSTapes &k) {
             // The sheet's own consistency check on opening.
             auto *view = new CheckRepairSheet(k.b(), k.indexOfB(), k.m);
             CheckRepairController *sheet = view->controller();
             ASSERT_TRUE(test::waitUntil([&] { return sheet->phase().kind != Phase::Kind::checkingConsistency; }));
             QCoreApplication::processEvents();
             EXPECT_EQ(sheet->phase(), Phase::deviceUnavailable(sinceSheet));
             EXPECT_FALSE(sheet->consistencyCheckResult());
             const QLabel *reason = view->findChild<QLabel *>(QStringLiteral("checkRepair.unavailableReason"));
             ASSERT_TRUE(reason);
             EXPECT_EQ(reason->text(), sinceSheet);
             test::saveScreen(view, QStringLiteral("check_repair_drive_changed"));
             // Every other step of the sheet the same way.
             sheet->setSelectedGeneration(1);
             const std::function<QCoro::Task<>()> steps[] = {
                 [&] { return sheet->scanRollbackPoints(); }, [&] { return sheet->runVerify(1); },
                 [&] { return sheet->runRollback(); },       [&] { return sheet->runDeepRecovery(); },
                 [&] { return sheet->runFullRecovery(); }};
             for (const auto &step : steps) {
                 sheet->setPhase(Phase::results());
                 k.c.run(step());
                 EXPECT_EQ(sheet->phase(), Phase::deviceUnavailable(sinceSheet));
             }
             EXPECT_FALSE(sheet->isRunning());
             delete view;
         },
         QStringLiteral("WARN Check / Repair: ") + sinceSheet},
    };
    const struct {
        const char *what;
        std::function<void(TwoLTFSTapes &)> change;
        QString error;  // after "ERROR   itdt scan: drive S/N:" and B's serial number
        bool bStays;    // B still answers the commands sent before the tool's start
    } ways[] = {
        {"B left", [](TwoLTFSTapes &k) { test::korvaneSim(k.c, {"unplug", "drive1"}); },
         QStringLiteral(" not found in scan output."), false},
        {"B listed without a number", listedAs("tape"),
         QStringLiteral(" is listed without an LTFS device number (tape)."), true},
        {"B listed with a negative number", listedAs("tape-1"),
         QStringLiteral(" is listed without an LTFS device number (tape-1)."), true},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        for (const auto &op : operations) {
            SCOPED_TRACE(op.what);
            TwoLTFSTapes k;
            k.recordCommands();
            way.change(k);
            const sim::DriveState c = k.unit("drive2");
            const qsizetype mark = k.c.entries().size();

            op.run(k);
            const QStringList entries = k.c.entriesSince(mark);
            EXPECT_TRUE(entries.contains(op.warning)) << entries.join(u'\n').toStdString();
            EXPECT_TRUE(entries.contains(QStringLiteral("ERROR   itdt scan: drive S/N:") + k.b()->serialNumber()
                                         + way.error))
                << entries.join(u'\n').toStdString();
            if (way.bStays)
                EXPECT_EQ(k.linesNotNaming(QStringLiteral("drive1")), QStringList());
            else
                EXPECT_EQ(k.commandsSent(), QStringList());
            for (const QString &call : k.c.toolCalls())
                EXPECT_FALSE(call.startsWith(QLatin1String("mkltfs")) || call.startsWith(QLatin1String("ltfs")))
                    << call.toStdString();
            EXPECT_TRUE(k.unit("drive2") == c) << "C's unit changed";
            EXPECT_FALSE(k.b()->isBusy());
            EXPECT_EQ(k.m.state(), AppState::idle());
        }
    }
}

// korvane-ltocheck numbers the drives in its own order, and a cartridge
// memory read is 26 runs under one number: drive0 leaves as the first
// attribute of B's cartridge memory is read, and every later run under B's
// old number reaches C, which holds another cartridge. Load, Mount and the
// scan ask for the drive's number again after the read and keep nothing of
// it when that number has changed; the session log says so.
TEST(LTFSDeviceNumber, ACartridgeMemoryReadWhoseDriveNumberShiftsKeepsNothing)
{
    const struct {
        const char *what;
        const char *bState;  // B's cartridge before the operation
        std::function<void(TwoLTFSTapes &)> run;
    } operations[] = {
        {"load", "seated",
         [](TwoLTFSTapes &k) {
             k.c.select(k.indexOfB());
             k.c.run(k.m.loadTapeOnly());
             EXPECT_EQ(k.b()->tapeStatus().kind(), TapeStatus::Kind::loaded);
         }},
        {"mount", "loaded",
         [](TwoLTFSTapes &k) {
             k.c.select(k.indexOfB());
             k.c.run(k.m.mountSelectedTape());
             if (k.b()->tapeStatus().kind() == TapeStatus::Kind::mounted)
                 k.c.run(k.m.unmountTape());
         }},
        {"scan", "loaded", [](TwoLTFSTapes &k) { k.c.run(k.m.scanForDrives()); }},
    };
    for (const auto &op : operations) {
        SCOPED_TRACE(op.what);
        TwoLTFSTapes k;
        const std::string otherBarcode = "OTHER7L7";
        k.c.env.update("drive2", [&](sim::DriveState &s) {
            s.cartridge->mam[0x0806] = {1, false, sim::Bytes(otherBarcode.begin(), otherBarcode.end())};
        });
        const std::string bState = op.bState;
        k.c.env.update("drive1", [&](sim::DriveState &s) { s.cartridgeState = bState; });
        k.c.run(k.m.scanForDrives());
        // C's cartridge memory as C's own record holds it.
        const auto cMemory = k.m.drives().at(2)->mamData();
        ASSERT_TRUE(cMemory && cMemory->mediumSerial);
        ASSERT_EQ(cMemory->barcode, QStringLiteral("OTHER7L7"));
        const QString cMediumSerial = *cMemory->mediumSerial;

        // At B's first READ ATTRIBUTE of attribute 0000h (korvane-ltocheck's
        // first run; the application's own reads ask for others).
        const QString marker = QString::fromStdString(k.c.env.simDir()) + QStringLiteral("/unplug-at");
        {
            QFile f(marker);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("drive1 8C000000000000000000 drive0\n");
        }
        const qsizetype mark = k.c.entries().size();
        op.run(k);

        ASSERT_FALSE(QFileInfo::exists(marker)) << "no attribute read reached B";
        ASSERT_FALSE(k.c.env.chassis().load("drive0"));
        const auto bMemory = k.b()->mamData();
        EXPECT_FALSE(bMemory);
        if (bMemory) {
            EXPECT_NE(bMemory->barcode.value_or(QString()), QStringLiteral("OTHER7L7"));
            EXPECT_NE(bMemory->mediumSerial.value_or(QString()), cMediumSerial);
        }
        const QStringList entries = k.c.entriesSince(mark);
        EXPECT_TRUE(entries.contains(QStringLiteral("WARN Cartridge memory read of S/N:") + k.serialB
                                     + QStringLiteral(u" discarded — the drive numbering changed during the read "
                                                      u"(korvane-ltocheck's number for it: 1 before, 0 after).")))
            << entries.join(u'\n').toStdString();
        EXPECT_FALSE(k.b()->isBusy());
        EXPECT_EQ(k.m.state(), AppState::idle());
    }
}
