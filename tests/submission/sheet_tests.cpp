// The support request sheet offscreen: preselection, hints and estimate, the
// ownership gate, the status area and buttons through a submission; renderings
// under build/screens/.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <utime.h>

#include "app/work_pools.h"
#include "controller_fixture.h"
#include "device/user_settings.h"
#include "submission_test_support.h"
#include "support/artefact_hints.h"
#include "support/support_ticket_sheet.h"
#include "ui/desktop_services.h"
#include "support/screens.h"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// Creates a run folder holding a 2000-byte result.blz, then sets the folder's access and
// modification times to ageSeconds before now. A negative age gives a time in the future. The
// times are set after the file is written because writing into the folder changes its modification
// time. Example: an age of 120 makes a hint read "(2m ago)".
void makeRun(const std::string &folder, qint64 ageSeconds)
{
    fs::create_directories(folder);
    test::writeTempFile(folder, "result.blz", std::string(2000, 'b'));
    const time_t when = time(nullptr) - ageSeconds;
    utimbuf times{when, when};
    ::utime(folder.c_str(), &times);
}

// Finds a descendant of the given type by object name. A miss records a test failure and still
// returns null.
template <typename T>
T *child(QWidget &sheet, const char *name)
{
    T *w = sheet.findChild<T *>(QLatin1String(name));
    EXPECT_TRUE(w) << name;
    return w;
}

// A controller with one drive, serial HU1234ABCD, selected and holding a loaded tape. A scripted
// HTTP server stands in as the broker, and run folders go under logs.
struct SheetFixture {
    test::Controller c;
    test::ShortLimits limits;
    test::ScriptedServer server;
    // The root under which the hints look for category folders such as FullWrite and RunTest, each
    // holding run folders named serial, underscore, time stamp.
    std::string logs = c.env.root() + "/state/KorvaneZentrel2";
    std::string tmp = c.env.root() + "/tmp";

    SheetFixture()
    {
        // TMPDIR points temporary files into the test root. The destructor unsets it again.
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        test::standardStandIns(c.env.toolRoot());
        test::standIn(c.env.toolRoot(), "/usr/sbin/scutil", "echo nwi\n");
        // Points the broker at the scripted server's base URL.
        test::useBroker(server.baseUrl());
        auto drive = c.addDrive(QStringLiteral("HU1234ABCD"));
        drive->setTapeStatus(TapeStatus::loaded(QStringLiteral("ABC123L9")));
        c.manager->setSelectedDriveIndex(0);
    }
    ~SheetFixture() { ::unsetenv("TMPDIR"); }
    // The broker hands out an upload target, the storage takes the bundle
    // and the ticket step answers `ticketAnswer`.
    void acceptUploads(const std::string &ticketAnswer)
    {
        // The upload init answer gives an upload URL on this server and a separate object URL. The
        // copy-link button later uses the object URL.
        server.on("POST", "/api/support/upload/init", [this](const sim::HttpRequest &) {
            return sim::HttpResponse::json(200, R"({"uploadURL":")" + server.baseUrl()
                                                    + R"(/bucket/b.zip","objectURL":"https://storage.example.com/b.zip"})");
        });
        // The PUT of the bundle to the upload URL succeeds with an empty body.
        server.on("PUT", "/bucket/b.zip", [](const sim::HttpRequest &) { return sim::HttpResponse::text(200, ""); });
        server.answer("POST", "/api/support/ticket", 200, ticketAnswer);
    }
};

}  // namespace

TEST(ArtefactHints, RulesForRunFolders)
{
    test::QtTestEnvironment env;
    const std::string logs = env.root() + "/state/KorvaneZentrel2";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto hint = [&](const char *category) {
        return artefactHint(QStringLiteral("Host Validation"), QString::fromLatin1(category), QStringLiteral("ABC123"), now);
    };
    // When the category folder does not exist at all, the hint says no runs were found.
    EXPECT_EQ(hint("HostValidation").text, "Host Validation — no runs found. Run Host Validation first to include.");
    // Neither a run of another serial nor a plain file that starts with this serial counts as a
    // run of this drive.
    makeRun(logs + "/HostValidation/XYZ_2025-01-31_10-00-00", 60);
    test::writeTempFile(logs + "/HostValidation", "ABC123_x", "a plain file is no run");
    EXPECT_EQ(hint("HostValidation").text,
              "Host Validation — no runs found for this drive. Run Host Validation first to include.");
    // This serial followed by one more character before the underscore is a different drive, so
    // the hint stays unavailable.
    makeRun(logs + "/HostValidation/ABC1234_2025-01-31_10-00-00", 60);  // another serial that starts alike
    EXPECT_FALSE(hint("HostValidation").available);
    // The serial matches regardless of case. An age of 23h 59m still passes the 24-hour limit and
    // shows as "23h", because the hours are rounded down.
    makeRun(logs + "/HostValidation/abc123_2025-01-31_10-00-00", 23 * 3600 + 59 * 60);
    EXPECT_EQ(hint("HostValidation").text, "Latest Host Validation output (23h ago)");
    EXPECT_TRUE(hint("HostValidation").available);
    // An age of 86400 + 5 seconds is past the limit. The title in the text comes from the first
    // argument, not from the category folder.
    makeRun(logs + "/RunTest/ABC123_2025-01-31_10-00-00", 86400 + 5);
    EXPECT_EQ(hint("RunTest").text, "Host Validation — last run >24h ago. Run Host Validation first to include.");
    // A folder stamped one hour in the future shows "0s ago", so a negative age is clamped to
    // zero.
    makeRun(logs + "/FullWrite/ABC123_future", -3600);
    EXPECT_EQ(hint("FullWrite").text, "Latest Host Validation output (0s ago)");
    // Both a missing serial and an empty one ask for a drive.
    EXPECT_EQ(artefactHint("Run Test", "RunTest", std::nullopt).text, "Run Test — select a drive first.");
    EXPECT_EQ(artefactHint("Run Test", "RunTest", QString()).text, "Run Test — select a drive first.");

    // The age text truncates: 59.9 gives "59s", 3599 gives "59m", and 7300 / 3600 = 2.03 gives
    // "2h".
    EXPECT_EQ(compactAgeText(59.9), "59s");
    EXPECT_EQ(compactAgeText(60), "1m");
    EXPECT_EQ(compactAgeText(3599), "59m");
    EXPECT_EQ(compactAgeText(7300), "2h");

    // Byte counts: hidden files are not counted; nothing there is 0.
    fs::create_directories(env.root() + "/count/sub/.hidden");
    test::writeTempFile(env.root() + "/count", "a", std::string(1000, 'a'));
    test::writeTempFile(env.root() + "/count/sub", "b", std::string(500, 'b'));
    test::writeTempFile(env.root() + "/count/sub", ".c", std::string(300, 'c'));
    test::writeTempFile(env.root() + "/count/sub/.hidden", "d", std::string(300, 'd'));
    // The count is 1000 + 500 = 1500. The dot file ".c" and everything inside ".hidden" (300 bytes
    // each) are skipped.
    EXPECT_EQ(itemByteCount(QString::fromStdString(env.root() + "/count")), 1500);
    EXPECT_EQ(itemByteCount(QString::fromStdString(env.root() + "/count/a")), 1000);
    // A path that does not exist counts as 0 bytes.
    EXPECT_EQ(itemByteCount(QString::fromStdString(env.root() + "/none")), 0);
    // Sizes use decimal units: 1,500,000 gives "1.5 MB" and 2,340,000,000 gives "2.34 GB". A
    // single byte still shows as "1 KB".
    EXPECT_EQ(bundleSizeText(1500000), "1.5 MB");
    EXPECT_EQ(bundleSizeText(1), "1 KB");
    EXPECT_EQ(bundleSizeText(2340000000), "2.34 GB");
}

TEST(SupportSheet, PreselectionHintsAndContext)
{
    SheetFixture f;
    // A Full Write run of this drive, 2 minutes old, is also the controller's full-write folder.
    // Run Test has only another drive's run, and Retrieve Log's run matches the serial in
    // lowercase but is two days old.
    makeRun(f.logs + "/FullWrite/HU1234ABCD_2026-12-13_08-00-00", 120);
    makeRun(f.logs + "/RunTest/OTHER_2026-12-13_08-00-00", 120);
    makeRun(f.logs + "/RetrieveLog/hu1234abcd_2026-12-11_08-00-00", 2 * 86400);
    f.c.manager->setFullWriteResultsDir(QString::fromStdString(f.logs + "/FullWrite/HU1234ABCD_2026-12-13_08-00-00"));
    f.c.manager->setSupportPreselectCategory(QStringLiteral("FullWrite"));
    // A stored requester address that the new sheet should fill in.
    userSettings().setValue("supportRequesterEmail", "stored@example.com");

    SupportTicketSheet sheet(*f.c.manager, f.c.log);
    sheet.show();
    // Opening the sheet takes the preselect category and clears it on the manager.
    EXPECT_FALSE(f.c.manager->supportPreselectCategory());
    EXPECT_TRUE(sheet.request().attachmentSelection.includeFullWrite);
    EXPECT_EQ(sheet.request().requesterEmail, "stored@example.com");
    auto *fullWrite = child<QCheckBox>(sheet, "FullWrite");
    EXPECT_TRUE(fullWrite->isEnabled());
    EXPECT_TRUE(fullWrite->isChecked());
    // An age of 120 seconds shows as "2m".
    EXPECT_EQ(fullWrite->text(), "Latest Full Write output (2m ago)");
    EXPECT_EQ(child<QCheckBox>(sheet, "RunTest")->text(),
              "Run Test — no runs found for this drive. Run Run Test first to include.");
    EXPECT_EQ(child<QCheckBox>(sheet, "RetrieveLog")->text(),
              "Retrieve Log — last run >24h ago. Run Retrieve Log first to include.");
    // A run older than 24 hours keeps its toggle disabled, so it cannot be ticked.
    EXPECT_FALSE(child<QCheckBox>(sheet, "RetrieveLog")->isEnabled());
    EXPECT_EQ(child<QCheckBox>(sheet, "HostValidation")->text(),
              "Host Validation — no runs found. Run Host Validation first to include.");
    EXPECT_EQ(child<QLabel>(sheet, "contextLine1")->text(), "Selected drive: Korvane LTO9 HH");
    EXPECT_EQ(child<QLabel>(sheet, "contextLine3")->text(), "Tape status: Loaded: ABC123L9");
    // The estimate counts the session log and the full-write folder the controller knows.
    const qint64 want = itemByteCount(f.c.log.logFilePath()) + 2000;
    ASSERT_TRUE(test::waitUntil([&] { return sheet.estimatedBundleBytes() == want; }));
    EXPECT_TRUE(child<QLabel>(sheet, "estimateLabel")->isVisible());
    // A new ticket is never gated: the button is enabled with empty fields.
    EXPECT_TRUE(child<QPushButton>(sheet, "mainButton")->isEnabled());
    EXPECT_EQ(child<QPushButton>(sheet, "mainButton")->text(), "Upload and Submit");
    // Turning every artefact off hides the estimate.
    child<QCheckBox>(sheet, "includeSessionLog")->click();
    fullWrite->click();
    ASSERT_TRUE(test::waitUntil([&] { return sheet.estimatedBundleBytes() == 0; }));
    EXPECT_FALSE(child<QLabel>(sheet, "estimateLabel")->isVisible());
    fullWrite->click();
    child<QCheckBox>(sheet, "includeSessionLog")->click();
    ASSERT_TRUE(test::waitUntil([&] { return sheet.estimatedBundleBytes() == want; }));
    // request() follows the fields: after the subject is cleared and retyped, only the retyped
    // text is in the request.
    child<QLineEdit>(sheet, "subject")->setText("x");
    QTest::keyClicks(child<QPlainTextEdit>(sheet, "description"), "The loader jams on every second load.");
    QTest::keyClicks(child<QLineEdit>(sheet, "subject"), "Loader jam");
    child<QLineEdit>(sheet, "subject")->clear();
    QTest::keyClicks(child<QLineEdit>(sheet, "subject"), "Loader jam on drive 1");
    EXPECT_EQ(sheet.request().subject, "Loader jam on drive 1");
    EXPECT_EQ(sheet.request().descriptionText, "The loader jams on every second load.");
    // Renders the sheet to an image under the screens folder.
    test::saveScreen(&sheet, "support_sheet_new_ticket");

    // No drive selected: every run toggle asks for one and the context falls back.
    f.c.manager->setSelectedDriveIndex(std::nullopt);
    SupportTicketSheet none(*f.c.manager, f.c.log);
    none.show();
    EXPECT_EQ(child<QCheckBox>(none, "HostValidation")->text(), "Host Validation — select a drive first.");
    EXPECT_FALSE(child<QCheckBox>(none, "FullWrite")->isChecked());
    EXPECT_EQ(child<QLabel>(none, "contextLine1")->text(), "Selected drive: None");
    EXPECT_EQ(child<QLabel>(none, "contextLine2")->text(), "Drive serial: Unknown");
    EXPECT_EQ(child<QLabel>(none, "contextLine3")->text(), "Tape status: Unknown");
}

// The sheet is closed and deleted while its bundle estimate still waits on
// the background pool: the estimate's end finds no sheet and does nothing.
TEST(SupportSheet, ClosedWhileItsEstimateRuns)
{
    SheetFixture f;
    // Every thread of the background pool waits, so the estimate cannot end
    // before the sheet is gone.
    QThreadPool &pool = threadPool(WorkPool::background);
    // One blocking task per thread of the background pool. started.acquire waits until every
    // thread holds one, so the estimate can only queue.
    const int threads = pool.maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < threads; ++i)
        pool.start([&started, &release] {
            started.release();
            release.acquire();
        });
    started.acquire(threads);
    auto *sheet = new SupportTicketSheet(*f.c.manager, f.c.log);
    sheet->show();
    // The estimate is still queued, so the sheet reports 0 bytes.
    EXPECT_EQ(sheet->estimatedBundleBytes(), 0);
    sheet->close();
    delete sheet;
    // The log's size after the sheet is gone. The estimate's completion must not add to it.
    const qsizetype entries = f.c.log.entries().size();

    // Letting the blockers go runs the queued estimate. waitForDone and processEvents then deliver
    // anything it posts back to the main thread.
    release.release(threads);
    pool.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(pool.activeThreadCount(), 0);
    EXPECT_EQ(f.c.log.entries().size(), entries);
}

// Every text field of the ticket form keeps its name in view next to it,
// also once it is filled (its placeholder is gone then).
TEST(SupportSheet, FilledFieldsKeepTheirNames)
{
    SheetFixture f;
    SupportTicketSheet sheet(*f.c.manager, f.c.log);
    sheet.show();
    struct Row {
        const char *destination;
        const char *field;
        const char *name;
    };
    const Row rows[] = {
        {"destinationNew", "newRequesterEmail", "Requester email"},
        {"destinationNew", "subject", "Subject"},
        {"destinationExisting", "existingRequesterEmail", "Requester email"},
        {"destinationExisting", "ticketID", "Ticket ID"},
    };
    for (const Row &r : rows) {
        // The destination button shows that destination's fields, so the edit is visible.
        child<QPushButton>(sheet, r.destination)->click();
        auto *edit = child<QLineEdit>(sheet, r.field);
        // Typing into the edit removes its placeholder, so only a label can still name the field.
        QTest::keyClicks(edit, "4711");
        ASSERT_TRUE(edit->isVisible()) << r.field;
        const QLabel *label = nullptr;
        // The label is found through its buddy link to the edit.
        for (const QLabel *l : sheet.findChildren<QLabel *>())
            if (l->buddy() == edit)
                label = l;
        ASSERT_TRUE(label) << r.field;
        EXPECT_EQ(label->text(), r.name) << r.field;
        EXPECT_TRUE(label->isVisible()) << r.field;
        // Beside the field, not on top of it.
        EXPECT_LE(label->mapTo(&sheet, QPoint(label->width(), 0)).x(), edit->mapTo(&sheet, QPoint(0, 0)).x()) << r.field;
    }
    test::saveScreen(&sheet, "support_sheet_existing_filled");
}

TEST(SupportSheet, OwnershipGate)
{
    SheetFixture f;
    // The verify endpoint confirms the ticket and returns its subject, which the status line
    // shows.
    f.server.answer("POST", "/api/support/ticket/verify", 200, R"({"verified":true,"ticketSubject":"Loader jam"})");
    SupportTicketSheet sheet(*f.c.manager, f.c.log);
    sheet.show();
    child<QPushButton>(sheet, "destinationExisting")->click();
    auto *main = child<QPushButton>(sheet, "mainButton");
    auto *verify = child<QPushButton>(sheet, "verifyButton");
    // For an existing ticket, both the main and the verify button start disabled.
    EXPECT_FALSE(main->isEnabled());
    EXPECT_FALSE(verify->isEnabled());
    // A ticket ID of only blanks keeps verify disabled even with an address entered.
    QTest::keyClicks(child<QLineEdit>(sheet, "ticketID"), "   ");
    QTest::keyClicks(child<QLineEdit>(sheet, "existingRequesterEmail"), "admin@example.com");
    EXPECT_FALSE(verify->isEnabled());  // blanks only
    child<QLineEdit>(sheet, "ticketID")->clear();
    // A ticket ID with blanks around it enables verify. The request body carries the trimmed
    // "4711".
    QTest::keyClicks(child<QLineEdit>(sheet, "ticketID"), " 4711 ");
    ASSERT_TRUE(verify->isEnabled());
    verify->click();
    ASSERT_TRUE(test::waitUntil([&] { return sheet.verifyState().kind == SupportTicketSheet::VerifyState::Kind::verified; }));
    EXPECT_EQ(child<QLabel>(sheet, "verifyStatus")->text(), "Ticket #4711 — Loader jam");
    EXPECT_TRUE(main->isEnabled());
    EXPECT_TRUE(child<QPushButton>(sheet, "openTicketLink")->isVisible());
    const auto body = QJsonDocument::fromJson(QByteArray::fromStdString(f.server.requests().back().body)).object();
    EXPECT_EQ(body["ticketID"].toString(), "4711");
    test::saveScreen(&sheet, "support_sheet_existing_verified");

    // Editing the number, or switching destination and back, asks for a new check.
    QTest::keyClicks(child<QLineEdit>(sheet, "ticketID"), "2");
    EXPECT_EQ(sheet.verifyState().kind, SupportTicketSheet::VerifyState::Kind::idle);
    EXPECT_FALSE(main->isEnabled());
    // A new ticket needs no verification. Returning to the existing destination requires a new
    // check.
    child<QPushButton>(sheet, "destinationNew")->click();
    EXPECT_TRUE(main->isEnabled());
    child<QPushButton>(sheet, "destinationExisting")->click();
    EXPECT_FALSE(main->isEnabled());

    f.server.answer("POST", "/api/support/ticket/verify", 200, R"({"verified":false,"reason":"email_mismatch"})");
    verify->click();
    ASSERT_TRUE(test::waitUntil([&] { return sheet.verifyState().kind == SupportTicketSheet::VerifyState::Kind::failed; }));
    // The message quotes the trimmed field, "4711 2", as the ticket number.
    EXPECT_EQ(child<QLabel>(sheet, "verifyStatus")->text(),
              "Email address does not match the requester on ticket #4711 2. Check the email used when the ticket was "
              "created.");
    EXPECT_FALSE(main->isEnabled());
    test::saveScreen(&sheet, "support_sheet_existing_mismatch");

    // A late answer to an older check is dropped: the edit made meanwhile wins.
    f.server.holdRequests();
    f.server.on("POST", "/api/support/ticket/verify", [&](const sim::HttpRequest &) {
        f.server.waitWhileHeld();
        return sim::HttpResponse::json(200, R"({"verified":true})");
    });
    verify->click();
    // Waits until the verify request is held inside the server before editing the number.
    ASSERT_TRUE(test::waitUntil([&] { return f.server.someoneWaiting(); }));
    QTest::keyClicks(child<QLineEdit>(sheet, "ticketID"), "3");
    f.server.release();
    const std::size_t before = f.server.requests().size();
    // Waits until no further request has come and none is held, then lets the delayed answer reach
    // the sheet.
    ASSERT_TRUE(test::waitUntil([&] { return f.server.requests().size() == before && !f.server.someoneWaiting(); }));
    QTest::qWait(0);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // The late "verified" answer is ignored, and the state stays idle from the edit.
    EXPECT_EQ(sheet.verifyState().kind, SupportTicketSheet::VerifyState::Kind::idle);
}

TEST(SupportSheet, StatusAndButtonsThroughASubmission)
{
    SheetFixture f;
    // The ticket step answers with a ticket ID that is not a number.
    f.acceptUploads(R"({"ticketID":"oops","ticketURL":"https://help/t/1"})");
    QStringList revealed;
    // Records the paths passed to reveal instead of opening them. resetDesktopServices restores
    // the default at the end.
    desktopServices().reveal = [&](const QString &path, LogManager &) { revealed << path; };

    SupportTicketSheet sheet(*f.c.manager, f.c.log);
    sheet.show();
    auto *main = child<QPushButton>(sheet, "mainButton");
    auto *cancel = child<QPushButton>(sheet, "cancelButton");
    // An empty request: the service's validation text in red.
    main->click();
    ASSERT_TRUE(test::waitUntil([&] { return sheet.errorMessage().has_value(); }));
    EXPECT_EQ(child<QLabel>(sheet, "errorText")->text(), "Enter a short description of the support need.");
    EXPECT_TRUE(child<QLabel>(sheet, "errorText")->isVisible());

    // The address is typed with blanks around it and still passes, because validation trims it.
    QTest::keyClicks(child<QLineEdit>(sheet, "newRequesterEmail"), " admin@example.com ");
    QTest::keyClicks(child<QLineEdit>(sheet, "subject"), "Loader jam");
    QTest::keyClicks(child<QPlainTextEdit>(sheet, "description"), "The loader jams.");
    main->click();
    EXPECT_FALSE(child<QLabel>(sheet, "errorText")->isVisible());
    // While uploading, the main button is disabled and the cancel button offers to cancel the
    // submission.
    EXPECT_EQ(main->text(), "Uploading…");
    EXPECT_FALSE(main->isEnabled());
    EXPECT_EQ(cancel->text(), "Cancel Submission");
    test::saveScreen(&sheet, "support_sheet_submitting");
    // The ticket step answers an unusable number: the retry is offered.
    ASSERT_TRUE(test::waitUntil([&] { return sheet.errorMessage().has_value(); }));
    sheet.refresh();
    // The unusable ticket ID is reported as a broker error, and the retry button and note appear.
    EXPECT_EQ(child<QLabel>(sheet, "errorText")->text(), "Broker request failed: Broker returned an invalid ticket ID: 'oops'");
    EXPECT_TRUE(child<QLabel>(sheet, "retryNote")->isVisible());
    EXPECT_TRUE(child<QPushButton>(sheet, "retryButton")->isVisible());
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(main->text(), "Upload and Submit");
    test::saveScreen(&sheet, "support_sheet_ticket_failed");
    // A failed submission does not store the requester address.
    EXPECT_FALSE(userSettings().contains("supportRequesterEmail"));

    // The retry gets a numeric ticket ID this time.
    f.server.answer("POST", "/api/support/ticket", 200, R"({"ticketID":"4711","ticketURL":"https://help/t/4711"})");
    child<QPushButton>(sheet, "retryButton")->click();
    // Waits for a result with the service no longer submitting, then refreshes the widgets from
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return sheet.submissionService().lastResult().has_value() && !sheet.submissionService().isSubmitting(); }));
    sheet.refresh();
    EXPECT_EQ(child<QLabel>(sheet, "doneText")->text(), "Support submission complete. Ticket #4711 created/updated.");
    EXPECT_TRUE(child<QLabel>(sheet, "doneText")->isVisible());
    EXPECT_FALSE(child<QPushButton>(sheet, "retryButton")->isVisible());
    EXPECT_EQ(main->text(), "Done");
    EXPECT_TRUE(main->isEnabled());
    EXPECT_EQ(child<QLabel>(sheet, "ticketLine")->text(), "Ticket #4711");
    child<QPushButton>(sheet, "copyLink")->click();
    EXPECT_TRUE(child<QLabel>(sheet, "linkCopied")->isVisible());
    // The copied link is the object URL from the upload init answer, not the ticket URL.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://storage.example.com/b.zip");
    child<QPushButton>(sheet, "revealBundle")->click();
    // reveal receives the local bundle path of the last result.
    EXPECT_EQ(revealed, QStringList{sheet.submissionService().lastResult()->localBundleURL});
    test::saveScreen(&sheet, "support_sheet_done");
    // A retry's success does not remember the address; only "Upload and Submit" does.
    EXPECT_FALSE(userSettings().contains("supportRequesterEmail"));
    // Done closes the sheet.
    main->click();
    EXPECT_FALSE(sheet.isVisible());
    resetDesktopServices();
}

// A run the sheet offers from before the application started goes into the
// bundle when ticked: the drive's newest run folder, as the hint found it. A
// ticked run that is gone by the time the bundle is built is named as missing
// in the sheet and in the manifest, never left out in silence.
TEST(SupportSheet, ATickedRunOfAnEarlierSessionIsInTheBundle)
{
    SheetFixture f;
    f.acceptUploads(R"({"ticketID":"4711","ticketURL":"https://help/t/4711"})");
    const std::string run = f.logs + "/RunTest/HU1234ABCD_2026-12-13_08-00-00";
    // An older run of this drive that also holds older.txt. makeRun is called again after the
    // extra file is written so the folder's time is set back to 3 hours ago.
    const std::string older = f.logs + "/RunTest/HU1234ABCD_2026-12-13_06-00-00";
    makeRun(older, 3 * 3600);
    test::writeTempFile(older, "older.txt", "an older run");
    makeRun(older, 3 * 3600);
    // The newest run of this drive, 13 minutes old. The 1-minute-old run belongs to another serial
    // and is not offered.
    makeRun(run, 13 * 60);
    makeRun(f.logs + "/RunTest/OTHER_2026-12-13_08-10-00", 60);
    // The controller knows no Run Test folder from this session, so the hint comes only from the
    // folders on disk.
    ASSERT_FALSE(f.c.manager->runTestResultsDir());  // not a run of this session

    struct Submitted {
        std::vector<std::pair<std::string, std::string>> zip;
        QJsonObject manifest;
        QString missingText;
    };
    // Each call opens a fresh sheet, ticks Run Test, fills the form, runs beforeSubmitting and
    // submits. It returns the bundle's entries, the manifest and any "not in the bundle" text.
    const auto submit = [&](const std::function<void()> &beforeSubmitting) {
        SupportTicketSheet sheet(*f.c.manager, f.c.log);
        sheet.show();
        auto *box = child<QCheckBox>(sheet, "RunTest");
        EXPECT_EQ(box->text(), "Latest Run Test output (13m ago)");
        box->click();
        // The estimate counts the run the bundle will take.
        const qint64 want = itemByteCount(f.c.log.logFilePath()) + 2000;
        EXPECT_TRUE(test::waitUntil([&] { return sheet.estimatedBundleBytes() == want; }))
            << sheet.estimatedBundleBytes() << " of " << want;
        auto *email = child<QLineEdit>(sheet, "newRequesterEmail");
        if (email->text().isEmpty())  // the second sheet has it from the first
            QTest::keyClicks(email, "admin@example.com");
        QTest::keyClicks(child<QLineEdit>(sheet, "subject"), "Run test fails");
        QTest::keyClicks(child<QPlainTextEdit>(sheet, "description"), "See the run test output.");
        beforeSubmitting();
        child<QPushButton>(sheet, "mainButton")->click();
        Submitted out;
        const auto &service = sheet.submissionService();
        // Waits for a result or an error with the service idle. Without a result it records a
        // failure and returns empty data.
        if (!test::waitUntil([&] { return (service.lastResult() || sheet.errorMessage()) && !service.isSubmitting(); })
            || !service.lastResult()) {
            ADD_FAILURE() << "no result: " << sheet.errorMessage().value_or("still running").toStdString();
            return out;
        }
        sheet.refresh();
        // readZip returns each entry's name and content, in the archive's order.
        out.zip = test::readZip(service.lastResult()->localBundleURL.toStdString());
        for (const auto &[name, content] : out.zip)
            if (name.ends_with("/Metadata/support_manifest.json"))
                out.manifest = QJsonDocument::fromJson(QByteArray::fromStdString(content)).object();
        auto *missing = child<QLabel>(sheet, "missingText");
        // A missing or hidden label gives empty text.
        out.missingText = missing && missing->isVisible() ? missing->text() : QString();
        // Kept for people to look at: the sheet that says what is missing,
        // the ZIP that holds the run.
        if (!out.missingText.isEmpty()) {
            QCoreApplication::processEvents();  // the layout takes the new lines
            test::saveScreen(&sheet, "support_sheet_missing_artefact");
        } else {
            // When nothing is missing, the bundle is copied to the screens folder for people to
            // inspect.
            fs::create_directories(KORVANE_SCREENS_DIR);
            fs::copy_file(service.lastResult()->localBundleURL.toStdString(),
                          KORVANE_SCREENS_DIR "/support_bundle_earlier_run_test.zip",
                          fs::copy_options::overwrite_existing);
        }
        return out;
    };

    // The first submission removes nothing before it is sent.
    const Submitted taken = submit([] {});
    ASSERT_FALSE(taken.zip.empty());
    const std::string top = taken.zip.front().first;  // "KorvaneZentrel2Support_<stamp>/"
    const auto entry = std::find_if(taken.zip.begin(), taken.zip.end(), [&](const auto &e) {
        // The run's file sits under SelectedLogs/RunTest directly, without the run folder's own
        // name.
        return e.first == top + "SelectedLogs/RunTest/result.blz";
    });
    ASSERT_NE(entry, taken.zip.end());
    EXPECT_EQ(entry->second, std::string(2000, 'b'));
    // The older run's file is not in the bundle, so only the newest run is taken.
    EXPECT_TRUE(std::none_of(taken.zip.begin(), taken.zip.end(),
                             [](const auto &e) { return e.first.ends_with("/older.txt"); }));
    EXPECT_TRUE(taken.manifest["selectedArtifacts"].toVariant().toStringList().contains("RunTest"));
    // No collection warning mentions RunTest.
    EXPECT_TRUE(taken.manifest["collectionWarnings"].toVariant().toStringList().filter("RunTest").isEmpty());
    EXPECT_TRUE(taken.missingText.isEmpty());

    // Offered and ticked, then gone before the bundle is built.
    const Submitted gone = submit([&] {
        fs::remove_all(run);
        fs::remove_all(older);
    });
    EXPECT_FALSE(gone.manifest["selectedArtifacts"].toVariant().toStringList().contains("RunTest"));
    EXPECT_TRUE(gone.manifest["collectionWarnings"].toVariant().toStringList().contains(
        "RunTest: not included: no run folder was found"));
    EXPECT_EQ(gone.missingText, "Not in the bundle: Run Test output (no run folder was found).");
}

// A ticked run whose newest folder is empty (the run was stopped before it
// wrote a file) is said after the submission, as a missing run is: in the
// sheet under the completion text and in the manifest's warnings; the bundle
// neither lists it as taken nor holds its empty folder.
TEST(SupportSheet, ATickedEmptyRunFolderIsNamedNotInTheBundle)
{
    SheetFixture f;
    f.acceptUploads(R"({"ticketID":"4711","ticketURL":"https://help/t/4711"})");
    struct Kind {
        const char *category;
        const char *line;
    };
    const Kind kinds[] = {
        {"RunTest", "Not in the bundle: Run Test output (the run folder is empty)."},
        {"FullWrite", "Not in the bundle: Full Write output (the run folder is empty)."},
    };
    for (const Kind &k : kinds) {
        // An older run with a file stays out: the newest run is the one offered.
        makeRun(f.logs + "/" + k.category + "/HU1234ABCD_2026-12-13_06-00-00", 3 * 3600);
        const std::string newest = f.logs + "/" + k.category + "/HU1234ABCD_2026-12-13_08-00-00";
        fs::create_directories(newest);
        const time_t when = time(nullptr) - 5 * 60;
        utimbuf times{when, when};
        ::utime(newest.c_str(), &times);
    }

    SupportTicketSheet sheet(*f.c.manager, f.c.log);
    sheet.show();
    for (const Kind &k : kinds) {
        auto *box = child<QCheckBox>(sheet, k.category);
        // An empty newest folder is still offered and can be ticked.
        EXPECT_TRUE(box->isEnabled());
        box->click();
    }
    QTest::keyClicks(child<QLineEdit>(sheet, "newRequesterEmail"), "admin@example.com");
    QTest::keyClicks(child<QLineEdit>(sheet, "subject"), "Run test stopped");
    QTest::keyClicks(child<QPlainTextEdit>(sheet, "description"), "The run test was stopped.");
    child<QPushButton>(sheet, "mainButton")->click();
    const auto &service = sheet.submissionService();
    ASSERT_TRUE(test::waitUntil([&] { return (service.lastResult() || sheet.errorMessage()) && !service.isSubmitting(); }));
    ASSERT_TRUE(service.lastResult()) << sheet.errorMessage().value_or("").toStdString();
    sheet.refresh();
    QCoreApplication::processEvents();

    auto *done = child<QLabel>(sheet, "doneText");
    EXPECT_TRUE(done->isVisible());
    EXPECT_EQ(done->text(), "Support submission complete. Ticket #4711 created/updated.");
    auto *missing = child<QLabel>(sheet, "missingText");
    EXPECT_TRUE(missing->isVisible());
    // The missing lines are joined by a newline in the order Run Test, Full Write.
    EXPECT_EQ(missing->text(), QString::fromUtf8(kinds[0].line) + u'\n' + QString::fromUtf8(kinds[1].line));
    test::saveScreen(&sheet, "support_sheet_empty_run_folder");

    const auto zip = test::readZip(service.lastResult()->localBundleURL.toStdString());
    ASSERT_FALSE(zip.empty());
    const std::string top = zip.front().first;
    QJsonObject manifest;
    for (const auto &[name, content] : zip) {
        // Nothing lands under either category: neither the empty newest folder nor the older run
        // with a file.
        EXPECT_FALSE(name.starts_with(top + "SelectedLogs/RunTest") || name.starts_with(top + "SelectedLogs/FullWrite"))
            << name;
        if (name.ends_with("/Metadata/support_manifest.json"))
            manifest = QJsonDocument::fromJson(QByteArray::fromStdString(content)).object();
    }
    const QStringList selected = manifest["selectedArtifacts"].toVariant().toStringList();
    EXPECT_FALSE(selected.contains("RunTest"));
    EXPECT_FALSE(selected.contains("FullWrite"));
    const QStringList warnings = manifest["collectionWarnings"].toVariant().toStringList();
    EXPECT_TRUE(warnings.contains("RunTest: not included: the run folder is empty"));
    EXPECT_TRUE(warnings.contains("FullWrite: not included: the run folder is empty"));
}

TEST(SupportSheet, CancelAndCloseStopTheSubmission)
{
    SheetFixture f;
    // The upload init handler blocks until release, which holds the submission at its first broker
    // step.
    f.server.holdRequests();
    f.server.on("POST", "/api/support/upload/init", [&](const sim::HttpRequest &) {
        f.server.waitWhileHeld();
        return sim::HttpResponse::json(200, "{}");
    });
    SupportTicketSheet sheet(*f.c.manager, f.c.log);
    sheet.show();
    QTest::keyClicks(child<QLineEdit>(sheet, "newRequesterEmail"), "admin@example.com");
    QTest::keyClicks(child<QLineEdit>(sheet, "subject"), "Loader jam");
    QTest::keyClicks(child<QPlainTextEdit>(sheet, "description"), "The loader jams.");
    child<QPushButton>(sheet, "mainButton")->click();
    ASSERT_TRUE(test::waitUntil([&] { return f.server.someoneWaiting(); }));
    auto *cancel = child<QPushButton>(sheet, "cancelButton");
    // After cancel, the button reads "Cancelling…" and is disabled until the cancellation ends.
    cancel->click();
    sheet.refresh();
    EXPECT_EQ(cancel->text(), "Cancelling…");
    EXPECT_FALSE(cancel->isEnabled());
    test::saveScreen(&sheet, "support_sheet_cancelling");
    // The cancellation ends as an error with the cancelled text, and the sheet stays open.
    ASSERT_TRUE(test::waitUntil([&] { return sheet.errorMessage().has_value(); }));
    EXPECT_EQ(*sheet.errorMessage(), "Support submission was cancelled.");
    EXPECT_TRUE(sheet.isVisible());
    f.server.release();

    // Closing the sheet while a run waits cancels it.
    f.server.holdRequests();
    // Submitting again from the error state reaches the held init step once more.
    child<QPushButton>(sheet, "mainButton")->click();
    ASSERT_TRUE(test::waitUntil([&] { return f.server.someoneWaiting(); }));
    // Closing the sheet with reject ends the running submission. The held request is released only
    // afterwards.
    sheet.reject();
    ASSERT_TRUE(test::waitUntil([&] { return !sheet.submissionService().isSubmitting(); }));
    f.server.release();
}
