/*
 * Tests the manager's tape format, overwrite confirmation and partition wipe against the simulated
 * controller. Each test starts an operation through `c.run` and then checks the manager's state
 * and alert flags, the drive's labels and busy flag, the session log entries, and the trace and
 * tool-call lines the simulator records. Progress is collected from the manager's `changed`
 * signal, so those connections must be made before the operation runs. Some cases replace the
 * `mkltfs` tool with a short shell script to force a refusal or a failure with a chosen exit code
 * and output.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>

#include "operations_test_support.h"

using namespace korvane;
using test::SimController;

namespace {

// Keeps only the progress of `formatting` states, in the order they arrived. Loading and idle
// states are skipped, so the final idle adds no value.
QList<double> formattingProgress(const QList<AppState> &states)
{
    QList<double> out;
    for (const AppState &s : states)
        if (s.kind == AppState::Kind::formatting)
            out << s.progress;
    return out;
}

TEST(FormatOperation, BlankSeatedTapeIsLoadedFormattedAndOfferedForMount)
{
    SimController c;
    // Drive 1's cartridge loses its barcode, and the refresh lets the manager see the change
    // before the format.
    c.env.update("drive1", [](sim::DriveState &s) { s.cartridge->barcode.clear(); });
    c.refreshDrives();
    c.select(1);
    const TapeDriveRef d = c.drive(1);
    QList<AppState> states;
    QStringList labels;
    // The connections are made before the run so every state and label change is recorded.
    QObject::connect(c.manager.get(), &DriveManager::changed, [&](const char *field) {
        if (QByteArrayView(field) == "state")
            states << c.manager->state();
    });
    QObject::connect(d.get(), &TapeDrive::changed, [&](const char *field) {
        if (QByteArrayView(field) == "operationLabel")
            labels << d->operationLabel();
    });

    // The volume name " TAPE01\t" is trimmed to "TAPE01". The serial made only of spaces counts as
    // none, which gives "tape-serial=(auto)" in the trace and no `--tape-serial` flag.
    c.run(c.manager->formatTape(QStringLiteral(" TAPE01\t"), QStringLiteral("      ")));

    // The final empty string shows that the operation label is cleared at the end.
    EXPECT_EQ(labels, (QStringList{QStringLiteral(u"Loading for format…"), QStringLiteral("Formatting..."), QString()}));
    // Progress follows the mkltfs lines, from 0 to 1, and nothing after the end.
    const QList<double> progress = formattingProgress(states);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_TRUE(progress.contains(0.55));
    EXPECT_TRUE(progress.contains(0.75));
    EXPECT_EQ(states.last(), AppState::idle());
    EXPECT_EQ(d->tapeStatus().kind(), TapeStatus::Kind::loaded);
    EXPECT_EQ(d->ltfsVolumeName(), QStringLiteral("TAPE01"));
    // With the barcode cleared, no volume label is set, though the LTFS volume name is.
    EXPECT_FALSE(d->volumeLabel().has_value());
    EXPECT_TRUE(c.manager->showFormatCompleteOptions());
    // The format-complete options point at drive 1, the drive that was formatted.
    EXPECT_EQ(c.manager->pendingFormatDriveIndex(), 1);
    EXPECT_FALSE(d->isBusy());

    // Sorted ascending means each progress value is at least the one before it.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // A late progress line does not bring back `formatting`.
    c.manager->applyMkltfsProgress(QStringLiteral("LTFS15024I Medium formatted successfully"), 1);
    EXPECT_EQ(c.manager->state(), AppState::idle());

    const QStringList entries = c.entries();
    const QString model = d->modelName();
    for (const QString &line : {QStringLiteral(u"INFO [D2] Format: tape not loaded — loading before format…"),
                                QStringLiteral("INFO [D2] Format: tape loaded."),
                                QStringLiteral(u"INFO [D2] Format: barcode (0x0806): empty — tape is blank or non-LTFS."),
                                QStringLiteral("INFO [D2] Format Tape: starting on ") + model + QStringLiteral(" (target 1)..."),
                                QStringLiteral("INFO   Volume name: TAPE01"),
                                QStringLiteral(u"INFO   ⚠️  This may take 20–40 minutes. Do not eject the tape."),
                                QStringLiteral("INFO   Writing index partition label..."),
                                QStringLiteral("OK   Format complete.")})
        EXPECT_TRUE(entries.contains(line)) << line.toStdString() << "\n" << entries.join(u'\n').toStdString();
    // With no serial given, no "Tape serial:" line is logged.
    EXPECT_FALSE(std::any_of(entries.begin(), entries.end(),
                             [](const QString &e) { return e.contains(QLatin1String("Tape serial:")); }));
    const QStringList trace = c.traceLines();
    EXPECT_TRUE(trace.contains(QStringLiteral("mkltfs: device=1 volume-name=TAPE01 tape-serial=(auto) force=false")));
    EXPECT_TRUE(trace.contains(QStringLiteral("Drive ready for mount after 1s")));
    const QStringList calls = c.toolCalls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const QString &l) {
        return l.contains(QLatin1String("--device=1")) && l.contains(QLatin1String("--volume-name=TAPE01"))
               && !l.contains(QLatin1String("--force")) && !l.contains(QLatin1String("--tape-serial"));
    })) << calls.join(u'\n').toStdString();
}

// mkltfs writes its first line to standard output and its steps to standard
// error: read by two threads, the first line can arrive after later steps.
// The progress never goes back, and an earlier step's text is not logged late.
TEST(FormatOperation, ProgressNeverGoesBack)
{
    // `formatting` is entered by hand so that lines can be fed without running the tool. `mark`
    // limits the log check to entries added from here on.
    SimController c;
    c.manager->setState(AppState::formatting(1, 0));
    const qsizetype mark = c.entries().size();
    QList<double> shown;
    // The steps arrive out of order. The index write moves progress to 0.8 and then 0.9.
    // "Formatting device" and "Checking the medium", both earlier steps, then leave it at 0.9.
    // Only the final success line reaches 1.0.
    for (const char *line : {"LTFS11278I Writing index to partition a", "LTFS17236I Wrote index of (Part = a, Pos = 5)",
                             "LTFS15003I Formatting device '1'", "LTFS15049I Checking the medium (mount)",
                             // a volume name that reads like a later step moves nothing
                             "LTFS15004I Volume Name = LTFS15024I",
                             "LTFS15024I Medium formatted successfully"}) {
        c.manager->applyMkltfsProgress(QString::fromLatin1(line), 1);
        shown << c.manager->state().progress;
    }
    EXPECT_EQ(shown, (QList<double>{0.8, 0.9, 0.9, 0.9, 0.9, 1.0}));
    // Only the two index steps are logged; the earlier steps that arrived late add no entries.
    EXPECT_EQ(c.entriesSince(mark), (QStringList{QStringLiteral("INFO   Writing index partition index..."),
                                                 QStringLiteral("INFO   Index partition written.")}));
}

TEST(FormatOperation, AlreadyFormattedAskedThenOverwrittenOrRefusedAfterASwap)
{
    SimController c;
    // An LTFS tape whose cartridge memory carries no barcode: mkltfs refuses
    // it without --force.
    c.env.update("drive0", [](sim::DriveState &s) { s.cartridge->barcode.clear(); });
    c.refreshDrives();
    c.select(0);
    c.run(c.manager->formatTape(QStringLiteral("NEWVOL"), QStringLiteral("AB12")));
    // A refusal opens the overwrite question instead of a failure, and stores the volume name, the
    // serial and the drive's place for the confirmation.
    EXPECT_TRUE(c.manager->showAlreadyFormattedAlert());
    EXPECT_EQ(c.manager->pendingFormatVolumeName(), QStringLiteral("NEWVOL"));
    EXPECT_EQ(c.manager->pendingFormatTapeSerial(), QStringLiteral("AB12"));
    EXPECT_EQ(c.manager->pendingFormatDriveIndex(), 0);
    EXPECT_FALSE(c.manager->showOperationFailure());
    const QStringList entries = c.entries();
    EXPECT_TRUE(entries.contains(QStringLiteral("WARN   Tape is already formatted.")));
    EXPECT_TRUE(entries.contains(QStringLiteral("WARN   Confirm overwrite to erase existing data.")));
    // The tool's error code may appear in the session log or only in the trace; either one is
    // accepted.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const QString &e) { return e.contains(QLatin1String("LTFS15047E")); })
                || c.traceLines().join(u'\n').contains(QLatin1String("LTFS15047E")));
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(c.drive(0)->isBusy());

    // Another drive sits at that place after a rescan: no overwrite.
    c.env.update("drive0", [](sim::DriveState &s) { s.serial = "SWAPPED0001"; });
    c.refreshDrives();
    const qsizetype calls = c.toolCalls().size();
    // The confirmation compares the stored drive with the current one. On a mismatch it runs no
    // tool, so the number of tool calls stays the same.
    c.run(c.manager->confirmFormatOverwrite());
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Format: The drive changed since the question was asked. Scan "
                                                 "again, then retry."));
    EXPECT_EQ(c.manager->operationFailureTitle(), QStringLiteral("Format Stopped"));
    EXPECT_TRUE(c.manager->showOperationFailure());
    EXPECT_EQ(c.toolCalls().size(), calls);
    EXPECT_EQ(c.manager->state(), AppState::idle());
    // The failure flag is cleared so the next steps cannot be mistaken for this failure.
    c.manager->setShowOperationFailure(false);

    // The same drive, asked again: the overwrite runs with --force.
    c.run(c.manager->formatTape(QStringLiteral("NEWVOL"), QStringLiteral("AB12")));
    ASSERT_TRUE(c.manager->pendingFormatDrive().has_value());
    c.manager->setShowAlreadyFormattedAlert(false);
    // Now the format runs with `--force` and passes the serial given earlier.
    c.run(c.manager->confirmFormatOverwrite());
    EXPECT_TRUE(c.manager->showFormatCompleteOptions());
    EXPECT_EQ(c.drive(0)->ltfsVolumeName(), QStringLiteral("NEWVOL"));
    EXPECT_TRUE(c.toolCalls().last().contains(QLatin1String("--force")));
    EXPECT_TRUE(c.toolCalls().last().contains(QLatin1String("--tape-serial=AB12")));
    EXPECT_FALSE(c.manager->showOperationFailure());

    // A mounted or busy drive is not overwritten either.
    c.drive(0)->setIsBusy(true);
    c.run(c.manager->confirmFormatOverwrite());
    EXPECT_TRUE(c.entries().last().contains(QLatin1String("overwrite cancelled")));
    c.drive(0)->setIsBusy(false);
}

TEST(FormatOperation, RefusalsAndFailuresReachTheAlert)
{
    SimController c;
    c.select(0);
    const TapeDriveRef d = c.drive(0);
    // A mounted tape is refused before any load or tool call.
    d->setTapeStatus(TapeStatus::mounted(QStringLiteral("/tmp/KorvaneZentrel2/mnt/0/x")));
    c.run(c.manager->formatTape(QStringLiteral("V1"), QString()));
    EXPECT_EQ(c.entries().last(), QStringLiteral(u"ERROR Format: tape is currently mounted — unmount before formatting."));
    EXPECT_EQ(c.manager->operationFailureTitle(), QStringLiteral("Format Failed"));
    EXPECT_EQ(c.manager->operationFailureMessage(),
              QStringLiteral("The tape is currently mounted. Unmount it before formatting."));
    c.manager->setShowOperationFailure(false);

    // Drive 2 holds no tape, so its status reads "(empty)".
    c.select(2);
    c.run(c.manager->formatTape(QStringLiteral("V1"), QString()));
    EXPECT_EQ(c.entries().last(), QStringLiteral("WARN Format: tape not in a formattable state ((empty))."));

    // A LOAD that finds the drive busy.
    c.select(1);
    // This fault makes the LOAD before the format fail; the entries below record it as "busy".
    c.env.update("drive1", [](sim::DriveState &s) {
        s.faults.status = 0x08;
        s.faults.statusCount = -1;
    });
    c.run(c.manager->formatTape(QStringLiteral("V1"), QString()));
    EXPECT_TRUE(c.entries().contains(QStringLiteral(u"ERROR Format: tape load failed — busy. Cannot format.")));
    EXPECT_TRUE(c.manager->operationFailureMessage().endsWith(QLatin1String("\n\nError: busy")));
    // After the failed load the drive's busy flag is cleared.
    EXPECT_FALSE(c.drive(1)->isBusy());
    c.manager->setShowOperationFailure(false);

    // mkltfs failing with its own message, then with nothing to say.
    c.select(0);
    // The mounted status set earlier is replaced, so the scripted `mkltfs` is actually reached.
    d->setTapeStatus(TapeStatus::loaded());
    // The script writes one line to standard output and the error to standard error, then exits
    // with 2. The failure message quotes the standard-error line.
    scriptTool(c, QStringLiteral("mkltfs"), "echo 'LTFS15010I Creating data partition' \necho 'LTFS15099E Write error on partition b' >&2\nexit 2\n");
    c.run(c.manager->formatTape(QStringLiteral("V1"), QString()));
    EXPECT_TRUE(c.entries().contains(QStringLiteral("ERROR   Format failed (exit 2).")));
    EXPECT_EQ(c.manager->operationFailureMessage(),
              QStringLiteral("The format operation failed.\n\nLTFS15099E Write error on partition b"));
    // With no output at all, the message falls back to "Unknown error".
    scriptTool(c, QStringLiteral("mkltfs"), "exit 2\n");
    c.run(c.manager->formatTape(QStringLiteral("V1"), QString()));
    EXPECT_EQ(c.manager->operationFailureMessage(), QStringLiteral("The format operation failed.\n\nUnknown error"));
    EXPECT_EQ(c.manager->state(), AppState::idle());
    EXPECT_FALSE(d->isBusy());
}

TEST(PartitionRemoval, OutcomesOfTheWipe)
{
    struct Row {
        const char *what;
        QByteArray script;  // empty: the stand-in on the simulated tape
        bool result;
        const char *line;
    };
    const Row rows[] = {
        {"partitions removed", {}, true, "OK   LTFS partition removed."},
        {"no partition", "echo 'LTFS15041E no LTFS partition' >&2\nexit 1\n", true, "OK   Tape already unpartitioned."},
        {"failure", "echo 'LTFS15018E Medium is write protected' >&2\nexit 2\n", false,
         "ERROR   mkltfs --wipe failed (exit 2)."},
    };
    for (const Row &row : rows) {
        // Each row's name is attached to any failed expectation inside the loop.
        SCOPED_TRACE(row.what);
        // A new controller for each row keeps one row's script from reaching the next.
        SimController c;
        if (!row.script.isEmpty())
            scriptTool(c, QStringLiteral("mkltfs"), row.script);
        // The removal is addressed by index and registry entry and returns whether it succeeded.
        const bool removed = c.run(c.manager->removeLTFSPartition(0, c.drive(0)->registryEntryID()));
        EXPECT_EQ(removed, row.result);
        // Exactly two entries are expected: the start line and the row's outcome line.
        EXPECT_EQ(c.entries(), (QStringList{QStringLiteral("INFO   Removing LTFS partition (mkltfs --wipe)..."),
                                            QString::fromUtf8(row.line)}));
        EXPECT_TRUE(c.traceLines().contains(QStringLiteral("mkltfs --wipe --device=0")));
        EXPECT_EQ(c.manager->state(), AppState::idle());
    }
}

}  // namespace
