// The drive tests against the simulated chassis and the stand-in ITDT and
// LTFS tools: host validation, the run test, the full write, the tape
// auto-load, Reset TDS and the head-fault sequence.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <functional>
#include <zip.h>

#include "app/timing.h"
#include "operations/drive_test_frame.h"
#include "operations_test_support.h"
#include "sim/mam.h"
#include "sim/media.h"
#include "tools/itdt_command_runner.h"
#include "tools/runner_timings.h"
#include "ui/panel_rows.h"

using namespace korvane;
using test::SimController;
using test::waitUntil;
using namespace std::chrono_literals;

namespace {

// Leaves a script for the stand-in ITDT's `command` (see sim/tools/itdt.cpp).
void script(const SimController &c, const QString &command, const QString &text)
{
    // The script lands in the simulator directory as "itdt-script-" plus the command name.
    // Truncate makes a shorter script fully replace a longer earlier one, so no tail of the old
    // text is left to be read.
    QFile f(QString::fromStdString(c.env.simDir()) + QStringLiteral("/itdt-script-") + command);
    // An ASSERT in a void helper returns only from the helper. The calling test goes on, but it is
    // already marked failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Creates an empty marker file in the simulator directory. The tests use such markers as signals
// to the simulated tools, for example "hang-mkltfs" and "go".
void touch(const SimController &c, const QString &name)
{
    QFile f(QString::fromStdString(c.env.simDir()) + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}


// `wanted` appear in `lines` in this order (other lines may lie between).
::testing::AssertionResult inOrder(const QStringList &lines, const QStringList &wanted)
{
    // `at` is one past the previous match, so each wanted line must come after the last one found.
    // Example: lines {A, B, A} with wanted {B, A} finds B at 1, then searches from 2 and finds A
    // at 2. Wanted {A, A, A} fails on the third A.
    qsizetype at = 0;
    for (const QString &w : wanted) {
        const qsizetype found = lines.indexOf(w, at);
        // The failure message carries the whole log, so a broken order can be read straight from
        // the test output.
        if (found < 0)
            return ::testing::AssertionFailure() << "missing or out of order: " << w.toStdString() << "\n--- log:\n"
                                                 << lines.join(u'\n').toStdString();
        at = found + 1;
    }
    return ::testing::AssertionSuccess();
}

QStringList zipEntries(const QString &path)
{
    QStringList names;
    int error = 0;
    // If the archive cannot be opened, an empty list is returned. A comparison against the
    // expected entries then fails cleanly.
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z)
        return names;
    // Entries are read by index, and directory entries (names ending in '/') are included.
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names << QString::fromUtf8(zip_get_name(z, zip_uint64_t(i), 0));
    zip_close(z);
    // Sorting makes the comparison independent of the order in which the archive was written.
    names.sort();
    return names;
}

// Shorter waits for the insert-tape prompt and the ITDT limits in tests that
// stop a run at its limit.
struct QuickTests {
    // Sets the global insert-tape poll interval. The prompt tests construct this before starting a
    // run, so the wait loop turns over quickly.
    QuickTests()
    {
        timing().tapeInsertPollInterval = 1ms;
    }
};

// Expected log and summary strings are built from the serial the drive model reports, so they
// follow whatever serial the simulator gave it.
QString serialOf(const SimController &c, int index)
{
    return c.drive(index)->serialNumber();
}

// The time-out of a run whose stand-in hangs: long enough for the stand-in to
// start and print what it prints first on a loaded machine (sanitizers, -j8).
constexpr std::chrono::milliseconds kHangTimeout{5000};

// The one column header the app logs above throughput rows. ITDT's own heading line is kept out of
// the log.
const QString kHeader = QStringLiteral("INFO   #N   Comp  Block      Data       Elapsed    Rate");

}  // namespace

// ---- action checks -------------------------------------------------------------

TEST(DriveTestChecks, FollowDriveToolAndTape)
{
    // In these tests, drive index 0 holds an LTO-9 with a loaded tape, index 1 an LTO-8 with a
    // seated cartridge, and index 2 is empty.
    SimController c;
    c.select(0);  // LTO-9
    const TapeDriveRef d = c.drive(0);
    ASSERT_TRUE(c.manager->itdtAvailable());
    // Each tape status paired with whether the drive test and Reset TDS may start. Loading and
    // characterising block the test but not Reset TDS. A mounted tape passes this check; the run
    // itself refuses it later (see MountedTapeAndNoDeviceChangeNothing).
    const struct {
        TapeStatus status;
        bool test, reset;
    } rows[] = {
        {TapeStatus::loaded(), true, true},
        {TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/x")), true, true},
        {TapeStatus::empty(), true, true},
        {TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")), true, true},
        {TapeStatus::loading(), false, true},
        {TapeStatus::characterising(), false, true},
    };
    for (const auto &row : rows) {
        // Only the tape status varies in the loop. The drive stays idle, the app idle, ITDT
        // available and drive 0 selected, so a row's result comes from the status alone.
        d->setTapeStatus(row.status);
        EXPECT_EQ(c.manager->canRunDriveTest(), row.test) << row.status.displayText().toStdString();
        EXPECT_EQ(c.manager->canResetTDS(), row.reset) << row.status.displayText().toStdString();
    }
    d->setTapeStatus(TapeStatus::loaded());
    // A busy drive blocks both actions even with a loaded tape.
    d->setIsBusy(true);
    EXPECT_FALSE(c.manager->canRunDriveTest());
    EXPECT_FALSE(c.manager->canResetTDS());
    d->setIsBusy(false);
    // A running scan blocks both actions.
    c.manager->setState(AppState::scanning());
    EXPECT_FALSE(c.manager->canRunDriveTest());
    EXPECT_FALSE(c.manager->canResetTDS());
    c.manager->setState(AppState::idle());
    // Without ITDT, neither action may start.
    c.manager->setItdtAvailable(false);
    EXPECT_FALSE(c.manager->canRunDriveTest());
    EXPECT_FALSE(c.manager->canResetTDS());
    c.manager->setItdtAvailable(true);
    // Reset TDS only on LTO-9 and LTO-10.
    for (const auto &[generation, allowed] :
         {std::pair{std::optional(LTOGeneration::lto8), false}, std::pair{std::optional(LTOGeneration::lto10), true},
          std::pair{std::optional<LTOGeneration>(), false}}) {
        // An unknown generation (empty optional) refuses Reset TDS, just as LTO-8 does. The run
        // test stays allowed for every generation.
        d->setGeneration(generation);
        EXPECT_EQ(c.manager->canResetTDS(), allowed);
        EXPECT_TRUE(c.manager->canRunDriveTest());
    }
    // With no drive selected, both checks are false.
    c.manager->setSelectedDriveIndex(std::nullopt);
    EXPECT_FALSE(c.manager->canRunDriveTest());
    EXPECT_FALSE(c.manager->canResetTDS());
}

// ---- host validation ---------------------------------------------------------------

TEST(HostValidation, LtfsTapeIsWipedThenTestedWithLiveRowsAndSummary)
{
    SimController c;
    c.select(0);  // an LTFS tape is loaded
    const QString serial = serialOf(c, 0);
    // "out" lines go to the tool's stdout and "err" lines to its stderr. "file" lines create
    // result files of the given size. The two BLZ names differ in extension case, and the .dmp
    // must not count as a result file.
    script(c, QStringLiteral("systemtest"),
           QStringLiteral("out Running systemtest\n"
                          "out Run  Compression  Block (KiB)  Data Size (MB)  Elapsed (s)  Rate (MB/s)\n"
                          "out #1 no 256 1024 3.456 296.3\n"
                          "out #2 yes 512 2048 4.0 512.0\n"
                          "file HV_b.blz 64\nfile HV_a.BLZ 64\nfile HV.dmp 64\n"
                          "err Result:PASSED\n"));
    // Drive 0's tape is LTFS-formatted, so the run removes the partition before the system test
    // even though the argument is false.
    c.run(c.manager->runHostValidation(false));
    const QStringList log = c.entries();
    // value_or keeps the later comparisons failing, rather than crashing, if no folder was made.
    const QString folder = c.manager->hostValidationResultsDir().value_or(QString());
    // Rows are reformatted into fixed columns with three decimals. For example, "#1 no 256 1024
    // 3.456 296.3" becomes "#1   no    256 KiB    1024 MB    3.456 s  296.300 MB/s".
    EXPECT_TRUE(inOrder(log, {
        QStringLiteral("INFO Host Validation: tape is LTFS-formatted (auto-detected after load)."),
        QStringLiteral("INFO Host Validation: tape loaded and ready."),
        QStringLiteral("INFO [D1] Host Validation: starting on Korvane LTO9 HH (S/N: ") + serial + QStringLiteral(")..."),
        QStringLiteral("INFO   Running fresh device scan to resolve tape address..."),
        QStringLiteral("INFO   itdt device: tape0"),
        QStringLiteral("INFO   Results directory: ") + folder,
        QStringLiteral(u"INFO   Running system test — this takes 30–40 minutes. Do not eject the tape."),
        QStringLiteral(u"INFO   Tape flagged as LTFS-partitioned — removing partition before testing..."),
        QStringLiteral("INFO   Removing LTFS partition (mkltfs --wipe)..."),
        QStringLiteral("OK   LTFS partition removed."),
        kHeader,
        QStringLiteral("INFO   itdt: Running systemtest"),
        QStringLiteral("INFO   #1   no    256 KiB    1024 MB    3.456 s  296.300 MB/s"),
        QStringLiteral("INFO   #2   yes   512 KiB    2048 MB    4.000 s  512.000 MB/s"),
        QStringLiteral("OK   Host Validation: PASSED"),
        QStringLiteral("INFO   Drive: ") + serial,
        QStringLiteral("INFO   Uncompressed avg: 296 MB/s"),
        QStringLiteral("INFO   Compressed avg:   512 MB/s"),
        QStringLiteral("INFO   Peak rate:        512 MB/s"),
        QStringLiteral("INFO   Total data:       3.0 GB"),
        QStringLiteral("INFO   Total time:       0.1 min"),
        QStringLiteral("OK   Results file: HV_a.BLZ"),
    }));
    // The table's header once, above its rows; ITDT's own heading is not
    // shown, and every line is in the session file.
    EXPECT_EQ(log.count(kHeader), 1);
    // ITDT's heading line (with "Compression") never reaches the log. It is only traced, as the
    // next check shows.
    EXPECT_FALSE(log.join(u'\n').contains(QLatin1String("Compression")));
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("itdt: Run  Compression  Block (KiB)  Data Size (MB)  Elapsed (s)  Rate (MB/s)")));
    // The trace records the results folder and the resolved itdt device, tape0, for the session
    // file.
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("Host Validation: resultsDir=") + folder
                                        + QStringLiteral(" tapeID=tape0")));
    // Result fields and folder layout.
    EXPECT_TRUE(c.manager->hostValidationPassed());
    EXPECT_TRUE(c.manager->showHostValidationResults());
    // Both BLZ files count whatever the case of their extension, and the .dmp is left out. The
    // list comes back as HV_a then HV_b, although the script created HV_b first.
    EXPECT_EQ(c.manager->hostValidationBLZFiles(),
              (QStringList{folder + QStringLiteral("/HV_a.BLZ"), folder + QStringLiteral("/HV_b.blz")}));
    // Worked figures. The only uncompressed row is 296.3, giving 296. The only compressed row is
    // 512, which is also the peak. Total data is 1024 + 2048 = 3072 MB, and 3072 / 1024 = 3.0 GB.
    // Total time is 3.456 + 4.0 = 7.456 s, about 0.12 min, shown as 0.1.
    EXPECT_EQ(c.manager->hostValidationSummary(),
              QStringLiteral("Drive: ") + serial
                  + QStringLiteral("\n\nUncompressed avg: 296 MB/s\nCompressed avg:   512 MB/s\nPeak rate:        512 "
                                   "MB/s\nTotal data:       3.0 GB\nTotal time:       0.1 min"));
    // Result folders sit under state/KorvaneZentrel2/HostValidation in the environment root, named
    // after the drive serial followed by '_'.
    EXPECT_EQ(QFileInfo(folder).absolutePath(),
              QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2/HostValidation"));
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(serial + u'_'));
    // Back to idle, nothing busy, no test mode; ITDT got the documented command line.
    EXPECT_EQ(c.manager->state(), AppState::idle());
    // The run must release everything it took: the drive's busy flag and the test mode.
    EXPECT_FALSE(c.drive(0)->isBusy());
    EXPECT_FALSE(c.manager->activeTestMode());
    const QStringList calls = c.toolCalls();
    // Tool calls are recorded with tab-separated arguments. The log and results paths both point
    // at the run's folder, and the device is the resolved tape0.
    EXPECT_TRUE(calls.contains(QStringLiteral("itdt\t-LL\tErrors\t-R\t") + folder + QStringLiteral("\t-LP\t") + folder
                               + QStringLiteral("\t-f\ttape0\tsystemtest\t-forcedataoverwrite")))
        << calls.join(u'\n').toStdString();
    // The wipe addressed mkltfs device 0.
    EXPECT_TRUE(calls.contains(QStringLiteral("mkltfs\t--device=0\t--wipe")));

    // A second run writes a folder of its own.
    c.run(c.manager->runHostValidation(false));
    // The optional folder is compared with the first run's path. A second run must not reuse the
    // earlier folder.
    EXPECT_NE(c.manager->hostValidationResultsDir(), folder);
    EXPECT_TRUE(QFileInfo(*c.manager->hostValidationResultsDir()).isDir());
}

TEST(HostValidation, StandInDriveTestEndToEnd)
{
    // The stand-in's own systemtest on a seated cartridge: load, run, rows.
    SimController c;
    c.select(1);
    const QString serial = serialOf(c, 1);
    // No script is left here, so the simulated ITDT runs its default systemtest output.
    c.run(c.manager->runHostValidation(false));
    const QStringList log = c.entries();
    EXPECT_TRUE(inOrder(log, {QStringLiteral(u"INFO Host Validation: auto-loading tape before test…"),
                              QStringLiteral("INFO Host Validation: tape loaded and ready."),
                              QStringLiteral("OK   Host Validation: PASSED")}));
    // The seated cartridge was loaded with a SCSI LOAD before the test, and the trace records that
    // it succeeded.
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("Host Validation: SCSI LOAD succeeded")));
    // Sections 0 to 1 are the "Drive:" line and the blank line after it, joined as "Drive:
    // <serial>\n".
    EXPECT_EQ(c.manager->hostValidationSummary().section(u'\n', 0, 1), QStringLiteral("Drive: ") + serial + u'\n');
    // The default systemtest output yields four throughput rows, each logged with " KiB ".
    EXPECT_EQ(log.filter(QStringLiteral(" KiB ")).size(), 4);
    EXPECT_EQ(c.manager->hostValidationBLZFiles().size(), 1);
    // After the run, the model reports the tape as loaded.
    EXPECT_EQ(c.drive(1)->tapeStatus().kind(), TapeStatus::Kind::loaded);
}

TEST(HostValidation, PartitionedCartridgeSuspendsContinuesAndCancels)
{
    SimController c;
    c.select(1);  // a seated cartridge
    const QString serial = serialOf(c, 1);
    script(c, QStringLiteral("systemtest"),
           QStringLiteral("once\nout #1 no 256 1024 2.0 500.0\nout CARTRIDGE IS PARTITIONED\nexit 60\n"));
    c.run(c.manager->runHostValidation(false));
    // The suspended run leaves behind everything a continuation needs: the tape id, the folder,
    // the drive index and the accumulator with the row already read.
    const QString folder = c.manager->hostValidationResultsDir().value_or(QString());
    EXPECT_TRUE(c.manager->showPartitionedTapeAlert());
    EXPECT_EQ(c.manager->pendingHVTapeID(), QStringLiteral("tape1"));
    EXPECT_EQ(c.manager->pendingHVResultsDir(), folder);
    EXPECT_EQ(c.manager->pendingHVDriveIndex(), 1);
    ASSERT_TRUE(c.manager->pendingHVAccumulator());
    EXPECT_EQ(c.manager->pendingHVAccumulator()->rows.size(), 1);
    // Suspension hands the app and the drive back: idle, not busy, and no results shown until the
    // run ends.
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(1)->isBusy());
    EXPECT_FALSE(c.manager->showHostValidationResults());
    EXPECT_TRUE(inOrder(c.entries(), {QStringLiteral("WARN   This tape is LTFS-partitioned."),
                                      QStringLiteral("WARN   Waiting for confirmation to wipe tape and continue...")}));
    EXPECT_TRUE(c.traceLines().contains(
        QStringLiteral(u"itdt exit 60: CARTRIDGE IS PARTITIONED — suspending for user confirmation")));

    // Continue: wipe, then the stand-in's own system test into the same folder.
    c.manager->setShowPartitionedTapeAlert(false);
    // The log count is taken here so that only the continuation's own lines are checked.
    const qsizetype mark = c.entries().size();
    // The continuation scans again, wipes, then runs the system test into the folder of the
    // suspended run.
    c.run(c.manager->continueHostValidationAfterWipe());
    EXPECT_TRUE(inOrder(c.entriesSince(mark), {QStringLiteral("INFO   Running fresh device scan to resolve tape address..."),
                                               QStringLiteral("INFO   Removing LTFS partition before testing..."),
                                               QStringLiteral("INFO   Partition removed. Starting system test..."),
                                               kHeader, QStringLiteral("OK   Host Validation: PASSED")}));
    EXPECT_EQ(c.manager->hostValidationResultsDir(), folder);
    // Finishing clears the pending tape id and the pending accumulator.
    EXPECT_TRUE(c.manager->pendingHVTapeID().isEmpty());
    EXPECT_FALSE(c.manager->pendingHVAccumulator());
    EXPECT_TRUE(c.manager->showHostValidationResults());
    // The summary covers the suspended run's row and the four of the new run.
    const QStringList rows = c.entriesSince(mark).filter(QStringLiteral(" KiB "));
    // Four rows are logged by the new run. The summary's numbers combine them with the accumulated
    // row, but only its first line is checked here.
    EXPECT_EQ(rows.size(), 4);
    EXPECT_TRUE(c.manager->hostValidationSummary().startsWith(QStringLiteral("Drive: ") + serial));
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(1)->isBusy());

    // Suspend again, then cancel twice; a continuation after that has nothing to do.
    script(c, QStringLiteral("systemtest"), QStringLiteral("once\nerr CARTRIDGE IS PARTITIONED\nexit 0\n"));
    c.run(c.manager->runHostValidation(false));
    ASSERT_FALSE(c.manager->pendingHVTapeID().isEmpty());
    // Each cancel logs its warning, so a repeated cancel logs twice. The alert is hidden, yet the
    // pending drive index remains 1.
    c.manager->cancelPartitionedHostValidation();
    c.manager->cancelPartitionedHostValidation();
    EXPECT_EQ(c.entries().filter(QStringLiteral(u"WARN   Host Validation cancelled — tape was not wiped.")).size(), 2);
    EXPECT_FALSE(c.manager->showPartitionedTapeAlert());
    EXPECT_EQ(c.manager->pendingHVDriveIndex(), 1);
    const qsizetype calls = c.toolCalls().size();
    // After a cancel, a continuation finds no pending state, logs an internal error and runs no
    // tool.
    c.run(c.manager->continueHostValidationAfterWipe());
    EXPECT_EQ(c.entries().last(), QStringLiteral("ERROR   Internal error: no pending host validation state."));
    EXPECT_EQ(c.toolCalls().size(), calls);
}

TEST(HostValidation, ContinuationRefusesAnotherOrBusyDrive)
{
    SimController c;
    c.select(1);
    // Exit 60 alone, with no message text, suspends the run.
    script(c, QStringLiteral("systemtest"), QStringLiteral("exit 60\n"));
    c.run(c.manager->runHostValidation(false));
    ASSERT_TRUE(c.manager->showPartitionedTapeAlert());
    // The tool-call count is kept, to prove that none of the refused continuations below starts a
    // tool.
    const qsizetype calls = c.toolCalls().size();
    // Another drive at that place and the suspended one gone, then the same
    // drive while busy or mounted: nothing starts, the state is kept.
    const TapeDriveRef suspended = c.drive(1);
    const TapeDriveRef other = c.drive(2);
    // A different drive now sits at index 1. The continuation refuses with a warning and sets the
    // failure title.
    c.manager->setDrives({c.drive(0), other});
    c.run(c.manager->continueHostValidationAfterWipe());
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Host Validation: The drive changed since the question was "
                                                 "asked. Scan again, then retry."));
    EXPECT_EQ(c.manager->operationFailureTitle(), QStringLiteral("Host Validation Stopped"));
    c.manager->setDrives({c.drive(0), suspended, other});
    // Once the same drive is back but busy, the continuation refuses with "Drive no longer
    // available".
    suspended->setIsBusy(true);
    c.run(c.manager->continueHostValidationAfterWipe());
    EXPECT_EQ(c.entries().last(), QStringLiteral("ERROR   Drive no longer available."));
    suspended->setIsBusy(false);
    // A mounted tape on the suspended drive is refused the same way.
    suspended->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/x")));
    c.run(c.manager->continueHostValidationAfterWipe());
    EXPECT_EQ(c.entries().last(), QStringLiteral("ERROR   Drive no longer available."));
    EXPECT_EQ(c.toolCalls().size(), calls);
    // Every refusal keeps the pending state, does not leave the drive busy and returns to idle.
    EXPECT_FALSE(c.manager->pendingHVTapeID().isEmpty());
    EXPECT_FALSE(suspended->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());
}

TEST(HostValidation, WipeFailureRaisesItsAlert)
{
    SimController c;
    c.select(0);
    // The wipe deadline and grace are shortened so that the hanging mkltfs is stopped quickly.
    RunnerTimings quick = runnerTimings();
    quick.wipeDeadline = 300ms;
    quick.boundedGrace = 100ms;
    setRunnerTimingsForTesting(quick);
    // This marker makes the simulated mkltfs hang.
    touch(c, QStringLiteral("hang-mkltfs"));
    c.run(c.manager->runHostValidation(true));
    EXPECT_TRUE(inOrder(c.entries(), {QStringLiteral("ERROR   mkltfs --wipe timed out."),
                                      QStringLiteral(u"ERROR   [HOSTVAL] Wipe failed — showing wipe-failure alert.")}));
    // The alert names the drive and the "HOSTVAL" tag used in the log line.
    EXPECT_TRUE(c.manager->showWipeFailedAlert());
    EXPECT_EQ(c.manager->wipeFailedDriveIndex(), 0);
    EXPECT_EQ(c.manager->wipeFailedTag(), QStringLiteral("HOSTVAL"));
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(0)->isBusy());
    EXPECT_FALSE(c.manager->activeTestMode());
    EXPECT_FALSE(c.manager->showHostValidationResults());
    // After the failed wipe, no systemtest runs and no results are shown.
    EXPECT_TRUE(c.toolCalls().filter(QStringLiteral("systemtest")).isEmpty());
    // Removes the marker so that no later wipe in this environment hangs.
    QFile::remove(QString::fromStdString(c.env.simDir()) + QStringLiteral("/hang-mkltfs"));
}

TEST(HostValidation, TimeOutSignalAndFailureAreTold)
{
    SimController c;
    c.select(1);
    // The normal time-out is kept so that each case not meant to hang can be given it back.
    const auto production = timing().hostValidationTimeout;
    // The cases cover a hang (time-out), a kill (signal message and partial-results warning), the
    // pass marker with exit 3 (failed), "Result: PASSED" with a space at exit 0 (failed), and
    // "Result:PASSED" on stdout at exit 0 (passed, no rows).
    const struct {
        const char *script;
        QStringList lines;
        bool passed;
    } cases[] = {
        {"out #1 no 256 1024 2.0 500.0\nhang\n",
         {QStringLiteral("ERROR   Host Validation timed out after 3 hours.")}, false},
        {"out #1 no 256 1024 2.0 500.0\nkill\n",
         {QStringLiteral("ERROR   itdt terminated unexpectedly (signal -1)."),
          QStringLiteral("WARN   Partial results may be available in the results directory.")},
         false},
        {"err Result:PASSED\nexit 3\n", {QStringLiteral("ERROR   Host Validation: FAILED (exit 3)")}, false},
        {"out Result: PASSED\n", {QStringLiteral("ERROR   Host Validation: FAILED (exit 0)")}, false},
        {"out Result:PASSED\n", {QStringLiteral("OK   Host Validation: PASSED"),
                                 QStringLiteral("INFO   No throughput data recorded.")}, true},
    };
    for (const auto &k : cases) {
        // Only the run that hangs meets the time-out; it is long enough for
        // the stand-in to start and print its row on a loaded machine. Every
        // other run ends by itself, whatever the machine's load.
        timing().hostValidationTimeout = QString::fromUtf8(k.script).contains(QLatin1String("hang")) ? kHangTimeout : production;
        script(c, QStringLiteral("systemtest"), QString::fromUtf8(k.script));
        const qsizetype mark = c.entries().size();
        // The flag is cleared before each case, so a true value afterwards comes from this run.
        c.manager->setShowHostValidationResults(false);
        c.run(c.manager->runHostValidation(false));
        EXPECT_TRUE(inOrder(c.entriesSince(mark), k.lines)) << k.script;
        EXPECT_EQ(c.manager->hostValidationPassed(), k.passed) << k.script;
        EXPECT_TRUE(c.manager->showHostValidationResults()) << k.script;
        EXPECT_EQ(c.manager->state(), AppState::idle()) << k.script;
        EXPECT_FALSE(c.drive(1)->isBusy()) << k.script;
    }
    // The stopped run's row still makes the summary.
    EXPECT_TRUE(c.entries().contains(QStringLiteral("INFO   Uncompressed avg: 500 MB/s")));
}

TEST(HostValidation, InsertTapePromptAnsweredAndDeclined)
{
    SimController c;
    QuickTests quick;
    c.select(2);  // an empty drive
    // Declined: nothing changes on the drive.
    QCoro::Task<> declined = c.manager->runHostValidation(false);
    ASSERT_TRUE(waitUntil([&] { return c.manager->showInsertTapeAlert(); }));
    // Drive labels count from one: index 2 is "D3", just as index 0 logs as D1 and index 1 as D2.
    EXPECT_EQ(c.manager->insertTapeAlertDriveLabel(), QStringLiteral("D3"));
    EXPECT_FALSE(c.drive(2)->isBusy());
    // When declined, the run ends without marking the drive busy or changing its state.
    c.manager->answerInsertTapePrompt(false);
    c.run(std::move(declined));
    EXPECT_FALSE(c.manager->showInsertTapeAlert());
    EXPECT_TRUE(inOrder(c.entries(), {QStringLiteral(u"INFO [D3] Host Validation: no tape in drive — prompting user."),
                                      QStringLiteral("INFO Host Validation: user cancelled insert-tape prompt.")}));
    EXPECT_FALSE(c.drive(2)->isBusy());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    // A second answer does nothing.
    c.manager->answerInsertTapePrompt(true);

    // Answered: the tape arrives seated, is loaded and tested.
    QCoro::Task<> answered = c.manager->runHostValidation(false);
    ASSERT_TRUE(waitUntil([&] { return c.manager->showInsertTapeAlert(); }));
    // A seated LTO-7 cartridge appears in the simulated drive before the answer. The run then
    // finds it not ready, loads it and tests it.
    c.env.update("drive2", [](sim::DriveState &s) {
        s.cartridge = sim::makeCartridge(7, "KZ0200L7", false);
        s.cartridgeState = "seated";
    });
    c.manager->answerInsertTapePrompt(true);
    c.run(std::move(answered));
    EXPECT_TRUE(inOrder(c.entries(), {QStringLiteral(u"INFO Host Validation: waiting for tape insertion (120s timeout)…"),
                                      QStringLiteral(u"INFO Host Validation: tape detected — (not ready: Tape seated, not loaded)"),
                                      QStringLiteral(u"INFO Host Validation: auto-loading tape before test…"),
                                      QStringLiteral("INFO Host Validation: tape loaded and ready."),
                                      QStringLiteral("OK   Host Validation: PASSED")}));
    // The new cartridge's barcode reached the drive model as its volume label.
    EXPECT_EQ(c.drive(2)->volumeLabel(), QStringLiteral("KZ0200L7"));
}

TEST(HostValidation, InsertTapeWaitEnds)
{
    SimController c;
    QuickTests quick;
    c.select(2);
    // The auto-load is called directly. Its caller name, "Run Test", prefixes the log and trace
    // lines.
    QCoro::Task<DriveManager::AutoLoadResult> waiting = c.manager->autoLoadForTest(2, QStringLiteral("Run Test"));
    ASSERT_TRUE(waitUntil([&] { return c.manager->showInsertTapeAlert(); }));
    c.manager->answerInsertTapePrompt(true);
    const auto result = c.run(std::move(waiting));
    // No tape ever arrives, so after the wait the result is {false, false} and the drive is not
    // left busy.
    EXPECT_EQ(result, (DriveManager::AutoLoadResult{false, false}));
    // Four "still waiting" trace lines come before the time-out warning.
    EXPECT_EQ(c.traceLines().filter(QStringLiteral("Run Test: still waiting for tape (")).size(), 4);
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Run Test: timed out waiting for tape insertion."));
    EXPECT_FALSE(c.drive(2)->isBusy());
}

TEST(TapeAutoLoad, OnePromptAtATime)
{
    SimController c;
    QuickTests quick;
    // The first prompt is for drive 2 (D3), which is empty.
    QCoro::Task<DriveManager::AutoLoadResult> first = c.manager->autoLoadForTest(2, QStringLiteral("Run Test"));
    ASSERT_TRUE(waitUntil([&] { return c.manager->showInsertTapeAlert(); }));
    // A second empty drive while the first prompt waits: refused, the first
    // prompt keeps its answer.
    c.drive(0)->setTapeStatus(TapeStatus::empty());
    const auto second = c.run(c.manager->autoLoadForTest(0, QStringLiteral("Full Write")));
    EXPECT_EQ(second, (DriveManager::AutoLoadResult{false, false}));
    EXPECT_EQ(c.entries().last(),
              QStringLiteral(u"WARN [D1] Full Write: another test is waiting for a tape — answer its prompt first."));
    EXPECT_EQ(c.manager->insertTapeAlertDriveLabel(), QStringLiteral("D3"));
    // Declining the first prompt ends that auto-load with the cancel line, under its own caller
    // name.
    c.manager->answerInsertTapePrompt(false);
    EXPECT_EQ(c.run(std::move(first)), (DriveManager::AutoLoadResult{false, false}));
    EXPECT_EQ(c.entries().last(), QStringLiteral("INFO Run Test: user cancelled insert-tape prompt."));
    EXPECT_FALSE(c.manager->showInsertTapeAlert());
}

TEST(TapeAutoLoad, LoadedSeatedAndFailedLoad)
{
    SimController c;
    // Loaded with a barcode: no LOAD, not marked busy, LTFS detected.
    const qsizetype calls = c.traceLines().size();
    // A tape that is already loaded with a barcode needs no SCSI LOAD, and the drive is not marked
    // busy.
    auto r = c.run(c.manager->autoLoadForTest(0, QStringLiteral("Full Write")));
    EXPECT_EQ(r, (DriveManager::AutoLoadResult{true, true}));
    EXPECT_TRUE(c.traceLines().mid(calls).filter(QStringLiteral("SCSI LOAD")).isEmpty());
    EXPECT_FALSE(c.drive(0)->isBusy());
    // Seated: LOAD without a prompt; the cartridge has no LTFS label.
    r = c.run(c.manager->autoLoadForTest(1, QStringLiteral("Full Write")));
    EXPECT_TRUE(r.ready);
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral(u"Full Write: post-load TUR → Tape Present")));
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("Full Write: MAM barcode (0x0806): \"KZ0100L8\"")));
    EXPECT_TRUE(c.drive(1)->isBusy());
    EXPECT_EQ(c.drive(1)->operationLabel(), QStringLiteral(u"Loading tape…"));
    // The seated load leaves drive 1 busy with "Loading tape…". Clearing it lets the next call
    // start.
    c.manager->clearBusy(1);
    // A drive whose user client cannot be found: the LOAD error ends it.
    c.drive(1)->setTapeStatus(TapeStatus::notReady(QStringLiteral("Not ready")));
    // With this registry entry id, the LOAD finds no SCSI node. The call returns not ready, logs
    // the LOAD error and does not leave the drive busy.
    c.drive(1)->setRegistryEntryID(0xDEAD);
    r = c.run(c.manager->autoLoadForTest(1, QStringLiteral("Full Write")));
    EXPECT_EQ(r, (DriveManager::AutoLoadResult{false, false}));
    EXPECT_EQ(c.entries().last(), QStringLiteral(u"ERROR   Full Write: LOAD failed — No SCSI child node found"));
    EXPECT_FALSE(c.drive(1)->isBusy());
}

// ---- run test ------------------------------------------------------------------

TEST(RunTest, SummaryFromTheStandardTest)
{
    SimController c;
    c.select(1);
    const QString serial = serialOf(c, 1);
    // Drive 1 has a seated cartridge and no script, so the default standardtest runs.
    c.run(c.manager->runRunTest(false));
    const QString summary = c.manager->runTestSummary();
    EXPECT_TRUE(c.manager->runTestPassed());
    // The summary is "Drive:", a blank line, the temperature and fencing lines, another blank
    // line, then the result.
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Drive: ") + serial + QStringLiteral("\n\nDrive temp:         ")));
    EXPECT_TRUE(summary.contains(QStringLiteral("\nFencing threshold:  60 C\nFencing removal:    55 C\n\nResult: PASSED")))
        << summary.toStdString();
    EXPECT_TRUE(inOrder(c.entries(), {QStringLiteral("INFO [D2] Run Test: starting on Korvane LTO8 FH (S/N: ") + serial
                                          + QStringLiteral(")..."),
                                      QStringLiteral(u"INFO   Running standard test — this takes 20–25 minutes. Do not eject the tape."),
                                      QStringLiteral("INFO   itdt: Test step 1 of 5 passed"),
                                      QStringLiteral("INFO   Fencing removal:    55 C"),
                                      QStringLiteral("OK   Results file: ") + serial + QStringLiteral("_standardtest.blz"),
                                      QStringLiteral("OK   Run Test: PASSED")}));
    // The full stdout of standardtest is traced once, under its title line.
    EXPECT_TRUE(c.traceLines().filter(QStringLiteral("itdt standardtest stdout (full):")).size() == 1);
    // The last tool call is standardtest with -forcedataoverwrite.
    EXPECT_TRUE(c.toolCalls().last().endsWith(QStringLiteral("\tstandardtest\t-forcedataoverwrite")));
    EXPECT_TRUE(c.manager->showRunTestResults());
    EXPECT_FALSE(c.manager->activeTestMode());
    // Run Test folders sit under state/KorvaneZentrel2/RunTest.
    EXPECT_EQ(QFileInfo(*c.manager->runTestResultsDir()).absolutePath(),
              QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2/RunTest"));
}

TEST(RunTest, ResultFolderNameIsMadeSafe)
{
    SimController c;
    c.select(1);
    // The serial "../X" is set in both the simulator and the model, so the itdt device is still
    // resolved. The folder must stay directly under RunTest.
    c.env.update("drive1", [](sim::DriveState &s) { s.serial = "../X"; });
    c.drive(1)->setSerialNumber(QStringLiteral("../X"));
    c.run(c.manager->runRunTest(false));
    const QString folder = c.manager->runTestResultsDir().value_or(QString());
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).absolutePath(),
              QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2/RunTest"));
    // The folder name built from the serial contains no '/'.
    EXPECT_FALSE(QFileInfo(folder).fileName().contains(u'/'));
    EXPECT_TRUE(c.manager->runTestPassed());
}

TEST(RunTest, SummaryParserRules)
{
    // A wrapper around the static parser with the drive "SN1" and all outcome flags false by
    // default.
    const auto summary = [](const char *output, bool passed = false, bool crashed = false, bool timedOut = false) {
        return DriveManager::standardTestSummary(QString::fromUtf8(output), QStringLiteral("SN1"), passed, crashed,
                                                 timedOut);
    };
    // Nothing matches, so the metrics block is empty. That leaves "Drive: SN1", two blank lines
    // around an empty block, and "Result: FAILED".
    EXPECT_EQ(summary("nothing here"), QStringLiteral("Drive: SN1\n\n\nResult: FAILED"));
    // "Max Thermal Value" is shown as "Max temp".
    EXPECT_EQ(summary("Max Thermal Value: 50 C", true),
              QStringLiteral("Drive: SN1\n\nMax temp:           50 C\n\nResult: PASSED"));
    // The value after "Thermal Value:" is trimmed to "41 C". Of two "Fencing Threshold" lines, the
    // later one (61) wins. Values without units are kept as written. crashed gives CRASHED.
    EXPECT_EQ(summary("Thermal Value:\t 41 C \nFencing Threshold: 60\nFencing Threshold: 61\nFencing Removal Threshold: 55",
                      false, true),
              QStringLiteral("Drive: SN1\n\nDrive temp:         41 C\nFencing threshold:  61\nFencing removal:    55\n\n"
                             "Result: CRASHED"));
    // timedOut outranks both crashed and passed. A label with an empty value still gets its line.
    EXPECT_EQ(summary("Thermal Value:", true, true, true), QStringLiteral("Drive: SN1\n\nDrive temp:         \n\nResult: TIMED OUT"));
}

TEST(RunTest, PartitionedOutputSuspendsAndContinuationLogsTheRunAgain)
{
    SimController c;
    c.select(1);
    // The partition message on stderr at exit 0 suspends the run for one call only ("once").
    script(c, QStringLiteral("standardtest"), QStringLiteral("once\nerr CARTRIDGE IS PARTITIONED\nexit 0\n"));
    c.run(c.manager->runRunTest(false));
    // The suspended run has no summary and shows no results, only the alert.
    EXPECT_TRUE(c.manager->showRunTestPartitionedAlert());
    EXPECT_TRUE(c.manager->runTestSummary().isEmpty());
    EXPECT_FALSE(c.manager->showRunTestResults());
    // The tool's output follows its title line, one trace line per line.
    const QStringList trace = c.traceLines();
    ASSERT_EQ(trace.count(QStringLiteral("itdt standardtest stderr (full):")), 1);
    // The title line is followed directly by the tool's stderr, one trace line per output line.
    const qsizetype title = trace.indexOf(QStringLiteral("itdt standardtest stderr (full):"));
    ASSERT_LT(title + 1, trace.size());
    EXPECT_EQ(trace[title + 1], QStringLiteral("CARTRIDGE IS PARTITIONED"));
    const qsizetype mark = c.entries().size();
    // The continuation wipes, then runs the default standardtest.
    c.run(c.manager->continueRunTestAfterWipe());
    EXPECT_TRUE(inOrder(c.entriesSince(mark),
                        {QStringLiteral("INFO   Removing LTFS partition before testing..."),
                         QStringLiteral(u"INFO   Running standard test — this takes 20–25 minutes. Do not eject the tape."),
                         QStringLiteral("OK   Run Test: PASSED")}));
    ASSERT_FALSE(c.manager->runTestBLZFiles().isEmpty());
    // The BLZ files of the continued run are in that run's results folder.
    EXPECT_EQ(QFileInfo(c.manager->runTestBLZFiles().first()).absolutePath(), c.manager->runTestResultsDir());
    // Cancel and the failed outcome without the pass line.
    script(c, QStringLiteral("standardtest"), QStringLiteral("once\nexit 60\n"));
    c.run(c.manager->runRunTest(false));
    c.manager->cancelPartitionedRunTest();
    EXPECT_EQ(c.entries().last(), QStringLiteral(u"WARN   Run Test cancelled — tape was not wiped."));
    c.run(c.manager->continueRunTestAfterWipe());
    EXPECT_EQ(c.entries().last(), QStringLiteral("ERROR   Internal error: no pending Run Test state."));
    // "Result: PASSED" with a space is not the pass marker, so exit 0 still fails and the summary
    // ends FAILED.
    script(c, QStringLiteral("standardtest"), QStringLiteral("out Result: PASSED\n"));
    c.run(c.manager->runRunTest(false));
    EXPECT_EQ(c.entries().last(), QStringLiteral("ERROR   Run Test: FAILED (exit 0)"));
    EXPECT_TRUE(c.manager->runTestSummary().endsWith(QStringLiteral("\n\nResult: FAILED")));
}

TEST(RunTest, MountedTapeAndNoDeviceChangeNothing)
{
    SimController c;
    c.select(0);
    // A mounted tape is refused before any tool is called, and the drive is not left busy.
    c.drive(0)->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/x")));
    const qsizetype before = c.toolCalls().size();
    c.run(c.manager->runRunTest(false));
    EXPECT_EQ(c.entries().last(), QStringLiteral(u"ERROR Run Test: tape is mounted — unmount first."));
    EXPECT_EQ(c.toolCalls().size(), before);
    EXPECT_FALSE(c.drive(0)->isBusy());
    // ITDT's scan no longer lists the drive: no run, no folder.
    c.drive(0)->setTapeStatus(TapeStatus::loaded());
    // With the simulator's serial changed, ITDT's scan lists no device matching the drive's
    // serial. Neither run starts, and neither creates a folder.
    c.env.update("drive0", [](sim::DriveState &s) { s.serial = "OTHER00001"; });
    c.run(c.manager->runRunTest(false));
    EXPECT_EQ(c.entries().last(), QStringLiteral("ERROR   Run Test: could not resolve itdt device address."));
    EXPECT_FALSE(c.manager->runTestResultsDir());
    c.run(c.manager->runHostValidation(false));
    // Host Validation adds a second line, with the expected ITDT install path.
    EXPECT_EQ(c.entries().mid(c.entries().size() - 2),
              (QStringList{QStringLiteral("ERROR   Host Validation: could not resolve itdt device address."),
                           QStringLiteral("WARN   Ensure itdt is installed at /usr/local/bin/itdt-base/itdt.")}));
    EXPECT_FALSE(c.manager->hostValidationResultsDir());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(0)->isBusy());
    // A file where the result folders belong: no folder, no run.
    c.env.update("drive0", [&](sim::DriveState &s) { s.serial = c.drive(0)->serialNumber().toStdString(); });
    const QString root = QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2");
    QDir().mkpath(root);
    // A plain file named RunTest stands where the results folder must be created. Creating the
    // folder fails, and standardtest is never called.
    QFile blocker(root + QStringLiteral("/RunTest"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const qsizetype calls = c.toolCalls().filter(QStringLiteral("standardtest")).size();
    c.run(c.manager->runRunTest(false));
    EXPECT_TRUE(c.entries().last().startsWith(QStringLiteral("ERROR   Failed to create results directory: ")))
        << c.entries().last().toStdString();
    EXPECT_EQ(c.toolCalls().filter(QStringLiteral("standardtest")).size(), calls);
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(0)->isBusy());
    // With no drive selected, the run only warns.
    c.manager->setSelectedDriveIndex(std::nullopt);
    c.run(c.manager->runRunTest(false));
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Run Test: no drive selected."));
}

// ---- full write ------------------------------------------------------------------

TEST(FullWrite, RatesSummaryDurationsAndOutcomes)
{
    SimController c;
    c.select(1);
    const QString serial = serialOf(c, 1);
    const auto production = timing().fullWriteTimeout;
    // Worked figures for LTO-8. Uncompressed average (100 + 300) / 2 = 200. There are no
    // compressed rows, so that average is 0. Peak is 300. Data is 4000 MB / 1024 = 3.9 GB. Time is
    // 20 s, 0.33 min, shown as 0.3. The LTO-9 hang: 6000 MB gives 5.9 GB and 60 s gives 1.0 min.
    const struct {
        std::optional<LTOGeneration> generation;
        const char *script;
        QString durationLine, outcome, summary;
        bool passed;
    } cases[] = {
        {LTOGeneration::lto8, "out #1 no 512 1000 10.0 100.0\nout #2 no 512 3000 10.0 300.0\n",
         QStringLiteral("INFO   Expected duration: ~12 hours for LTO8."), QStringLiteral("OK   Full Write: PASSED"),
         QStringLiteral("Drive: ") + serial
             + QStringLiteral("\n\nUncompressed avg: 200 MB/s\nCompressed avg:   0 MB/s\nPeak rate:        300 MB/s\n"
                              "Total data:       3.9 GB\nTotal time:       0.3 min"),
         true},
        {std::nullopt, "exit 0\n", QStringLiteral("INFO   Expected duration: up to 24 hours for LTO?."),
         QStringLiteral("OK   Full Write: PASSED"), QStringLiteral("Drive: ") + serial + QStringLiteral("\nResult: PASSED"),
         true},
        {LTOGeneration::lto5, "exit 4\n", QStringLiteral("INFO   Expected duration: up to 24 hours for LTO5."),
         QStringLiteral("ERROR   Full Write: FAILED (exit 4)"),
         QStringLiteral("Drive: ") + serial + QStringLiteral("\nResult: FAILED"), false},
        {LTOGeneration::lto9, "out #1 no 512 6000 60.0 100.0\nhang\n",
         QStringLiteral("INFO   Expected duration: ~18 hours for LTO9."), QStringLiteral("ERROR   Full Write timed out."),
         QStringLiteral("Drive: ") + serial
             + QStringLiteral("\n\nUncompressed avg: 100 MB/s\nCompressed avg:   0 MB/s\nPeak rate:        100 MB/s\n"
                              "Total data:       5.9 GB\nTotal time:       1.0 min"),
         false},
        {LTOGeneration::lto10, "kill\n", QStringLiteral("INFO   Expected duration: ~22 hours for LTO10."),
         QStringLiteral("ERROR   itdt terminated unexpectedly."),
         QStringLiteral("Drive: ") + serial + QStringLiteral("\nResult: FAILED"), false},
    };
    for (const auto &k : cases) {
        // Only the hanging case gets the short limit. Every other case gets the normal limit back.
        timing().fullWriteTimeout = QString::fromUtf8(k.script).contains(QLatin1String("hang")) ? kHangTimeout : production;
        // The expected-duration line depends on generation: LTO-8 ~12 h, LTO-9 ~18 h, LTO-10 ~22
        // h, LTO-5 and unknown "up to 24 hours", with unknown shown as "LTO?".
        c.drive(1)->setGeneration(k.generation);
        script(c, QStringLiteral("fullwrite"), QString::fromUtf8(k.script));
        const qsizetype mark = c.entries().size();
        c.run(c.manager->runFullWrite(false));
        // The column header is logged even when the run prints no rows.
        EXPECT_TRUE(inOrder(c.entriesSince(mark), {k.durationLine, kHeader, k.outcome})) << k.script;
        // A run with no rows gets a short summary: "Drive:" followed directly by the result line.
        EXPECT_EQ(c.manager->fullWriteSummary(), k.summary) << k.script;
        EXPECT_EQ(c.manager->fullWritePassed(), k.passed) << k.script;
        EXPECT_TRUE(c.manager->showFullWriteResults());
        EXPECT_EQ(c.manager->state(), AppState::idle());
        EXPECT_FALSE(c.drive(1)->isBusy());
    }
    // The full write uses 512 KiB blocks and incompressible data.
    EXPECT_TRUE(c.toolCalls().last().endsWith(
        QStringLiteral("\tfullwrite\t-b\t512\t-incompressible\t-forcedataoverwrite")));
}

TEST(FullWrite, ContinuationWithoutItsDriveKeepsThePendingState)
{
    SimController c;
    c.select(1);
    // Exit 60 suspends the full write, leaving the app idle and the drive free.
    script(c, QStringLiteral("fullwrite"), QStringLiteral("once\nexit 60\n"));
    c.run(c.manager->runFullWrite(false));
    ASSERT_TRUE(c.manager->showFullWritePartitionedAlert());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(1)->isBusy());
    const TapeDriveList all = c.manager->drives();
    // With only drive 0 listed, the suspended drive's index is gone. The continuation warns, and
    // the pending tape id stays.
    c.manager->setDrives({all.at(0)});
    c.run(c.manager->continueFullWriteAfterWipe());
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Full Write: The drive changed since the question was asked. "
                                                 "Scan again, then retry."));
    EXPECT_FALSE(c.manager->pendingFWTapeID().isEmpty());
    // With the list restored and a one-row script, the continuation wipes, writes, passes and
    // clears the pending id.
    c.manager->setDrives(all);
    script(c, QStringLiteral("fullwrite"), QStringLiteral("out #1 no 512 100 1.0 100.0\n"));
    const qsizetype mark = c.entries().size();
    c.run(c.manager->continueFullWriteAfterWipe());
    EXPECT_TRUE(inOrder(c.entriesSince(mark),
                        {QStringLiteral("INFO   Removing LTFS partition before testing..."),
                         QStringLiteral(u"INFO   Running full write test — this takes ~12 hours. Do not eject the tape."),
                         kHeader, QStringLiteral("OK   Full Write: PASSED")}));
    EXPECT_TRUE(c.manager->pendingFWTapeID().isEmpty());
}

// ---- live output ----------------------------------------------------------------

TEST(LiveOutput, ThroughputLinesRowsHeadingsAndOtherLines)
{
    SimController c;
    // The accumulator collects the rows that the handler accepts.
    SendableAccumulator rows;
    // Handler rules: surrounding spaces are ignored, "yes" is matched in any case, the rate is
    // rounded to three decimals (1234.5678 gives 1234.568), and "+2e3" and ".5" read as 2000 and
    // 0.5. Negative or non-finite figures, a bare "#", "1,024", "1024x" and an extra field are
    // rejected and echoed raw. "y" counts as no. Heading fragments are hidden.
    const struct {
        const char *line;
        const char *logged;  // nullptr: nothing shown
        bool row;
    } cases[] = {
        {"  #1  no  256  1024  3.456  296.3 ", "INFO   #1   no    256 KiB    1024 MB    3.456 s  296.300 MB/s", true},
        {"#12 YES 12345 1 0.5 1234.5678", "INFO   #12  yes  12345 KiB       1 MB    0.500 s  1234.568 MB/s", true},
        {"#123 Yes 4 +2e3 .5 1", "INFO   #123  yes     4 KiB    2000 MB    0.500 s    1.000 MB/s", true},
        // Figures that are negative or not finite make no row.
        {"#123 Yes -4 +2e3 .5 -1", "INFO   itdt: #123 Yes -4 +2e3 .5 -1", false},
        {"#6 no 256 1024 1 nan", "INFO   itdt: #6 no 256 1024 1 nan", false},
        {"#7 no 256 inf 1 300", "INFO   itdt: #7 no 256 inf 1 300", false},
        {"#4 y 256 1024 1 1", "INFO   #4   no    256 KiB    1024 MB    1.000 s    1.000 MB/s", true},
        {"# no 256 1024 1 1", "INFO   itdt: # no 256 1024 1 1", false},
        {"#5 no 256 1,024 1 1", "INFO   itdt: #5 no 256 1,024 1 1", false},
        {"#5 no 256 1024x 1 1", "INFO   itdt: #5 no 256 1024x 1 1", false},
        {"#5 no 256 1024 1 1 extra", "INFO   itdt: #5 no 256 1024 1 1 extra", false},
        {"Compression", nullptr, false},
        {"Data Size (MB)", nullptr, false},
        {"Transfer Size 256K", nullptr, false},
        {"Elapsed  Rate", nullptr, false},
        {"Elapsed time", "INFO   itdt: Elapsed time", false},
    };
    for (const auto &k : cases) {
        const qsizetype before = c.entries().size();
        const qsizetype count = rows.rows.size();
        c.manager->handleThroughputLine(QString::fromUtf8(k.line), rows);
        // A row is added exactly when the case expects one.
        EXPECT_EQ(rows.rows.size(), count + (k.row ? 1 : 0)) << k.line;
        if (k.logged)
            EXPECT_EQ(c.entriesSince(before), QStringList{QString::fromUtf8(k.logged)}) << k.line;
        else
            EXPECT_TRUE(c.entriesSince(before).isEmpty()) << k.line;
        // Every line, shown or hidden, is traced raw with the "itdt: " prefix.
        EXPECT_EQ(c.traceLines().last(), QStringLiteral("itdt: ") + QString::fromUtf8(k.line)) << k.line;
    }
    EXPECT_EQ(rows.rows.first(), (ITDTThroughputRow{1, false, 256, 1024.0, 3.456, 296.3}));
    // The row list of a whole output reads the same rows.
    EXPECT_EQ(ITDTCommandRunner::parseThroughputRows(QStringLiteral("#1 no 256 1024 3.456 296.3\n# no 1 1 1 1\n#2 yes 512 1 2 3")),
              (QList<ITDTThroughputRow>{{1, false, 256, 1024.0, 3.456, 296.3}, {2, true, 512, 1, 2, 3}}));
    // The plain handler: traced, trimmed, blank lines not shown.
    const qsizetype before = c.entries().size();
    // The plain handler logs the text trimmed and traces it untrimmed. A whitespace-only line adds
    // nothing to the log.
    c.manager->handleITDTOutputLine(QStringLiteral("\t Test step 1 \t"));
    c.manager->handleITDTOutputLine(QStringLiteral(" \t "));
    EXPECT_EQ(c.entriesSince(before), QStringList{QStringLiteral("INFO   itdt: Test step 1")});
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("itdt: \t Test step 1 \t")));
}

TEST(LiveOutput, NumbersReadTheSameUnderAGermanLocale)
{
    SimController c;
    // The Leave guard restores the locale when the test ends, even after a failed ASSERT.
    ASSERT_TRUE(test::enterGermanLocale(c.env.root()));
    struct Leave {
        ~Leave() { test::leaveGermanLocale(); }
    } leave;
    // The probe confirms that C formatting now writes a decimal comma, so the checks below run
    // under it.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the German locale must be in force for this test";

    SendableAccumulator rows;
    c.manager->handleThroughputLine(QStringLiteral("#1 no 256 1024 3.456 296.3"), rows);
    // Decimal commas are not read as numbers, even under this locale. The line is echoed raw, and
    // output keeps decimal points.
    c.manager->handleThroughputLine(QStringLiteral("#2 no 256 1024 3,456 296,3"), rows);
    EXPECT_EQ(rows.rows, (QList<ITDTThroughputRow>{{1, false, 256, 1024.0, 3.456, 296.3}}));
    EXPECT_TRUE(inOrder(c.entries(), {QStringLiteral("INFO   #1   no    256 KiB    1024 MB    3.456 s  296.300 MB/s"),
                                      QStringLiteral("INFO   itdt: #2 no 256 1024 3,456 296,3")}));
    // A whole full write: its summary from the output's rows.
    c.select(1);
    script(c, QStringLiteral("fullwrite"), QStringLiteral("out #1 no 512 1536 90.0 17.1\n"));
    c.run(c.manager->runFullWrite(false));
    // 17.1 MB/s gives 17. 1536 MB / 1024 = 1.5 GB. 90 s = 1.5 min.
    EXPECT_EQ(c.manager->fullWriteSummary(),
              QStringLiteral("Drive: ") + serialOf(c, 1)
                  + QStringLiteral("\n\nUncompressed avg: 17 MB/s\nCompressed avg:   0 MB/s\nPeak rate:        17 MB/s\n"
                                   "Total data:       1.5 GB\nTotal time:       1.5 min"));
    EXPECT_TRUE(QFileInfo(*c.manager->fullWriteResultsDir()).fileName().startsWith(serialOf(c, 1) + QStringLiteral("_20")));
}

// ---- Reset TDS ------------------------------------------------------------------

TEST(ResetTDS, StartsCharacterisationAndReportsOutcomes)
{
    SimController c;
    c.select(0);
    const QString serial = serialOf(c, 0);
    // Drive 0 is LTO-9 with no script, so the default rmp output runs.
    c.run(c.manager->resetTDS());
    // The summary names the generation, "LTO-9", and the up-to-two-hours wait.
    EXPECT_EQ(c.manager->resetTDSSummary(),
              QStringLiteral("Drive: ") + serial
                  + QStringLiteral("\nLTO-9 media characterisation initiated.\nDrive SCD will display 'c' until complete "
                                   "(up to 2 hours)."));
    EXPECT_TRUE(inOrder(c.entries(), {QStringLiteral("INFO [D1] Reset TDS: starting on Korvane LTO9 HH (S/N: ") + serial
                                          + QStringLiteral(")..."),
                                      QStringLiteral(u"INFO   ⚠️  Characterisation may take up to 2 hours. Drive SCD "
                                                     u"displays 'c' during process."),
                                      QStringLiteral("INFO   itdt device: tape0"),
                                      QStringLiteral("INFO   itdt: Removing partitions (FORMAT MEDIUM) ..."),
                                      QStringLiteral("INFO   itdt: Result:PASSED"),
                                      QStringLiteral("OK   Reset TDS complete.")}));
    EXPECT_TRUE(c.manager->showResetTDSResults());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(0)->isBusy());
    EXPECT_TRUE(c.toolCalls().last().endsWith(QStringLiteral("\t-f\ttape0\trmp")));
    // rmp is called with "-ll c", a results path, and the device tape0.
    EXPECT_TRUE(c.toolCalls().last().startsWith(QStringLiteral("itdt\t-ll\tc\t-R\t")));
    QDir results(QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2/ResetTDS"));
    // One Reset TDS run creates exactly one results folder.
    EXPECT_EQ(results.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // The normal timings are copied for each case, and only the hanging case gets a short Reset
    // TDS time-out.
    const RunnerTimings production = runnerTimings();
    const struct {
        LTOGeneration generation;
        const char *script;
        QString line, summary;
    } cases[] = {
        {LTOGeneration::lto10, "out \nout    indented \t\nout\nout second\nerr ignored\nexit 0\n",
         QStringLiteral("OK   Reset TDS complete."),
         QStringLiteral("Drive: ") + serial
             + QStringLiteral("\nLTO-10 media characterisation initiated.\nDrive SCD will display 'c' until complete (up "
                              "to 2 hours).")},
        {LTOGeneration::lto9, "exit 7\n", QStringLiteral("ERROR   Reset TDS failed (exit 7)."),
         QStringLiteral("Reset TDS failed (exit code 7).")},
        {LTOGeneration::lto9, "kill\n", QStringLiteral("ERROR   Reset TDS failed (exit -1)."),
         QStringLiteral("Reset TDS failed (exit code -1).")},
        {LTOGeneration::lto9, "hang\n", QStringLiteral("ERROR   Reset TDS timed out."),
         QStringLiteral(u"Reset TDS timed out.\nCharacterisation may still be running — check drive SCD.")},
    };
    for (const auto &k : cases) {
        // Only the run that hangs meets the time-out.
        RunnerTimings t = production;
        if (QString::fromUtf8(k.script).contains(QLatin1String("hang")))
            t.resetTDSTimeout = kHangTimeout;
        setRunnerTimingsForTesting(t);
        c.drive(0)->setGeneration(k.generation);
        script(c, QStringLiteral("rmp"), QString::fromUtf8(k.script));
        c.run(c.manager->resetTDS());
        EXPECT_EQ(c.entries().last(), k.line) << k.script;
        // Only the LTO-10 case prints several lines worth checking. Its last two shown lines must
        // be the trimmed ones.
        if (k.generation == LTOGeneration::lto10) {
            const QStringList shown = c.entries().filter(QStringLiteral("INFO   itdt: "));
            EXPECT_EQ(shown.mid(shown.size() - 2),
                      (QStringList{QStringLiteral("INFO   itdt: indented"), QStringLiteral("INFO   itdt: second")}));
        }
        EXPECT_EQ(c.manager->resetTDSSummary(), k.summary) << k.script;
        EXPECT_EQ(c.manager->state(), AppState::idle());
        EXPECT_FALSE(c.drive(0)->isBusy());
    }
}

// Reset TDS does to the tape what its question says: ITDT rewinds it and
// removes its partitions, the LTFS volume and the labels it left in the
// cartridge memory go with them, and the LTO-9 cartridge characterises again.
// The drive's card follows: no volume name, the tape characterising.
TEST(ResetTDS, RemovesTheLTFSPartitionAsTheQuestionSays)
{
    SimController c;
    // The drive characterises for long enough that the reading after the run
    // always finds it at it.
    sim::ChassisConfig config = c.env.chassis().config();
    // The scaled-down drive clock is saved to the chassis before selection, so the drive state
    // read after the run reflects it.
    config.timeScale = 100;
    c.env.chassis().saveConfig(config);
    // Drive 0's cartridge memory gets a user label holding the LTFS volume name, and the model is
    // given the same name.
    c.env.update("drive0", [](sim::DriveState &d) {
        sim::MamAttribute label;
        label.format = 2;
        sim::putText(label.value, 0, "ARCHIVE_2026", 160);
        d.cartridge->mam[0x0803] = label;  // as mkltfs writes it
    });
    c.select(0);
    c.drive(0)->setLtfsVolumeName(QStringLiteral("ARCHIVE_2026"));
    c.run(c.manager->resetTDS());
    ASSERT_TRUE(c.manager->resetTDSSucceeded());

    const auto state = c.env.chassis().load("drive0");
    // In the simulated drive after the run: one partition, no LTFS format, an empty volume name,
    // the label attribute gone, the drive calibrating, and the barcode kept.
    EXPECT_EQ(state->cartridge->partitions, 1);
    EXPECT_FALSE(state->cartridge->ltfsFormatted);
    EXPECT_EQ(state->cartridge->ltfsVolumeName, "");
    EXPECT_EQ(sim::cartridgeAttributes(*state).count(0x0803), 0u);
    EXPECT_EQ(state->activity, "calibrating");
    EXPECT_EQ(state->cartridge->barcode, "KZ0001L9");

    // The model matches: no volume name, status characterising, the cartridge-memory user label
    // cleared, and the barcode kept.
    EXPECT_FALSE(c.drive(0)->ltfsVolumeName());
    EXPECT_EQ(c.drive(0)->tapeStatus(), TapeStatus::characterising());
    ASSERT_TRUE(c.drive(0)->mamData());
    EXPECT_FALSE(c.drive(0)->mamData()->userLabel);
    EXPECT_EQ(c.drive(0)->mamData()->barcode, QStringLiteral("KZ0001L9"));
}

// After Reset TDS the card tells one story: the tape characterising and its
// media optimisation in progress, never "Characterised" beside
// "characterising…".
TEST(ResetTDS, TheCardNoLongerReadsCharacterisedWhileTheTapeCharacterises)
{
    SimController c;
    sim::ChassisConfig config = c.env.chassis().config();
    config.timeScale = 100;  // still characterising when read after the run
    c.env.chassis().saveConfig(config);
    c.select(0);
    // What the scan read of the loaded, characterised LTO-9 tape.
    DriveHealthData health;
    // Before the run, the health data says optimisation is not needed, which the card shows as
    // "Characterised" in the secondary colour.
    health.mediaOptimisationStatus = MediaOptimisationStatus::notNeeded;
    c.drive(0)->setHealthData(health);
    const PanelRow characterised{QStringLiteral("OPT"), QStringLiteral("Characterised"), PanelColor::secondary()};
    ASSERT_TRUE(DriveCardRows::healthRows(*c.drive(0)).contains(characterised));

    c.run(c.manager->resetTDS());
    ASSERT_TRUE(c.manager->resetTDSSucceeded());
    ASSERT_EQ(c.drive(0)->tapeStatus(), TapeStatus::characterising());
    ASSERT_TRUE(c.drive(0)->healthData());
    // Reset TDS moves the media optimisation status to in progress. The card then shows "In
    // progress" in yellow in place of "Characterised".
    EXPECT_EQ(c.drive(0)->healthData()->mediaOptimisationStatus, MediaOptimisationStatus::inProgress);
    const PanelRows rows = DriveCardRows::healthRows(*c.drive(0));
    EXPECT_FALSE(rows.contains(characterised));
    EXPECT_TRUE(rows.contains(PanelRow{QStringLiteral("OPT"), QStringLiteral("In progress"), PanelColor::yellow()}));
}

TEST(ResetTDS, RefusalsChangeNothing)
{
    SimController c;
    c.select(1);  // LTO-8
    // Drive 1 is LTO-8, so Reset TDS is refused on generation before anything else.
    c.run(c.manager->resetTDS());
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Reset TDS: only available on LTO-9 and LTO-10 drives."));
    c.select(0);
    // A mounted tape is refused. Neither refusal calls rmp or shows results.
    c.drive(0)->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/x")));
    c.run(c.manager->resetTDS());
    EXPECT_EQ(c.entries().last(), QStringLiteral(u"ERROR Reset TDS: tape is mounted — unmount first."));
    EXPECT_TRUE(c.toolCalls().filter(QStringLiteral("\trmp")).isEmpty());
    EXPECT_FALSE(c.manager->showResetTDSResults());
    c.manager->setSelectedDriveIndex(std::nullopt);
    c.run(c.manager->resetTDS());
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Reset TDS: no drive selected."));
}

// The wipe, Reset TDS and the firmware upgrade trace what their tool printed
// as the title line, then one trace line per output line: no line of the
// session file joins two output lines.
TEST(ToolOutputTrace, WipeResetTDSAndMicrocodeGiveOneTraceLinePerOutputLine)
{
    SimController c;
    c.select(0);
    // A small firmware file is written in the environment root for the upgrade row.
    const QString firmware =
        QString::fromStdString(test::writeTempFile(c.env.root(), "LTO9_S9B0_sas_hh.fmrz", "fw"));
    // Each row gives the tool title, the action that prepares and runs it, and the stdout and
    // stderr lines expected in the trace.
    const struct {
        const char *tool;
        std::function<void()> prepareAndRun;
        QStringList out, err;
    } rows[] = {
        {"mkltfs --wipe",
         [&] {
             // The "\r\n" in this stdout must be traced as a plain "wiping" line, without the
             // carriage return.
             test::scriptTool(c, QStringLiteral("mkltfs"),
                        "printf 'wiping\\r\\ndone\\n'\n"
                        "printf 'LTFS15039I Removing the LTFS partitions\\nLTFS15040I The LTFS partitions are removed\\n' >&2\n");
             // The wipe must report success for its trace to be checked.
             EXPECT_TRUE(c.run(c.manager->removeLTFSPartition(0, c.drive(0)->registryEntryID())));
         },
         {QStringLiteral("wiping"), QStringLiteral("done")},
         {QStringLiteral("LTFS15039I Removing the LTFS partitions"),
          QStringLiteral("LTFS15040I The LTFS partitions are removed")}},
        {"itdt rmp",
         [&] {
             script(c, QStringLiteral("rmp"),
                    QStringLiteral("out Resetting media parameters (TDS) ...\nout Result:PASSED\nerr note one\nerr note two\n"));
             c.run(c.manager->resetTDS());
         },
         {QStringLiteral("Resetting media parameters (TDS) ..."), QStringLiteral("Result:PASSED")},
         {QStringLiteral("note one"), QStringLiteral("note two")}},
        {"itdt ucode",
         [&] {
             script(c, QStringLiteral("ucode"),
                    QStringLiteral("out Downloading microcode ... 25%\nout Downloading microcode ... 50%\n"
                                   "err note one\nerr note two\n"));
             c.run(c.manager->upgradeFirmware(firmware));
         },
         {QStringLiteral("Downloading microcode ... 25%"), QStringLiteral("Downloading microcode ... 50%")},
         {QStringLiteral("note one"), QStringLiteral("note two")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tool);
        row.prepareAndRun();
        const QStringList trace = c.traceLines();
        // Each stream's title ("<tool> stdout:" or "<tool> stderr:") appears exactly once, and the
        // expected lines follow it directly.
        for (const auto &[stream, lines] : {std::pair{"stdout:", row.out}, std::pair{"stderr:", row.err}}) {
            const QString title = QString::fromUtf8(row.tool) + u' ' + QLatin1String(stream);
            ASSERT_EQ(trace.count(title), 1) << title.toStdString() << "\n" << trace.join(u'\n').toStdString();
            EXPECT_EQ(trace.mid(trace.indexOf(title) + 1, lines.size()), lines);
        }
        // No trace line may contain the Unicode replacement character.
        EXPECT_FALSE(trace.join(u'\n').contains(QChar::ReplacementCharacter)) << trace.join(u'\n').toStdString();
    }
}

// ---- head-fault sequence -------------------------------------------------------------

TEST(HeadFaultSequence, TestDumpAndZipOfTheHeadFaultDrive)
{
    SimController c;
    c.select(0);
    // Drive 0 is selected, but the head-fault alert names drive 1, and the sequence runs on that
    // one, logging as D2.
    c.manager->setHeadFaultAlertDriveIndex(1);
    const QString serial = serialOf(c, 1);
    c.drive(1)->setTapeStatus(TapeStatus::loaded());  // the stand-in tests only a loaded tape
    // Both the model and the simulated drive must say loaded for the simulated standardtest to
    // run.
    c.env.update("drive1", [](sim::DriveState &s) { s.cartridgeState = "loaded"; });
    c.run(c.manager->runHeadFaultSequence(false));
    const QString root = QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2/HeadElementOutputs");
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // One sequence creates exactly one folder under HeadElementOutputs.
    ASSERT_EQ(folders.size(), 1);
    const QString name = folders.first();
    // The ZIP sits beside the folder, named after it with "_head_fault_diagnostics.zip".
    const QString zip = root + u'/' + name + QStringLiteral("_head_fault_diagnostics.zip");
    EXPECT_EQ(c.manager->headFaultSequenceZipURL(), zip);
    // The archive holds the folder, its dump and standardtest subfolders, and one file in each
    // (sorted order).
    EXPECT_EQ(zipEntries(zip), (QStringList{name + u'/', name + QStringLiteral("/dump/"),
                                            name + QStringLiteral("/dump/") + serial + QStringLiteral(".dmp"),
                                            name + QStringLiteral("/standardtest/"),
                                            name + QStringLiteral("/standardtest/") + serial
                                                + QStringLiteral("_standardtest.blz")}));
    // "Files collected: 2" counts the dump file and the BLZ file.
    EXPECT_EQ(c.manager->headFaultSequenceSummary(),
              QStringLiteral("Drive: ") + serial + QStringLiteral("\nTest: PASSED\nFiles collected: 2\nZIP: ") + name
                  + QStringLiteral("_head_fault_diagnostics.zip"));
    EXPECT_TRUE(inOrder(c.entries(), {QStringLiteral("INFO [D2] Head Fault Sequence: starting on Korvane LTO8 FH (S/N: ")
                                          + serial + QStringLiteral(")..."),
                                      QStringLiteral("INFO   Output directory: ") + root + u'/' + name,
                                      QStringLiteral(u"INFO   Step 1/2: Running standardtest (20–25 minutes)..."),
                                      QStringLiteral("OK   standardtest: PASSED"),
                                      QStringLiteral("INFO   Step 2/2: Retrieving drive log..."),
                                      QStringLiteral("INFO   dump: exit 0, 1 file(s)"),
                                      QStringLiteral("OK   Zip created: ") + name
                                          + QStringLiteral("_head_fault_diagnostics.zip")}));
    EXPECT_TRUE(c.traceLines().contains(QStringLiteral("itdt dump: Dump written: ") + serial + QStringLiteral(".dmp")));
    EXPECT_TRUE(c.manager->headFaultSequenceTestPassed());
    EXPECT_TRUE(c.manager->showHeadFaultSequenceResults());
    // The alert's drive index stays set after the sequence.
    EXPECT_EQ(c.manager->headFaultAlertDriveIndex(), 1);
    EXPECT_FALSE(c.manager->activeTestMode());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(1)->isBusy());
}

// Sequences started within the same second write to folders and zips of
// their own: the folders of this minute are taken already, and neither run
// writes there.
TEST(HeadFaultSequence, EachSequenceHasAFolderAndAZipOfItsOwn)
{
    SimController c;
    c.select(0);
    const QString root = QString::fromStdString(c.env.root()) + QStringLiteral("/state/KorvaneZentrel2/HeadElementOutputs");
    // The folders returned here are checked afterwards: neither run may use them, and
    // test::untouched must still hold for them.
    const QStringList taken = test::takeResultFolders(root, serialOf(c, 0), 60);
    QStringList zips;
    for (int run = 0; run < 2; ++run) {
        c.run(c.manager->runHeadFaultSequence(false));
        // If a run makes no ZIP, the log is printed for diagnosis.
        ASSERT_TRUE(c.manager->headFaultSequenceZipURL()) << c.entries().join(u'\n').toStdString();
        zips << *c.manager->headFaultSequenceZipURL();
    }
    EXPECT_NE(zips.at(0), zips.at(1));
    const QString suffix = QStringLiteral("_head_fault_diagnostics.zip");
    for (const QString &zip : zips) {
        ASSERT_TRUE(zip.endsWith(suffix)) << zip.toStdString();
        // The folder path is the ZIP path without the suffix, and it must not be one of the taken
        // folders.
        const QString folder = zip.chopped(suffix.size());
        EXPECT_FALSE(taken.contains(folder)) << folder.toStdString();
        EXPECT_TRUE(QFileInfo(zip).isFile()) << zip.toStdString();
        EXPECT_TRUE(c.entries().contains(QStringLiteral("INFO   Output directory: ") + folder));
    }
    EXPECT_TRUE(test::untouched(taken));
}

TEST(HeadFaultSequence, FailedTestStillDumpsAndAFailedZipNamesTheFolder)
{
    SimController c;
    c.select(1);
    // The test run waits for the go-ahead, ends killed; meanwhile a folder
    // takes the ZIP's place, so the ZIP cannot be written.
    script(c, QStringLiteral("standardtest"), QStringLiteral("wait go\nkill\n"));
    script(c, QStringLiteral("dump"), QStringLiteral("exit 0\n"));
    QCoro::Task<> sequence = c.manager->runHeadFaultSequence(false);
    QString folder;
    // The output folder is read from its log line, since the path is not known before the sequence
    // starts.
    ASSERT_TRUE(waitUntil([&] {
        const QStringList lines = c.entries().filter(QStringLiteral("INFO   Output directory: "));
        if (!lines.isEmpty())
            folder = lines.first().mid(QStringLiteral("INFO   Output directory: ").size());
        return !folder.isEmpty();
    }));
    // A directory (with a child) created at the ZIP's path makes writing the ZIP fail.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("_head_fault_diagnostics.zip/blocker")));
    // The marker releases the waiting standardtest.
    touch(c, QStringLiteral("go"));
    c.run(std::move(sequence));
    const QString name = QFileInfo(folder).fileName();
    // A failed test still leads to the dump step. The ZIP failure is warned with the full folder
    // path, and the summary names only the folder's name.
    EXPECT_TRUE(inOrder(c.entries(), {QStringLiteral("WARN   standardtest: FAILED (exit -1)"),
                                      QStringLiteral("INFO   Step 2/2: Retrieving drive log..."),
                                      QStringLiteral("INFO   dump: exit 0, 0 file(s)"),
                                      QStringLiteral(u"WARN   Zip failed — folder available at ") + folder,
                                      QStringLiteral("INFO   Drive: ") + serialOf(c, 1),
                                      QStringLiteral("INFO   Test: FAILED"), QStringLiteral("INFO   Files collected: 0"),
                                      QStringLiteral(u"INFO   ZIP failed — folder: ") + name}));
    // The ZIP error is logged exactly once.
    EXPECT_EQ(c.entries().filter(QStringLiteral("ERROR   Zip failed: ")).size(), 1);
    EXPECT_FALSE(c.manager->headFaultSequenceZipURL());
    EXPECT_FALSE(c.manager->headFaultSequenceTestPassed());
    EXPECT_TRUE(c.manager->showHeadFaultSequenceResults());
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(1)->isBusy());
}

TEST(HeadFaultSequence, RefusalsChangeNothing)
{
    SimController c;
    // With no selection and no alert index, there is no drive to use.
    c.manager->setSelectedDriveIndex(std::nullopt);
    c.run(c.manager->runHeadFaultSequence(false));
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Head Fault Sequence: no drive available."));
    // Index 9 is past the last drive, which gives the same refusal.
    c.manager->setHeadFaultAlertDriveIndex(9);
    c.run(c.manager->runHeadFaultSequence(false));
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Head Fault Sequence: no drive available."));
    c.manager->setHeadFaultAlertDriveIndex(0);
    // A busy drive is refused with the busy-or-scanning warning.
    c.drive(0)->setIsBusy(true);
    c.run(c.manager->runHeadFaultSequence(false));
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Head Fault Sequence: drive is busy or a scan is running."));
    c.drive(0)->setIsBusy(false);
    // Without ITDT, the warning names the expected install path.
    c.manager->setItdtAvailable(false);
    c.run(c.manager->runHeadFaultSequence(false));
    EXPECT_EQ(c.entries().last(),
              QStringLiteral("WARN Head Fault Sequence: itdt is not installed at /usr/local/bin/itdt-base/itdt."));
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.manager->activeTestMode());
    // None of the refusals called itdt or left the app busy or in test mode.
    EXPECT_TRUE(c.toolCalls().filter(QStringLiteral("itdt")).isEmpty());
}
