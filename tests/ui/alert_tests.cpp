// The alert host: every flag against the table, one table per group (title,
// message, buttons in order with their roles, and what each button does),
// one presentation at a time, the head-fault sheet, and the sheets' hooks.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "ui/alert_host.h"
#include "ui/content_view.h"
#include "ui/desktop_services.h"
#include "ui/head_fault_alert_sheet.h"
#include "ui_test_support.h"

using namespace korvane::test;

namespace {

// Gives each role the lowercase name the tables spell it with, so a shown button and an expected
// one compare as "text:role" strings; e.g. a Cancel button with AlertRole::cancel becomes
// "Cancel:cancel".
QString roleName(AlertRole role)
{
    switch (role) {
    case AlertRole::none: return QStringLiteral("none");
    case AlertRole::cancel: return QStringLiteral("cancel");
    case AlertRole::destructive: return QStringLiteral("destructive");
    }
    // A role outside the three cases yields an empty name, which no table row uses, so such a
    // button fails the comparison instead of passing unnoticed.
    return {};
}

// A main window's content on a controller with three drives, the first
// selected, with recording hooks and desktop services.
struct Window {
    // Declared before view, so the controller is destroyed after the view that refers to its
    // manager and log.
    Controller c;
    // Collects the hooks' calls as strings such as "mountTape(2)" or "sheet:support"; the desktop
    // services set below append to the same list, so one list shows every effect of a click.
    RecordingHooks recording;
    std::unique_ptr<ContentView> view;

    // Drives come first, then the selection, then the view built on them, then the desktop
    // services it calls; drive 0's serial is what later appears as "10WT00" in sheet calls.
    Window()
    {
        c.setDrives(3);
        c.manager->setSelectedDriveIndex(0);
        view = std::make_unique<ContentView>(*c.manager, *c.log, recording.make());
        // No file manager is launched: a reveal appends "reveal:" and the path, e.g.
        // "reveal:/r/log/a.dmp" in the maintenance table.
        desktopServices().reveal = [this](const QString &path, LogManager &) {
            recording.calls << QStringLiteral("reveal:") + path;
        };
        // Fully encoded, so the expected mailto text in the head-fault table must be
        // percent-encoded, e.g. a space as "%20".
        desktopServices().openUrl = [this](const QUrl &url) {
            recording.calls << QStringLiteral("open:") + url.toString(QUrl::FullyEncoded);
        };
        // Lets pending events run so the view has reacted to the starting state before a test
        // raises anything.
        settle();
    }
    // The services are process-wide and their lambdas capture this window, so they are put back
    // before it goes; the next window or test starts from the defaults.
    ~Window() { resetDesktopServices(); }

    DriveManager &m() { return *c.manager; }
    AlertHost &host() { return view->alertHost(); }
    // Settles before asking, so that a flag a test has just set has been acted on by the host
    // before its current alert is read.
    AlertDialog *alert()
    {
        settle();
        return host().currentAlert();
    }
    // What happened: the hooks' calls, and the support sheet's category when it was asked for.
    QStringList observed()
    {
        settle();
        QStringList result = recording.calls;
        if (view->showSupportSheet())
            result << QStringLiteral("category:") + m().supportPreselectCategory().value_or(QStringLiteral("none"));
        return result;
    }
};

// One expected button: its text, its role as roleName spells it, the calls a click records, and
// whether the alert is still up afterwards.
struct ButtonCase {
    QString text;
    QString role;
    QStringList calls;   // what pressing it does
    // Most buttons take their alert down; the insert-tape buttons and Download & Install set this
    // to true.
    bool stillUp = false;  // the presentation still holds after the press
};

// One row of a group's table: raise puts the manager into the state to show, flag is the
// presentation expected on top, and buttons are listed in the order they appear.
struct AlertCase {
    const char *name;
    std::function<void(DriveManager &)> raise;
    QString flag;
    QString title;
    QString message;
    QList<ButtonCase> buttons;
};

// Each row is checked once as presented, then each button is clicked in a fresh window so one
// click's effects cannot reach the next; a row with three buttons builds four windows.
void runAlertTable(const std::vector<AlertCase> &cases)
{
    for (const AlertCase &c : cases) {
        // Failures name the row, and inside the button loop also the button's text.
        SCOPED_TRACE(c.name);
        // The alert as presented.
        {
            // Scoped so this window, and its hold on the desktop services, is gone before the
            // per-button windows are built.
            Window w;
            c.raise(w.m());
            AlertDialog *alert = w.alert();
            ASSERT_TRUE(alert);
            // The flag on top must be the row's own, so a raise that set off another presentation
            // ahead of it in the table's order fails here.
            EXPECT_EQ(w.host().currentAlertFlag(), c.flag);
            EXPECT_EQ(alert->title(), c.title);
            EXPECT_EQ(alert->message(), c.message);
            // Text and role are joined per button, e.g. "Overwrite:destructive", so order, text
            // and role are checked in one comparison.
            QStringList shown, expected;
            for (const AlertButton &b : alert->buttons())
                shown << b.text + u':' + roleName(b.role);
            for (const ButtonCase &b : c.buttons)
                expected << b.text + u':' + b.role;
            EXPECT_EQ(shown, expected);
        }
        // Each button, in a window of its own.
        for (int i = 0; i < c.buttons.size(); ++i) {
            SCOPED_TRACE(c.buttons[i].text.toStdString());
            Window w;
            c.raise(w.m());
            AlertDialog *alert = w.alert();
            ASSERT_TRUE(alert);
            // The click uses the table's index, so the push buttons are expected in the same order
            // as buttons(); too few of them stops this case instead of indexing past the end.
            ASSERT_LT(i, alert->pushButtons().size());
            alert->pushButtons()[i]->click();
            EXPECT_EQ(w.observed(), c.buttons[i].calls);
            // Both the host's record and the dialog on screen must agree with stillUp, so a button
            // that drops only one of them fails.
            EXPECT_EQ(w.host().find(c.flag)->isPresented(), c.buttons[i].stillUp);
            EXPECT_EQ(w.host().currentAlert() != nullptr, c.buttons[i].stillUp);
        }
    }
}

// An update from Q3G1 to S5D1 in which only the size varies; the message shows it in whole MiB,
// e.g. 5242880 bytes is 5 × 1048576, hence "5 MB download".
FirmwareCheckStatus updateAvailable(std::int64_t sizeBytes)
{
    FirmwareDriveEntry entry;
    entry.displayName = QStringLiteral("Korvane LTO-9 HH");
    entry.latestVersion = QStringLiteral("S5D1");
    entry.firmware.releaseDate = QStringLiteral("2026-10-02");
    entry.firmware.sizeBytes = sizeBytes;
    return FirmwareCheckStatus::updateAvailable(QStringLiteral("Q3G1"), QStringLiteral("S5D1"), entry);
}

// The message shared by the three prompts that offer to wipe an LTFS-formatted tape before a test.
const QString kWipe = QStringLiteral("The LTFS partition and all data will be permanently erased before the test runs.");

}  // namespace

// Checks flags and presentations both ways, so a flag with no presentation, a presentation without
// a flag, or one presented twice all fail.
TEST(Alerts, EveryFlagHasExactlyOnePresentation)
{
    // The flags the controller declares, read from its header, so that a new
    // flag without a presentation fails here instead of hanging its operation.
    QFile header(QStringLiteral(KORVANE_SOURCE_DIR "/app/drive_manager.h"));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(header.readAll());
    QStringList declared;
    // Takes each name starting with "show" declared as a bool field, e.g. a declaration opening
    // KZ_FIELD(bool, showFormatSheet, gives showFormatSheet.
    for (const auto &match : QRegularExpression(QStringLiteral(R"(KZ_FIELD\(bool,\s*(show\w+),)")).globalMatch(text))
        declared << match.captured(1);
    // A floor on the count, so a pattern that stopped matching the header fails here instead of
    // letting the checks below pass on an empty list.
    ASSERT_GE(declared.size(), 25);
    // Three more flags are added by hand; the two checks below then require each of them to be
    // presented exactly once too.
    declared << QStringLiteral("pendingFirmwareUpdate") << QStringLiteral("firmwareDownloadError")
             << QStringLiteral("showSupportSheet");

    Window w;
    QStringList presented;
    for (const Presentation &p : w.host().presentations())
        presented << p.flag;
    // Each declared flag must be presented once, and the loop after it requires each presented
    // flag to be declared.
    for (const QString &flag : declared)
        EXPECT_EQ(presented.count(flag), 1) << flag.toStdString();
    for (const QString &flag : presented)
        EXPECT_TRUE(declared.contains(flag)) << flag.toStdString();

    // The groups in the window's order of attachment.
    QStringList groups;
    // A group is added only when it differs from the last one, so presentations of one group split
    // by another would list that group twice and fail the comparison.
    for (const Presentation &p : w.host().presentations())
        if (groups.isEmpty() || groups.last() != p.group)
            groups << p.group;
    EXPECT_EQ(groups, (QStringList{"formatSheetsAndAlerts", "testSheetsAndAlerts", "maintenanceAlerts", "firmwareAlerts",
                                   "headFaultAlerts", "supportSheet"}));
}

TEST(Alerts, FormatGroup)
{
    runAlertTable({
        {"format complete",
         [](DriveManager &m) {
             // The label sits on the selected drive 0 while the question is bound to drive 2: the
             // message names the selected drive's tape, and Mount Tape acts on drive 2, as
             // "mountTape(2)" shows.
             m.drives()[0]->setVolumeLabel(QStringLiteral("ARCH01"));
             m.setPendingFormatDriveIndex(2);
             m.bindQuestion(DriveManager::Question::format, DriveIdentity::of(m.drives()[2]));
             m.setShowFormatCompleteOptions(true);
         },
         "showFormatCompleteOptions", "Format Complete",
         "Tape \"ARCH01\" on Korvane LTO9 HH was formatted successfully. Mount it now?",
         {{"Done", "none", {}}, {"Mount Tape", "none", {"mountTape(2)"}}}},
        {"operation failure",
         [](DriveManager &m) {
             // Title and message are shown as set, with a single OK that records nothing.
             m.setOperationFailureTitle(QStringLiteral("Format Failed"));
             m.setOperationFailureMessage(QStringLiteral("LTFS15047E"));
             m.setShowOperationFailure(true);
         },
         "showOperationFailure", "Format Failed", "LTFS15047E", {{"OK", "none", {}}}},
        {"already formatted", [](DriveManager &m) { m.setShowAlreadyFormattedAlert(true); }, "showAlreadyFormattedAlert",
         "Tape Already Formatted", "This tape is already LTFS-formatted. Overwriting will permanently erase all data.",
         {{"Cancel", "cancel", {}}, {"Overwrite", "destructive", {"confirmFormatOverwrite"}}}},
    });

    // The message's fallbacks: the LTFS name first, "New Tape", "the drive".
    Window w;
    // An LTFS name set to an empty value still wins over the label ARCH01, which gives empty
    // quotes.
    w.m().drives()[0]->setLtfsVolumeName(QString());
    w.m().drives()[0]->setVolumeLabel(QStringLiteral("ARCH01"));
    EXPECT_EQ(formatCompleteMessage(w.m()),
              QStringLiteral("Tape \"\" on Korvane LTO9 HH was formatted successfully. Mount it now?"));
    // With no drive selected both parts fall back: "New Tape" for the tape and "the drive" for the
    // drive.
    w.m().setSelectedDriveIndex(std::nullopt);
    EXPECT_EQ(formatCompleteMessage(w.m()),
              QStringLiteral("Tape \"New Tape\" on the drive was formatted successfully. Mount it now?"));
}

TEST(Alerts, TestGroup)
{
    // The insert-tape text names no drive; the drive appears only in the title.
    const QString insert = QStringLiteral(
        "ALL DATA ON THIS TAPE WILL BE PERMANENTLY ERASED.\n\nThis test writes data across the entire tape. Any "
        "existing content will be destroyed. Insert a tape you are prepared to erase completely.\n\nThe tape will be "
        "loaded automatically before the test begins.");
    runAlertTable({
        {"insert tape: only the waiting test ends it",
         [](DriveManager &m) {
             // The label is appended to the title after a dash, giving "Insert Tape — DRIVE 2";
             // both buttons record an answer and leave the alert up.
             m.setInsertTapeAlertDriveLabel(QStringLiteral("DRIVE 2"));
             m.setShowInsertTapeAlert(true);
         },
         "showInsertTapeAlert", QStringLiteral(u"Insert Tape — DRIVE 2"), insert,
         {{"Cancel", "cancel", {"answerInsertTapePrompt(false)"}, true},
          {"Continue", "destructive", {"answerInsertTapePrompt(true)"}, true}}},
        {"host validation with result files",
         [](DriveManager &m) {
             // With result files the reveal button shows the first file, /r/hv/a.blz, not a
             // folder.
             m.setHostValidationSummary(QStringLiteral("Host validation passed."));
             m.setHostValidationBLZFiles({QStringLiteral("/r/hv/a.blz"), QStringLiteral("/r/hv/b.blz")});
             m.setShowHostValidationResults(true);
         },
         "showHostValidationResults", "Host Validation Complete", "Host validation passed.",
         {{"Show Results in File Manager", "none", {"reveal:/r/hv/a.blz"}},
          {"Submit to Support", "none", {"sheet:support", "category:HostValidation"}},
          {"Done", "none", {}}}},
        {"host validation without files: no folder button",
         [](DriveManager &m) {
             // A results folder but no files gives no reveal button here, unlike the run test,
             // whose folder alone is revealed; no summary gives an empty message.
             m.setHostValidationResultsDir(QStringLiteral("/r/hv"));
             m.setShowHostValidationResults(true);
         },
         "showHostValidationResults", "Host Validation Complete", "",
         {{"Submit to Support", "none", {"sheet:support", "category:HostValidation"}}, {"Done", "none", {}}}},
        {"host validation wipe prompt", [](DriveManager &m) { m.setShowPartitionedTapeAlert(true); },
         "showPartitionedTapeAlert", "Tape is LTFS-Formatted", kWipe,
         {{"Cancel", "cancel", {"cancelPartitionedHostValidation"}},
          {"Wipe and Continue", "destructive", {"continueHostValidationAfterWipe"}}}},
        {"run test passed with only a folder",
         [](DriveManager &m) {
             // The passed flag turns the title into "Run Test Passed"; with no files, the folder
             // /r/rt is what is revealed.
             m.setRunTestPassed(true);
             m.setRunTestSummary(QStringLiteral("All good."));
             m.setRunTestResultsDir(QStringLiteral("/r/rt"));
             m.setShowRunTestResults(true);
         },
         "showRunTestResults", "Run Test Passed", "All good.",
         {{"Show Results Folder", "none", {"reveal:/r/rt"}},
          {"Submit to Support", "none", {"sheet:support", "category:RunTest"}},
          {"Done", "none", {}}}},
        {"run test complete with files",
         [](DriveManager &m) {
             // Files and a folder without the passed flag: the first file is revealed and the
             // title stays "Run Test Complete".
             m.setRunTestBLZFiles({QStringLiteral("/r/rt/x.blz")});
             m.setRunTestResultsDir(QStringLiteral("/r/rt"));
             m.setShowRunTestResults(true);
         },
         "showRunTestResults", "Run Test Complete", "",
         {{"Show Results in File Manager", "none", {"reveal:/r/rt/x.blz"}},
          {"Submit to Support", "none", {"sheet:support", "category:RunTest"}},
          {"Done", "none", {}}}},
        {"run test with neither", [](DriveManager &m) { m.setShowRunTestResults(true); }, "showRunTestResults",
         "Run Test Complete", "",
         {{"Submit to Support", "none", {"sheet:support", "category:RunTest"}}, {"Done", "none", {}}}},
        {"run test wipe prompt", [](DriveManager &m) { m.setShowRunTestPartitionedAlert(true); },
         "showRunTestPartitionedAlert", "Tape is LTFS-Formatted", kWipe,
         {{"Cancel", "cancel", {"cancelPartitionedRunTest"}},
          {"Wipe and Continue", "destructive", {"continueRunTestAfterWipe"}}}},
    });
}

TEST(Alerts, MaintenanceGroup)
{
    runAlertTable({
        {"full write passed",
         [](DriveManager &m) {
             // Passed with one file: the file is revealed under "Full Write Passed"; with neither,
             // the next row shows no reveal button.
             m.setFullWritePassed(true);
             m.setFullWriteBLZFiles({QStringLiteral("/r/fw/1.blz")});
             m.setShowFullWriteResults(true);
         },
         "showFullWriteResults", "Full Write Passed", "",
         {{"Show Results in File Manager", "none", {"reveal:/r/fw/1.blz"}},
          {"Submit to Support", "none", {"sheet:support", "category:FullWrite"}},
          {"Done", "none", {}}}},
        {"full write complete", [](DriveManager &m) { m.setShowFullWriteResults(true); }, "showFullWriteResults",
         "Full Write Complete", "",
         {{"Submit to Support", "none", {"sheet:support", "category:FullWrite"}}, {"Done", "none", {}}}},
        {"full write wipe prompt", [](DriveManager &m) { m.setShowFullWritePartitionedAlert(true); },
         "showFullWritePartitionedAlert", "Tape is LTFS-Formatted", kWipe,
         {{"Cancel", "cancel", {"cancelPartitionedFullWrite"}},
          {"Wipe and Continue", "destructive", {"continueFullWriteAfterWipe"}}}},
        {"retrieve log while mounted", [](DriveManager &m) { m.setShowRetrieveLogMountedAlert(true); },
         "showRetrieveLogMountedAlert", "Tape is Mounted", "Please unmount the tape before retrieving the drive log.",
         {{"OK", "none", {}}}},
        {"log retrieved with files: the first file",
         [](DriveManager &m) {
             // Two dump files and success: the first file is revealed, and the summary becomes the
             // message.
             m.setRetrieveLogSummary(QStringLiteral("Dump saved."));
             m.setRetrieveLogResultsDir(QStringLiteral("/r/log"));
             m.setRetrieveLogFiles({QStringLiteral("/r/log/a.dmp"), QStringLiteral("/r/log/b.dmp")});
             m.setRetrieveLogSucceeded(true);
             m.setShowRetrieveLogResults(true);
         },
         "showRetrieveLogResults", "Log Retrieved", "Dump saved.",
         {{"Show in File Manager", "none", {"reveal:/r/log/a.dmp"}},
          {"Submit to Support", "none", {"sheet:support", "category:RetrieveLog"}},
          {"Done", "none", {}}}},
        {"log retrieval failed, no file: the folder is revealed, support is offered",
         [](DriveManager &m) {
             // Not marked as succeeded, so the title is "Log Retrieval Failed"; with no file, the
             // folder is revealed instead.
             m.setRetrieveLogSummary(QStringLiteral("Log retrieval failed (exit code 1)."));
             m.setRetrieveLogResultsDir(QStringLiteral("/r/log"));
             m.setShowRetrieveLogResults(true);
         },
         "showRetrieveLogResults", "Log Retrieval Failed", "Log retrieval failed (exit code 1).",
         {{"Show in File Manager", "none", {"reveal:/r/log"}},
          {"Submit to Support", "none", {"sheet:support", "category:RetrieveLog"}},
          {"Done", "none", {}}}},
        {"log retrieval timed out with a partial dump: it can be sent",
         [](DriveManager &m) {
             // A file present without success still gets the failure title, yet the file is
             // revealed and can be submitted.
             m.setRetrieveLogResultsDir(QStringLiteral("/r/log"));
             m.setRetrieveLogFiles({QStringLiteral("/r/log/a.dmp")});
             m.setShowRetrieveLogResults(true);
         },
         "showRetrieveLogResults", "Log Retrieval Failed", "",
         {{"Show in File Manager", "none", {"reveal:/r/log/a.dmp"}},
          {"Submit to Support", "none", {"sheet:support", "category:RetrieveLog"}},
          {"Done", "none", {}}}},
        {"log retrieval failed without a folder", [](DriveManager &m) { m.setShowRetrieveLogResults(true); },
         "showRetrieveLogResults", "Log Retrieval Failed", "",
         {{"Submit to Support", "none", {"sheet:support", "category:RetrieveLog"}}, {"Done", "none", {}}}},
        {"unformatted tape: Format Now opens the format sheet",
         [](DriveManager &m) { m.showUnformattedTape(DriveIdentity::of(m.selectedDrive())); }, "showUnformattedTapeAlert",
         "Tape Not Formatted",
         "This tape does not appear to be LTFS formatted. Use Format Tape to write an LTFS partition before mounting.",
         {{"Format Now", "none", {"sheet:format(10WT00)"}}, {"Cancel", "cancel", {}}}},
        {"reset TDS warning", [](DriveManager &m) { m.setShowResetTDSWarning(true); }, "showResetTDSWarning",
         "Reset TDS - Are You Sure?",
         "This will trigger media characterisation on the drive, which takes up to 2 hours. The drive SCD will display "
         "'c' during this process. Any tape in the drive will be rewound and the LTFS partition will be removed.\n\n"
         "Only proceed if instructed by Korvane support.",
         {{"Cancel", "cancel", {}}, {"Reset TDS", "destructive", {"resetTDS"}}}},
        {"reset TDS results",
         [](DriveManager &m) {
             // The summary is shown as the message, with Done as the only button.
             m.setResetTDSSummary(QStringLiteral("Characterisation started."));
             m.setShowResetTDSResults(true);
         },
         "showResetTDSResults", "Reset TDS Complete", "Characterisation started.", {{"Done", "none", {}}}},
    });
}

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
public:
    // Remembers whether the variable was set at all, apart from its old value, so the destructor
    // can tell an unset variable from one set to an empty string.
    ScopedVariable(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    // Restores the old value when there was one, else removes the variable; name_ must still point
    // at the name then, as the string literals used here do.
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    // Needed because old_ is empty both for an unset variable and for one set to an empty string.
    bool had_;
    QByteArray old_;
};

}  // namespace

// "Show in File Manager" on a host with neither a file manager on the session
// bus nor an opener on the search path: the session log says so and names
// the folder, whether a file in it or the folder itself was to be shown.
TEST(Alerts, RevealWithNoFileManagerNorOpenerIsLogged)
{
    // An empty directory: used as the search path below, it holds no program to find.
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // No opener (xdg-open and its kin are looked up on the search path) and a
    // session bus that cannot be reached.
    const ScopedVariable path("PATH", QFile::encodeName(empty.path()));
    // The bus address names a socket in the empty directory that does not exist, so a connection
    // to the session bus fails.
    const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(empty.filePath("no-bus")));
    // Two cases run through the same steps; only whether a dump file is listed differs.
    const struct {
        const char *name;
        bool withFile;
    } cases[] = {{"a file: its folder", true}, {"no file: the folder itself", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        // The window's recording reveal is replaced by the real one, so the click goes through the
        // host's own lookup for a file manager or opener.
        resetDesktopServices();
        // The folder is created under the environment's root, so it exists when the reveal looks
        // for it.
        const QString folder = QString::fromStdString(w.c.env.root()) + QStringLiteral("/results");
        ASSERT_TRUE(QDir().mkpath(folder));
        w.m().setRetrieveLogResultsDir(folder);
        if (c.withFile)
            w.m().setRetrieveLogFiles({folder + QStringLiteral("/a.dmp")});
        w.m().setShowRetrieveLogResults(true);
        AlertDialog *alert = w.alert();
        ASSERT_TRUE(alert);
        QPushButton *show = nullptr;
        for (QPushButton *b : alert->pushButtons())
            if (b->text() == QLatin1String("Show in File Manager"))
                show = b;
        ASSERT_TRUE(show);
        show->click();
        // The same text in both cases: the folder is named even when a file inside it was the
        // target.
        const QString expected = QStringLiteral(u"Show in File Manager: no file manager or opener is available — folder: ")
                                 + folder;
        // Polls until the warning shows up in the session log, as the reveal may log after the
        // click returns.
        EXPECT_TRUE(waitFor([&] {
            for (const LogEntry &e : w.c.log->entries())
                if (e.level == LogLevel::warning && e.message == expected)
                    return true;
            return false;
        }));
    }
}

TEST(Alerts, FirmwareGroup)
{
    // In the first row Download & Install keeps the alert up, while Choose File Manually and
    // Cancel take it down; a download error has its own flag and offers the manual choice again.
    runAlertTable({
        {"update available: only the download or the buttons end it",
         [](DriveManager &m) { m.setPendingFirmwareUpdate(updateAvailable(5242880)); }, "pendingFirmwareUpdate",
         "Firmware Update Available",
         "Korvane LTO-9 HH\n\nInstalled: Q3G1\nAvailable: S5D1\nReleased: 2026-10-02\n5 MB download",
         {{"Download & Install", "destructive", {"downloadAndInstallPendingFirmware"}, true},
          {"Choose File Manually", "none", {"presentFirmwareFilePicker"}},
          {"Cancel", "cancel", {}}}},
        {"upgrade results",
         [](DriveManager &m) {
             // Success set with the summary gives the Complete title; the next row, without it,
             // shows the same three buttons under a failure title.
             m.setFirmwareUpgradeSummary(QStringLiteral("Flashed S5D1."));
             m.setFirmwareUpgradeSucceeded(true);
             m.setShowFirmwareUpgradeResults(true);
         },
         "showFirmwareUpgradeResults", "Firmware Update Complete", "Flashed S5D1.",
         {{"Scan for Drives", "none", {}},
          {"Submit to Support", "none", {"sheet:support", "category:FirmwareUpgrade"}},
          {"Done", "none", {}}}},
        {"upgrade refused: the same buttons under a failure title",
         [](DriveManager &m) {
             m.setFirmwareUpgradeSummary(QStringLiteral("Update failed (exit code 1).\nPrevious firmware: Q3G1"));
             m.setShowFirmwareUpgradeResults(true);
         },
         "showFirmwareUpgradeResults", "Firmware Update Failed", "Update failed (exit code 1).\nPrevious firmware: Q3G1",
         {{"Scan for Drives", "none", {}},
          {"Submit to Support", "none", {"sheet:support", "category:FirmwareUpgrade"}},
          {"Done", "none", {}}}},
        {"download failed",
         [](DriveManager &m) { m.setFirmwareDownloadError(QStringLiteral("Could not download firmware for 10WT00.")); },
         "firmwareDownloadError", "Firmware Download Failed", "Could not download firmware for 10WT00.",
         {{"Choose File Manually", "none", {"presentFirmwareFilePicker"}}, {"OK", "cancel", {}}}},
    });

    // "&" is shown, not taken for a keyboard mnemonic.
    {
        // Scoped so this window and its alert are gone before the rest of the test builds another.
        Window shown;
        shown.m().setPendingFirmwareUpdate(updateAvailable(1));
        ASSERT_TRUE(shown.alert());
        // Qt reads a single ampersand in button text as a mnemonic marker, so the text carries it
        // doubled to show one "&".
        EXPECT_EQ(shown.alert()->pushButtons()[0]->text(), QStringLiteral("Download && Install"));
    }

    // Whole MiB, rounded toward zero; nothing but updateAvailable presents.
    Window w;
    // 1048575 bytes is one byte short of 1 MiB and rounds down to 0.
    w.m().setPendingFirmwareUpdate(updateAvailable(1048575));
    EXPECT_TRUE(firmwareUpdateMessage(w.m()).endsWith(QStringLiteral("\n0 MB download")));
    // An up-to-date status replacing the pending update presents nothing and leaves the message
    // empty.
    w.m().setPendingFirmwareUpdate(FirmwareCheckStatus::upToDate(QStringLiteral("Q3G1")));
    EXPECT_EQ(w.alert(), nullptr);
    EXPECT_TRUE(firmwareUpdateMessage(w.m()).isEmpty());

    // "Scan for Drives" closes the alert, then scans.
    w.m().setShowFirmwareUpgradeResults(true);
    ASSERT_TRUE(w.alert());
    // Button 0 is Scan for Drives, which records no hook call; the scan shows up as the "Scan
    // Complete." log entry waited for below, and the flag is cleared by then.
    w.alert()->pushButtons()[0]->click();
    ASSERT_TRUE(waitFor([&] {
        for (const LogEntry &e : w.c.log->entries())
            if (e.message.startsWith(QStringLiteral("Scan Complete.")))
                return true;
        return false;
    }));
    EXPECT_FALSE(w.m().showFirmwareUpgradeResults());
}

// The firmware result's title and icon tell how the flash went: a refused
// image and a failure in any other step under "Firmware Update Failed" with
// the failure sign, a flash that took under "Firmware Update Complete" with
// the success sign; the summary is shown as stored in every case.
TEST(Alerts, FirmwareResultTitleAndIconFollowTheOutcome)
{
    // One row per outcome; only the succeeded flag and the summary vary between them.
    const struct {
        const char *name;
        bool succeeded;
        const char *summary;
        const char *title;
        AlertIcon icon;
    } cases[] = {
        {"image refused by the drive", false, "Update failed (exit code 1).\nPrevious firmware: S9A1",
         "Firmware Update Failed", AlertIcon::failure},
        {"timed out", false, "Update timed out. Do not power off the drive.\nRe-scan to check firmware version.",
         "Firmware Update Failed", AlertIcon::failure},
        {"itdt crashed", false,
         "itdt crashed during update.\nRe-scan to verify firmware version before using the drive.",
         "Firmware Update Failed", AlertIcon::failure},
        {"flashed", true,
         "Drive: 10WT019000\nPrevious firmware: S9A1\n\nClick \"Scan for Drives\" to confirm the new firmware version.",
         "Firmware Update Complete", AlertIcon::success},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Window w;
        // The title and icon follow this flag alone, whatever the summary says; e.g. the timed-out
        // summary with false gives the failure title and sign.
        w.m().setFirmwareUpgradeSucceeded(k.succeeded);
        w.m().setFirmwareUpgradeSummary(QString::fromUtf8(k.summary));
        w.m().setShowFirmwareUpgradeResults(true);
        AlertDialog *alert = w.alert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), QString::fromUtf8(k.title));
        EXPECT_EQ(alert->icon(), k.icon);
        EXPECT_EQ(alert->message(), QString::fromUtf8(k.summary));
    }
}

// "Characterisation Complete" is good news told through the generic message
// alert: the success sign, with its title and text as raised; a failure
// raised through the same alert afterwards has the failure sign again.
TEST(Alerts, CharacterisationCompleteIsNotShownAsAFailure)
{
    Window w;
    const QString message =
        QStringLiteral("Drive1 (0): Media characterisation has finished.\n\nThe tape is now ready for use.");
    // A notice goes through the operation-failure presentation, hence that flag, but carries the
    // success sign.
    w.m().showOperationNotice(QStringLiteral("Characterisation Complete"), message);
    AlertDialog *alert = w.alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(w.host().currentAlertFlag(), QStringLiteral("showOperationFailure"));
    EXPECT_EQ(alert->title(), QStringLiteral("Characterisation Complete"));
    EXPECT_EQ(alert->message(), message);
    EXPECT_EQ(alert->icon(), AlertIcon::success);
    // OK takes the notice down before the failure below is raised in the same window.
    alert->pushButtons()[0]->click();
    ASSERT_EQ(w.alert(), nullptr);

    // A failure raised the ordinary way afterwards shows the failure sign, so the notice's icon
    // does not stay behind.
    w.m().setOperationFailureTitle(QStringLiteral("Format Failed"));
    w.m().setOperationFailureMessage(QStringLiteral("LTFS15047E"));
    w.m().setShowOperationFailure(true);
    ASSERT_TRUE(w.alert());
    EXPECT_EQ(w.alert()->icon(), AlertIcon::failure);
}

TEST(Alerts, HeadFaultGroup)
{
    // Two open data readers in a drive's health data are what give it the head-fault sentence in
    // the wipe-failed message.
    auto faultOn = [](DriveManager &m, int index) {
        DriveHealthData health;
        health.openDataReaders = 2;
        m.drives()[index]->setHealthData(health);
    };
    // Drive 1, which has a head fault, failed its wipe; `oldPlace` is where the
    // failure's drive sat when it was raised.
    auto wipeFailedOnDrive1 = [faultOn](int oldPlace) {
        return [faultOn, oldPlace](DriveManager &m) {
            faultOn(m, 1);
            // With oldPlace 0, a drive without the fault, the message still has the fault sentence
            // and Retrieve Log still records retrieveLog(1): the bound identity wins over the
            // index.
            m.setWipeFailedDriveIndex(oldPlace);
            m.bindQuestion(DriveManager::Question::wipeFailed, DriveIdentity::of(m.drives()[1]));
            m.setShowWipeFailedAlert(true);
        };
    };
    // The message when the bound drive has a head fault: the fault sentence sits between the
    // failure and the hint to collect the log.
    const char *const wipeFailedOnAFaultyDrive =
        "The LTFS partition could not be removed from the tape. The test cannot proceed until the partition is "
        "cleared.\n\nThis drive has a known head element fault which may be preventing this operation.\n\nCollecting "
        "the drive log may help Korvane Support diagnose the issue.";
    runAlertTable({
        {"diagnostics with a ZIP",
         [](DriveManager &m) {
             m.setHeadFaultSequenceSummary(QStringLiteral("Sequence done."));
             // A ZIP path gives the reveal button; the drive name and fault summary go into the
             // Email Support message.
             m.setHeadFaultSequenceZipURL(QStringLiteral("/r/hf.zip"));
             m.setHeadFaultAlertDriveName(QStringLiteral("Korvane LTO9 HH"));
             // The summary's "&" and "=" reach the mailto body as "%26" and "%3D", so they cannot
             // end the body or start another field of the query.
             m.setHeadFaultAlertSummary(QStringLiteral("Open data readers: 2 & more=1"));
             m.setShowHeadFaultSequenceResults(true);
         },
         "showHeadFaultSequenceResults", "Head Fault Diagnostics Complete", "Sequence done.",
         {{"Show ZIP in File Manager", "none", {"reveal:/r/hf.zip"}},
          {"Email Support", "none",
           {"open:mailto:support@korvane.com?subject=KorvaneZentrel2%20head%20fault%20diagnostics%20%E2%80%93%20Korvane%"
            "20LTO9%20HH&body=Please%20find%20the%20diagnostic%20ZIP%20attached.%0ADrive:%20Korvane%20LTO9%20HH%"
            "0AFault:%20Open%20data%20readers:%202%20%26%20more%3D1"}},
          {"Submit to Support", "none", {"sheet:support", "category:none"}},
          {"Done", "none", {}}}},
        {"diagnostics without a ZIP", [](DriveManager &m) { m.setShowHeadFaultSequenceResults(true); },
         "showHeadFaultSequenceResults", "Head Fault Diagnostics Complete", "",
         {{"Submit to Support", "none", {"sheet:support", "category:none"}}, {"Done", "none", {}}}},
        {"wipe failed on a drive with a head fault",
         wipeFailedOnDrive1(1),
         "showWipeFailedAlert", "Partition Wipe Failed",
         wipeFailedOnAFaultyDrive,
         {{"Retrieve Log", "none", {"retrieveLog(1)"}}, {"Done", "cancel", {}}}},
        {"wipe failed on a drive that has moved since: its own head fault, not its old place's",
         wipeFailedOnDrive1(0),
         "showWipeFailedAlert", "Partition Wipe Failed",
         wipeFailedOnAFaultyDrive,
         {{"Retrieve Log", "none", {"retrieveLog(1)"}}, {"Done", "cancel", {}}}},
        {"wipe failed without a drive",
         [](DriveManager &m) { m.setShowWipeFailedAlert(true); }, "showWipeFailedAlert", "Partition Wipe Failed",
         "The LTFS partition could not be removed from the tape. The test cannot proceed.",
         {{"Retrieve Log", "none", {}}, {"Done", "cancel", {}}}},
    });

    // "Retrieve Log" selects the drive it acts on.
    Window w;
    // Drive 2 has no fault: the message still ends with the log hint but lacks the head element
    // sentence.
    w.m().setWipeFailedDriveIndex(2);
    w.m().bindQuestion(DriveManager::Question::wipeFailed, DriveIdentity::of(w.m().drives()[2]));
    w.m().setShowWipeFailedAlert(true);
    ASSERT_TRUE(w.alert());
    EXPECT_TRUE(partitionWipeFailedMessage(w.m()).endsWith(QStringLiteral("diagnose the issue.")));
    EXPECT_FALSE(partitionWipeFailedMessage(w.m()).contains(QStringLiteral("head element")));
    // Button 0 is Retrieve Log; pressing it makes drive 2, the bound drive, the selected one.
    w.alert()->pushButtons()[0]->click();
    EXPECT_EQ(w.m().selectedDriveIndex(), 2);
}

// "Retrieve Log" after a failed wipe, pressed just before the window and its
// controller go: the queued task never runs on the controller that is gone.
TEST(Alerts, AnAnswerStillQueuedWhenItsControllerGoesNeverRuns)
{
    // Outside the scope, so the calls can still be read after the controller and view are gone.
    RecordingHooks recording;
    {
        Controller c;
        c.setDrives(3);
        ContentView view(*c.manager, *c.log, recording.make());
        c.manager->bindQuestion(DriveManager::Question::wipeFailed, DriveIdentity::of(c.manager->drives()[2]));
        c.manager->setShowWipeFailedAlert(true);
        settle();
        AlertDialog *alert = view.alertHost().currentAlert();
        ASSERT_TRUE(alert);
        // The click queues the answer; the scope ends before the event loop runs it.
        alert->pushButtons()[0]->click();
    }  // the window and the controller go before the event loop turns
    // The event loop turns only now; the answer must find its controller gone and record nothing.
    settle();
    EXPECT_EQ(recording.calls, QStringList());
}

TEST(Alerts, OneAtATimeInTableOrderAndKeys)
{
    Window w;
    // Raised in reverse order: presented in the table's order.
    w.m().setShowResetTDSResults(true);
    w.m().setShowRetrieveLogMountedAlert(true);
    w.m().setShowOperationFailure(true);
    // Raised in reverse, yet the operation failure comes first, so the table's order, not the
    // order of raising, decides.
    ASSERT_TRUE(w.alert());
    EXPECT_EQ(w.host().currentAlertFlag(), QStringLiteral("showOperationFailure"));
    // Return presses the default button, here OK, which clears its flag and brings up the next
    // alert in order.
    QTest::keyClick(w.alert(), Qt::Key_Return);  // the default button, "OK"
    ASSERT_TRUE(w.alert());
    EXPECT_FALSE(w.m().showOperationFailure());
    EXPECT_EQ(w.host().currentAlertFlag(), QStringLiteral("showRetrieveLogMountedAlert"));
    // Escape does nothing where there is no cancel button.
    QTest::keyClick(w.alert(), Qt::Key_Escape);
    // Escape on an alert without a cancel button leaves its flag set.
    settle();
    EXPECT_TRUE(w.m().showRetrieveLogMountedAlert());
    // Clearing the flag directly takes the alert down and lets the next one up.
    w.m().setShowRetrieveLogMountedAlert(false);  // cleared elsewhere: the alert goes away
    ASSERT_TRUE(w.alert());
    EXPECT_EQ(w.host().currentAlertFlag(), QStringLiteral("showResetTDSResults"));
    // With the last flag cleared, nothing is presented.
    w.m().setShowResetTDSResults(false);
    EXPECT_EQ(w.alert(), nullptr);

    // Escape presses the cancel button; Return the first button without a
    // role, never the destructive one.
    w.m().setShowAlreadyFormattedAlert(true);
    ASSERT_TRUE(w.alert());
    // The default is the first button without a role; this alert has none, so it falls back to
    // Cancel at index 0 rather than Overwrite.
    EXPECT_EQ(w.alert()->defaultIndex(), 0);  // "Cancel": no plain button
    // Escape presses Cancel, which clears the flag and records no call.
    QTest::keyClick(w.alert(), Qt::Key_Escape);
    EXPECT_FALSE(w.m().showAlreadyFormattedAlert());
    EXPECT_TRUE(w.observed().isEmpty());
    w.m().setShowResetTDSWarning(true);
    ASSERT_TRUE(w.alert());
    // Return on the warning lands on Cancel as well, since it has no plain button, so Reset TDS is
    // not run from the key.
    QTest::keyClick(w.alert(), Qt::Key_Return);
    EXPECT_FALSE(w.m().showResetTDSWarning());
    EXPECT_TRUE(w.observed().isEmpty());

    // An operation whose feature is not built in: its button is disabled.
    w.recording.calls.clear();
    // With the hook emptied, the alert still comes up but its Reset TDS button, index 1, is
    // disabled.
    w.view->hooks().resetTDS = {};
    w.m().setShowResetTDSWarning(true);
    ASSERT_TRUE(w.alert());
    EXPECT_FALSE(w.alert()->pushButtons()[1]->isEnabled());
}

TEST(Alerts, SheetsFollowTheirDrive)
{
    Window w;
    // A sheet is built for the selected drive and clears its flag when closed.
    w.m().setShowFormatSheet(true);
    settle();
    ASSERT_TRUE(w.host().currentSheet());
    // The sheet is built for the selected drive 0, whose serial the hook call carries.
    EXPECT_EQ(w.recording.calls, QStringList{QStringLiteral("sheet:format(10WT00)")});
    // Accepts either application modality or window modality.
    EXPECT_TRUE(w.host().currentSheet()->isModal() || w.host().currentSheet()->windowModality() == Qt::WindowModal);
    // Rejecting the sheet clears its flag and drops it from the host.
    w.host().currentSheet()->reject();
    settle();
    EXPECT_FALSE(w.m().showFormatSheet());
    EXPECT_EQ(w.host().currentSheet(), nullptr);

    // Selecting another drive closes it.
    w.m().setShowCheckRepairSheet(true);
    settle();
    ASSERT_TRUE(w.host().currentSheet());
    // Selecting drive 1 closes the open sheet and clears its flag.
    w.m().setSelectedDriveIndex(1);
    settle();
    EXPECT_EQ(w.host().currentSheet(), nullptr);
    EXPECT_FALSE(w.m().showCheckRepairSheet());

    // A rescan with the same drive keeps it; another drive at that place closes it.
    w.recording.canRunDriveTest = true;
    w.m().setShowRunTestSheet(true);
    settle();
    ASSERT_TRUE(w.host().currentSheet());
    TapeDriveList same = w.m().drives();
    // A new drive object at the selected place, with serial 10WT01 and registry entry 0x1001,
    // which the test treats as the same drive, so the sheet stays.
    same[1] = makeDrive(QStringLiteral("10WT01"), 4);
    same[1]->setRegistryEntryID(0x1001);
    w.m().setDrives(same);
    settle();
    EXPECT_TRUE(w.host().currentSheet());
    TapeDriveList other = w.m().drives();
    // A different serial at that place closes the sheet and clears its flag.
    other[1] = makeDrive(QStringLiteral("OTHER1"), 4);
    w.m().setDrives(other);
    settle();
    EXPECT_EQ(w.host().currentSheet(), nullptr);
    EXPECT_FALSE(w.m().showRunTestSheet());

    // Clearing the flag closes the sheet; the head-fault test sheet follows its own index.
    w.m().setSelectedDriveIndex(0);
    // The head-fault test sheet is built for index 2, serial 10WT02, not for the selected drive,
    // so changing the selection leaves it open.
    w.m().setHeadFaultAlertDriveIndex(2);
    w.m().setShowHeadFaultRunTestSheet(true);
    settle();
    ASSERT_TRUE(w.host().currentSheet());
    EXPECT_TRUE(w.recording.calls.contains(QStringLiteral("sheet:test.headFaultSequence(10WT02)")));
    w.m().setSelectedDriveIndex(1);
    settle();
    EXPECT_TRUE(w.host().currentSheet());
    w.m().setShowHeadFaultRunTestSheet(false);
    settle();
    EXPECT_EQ(w.host().currentSheet(), nullptr);

    // An alert raised while a sheet is open comes up above it.
    w.m().setShowFullWriteSheet(true);
    // The alert raised with a full-write sheet open is parented to the sheet, so it stacks above
    // it.
    w.m().setInsertTapeAlertDriveLabel(QStringLiteral("Drive2"));
    w.m().setShowInsertTapeAlert(true);
    settle();
    ASSERT_TRUE(w.host().currentSheet() && w.host().currentAlert());
    EXPECT_EQ(w.host().currentAlert()->parentWidget(), w.host().currentSheet());

    // A sheet that is not built in: the flag is cleared with a warning.
    Window bare;
    // With the format sheet hook emptied, raising the flag builds nothing: the flag is cleared and
    // a warning is the last log entry.
    bare.view->hooks().formatSheet = {};
    bare.m().setShowFormatSheet(true);
    settle();
    EXPECT_FALSE(bare.m().showFormatSheet());
    EXPECT_EQ(bare.c.log->entries().last().level, LogLevel::warning);
}

TEST(Alerts, HeadFaultSheet)
{
    Window w;
    // The serial chooses the faulted drive: 10WT01 is drive 1, whose row gets the faulted and
    // chosen properties and the badge, while row 0 has no badge.
    w.m().setHeadFaultAlertDriveSerial(QStringLiteral("10WT01"));
    w.m().setHeadFaultAlertDriveName(QStringLiteral("Korvane LTO9 HH"));
    w.m().setHeadFaultAlertSummary(QStringLiteral("Open data readers: 2"));
    w.m().setShowHeadFaultAlert(true);
    settle();
    auto *sheet = qobject_cast<HeadFaultAlertSheet *>(w.host().currentSheet());
    ASSERT_TRUE(sheet);
    sheet->show();
    settle();
    // The faulted drive is chosen in advance and carries the badge.
    ASSERT_TRUE(sheet->selectedDrive());
    EXPECT_EQ(sheet->selectedDrive()->serialNumber(), QStringLiteral("10WT01"));
    auto *row = sheet->findChild<QWidget *>(QStringLiteral("headFault.row.1"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->property("faulted").toBool());
    EXPECT_TRUE(row->property("chosen").toBool());
    EXPECT_TRUE(row->findChild<QWidget *>(QStringLiteral("headFault.badge")));
    EXPECT_FALSE(sheet->findChild<QWidget *>(QStringLiteral("headFault.row.0"))->findChild<QWidget *>(QStringLiteral("headFault.badge")));
    // Saves an image of the sheet under the given name.
    saveScreen(sheet, QStringLiteral("head_fault_alert_sheet"));

    // The support link.
    EXPECT_EQ(HeadFaultAlertSheet::supportLink(QStringLiteral("support@korvane.com")),
              QStringLiteral("mailto:support@korvane.com?subject=KorvaneZentrel2%20detected%20possible%20head%20fault"));
    // The link is the address with a fixed, percent-encoded subject; the sheet's email action goes
    // through the recorded openUrl, so the same link appears as an "open:" call.
    sheet->emailSupport();
    EXPECT_TRUE(w.recording.calls.contains(QStringLiteral(
        "open:mailto:support@korvane.com?subject=KorvaneZentrel2%20detected%20possible%20head%20fault")));

    // Proceed with the first drive: the head-fault fields name it, the selection stays.
    w.m().setSelectedDriveIndex(2);
    // Drive 0 is chosen in the sheet while drive 2 is selected in the window; Return proceeds with
    // drive 0.
    sheet->selectDrive(w.m().drives()[0]);
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    // The head-fault index and serial move to drive 0, the window's selection stays 2, the alert
    // flag drops and the test sheet flag rises for 10WT00.
    EXPECT_EQ(w.m().headFaultAlertDriveIndex(), 0);
    EXPECT_EQ(w.m().headFaultAlertDriveSerial(), QStringLiteral("10WT00"));
    EXPECT_EQ(w.m().selectedDriveIndex(), 2);
    EXPECT_FALSE(w.m().showHeadFaultAlert());
    EXPECT_TRUE(w.m().showHeadFaultRunTestSheet());
    EXPECT_TRUE(w.recording.calls.contains(QStringLiteral("sheet:test.headFaultSequence(10WT00)")));

    // Dismiss changes nothing; no drives: Proceed disabled.
    Window empty;
    // With no drives the serial X matches nothing, so no drive is chosen and Proceed is disabled.
    empty.m().setDrives({});
    empty.m().setHeadFaultAlertDriveSerial(QStringLiteral("X"));
    empty.m().setShowHeadFaultAlert(true);
    settle();
    auto *bare = qobject_cast<HeadFaultAlertSheet *>(empty.host().currentSheet());
    ASSERT_TRUE(bare);
    bare->show();
    settle();
    EXPECT_FALSE(bare->proceedButton()->isEnabled());
    // Dismiss clears only the alert flag: no test sheet and no head-fault index follow.
    bare->dismissButton()->click();
    settle();
    EXPECT_FALSE(empty.m().showHeadFaultAlert());
    EXPECT_FALSE(empty.m().showHeadFaultRunTestSheet());
    EXPECT_FALSE(empty.m().headFaultAlertDriveIndex().has_value());
}
