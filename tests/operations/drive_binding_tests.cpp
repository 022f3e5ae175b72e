// Sheets bound to the drive they were opened for, on the simulated chassis
// changed while they are open: Start acts on that drive or on nothing (the
// simulator's command log and the stand-in tools' calls show what reached a
// drive), the runs and the flash follow their drive by identity, and the
// selection follows its drive by serial number; renderings in build/screens/.
// The questions of the window whose answer starts work on a drive act on the
// drive they were raised for, or on nothing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include "operations/drive_test_sheet.h"
#include "firmware_test_support.h"
#include "operations/firmware_upgrade_sheet.h"
#include "operations_test_support.h"
#include "support/screens.h"
#include "ui/alert_dialog.h"
#include "ui/alert_host.h"
#include "ui/bool_flag.h"
#include "ui/window_hooks.h"

using namespace korvane;
using korvane::test::saveScreen;
using test::SimController;
using test::korvaneSim;
using test::waitUntil;

namespace {

const QString kDriveChanged =
    QStringLiteral("The drive changed since this sheet was opened. Close it, scan again, then retry.");

// The refusal warnings of the named runs, in order.
QStringList refusals(const QStringList &names)
{
    QStringList lines;
    for (const QString &name : names)
        lines << QStringLiteral("WARN ") + name + QStringLiteral(": ") + kDriveChanged;
    return lines;
}

void settle()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
}

// The demo chassis as a scan lists it: drive0 (LTO-9, LTFS tape), drive1
// (LTO-8, seated tape), drive2 (LTO-7, empty).
struct Chassis {
    SimController c;
    DriveManager &m = *c.manager;
    WindowHooks hooks = makeWindowHooks(*c.manager, *c.log);

    Chassis() { c.run(m.scanForDrives()); }

    QString serial(int index) const { return m.drives().at(index)->serialNumber(); }
    QStringList serials() const
    {
        QStringList all;
        for (const TapeDriveRef &d : m.drives())
            all << d->serialNumber();
        return all;
    }
    void recordCommands() const { c.recordCommands(); }
    QStringList commandsSent() const { return c.commandsSent(); }
    // Hot unplug of a unit, seen by the topology loop's next round.
    void unplug(const std::string &unit)
    {
        korvaneSim(c, {"unplug", unit});
        c.run(m.checkTopology());
    }
    // A firmware container for drive2 (LTO-7 half height) carrying H992.
    QString firmwareFile() const
    {
        const QString path = QString::fromStdString(c.env.root()) + QStringLiteral("/LTO7_H992_sas_hh.fmrz");
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(test::FirmwareHost::containerImage(QStringLiteral("H992")));
        return path;
    }
    QStringList warningsSince(qsizetype mark) const { return c.entriesSince(mark).filter(QStringLiteral("WARN ")); }
};

}  // namespace

// Every sheet opened for drive1 (the second drive), then drive0 unplugged:
// drive1 is now first and still selected, another drive sits at the sheets'
// place. Start on each sheet sends nothing to any drive, and the sheet says
// why and stays open.
TEST(SheetBinding, StartAfterAnEarlierDriveLeftSendsNothing)
{
    Chassis k;
    DriveManager &m = k.m;
    ASSERT_EQ(m.drives().size(), 3);
    m.setSelectedDriveIndex(1);
    const TapeDriveRef b = m.drives().at(1);
    const QString serialB = b->serialNumber();

    const DriveTestMode modes[] = {DriveTestMode::hostValidation, DriveTestMode::runTest, DriveTestMode::fullWrite,
                                   DriveTestMode::headFaultSequence};
    QList<QPointer<HostValidationSheet>> sheets;
    for (DriveTestMode mode : modes) {
        auto *sheet = qobject_cast<HostValidationSheet *>(
            k.hooks.testSheet(SheetRequest{m, *k.c.log, b, 1, mode, std::nullopt, nullptr}));
        ASSERT_TRUE(sheet);
        sheet->show();
        sheet->findChild<QCheckBox *>(QStringLiteral("testSheet.eraseToggle"))->click();
        ASSERT_TRUE(sheet->canStart());
        sheets << sheet;
    }
    // The firmware sheet for drive2 (the third drive), with a file made for it.
    QPointer<QDialog> firmware = k.hooks.firmwareUpgradeSheet(
        SheetRequest{m, *k.c.log, m.drives().at(2), 2, std::nullopt, k.firmwareFile(), nullptr});
    ASSERT_TRUE(firmware);
    firmware->show();
    auto *flash = firmware->findChild<QPushButton *>(QStringLiteral("startButton"));
    ASSERT_TRUE(flash->isEnabled());
    settle();

    k.recordCommands();
    k.unplug("drive0");
    ASSERT_EQ(m.drives().size(), 2);
    EXPECT_EQ(m.selectedDriveIndex(), 0);  // the selection moved with drive1
    EXPECT_EQ(k.serial(0), serialB);
    const qsizetype calls = k.c.toolCalls().size();
    const qsizetype mark = k.c.entries().size();

    for (const QPointer<HostValidationSheet> &sheet : sheets) {
        SCOPED_TRACE(drivetestsheet::testName(sheet->mode()).toStdString());
        sheet->findChild<QPushButton *>(QStringLiteral("testSheet.start"))->click();
        settle();
        ASSERT_TRUE(sheet && sheet->isVisible());
        EXPECT_TRUE(sheet->driveChanged());
        EXPECT_FALSE(sheet->wipeConfirmation());
        QWidget *notice = sheet->findChild<QWidget *>(QStringLiteral("testSheet.driveChanged"));
        ASSERT_TRUE(notice && notice->isVisibleTo(sheet));
        EXPECT_EQ(notice->findChild<QLabel *>(QStringLiteral("notice.message"))->text(), kDriveChanged);
        EXPECT_FALSE(sheet->findChild<QPushButton *>(QStringLiteral("testSheet.start"))->isEnabled());
        // The rows above the buttons stay whole: none is cut by the edge of
        // the scrolling content or lies under the notice.
        const auto area = [&](const QWidget *w) { return QRect(w->mapTo(sheet.data(), QPoint(0, 0)), w->size()); };
        for (const char *row : {"testSheet.partitionToggle", "testSheet.eraseToggle"}) {
            SCOPED_TRACE(row);
            auto *toggle = sheet->findChild<QCheckBox *>(QLatin1String(row));
            ASSERT_TRUE(toggle && toggle->isVisibleTo(sheet));
            const QRect shown = area(toggle);
            EXPECT_FALSE(shown.intersects(area(notice)));
            EXPECT_TRUE(sheet->rect().contains(shown));
            QWidget *clip = toggle->parentWidget();
            while (clip != sheet && !qobject_cast<QScrollArea *>(clip->parentWidget()))
                clip = clip->parentWidget();
            if (clip != sheet) {  // in the scrolling content: inside what its viewport shows
                EXPECT_TRUE(area(clip).contains(shown))
                    << "row " << shown.top() << ".." << shown.bottom() << ", visible " << area(clip).top() << ".."
                    << area(clip).bottom();
            }
        }
        // Called once more (Return, or the wipe question answered late): still nothing.
        sheet->startTest();
        settle();
        EXPECT_TRUE(sheet->isVisible());
    }
    flash->click();
    settle();
    ASSERT_TRUE(firmware && firmware->isVisible());
    QWidget *block = firmware->findChild<QWidget *>(QStringLiteral("driveChangedBlock"));
    ASSERT_TRUE(block && block->isVisibleTo(firmware));
    EXPECT_EQ(block->findChild<QLabel *>(QStringLiteral("message"))->text(), kDriveChanged);
    EXPECT_FALSE(flash->isEnabled());
    {
        // The warning and the note above the buttons stay whole beside the notice.
        const auto area = [&](const QWidget *w) { return QRect(w->mapTo(firmware.data(), QPoint(0, 0)), w->size()); };
        auto *scroll = firmware->findChild<QScrollArea *>();
        ASSERT_TRUE(scroll);
        for (const char *name : {"powerOffBlock", "timeNote"}) {
            SCOPED_TRACE(name);
            QWidget *row = firmware->findChild<QWidget *>(QLatin1String(name));
            ASSERT_TRUE(row && row->isVisibleTo(firmware));
            EXPECT_FALSE(area(row).intersects(area(block)));
            EXPECT_TRUE(area(scroll->viewport()).contains(area(row)))
                << "row " << area(row).top() << ".." << area(row).bottom() << ", visible "
                << area(scroll->viewport()).top() << ".." << area(scroll->viewport()).bottom();
        }
    }

    EXPECT_EQ(k.commandsSent(), QStringList());
    EXPECT_EQ(k.c.toolCalls().size(), calls) << k.c.toolCalls().mid(calls).join(u'\n').toStdString();
    EXPECT_EQ(k.warningsSince(mark), refusals({QStringLiteral("Host Validation"), QStringLiteral("Run Test"),
                                               QStringLiteral("Full Write"), QStringLiteral("Head Fault Diagnostics"),
                                               QStringLiteral("Firmware Upgrade")}));
    EXPECT_EQ(m.state(), AppState::idle());
    for (const TapeDriveRef &d : m.drives())
        EXPECT_FALSE(d->isBusy());

    saveScreen(sheets[1], QStringLiteral("drive_test_sheet_drive_changed"));
    saveScreen(firmware, QStringLiteral("firmware_upgrade_sheet_drive_changed"));
    for (const QPointer<HostValidationSheet> &sheet : sheets)
        delete sheet.data();
    delete firmware.data();
}

// The run entries and the flash given the drive of a sheet: a drive that has
// left the list gets nothing (and no other drive does), a drive that moved is
// still the one acted on, whatever is selected.
TEST(SheetBinding, RunsAndFlashActOnTheirDriveOrOnNothing)
{
    Chassis k;
    DriveManager &m = k.m;
    ASSERT_EQ(m.drives().size(), 3);
    const DriveIdentity a = DriveIdentity::of(m.drives().at(0));
    const DriveIdentity c = DriveIdentity::of(m.drives().at(2));
    k.recordCommands();
    k.unplug("drive0");
    m.setSelectedDriveIndex(0);  // drive1; drive2 is now where drive1 was

    // The drive is gone: each entry refuses with the sheet's words.
    const qsizetype calls = k.c.toolCalls().size();
    const qsizetype mark = k.c.entries().size();
    k.c.run(m.runHostValidation(true, a));
    k.c.run(m.runRunTest(true, a));
    k.c.run(m.runFullWrite(true, a));
    k.c.run(m.runHeadFaultSequence(true, a));
    k.c.run(m.upgradeFirmware(k.firmwareFile(), a));
    EXPECT_EQ(k.warningsSince(mark), refusals({QStringLiteral("Host Validation"), QStringLiteral("Run Test"),
                                               QStringLiteral("Full Write"), QStringLiteral("Head Fault Sequence"),
                                               QStringLiteral("Firmware Upgrade")}));
    EXPECT_EQ(k.commandsSent(), QStringList());
    EXPECT_EQ(k.c.toolCalls().size(), calls);
    EXPECT_FALSE(m.showFirmwareUpgradeResults());

    // drive2 moved up while drive1 is selected: the flash of drive2's sheet
    // reaches drive2 only.
    const qsizetype flashed = k.c.entries().size();
    k.c.run(m.upgradeFirmware(k.firmwareFile(), c));
    EXPECT_TRUE(k.c.entriesSince(flashed).contains(
        QStringLiteral("INFO Firmware Upgrade: starting on ") + m.drives().at(1)->modelName() + QStringLiteral(" (S/N: ")
        + c.serialNumber + QStringLiteral(")...")))
        << k.c.entriesSince(flashed).join(u'\n').toStdString();
    EXPECT_TRUE(m.showFirmwareUpgradeResults());
    EXPECT_EQ(k.c.env.chassis().load("drive2")->revision, "H992");
    EXPECT_EQ(k.c.env.chassis().load("drive1")->revision, "Q3F5");
}

// The selection is a drive, not a place in the list: it moves with its drive
// when an earlier one is unplugged or a rescan lists a new one first, and it
// is cleared when its drive is gone.
TEST(SelectionFollowsItsDrive, AcrossHotPlugAndRescan)
{
    Chassis k;
    DriveManager &m = k.m;
    ASSERT_EQ(m.selectedDriveIndex(), 0);  // the launch default
    m.setSelectedDriveIndex(2);
    const QString selected = k.serial(2);

    k.unplug("drive0");
    ASSERT_EQ(m.drives().size(), 2);
    EXPECT_EQ(m.selectedDriveIndex(), 1);
    EXPECT_EQ(m.selectedDrive()->serialNumber(), selected);

    // "drive00" at target 0 (where drive0 was): the rescan lists it first.
    korvaneSim(k.c, {"add", "drive00", "--generation", "9", "--target", "0"});
    k.c.run(m.scanForDrives());
    ASSERT_EQ(m.drives().size(), 3);
    EXPECT_NE(k.serial(0), selected);
    EXPECT_EQ(m.selectedDriveIndex(), 2);
    EXPECT_EQ(m.selectedDrive()->serialNumber(), selected);

    // A rescan that lists the same drives keeps the selection on the new record.
    m.setSelectedDriveIndex(1);
    const QString second = k.serial(1);
    k.c.run(m.scanForDrives());
    EXPECT_EQ(m.selectedDriveIndex(), 1);
    EXPECT_EQ(m.selectedDrive()->serialNumber(), second);

    // Its drive gone, by the topology loop or by a rescan: no selection.
    k.unplug("drive1");
    EXPECT_EQ(m.selectedDriveIndex(), std::nullopt);
    m.setSelectedDriveIndex(1);
    const QStringList before = k.serials();
    korvaneSim(k.c, {"unplug", "drive2"});
    k.c.run(m.scanForDrives());
    EXPECT_EQ(k.serials(), before.mid(0, 1));
    EXPECT_EQ(m.selectedDriveIndex(), std::nullopt);
}

namespace {

const QString kQuestionDriveChanged =
    QStringLiteral("The drive changed since the question was asked. Scan again, then retry.");

// The demo chassis and "drive3", an LTO-9 drive listed last with a blank
// cartridge loaded: the drive the questions are raised for. The background
// loops are stopped, so that the command log holds the answers' work only.
struct QuestionChassis : Chassis {
    QuestionChassis()
    {
        test::stopBackgroundLoops(m);
        korvaneSim(c, {"add", "drive3", "--generation", "9"});
        korvaneSim(c, {"insert", "drive3", "--loaded"});
        c.makeSerialsUnique();
        c.run(m.scanForDrives());
    }
    TapeDriveRef byUnit3() const { return m.drives().value(3); }
    TapeDriveRef drive(const QString &serial) const
    {
        for (const TapeDriveRef &d : m.drives())
            if (d->serialNumber() == serial)
                return d;
        return {};
    }
    // What ITDT's next runs of `command` print and end with.
    void script(const QString &command, const QByteArray &text) const
    {
        QFile f(QString::fromStdString(c.env.simDir()) + QStringLiteral("/itdt-script-") + command);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // ITDT's next `command` reports a partitioned cartridge (exit 60).
    void partitionedOnce(const QString &command) const { script(command, "once\nexit 60\n"); }
    // Presses `button` of the question `flag` as the window's alert does.
    void answer(const QString &flag, const QString &button)
    {
        BoolFlag support;
        const QList<Presentation> list = windowPresentations(m, *c.log, hooks, support);
        for (const Presentation &p : list) {
            if (p.flag != flag)
                continue;
            ASSERT_TRUE(p.isPresented());
            for (const AlertButton &b : p.buttons())
                if (b.text == button) {
                    ASSERT_TRUE(b.action);
                    b.action();
                    p.writeFalse();
                    return;
                }
        }
        ADD_FAILURE() << "no button " << button.toStdString() << " in " << flag.toStdString();
    }
    bool presented(const QString &flag)
    {
        BoolFlag support;
        for (const Presentation &p : windowPresentations(m, *c.log, hooks, support))
            if (p.flag == flag)
                return p.isPresented();
        return false;
    }
};

// One question: how it is raised for drive B, its answering button, the
// operation's name in a refusal, the work the command log shows on B's unit
// and when that work has ended.
struct QuestionCase {
    QString flag;
    QString confirm;
    QString operation;
    QString work;
    std::function<void(QuestionChassis &, const TapeDriveRef &b)> raise;
    std::function<bool(const QuestionChassis &, const QString &serialB)> answered;
};

// A drive test on B suspended on a partitioned cartridge: "Wipe and
// Continue" wipes the tape and tests the drive the test ran on.
QuestionCase suspendedTest(const QString &flag, DriveTestMode mode, const QString &name, const QString &command)
{
    const auto raise = [mode, command](QuestionChassis &k, const TapeDriveRef &b) {
        k.partitionedOnce(command);
        if (mode == DriveTestMode::hostValidation)
            k.c.run(k.m.runHostValidation(false, DriveIdentity::of(b)));
        else if (mode == DriveTestMode::runTest)
            k.c.run(k.m.runRunTest(false, DriveIdentity::of(b)));
        else
            k.c.run(k.m.runFullWrite(false, DriveIdentity::of(b)));
        // The continuation's full write: one short run, not a whole tape.
        if (mode == DriveTestMode::fullWrite)
            k.script(command, "out #1 no 512 100 1.0 100.0\n");
    };
    const auto answered = [mode](const QuestionChassis &k, const QString &) {
        return mode == DriveTestMode::hostValidation ? k.m.showHostValidationResults()
               : mode == DriveTestMode::runTest      ? k.m.showRunTestResults()
                                                     : k.m.showFullWriteResults();
    };
    return {flag, QStringLiteral("Wipe and Continue"), name, QStringLiteral("mkltfs"), raise, answered};
}

}  // namespace

// Each question raised for drive B, then a drive before B unplugged (B moves
// up; another drive sits at B's place; another drive is selected) or B
// itself: the answer reaches B and no other drive, or nothing at all with the
// question's refusal. The chassis's
// command log (command blocks and the stand-ins' claims) shows where work went.
TEST(QuestionBinding, TheAnswerActsOnTheDriveTheQuestionWasRaisedFor)
{
    const QuestionCase cases[] = {
        {QStringLiteral("showResetTDSWarning"), QStringLiteral("Reset TDS"), QStringLiteral("Reset TDS"),
         QStringLiteral("itdt rmp"),
         [](QuestionChassis &k, const TapeDriveRef &b) {
             k.m.setSelectedDriveIndex(int(k.m.drives().indexOf(b)));
             k.m.askResetTDS();
         },
         [](const QuestionChassis &k, const QString &) { return k.m.showResetTDSResults(); }},
        {QStringLiteral("showAlreadyFormattedAlert"), QStringLiteral("Overwrite"), QStringLiteral("Format"),
         QStringLiteral("mkltfs"),
         [](QuestionChassis &k, const TapeDriveRef &b) {
             // An LTFS tape whose cartridge memory has no barcode: mkltfs
             // refuses it without --force and the question comes up.
             k.c.env.update("drive3", [](sim::DriveState &s) {
                 s.cartridge->ltfsFormatted = true;
                 s.cartridge->partitions = 2;
             });
             k.c.run(k.m.formatTape(QStringLiteral("NEWVOL"), QString(), DriveIdentity::of(b)));
         },
         [](const QuestionChassis &k, const QString &) {
             return k.m.showFormatCompleteOptions() || k.m.showOperationFailure();
         }},
        {QStringLiteral("showFormatCompleteOptions"), QStringLiteral("Mount Tape"), QStringLiteral("Mount"),
         QStringLiteral("ltfs"),
         [](QuestionChassis &k, const TapeDriveRef &b) {
             k.c.run(k.m.formatTape(QStringLiteral("NEWVOL"), QString(), DriveIdentity::of(b)));
         },
         [](const QuestionChassis &k, const QString &serialB) {
             const TapeDriveRef d = k.drive(serialB);
             return d && d->tapeStatus().kind() == TapeStatus::Kind::mounted;
         }},
        {QStringLiteral("showUnformattedTapeAlert"), QStringLiteral("Format Now"), QStringLiteral("Format"), QString(),
         [](QuestionChassis &k, const TapeDriveRef &b) {
             k.m.setSelectedDriveIndex(int(k.m.drives().indexOf(b)));
             k.c.run(k.m.mountSelectedTape());
         },
         [](const QuestionChassis &k, const QString &serialB) {
             return k.m.showFormatSheet() && k.m.selectedDrive() && k.m.selectedDrive()->serialNumber() == serialB;
         }},
        {QStringLiteral("showWipeFailedAlert"), QStringLiteral("Retrieve Log"), QStringLiteral("Retrieve Log"),
         QStringLiteral("itdt dump"),
         [](QuestionChassis &k, const TapeDriveRef &b) { k.m.showWipeFailure(DriveIdentity::of(b), QStringLiteral("RUNTEST")); },
         [](const QuestionChassis &k, const QString &) { return k.m.showRetrieveLogResults(); }},
        suspendedTest(QStringLiteral("showPartitionedTapeAlert"), DriveTestMode::hostValidation,
                      QStringLiteral("Host Validation"), QStringLiteral("systemtest")),
        suspendedTest(QStringLiteral("showRunTestPartitionedAlert"), DriveTestMode::runTest, QStringLiteral("Run Test"),
                      QStringLiteral("standardtest")),
        suspendedTest(QStringLiteral("showFullWritePartitionedAlert"), DriveTestMode::fullWrite,
                      QStringLiteral("Full Write"), QStringLiteral("fullwrite")),
    };
    for (const QuestionCase &q : cases) {
        for (const bool bLeaves : {false, true}) {
            SCOPED_TRACE((q.flag + (bLeaves ? QStringLiteral(", B unplugged") : QStringLiteral(", drive0 unplugged")))
                             .toStdString());
            QuestionChassis k;
            DriveManager &m = k.m;
            const TapeDriveRef b = k.byUnit3();
            ASSERT_TRUE(b);
            const QString serialB = b->serialNumber();
            q.raise(k, b);
            ASSERT_TRUE(m.state() == AppState::idle());
            ASSERT_TRUE(k.presented(q.flag));

            k.recordCommands();
            k.unplug(bLeaves ? "drive3" : "drive0");
            ASSERT_EQ(m.drives().size(), 3);
            m.setSelectedDriveIndex(0);  // whatever is selected by then
            const qsizetype mark = k.c.entries().size();
            k.answer(q.flag, q.confirm);
            // The answer's work ends, or a warning or an error says why it
            // does not (nothing is waited for beyond that).
            const auto stopped = [&] {
                const QStringList since = k.c.entriesSince(mark);
                return m.showOperationFailure() || !since.filter(QStringLiteral("WARN ")).isEmpty()
                       || !since.filter(QStringLiteral("ERROR ")).isEmpty();
            };
            if (bLeaves) {
                waitUntil(stopped);
                EXPECT_TRUE(m.showOperationFailure());
                EXPECT_EQ(m.operationFailureTitle(), q.operation + QStringLiteral(" Stopped"));
                EXPECT_EQ(m.operationFailureMessage(), kQuestionDriveChanged);
                EXPECT_EQ(k.warningsSince(mark),
                          QStringList{QStringLiteral("WARN ") + q.operation + QStringLiteral(": ") + kQuestionDriveChanged});
                EXPECT_EQ(k.commandsSent(), QStringList());
                EXPECT_FALSE(m.showFormatSheet());
                if (q.flag == QStringLiteral("showResetTDSWarning")) {
                    // The refusal as the window shows it.
                    BoolFlag support;
                    for (const Presentation &p : windowPresentations(m, *k.c.log, k.hooks, support))
                        if (p.flag == QStringLiteral("showOperationFailure")) {
                            AlertDialog alert;
                            alert.setContent(p.title(), p.message(), p.buttons());
                            alert.show();
                            saveScreen(&alert, QStringLiteral("question_drive_changed"));
                        }
                }
            } else {
                ASSERT_EQ(m.drives().indexOf(k.drive(serialB)), 2);  // B moved up
                waitUntil([&] { return (q.answered(k, serialB) && m.state() == AppState::idle()) || stopped(); });
                EXPECT_TRUE(q.answered(k, serialB)) << k.c.entriesSince(mark).join(u'\n').toStdString();
                const QStringList sent = k.commandsSent();
                // Other drives get at most an INQUIRY (12h): the identification
                // a drive listing reads of every drive (korvane-ltocheck's scan).
                for (const QString &line : sent)
                    EXPECT_TRUE(line.startsWith(QStringLiteral("drive3 ")) || line.section(u' ', 1).startsWith(u"12"))
                        << line.toStdString();
                if (!q.work.isEmpty()) {
                    EXPECT_TRUE(sent.contains(QStringLiteral("drive3 ") + q.work)) << sent.join(u'\n').toStdString();
                }
                EXPECT_FALSE(m.showOperationFailure()) << m.operationFailureMessage().toStdString();
                EXPECT_EQ(k.warningsSince(mark), QStringList());
            }
            for (const TapeDriveRef &d : m.drives())
                EXPECT_FALSE(d->isBusy()) << d->serialNumber().toStdString();
        }
    }
}
