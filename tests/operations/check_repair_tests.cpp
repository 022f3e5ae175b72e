/*
 * Tests a check-and-repair controller against simulated drives and scripted ltfsck runs, checking
 * the phase it ends in, the logs it saves and the busy marks it sets on a drive and on the drive
 * manager. Each test builds a SimController, creates a controller with makeController so every
 * saved log name carries the same timestamp, and runs one of its tasks to the end with c.run.
 * Afterwards it reads phase(), the results and the recorded tool calls. scriptTool swaps ltfsck's
 * behaviour for a shell script, so the outcome tables can pair printed message IDs and exit codes
 * with success or failure. Controllers are deleted by hand after each run, except in the test that
 * waits for one to be destroyed on its own once its run has ended.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>

#include "operations/check_repair_controller.h"
#include "operations_test_support.h"

using namespace korvane;
using korvane::test::waitUntil;
using test::SimController;
using Phase = CheckRepairPhase;

namespace {

// Every controller's clock returns this moment, so log file names built from it can be spelled out
// exactly in the expectations.
const QDateTime kFixedTime(QDate(2026, 3, 1), QTime(10, 20, 30));

// The folder is built here rather than asked of the controller, so if the controller saved its
// logs anywhere else these tests would fail.
QString checkRepairFolder(const SimController &c) { return c.base + QStringLiteral("/state/KorvaneZentrel2/CheckRepair"); }

// A file that cannot be opened reads as empty, so an expectation of empty text cannot tell a
// missing log from an empty one.
QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Tests delete the returned controller themselves once they are done with it.
CheckRepairController *makeController(SimController &c, int index)
{
    auto *controller = new CheckRepairController(*c.manager, index);
    controller->setClock([] { return kFixedTime; });
    return controller;
}

// The table covers an empty listing, one entry, ascending and already-descending order, all-equal
// entries, mixed duplicates, and zero or negative generations; for example {2, 9, 2, 4, 9, 1, 4}
// becomes {9, 4, 2, 1}.
TEST(CheckRepair, UniqueGenerationsAreDistinctAndHighestFirst)
{
    // Only the generation is set; every other field of each point keeps its default.
    const auto points = [](std::initializer_list<qint64> generations) {
        QList<LTFSCommandRunner::RollbackPoint> out;
        for (const qint64 g : generations) {
            LTFSCommandRunner::RollbackPoint p;
            p.generation = g;
            out << p;
        }
        return out;
    };
    const struct {
        QList<LTFSCommandRunner::RollbackPoint> listing;
        QList<qint64> expected;
    } cases[] = {
        {points({}), {}},
        {points({7}), {7}},
        {points({1, 2, 3}), {3, 2, 1}},
        {points({3, 2, 1}), {3, 2, 1}},
        {points({5, 5, 5}), {5}},
        {points({2, 9, 2, 4, 9, 1, 4}), {9, 4, 2, 1}},
        {points({0, -1, 0, 12}), {12, 0, -1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CheckRepairController::uniqueGenerations(c.listing), c.expected);

    // A long listing (every generation on both partitions) stays quick.
    QList<LTFSCommandRunner::RollbackPoint> many;
    // front() keeps one point from each listing, so every generation goes in twice: 200,000
    // entries, of which exactly 100,000 remain.
    for (qint64 g = 0; g < 100'000; ++g)
        many << points({g, g}).front() << points({g}).front();
    const QList<qint64> unique = CheckRepairController::uniqueGenerations(many);
    ASSERT_EQ(unique.size(), 100'000);
    EXPECT_EQ(unique.front(), 99'999);
    EXPECT_EQ(unique.back(), 0);
}

TEST(CheckRepair, ConsistencyCheckMarksTheDriveBusyAndSavesItsLog)
{
    SimController c;
    const TapeDriveRef d = c.drive(0);
    const QString serial = d->serialNumber();
    CheckRepairController *controller = makeController(c, 0);
    QStringList labels;
    QList<AppState> states;
    // Every change of the operation label is recorded, so the expectation below also fails if the
    // label is set more than once or in another order.
    QObject::connect(d.get(), &TapeDrive::changed, [&](const char *field) {
        if (QByteArrayView(field) == "operationLabel")
            labels << d->operationLabel();
    });
    QObject::connect(c.manager.get(), &DriveManager::changed, [&](const char *field) {
        if (QByteArrayView(field) == "state")
            states << c.manager->state();
    });

    c.run(controller->runConsistencyCheck());
    EXPECT_EQ(controller->phase(), Phase::consistencyResult(true));
    ASSERT_TRUE(controller->consistencyCheckResult().has_value());
    const auto &result = *controller->consistencyCheckResult();
    ASSERT_TRUE(result.volumeInfo.has_value());
    EXPECT_EQ(result.volumeInfo->blockSize, 524288);
    // The label is set when the run starts and cleared when it ends; the manager goes from
    // checking drive 0 back to idle in the same way.
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Checking..."), QString()}));
    EXPECT_EQ(states, (QList<AppState>{AppState::checkingTape(0), AppState::idle()}));
    EXPECT_FALSE(d->isBusy());

    // The name is the drive's serial number, the fixed timestamp, then the operation; the file
    // holds the tool's combined output unchanged.
    const QString file = checkRepairFolder(c) + u'/' + serial + QStringLiteral("_2026-03-01_10-20-30_consistency_check.log");
    EXPECT_EQ(readFile(file), result.combinedOutput);
    const QStringList entries = c.entries();
    // Log entries carry the LTFSCK tag: one names the operation and the drive, and others repeat
    // ltfsck's own output lines.
    EXPECT_TRUE(entries.contains(QStringLiteral("INFO [LTFSCK] consistency_check on ") + serial));
    EXPECT_TRUE(entries.contains(QStringLiteral("INFO [LTFSCK] LTFS16022I Volume is consistent")));
    EXPECT_TRUE(entries.contains(QStringLiteral("INFO [LTFSCK] Block size        : 524288")));

    // A second run in the same second keeps the first file.
    const QString second = controller->saveCheckRepairLog(QStringLiteral("consistency_check"), QStringLiteral("again"));
    // A name that is already taken gets "_2" before the extension instead of being overwritten,
    // which is why the first file still holds the first output.
    EXPECT_TRUE(second.endsWith(QLatin1String("_consistency_check_2.log")));
    EXPECT_EQ(readFile(file), result.combinedOutput);
    EXPECT_EQ(readFile(second), QStringLiteral("again"));
    // Empty output: nothing at all.
    const qsizetype mark = c.entries().size();
    // With empty output no file is written, an empty path is returned, and the unchanged entry
    // count shows that nothing was logged either.
    EXPECT_TRUE(controller->saveCheckRepairLog(QStringLiteral("x"), QString()).isEmpty());
    EXPECT_EQ(c.entries().size(), mark);
    delete controller;
}

TEST(CheckRepair, ListVerifyAndRecoverAgainstTheStandIn)
{
    SimController c;
    // The cartridge is set to generation 4, so the listing offers generations 4 down to 1.
    c.env.update("drive0", [](sim::DriveState &s) { s.cartridge->ltfsGeneration = 4; });
    CheckRepairController *controller = makeController(c, 0);
    c.run(controller->runConsistencyCheck());
    c.run(controller->scanRollbackPoints());
    ASSERT_EQ(controller->phase(), Phase::results()) << controller->phase().text.toStdString();
    EXPECT_EQ(controller->uniqueGenerations(), (QList<qint64>{4, 3, 2, 1}));
    EXPECT_FALSE(controller->listResult()->usedSalvage);
    // Only the highest listed generation counts as the latest one.
    controller->setSelectedGeneration(4);
    EXPECT_TRUE(controller->isLatestGenerationSelected());
    controller->setSelectedGeneration(2);
    EXPECT_FALSE(controller->isLatestGenerationSelected());

    c.run(controller->runVerify(2));
    EXPECT_EQ(controller->phase(),
              Phase::actionComplete(true, QStringLiteral("Generation 2 verified successfully. The index at this point is "
                                                         "structurally valid and could be used as a rollback target.")));
    EXPECT_TRUE(QFile::exists(checkRepairFolder(c) + u'/' + c.drive(0)->serialNumber()
                              + QStringLiteral("_2026-03-01_10-20-30_verify_gen2.log")));
    // Tool calls are recorded as tab-separated arguments; verifying generation 2 ends in -g 2 -n
    // 0.
    EXPECT_TRUE(c.toolCalls().last().endsWith(QLatin1String("ltfsck\t-g\t2\t-n\t0"))) << c.toolCalls().last().toStdString();
    delete controller;

    // An inconsistent tape: deep recovery rebuilds it.
    c.env.update("drive0", [](sim::DriveState &s) { s.cartridge->ltfsConsistency = "inconsistent"; });
    controller = makeController(c, 0);
    c.run(controller->runConsistencyCheck());
    EXPECT_EQ(controller->phase(), Phase::consistencyResult(false));
    // On a volume found inconsistent, deep recovery ends in a successful phase, and the action log
    // keeps the recovery message.
    c.run(controller->runDeepRecovery());
    EXPECT_TRUE(controller->phase().flag);
    EXPECT_TRUE(controller->phase().text.startsWith(QLatin1String("Deep recovery completed successfully.")));
    EXPECT_TRUE(controller->actionLog().contains(QLatin1String("LTFS16086I")));
    delete controller;

    // Indexes that cannot be listed: the salvage listing still finds them.
    c.env.update("drive0", [](sim::DriveState &s) { s.cartridge->ltfsConsistency = "unrecoverable"; });
    controller = makeController(c, 0);
    // When the listing fails, the salvage listing is used, and the drive's busy mark and the
    // manager's state are still cleared afterwards.
    c.run(controller->scanRollbackPoints());
    ASSERT_EQ(controller->phase(), Phase::results());
    EXPECT_TRUE(controller->listResult()->usedSalvage);
    EXPECT_FALSE(c.drive(0)->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    delete controller;
}

// Success is decided from the message IDs in the tool's own lines, not from the exit code alone: a
// deep run printing LTFS17141I with exit 0 reports intact markers, one printing LTFS16022I with
// exit 1 still counts as rebuilt, and one with exit 3 and no ID fails.
TEST(CheckRepair, OutcomeTablesOfTheRuns)
{
    enum class Run { deep, full, verify, rollback };
    struct Row {
        Run run;
        QByteArray script;
        bool success;
        QString message;  // whole message, or its start when it ends in "*"
    };
    const QString rebuilt = QStringLiteral("Deep recovery completed successfully.*");
    const QString recovered = QStringLiteral("Full recovery completed.*");
    // Both lines go to stderr with the program name and process ID in front, and together they
    // name an inconsistency and its recovery.
    const QByteArray repaired = "echo 'ltfsck[42]: LTFS16021E Volume is inconsistent' >&2\n"
                                "echo 'ltfsck[42]: LTFS16086I Volume was recovered' >&2\n";
    const Row rows[] = {
        {Run::deep, "echo 'LTFS17141I markers intact'\nexit 0\n", true,
         QStringLiteral(u"The tape's End-Of-Data markers are intact — deep recovery was not needed.*")},
        {Run::deep, "echo 'rebuilding'\nexit 0\n", true, rebuilt},
        {Run::deep, "echo 'LTFS16022I Volume is consistent' >&2\nexit 1\n", true, rebuilt},
        {Run::deep, "exit 3\n", false, QStringLiteral("Deep recovery failed (exit code 3).*")},
        {Run::full, "echo 'LTFS16022I Volume is consistent'\nexit 0\n", true, recovered},
        {Run::full, "echo 'LTFS16022I Volume is consistent'\nexit 4\n", true,
         QStringLiteral(u"The tape volume is consistent — no orphaned data blocks were found.*")},
        {Run::full, "echo 'LTFS16086I recovered'\nexit 2\n", true, recovered},
        {Run::full, "exit 8\n", false, QStringLiteral("Full recovery failed. Exit code: 8")},
        {Run::verify, "exit 2\n", false, QStringLiteral("Verification of generation 3 failed. Exit code: 2")},
        {Run::rollback, "echo 'LTFS16086I rolled back'\nexit 1\n", true,
         QStringLiteral("Successfully rolled back to generation 4.*")},
        {Run::rollback, "exit 0\n", true, QStringLiteral("Successfully rolled back to generation 4.*")},
        {Run::rollback, "exit 1\n", false, QStringLiteral("Rollback to generation 4 failed. Exit code: 1")},
        // A message ID inside a value the tool echoes (a volume name, a
        // commit message, a listing) is not the tool's own message.
        {Run::deep, "echo 'LTFS16022I Volume is consistent' >&2\necho 'LTFS17085I Volume Name = LTFS17141I'\nexit 1\n",
         true, rebuilt},
        {Run::deep, "echo '  Gen 3: commit LTFS16086I'\nexit 5\n", false,
         QStringLiteral("Deep recovery failed (exit code 5).*")},
        {Run::full, "echo 'LTFS17085I Volume Name = LTFS16022I'\nexit 8\n", false,
         QStringLiteral("Full recovery failed. Exit code: 8")},
        {Run::rollback, "echo 'Commit message: LTFS16086I rolled back'\nexit 1\n", false,
         QStringLiteral("Rollback to generation 4 failed. Exit code: 1")},
        // A recovery that names the inconsistency it found beside its
        // success line succeeded, whatever its exit status.
        {Run::deep, repaired + "exit 1\n", true, rebuilt},
        {Run::full, repaired + "exit 1\n", true, recovered},
        {Run::deep, "echo 'LTFS16021E Volume is inconsistent' >&2\nexit 1\n", false,
         QStringLiteral("Deep recovery failed (exit code 1).*")},
        {Run::full, "echo 'LTFS16021E Volume is inconsistent' >&2\nexit 1\n", false,
         QStringLiteral("Full recovery failed. Exit code: 1")},
    };
    // One simulator serves every row; the script is replaced before each row and a fresh
    // controller is made for it, so no phase or log carries over.
    SimController c;
    int i = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(i++);
        scriptTool(c, QStringLiteral("ltfsck"), row.script);
        CheckRepairController *controller = makeController(c, 0);
        switch (row.run) {
        case Run::deep: c.run(controller->runDeepRecovery()); break;
        case Run::full: c.run(controller->runFullRecovery()); break;
        case Run::verify: c.run(controller->runVerify(3)); break;
        case Run::rollback:
            controller->setSelectedGeneration(4);
            c.run(controller->runRollback());
            break;
        }
        const Phase phase = controller->phase();
        EXPECT_EQ(phase.kind, Phase::Kind::actionComplete);
        EXPECT_EQ(phase.flag, row.success);
        // A trailing asterisk marks a prefix match; chopped(1) removes it before comparing.
        if (row.message.endsWith(u'*'))
            EXPECT_TRUE(phase.text.startsWith(row.message.chopped(1))) << phase.text.toStdString();
        else
            EXPECT_EQ(phase.text, row.message);
        delete controller;
    }

    // The consistency check reads the same lines as an inconsistent volume.
    scriptTool(c, QStringLiteral("ltfsck"), repaired + "exit 1\n");
    CheckRepairController *check = makeController(c, 0);
    c.run(check->runConsistencyCheck());
    EXPECT_EQ(check->phase(), Phase::consistencyResult(false));
    delete check;

    // The combined output and the rollback's history option.
    scriptTool(c, QStringLiteral("ltfsck"), "echo A\necho B >&2\nexit 0\n");
    CheckRepairController *controller = makeController(c, 0);
    controller->setSelectedGeneration(4);
    controller->setEraseHistory(true);
    c.run(controller->runRollback());
    // stdout comes first, then a line of "---", then stderr, with the trailing newlines dropped.
    EXPECT_EQ(controller->actionLog(), QStringLiteral("A\n---\nB"));
    delete controller;
    // The script echoes its arguments, so the action log shows the command line of a rollback
    // whose controller never called setEraseHistory.
    scriptTool(c, QStringLiteral("ltfsck"), "echo \"$@\" >&2\nexit 0\n");
    controller = makeController(c, 0);
    controller->setSelectedGeneration(4);
    c.run(controller->runRollback());
    EXPECT_EQ(controller->actionLog(), QStringLiteral("-g 4 -r -k 0"));
    delete controller;
}

// "Could not open the drive" is ltfsck's word only for a run that failed, and
// only in its own messages: a commit message written on the tape that reads
// like one does not hide a good listing or a failed one.
TEST(CheckRepair, TextFromTheTapeIsNotTheToolsOpenFailure)
{
    // The indented LTFS12012E line sits between the two generations the way commit text would, and
    // the last line is an open failure printed to stdout.
    const QByteArray listing = "echo 'Generation: Date       Time     Zone     SelfPtr->BackPtr (Part, Pos)'\n"
                               "echo '         2: 2026-01-07 10:00:00.000000000 UTC      (1, 2000)->(0, 9)'\n"
                               "echo '           LTFS12012E Cannot open device: failed backend open call.'\n"
                               "echo '         1: 2026-01-05 09:30:00.000000000 UTC      (0, 5) <<Initial Index>>'\n"
                               "echo 'LTFS16011E Cannot open device (16).'\n";
    const struct {
        QByteArray script;
        Phase::Kind kind;
    } cases[] = {
        {listing + "exit 0\n", Phase::Kind::results},
        {listing + "exit 1\n", Phase::Kind::results},
        {"echo 'LTFS12012E Cannot open device: failed backend open call.'\nexit 2\n", Phase::Kind::error},
        {"echo 'LTFS12012E Cannot open device: failed backend open call.' >&2\nexit 2\n", Phase::Kind::deviceUnavailable},
    };
    SimController c;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.script.toStdString());
        scriptTool(c, QStringLiteral("ltfsck"), row.script);
        CheckRepairController *controller = makeController(c, 0);
        c.run(controller->scanRollbackPoints());
        EXPECT_EQ(controller->phase().kind, row.kind) << controller->phase().text.toStdString();
        if (row.kind == Phase::Kind::results) {
            // Both generations are still found, whatever open-failure text lies between or after
            // them.
            EXPECT_EQ(controller->uniqueGenerations(), (QList<qint64>{2, 1}));
        }
        delete controller;
    }
}

// Closing the sheet does not end a run: the drive stays busy until ltfsck
// ends, and the log is still written.
TEST(CheckRepair, ARunOutlivesItsSheet)
{
    SimController c;
    const TapeDriveRef d = c.drive(0);
    // As the waits below show, the simulated ltfsck does not end while this file exists.
    const QString hang = QString::fromStdString(c.env.simDir()) + QStringLiteral("/hang-ltfsck");
    {
        QFile f(hang);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // QPointer turns null when the controller is destroyed, so the test can wait for that without
    // keeping a dangling pointer.
    QPointer<CheckRepairController> controller = makeController(c, 0);
    // startSheetTask starts the run and returns at once, unlike c.run, which waits for it to end.
    controller->startSheetTask(controller->runConsistencyCheck());
    ASSERT_TRUE(waitUntil([&] { return d->isBusy(); }));
    controller->close();  // the sheet goes away
    EXPECT_TRUE(controller);  // still running
    EXPECT_EQ(d->operationLabel(), QStringLiteral("Checking..."));
    EXPECT_EQ(c.manager->state(), AppState::checkingTape(0));
    // While the run goes on, quitting asks for confirmation and another check or repair cannot be
    // started.
    EXPECT_TRUE(c.manager->quitWarning().has_value());
    EXPECT_FALSE(c.manager->canCheckRepairTape());

    // Removing the file lets the simulated ltfsck end, and with it the run.
    QFile::remove(hang);
    ASSERT_TRUE(waitUntil([&] { return !d->isBusy(); }));
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_TRUE(QFile::exists(checkRepairFolder(c) + u'/' + d->serialNumber()
                              + QStringLiteral("_2026-03-01_10-20-30_consistency_check.log")));
    EXPECT_TRUE(c.entries().contains(QStringLiteral("INFO [LTFSCK] consistency_check on ") + d->serialNumber()));
    // Once the run has ended and its sheet is closed, the controller is destroyed without the test
    // deleting it.
    ASSERT_TRUE(waitUntil([&] { return controller.isNull(); }));
}

TEST(QuitGuard, AsksWhileAnyDriveIsBusy)
{
    SimController c;
    EXPECT_FALSE(c.manager->quitWarning().has_value());
    // Two operations overlapped; the first to end set the state to idle.
    c.drive(1)->setIsBusy(true);
    c.drive(1)->setOperationLabel(QStringLiteral("Formatting..."));
    ASSERT_TRUE(c.manager->quitWarning().has_value());
    EXPECT_TRUE(c.manager->quitWarning()->startsWith(c.drive(1)->modelName() + QStringLiteral(": Formatting...")));
    c.drive(1)->setIsBusy(false);
    // Once no drive is busy, the manager's state gives the text, and drive index 0 is shown as
    // "Drive 1".
    c.manager->setState(AppState::ejecting(0));
    EXPECT_TRUE(c.manager->quitWarning()->startsWith(QLatin1String("Ejecting tape on Drive 1...")));
}

}  // namespace
