// The drive test sheet: its rules as tables, and the sheet offscreen in each
// test mode, with the LTO-9 characterisation question, the live tape status
// and the wipe confirmation; each state is rendered to build/screens/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include "operations/drive_test_sheet.h"
#include "operations_test_support.h"
#include "support/screens.h"
#include "ui/kit/icons.h"
#include "ui/alert_dialog.h"

using namespace korvane;
using korvane::test::waitUntil;
using namespace drivetestsheet;
using korvane::test::saveScreen;
using CS = CharacterisationState;
using G = std::optional<LTOGeneration>;

namespace {

// Lets a change travel up the nested layouts (one posted request per level).
void settle()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
}

// Renders the whole sheet, as tall as its content, with an optional alert over it.
void saveSheet(QWidget *sheet, const QString &name, QWidget *over = nullptr)
{
    settle();
    auto *scroll = sheet->findChild<QScrollArea *>();
    const QSize before = sheet->size();
    const int content = scroll->widget()->heightForWidth(scroll->viewport()->width());
    sheet->resize(before.width(), before.height() - scroll->viewport()->height() + std::max(content, 0));
    settle();
    saveScreen(sheet, name, over);
    sheet->resize(before);
    settle();
}

const QString kMount = QStringLiteral("/tmp/KorvaneZentrel2/mnt/ARCHIVE");

// A controller with one drive of our own making and a run entry that
// records its calls.
struct SheetFixture {
    test::QtTestEnvironment env{"demo"};
    LogManager log{test::logEnvironment(env.root())};
    DriveManager manager{log};
    TapeDriveRef drive;
    // Each run: the partition flag, and whether the sheet was still visible.
    QList<QPair<bool, bool>> runs;
    QPointer<HostValidationSheet> sheet;

    explicit SheetFixture(G generation = LTOGeneration::lto9)
    {
        IOKitDeviceDiscovery::RawDriveData raw;
        raw.vendorID = QStringLiteral("IBM");
        raw.productID = QStringLiteral("ULTRIUM-HH9");
        raw.firmwareRevision = QStringLiteral("S9A1");
        raw.serialNumber = QStringLiteral("10WT019000");
        raw.scsiTargetID = 3;
        drive = std::make_shared<TapeDrive>(raw);
        drive->setGeneration(generation);
        drive->setFormFactor(DriveFormFactor::halfHeight);
        drive->setTapeStatus(TapeStatus::loaded(QStringLiteral("KZ0001L9")));
        drive->setVolumeLabel(QStringLiteral("KZ0001L9"));
        manager.setDrives({drive});
        manager.setSelectedDriveIndex(0);
    }

    HostValidationSheet *open(DriveTestMode mode)
    {
        sheet = new HostValidationSheet(drive, 0, manager, mode, [this](DriveManager &m, bool partitioned,
                                                                        DriveIdentity bound) {
            EXPECT_EQ(&m, &manager);
            EXPECT_EQ(bound.record.lock(), drive);  // the sheet's own drive
            runs.append({partitioned, sheet && sheet->isVisible()});
            return []() -> QCoro::Task<> { co_return; }();
        });
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        settle();
        return sheet;
    }

    ~SheetFixture() { delete sheet.data(); }
};

template <typename T = QWidget>
T *part(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

bool shown(QWidget *root, const QString &name)
{
    QWidget *w = root->findChild<QWidget *>(name);
    return w && w->isVisibleTo(root);
}

QString text(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

// The notices the sheet shows, top to bottom, as their titles.
QStringList noticeTitles(QWidget *root)
{
    QList<QPair<int, QString>> found;
    for (QLabel *title : root->findChildren<QLabel *>(QStringLiteral("notice.title")))
        if (title->isVisibleTo(root))
            found.append({title->mapTo(root, QPoint(0, 0)).y(), title->text()});
    std::sort(found.begin(), found.end());
    QStringList titles;
    for (const auto &f : found)
        titles << f.second;
    return titles;
}

QString markedAnswer(QWidget *root)
{
    QStringList marked;
    for (const char *answer : {"ready", "inProgress", "unknown"}) {
        auto *row = part<QAbstractButton>(root, QStringLiteral("testSheet.answer.") + QLatin1String(answer));
        if (row && row->isChecked())
            marked << QLatin1String(answer);
    }
    return marked.join(u',');
}

void click(QWidget *root, const QString &name)
{
    auto *button = part<QAbstractButton>(root, name);
    ASSERT_TRUE(button) << name.toStdString();
    button->click();
    settle();
}

}  // namespace

TEST(DriveTestSheetRules, PerModeTextsAndDurations)
{
    const struct {
        DriveTestMode mode;
        QString name, icon;
        const char16_t *durations[7];  // lto5 ... lto10, then no generation
    } modes[] = {
        {DriveTestMode::hostValidation, QStringLiteral("Host Validation"), QStringLiteral("checkmark.shield.fill"),
         {u"30–40 minutes", u"30–40 minutes", u"30–40 minutes", u"30–40 minutes", u"30–40 minutes", u"30–40 minutes",
          u"30–40 minutes"}},
        {DriveTestMode::runTest, QStringLiteral("Run Test"), QStringLiteral("waveform.badge.magnifyingglass"),
         {u"20–25 minutes", u"20–25 minutes", u"20–25 minutes", u"20–25 minutes", u"20–25 minutes", u"20–25 minutes",
          u"20–25 minutes"}},
        {DriveTestMode::fullWrite, QStringLiteral("Full Write"), QStringLiteral("arrow.down.to.line.compact"),
         {u"up to 24 hours", u"~6 hours", u"~8 hours", u"~12 hours", u"~18 hours", u"~22 hours", u"up to 24 hours"}},
        {DriveTestMode::headFaultSequence, QStringLiteral("Head Fault Diagnostics"),
         QStringLiteral("waveform.badge.exclamationmark"),
         {u"30–40 minutes", u"30–40 minutes", u"30–40 minutes", u"30–40 minutes", u"30–40 minutes", u"30–40 minutes",
          u"30–40 minutes"}},
    };
    const G generations[] = {LTOGeneration::lto5, LTOGeneration::lto6, LTOGeneration::lto7, LTOGeneration::lto8,
                             LTOGeneration::lto9, LTOGeneration::lto10, std::nullopt};
    for (const auto &m : modes) {
        EXPECT_EQ(testName(m.mode), m.name);
        EXPECT_EQ(headerIcon(m.mode), m.icon);
        EXPECT_EQ(startButtonText(m.mode), QStringLiteral("Start ") + m.name);
        EXPECT_EQ(sheetTitle(m.mode, QStringLiteral("Drive2 (4)")), m.name + QStringLiteral(u" – Drive2 (4)"));
        for (int g = 0; g < 7; ++g)
            EXPECT_EQ(estimatedDuration(m.mode, generations[g]), QString::fromUtf16(m.durations[g])) << m.name.toStdString() << " " << g;
    }
}

TEST(DriveTestSheetRules, StartAndConfirmation)
{
    const TapeStatus statuses[] = {TapeStatus::loaded(QStringLiteral("KZ0001L9")), TapeStatus::loaded(), TapeStatus::empty(),
                                   TapeStatus::loading(), TapeStatus::characterising(), TapeStatus::unknown(),
                                   TapeStatus::mounted(kMount)};
    for (const TapeStatus &status : statuses) {
        const bool mounted = status.kind() == TapeStatus::Kind::mounted;
        EXPECT_EQ(togglesLocked(status), mounted);
        for (bool confirmed : {false, true})
            for (CS state : {CS::notApplicable, CS::ready, CS::inProgress, CS::unknown})
                EXPECT_EQ(canStart(status, confirmed, state), !mounted && confirmed && state != CS::inProgress)
                    << status.displayText().toStdString() << confirmed << int(state);
    }
    // The question and where it starts: LTO-9 only (not LTO-10).
    const struct {
        G generation;
        CS initial;
    } generations[] = {{LTOGeneration::lto5, CS::notApplicable}, {LTOGeneration::lto8, CS::notApplicable},
                       {LTOGeneration::lto9, CS::unknown},        {LTOGeneration::lto10, CS::notApplicable},
                       {std::nullopt, CS::notApplicable}};
    for (const auto &g : generations) {
        EXPECT_EQ(initialCharacterisationState(g.generation), g.initial);
        EXPECT_EQ(asksCharacterisation(g.generation), g.initial == CS::unknown);
    }
    // Ask before wiping and show the badge only for a kept flag on a detected tape.
    for (bool flag : {false, true})
        for (bool detected : {false, true}) {
            EXPECT_EQ(asksWipeConfirmation(flag, detected), flag && detected);
            EXPECT_EQ(showsAutoDetectedBadge(flag, detected), flag && detected);
        }
}

TEST(DriveTestSheetRules, NoticesAndTexts)
{
    const auto titles = [](const QList<Notice> &notices) {
        QStringList t;
        for (const Notice &n : notices)
            t << n.title;
        return t;
    };
    const QString erase = QStringLiteral("ALL DATA ON THIS TAPE WILL BE PERMANENTLY ERASED");
    EXPECT_EQ(titles(tapeWarnings(TapeStatus::empty(), DriveTestMode::runTest)),
              (QStringList{QStringLiteral("No Tape Inserted"), erase}));
    EXPECT_EQ(titles(tapeWarnings(TapeStatus::loaded(), DriveTestMode::runTest)), QStringList{erase});
    const QList<Notice> mounted = tapeWarnings(TapeStatus::mounted(kMount), DriveTestMode::headFaultSequence);
    ASSERT_EQ(titles(mounted), (QStringList{QStringLiteral("Tape Currently Mounted"), erase}));
    EXPECT_EQ(mounted[0].tone, Tone::orange);
    EXPECT_EQ(mounted[0].message, QStringLiteral("Please unmount the tape before running Head Fault Diagnostics."));
    EXPECT_EQ(mounted[1].tone, Tone::red);

    EXPECT_FALSE(characterisationAdvice(CS::ready));
    EXPECT_FALSE(characterisationAdvice(CS::notApplicable));
    ASSERT_TRUE(characterisationAdvice(CS::inProgress));
    EXPECT_EQ(characterisationAdvice(CS::inProgress)->title, QStringLiteral("Characterisation In Progress"));
    EXPECT_EQ(characterisationAdvice(CS::inProgress)->tone, Tone::red);
    EXPECT_EQ(characterisationAdvice(CS::inProgress)->icon, QStringLiteral("hourglass"));
    EXPECT_EQ(characterisationAdvice(CS::unknown)->title, QStringLiteral("Check the Drive Display"));
    EXPECT_EQ(characterisationAdvice(CS::unknown)->tone, Tone::orange);
    EXPECT_EQ(characterisationAdvice(CS::unknown)->icon, QStringLiteral("questionmark.circle.fill"));

    const QList<CharacterisationOption> options = characterisationOptions();
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[0].value, CS::ready);
    EXPECT_EQ(options[0].title, QStringLiteral(u"Ready \u2014 not showing 'c'"));
    EXPECT_EQ(options[0].subtitle, QStringLiteral("The drive is ready for testing."));
    EXPECT_EQ(options[1].value, CS::inProgress);
    EXPECT_EQ(options[1].title, QStringLiteral(u"Showing 'c' \u2014 characterisation in progress"));
    EXPECT_FALSE(options[1].subtitle);
    EXPECT_EQ(options[2].value, CS::unknown);
    EXPECT_EQ(options[2].title, QStringLiteral("I'm not sure"));

    const QString note = QStringLiteral("The LTFS partition will be removed before testing begins. All tape data will be "
                                        "erased.");
    EXPECT_EQ(partitionNote(LTOGeneration::lto8), note);
    EXPECT_EQ(partitionNote(LTOGeneration::lto10), note);
    EXPECT_EQ(partitionNote(LTOGeneration::lto9),
              note + QStringLiteral(" For LTO-9, this will trigger re-characterisation (up to 2 hours). You will be "
                                    "notified to wait before the test proceeds."));

    EXPECT_EQ(wipeAlertTitle(), QStringLiteral("Wipe LTFS Data and Run Test?"));
    const QString tail = QStringLiteral(" begins. All existing tape content will be permanently erased.\n\n"
                                        "The tape can be reformatted with LTFS after testing completes.");
    EXPECT_EQ(wipeAlertMessage(QStringLiteral("KZ0001L9"), DriveTestMode::fullWrite),
              QStringLiteral("Tape \"KZ0001L9\" will have its LTFS partition removed before Full Write") + tail);
    for (const std::optional<QString> &none : {std::optional<QString>(), std::optional<QString>(QString())})
        EXPECT_EQ(wipeAlertMessage(none, DriveTestMode::hostValidation),
                  QStringLiteral("Tape \"unknown\" will have its LTFS partition removed before Host Validation") + tail);
}

// A misspelt symbol would leave an empty space in the sheet.
TEST(DriveTestSheetRules, EverySymbolIsBundled)
{
    QStringList symbols{QStringLiteral("clock.fill"), QStringLiteral("cpu"), QStringLiteral("info.circle.fill"),
                        QStringLiteral("largecircle.fill.circle"), QStringLiteral("circle")};
    for (DriveTestMode mode : {DriveTestMode::hostValidation, DriveTestMode::runTest, DriveTestMode::fullWrite,
                               DriveTestMode::headFaultSequence}) {
        symbols << headerIcon(mode);
        for (const TapeStatus &status : {TapeStatus::empty(), TapeStatus::mounted(kMount)})
            for (const Notice &notice : tapeWarnings(status, mode))
                symbols << notice.icon;
    }
    for (CS state : {CS::inProgress, CS::unknown})
        symbols << characterisationAdvice(state)->icon;
    for (const QString &symbol : symbols)
        EXPECT_TRUE(kit::hasIcon(symbol)) << symbol.toStdString();
}

// Each mode on a drive of its own kind, clicked through from opening to the run.
TEST(DriveTestSheet, ClickThroughEachMode)
{
    const struct {
        const char *screen;
        DriveTestMode mode;
        G generation;
        bool labelled;  // a loaded tape with a volume label: detected as LTFS-formatted
        QString duration;
        bool question;
    } cases[] = {
        {"drive_test_sheet_host_validation", DriveTestMode::hostValidation, LTOGeneration::lto9, true,
         QStringLiteral(u"Test Duration: 30–40 minutes"), true},
        {"drive_test_sheet_run_test", DriveTestMode::runTest, LTOGeneration::lto8, false,
         QStringLiteral(u"Test Duration: 20–25 minutes"), false},
        {"drive_test_sheet_full_write", DriveTestMode::fullWrite, LTOGeneration::lto10, true,
         QStringLiteral("Test Duration: ~22 hours"), false},
        {"drive_test_sheet_head_fault", DriveTestMode::headFaultSequence, std::nullopt, false,
         QStringLiteral(u"Test Duration: 30–40 minutes"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        SheetFixture f(c.generation);
        if (!c.labelled)
            f.drive->setVolumeLabel(std::nullopt);
        HostValidationSheet *sheet = f.open(c.mode);
        const QString name = testName(c.mode);
        EXPECT_EQ(text(sheet, QStringLiteral("sheet.title")), name + QStringLiteral(u" – Drive1 (3)"));
        EXPECT_TRUE(sheet->findChild<QLabel *>(QStringLiteral("symbol.") + headerIcon(c.mode)));
        EXPECT_EQ(text(sheet, QStringLiteral("testSheet.serial")), QStringLiteral("10WT019000"));
        EXPECT_EQ(text(sheet, QStringLiteral("testSheet.firmware")), QStringLiteral("S9A1"));
        EXPECT_EQ(text(sheet, QStringLiteral("testSheet.status")), QStringLiteral("Loaded: KZ0001L9"));
        EXPECT_EQ(text(sheet, QStringLiteral("testSheet.duration")), c.duration);
        EXPECT_EQ(shown(sheet, QStringLiteral("testSheet.characterisationGroup")), c.question);
        EXPECT_EQ(markedAnswer(sheet), c.question ? QStringLiteral("unknown") : QString());
        QStringList notices{QStringLiteral("ALL DATA ON THIS TAPE WILL BE PERMANENTLY ERASED")};
        if (c.question)
            notices << QStringLiteral("Check the Drive Display");
        EXPECT_EQ(noticeTitles(sheet), notices);
        // The partition toggle starts from the detection, with its badge and note.
        auto *partition = part<QCheckBox>(sheet, QStringLiteral("testSheet.partitionToggle"));
        EXPECT_EQ(partition->isChecked(), c.labelled);
        EXPECT_EQ(shown(sheet, QStringLiteral("testSheet.autoDetectedBadge")), c.labelled);
        EXPECT_EQ(shown(sheet, QStringLiteral("testSheet.partitionNote")), c.labelled);
        auto *startButton = part<QPushButton>(sheet, QStringLiteral("testSheet.start"));
        EXPECT_EQ(startButton->text(), QStringLiteral("Start ") + name);
        EXPECT_FALSE(startButton->isEnabled());

        click(sheet, QStringLiteral("testSheet.eraseToggle"));
        EXPECT_TRUE(startButton->isEnabled());
        saveSheet(sheet, QLatin1String(c.screen));
        startButton->click();
        settle();
        if (c.labelled) {
            // A detected tape: the wipe confirmation first, naming the tape.
            ASSERT_TRUE(sheet->wipeConfirmation());
            EXPECT_EQ(sheet->wipeConfirmation()->message(), wipeAlertMessage(QStringLiteral("KZ0001L9"), c.mode));
            QPushButton *wipe = nullptr;
            for (QPushButton *b : sheet->wipeConfirmation()->pushButtons())
                if (b->text() == QStringLiteral("Wipe and Start"))
                    wipe = b;
            ASSERT_TRUE(wipe);
            wipe->click();
        }
        // The sheet closes first; the run starts afterwards with the flag.
        ASSERT_TRUE(waitUntil([&] { return !f.runs.isEmpty(); }));
        EXPECT_EQ(f.runs, (QList<QPair<bool, bool>>{{c.labelled, false}}));
        EXPECT_TRUE(!f.sheet || f.sheet->isHidden());
    }
}

// The LTO-9 question: every answer in any order, its advice and its hold on Start.
TEST(DriveTestSheet, CharacterisationQuestionPath)
{
    SheetFixture f(LTOGeneration::lto9);
    HostValidationSheet *sheet = f.open(DriveTestMode::fullWrite);
    auto *startButton = part<QPushButton>(sheet, QStringLiteral("testSheet.start"));
    EXPECT_EQ(sheet->characterisationState(), CS::unknown);
    EXPECT_EQ(text(sheet, QStringLiteral("testSheet.duration")), QStringLiteral("Test Duration: ~18 hours"));
    EXPECT_TRUE(text(sheet, QStringLiteral("testSheet.partitionNote")).endsWith(
        QStringLiteral("You will be notified to wait before the test proceeds.")));
    click(sheet, QStringLiteral("testSheet.eraseToggle"));
    EXPECT_TRUE(startButton->isEnabled());

    const struct {
        const char *answer;
        CS state;
        QString advice;  // empty: none
        bool start;
        const char *screen;
    } steps[] = {
        {"inProgress", CS::inProgress, QStringLiteral("Characterisation In Progress"), false,
         "drive_test_sheet_lto9_characterising"},
        {"ready", CS::ready, QString(), true, "drive_test_sheet_lto9_ready"},
        {"unknown", CS::unknown, QStringLiteral("Check the Drive Display"), true, nullptr},
        {"inProgress", CS::inProgress, QStringLiteral("Characterisation In Progress"), false, nullptr},
        {"unknown", CS::unknown, QStringLiteral("Check the Drive Display"), true, nullptr},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.answer);
        click(sheet, QStringLiteral("testSheet.answer.") + QLatin1String(s.answer));
        EXPECT_EQ(sheet->characterisationState(), s.state);
        EXPECT_EQ(markedAnswer(sheet), QLatin1String(s.answer));
        QStringList notices{QStringLiteral("ALL DATA ON THIS TAPE WILL BE PERMANENTLY ERASED")};
        if (!s.advice.isEmpty())
            notices << s.advice;
        EXPECT_EQ(noticeTitles(sheet), notices);
        EXPECT_EQ(startButton->isEnabled(), s.start);
        if (s.screen)
            saveSheet(sheet, QLatin1String(s.screen));
    }
    // The radio marks follow the answer.
    auto *unknownRow = part<QWidget>(sheet, QStringLiteral("testSheet.answer.unknown"));
    EXPECT_EQ(unknownRow->findChild<QLabel *>(QStringLiteral("radioMark"))->property("symbol").toString(),
              QStringLiteral("largecircle.fill.circle"));
    EXPECT_EQ(part<QWidget>(sheet, QStringLiteral("testSheet.answer.ready"))
                  ->findChild<QLabel *>(QStringLiteral("radioMark"))
                  ->property("symbol")
                  .toString(),
              QStringLiteral("circle"));

    // While characterising, neither Return nor a direct call starts the run.
    click(sheet, QStringLiteral("testSheet.answer.inProgress"));
    sheet->start();
    settle();
    EXPECT_TRUE(f.runs.isEmpty());
    EXPECT_FALSE(sheet->wipeConfirmation());

    // A new sheet starts again from "I'm not sure".
    delete f.sheet.data();
    EXPECT_EQ(f.open(DriveTestMode::runTest)->characterisationState(), CS::unknown);
}

// A mounted tape locks the sheet, live, both ways; no tape warns but lets the
// run ask for one.
TEST(DriveTestSheet, FollowsTheTapeLive)
{
    SheetFixture f(LTOGeneration::lto8);
    f.drive->setTapeStatus(TapeStatus::mounted(kMount));
    HostValidationSheet *sheet = f.open(DriveTestMode::hostValidation);
    auto *startButton = part<QPushButton>(sheet, QStringLiteral("testSheet.start"));
    auto *erase = part<QCheckBox>(sheet, QStringLiteral("testSheet.eraseToggle"));
    auto *partition = part<QCheckBox>(sheet, QStringLiteral("testSheet.partitionToggle"));
    EXPECT_EQ(noticeTitles(sheet), (QStringList{QStringLiteral("Tape Currently Mounted"),
                                               QStringLiteral("ALL DATA ON THIS TAPE WILL BE PERMANENTLY ERASED")}));
    EXPECT_EQ(text(sheet, QStringLiteral("testSheet.status")), QStringLiteral("Mounted: ARCHIVE"));
    EXPECT_FALSE(erase->isEnabled());
    EXPECT_FALSE(partition->isEnabled());
    EXPECT_FALSE(partition->isChecked());  // mounted is not "detected": no badge
    EXPECT_FALSE(shown(sheet, QStringLiteral("testSheet.autoDetectedBadge")));
    sheet->setDataEraseConfirmed(true);    // acknowledged, still no start
    EXPECT_FALSE(startButton->isEnabled());
    saveSheet(sheet, QStringLiteral("drive_test_sheet_mounted"));
    sheet->start();
    settle();
    EXPECT_TRUE(f.runs.isEmpty());

    // Unmounted while open: Start follows; the partition toggle keeps its start value.
    f.drive->setTapeStatus(TapeStatus::loaded(QStringLiteral("KZ0001L9")));
    settle();
    EXPECT_TRUE(erase->isEnabled() && erase->isChecked());
    EXPECT_TRUE(startButton->isEnabled());
    EXPECT_FALSE(partition->isChecked());
    EXPECT_EQ(noticeTitles(sheet), QStringList{QStringLiteral("ALL DATA ON THIS TAPE WILL BE PERMANENTLY ERASED")});
    f.drive->setTapeStatus(TapeStatus::mounted(kMount));
    settle();
    EXPECT_FALSE(startButton->isEnabled());

    // No tape: the warning above the erasure, the toggle off, Start after the
    // acknowledgement; the drive's name and an em dash for a missing serial.
    f.drive->setTapeStatus(TapeStatus::empty());
    f.drive->setSerialNumber(QString());
    settle();
    EXPECT_EQ(noticeTitles(sheet), (QStringList{QStringLiteral("No Tape Inserted"),
                                               QStringLiteral("ALL DATA ON THIS TAPE WILL BE PERMANENTLY ERASED")}));
    EXPECT_EQ(text(sheet, QStringLiteral("testSheet.serial")), QStringLiteral(u"—"));
    EXPECT_EQ(text(sheet, QStringLiteral("testSheet.status")), QStringLiteral("(empty)"));
    EXPECT_TRUE(startButton->isEnabled());
    saveSheet(sheet, QStringLiteral("drive_test_sheet_no_tape"));
    startButton->click();
    ASSERT_TRUE(waitUntil([&] { return !f.runs.isEmpty(); }));
    EXPECT_EQ(f.runs.first().first, false);
}

// The partition flag: the confirmation names the tape and its Cancel keeps
// every choice; switching the flag off or on for an undetected tape skips it.
TEST(DriveTestSheet, PartitionFlagAndWipeConfirmation)
{
    {
        SheetFixture f(LTOGeneration::lto9);
        HostValidationSheet *sheet = f.open(DriveTestMode::runTest);
        click(sheet, QStringLiteral("testSheet.eraseToggle"));
        click(sheet, QStringLiteral("testSheet.answer.ready"));
        click(sheet, QStringLiteral("testSheet.start"));
        AlertDialog *confirm = sheet->wipeConfirmation();
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->title(), QStringLiteral("Wipe LTFS Data and Run Test?"));
        EXPECT_EQ(confirm->message(),
                  QStringLiteral("Tape \"KZ0001L9\" will have its LTFS partition removed before Run Test begins. All "
                                 "existing tape content will be permanently erased.\n\nThe tape can be reformatted "
                                 "with LTFS after testing completes."));
        saveSheet(sheet, QStringLiteral("drive_test_sheet_wipe_confirmation"), confirm);
        QPushButton *cancel = confirm->pushButtons().value(confirm->cancelIndex());
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
        settle();
        EXPECT_FALSE(sheet->wipeConfirmation());
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(sheet->dataEraseConfirmed() && sheet->tapeIsPartitioned());
        EXPECT_EQ(sheet->characterisationState(), CS::ready);
        EXPECT_TRUE(f.runs.isEmpty());

        // Switched off for the detected tape: no badge, no question, flag false.
        click(sheet, QStringLiteral("testSheet.partitionToggle"));
        EXPECT_FALSE(shown(sheet, QStringLiteral("testSheet.autoDetectedBadge")));
        EXPECT_FALSE(shown(sheet, QStringLiteral("testSheet.partitionNote")));
        click(sheet, QStringLiteral("testSheet.start"));
        EXPECT_TRUE(!f.sheet || !f.sheet->wipeConfirmation());  // started at once: the sheet is gone
        ASSERT_TRUE(waitUntil([&] { return !f.runs.isEmpty(); }));
        EXPECT_EQ(f.runs, (QList<QPair<bool, bool>>{{false, false}}));
    }
    {
        // A tape without a label, switched on by the user: no badge, no question, flag true.
        SheetFixture f(LTOGeneration::lto10);
        f.drive->setVolumeLabel(QString());
        HostValidationSheet *sheet = f.open(DriveTestMode::fullWrite);
        EXPECT_FALSE(sheet->tapeIsPartitioned());
        click(sheet, QStringLiteral("testSheet.partitionToggle"));
        EXPECT_TRUE(sheet->tapeIsPartitioned());
        EXPECT_FALSE(shown(sheet, QStringLiteral("testSheet.autoDetectedBadge")));
        EXPECT_TRUE(shown(sheet, QStringLiteral("testSheet.partitionNote")));
        EXPECT_FALSE(text(sheet, QStringLiteral("testSheet.partitionNote")).contains(QStringLiteral("LTO-9")));
        click(sheet, QStringLiteral("testSheet.eraseToggle"));
        click(sheet, QStringLiteral("testSheet.start"));
        EXPECT_FALSE(f.sheet && f.sheet->wipeConfirmation());
        ASSERT_TRUE(waitUntil([&] { return !f.runs.isEmpty(); }));
        EXPECT_EQ(f.runs, (QList<QPair<bool, bool>>{{true, false}}));
    }
    {
        // Cancel closes the sheet and starts nothing.
        SheetFixture f(LTOGeneration::lto9);
        HostValidationSheet *sheet = f.open(DriveTestMode::hostValidation);
        click(sheet, QStringLiteral("testSheet.eraseToggle"));
        click(sheet, QStringLiteral("testSheet.cancel"));
        EXPECT_TRUE(!f.sheet || f.sheet->isHidden());
        settle();
        EXPECT_TRUE(f.runs.isEmpty());
    }
}

