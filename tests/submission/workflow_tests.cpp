// The support submission workflow against a scripted broker and storage on
// 127.0.0.1, with a real bundle built from stand-in commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>

#include "controller_fixture.h"
#include "submission_test_support.h"
#include "sim/support_broker.h"
#include "support/support_bundle.h"
#include "support/support_submission_service.h"
#include "tools/child_process.h"

using namespace korvane;
using ::testing::ElementsAre;
namespace fs = std::filesystem;
using K = SupportSubmissionError::Kind;

namespace {

// The controller, the broker and storage, and the service, with every field
// change of the service recorded.
struct Workflow {
    test::Controller c;
    test::ShortLimits limits;
    test::ScriptedServer server;
    SupportSubmissionService service;
    // These three lists record the value read right after each changed signal for their field, so
    // a test can compare the exact sequence of transitions and not just the final state.
    QStringList statuses;
    QList<bool> submitting;
    QList<bool> cancelling;
    // Member initialisers run in declaration order, so this line needs c to be declared above it:
    // it reads c.env.root() while being built.
    std::string tmp = c.env.root() + "/tmp";

    Workflow()
    {
        // The bundle is built under TMPDIR, so pointing it into the test root lets tests check tmp
        // + "/KorvaneZentrel2Support" and keeps the bundles inside the folder that everything()
        // searches.
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        test::standardStandIns(c.env.toolRoot());
        test::standIn(c.env.toolRoot(), "/usr/sbin/scutil", "echo nwi\n");  // no hung command here
        test::useBroker(server.baseUrl());
        auto drive = c.addDrive(QStringLiteral("HU1234ABCD"));
        c.manager->setSelectedDriveIndex(0);
        // The lambda captures this, so a Workflow must stay at one address for its whole life; the
        // connection ends with service, which is a member.
        QObject::connect(&service, &SupportSubmissionService::changed, [this](const char *field) {
            if (std::strcmp(field, "statusMessage") == 0)
                statuses << service.statusMessage();
            if (std::strcmp(field, "isSubmitting") == 0)
                submitting << service.isSubmitting();
            if (std::strcmp(field, "isCancelling") == 0)
                cancelling << service.isCancelling();
        });
        // Happy-path answers for all four routes; a test changes one step by answering the same
        // route again, and the later answer is the one served.
        server.answer("POST", "/api/support/ticket/verify", 200, R"({"verified":true,"ticketSubject":"Loader jam"})");
        // Echoes the filename sent in the init body: for a name N the upload goes to baseUrl +
        // "/bucket/" + N + "?sig=1" on this server, while the objectURL is on another host, so
        // tests can tell which of the two URLs ended up in the result and the ticket.
        server.on("POST", "/api/support/upload/init", [this](const sim::HttpRequest &r) {
            const QString name = QJsonDocument::fromJson(QByteArray::fromStdString(r.body))["filename"].toString();
            return sim::HttpResponse::json(200, R"({"uploadURL":")" + server.baseUrl() + "/bucket/" + name.toStdString()
                                                    + R"(?sig=1","objectURL":"https://storage.example.com/bucket/)"
                                                    + name.toStdString() + R"("})");
        });
        // Answers every PUT whose path starts with /bucket/, whatever the bundle name, with an
        // empty 200.
        server.on("PUT", "/bucket/", [](const sim::HttpRequest &) { return sim::HttpResponse::text(200, ""); });
        server.answer("POST", "/api/support/ticket", 200, R"({"ticketID":"4711","ticketURL":"https://help/t/4711"})");
    }
    ~Workflow() { ::unsetenv("TMPDIR"); }

    // The ticket ID and the email carry stray spaces, so tests can check that both are trimmed
    // before they are sent.
    SupportSubmissionRequest request(SupportTicketDestination destination = SupportTicketDestination::existingTicket)
    {
        SupportSubmissionRequest r;
        r.destination = destination;
        r.existingTicketID = QStringLiteral(" 4711 ");
        r.requesterEmail = QStringLiteral("admin@example.com ");
        r.subject = QStringLiteral("Loader jam");
        r.descriptionText = QStringLiteral("The loader jams.");
        return r;
    }
    // Cuts each path at the bundle-name marker so generated names compare stably, e.g.
    // "/bucket/KorvaneZentrel2Support_x.zip?sig=1" becomes "PUT /bucket"; paths without the marker
    // stay whole, since find gives npos and substr keeps everything.
    std::vector<std::string> routes() const
    {
        std::vector<std::string> out;
        for (const auto &r : server.requests())
            out.push_back(r.method + " " + r.path.substr(0, r.path.find("/KorvaneZentrel2Support_")));
        return out;
    }
    // Returns "<success>" for a good outcome so a failed EXPECT on a message still prints a
    // readable value.
    std::string errorOf(const SupportSubmissionService::Outcome &o)
    {
        return o.ok() ? std::string("<success>") : o.error().errorDescription().toStdString();
    }
};

// Every byte of the files below `folder` and inside the ZIPs there.
std::string everything(const std::string &folder)
{
    // Concatenates the raw bytes of every file under folder and, for each .zip, the contents of
    // every entry, so one substring search covers text that is stored compressed inside the
    // bundle.
    std::string all;
    for (const auto &[path, content] : test::readTree(folder)) {
        all += content;
        if (path.ends_with(".zip"))
            for (const auto &entry : test::readZip(path))
                all += entry.second;
    }
    return all;
}

}  // namespace

TEST(SupportWorkflow, HappyPathForAnExistingTicket)
{
    Workflow w;
    test::SystemLogCapture systemLog;
    // waitFor drives the submit coroutine to completion on this thread, so all statuses and
    // requests are in place when it returns.
    const auto outcome = QCoro::waitFor(w.service.submit(w.request(), *w.c.manager, w.c.log));
    ASSERT_TRUE(outcome) << w.errorOf(outcome);
    // One status per step, in the order the workflow runs them, ending with the completion text
    // that names the ticket.
    EXPECT_EQ(w.statuses, (QStringList{"Preparing support bundle…", "Verifying ticket ownership…", "Hashing bundle…",
                                       "Requesting upload target…", "Uploading bundle to KorvaneVESTREL…",
                                       "Updating support ticket…",
                                       "Support submission complete. Ticket #4711 created/updated."}));
    // isSubmitting is raised once at the start and dropped once at the end, with no flicker
    // between steps.
    EXPECT_EQ(w.submitting, (QList<bool>{true, false}));
    EXPECT_THAT(w.routes(), ElementsAre("POST /api/support/ticket/verify", "POST /api/support/upload/init", "PUT /bucket",
                                        "POST /api/support/ticket"));

    const auto requests = w.server.requests();
    // requests[0] is the verify call; its body must carry the ticket ID and the email with the
    // spaces from request() trimmed off.
    const auto verify = QJsonDocument::fromJson(QByteArray::fromStdString(requests[0].body)).object();
    EXPECT_EQ(verify["ticketID"].toString(), "4711");  // trimmed
    EXPECT_EQ(verify["email"].toString(), "admin@example.com");
    const SupportSubmissionResult result = outcome.value();
    EXPECT_EQ(w.service.lastResult(), result);
    EXPECT_EQ(result.ticketID, 4711);
    EXPECT_TRUE(fs::exists(result.localBundleURL.toStdString()));
    // The uploaded URL is the objectURL from init, not the signed upload URL, and it is named
    // after the local bundle file.
    EXPECT_EQ(result.uploadedFileURL.toString().toStdString(),
              "https://storage.example.com/bucket/" + fs::path(result.localBundleURL.toStdString()).filename().string());
    // The stored bytes are the ZIP's, and the ticket names their digest.
    EXPECT_EQ(fileSHA256Hex(result.localBundleURL).value(), result.bundleSHA256);
    // A SHA-256 digest is 256 bits, which makes 64 hex characters.
    ASSERT_EQ(result.bundleSHA256.size(), 64);
    const auto ticket = QJsonDocument::fromJson(QByteArray::fromStdString(requests[3].body)).object();
    EXPECT_EQ(ticket["bundleSHA256"].toString(), result.bundleSHA256);
    EXPECT_EQ(ticket["attachmentURL"].toString(), result.uploadedFileURL.toString());
    EXPECT_EQ(ticket["mode"].toString(), "existing");
    // After a success nothing is left pending, so a retry is not offered.
    EXPECT_FALSE(w.service.pendingTicket());
    EXPECT_FALSE(w.service.canRetryTicketCreation());
    EXPECT_FALSE(w.service.isSubmitting());
    const QStringList entries = w.c.entryTexts();
    EXPECT_TRUE(entries.contains("INFO Starting support submission workflow"));
    EXPECT_TRUE(entries.contains("OK Support submission complete for ticket #4711"));

    // The application key is in no log, no report, no bundle file and no ZIP entry, and never reached the storage.
    const std::string all = everything(w.c.env.root()) + systemLog.text();
    EXPECT_EQ(all.find(test::kTestAppKey), std::string::npos);
    EXPECT_NE(all.find("Support submission complete for ticket #4711"), std::string::npos);  // the logs were searched
    // The PUT to storage carries no application key header; only broker calls need it.
    EXPECT_EQ(requests[2].header("X-Korvane-App-Key"), "");
}

TEST(SupportWorkflow, ValidationChangesNothing)
{
    Workflow w;
    SupportSubmissionRequest r = w.request();
    // With the session log switched off, the default selection has nothing left, so validation
    // fails before any field changes, before any log entry and before any request.
    r.attachmentSelection.includeSessionLog = false;
    const auto outcome = QCoro::waitFor(w.service.submit(r, *w.c.manager, w.c.log));
    EXPECT_EQ(outcome.error().kind, K::noArtifactsSelected);
    EXPECT_TRUE(w.statuses.isEmpty());
    EXPECT_TRUE(w.submitting.isEmpty());
    EXPECT_FALSE(w.c.entryTexts().contains("INFO Starting support submission workflow"));
    EXPECT_TRUE(w.server.requests().empty());
}

TEST(SupportWorkflow, VerifyMismatchBuildsNothing)
{
    Workflow w;
    w.server.answer("POST", "/api/support/ticket/verify", 200, R"({"verified":false,"reason":"email_mismatch"})");
    auto outcome = QCoro::waitFor(w.service.submit(w.request(), *w.c.manager, w.c.log));
    EXPECT_EQ(w.errorOf(outcome), "The email address you entered does not match the requester on ticket #4711. Check "
                                  "the email address used when the ticket was created.");
    // Preparing is announced before the ownership check, yet the check runs before the bundle is
    // built, so a refused check leaves no bundle folder behind.
    EXPECT_EQ(w.statuses, (QStringList{"Preparing support bundle…", "Verifying ticket ownership…"}));
    EXPECT_EQ(w.submitting, (QList<bool>{true, false}));
    EXPECT_THAT(w.routes(), ElementsAre("POST /api/support/ticket/verify"));
    EXPECT_FALSE(fs::exists(w.tmp + "/KorvaneZentrel2Support"));

    // No reason gives "Unknown reason.", an unrecognised reason is shown as sent, and
    // no_requester_email has a message of its own.
    const struct {
        const char *answer;
        const char *text;
    } others[] = {
        {R"({"verified":false})", "Could not verify ownership of ticket #4711. Unknown reason."},
        {R"({"verified":false,"reason":"ticket closed"})", "Could not verify ownership of ticket #4711. ticket closed"},
        {R"({"verified":false,"reason":"no_requester_email"})",
         "Ticket #4711 has no requester email on record. Contact support@korvane.com to add a note to this ticket."},
    };
    // The same Workflow is reused; each pass replaces the verify answer and runs a whole submit
    // again.
    for (const auto &o : others) {
        w.server.answer("POST", "/api/support/ticket/verify", 200, o.answer);
        EXPECT_EQ(w.errorOf(QCoro::waitFor(w.service.submit(w.request(), *w.c.manager, w.c.log))), o.text);
    }
    // A transport failure of the check reads as a failed ownership check.
    test::useBroker("http://127.0.0.1:1");
    EXPECT_EQ(w.errorOf(QCoro::waitFor(w.service.submit(w.request(), *w.c.manager, w.c.log))).rfind(
                  "Broker request failed: Ownership check failed: ", 0),
              0u);
}

TEST(SupportWorkflow, TicketStepFailsThenRetrySucceeds)
{
    Workflow w;
    // "12a" is not a whole number, so the ticket step fails after the bundle has already been
    // uploaded.
    w.server.answer("POST", "/api/support/ticket", 200, R"({"ticketID":"12a","ticketURL":"https://help/t/1"})");
    // A new ticket skips the ownership check, which is why the routes below start at upload/init.
    const auto failed = QCoro::waitFor(w.service.submit(w.request(SupportTicketDestination::newTicket), *w.c.manager, w.c.log));
    EXPECT_EQ(w.errorOf(failed), "Broker request failed: Broker returned an invalid ticket ID: '12a'");
    // A failed ticket step keeps the uploaded object and digest as a pending ticket and offers a
    // retry.
    EXPECT_TRUE(w.service.canRetryTicketCreation());
    ASSERT_TRUE(w.service.pendingTicket());
    EXPECT_FALSE(w.service.isSubmitting());
    EXPECT_EQ(w.statuses.last(), "Creating support ticket…");  // kept after the failure
    // Copied now because a successful retry clears the pending ticket.
    const auto pending = *w.service.pendingTicket();

    // "+0042" is accepted as 42, so a leading plus and leading zeros pass the ID check.
    w.server.answer("POST", "/api/support/ticket", 200, R"({"ticketID":"+0042","ticketURL":"https://help/t/42"})");
    w.statuses.clear();
    w.submitting.clear();
    // The retry takes only the log: it reuses the pending ticket and sends nothing but the ticket
    // step again.
    const auto retried = QCoro::waitFor(w.service.retryTicketCreation(w.c.log));
    ASSERT_TRUE(retried) << w.errorOf(retried);
    EXPECT_EQ(retried->ticketID, 42);
    // The step text was already "Creating support ticket…": only the completion is a change.
    EXPECT_EQ(w.statuses, (QStringList{"Support submission complete. Ticket #42 created/updated."}));
    EXPECT_EQ(w.submitting, (QList<bool>{true, false}));
    // One build, one upload: the retry only repeated the ticket step with the same object and digest.
    EXPECT_THAT(w.routes(), ElementsAre("POST /api/support/upload/init", "PUT /bucket", "POST /api/support/ticket",
                                        "POST /api/support/ticket"));
    const auto requests = w.server.requests();
    // Both ticket calls carry byte-identical bodies.
    EXPECT_EQ(requests[2].body, requests[3].body);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(requests[3].body))["bundleSHA256"].toString(),
              pending.bundleSHA256);
    EXPECT_FALSE(w.service.pendingTicket());
    EXPECT_FALSE(w.service.canRetryTicketCreation());

    // Nothing pending any more: a retry fails and changes no field.
    w.statuses.clear();
    w.submitting.clear();
    // With nothing pending the retry fails at once, before it touches any field.
    const auto again = QCoro::waitFor(w.service.retryTicketCreation(w.c.log));
    EXPECT_EQ(w.errorOf(again), "Broker request failed: No pending submission to retry.");
    EXPECT_TRUE(w.statuses.isEmpty());
    EXPECT_TRUE(w.submitting.isEmpty());
    // The failed retry leaves lastResult from the earlier success in place.
    EXPECT_EQ(w.service.lastResult()->ticketID, 42);

    // Zero, a negative number and an empty string are all refused, so a ticket ID must be a
    // positive integer.
    for (const char *bad : {"0", "-5", ""}) {
        w.server.answer("POST", "/api/support/ticket", 200,
                        std::string(R"({"ticketID":")") + bad + R"(","ticketURL":"https://help/t/1"})");
        const auto o = QCoro::waitFor(w.service.submit(w.request(SupportTicketDestination::newTicket), *w.c.manager, w.c.log));
        EXPECT_EQ(w.errorOf(o), std::string("Broker request failed: Broker returned an invalid ticket ID: '") + bad + "'");
    }
}

TEST(SupportWorkflow, CancelDuringVerify)
{
    Workflow w;
    // Each verify call blocks in its handler until release(), so the request stays in flight while
    // the test cancels.
    w.server.holdRequests();
    w.server.on("POST", "/api/support/ticket/verify", [&](const sim::HttpRequest &) {
        w.server.waitWhileHeld();
        return sim::HttpResponse::json(200, R"({"verified":true})");
    });
    // Cancel while idle emits nothing.
    w.service.cancel();  // nothing runs: nothing happens
    EXPECT_TRUE(w.statuses.isEmpty());
    auto task = w.service.submit(w.request(), *w.c.manager, w.c.log);
    // Waits until the verify handler is actually blocked, so the cancel below lands during the
    // ownership check.
    ASSERT_TRUE(test::waitUntil([&] { return w.server.someoneWaiting(); }));
    w.service.cancel();
    // The outcome arrives while the server still holds the request, so cancelling does not wait
    // for the broker's answer; release afterwards only lets the server's handler finish.
    const auto outcome = QCoro::waitFor(std::move(task));
    w.server.release();
    EXPECT_EQ(w.errorOf(outcome), "Support submission was cancelled.");
    EXPECT_EQ(w.statuses, (QStringList{"Preparing support bundle…", "Verifying ticket ownership…", "Cancelling…"}));
    EXPECT_EQ(w.submitting, (QList<bool>{true, false}));
    // isCancelling goes up on cancel and back down when the submission ends.
    EXPECT_EQ(w.cancelling, (QList<bool>{true, false}));
    EXPECT_FALSE(w.service.isCancelling());
    // The status stays "Cancelling…" after the end; no final status replaces it.
    EXPECT_EQ(w.service.statusMessage(), "Cancelling…");
    EXPECT_FALSE(fs::exists(w.tmp + "/KorvaneZentrel2Support"));
}

TEST(SupportWorkflow, CancelDuringTheBuild)
{
    Workflow w;
    // The system report waits until the test lets it finish.
    const std::string marker = w.c.env.root() + "/profiler-started";
    const std::string release = w.c.env.root() + "/profiler-release";
    test::standIn(w.c.env.toolRoot(), "/usr/sbin/system_profiler",
                  "touch '" + marker + "'\nwhile [ ! -f '" + release + "' ]; do sleep 0.05; done\necho '<plist/>'\n");
    timing().systemReportLimit = std::chrono::milliseconds(600000);
    auto task = w.service.submit(w.request(SupportTicketDestination::newTicket), *w.c.manager, w.c.log);
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(marker); }));
    w.service.cancel();
    EXPECT_EQ(w.service.statusMessage(), "Cancelling…");
    test::writeTempFile(w.c.env.root(), "profiler-release", "");
    const auto outcome = QCoro::waitFor(std::move(task));
    EXPECT_EQ(w.errorOf(outcome), "Support submission was cancelled.");
    EXPECT_EQ(w.statuses, (QStringList{"Preparing support bundle…", "Cancelling…"}));
    EXPECT_EQ(w.submitting, (QList<bool>{true, false}));
    EXPECT_EQ(w.cancelling, (QList<bool>{true, false}));
    EXPECT_TRUE(w.server.requests().empty());  // the build ran to its end, nothing was sent
    EXPECT_FALSE(w.service.pendingTicket());
}

TEST(SupportWorkflow, EndToEndWithTheSimulatedBroker)
{
    Workflow w;
    // The routes `korvane-sim serve` adds, on a server of the test's own, and
    // the key `korvane-sim init` writes into the chassis folder.
    const std::string chassis = w.c.env.root() + "/chassis2";
    // The sim program's init creates the chassis folder together with the application key the
    // broker routes check.
    const auto init = test::runProcess({test::builtProgram("korvane-sim"), "init", chassis, "--preset", "demo"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    sim::HttpServer server;
    // Port 0 lets the system pick a free port; baseUrl reports the one chosen.
    ASSERT_TRUE(server.listen(0));
    sim::addSupportBrokerRoutes(server, chassis);
    server.start();
    const std::string url = server.baseUrl();
    std::ifstream keyFile(chassis + "/support-app-key");
    std::string key;
    keyFile >> key;
    ASSERT_EQ(key.size(), 64u);
    // The key file must give others no access at all.
    EXPECT_EQ(fs::status(chassis + "/support-app-key").permissions() & fs::perms::others_all, fs::perms::none);
    test::useBroker(url, key.c_str());

    auto created = QCoro::waitFor(w.service.submit(w.request(SupportTicketDestination::newTicket), *w.c.manager, w.c.log));
    ASSERT_TRUE(created) << w.errorOf(created);
    // The simulated help desk numbers its first ticket 1001.
    EXPECT_EQ(created->ticketID, 1001);
    // A note on the same ticket, after the ownership check.
    SupportSubmissionRequest note = w.request();
    note.existingTicketID = QStringLiteral("1001");
    note.descriptionText = QStringLiteral("Second look.");
    // A second service for the note, so its results do not mix with those of the first submission.
    SupportSubmissionService second;
    auto noted = QCoro::waitFor(second.submit(note, *w.c.manager, w.c.log));
    ASSERT_TRUE(noted) << w.errorOf(noted);
    EXPECT_EQ(noted->ticketID, 1001);
    // Ownership is checked against the requester stored with ticket 1001, so any other email is
    // refused.
    note.requesterEmail = QStringLiteral("someone@else.org");
    EXPECT_EQ(w.errorOf(QCoro::waitFor(second.submit(note, *w.c.manager, w.c.log))),
              "The email address you entered does not match the requester on ticket #1001. Check the email address "
              "used when the ticket was created.");

    // Both bundles and the ticket with its two notes are files in the chassis folder.
    std::ifstream ticketsFile(chassis + "/support/tickets.json");
    const QJsonObject tickets = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                            std::string(std::istreambuf_iterator<char>(ticketsFile), {})))
                                    .object()["tickets"]
                                    .toObject();
    const QJsonObject ticket = tickets["1001"].toObject();
    EXPECT_EQ(ticket["subject"].toString(), "Loader jam");
    ASSERT_EQ(ticket["notes"].toArray().size(), 2);
    EXPECT_EQ(ticket["notes"].toArray()[1].toObject()["bundleSHA256"].toString(), noted->bundleSHA256);
    // Hashes every stored upload and compares the sorted lists, so the order in which the files
    // are listed does not matter.
    std::vector<std::string> uploaded;
    for (const auto &[path, content] : test::readTree(chassis + "/support/uploads"))
        uploaded.push_back(fileSHA256Hex(QString::fromStdString(path)).value().toStdString());
    std::sort(uploaded.begin(), uploaded.end());
    std::vector<std::string> want{created->bundleSHA256.toStdString(), noted->bundleSHA256.toStdString()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(uploaded, want);

    // Without the key, or with another, the broker refuses.
    test::useBroker(url, "0000000000000000000000000000000000000000000000000000000000000000");
    // The refusal comes from the verify route, the first call of an existing-ticket submission,
    // with the HTTP status and the server's text.
    EXPECT_EQ(w.errorOf(QCoro::waitFor(second.submit(note, *w.c.manager, w.c.log))),
              "Broker request failed: ticket/verify: HTTP 401 – invalid application key");
    server.stop();
}

// The demo's way: the application on the simulated chassis with the tool
// root's stand-ins, and `korvane-sim serve` on the chassis folder as a
// process of its own playing the broker and its storage. The ticket and the
// uploaded bundle land in DIR/support/; the bundle has no collection warnings.
TEST(SupportWorkflow, RequestLandsAtASeparateSimulatedServer)
{
    test::Controller c;
    test::ShortLimits limits;
    // This test builds its own controller instead of a Workflow, so it sets and unsets TMPDIR
    // itself.
    const QString dir = QString::fromStdString(c.env.simDir());
    const std::string tmp = c.env.root() + "/tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);

    ChildProcess serve;
    // The simulator runs as a separate process on a port of its own choosing; its output is
    // discarded, and the chosen URL is read from serve.url.
    ChildProcess::Spec spec(QString::fromStdString(test::builtProgram("korvane-sim")),
                            {QStringLiteral("serve"), dir, QStringLiteral("--port"), QStringLiteral("0")});
    spec.inheritEnvironment = true;
    spec.standardOutput = ChildProcess::Output::Null;
    spec.standardError = ChildProcess::Output::Null;
    QString launchError;
    ASSERT_TRUE(serve.start(spec, &launchError)) << launchError.toStdString();
    const auto firstLine = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readLine()).trimmed() : QString();
    };
    // Also ends the wait if the process dies, so a failed launch fails the assertion below instead
    // of waiting out the full timeout.
    ASSERT_TRUE(test::waitUntil([&] { return !firstLine(dir + "/serve.url").isEmpty() || !serve.running(); }));
    const QString url = firstLine(dir + "/serve.url");
    ASSERT_TRUE(url.startsWith("http://127.0.0.1:")) << url.toStdString();
    const QString key = firstLine(dir + "/support-app-key");
    test::useBroker(url.toStdString(), key.toStdString().c_str());

    // A real scan, so the drives come from the simulated chassis and not from addDrive.
    QCoro::waitFor(c.manager->scanForDrives());
    ASSERT_FALSE(c.manager->drives().isEmpty());
    c.manager->setSelectedDriveIndex(0);
    SupportSubmissionRequest request;
    request.destination = SupportTicketDestination::newTicket;
    request.requesterEmail = QStringLiteral("admin@example.com");
    request.subject = QStringLiteral("Drive 0 reports a cleaning request");
    request.descriptionText = QStringLiteral("Sent from the demo chassis.");
    SupportSubmissionService service;
    auto outcome = QCoro::waitFor(service.submit(request, *c.manager, c.log));
    // The server is stopped before any assertion, so a failing ASSERT below cannot leave the
    // process running.
    serve.stop(std::chrono::milliseconds(5000));
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(outcome) << outcome.error().errorDescription().toStdString();

    // The ticket, as the simulated help desk keeps it.
    QFile ticketsFile(dir + "/support/tickets.json");
    ASSERT_TRUE(ticketsFile.open(QIODevice::ReadOnly));
    const QJsonObject tickets = QJsonDocument::fromJson(ticketsFile.readAll()).object()["tickets"].toObject();
    const QJsonObject ticket = tickets[QString::number(outcome->ticketID)].toObject();
    // Printed so a demo run shows the ticket as the help desk stored it.
    std::cout << "ticket #" << outcome->ticketID << ": " << QJsonDocument(ticket).toJson().toStdString();
    EXPECT_EQ(ticket["subject"].toString(), request.subject);
    ASSERT_EQ(ticket["notes"].toArray().size(), 1);
    EXPECT_EQ(ticket["notes"].toArray()[0].toObject()["bundleSHA256"].toString(), outcome->bundleSHA256);
    // The upload is the local bundle, byte for byte.
    const auto uploads = test::readTree(c.env.simDir() + "/support/uploads");
    // One submission must store exactly one file.
    ASSERT_EQ(uploads.size(), 1u);
    std::cout << "upload: " << uploads[0].first << "\n";
    EXPECT_EQ(fileSHA256Hex(QString::fromStdString(uploads[0].first)).value(), outcome->bundleSHA256);
    EXPECT_EQ(fileSHA256Hex(outcome->localBundleURL).value(), outcome->bundleSHA256);

    // Inside it: the system report and every network state file, no warnings.
    int code = 0;
    zip_t *z = zip_open(uploads[0].first.c_str(), ZIP_RDONLY, &code);
    ASSERT_TRUE(z);
    QStringList names;
    QByteArray manifest;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        const QString name = QString::fromUtf8(zip_get_name(z, i, 0));
        // section(u'/', 1) drops the bundle's top folder, e.g. "Top/System/x.txt" becomes
        // "System/x.txt".
        names << name.section(u'/', 1);
        // Only the manifest is read; other entries are just recorded by name.
        if (!name.endsWith("/Metadata/support_manifest.json"))
            continue;
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        // The buffer is sized to the entry's uncompressed size before reading into it.
        manifest.resize(qsizetype(st.size));
        if (zip_file_t *f = zip_fopen_index(z, i, 0)) {
            zip_fread(f, manifest.data(), st.size);
            zip_fclose(f);
        }
    }
    zip_close(z);
    for (const char *file : {"sysctl_all.txt", "ifconfig.txt", "netstat_rn.txt", "route_default.txt",
                             "networksetup_hardwareports.txt", "networksetup_services.txt", "scutil_nwi.txt",
                             "mount.txt", "sysctl_focus.txt"})
        EXPECT_TRUE(names.contains(QStringLiteral("System/NetworkState/") + file)) << file << "\n"
                                                                                   << names.join('\n').toStdString();
    // The system report must be present as at least one .spx file under System/.
    EXPECT_FALSE(names.filter(QRegularExpression("^System/.*\\.spx$")).isEmpty()) << names.join('\n').toStdString();
    const QJsonObject m = QJsonDocument::fromJson(manifest).object();
    // Needed because a missing key would also read as an empty array and pass the comparison
    // below.
    ASSERT_TRUE(m.contains("collectionWarnings")) << manifest.toStdString();
    EXPECT_EQ(m["collectionWarnings"].toArray(), QJsonArray()) << manifest.toStdString();
}
