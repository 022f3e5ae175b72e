// The format sheet, the check and repair sheet and the LTFS settings page,
// offscreen; each is also rendered to build/screens/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVariantAnimation>
#include <functional>

#include "operations/check_repair_sheet.h"
#include "operations/format_tape_sheet.h"
#include "operations_test_support.h"
#include "support/screens.h"
#include "ui/kit/motion.h"
#include "ui/kit/palette.h"
#include "ui/kit/widgets.h"
#include "ui/panel_widgets.h"

using namespace korvane;
using korvane::test::waitUntil;
using test::SimController;
using Phase = CheckRepairPhase;

namespace {

// Shows the widget and runs pending events first, so layout and style changes are applied before
// the shared capture.
void saveScreen(QWidget *widget, const QString &name)
{
    widget->show();
    QCoreApplication::processEvents();
    test::saveScreen(widget, name);
}

template <typename T>
T *child(QWidget *root, const QString &name)
{
    // Searches the whole subtree by object name and returns null when absent. Most callers
    // dereference the result directly.
    return root->findChild<T *>(name);
}

QStringList buttonTexts(QWidget *sheet)
{
    QStringList texts;
    for (QPushButton *b : sheet->findChildren<QPushButton *>())
        if (b->objectName().startsWith(QLatin1String("checkRepair.")) && !b->isHidden() && b->window() == sheet)
            texts << b->text();
    return texts;
}

TEST(FormatSheetRules, NamesSerialsAndDefaults)
{
    using namespace formatsheet;
    const struct {
        QString name;
        std::optional<QString> error;
    } names[] = {
        {QString(), QStringLiteral("Volume name is required.")},
        {QStringLiteral("TAPE01"), std::nullopt},
        {QStringLiteral("TAPE-01"), QStringLiteral("Maximum 6 characters.")},
        {QStringLiteral("T_1"), QStringLiteral(u"Only A–Z, 0–9, and hyphen allowed.")},
        {QStringLiteral(u"É"), QStringLiteral(u"Only A–Z, 0–9, and hyphen allowed.")},
        // Six characters as the user sees them, seven code points.
        {QStringLiteral(u"ABCDEE\u0301"), QStringLiteral(u"Only A–Z, 0–9, and hyphen allowed.")},
    };
    // A row with std::nullopt is a valid name. isVolumeNameValid must agree with volumeNameError
    // on every row.
    for (const auto &row : names) {
        EXPECT_EQ(volumeNameError(row.name), row.error) << row.name.toStdString();
        EXPECT_EQ(isVolumeNameValid(row.name), !row.error);
    }
    // The combining accent counts with its base letter, so six are visible. The name still fails
    // on its characters, not its length.
    EXPECT_EQ(visibleLength(QStringLiteral(u"ABCDEE\u0301")), 6);
    // Surrounding spaces, lowercase, all spaces and the empty text pass. An inner space, a hyphen
    // and seven characters fail.
    const struct {
        QString serial;
        bool valid;
    } serials[] = {
        {QStringLiteral(" AB12 "), true},  {QStringLiteral("AB 12"), false}, {QStringLiteral("ABC-12"), false},
        {QStringLiteral("abc"), true},     {QStringLiteral("       "), true}, {QStringLiteral("ABCDEFG"), false},
        {QStringLiteral(u"Ä1ß"), true},    {QString(), true},
    };
    for (const auto &row : serials)
        EXPECT_EQ(isTapeSerialValid(row.serial), row.valid) << row.serial.toStdString();

    // With no volume label, the default name is "TAPE" plus the SCSI target ID (3 gives "TAPE3").
    // The default serial is the last six characters of the drive serial, uppercased.
    IOKitDeviceDiscovery::RawDriveData raw;
    raw.serialNumber = QStringLiteral("10wt-012345");
    raw.scsiTargetID = 3;
    TapeDrive drive(raw);
    EXPECT_EQ(defaultVolumeName(drive), QStringLiteral("TAPE3"));
    EXPECT_EQ(defaultTapeSerial(drive), QStringLiteral("012345"));
    drive.setVolumeLabel(QStringLiteral("abc123l9"));
    // A label "abc123l9" gives its first six characters uppercased. An empty label gives an empty
    // name, not the "TAPE" form.
    EXPECT_EQ(defaultVolumeName(drive), QStringLiteral("ABC123"));
    drive.setVolumeLabel(QString());
    EXPECT_EQ(defaultVolumeName(drive), QString());
    drive.setSerialNumber(QStringLiteral("a1"));
    EXPECT_EQ(defaultTapeSerial(drive), QStringLiteral("A1"));
}

TEST(FormatSheet, ValidatesAsTheUserTypesAndFormatsItsOwnDrive)
{
    SimController c;
    const TapeDriveRef d = c.drive(0);
    d->setVolumeLabel(QStringLiteral("KZ0001L9"));
    c.select(0);
    // Drive index 0 is passed explicitly; the title below shows it as "Drive1 (0)".
    auto *sheet = new FormatTapeSheet(d, 0, *c.manager);
    auto *name = child<QLineEdit>(sheet, QStringLiteral("formatSheet.volumeName"));
    auto *serial = child<QLineEdit>(sheet, QStringLiteral("formatSheet.tapeSerial"));
    auto *button = child<QPushButton>(sheet, QStringLiteral("formatSheet.formatButton"));
    ASSERT_TRUE(name && serial && button);
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("sheet.title"))->text(), QStringLiteral(u"Format Tape — Drive1 (0)"));
    // The label "KZ0001L9" pre-fills "KZ0001". The serial field holds the drive serial's last six
    // characters, uppercased.
    EXPECT_EQ(name->text(), QStringLiteral("KZ0001"));
    EXPECT_EQ(serial->text(), d->serialNumber().right(6).toUpper());
    EXPECT_TRUE(child<QWidget>(sheet, QStringLiteral("formatSheet.ltfsWarning"))->isVisibleTo(sheet));
    EXPECT_TRUE(button->isEnabled());
    saveScreen(sheet, QStringLiteral("format_sheet_valid"));

    // The field uppercases typed text. Seven characters show the counter "7/6" and the length
    // message.
    name->setText(QStringLiteral("tape-01"));
    EXPECT_EQ(name->text(), QStringLiteral("TAPE-01"));
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("formatSheet.volumeNameCounter"))->text(), QStringLiteral("7/6"));
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("formatSheet.volumeNameMessage"))->text(),
              QStringLiteral("Maximum 6 characters."));
    serial->setText(QStringLiteral("AB 12"));
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("formatSheet.tapeSerialMessage"))->text(),
              QStringLiteral("Alphanumeric only, max 6 characters."));
    // The button stays disabled while either field is invalid.
    EXPECT_FALSE(button->isEnabled());
    saveScreen(sheet, QStringLiteral("format_sheet_invalid"));

    // Confirmed: the sheet closes, then this drive is formatted (another
    // drive is selected meanwhile).
    name->setText(QStringLiteral("ARC01"));
    // An empty serial passes isTapeSerialValid, so this pair lets formatting proceed.
    serial->setText(QString());
    // requestFormat only opens the confirmation; nothing is formatted before its button is
    // clicked.
    sheet->requestFormat();
    QMessageBox *confirm = sheet->confirmation();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("Reformat This Tape?"));
    saveScreen(confirm, QStringLiteral("format_sheet_confirmation"));
    // Another drive is selected before confirming, so the format must use the drive the sheet was
    // built with, not the current selection.
    c.select(2);
    child<QPushButton>(confirm, QStringLiteral("formatSheet.confirmButton"))->click();
    EXPECT_FALSE(sheet->isVisible());
    // Formatting runs asynchronously after the sheet hides; the manager's completion options mark
    // its end.
    ASSERT_TRUE(waitUntil([&] { return c.manager->showFormatCompleteOptions(); }));
    EXPECT_EQ(d->ltfsVolumeName(), QStringLiteral("ARC01"));
    EXPECT_TRUE(c.toolCalls().last().contains(QLatin1String("--force")));
    // The sheet was created with new and no parent, so the test deletes it itself.
    delete sheet;
}

TEST(CheckRepairSheet, EveryPhase)
{
    SimController c;
    // Three LTFS generations on the cartridge give the rollback scan rows to list.
    c.env.update("drive0", [](sim::DriveState &s) { s.cartridge->ltfsGeneration = 3; });
    const TapeDriveRef d = c.drive(0);
    d->setVolumeLabel(QStringLiteral("KZ0001L9"));

    // Built with these two extra arguments, the sheet waits in the checking phase with only
    // Cancel. The test starts the check itself here, whereas the three-argument sheets below reach
    // a result unaided.
    auto *sheet = new CheckRepairSheet(d, 0, *c.manager, nullptr, false);
    CheckRepairController *controller = sheet->controller();
    // A fixed clock keeps time-dependent output the same on every run.
    controller->setClock([] { return QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30)); });
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("sheet.title"))->text(), QStringLiteral(u"Check / Repair — Drive1 (0)"));
    EXPECT_EQ(buttonTexts(sheet), (QStringList{QStringLiteral("Cancel")}));
    saveScreen(sheet, QStringLiteral("check_repair_checking"));

    // c.run blocks in QCoro::waitFor until the task ends. processEvents then lets the sheet
    // rebuild its buttons.
    c.run(controller->runConsistencyCheck());
    QCoreApplication::processEvents();
    EXPECT_EQ(buttonTexts(sheet), (QStringList{QStringLiteral("List Rollback Points"), QStringLiteral("Close")}));
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("volumeInfo.Block Size"))->text(), QStringLiteral("524288"));
    saveScreen(sheet, QStringLiteral("check_repair_consistent"));

    // The scanning phase is set directly only so its screen can be rendered; the real scan
    // follows.
    controller->setPhase(Phase::scanning());
    QCoreApplication::processEvents();
    saveScreen(sheet, QStringLiteral("check_repair_scanning"));

    c.run(controller->scanRollbackPoints());
    QCoreApplication::processEvents();
    ASSERT_EQ(controller->phase(), Phase::results());
    // Clicking row 2 selects generation 2. finishAnimations settles the crossfade before the
    // button row and screen are checked.
    child<QAbstractButton>(sheet, QStringLiteral("generationRow.2"))->click();
    QCoreApplication::processEvents();
    kit::finishAnimations(sheet);
    EXPECT_EQ(controller->selectedGeneration(), 2);
    EXPECT_EQ(buttonTexts(sheet), (QStringList{QStringLiteral("Verify Gen 2"), QStringLiteral(u"Rollback to Gen 2…"),
                                               QStringLiteral(u"Full Recovery…"), QStringLiteral("Close")}));
    EXPECT_TRUE(child<QWidget>(sheet, QStringLiteral("actionCard.Rollback to Generation")))
        << controller->uniqueGenerations().size();
    saveScreen(sheet, QStringLiteral("check_repair_results"));
    // The "Initial" badge: a capsule as large as its text, in the middle of
    // its 54 wide column.
    auto *initial = child<kit::CapsuleLabel>(sheet, QStringLiteral("badge.Initial"));
    ASSERT_TRUE(initial);
    // The badge keeps its size hint, is narrower than its 54 wide column and is centred in it
    // horizontally.
    EXPECT_EQ(initial->size(), initial->sizeHint());
    EXPECT_LT(initial->width(), 54);
    EXPECT_EQ(initial->parentWidget()->width(), 54);
    EXPECT_EQ(initial->geometry().center().x(), initial->parentWidget()->rect().center().x());

    // The rollback confirmation: its choice and its cancel.
    child<QPushButton>(sheet, QStringLiteral("checkRepair.rollback"))->click();
    QDialog *confirm = sheet->rollbackConfirmation();
    ASSERT_TRUE(confirm);
    auto *erase = child<QCheckBox>(confirm, QStringLiteral("checkRepair.eraseHistory"));
    // The checkbox updates the controller at once, and the erase warning becomes visible.
    erase->setChecked(true);
    EXPECT_TRUE(controller->eraseHistory());
    EXPECT_TRUE(child<QLabel>(confirm, QStringLiteral("checkRepair.eraseWarning"))->isVisibleTo(confirm));
    saveScreen(confirm, QStringLiteral("check_repair_rollback_confirmation"));
    // Cancelling clears both the erase choice and the confirmation flag.
    child<QPushButton>(confirm, QStringLiteral("checkRepair.rollbackCancel"))->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->eraseHistory());
    EXPECT_FALSE(controller->showRollbackConfirm());

    // While a run is shown, Cancel is the only button.
    controller->setPhase(Phase::running(QStringLiteral(u"Running deep recovery…\nThis may take several minutes.")));
    QCoreApplication::processEvents();
    EXPECT_EQ(buttonTexts(sheet), (QStringList{QStringLiteral("Cancel")})) << buttonTexts(sheet).join(u'|').toStdString();
    saveScreen(sheet, QStringLiteral("check_repair_running"));

    // A real verify of generation 2 ends in the complete phase, which offers only Done.
    c.run(controller->runVerify(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(buttonTexts(sheet), (QStringList{QStringLiteral("Done")}));
    saveScreen(sheet, QStringLiteral("check_repair_complete"));

    // The error phase offers both recoveries; Deep Recovery opens a confirmation that is rejected
    // here.
    controller->setActionLog(QStringLiteral("LTFS16103E Cannot read the index generations of the volume"));
    controller->setPhase(Phase::error(QStringLiteral("ltfsck could not read the tape indexes. The tape may not be "
                                                     "LTFS-formatted, or there may be a hardware issue.")));
    QCoreApplication::processEvents();
    EXPECT_EQ(buttonTexts(sheet),
              (QStringList{QStringLiteral(u"Deep Recovery…"), QStringLiteral(u"Full Recovery…"), QStringLiteral("Done")}));
    saveScreen(sheet, QStringLiteral("check_repair_error"));
    child<QPushButton>(sheet, QStringLiteral("checkRepair.deep"))->click();
    ASSERT_TRUE(sheet->recoveryConfirmation());
    EXPECT_EQ(sheet->recoveryConfirmation()->text(), QStringLiteral("Deep Recovery"));
    sheet->recoveryConfirmation()->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->showDeepRecoveryConfirm());
    // Rejecting leaves the sheet in its error phase.
    EXPECT_EQ(controller->phase().kind, Phase::Kind::error);
    delete sheet;

    // An inconsistent tape offers the recoveries after the check.
    c.env.update("drive0", [](sim::DriveState &s) { s.cartridge->ltfsConsistency = "inconsistent"; });
    sheet = new CheckRepairSheet(d, 0, *c.manager);
    ASSERT_TRUE(waitUntil([&] { return sheet->controller()->phase().kind == Phase::Kind::consistencyResult; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(buttonTexts(sheet), (QStringList{QStringLiteral(u"Deep Recovery…"), QStringLiteral(u"Full Recovery…"),
                                               QStringLiteral("List Rollback Points"), QStringLiteral("Close")}));
    saveScreen(sheet, QStringLiteral("check_repair_inconsistent"));
    delete sheet;
}

// A tape without an LTFS volume (blank, or written by another program): the
// sheet says the tape is not LTFS-formatted and offers only Done, no
// recovery that would write to another program's data.
TEST(CheckRepairSheet, ATapeThatIsNotLTFSFormatted)
{
    SimController c;
    const TapeDriveRef d = c.drive(0);
    // Both a one-partition and a two-partition unformatted cartridge must be reported as not
    // formatted.
    for (const int partitions : {1, 2}) {
        SCOPED_TRACE(partitions);
        c.env.update("drive0", [&](sim::DriveState &s) {
            s.cartridge->ltfsFormatted = false;
            s.cartridge->partitions = partitions;
        });
        // The tool-call count is taken before the sheet exists, so only this iteration's calls are
        // compared.
        const qsizetype calls = c.toolCalls().size();
        auto *sheet = new CheckRepairSheet(d, 0, *c.manager);
        CheckRepairController *controller = sheet->controller();
        ASSERT_TRUE(waitUntil([&] { return controller->phase().kind != Phase::Kind::checkingConsistency; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->phase(), Phase::notFormatted());
        ASSERT_TRUE(child<QWidget>(sheet, QStringLiteral("checkRepair.notFormatted")));
        const QStringList texts = [&] {
            QStringList all;
            for (const QLabel *label : sheet->findChildren<QLabel *>())
                all << label->text();
            return all;
        }();
        EXPECT_TRUE(texts.contains(QStringLiteral("Tape Is Not LTFS-Formatted")));
        EXPECT_FALSE(texts.contains(QStringLiteral("Tape Is Inconsistent")));
        EXPECT_EQ(buttonTexts(sheet), (QStringList{QStringLiteral("Done")}));
        EXPECT_FALSE(controller->showDeepRecoveryConfirm() || controller->showFullRecoveryConfirm());
        // Tool-call lines hold tab-separated arguments. Only ITDT's scan and the plain ltfsck
        // check ran; no recovery followed.
        EXPECT_EQ(c.toolCalls().mid(calls), (QStringList{QStringLiteral("itdt\tscan"), QStringLiteral("ltfsck\t0")}));
        // The drive must not be left marked busy after the check.
        EXPECT_FALSE(d->isBusy());
        // One screen suffices; both partition counts look the same.
        if (partitions == 1)
            saveScreen(sheet, QStringLiteral("check_repair_not_formatted"));
        delete sheet;
    }
}

// A click on a row moves the selection: the rows stay, the clicked one blends
// into the selected look and the one selected before out of it, on the
// ease-in-out curve over 0.15 s; the action row follows at once.
TEST(CheckRepairSheet, AClickOnAGenerationAnimatesTheSelection)
{
    // Animations are switched on for this test, so the row blends actually run instead of jumping
    // to their end.
    kit::AnimationsEnabled on;
    SimController c;
    c.env.update("drive0", [](sim::DriveState &s) { s.cartridge->ltfsGeneration = 3; });
    auto *sheet = new CheckRepairSheet(c.drive(0), 0, *c.manager, nullptr, false);
    sheet->show();
    CheckRepairController *controller = sheet->controller();
    c.run(controller->runConsistencyCheck());
    c.run(controller->scanRollbackPoints());
    QCoreApplication::processEvents();
    ASSERT_EQ(controller->phase(), Phase::results());
    auto *row2 = child<CardButton>(sheet, QStringLiteral("generationRow.2"));
    auto *row3 = child<CardButton>(sheet, QStringLiteral("generationRow.3"));
    ASSERT_TRUE(row2 && row3);
    // Row 3 is selected and settled first, so the click on row 2 moves the selection between two
    // rows.
    row3->click();
    QCoreApplication::processEvents();
    kit::finishAnimations(sheet);

    row2->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->selectedGeneration(), 2);
    // The same pointer proves the rows are kept and restyled rather than rebuilt.
    EXPECT_EQ(child<CardButton>(sheet, QStringLiteral("generationRow.2")), row2);  // not built again
    EXPECT_EQ(buttonTexts(sheet).value(0), QStringLiteral("Verify Gen 2"));
    // Both rows blend: the new one in and the old one out, each 150 ms on the ease-in-out curve.
    for (CardButton *row : {row2, row3}) {
        const QVariantAnimation *blend = row->crossfade().animation();
        ASSERT_TRUE(blend) << row->objectName().toStdString();
        EXPECT_EQ(blend->duration(), 150);
        EXPECT_EQ(blend->easingCurve(), kit::easeInOut());
    }

    kit::finishAnimations(sheet);
    // The selected look is the accent colour at 0.12 opacity for fill and 0.4 for stroke. The
    // unselected row ends fully transparent.
    EXPECT_EQ(row2->shownLook().fill, kit::color(kit::SemanticColor::accent, 0.12));
    EXPECT_EQ(row2->shownLook().stroke, kit::color(kit::SemanticColor::accent, 0.4));
    EXPECT_EQ(row3->shownLook().fill.alpha(), 0);
    EXPECT_EQ(row3->shownLook().stroke.alpha(), 0);

    // The selected row again: the selection goes.
    row2->click();
    QCoreApplication::processEvents();
    kit::finishAnimations(sheet);
    EXPECT_EQ(controller->selectedGeneration(), std::nullopt);
    EXPECT_EQ(row2->shownLook().fill.alpha(), 0);
    delete sheet;
}

// A drive another program holds: the sheet says the drive could not be opened
// and why, offers no recovery, and no run of the sheet goes further than
// ltfsck's open. A drive this application is busy with is refused the same way
// before any ltfsck starts.
TEST(CheckRepairSheet, ADriveItCannotOpen)
{
    SimController c;
    // An inconsistent cartridge, so any repair that reached the tape would show below. The holder
    // keeps the simulated drive open as another program would.
    c.env.update("drive0", [](sim::DriveState &s) { s.cartridge->ltfsConsistency = "inconsistent"; });
    const TapeDriveRef d = c.drive(0);
    auto holder = std::make_unique<test::DriveHolder>(c.env.simDir(), "drive0");
    ASSERT_TRUE(holder->holding());

    auto *sheet = new CheckRepairSheet(d, 0, *c.manager);
    CheckRepairController *controller = sheet->controller();
    ASSERT_TRUE(waitUntil([&] { return controller->phase().kind != Phase::Kind::checkingConsistency; }));
    QCoreApplication::processEvents();
    const QString busy = QStringLiteral("Another program is using the drive (device or resource busy).");
    EXPECT_EQ(controller->phase(), Phase::deviceUnavailable(busy));
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("checkRepair.unavailableTitle"))->text(),
              QStringLiteral("Could Not Open the Drive"));
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("checkRepair.unavailableReason"))->text(), busy);
    EXPECT_EQ(buttonTexts(sheet), (QStringList{QStringLiteral("Done")}));
    // ltfsck's open error appears both in the sheet's action log and in the session log at INFO
    // under [LTFSCK].
    EXPECT_TRUE(controller->actionLog().contains(QStringLiteral("LTFS16011E Cannot open device '0'.")));
    EXPECT_TRUE(c.entries().contains(QStringLiteral("INFO [LTFSCK] LTFS16011E Cannot open device '0'.")));
    saveScreen(sheet, QStringLiteral("check_repair_drive_held"));

    // Every other run of the sheet ends the same way, the listing without a
    // salvage run.
    const auto runs = std::initializer_list<std::function<QCoro::Task<>()>>{
        [&] { return controller->scanRollbackPoints(); }, [&] { return controller->runVerify(2); },
        [&] { return controller->runDeepRecovery(); }, [&] { return controller->runFullRecovery(); }};
    // Each run starts from the results phase, so the unavailable phase afterwards comes from the
    // run itself.
    for (const auto &run : runs) {
        controller->setPhase(Phase::results());
        c.run(run());
        EXPECT_EQ(controller->phase(), Phase::deviceUnavailable(busy));
    }
    // Rollback needs a selected generation, so one is set before it runs.
    controller->setSelectedGeneration(2);
    c.run(controller->runRollback());
    EXPECT_EQ(controller->phase(), Phase::deviceUnavailable(busy));
    // Each run asked ITDT afresh for the drive's number first.
    EXPECT_EQ(c.toolCalls(), (QStringList{"itdt\tscan", "ltfsck\t0", "itdt\tscan", "ltfsck\t-l\t0", "itdt\tscan",
                                          "ltfsck\t-g\t2\t-n\t0", "itdt\tscan", "ltfsck\t-z\t0", "itdt\tscan",
                                          "ltfsck\t-f\t0", "itdt\tscan", "ltfsck\t-g\t2\t-r\t-k\t0"}));
    // Still inconsistent: no run repaired the cartridge.
    EXPECT_EQ(c.env.chassis().load("drive0")->cartridge->ltfsConsistency, "inconsistent");
    delete sheet;
    // The holder is released first, so only the application's own busy mark can block the next
    // sheet.
    holder.reset();

    // The application itself is busy with the drive: no ltfsck at all.
    c.manager->markBusy(0, QStringLiteral("Mounting..."));
    sheet = new CheckRepairSheet(d, 0, *c.manager);
    ASSERT_TRUE(waitUntil([&] { return sheet->controller()->phase().kind != Phase::Kind::checkingConsistency; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->controller()->phase(),
              Phase::deviceUnavailable(
                  QStringLiteral("The drive is busy with another operation of this application (Mounting...).")));
    EXPECT_EQ(buttonTexts(sheet), (QStringList{QStringLiteral("Done")}));
    // Still twelve: the busy drive is refused before even the ITDT scan.
    EXPECT_EQ(c.toolCalls().size(), 12);
    saveScreen(sheet, QStringLiteral("check_repair_drive_busy_here"));
    delete sheet;
    // Undoes the busy mark set above.
    c.manager->clearBusy(0);
}

}  // namespace

#include "operations/ltfs_settings_view.h"

namespace {

TEST(LTFSSettingsPage, ListsInstallationsAndStoresTheChoice)
{
    SimController c;
    LTFSSettingsView page;
    page.resize(520, 380);
    bool refreshed = false;
    // show() starts detection; the refreshed signal marks its end.
    QObject::connect(&page, &LTFSSettingsView::refreshed, [&] { refreshed = true; });
    page.show();
    ASSERT_TRUE(waitUntil([&] { return refreshed; }));
    const QString folder = QString::fromStdString(c.env.toolRoot()) + QStringLiteral("/usr/local/korvaneltfs/bin");
    ASSERT_EQ(page.installations().size(), 1);
    EXPECT_EQ(page.installations().first().path, folder);
    EXPECT_EQ(page.autoDetectedPath(), folder);
    // A missing label reads "(none)", so a failure names the absence instead of crashing.
    const auto label = [&](const QString &name) {
        auto *l = page.findChild<QLabel *>(name);
        return l ? l->text() : QStringLiteral("(none)");
    };
    // A row counts as checked through its ".mark" label's "checked" property.
    const auto checked = [&](const QString &row) {
        auto *l = page.findChild<QLabel *>(row + QStringLiteral(".mark"));
        return l && l->property("checked").toBool();
    };
    EXPECT_EQ(label(QStringLiteral("ltfsSettings.installation0.title")), QStringLiteral("KorvaneLTFS"));
    // The detail line is the version, a dash and the installation folder.
    EXPECT_EQ(label(QStringLiteral("ltfsSettings.installation0.detail")),
              QStringLiteral(u"v2.4.8.1  —  ") + folder);
    EXPECT_EQ(label(QStringLiteral("ltfsSettings.auto.detail")), QStringLiteral("Currently resolves to: ") + folder);
    EXPECT_EQ(label(QStringLiteral("ltfsSettings.active")), QStringLiteral("KorvaneLTFS v2.4.8.1"));
    EXPECT_TRUE(checked(QStringLiteral("ltfsSettings.auto")));
    EXPECT_FALSE(checked(QStringLiteral("ltfsSettings.installation0")));
    saveScreen(&page, QStringLiteral("ltfs_settings_page"));

    // Picking the installation stores it; the automatic row loses its mark.
    QWidget *row = page.findChild<QWidget *>(QStringLiteral("ltfsSettings.installation0"));
    ASSERT_TRUE(row);
    // Despite its name, the event is a button release at (5, 5), sent straight to the row, and the
    // release is what picks it.
    QMouseEvent press(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(row, &press);
    EXPECT_EQ(page.selectedPath(), folder);
    EXPECT_TRUE(checked(QStringLiteral("ltfsSettings.installation0")));
    EXPECT_FALSE(checked(QStringLiteral("ltfsSettings.auto")));
    saveScreen(&page, QStringLiteral("ltfs_settings_page_chosen"));

    // A folder that lost a tool: no row checked, the detected one is active;
    // the automatic resolution never clears the stored choice.
    page.setSelectedPath(c.base + QStringLiteral("/nowhere"));
    c.run(page.refresh());
    EXPECT_EQ(page.selectedPath(), c.base + QStringLiteral("/nowhere"));
    EXPECT_FALSE(checked(QStringLiteral("ltfsSettings.installation0")));
    EXPECT_FALSE(checked(QStringLiteral("ltfsSettings.auto")));
    EXPECT_EQ(label(QStringLiteral("ltfsSettings.activeFolder")), u'(' + folder + u')');
    // installationName names folders by path; a folder it does not recognise is "Custom".
    EXPECT_EQ(LTFSSettingsView::installationName(QStringLiteral("/usr/local/bin")), QStringLiteral("Standard (IBM/YoLTO)"));
    EXPECT_EQ(LTFSSettingsView::installationName(QStringLiteral("/opt/ltfs")), QStringLiteral("Custom"));
}

}  // namespace
