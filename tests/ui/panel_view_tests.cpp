// The drive and tape panels offscreen: the drive list's order and selection,
// the chooser, the metric cards and their strips, the cartridge memory panel
// and the drive information sheet, and how they move between two states;
// renderings of each (and of frames halfway) under build/screens/.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

#include "sim/state.h"
#include "ui/content_view.h"
#include "ui/contextual_action_panel.h"
#include "ui/drive_info_sheet.h"
#include "ui/drive_list_panel.h"
#include "ui/kit/change_watcher.h"
#include "ui/kit/motion.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/main_window.h"
#include "ui/mam_panel.h"
#include "ui/metric_panels.h"
#include "ui/volume_space_monitor.h"
#include "ui/window_hooks.h"
#include "panel_test_support.h"
#include "ui_test_support.h"

using namespace korvane::test;
using TM = TapeMetricPanelValues::MediaMetric;
using DM = DriveMetricPanelValues::DriveMetric;

namespace {

// A loaded LTO-9 cartridge with everything read: health pages and memory.
void loadLTO9(TapeDrive &d)
{
    d.setTapeStatus(TapeStatus::loaded(QStringLiteral("KZ0042L9")));
    d.setVolumeLabel(QStringLiteral("KZ0042L9"));
    d.setLtfsVolumeName(QStringLiteral("ARCHIVE_2026"));
    d.setConnectionProtocol(ConnectionProtocol::sas);
    d.setSasConnectivity(SASConnectivityInfo{1, QStringLiteral("ATTO ExpressSAS H1280"), QStringLiteral("H1280"),
                                             QStringLiteral("500108600021B2C0"), QStringLiteral("5000E11156A4E902")});
    d.setHbtlAddress(QStringLiteral("2:0:3:0"));
    d.setDrivePartNumber(QStringLiteral("38L7468"));
    d.setDriveEC(QStringLiteral("M11231"));
    d.setDriveMfgDate(QStringLiteral("03152021"));
    // upToDate is given the drive's own revision, so the check agrees with whatever firmware
    // revision makeDrive gave this drive.
    d.setFirmwareCheckStatus(FirmwareCheckStatus::upToDate(d.firmwareRevision()));
    DriveHealthData h;
    h.temperatureCelsius = 41;
    h.referenceTemperatureCelsius = 60;
    h.relativeHumidityPercent = 38;
    h.tempLifetimeMax = 52;
    h.tempLifetimeMin = 18;
    h.powerOnHours = 1000;
    h.loadCount = 812;
    h.lifetimePowerCycles = 96;
    h.lifetimePowerOnSeconds = 3'600'000;
    h.sessionPowerOnSeconds = 9000;
    h.driveLifetimeMBWritten = 152'400'000;
    h.driveLifetimeMBRead = 98'100'000;
    h.driveLifetimeMotionMeters = 1'500'000;
    h.mediaOptimisationStatus = MediaOptimisationStatus::notNeeded;
    // 4,500,000 of 18,000,000 native MB used is a quarter, the same share the cartridge memory's
    // remaining and maximum figures below give.
    h.totalNativeCapacityMB = 18'000'000;
    h.usedNativeCapacityMB = 4'500'000;
    h.lifetimeMBWritten = 31'000'000;
    h.lifetimeCleaningOps = 14;
    h.mountsSinceClean = 37;
    h.mbWrittenSinceClean = 2'500'000;
    h.lifetimeWriteRetries = 12;
    h.lifetimeReadRetries = 3;
    h.hostRecoveriesPort0 = 0;
    h.mfgSerialNumber = QStringLiteral("10WT000001");
    h.librarySerialNumber = QStringLiteral("10WT000001");
    h.openDataReaders = 0;
    h.openDataWriters = 0;
    d.setHealthData(h);
    MAMAttributes m;
    // 12,874,752 is exactly three quarters of 17,166,336, the "75%" of the Remaining card and the
    // memory summary; counted in units of 2^20 bytes the two come to about 13.50 and 18.00 × 10^12
    // bytes, the figures of the capacity line.
    m.remainingCapacityGB = 12'874'752;
    m.maximumCapacityGB = 17'166'336;
    // This count of 52, not the drive's 812 loads above, is what the Loads card and the summary's
    // "Load #52" show.
    m.loadCount = 52;
    m.formattedDensityCode = 0x60;
    m.initCount = 3;
    m.volumeChangeRef = 0x2F;
    m.lastLoadDriveSerial = QStringLiteral("IBM     10WT000001");
    // 31,000,000 divided by 2^20 is 29.56, the "29.6 TB" of the Throughput card; the read total of
    // 12,000,000 does not enter that figure.
    m.lifetimeMBWritten = 31'000'000;
    m.lifetimeMBRead = 12'000'000;
    m.manufacturer = QStringLiteral("FUJIFILM");
    m.mediumSerial = QStringLiteral("CQ1234ABCD");
    m.mediumDensityCode = 0x60;
    m.manufactureDate = QStringLiteral("20210305");
    m.mamCapacityBytes = 16384;
    m.mediumType = 0;
    m.appName = QStringLiteral("LTFS");
    m.appVersion = QStringLiteral("2.4.5.1");
    m.userLabel = QStringLiteral("ARCHIVE_2026");
    m.dateTimeLastWritten = QStringLiteral("202612011830");
    m.barcode = QStringLiteral("KZ0042L9");
    // This is the value the memory group's summary shows as "EOD: Valid".
    m.eodValidity = 1;
    // 412,000 meters is the "412.0km" of the Motion card.
    m.tapeMotionMeters = 412'000;
    m.mediumOptimizationVersion = 1;
    d.setMamData(m);
}

// No cartridge; the drive's own health pages only.
void emptyDrive(TapeDrive &d)
{
    // With no cartridge memory set, this drive's tape cards are expected disabled and its tape
    // Health card to read "-".
    d.setTapeStatus(TapeStatus::empty());
    d.setConnectionProtocol(ConnectionProtocol::thunderbolt);
    DriveHealthData h;
    h.temperatureCelsius = 33;
    h.powerOnHours = 20;
    h.loadCount = 7;
    h.lifetimePowerCycles = 4;
    h.driveLifetimeMBWritten = 1500;
    h.driveLifetimeMBRead = 999;
    d.setHealthData(h);
}

// A loaded tape in a drive with an open data reader and active TapeAlert flags.
void headFault(TapeDrive &d)
{
    // Loaded, but with no volume name and no identity fields set, unlike loadLTO9.
    d.setTapeStatus(TapeStatus::loaded(QStringLiteral("KZ0007L8")));
    d.setVolumeLabel(QStringLiteral("KZ0007L8"));
    // An update is reported as available here, where loadLTO9 reports the firmware up to date.
    d.setFirmwareCheckStatus(FirmwareCheckStatus::updateAvailable(d.firmwareRevision(), QStringLiteral("Q4G2"), {}));
    DriveHealthData h;
    // 57 against a reference of 60 is the "57°C" the Temperature strip shows for this drive.
    h.temperatureCelsius = 57;
    h.referenceTemperatureCelsius = 60;
    h.powerOnHours = 20'000;
    h.loadCount = 9120;
    h.lifetimePowerCycles = 310;
    h.driveLifetimeMBWritten = 880'000'000;
    h.driveLifetimeMBRead = 610'000'000;
    // Open and shorted readers, uncorrected errors and cleaningRequired go with a drive Health
    // card of "Attention" on a red badge and a Cleaning card of "Clean now".
    h.openDataReaders = 2;
    h.shortedServoReaders = 1;
    h.openDataWriters = 0;
    h.writeErrorsUncorrected = 3;
    h.lifetimeReadRetries = 601;
    h.lifetimeUnrecoveredReadErrors = 11;
    h.readServoPermsOutbound = 2;
    h.readServoPermsInbound = 1;
    // Write perms 2 and temps 15, read temps 4 and read perms left at zero give the Errors section
    // summary "Write 2/15 · Read 0/4 (perms/temps)".
    h.driveLifetimeWritePerms = 2;
    h.driveLifetimeWriteTemps = 15;
    h.driveLifetimeReadTemps = 4;
    h.cleaningRequired = true;
    h.hostRecoveriesPort1 = 5;
    h.volumeWriteServoErrors = 4;
    h.volumeWriteServoPerms = 1;  // the longest label of the tape rows
    h.tapeAlertFlags = {TapeAlertFlag(4), TapeAlertFlag(20), TapeAlertFlag(30), TapeAlertFlag(39)};
    d.setHealthData(h);
    MAMAttributes m;
    // Only a few memory fields are set; the rest keep the defaults of MAMAttributes.
    m.loadCount = 1450;
    m.eodValidity = 3;
    m.manufacturer = QStringLiteral("SONY");
    m.maximumCapacityGB = 11'444'224;
    m.remainingCapacityGB = 512;
    d.setMamData(m);
}

// Three drives discovered as lower, top and unset (indexes 0, 1, 2).
TapeDriveList threeDrives()
{
    // makeDrive takes a serial number, a discovery index and, for the last two, a product
    // identification; the first keeps the helper's default.
    TapeDriveList drives{makeDrive(QStringLiteral("10WT000001"), 0),
                         makeDrive(QStringLiteral("10WT000002"), 1, QStringLiteral("ULTRIUM-HH8")),
                         makeDrive(QStringLiteral("10WT000003"), 2, QStringLiteral("ULTRIUM-TD8"))};
    // Drive 2 stays unset, so the list sorts the three as top (1), unset (2), lower (0).
    drives[0]->setPosition(DrivePosition::lower);
    drives[1]->setPosition(DrivePosition::top);
    loadLTO9(*drives[0]);
    emptyDrive(*drives[1]);
    headFault(*drives[2]);
    return drives;
}

// Reads each card's discovery index in display order, so a sort can be compared against a plain
// list of integers.
QList<int> cardIndexes(const DriveListPanel &panel)
{
    QList<int> indexes;
    for (const DriveCardView *card : panel.cards())
        indexes << card->index();
    return indexes;
}

// Just the row labels of a strip, in order, to compare a strip's shape without its values.
QStringList labels(const PanelRows &rows)
{
    QStringList list;
    for (const PanelRow &r : rows)
        list << r.label;
    return list;
}

}  // namespace

TEST(DriveListView, OrderCountSelectionAndPlaceholder)
{
    // The controller's manager is the model every panel here reads and writes.
    Controller c;
    DriveListPanel panel(*c.manager);
    panel.resize(240, 900);
    panel.show();
    settle();
    // Page 0 of the stack is the placeholder and page 1 the card list; the count badge stays
    // hidden while there are no drives.
    EXPECT_EQ(panel.findChild<QStackedWidget *>()->currentIndex(), 0);  // "No drives found"
    EXPECT_FALSE(panel.findChild<QWidget *>(QStringLiteral("driveList.countBadge"))->isVisibleTo(&panel));

    // Three drives turn the stack to the list and set the count to "3".
    c.manager->setDrives(threeDrives());
    settle();
    EXPECT_EQ(panel.findChild<QStackedWidget *>()->currentIndex(), 1);
    EXPECT_EQ(panel.findChild<QLabel *>(QStringLiteral("driveList.count"))->text(), "3");
    // Listed top, unset, lower; each card keeps its discovery index.
    EXPECT_EQ(cardIndexes(panel), (QList<int>{1, 2, 0}));
    for (const DriveCardView *card : panel.cards())
        EXPECT_FALSE(card->isSelected());

    // The first card in display order is the top drive, discovery index 1.
    DriveCardView *top = panel.cards().first();
    // The point (20, 10) lies near the card's top left corner; the click goes to the manager, and
    // the card shows the selection only after the refresh.
    QTest::mouseClick(top, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(c.manager->selectedDriveIndex(), 1);
    settle();
    EXPECT_TRUE(top->isSelected());
    // A selected card shows a details button in place of its status dot.
    auto *details = top->findChild<QToolButton *>(QStringLiteral("card.detailsButton"));
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->isVisibleTo(top));
    EXPECT_FALSE(top->findChild<QWidget *>(QStringLiteral("card.statusDot"))->isVisibleTo(top));
    // A second click on the selected card leaves it selected rather than toggling it off.
    QTest::mouseClick(top, Qt::LeftButton, {}, QPoint(20, 10));  // again: still selected
    EXPECT_EQ(c.manager->selectedDriveIndex(), 1);

    // A busy drive shows its label and spinner instead of the dot or button.
    c.manager->markBusy(1, QStringLiteral("Loading..."));
    // The busy mark reaches the card through the refresh; clearBusy afterwards brings back the
    // normal view before the rendering.
    settle();
    EXPECT_EQ(top->findChild<QLabel *>(QStringLiteral("card.busyLabel"))->text(), "Loading...");
    EXPECT_TRUE(top->findChild<QWidget *>(QStringLiteral("card.spinner"))->isVisibleTo(top));
    EXPECT_FALSE(details->isVisibleTo(top));
    c.manager->clearBusy(1);
    settle();
    saveScreen(&panel, QStringLiteral("drive_list"));

    // Text from a drive is shown as it is, never read as markup.
    c.manager->drives()[1]->setSerialNumber(QStringLiteral("<b>10WT</b>"));
    // A changed serial number reaches the card without a new list being published.
    settle();
    // Each row is a widget named "row." plus its label holding a QLabel named "value"; plain text
    // keeps the tags as characters.
    auto *serial = top->findChild<QWidget *>(QStringLiteral("row.S/N"))->findChild<QLabel *>(QStringLiteral("value"));
    EXPECT_EQ(serial->textFormat(), Qt::PlainText);
    EXPECT_EQ(serial->text(), "<b>10WT</b>");

    // An empty list deletes every card and brings the stack back to the placeholder.
    c.manager->setDrives({});
    settle();
    EXPECT_TRUE(panel.cards().isEmpty());
    EXPECT_EQ(panel.findChild<QStackedWidget *>()->currentIndex(), 0);
    saveScreen(&panel, QStringLiteral("drive_list_empty"));
}

TEST(DriveListView, ChoosingRackStoresTheSettingResortsAndKeepsTheCard)
{
    Controller c;
    c.manager->setDrives(threeDrives());
    DriveListPanel panel(*c.manager);
    panel.resize(240, 900);
    panel.show();
    settle();
    DriveCardView *card = panel.card(c.manager->drives()[1]->id());  // the top drive
    ASSERT_EQ(panel.cards().first(), card);

    // "chip.Rack" is a button inside the card's chassis chooser; clicking it writes both settings
    // and resets the drive's position.
    auto *rack = card->findChild<QAbstractButton *>(QStringLiteral("chip.Rack"));
    ASSERT_TRUE(rack);
    rack->click();
    settle();
    // Keys end in the drive's serial number, here drive 1's, under the same organisation and
    // application names the program stores its settings under.
    const QSettings settings(QStringLiteral("Korvane"), QStringLiteral("KorvaneZentrel2"));
    EXPECT_EQ(settings.value(QStringLiteral("chassisType_10WT000002")).toString(), "rack");
    EXPECT_EQ(settings.value(QStringLiteral("drivePosition_10WT000002")).toString(), "unset");
    // Choosing a chassis type clears a position already set: the top drive becomes unset.
    EXPECT_EQ(c.manager->drives()[1]->position(), DrivePosition::unset);
    // Re-sorted: unset drives in discovery order, then lower; the same card.
    EXPECT_EQ(cardIndexes(panel), (QList<int>{1, 2, 0}));
    // The same card object after the sort: the list moves its cards rather than rebuilding them.
    EXPECT_EQ(panel.card(c.manager->drives()[1]->id()), card);
    QComboBox &menu = card->findChild<ChassisPositionChooser *>()->positionMenu();
    QStringList entries;
    for (int i = 0; i < menu.count(); ++i)
        entries << menu.itemText(i);
    // After a rack chassis the menu offers three positions after its prompt entry.
    EXPECT_EQ(entries, (QStringList{"Select drive position", "Left drive", "Right drive", "Lone drive"}));

    // Choosing "Left drive" moves the card to the top again.
    DriveCardView *unset = panel.card(c.manager->drives()[2]->id());
    QComboBox &other = unset->findChild<ChassisPositionChooser *>()->positionMenu();
    // setCurrentIndex alone does not emit activated, which QComboBox sends only for a user's
    // choice, so the signal is emitted by hand.
    other.setCurrentIndex(1);
    emit other.activated(1);  // the user's choice
    settle();
    // "Left drive" maps to DrivePosition::top, so drive 2 now sorts ahead of unset drive 1 and
    // lower drive 0.
    EXPECT_EQ(c.manager->drives()[2]->position(), DrivePosition::top);
    EXPECT_EQ(cardIndexes(panel), (QList<int>{2, 1, 0}));

    // A card's menu makes its open list only when it is first opened (32
    // cards of a chassis made 32 lists nobody opened).
    auto *opened = qobject_cast<ElidingComboBox *>(&menu);
    ASSERT_TRUE(opened);
    // findChildren finds any item view the combo box owns; none may exist before showPopup.
    EXPECT_TRUE(opened->findChildren<QAbstractItemView *>().isEmpty());

    // The menu was given its font before its first show, when its open list
    // need not take it yet: the list shows the menu's font and entries.
    opened->showPopup();
    // The view's window is the popup container; waitUntil gives the window system time to show it.
    QWidget *popup = opened->view()->window();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
    EXPECT_EQ(opened->view()->font(), opened->font());
    EXPECT_EQ(opened->view()->model()->rowCount(), opened->count());
    // popupWidth is the menu's own rule for the width of its open list.
    EXPECT_EQ(popup->width(), opened->popupWidth());
    opened->hidePopup();
}

namespace {

// Every widget of a view, to show that a change made or deleted none.
QSet<QWidget *> widgetsOf(QWidget &view)
{
    // findChildren recurses, so the set holds every descendant; comparing two sets reveals both
    // added and deleted widgets.
    const QList<QWidget *> all = view.findChildren<QWidget *>();
    return QSet<QWidget *>(all.begin(), all.end());
}

// Eight drives of a desktop chassis, all unset: listed in discovery order.
struct EightDriveList {
    Controller c;
    std::unique_ptr<DriveListPanel> panel;

    EightDriveList()
    {
        // Serials 10WT000010 to 10WT000017 at indexes 0 to 7; even indexes get a loaded tape, odd
        // ones none.
        TapeDriveList drives;
        for (int i = 0; i < 8; ++i) {
            drives << makeDrive(QStringLiteral("10WT00001%1").arg(i), i);
            if (i % 2 == 0)
                loadLTO9(*drives.last());
            else
                emptyDrive(*drives.last());
        }
        c.manager->setDrives(drives);
        // Drive 0 is selected before the panel exists, so its card starts selected.
        c.manager->setSelectedDriveIndex(0);
        panel = std::make_unique<DriveListPanel>(*c.manager);
        panel->resize(240, 900);
        panel->show();
        // building() reports a build of the cards still running; the fixture waits for it to end
        // before anything is measured.
        EXPECT_TRUE(waitFor([&] { return !panel->building(); }));
        settle();
    }
    // refreshCount and rowsMade are counters each card keeps, read in display order so tests can
    // compare before and after a change.
    QList<int> refreshCounts() const
    {
        QList<int> counts;
        for (const DriveCardView *card : panel->cards())
            counts << card->refreshCount();
        return counts;
    }
    QList<int> rowsMade() const
    {
        QList<int> made;
        for (const DriveCardView *card : panel->cards())
            made << card->rowsMade();
        return made;
    }
};

}  // namespace

// The position menu asks for the room of a few characters and an icon, as a
// menu of QComboBox's minimum-contents-length policy does, whatever its font,
// length and entries: a narrow card cuts the entry instead of widening.
TEST(DriveListView, ThePositionMenuAsksForTheRoomOfAFewCharacters)
{
    // Three point sizes times two minimum lengths: six pairs of menus compared.
    for (const int points : {9, 11, 14})
        for (const int length : {4, 12}) {
            ElidingComboBox menu;
            QComboBox plain;
            // Both boxes get the same font, length and entries; only the plain box is given the
            // size policy, so the two match only if ElidingComboBox's own hints follow that
            // policy.
            for (QComboBox *box : {static_cast<QComboBox *>(&menu), &plain}) {
                box->setFont(kit::systemFont(points));
                box->setMinimumContentsLength(length);
                box->addItems({QStringLiteral("Select drive position"), QStringLiteral("Lower drive")});
            }
            plain.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            EXPECT_EQ(menu.sizeHint(), plain.sizeHint()) << points << " pt, " << length;
            EXPECT_EQ(menu.minimumSizeHint(), plain.minimumSizeHint()) << points << " pt, " << length;
        }
}

TEST(DriveListView, ASelectionClickChangesTwoCardsAndRebuildsNone)
{
    EightDriveList list;
    DriveListPanel &panel = *list.panel;
    ASSERT_EQ(panel.cards().size(), 8);
    // constructed() is a count of cards built, kept across the whole class and read before and
    // after the click.
    const int built = DriveCardView::constructed();
    const QList<int> refreshes = list.refreshCounts();
    const QList<int> made = list.rowsMade();
    const QSet<QWidget *> before = widgetsOf(panel);

    // Index 4 in display order is discovery index 4, since all eight drives are unset and listed
    // in discovery order.
    DriveCardView *fifth = panel.cards().at(4);
    QTest::mouseClick(fifth, Qt::LeftButton, {}, QPoint(20, 10));
    settle();
    EXPECT_EQ(list.c.manager->selectedDriveIndex(), 4);
    // The old and the new selected card changed their look and mark ...
    EXPECT_FALSE(panel.cards().at(0)->isSelected());
    EXPECT_TRUE(fifth->isSelected());
    EXPECT_TRUE(fifth->findChild<QWidget *>(QStringLiteral("card.detailsButton"))->isVisibleTo(fifth));
    EXPECT_TRUE(panel.cards().at(0)->findChild<QWidget *>(QStringLiteral("card.statusDot"))->isVisibleTo(panel.cards().at(0)));
    // ... and nothing was built, deleted or redrawn from the drive.
    EXPECT_EQ(DriveCardView::constructed(), built);
    EXPECT_EQ(list.refreshCounts(), refreshes);
    EXPECT_EQ(list.rowsMade(), made);
    // Equal sets: the selection created and deleted no widget anywhere in the panel.
    EXPECT_EQ(widgetsOf(panel), before);
}

TEST(DriveListView, APollReadingOfOneDriveRedrawsOnlyItsCard)
{
    EightDriveList list;
    DriveListPanel &panel = *list.panel;
    // Drive 2 has an even index and a loaded tape, so its card has the TMP and POH rows and a tape
    // status line.
    const TapeDriveRef drive = list.c.manager->drives()[2];
    DriveCardView *card = panel.card(drive->id());
    QList<int> refreshes = list.refreshCounts();
    const QList<int> made = list.rowsMade();
    const QSet<QWidget *> before = widgetsOf(panel);
    const int built = DriveCardView::constructed();

    // What the status poll writes: a new health reading and tape status.
    DriveHealthData h = *drive->healthData();
    h.temperatureCelsius = 44;
    h.loadCount = 813;
    // The reading goes through the manager's applyHealthData, the path of the status poll, rather
    // than straight onto the drive.
    list.c.manager->applyHealthData(*drive, h);
    drive->setTapeStatus(TapeStatus::notReady(QStringLiteral("Tape seated, not loaded")));
    settle();

    // Finds a row by its label and returns the text of its value label.
    auto value = [&](const char *row) {
        return card->findChild<QWidget *>(QStringLiteral("row.") + QLatin1String(row))
            ->findChild<QLabel *>(QStringLiteral("value"))
            ->text();
    };
    EXPECT_TRUE(value("TMP").startsWith(QStringLiteral(u"44°C")));
    EXPECT_TRUE(value("POH").endsWith(QStringLiteral("813 loads")));
    EXPECT_TRUE(card->findChild<QWidget *>(QStringLiteral("card.tapeStatus"))
                    ->findChild<QLabel *>(QStringLiteral("text"))
                    ->text()
                    .contains(QStringLiteral("not ready")));
    // Once, and only this card; no row was made or deleted anywhere.
    refreshes[panel.cards().indexOf(card)] += 1;
    EXPECT_EQ(list.refreshCounts(), refreshes);
    EXPECT_EQ(list.rowsMade(), made);
    EXPECT_EQ(widgetsOf(panel), before);
    EXPECT_EQ(DriveCardView::constructed(), built);
}

TEST(DriveListView, ANewScansListKeepsTheCardsOfTheSameDrives)
{
    EightDriveList list;
    DriveListPanel &panel = *list.panel;
    const QList<DriveCardView *> cards = panel.cards();
    const int built = DriveCardView::constructed();
    const QList<int> made = list.rowsMade();

    // A scan publishes new records of the same drives (new ids, the same
    // serial numbers and values) and one drive less.
    TapeDriveList next;
    // Seven new records carrying the serials and contents of the first seven drives; drive 7 is
    // left out.
    for (int i = 0; i < 7; ++i) {
        next << makeDrive(QStringLiteral("10WT00001%1").arg(i), i);
        if (i % 2 == 0)
            loadLTO9(*next.last());
        else
            emptyDrive(*next.last());
    }
    list.c.manager->setDrives(next);
    settle();
    ASSERT_EQ(panel.cards().size(), 7);
    // Though the records are new, the first seven cards are the same objects, each now pointing at
    // its new record.
    EXPECT_EQ(panel.cards(), cards.mid(0, 7));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(panel.cards().at(i)->drive(), next[i]);
    EXPECT_EQ(DriveCardView::constructed(), built);
    EXPECT_EQ(list.rowsMade().mid(0, 7), made.mid(0, 7));
}

TEST(DriveListView, CardsKeepWhatTheyShowWhileAScanOrAFormatRuns)
{
    EightDriveList list;
    DriveListPanel &panel = *list.panel;
    // A tape metric panel beside the list, to check that its tiles also keep their widgets through
    // the same state changes.
    TapeMetricPanel tape(*list.c.manager);
    tape.resize(900, 300);
    tape.show();
    settle();
    const QSet<QWidget *> before = widgetsOf(panel);
    const QSet<QWidget *> tiles = widgetsOf(tape);

    // A scan and a format change the controller on every turn of the event
    // loop (states, progress, log-driven flags); the cards and the tape
    // tiles keep their rows, shown, all the while.
    list.c.manager->setState(AppState::scanning());
    // Twenty turns: ten of scanning, then formatting with progress turn/20 (0.5 up to 0.95), the
    // firmware check flag flipping on every turn.
    for (int turn = 0; turn < 20; ++turn) {
        list.c.manager->setState(turn < 10 ? AppState::scanning() : AppState::formatting(0, turn / 20.0));
        list.c.manager->setIsFirmwareChecking(turn % 2 == 0);
        // processEvents gives each round of changes one pass of the event loop before the checks,
        // without waiting for everything to settle.
        QCoreApplication::processEvents();
        for (DriveCardView *card : panel.cards()) {
            for (const char *row : {"row.FW", "row.MFR", "card.tapeStatus"}) {
                auto *w = card->findChild<QWidget *>(QLatin1String(row));
                ASSERT_TRUE(w) << row;
                EXPECT_TRUE(w->isVisible()) << row;
            }
            EXPECT_TRUE(card->findChild<QComboBox *>()->isVisible());
        }
        // Drive 0 was selected by the fixture, so the Remaining tile should keep "75%" on every
        // turn.
        EXPECT_EQ(tape.card(TM::remaining).shownText(), "75%");
        EXPECT_TRUE(tape.card(TM::remaining).findChild<QWidget *>(QStringLiteral("figure"))->isVisible());
    }
    EXPECT_EQ(widgetsOf(panel), before);
    EXPECT_EQ(widgetsOf(tape), tiles);
    list.c.manager->setState(AppState::idle());
}

TEST(DriveListView, TheEmptyListSaysWhenAScanRuns)
{
    Controller c;
    DriveListPanel panel(*c.manager);
    panel.resize(240, 600);
    panel.show();
    settle();
    // The placeholder's title and hint follow the manager's state while there are no drives.
    auto *title = panel.findChild<QLabel *>(QStringLiteral("driveList.placeholderTitle"));
    auto *hint = panel.findChild<QLabel *>(QStringLiteral("driveList.placeholderHint"));
    EXPECT_EQ(title->text(), "No drives found");
    EXPECT_TRUE(hint->isVisibleTo(&panel));
    EXPECT_EQ(hint->text(), "Click Scan to search");

    c.manager->setState(AppState::scanning());
    settle();
    // While scanning the hint hides and a spinner shows; back at idle the title and hint return.
    EXPECT_EQ(title->text(), QStringLiteral(u"Scanning for drives…"));
    EXPECT_FALSE(hint->isVisibleTo(&panel));
    EXPECT_TRUE(panel.findChild<QWidget *>(QStringLiteral("driveList.scanSpinner"))->isVisibleTo(&panel));
    saveScreen(&panel, QStringLiteral("drive_list_launch_scan"));

    c.manager->setState(AppState::idle());
    settle();
    EXPECT_EQ(title->text(), "No drives found");
    EXPECT_TRUE(hint->isVisibleTo(&panel));
}

TEST(DriveListView, LongAndStrangeValuesAreCutInsideTheirCard)
{
    // What drives report: a 40-character volume name without spaces, a
    // label that is not UTF-8 (shown as its bytes in hexadecimal), a long
    // barcode, a long product identification.
    const QString volume = QStringLiteral("ARCHIVE_PROJECT_2026_MASTER_COPY_VOL_001");
    // The hex label serves only as a long unbroken value; it is checked against itself as the full
    // text and nothing more.
    const QString hexLabel = QStringLiteral("C3284C54465F564F4C554D455F4E414D45FFFE00C3284C54465F564F4C554D45");
    const QString barcode = QStringLiteral("KZ0042L9-EXTENDED-BARCODE-FROM-LIBRARY");
    // Guards the 40-character length the comment above describes.
    ASSERT_EQ(volume.size(), 40);
    Controller c;
    TapeDriveList drives = threeDrives();
    drives[0]->setLtfsVolumeName(volume);
    // Drive 1 was empty; it gets a loaded tape here so that its VOL and BAR rows show the long
    // values.
    drives[1]->setTapeStatus(TapeStatus::loaded(QStringLiteral("KZ0100L8")));
    drives[1]->setVolumeLabel(barcode);
    drives[1]->setLtfsVolumeName(hexLabel);
    drives[2]->setProductID(QStringLiteral("ULTRIUM-TD8-WITH-A-VERY-LONG-PRODUCT-NAME"));
    c.manager->setDrives(drives);
    c.manager->setSelectedDriveIndex(0);
    DriveListPanel panel(*c.manager);
    // A tall panel so that all three cards fit without scrolling.
    panel.resize(240, 1400);
    panel.show();
    settle();

    auto *scroll = panel.findChild<QScrollArea *>(QStringLiteral("driveList.scroll"));
    // A card may take the viewport width less 20, the column's two 10 pt margins.
    const int room = scroll->viewport()->width() - 20;  // the column's 10 pt margins
    for (DriveCardView *card : panel.cards()) {
        SCOPED_TRACE(card->drive()->serialNumber().toStdString());
        EXPECT_LE(card->width(), room);
        // The mark and the menu stay inside the card.
        for (const char *name : {"card.detailsButton", "card.statusDot", "card.positionMenu"}) {
            auto *w = card->findChild<QWidget *>(QLatin1String(name));
            // A card shows either the details button or the status dot, so the hidden one is
            // skipped.
            if (!w->isVisibleTo(card))
                continue;
            // The widget's rectangle in card coordinates must lie wholly inside the card.
            const QRect r(w->mapTo(card, QPoint(0, 0)), w->size());
            EXPECT_TRUE(card->rect().contains(r)) << name;
        }
    }
    // The scroll content never grows wider than the viewport, so no horizontal scrolling appears.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());

    const auto value = [](DriveCardView *card, const char *row) {
        return card->findChild<QWidget *>(QStringLiteral("row.") + QLatin1String(row))
            ->findChild<ElidingLabel *>(QStringLiteral("value"));
    };
    struct Case {
        int drive;
        const char *row;
        QString full;
    };
    // Three rows whose full text is too wide for the card: each must end in an ellipsis and keep
    // the full text in its tooltip.
    for (const Case &k : {Case{0, "VOL", volume}, Case{1, "VOL", hexLabel}, Case{1, "BAR", barcode}}) {
        SCOPED_TRACE(k.row);
        ElidingLabel *label = value(panel.card(c.manager->drives()[k.drive]->id()), k.row);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->fullText(), k.full);
        EXPECT_TRUE(label->isElided());
        EXPECT_TRUE(label->text().endsWith(QStringLiteral(u"…")));
        EXPECT_TRUE(label->toolTip().contains(k.full));
    }
    // A value that fits is shown whole, without a tooltip.
    ElidingLabel *fw = value(panel.card(c.manager->drives()[0]->id()), "FW");
    EXPECT_FALSE(fw->isElided());
    EXPECT_TRUE(fw->toolTip().isEmpty());
    saveScreen(&panel, QStringLiteral("drive_list_long_values"));

    // The details button of the card with the long name opens the sheet.
    DriveCardView *selected = panel.card(c.manager->drives()[0]->id());
    // Drive 0 is the selected drive, so its details button is visible and can be clicked.
    selected->findChild<QToolButton *>(QStringLiteral("card.detailsButton"))->click();
    EXPECT_TRUE(selected->showingDriveInfo());
    // The sheet is closed before the selection moves on to drive 1.
    selected->driveInfoSheet()->close();

    // The non-UTF-8 label's card, selected.
    c.manager->setSelectedDriveIndex(1);
    // Selecting drive 1 moves the details button to its card, checked after the rendering.
    settle();
    saveScreen(&panel, QStringLiteral("drive_list_hex_label_selected"));
    DriveCardView *hex = panel.card(c.manager->drives()[1]->id());
    EXPECT_TRUE(hex->findChild<QWidget *>(QStringLiteral("card.detailsButton"))->isVisibleTo(hex));
}

TEST(MetricPanelsView, CardsOpenSwitchAndCloseTheirStrip)
{
    Controller c;
    c.manager->setDrives(threeDrives());
    c.manager->setSelectedDriveIndex(0);
    TapeMetricPanel tape(*c.manager);
    DriveMetricPanel drive(*c.manager);
    tape.resize(900, 300);
    drive.resize(900, 300);
    tape.show();
    drive.show();
    settle();

    // Drive 0 is selected, so the five tape cards show loadLTO9's cartridge figures.
    EXPECT_EQ(tape.card(TM::remaining).shownText(), "75%");
    EXPECT_EQ(tape.card(TM::loads).shownText(), "52");
    EXPECT_EQ(tape.card(TM::motion).shownText(), "412.0km");
    EXPECT_EQ(tape.card(TM::throughput).shownText(), "29.6 TB");
    EXPECT_EQ(tape.card(TM::health).shownText(), "Healthy");
    EXPECT_FALSE(tape.findChild<QWidget *>(QStringLiteral("stripArea"))->isVisibleTo(&tape));

    // Clicking a card opens the strip with that card's rows and marks the card active.
    tape.card(TM::throughput).click();
    EXPECT_EQ(tape.activeMetric(), TM::throughput);
    EXPECT_TRUE(tape.showingDetails());
    EXPECT_TRUE(tape.card(TM::throughput).model().isActive);
    EXPECT_TRUE(tape.findChild<QWidget *>(QStringLiteral("stripArea"))->isVisibleTo(&tape));
    EXPECT_EQ(labels(tape.strip().rows()),
              (QStringList{"Written (life)", "Read (life)", "Written (session)", "Read (session)"}));
    // The four throughput rows are laid out in four columns.
    EXPECT_EQ(tape.strip().columnCount(), 4);
    // A click on another card only swaps the rows (ten for health); a second click on the active
    // card closes the strip.
    tape.card(TM::health).click();  // switches without closing
    EXPECT_EQ(tape.activeMetric(), TM::health);
    EXPECT_EQ(tape.strip().rows().size(), 10);
    tape.card(TM::health).click();
    EXPECT_EQ(tape.activeMetric(), std::nullopt);
    EXPECT_FALSE(tape.findChild<QWidget *>(QStringLiteral("stripArea"))->isVisibleTo(&tape));

    // The open strip stays on a drive change and follows the new drive.
    drive.card(DM::temp).click();
    // The temperature strip carries a footnote label that the other strips need not have.
    EXPECT_TRUE(drive.strip().findChild<QLabel *>(QStringLiteral("strip.footnote")));
    // Changing to drive 2 keeps the temperature strip open and refills it from that drive's
    // reading.
    c.manager->setSelectedDriveIndex(2);
    settle();
    EXPECT_EQ(drive.activeDriveMetric(), DM::temp);
    EXPECT_EQ(drive.strip().rows().first().value, QStringLiteral(u"57°C"));
    EXPECT_EQ(drive.card(DM::health).shownText(), "Attention");
    EXPECT_EQ(drive.card(DM::health).model().badge->color, PanelColor::red());
    EXPECT_TRUE(drive.card(DM::cleaning).model().isAlert);
    EXPECT_EQ(drive.card(DM::cleaning).shownText(), "Clean now");
    // An empty drive greys the tape cards and disables them.
    c.manager->setSelectedDriveIndex(1);
    // Drive 1 has no tape, so its tape cards are disabled and its tape Health card reads "-".
    settle();
    EXPECT_FALSE(tape.card(TM::loads).isEnabled());
    EXPECT_EQ(tape.card(TM::health).shownText(), "-");
    // Leaving the tab (the panel is hidden) closes the strip.
    drive.hide();
    // hide() alone, with no turn of the event loop, already closes the strip.
    EXPECT_EQ(drive.activeDriveMetric(), std::nullopt);
    EXPECT_FALSE(drive.showingDriveDetail());
}

TEST(CartridgeMemoryView, ExpandAllCollapseAllAndOwnerFlags)
{
    Controller c;
    c.manager->setDrives(threeDrives());
    c.manager->setSelectedDriveIndex(0);
    // MAMCardState holds the four open flags outside the panel, and the panel writes them as its
    // groups open and close.
    MAMCardState cards;
    MAMDisclosurePanel panel(*c.manager, cards);
    panel.resize(700, 400);
    panel.show();
    settle();
    EXPECT_EQ(panel.linkText(), "Expand all");
    // The first group's summary is built from loadLTO9's memory: 75% remaining, 52 loads and an
    // EOD validity of 1.
    EXPECT_EQ(panel.group(0).summary(), QStringLiteral(u"75% remaining · Load #52 · EOD: Valid"));
    panel.group(1).toggle();
    EXPECT_TRUE(cards.mediaOpen);
    panel.toggleAll();  // opens the other three, the open one stays open
    EXPECT_TRUE(cards.tapeOpen && cards.mediaOpen && cards.labelOpen && cards.historyOpen);
    EXPECT_EQ(panel.linkText(), "Collapse all");
    EXPECT_EQ(panel.findChild<QLabel *>(QStringLiteral("mam.capacityLine"))->text(), "13.50 TB / 18.00 TB");
    // The panel grows to its size hint so every open group has room to lay out its rows.
    panel.resize(700, panel.sizeHint().height());
    settle();
    for (int g = 0; g < 4; ++g)
        EXPECT_FALSE(panel.group(g).findChildren<QWidget *>(QRegularExpression(QStringLiteral("^row\\."))).isEmpty()) << g;
    EXPECT_TRUE(panel.group(1).findChild<QWidget *>(QStringLiteral("row.Manufacturer"))->isVisibleTo(&panel));
    saveScreen(&panel, QStringLiteral("cartridge_memory_panel"));
    // A second toggleAll closes all four groups and clears every flag.
    panel.toggleAll();
    EXPECT_FALSE(cards.tapeOpen || cards.mediaOpen || cards.labelOpen || cards.historyOpen);
}

// A cartridge whose labels the drive padded (blanks and NULs, a label that is
// not UTF-8) reads the same on its card and in the Tape tab's "Label &
// ownership": hexadecimal without the padding, text without its blanks.
TEST(CartridgeMemoryView, PaddedLabelsReadAlikeOnTheCardAndInTheTapeTab)
{
    using namespace std::string_literals;
    Controller c;
    // The label holds a byte that is never valid UTF-8, then blanks and NULs; the barcode ends in
    // blanks. Both are written into drive0's simulated cartridge memory before a scan reads it.
    const std::string label = "AR\xff" "CH   \0\0\0"s, barcode = "KZ0001L9        ";
    c.env.update("drive0", [&](korvane::sim::DriveState &s) {
        s.cartridge->mam[0x0803] = {2, false, korvane::sim::Bytes(label.begin(), label.end())};
        s.cartridge->mam[0x0806] = {1, false, korvane::sim::Bytes(barcode.begin(), barcode.end())};
    });
    // The scan runs against the simulator; waitFor blocks on the coroutine until the drives are
    // published.
    QCoro::waitFor(c.manager->scanForDrives());
    // The last drive with both memory data and a volume label is taken as the one holding this
    // cartridge.
    int loaded = -1;
    for (int i = 0; i < c.manager->drives().size(); ++i)
        if (c.manager->drives()[i]->mamData() && c.manager->drives()[i]->volumeLabel())
            loaded = i;
    ASSERT_GE(loaded, 0);
    c.manager->setSelectedDriveIndex(loaded);
    const TapeDriveRef drive = c.manager->drives()[loaded];

    DriveListPanel list(*c.manager);
    list.resize(340, 700);
    list.show();
    MAMCardState cards;
    MAMDisclosurePanel mam(*c.manager, cards);
    mam.resize(700, 400);
    mam.show();
    mam.toggleAll();
    mam.resize(700, mam.sizeHint().height());
    settle();
    // Reads a row's value from a QLabel or a kit::ElidedLabel named "value", returning a marker
    // string when the row or its value is missing.
    const auto value = [](const QWidget *in, const char *row) {
        const QWidget *w = in ? in->findChild<QWidget *>(QStringLiteral("row.") + QLatin1String(row)) : nullptr;
        if (!w)
            return QStringLiteral("(no row)");
        if (const auto *label = w->findChild<QLabel *>(QStringLiteral("value")))
            return label->text();
        const auto *elided = w->findChild<kit::ElidedLabel *>(QStringLiteral("value"));
        return elided ? elided->text() : QStringLiteral("(no value)");
    };
    const DriveCardView *card = list.card(drive->id());
    ASSERT_TRUE(card);
    // Eight characters are left of the sixteen-byte barcode, and the label's eleven bytes show as
    // five in hexadecimal, the same on the card and in the memory panel's third group.
    EXPECT_EQ(value(card, "BAR"), "KZ0001L9");
    EXPECT_EQ(value(card, "VOL"), "4152FF4348");
    EXPECT_EQ(value(&mam.group(2), "Barcode"), "KZ0001L9");
    EXPECT_EQ(value(&mam.group(2), "User label"), "4152FF4348");
    saveScreen(const_cast<DriveCardView *>(card), QStringLiteral("drive_card_padded_label"));
    saveScreen(&mam, QStringLiteral("cartridge_memory_padded_label"));
}

TEST(DriveInfoSheetView, OpensWithIdentityAndUsageAndSurvivesANewHealthReading)
{
    Controller c;
    c.manager->setDrives(threeDrives());
    // Drive 2 is selected so that its card shows the details button.
    c.manager->setSelectedDriveIndex(2);
    DriveListPanel panel(*c.manager);
    panel.resize(240, 900);
    panel.show();
    settle();
    DriveCardView *card = panel.card(c.manager->drives()[2]->id());
    card->findChild<QToolButton *>(QStringLiteral("card.detailsButton"))->click();
    ASSERT_TRUE(card->showingDriveInfo());
    DriveInfoSheet *sheet = card->driveInfoSheet();
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    // Sections 0 and 1 open by default, sections 2 to 5 closed.
    EXPECT_TRUE(sheet->section(0).isExpanded());
    EXPECT_TRUE(sheet->section(1).isExpanded());
    for (int i = 2; i < 6; ++i)
        EXPECT_FALSE(sheet->section(i).isExpanded()) << i;
    EXPECT_EQ(sheet->section(3).summary(), QStringLiteral(u"Write 2/15 · Read 0/4 (perms/temps)"));
    // Errors is opened, and the loop opens the other closed sections, so the rendering shows all
    // six.
    sheet->section(3).toggle();  // open Errors
    for (int i = 2; i < 6; ++i)
        if (i != 3)
            sheet->section(i).toggle();
    settle();
    saveScreen(sheet, QStringLiteral("drive_info_sheet"));

    // A new health reading: the sheet stays, with its sections, and shows it.
    DriveHealthData h = *c.manager->drives()[2]->healthData();
    h.loadCount = 9121;
    // The reading is set straight on the drive record; the open sheet must stay, keep its open
    // sections and show the new count.
    c.manager->drives()[2]->setHealthData(h);
    settle();
    EXPECT_EQ(card->driveInfoSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->section(3).isExpanded());
    auto *loads = sheet->findChild<QWidget *>(QStringLiteral("row.Drive loads"));
    ASSERT_TRUE(loads);
    EXPECT_EQ(loads->findChild<QLabel *>(QStringLiteral("value"))->text(), "9121");

    // Escape closes it like "Done".
    QTest::keyClick(sheet, Qt::Key_Escape);
    // waitFor because the sheet can finish closing after the key event returns.
    ASSERT_TRUE(waitFor([&] { return !card->showingDriveInfo(); }));

    // A rescan makes new records: an open sheet goes with its card.
    card->showDriveInfo();
    // QPointer becomes null when the sheet is deleted, so the wait can see it go.
    QPointer<DriveInfoSheet> open = card->driveInfoSheet();
    ASSERT_TRUE(open);
    // New records from threeDrives replace the old ones; the sheet, held here only by the
    // QPointer, must then be deleted.
    c.manager->setDrives(threeDrives());
    settle();
    ASSERT_TRUE(waitFor([&] { return open.isNull(); }));
}

TEST(PanelScreens, ActionPanelTabsForThreeDrives)
{
    Controller c;
    // The window hooks are built from the same manager and log the window is given.
    MainWindow window(*c.manager, *c.log, makeWindowHooks(*c.manager, *c.log));
    window.resize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight);
    ContentView &content = window.contentView();
    // The launch scan publishes its own drive list first; setDrives replaces it only after that
    // scan has been shown.
    ASSERT_TRUE(showAndAwaitLaunch(window));  // the launch scan has its say first
    c.manager->setDrives(threeDrives());
    ContextualActionPanel &actions = content.actionPanel();
    // All four memory groups open for the tape tab renderings.
    actions.mamCards() = MAMCardState{true, true, true, true};
    auto *driveMetrics = window.findChild<DriveMetricPanel *>();
    auto *tapeMetrics = window.findChild<TapeMetricPanel *>();
    auto *banner = window.findChild<TapeStatusBanner *>();
    ASSERT_TRUE(driveMetrics && tapeMetrics && banner);
    struct Shown {
        QString name;
        DM metric;
        QString banner;
    };
    // For each drive: the rendering name, the drive metric whose strip is opened, and the banner
    // text to wait for.
    const Shown shown[] = {{QStringLiteral("loaded_lto9"), DM::poh, QStringLiteral("Tape Present - Ready for operation")},
                           {QStringLiteral("empty_drive"), DM::poh, QStringLiteral("No tape loaded")},
                           {QStringLiteral("head_fault"), DM::health, QStringLiteral("Tape Present - Ready for operation")}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(shown[i].name.toStdString());
        const QString prefix = QStringLiteral("panels_") + shown[i].name;
        // Index i of threeDrives: the loaded drive, the empty drive, the drive with faults.
        c.manager->setSelectedDriveIndex(i);
        actions.setShowingDriveTab(true);
        settle();
        // Opens the chosen drive strip; the tab switch below closes it again, so each pass opens
        // it anew.
        driveMetrics->toggle(shown[i].metric);
        settle();
        // What the renderings are to show has arrived before they are made:
        // the drive at rest (no scan), its strip open, its tape's banner.
        ASSERT_TRUE(waitFor([&] {
            return c.manager->state().isIdleOrError() && c.manager->selectedDriveIndex() == i
                   && driveMetrics->isVisible() && driveMetrics->activeDriveMetric() == shown[i].metric
                   && banner->text() == shown[i].banner;
        })) << banner->text().toStdString();
        saveScreen(&window, prefix + QStringLiteral("_window"));
        saveScreen(actions.widget(), prefix + QStringLiteral("_drive_tab"));
        // The tab switch closes the drive strip.
        actions.setShowingDriveTab(false);
        settle();
        ASSERT_TRUE(waitFor([&] { return tapeMetrics->isVisible() && !driveMetrics->activeDriveMetric(); }));
        tapeMetrics->toggle(TM::health);
        settle();
        ASSERT_TRUE(waitFor([&] { return tapeMetrics->activeMetric() == TM::health; }));
        saveScreen(actions.widget(), prefix + QStringLiteral("_tape_tab"));
        // Closes the health strip so the next drive's pass starts with it shut.
        tapeMetrics->toggle(TM::health);
    }
    // The window reads mounted volumes off the main thread.
    EXPECT_TRUE(c.manager->findChild<VolumeSpaceMonitor *>());
}

// ---- animations ---------------------------------------------------------------

namespace {

// Runs a view's coalesced refresh now, without turning the event loop (which
// would let a started animation advance by the clock).
void refreshNow(QWidget &view)
{
    // Each ChangeWatcher holds a coalesced refresh; flushing runs it within this call.
    for (kit::ChangeWatcher *watcher : view.findChildren<kit::ChangeWatcher *>())
        watcher->flush();
    // The list panel keeps pending work of its own besides its watchers.
    if (auto *list = qobject_cast<DriveListPanel *>(&view))
        list->flushPending();
}

// Holds an animation at `ms` after its start.
void holdAt(QVariantAnimation *animation, int ms)
{
    ASSERT_TRUE(animation);
    // Pausing stops the clock, so a later settle() cannot move the animation past `ms`.
    animation->pause();
    animation->setCurrentTime(ms);
}

// Strictly between, in either order, so a value resting at either end fails.
bool between(int value, int a, int b) { return value > std::min(a, b) && value < std::max(a, b); }

// A view at the top of a column with room to spare below, as the window
// places the panels: the view keeps the height it asks for.
std::unique_ptr<QWidget> column(QWidget *view, QSize size)
{
    // The layout makes the host the view's parent, so destroying the returned host deletes the
    // view; callers therefore allocate the view with new.
    auto host = std::make_unique<QWidget>();
    auto *l = new QVBoxLayout(host.get());
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(view);
    // The stretch takes the spare height, so the view keeps the height it asks for and a reveal's
    // growth shows in its own height.
    l->addStretch(1);
    host->resize(size);
    host->show();
    settle();
    return host;
}

}  // namespace

TEST(PanelMotion, ANewPositionMovesTheCardsOnTheSpringAndASelectionMovesNothing)
{
    // Animations run while this guard lives.
    kit::AnimationsEnabled animations;
    Controller c;
    c.manager->setDrives(threeDrives());
    DriveListPanel panel(*c.manager);
    panel.resize(260, 1500);
    panel.show();
    settle();
    // restingGeometry is where a card ends once no spring runs; at rest every card is already
    // there.
    kit::SpringColumnLayout &column = panel.column();
    for (DriveCardView *card : panel.cards())
        EXPECT_EQ(card->geometry(), column.restingGeometry(card));

    // A new selection: the highlight changes, nothing moves.
    QTest::mouseClick(panel.cards().first(), Qt::LeftButton, {}, QPoint(20, 10));
    // refreshNow without a turn of the event loop: the selection must start no column animation at
    // all.
    refreshNow(panel);
    EXPECT_FALSE(column.animation());
    settle();

    // "Top drive" for the lower drive: it goes from the bottom to the top
    // on the spring, the others make room.
    QHash<const DriveCardView *, int> before;
    for (const DriveCardView *card : panel.cards())
        before.insert(card, card->y());
    // Drive 0, lower and at the bottom, is moved; drive 1, the top card, is pushed down by it.
    DriveCardView *moved = panel.card(c.manager->drives()[0]->id());
    DriveCardView *pushed = panel.card(c.manager->drives()[1]->id());
    QComboBox &menu = moved->findChild<ChassisPositionChooser *>()->positionMenu();
    menu.setCurrentIndex(1);
    emit menu.activated(1);
    refreshNow(panel);
    // The order is new at once; only the shown positions travel.
    EXPECT_EQ(cardIndexes(panel), (QList<int>{0, 1, 2}));  // the order is new at once
    // A quarter of the spring time in, each card lies strictly between its old y and its resting
    // y.
    holdAt(column.animation(), kit::motion::kSpringMs / 4);
    settle();
    EXPECT_TRUE(between(moved->y(), before[moved], column.restingGeometry(moved).y())) << moved->y();
    EXPECT_TRUE(between(pushed->y(), before[pushed], column.restingGeometry(pushed).y())) << pushed->y();
    saveScreen(&panel, QStringLiteral("drive_list_reorder_mid"));

    // A new reading of a drive on the way redraws its card; the spring goes on.
    const QPoint movedAt = moved->pos();
    // The reading changes drive 1 while its card moves; the moved card must not jump because of
    // it.
    DriveHealthData h = *c.manager->drives()[1]->healthData();
    h.loadCount = 8;
    c.manager->drives()[1]->setHealthData(h);
    refreshNow(panel);
    settle();
    ASSERT_TRUE(column.animation());
    EXPECT_EQ(moved->pos(), movedAt);

    // Turned round halfway: the cards go on from where they are shown.
    const QPoint shown = moved->pos();
    // Back to the prompt entry, then "Left drive" again: each new target starts from the position
    // shown.
    menu.setCurrentIndex(0);
    emit menu.activated(0);  // back to "Select drive position"
    refreshNow(panel);
    EXPECT_EQ(moved->pos(), shown);
    ASSERT_TRUE(column.animation());
    menu.setCurrentIndex(1);
    emit menu.activated(1);
    refreshNow(panel);

    // finishAnimations jumps every animation of the panel to its end.
    kit::finishAnimations(&panel);
    settle();
    EXPECT_FALSE(column.animation());
    EXPECT_EQ(cardIndexes(panel), (QList<int>{0, 1, 2}));
    for (DriveCardView *card : panel.cards())
        EXPECT_EQ(card->geometry(), column.restingGeometry(card));
    // At rest drive 0's card is first, at the column's 10 pt top margin.
    EXPECT_EQ(moved->y(), 10);
    saveScreen(&panel, QStringLiteral("drive_list_reorder_end"));
}

TEST(PanelMotion, AMetricStripSlidesInAndOutWhileItsCardBlendsItsBorder)
{
    kit::AnimationsEnabled animations;
    Controller c;
    c.manager->setDrives(threeDrives());
    c.manager->setSelectedDriveIndex(2);
    // Allocated with new because column() hands the panel to a host that deletes it.
    auto *tapePanel = new TapeMetricPanel(*c.manager);
    TapeMetricPanel &tape = *tapePanel;
    const auto host = column(tapePanel, QSize(900, 320));
    kit::Reveal &area = tape.stripArea();
    MetricCard &card = tape.card(TM::health);
    // Half the strip's animation time; both the reveal and the card's border crossfade are held
    // there.
    const int half = kit::motion::kMetricPanelMs / 2;

    card.click();
    EXPECT_EQ(tape.activeMetric(), TM::health);  // the panel's state changes at once
    holdAt(area.animation(), half);
    holdAt(card.crossfade().animation(), half);
    settle();
    // full is the strip's height for its width when fully open.
    const int full = area.content()->heightForWidth(area.width());
    EXPECT_NEAR(area.progress(), 0.5, 0.01);
    // At half progress the strip shows half its height, its content is shifted up by half, and the
    // fade is at 0.5 opacity.
    EXPECT_NEAR(area.height(), full / 2, 2);
    EXPECT_NEAR(area.content()->y(), -full / 2, 2);  // slides down from the top edge
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(area.content()->graphicsEffect());
    ASSERT_TRUE(fade);
    EXPECT_NEAR(fade->opacity(), 0.5, 0.01);
    // The border width times 100 lies strictly between 50 and 150, the closed 0.5 and open 1.5
    // widths checked below.
    EXPECT_TRUE(between(int(card.shownLook().strokeWidth * 100), 50, 150));
    saveScreen(host.get(), QStringLiteral("tape_metric_panel_opening"));

    kit::finishAnimations(&tape);
    settle();
    EXPECT_EQ(area.progress(), 1);
    EXPECT_EQ(area.content()->geometry(), QRect(0, 0, area.width(), full));
    EXPECT_EQ(area.height(), full);
    // At rest the opacity effect is removed from the content.
    EXPECT_FALSE(area.content()->graphicsEffect());
    EXPECT_EQ(card.shownLook().strokeWidth, 1.5);
    EXPECT_EQ(card.shownLook().stroke, kit::color(kit::SemanticColor::accent, 0.7));
    saveScreen(host.get(), QStringLiteral("tape_metric_panel_open"));

    // Another card: the strip stays and grows or shrinks to its new rows.
    const int healthHeight = area.height();
    // Switching cards keeps the strip open and animates only its height; the content stays at y 0.
    tape.card(TM::throughput).click();
    EXPECT_EQ(tape.activeMetric(), TM::throughput);
    holdAt(area.heightAnimation(), half);
    settle();
    const int throughputHeight = area.content()->heightForWidth(area.width());
    // The two metrics need different heights, or the between check below could not fail.
    ASSERT_NE(throughputHeight, healthHeight);
    EXPECT_TRUE(between(area.height(), healthHeight, throughputHeight)) << area.height();
    EXPECT_EQ(area.content()->y(), 0);
    kit::finishAnimations(&tape);
    settle();
    EXPECT_EQ(area.height(), throughputHeight);
    card.click();  // back to the health rows
    kit::finishAnimations(&tape);
    settle();
    EXPECT_EQ(area.height(), healthHeight);

    // Closing: closed at once, the strip leaves with its rows, then hides.
    card.click();
    // The panel's state changes at once, but the strip keeps its ten health rows while it leaves.
    EXPECT_EQ(tape.activeMetric(), std::nullopt);
    holdAt(area.animation(), half);
    settle();
    EXPECT_TRUE(area.isVisibleTo(&tape));
    EXPECT_EQ(tape.strip().rows().size(), 10);
    const qreal halfway = area.progress();
    EXPECT_TRUE(halfway > 0 && halfway < 1);
    // A click while it leaves turns it round from where it is.
    card.click();
    // The reversed animation starts from the progress shown, so nothing jumps.
    ASSERT_TRUE(area.animation());
    EXPECT_DOUBLE_EQ(area.animation()->startValue().toReal(), halfway);
    EXPECT_DOUBLE_EQ(area.progress(), halfway);
    // A third click closes it again; at the end the strip is hidden and the border back at 0.5.
    card.click();
    kit::finishAnimations(&tape);
    EXPECT_TRUE(area.isHidden());
    EXPECT_EQ(card.shownLook().strokeWidth, 0.5);

    // Leaving the tab closes an open strip at once.
    card.click();
    kit::finishAnimations(&tape);
    // Hiding with an open strip at rest leaves no animation running and the strip hidden at once.
    tape.hide();  // as the tab switch does
    EXPECT_FALSE(area.animation());
    EXPECT_TRUE(area.isHidden());
}

TEST(PanelMotion, AFigureShrinksToFitItsCardAndGrowsBack)
{
    Controller c;
    c.manager->setDrives(threeDrives());
    c.manager->setSelectedDriveIndex(0);
    TapeMetricPanel tape(*c.manager);
    tape.resize(900, 200);
    tape.show();
    settle();
    auto *figure = tape.card(TM::throughput).findChild<QLabel *>(QStringLiteral("figure"));
    ASSERT_TRUE(figure);
    // full is the figure's point size at 900 px wide.
    const qreal full = figure->font().pointSizeF();
    // At the panel's minimum width the figure's font shrinks, but to no less than 70% of full;
    // 1e-6 allows for rounding.
    tape.resize(tape.minimumSizeHint().width(), 200);
    settle();
    EXPECT_LT(figure->font().pointSizeF(), full);
    EXPECT_GE(figure->font().pointSizeF(), full * 0.7 - 1e-6);
    saveScreen(&tape, QStringLiteral("tape_metric_panel_narrow"));
    tape.resize(900, 200);
    settle();
    // Back at 900 px the exact size returns, and the text itself was never changed.
    EXPECT_EQ(figure->font().pointSizeF(), full);
    EXPECT_EQ(tape.card(TM::throughput).shownText(), "29.6 TB");
}

TEST(PanelMotion, CartridgeMemoryCardsOpenTogetherAndKeepTheirRowsUntilTheyHaveLeft)
{
    kit::AnimationsEnabled animations;
    Controller c;
    c.manager->setDrives(threeDrives());
    c.manager->setSelectedDriveIndex(0);
    MAMCardState cards;
    auto *mamPanel = new MAMDisclosurePanel(*c.manager, cards);
    MAMDisclosurePanel &panel = *mamPanel;
    const auto host = column(mamPanel, QSize(700, 1100));
    // Rows of group g, found by the "row." name prefix among all its descendants.
    const auto rows = [&](int g) {
        return panel.group(g).findChildren<QWidget *>(QRegularExpression(QStringLiteral("^row\\.")));
    };

    panel.toggleAll();  // all four open in one movement
    for (int g = 0; g < 4; ++g)
        holdAt(panel.group(g).reveal().animation(), kit::motion::kGroupMs / 2);
    settle();
    for (int g = 0; g < 4; ++g) {
        const kit::Reveal &reveal = panel.group(g).reveal();
        EXPECT_NEAR(reveal.progress(), 0.5, 0.01) << g;
        EXPECT_TRUE(between(reveal.height(), 0, reveal.content()->height())) << g;
        EXPECT_FALSE(rows(g).isEmpty()) << g;
    }
    saveScreen(host.get(), QStringLiteral("cartridge_memory_opening"));
    kit::finishAnimations(&panel);
    settle();
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(panel.group(g).reveal().height(), panel.group(g).reveal().content()->height()) << g;

    panel.toggleAll();  // all four close; their rows go with them
    // The flags clear at once, while the reveals are still running.
    EXPECT_FALSE(cards.tapeOpen || cards.mediaOpen || cards.labelOpen || cards.historyOpen);
    for (int g = 0; g < 4; ++g)
        holdAt(panel.group(g).reveal().animation(), kit::motion::kGroupMs / 2);
    settle();
    for (int g = 0; g < 4; ++g) {
        // Halfway closed the rows are still there and the reveals visible; only at the end are the
        // rows deleted and the reveals hidden, leaving each group's summary.
        EXPECT_FALSE(rows(g).isEmpty()) << g;
        EXPECT_TRUE(panel.group(g).reveal().isVisibleTo(&panel)) << g;
    }
    saveScreen(host.get(), QStringLiteral("cartridge_memory_closing"));
    kit::finishAnimations(&panel);
    settle();
    for (int g = 0; g < 4; ++g) {
        EXPECT_TRUE(rows(g).isEmpty()) << g;
        EXPECT_TRUE(panel.group(g).reveal().isHidden()) << g;
        EXPECT_TRUE(panel.group(g).findChild<QWidget *>(QStringLiteral("group.summary"))->isVisibleTo(&panel)) << g;
    }
}

TEST(PanelMotion, AnimationsLeftToTheClockEndWhereTheyWouldWithout)
{
    kit::AnimationsEnabled animations;
    Controller c;
    c.manager->setDrives(threeDrives());
    c.manager->setSelectedDriveIndex(0);
    auto *list = new DriveListPanel(*c.manager);
    auto *tape = new TapeMetricPanel(*c.manager);
    const auto listHost = column(list, QSize(260, 1500));
    const auto tapeHost = column(tape, QSize(900, 320));
    // True while any of the three animations under check still runs.
    const auto running = [&] {
        return list->column().animation() || tape->stripArea().animation()
               || tape->card(TM::loads).crossfade().animation();
    };

    // Both changes start animations, which the real clock then runs to their ends.
    tape->card(TM::loads).click();
    // The position is set through the manager rather than the menu: drive 0 goes to the top.
    c.manager->setPosition(DrivePosition::top, *c.manager->drives()[0]);
    ASSERT_TRUE(waitFor([&] { return !running(); }));
    settle();
    EXPECT_EQ(cardIndexes(*list), (QList<int>{0, 1, 2}));
    for (DriveCardView *card : list->cards())
        EXPECT_EQ(card->geometry(), list->column().restingGeometry(card));
    const kit::Reveal &area = tape->stripArea();
    // The end reached by the clock matches the end that finishAnimations gives in the other tests:
    // progress 1, full height, no effect, border 1.5.
    EXPECT_EQ(area.progress(), 1);
    EXPECT_EQ(area.height(), area.content()->height());
    EXPECT_FALSE(area.content()->graphicsEffect());
    EXPECT_EQ(tape->card(TM::loads).shownLook().strokeWidth, 1.5);

    tape->card(TM::loads).click();
    // Closing by the clock hides the strip and returns the border to 0.5.
    ASSERT_TRUE(waitFor([&] { return !running(); }));
    EXPECT_TRUE(area.isHidden());
    EXPECT_EQ(tape->card(TM::loads).shownLook().strokeWidth, 0.5);
}
