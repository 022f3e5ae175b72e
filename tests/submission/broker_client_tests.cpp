// The support broker client and the storage upload against a scripted
// server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sodium.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <filesystem>
#include <qcoro/qcorotask.h>

#include "app/timing.h"
#include "device/user_settings.h"
#include "submission_test_support.h"
#include "support/support_broker_client.h"

using namespace korvane;
using B = SupportBrokerClient;
namespace fs = std::filesystem;

namespace {

// Turns an outcome into text for assertions and failure messages; a success becomes "<success>",
// so no expected error string can match a call that succeeded.
template <typename T>
std::string errorText(const SupportOutcome<T> &outcome)
{
    return outcome.ok() ? std::string("<success>") : outcome.error().errorDescription().toStdString();
}

// A body that is not a JSON object parses to an empty QJsonObject, which then fails the comparison
// it is used in.
QJsonObject jsonBody(const sim::HttpRequest &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

// For existingTicket the ticket ID is set and the subject left empty; for any other destination it
// is the reverse. The ID keeps its leading '+', and the third recorded body shows the client sends
// it as given.
SupportSubmissionRequest ticketRequest(SupportTicketDestination destination)
{
    SupportSubmissionRequest r;
    r.destination = destination;
    r.existingTicketID = destination == SupportTicketDestination::existingTicket ? QStringLiteral("+4711") : QString();
    r.requesterEmail = QStringLiteral("admin@example.com");
    r.subject = destination == SupportTicketDestination::existingTicket ? QString() : QStringLiteral("Subject");
    r.descriptionText = QStringLiteral("Line 1\nLine 2");
    r.includePublicNote = false;
    return r;
}

// Attachment address handed to createTicket; the ticket bodies must carry it unchanged as
// attachmentURL.
const QUrl kObject(QStringLiteral("https://storage.example.com/bundles/b.zip"));

}  // namespace

TEST(BrokerClient, RequestShapesAndHeaders)
{
    test::QtTestEnvironment env;
    test::ScriptedServer server;
    test::useBroker(server.baseUrl());
    // The upload address holds an escaped slash in its query and the answer has an unknown member
    // "extra". The check on the next lines shows the client keeps the escape as sent and ignores
    // the unknown member.
    server.answer("POST", "/api/support/upload/init", 200,
                  R"({"uploadURL":"http://127.0.0.1:1/put?sig=a%2Fb","objectURL":"https://s.example.com/o/b.zip","extra":1})");
    server.answer("POST", "/api/support/ticket", 201, R"({"ticketID":"4711","ticketURL":"https://h.example.com/t/4711"})");
    server.answer("POST", "/api/support/ticket/verify", 200, R"({"verified":true})");

    const auto target = QCoro::waitFor(B::requestUploadTarget(QStringLiteral("KorvaneZentrel2Support_x.zip")));
    ASSERT_TRUE(target) << errorText(target);
    EXPECT_EQ(target->uploadURL.toString(QUrl::FullyEncoded), QStringLiteral("http://127.0.0.1:1/put?sig=a%2Fb"));
    EXPECT_EQ(target->objectURL.toString(), QStringLiteral("https://s.example.com/o/b.zip"));

    const auto created = QCoro::waitFor(
        B::createTicket(ticketRequest(SupportTicketDestination::newTicket), kObject, QStringLiteral("ab12")));
    ASSERT_TRUE(created) << errorText(created);
    EXPECT_EQ(created->ticketID, QStringLiteral("4711"));
    // An empty digest is passed here, and the body recorded for this call has no bundleSHA256
    // member at all.
    const auto noted = QCoro::waitFor(B::createTicket(ticketRequest(SupportTicketDestination::existingTicket), kObject, {}));
    ASSERT_TRUE(noted) << errorText(noted);

    const auto verified = QCoro::waitFor(B::verifyTicket(QStringLiteral("4711"), QStringLiteral("admin@example.com")));
    ASSERT_TRUE(verified) << errorText(verified);
    EXPECT_TRUE(verified->verified);
    // The answer had neither ticketSubject nor reason, so both optionals stay empty.
    EXPECT_FALSE(verified->ticketSubject);
    EXPECT_FALSE(verified->reason);

    const auto requests = server.requests();
    // Four requests: the upload init, two ticket creations and one verification, in that order.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto &r : requests) {
        EXPECT_EQ(r.method, "POST");
        // Every broker request carries the application key set by test::useBroker and declares a
        // JSON body.
        EXPECT_EQ(r.header("X-Korvane-App-Key"), test::kTestAppKey);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(jsonBody(requests[0]), (QJsonObject{{"filename", "KorvaneZentrel2Support_x.zip"}}));
    // A new ticket still carries the (empty) ticket number; an existing one the (empty) subject.
    EXPECT_EQ(jsonBody(requests[1]), (QJsonObject{{"mode", "new"},
                                                  {"ticketID", ""},
                                                  {"email", "admin@example.com"},
                                                  {"subject", "Subject"},
                                                  {"description", "Line 1\nLine 2"},
                                                  {"attachmentURL", kObject.toString()},
                                                  {"isPublic", false},
                                                  {"bundleSHA256", "ab12"}}));
    EXPECT_EQ(jsonBody(requests[2]), (QJsonObject{{"mode", "existing"},
                                                  {"ticketID", "+4711"},
                                                  {"email", "admin@example.com"},
                                                  {"subject", ""},
                                                  {"description", "Line 1\nLine 2"},
                                                  {"attachmentURL", kObject.toString()},
                                                  {"isPublic", false}}));
    EXPECT_EQ(jsonBody(requests[3]), (QJsonObject{{"ticketID", "4711"}, {"email", "admin@example.com"}}));
    // Compact JSON, no line breaks.
    EXPECT_EQ(requests[0].body.find('\n'), std::string::npos);
}

// Each server.answer for a route replaces the one before it, as the changing expectations show, so
// every call below meets the latest scripted answer. Broker errors read "Broker request failed:
// <route>: " followed by either the HTTP status and body or the reason the answer was refused.
TEST(BrokerClient, ErrorTexts)
{
    test::QtTestEnvironment env;
    test::ScriptedServer server;
    test::useBroker(server.baseUrl());
    const auto ticket = [&] {
        return errorText(QCoro::waitFor(B::createTicket(ticketRequest(SupportTicketDestination::newTicket), kObject, {})));
    };
    const auto verify = [&] {
        return errorText(QCoro::waitFor(B::verifyTicket(QStringLiteral("4711"), QStringLiteral("a@b.cd"))));
    };
    const auto init = [&] { return errorText(QCoro::waitFor(B::requestUploadTarget(QStringLiteral("f.zip")))); };

    server.answer("POST", "/api/support/ticket", 500, "upstream down", "text/plain");
    EXPECT_EQ(ticket(), "Broker request failed: support/ticket: HTTP 500 – upstream down");
    server.answer("POST", "/api/support/ticket", 404, "", "text/plain");
    // An empty body keeps the dash after the status, with nothing behind it.
    EXPECT_EQ(ticket(), "Broker request failed: support/ticket: HTTP 404 – ");
    server.answer("POST", "/api/support/ticket", 502, std::string("\xff\xfe bad", 6), "text/plain");
    // A body the client cannot show as text drops both the dash and the body, leaving only the
    // status.
    EXPECT_EQ(ticket(), "Broker request failed: support/ticket: HTTP 502");
    server.answer("POST", "/api/support/ticket", 200, R"({"ticketID":4711,"ticketURL":"https://h/t"})");
    // The ticket number arrives as a JSON number; only a string is accepted.
    EXPECT_EQ(ticket(), "Broker request failed: support/ticket: invalid response – the member \"ticketID\" is not a string");
    server.answer("POST", "/api/support/ticket", 200, "<html>");
    // rfind at position 0 tests for a prefix, so the parser's detail after "not JSON" is not
    // pinned.
    EXPECT_EQ(ticket().rfind("Broker request failed: support/ticket: invalid response – the answer is not JSON", 0), 0u)
        << ticket();

    server.answer("POST", "/api/support/ticket/verify", 404, "{}");
    // On the verify route a 404 becomes a "not found" text naming the requested ticket, unlike the
    // plain HTTP text the ticket route gave for its 404.
    EXPECT_EQ(verify(), "Broker request failed: ticket/verify: ticket 4711 not found");
    server.answer("POST", "/api/support/ticket/verify", 403, "key rejected", "text/plain");
    EXPECT_EQ(verify(), "Broker request failed: ticket/verify: HTTP 403 – key rejected");
    server.answer("POST", "/api/support/ticket/verify", 200, R"({"ticketSubject":"x"})");
    EXPECT_EQ(verify(), "Broker request failed: ticket/verify: invalid response – the member \"verified\" is missing");
    // A refusal is a successful outcome carrying verified false and the reason; a null
    // ticketSubject is accepted.
    server.answer("POST", "/api/support/ticket/verify", 200, R"({"verified":false,"reason":"email_mismatch","ticketSubject":null})");
    const auto refused = QCoro::waitFor(B::verifyTicket(QStringLiteral("4711"), QStringLiteral("a@b.cd")));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->verified);
    EXPECT_EQ(refused->reason, QStringLiteral("email_mismatch"));

    server.answer("POST", "/api/support/upload/init", 200, R"({"uploadURL":"ht tp://bad url","objectURL":"https://o"})");
    EXPECT_EQ(init(), "Broker request failed: upload/init: invalid response – the member \"uploadURL\" is not a valid URL");
    server.answer("POST", "/api/support/upload/init", 200, R"({"uploadURL":"https://u"})");
    EXPECT_EQ(init(), "Broker request failed: upload/init: invalid response – the member \"objectURL\" is missing");
}

// No request may leave before the address and key are checked; the second argument of
// test::useBroker sets the key.
TEST(BrokerClient, SettingsAreCheckedBeforeAnyTraffic)
{
    test::QtTestEnvironment env;
    test::ScriptedServer server;
    const auto init = [&] { return errorText(QCoro::waitFor(B::requestUploadTarget(QStringLiteral("f.zip")))); };

    // The key has 64 hexadecimal digits but in upper case, which the lowercase rule refuses.
    test::useBroker(server.baseUrl(), "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0");
    EXPECT_EQ(init(), "Broker request failed: the support broker application key is missing or not 64 lowercase "
                      "hexadecimal characters");
    test::useBroker(server.baseUrl(), "abc");
    EXPECT_NE(init().find("application key"), std::string::npos);
    ::unsetenv("KORVANE_SUPPORT_APP_KEY");
    // With the key's environment variable removed entirely, the same check fails.
    EXPECT_NE(init().find("application key"), std::string::npos);

    test::useBroker("http://broker.example.com");
    // Plain HTTP is refused for a host that is not local.
    EXPECT_EQ(init(), "Broker request failed: the support broker address must use HTTPS");
    test::useBroker("ftp://127.0.0.1");
    // Any scheme other than HTTPS is refused, even towards the loopback address.
    EXPECT_EQ(init(), "Broker request failed: the support broker address must use HTTPS");
    ::setenv("KORVANE_SUPPORT_BROKER_URL", "not a url", 1);
    // An address that does not parse counts as no address at all.
    EXPECT_EQ(init(), "Broker request failed: no support broker address is set");
    // None of the refused calls reached the server.
    EXPECT_TRUE(server.requests().empty());

    // Plain HTTP is allowed only for the local host by name or as ::1; a private network address
    // and a file address are refused.
    EXPECT_TRUE(B::isAllowedServiceURL(QUrl("https://broker.example.com/api")));
    EXPECT_TRUE(B::isAllowedServiceURL(QUrl("http://localhost:8080/api")));
    EXPECT_TRUE(B::isAllowedServiceURL(QUrl("http://[::1]:8080/api")));
    EXPECT_FALSE(B::isAllowedServiceURL(QUrl("http://10.0.0.1/api")));
    EXPECT_FALSE(B::isAllowedServiceURL(QUrl("file:///etc/passwd")));
}

// One setting holds the support e-mail address for the ownership texts and
// the window alike; an address stored under the key the window used to read
// is still found.
TEST(BrokerClient, SupportEmailAddressHasOneSetting)
{
    test::QtTestEnvironment env;
    struct Row {
        const char *current;   // "supportEmailAddress"; null: not stored
        const char *earlier;   // "SupportEmailAddress"; null: not stored
        const char *expected;
    };
    // Rows: nothing stored gives the built-in default; the current key alone wins; the earlier key
    // alone is still read; with both keys stored the current one wins; an empty current value
    // counts as not stored, so the earlier one is used.
    const Row rows[] = {
        {nullptr, nullptr, "support@korvane.com"},
        {"help@example.com", nullptr, "help@example.com"},
        {nullptr, "old@example.com", "old@example.com"},
        {"help@example.com", "old@example.com", "help@example.com"},
        {"", "old@example.com", "old@example.com"},
    };
    for (const Row &r : rows) {
        // Clearing first keeps one row's values from leaking into the next.
        QSettings settings = userSettings();
        settings.clear();
        if (r.current)
            settings.setValue("supportEmailAddress", r.current);
        if (r.earlier)
            settings.setValue("SupportEmailAddress", r.earlier);
        // The values are written out before supportEmailAddress and SupportSettings::load read
        // them.
        settings.sync();
        // Row label for failure messages; "-" marks a key that was not stored.
        const std::string row = std::string(r.current ? r.current : "-") + " / " + (r.earlier ? r.earlier : "-");
        EXPECT_EQ(supportEmailAddress(), r.expected) << row;
        // Both readers must agree on every row.
        EXPECT_EQ(SupportSettings::load().supportEmailAddress, r.expected) << row;
    }
}

TEST(BrokerClient, CrossHostRedirectIsRefused)
{
    test::QtTestEnvironment env;
    test::ScriptedServer broker, elsewhere;
    test::useBroker(broker.baseUrl());
    elsewhere.answer("POST", "/api/support/upload/init", 200, R"({"uploadURL":"https://u","objectURL":"https://o"})");
    // Another port is another origin: "localhost" and the second server.
    broker.on("POST", "/api/support/upload/init", [&](const sim::HttpRequest &) {
        // A 307 pointing at the second server: same host name, another port.
        return sim::HttpResponse::redirect(307, elsewhere.baseUrl() + "/api/support/upload/init");
    });
    const auto answer = QCoro::waitFor(B::requestUploadTarget(QStringLiteral("f.zip")));
    // The redirect is not followed: the client reports the 307 itself, and the other server
    // received nothing.
    EXPECT_EQ(errorText(answer), "Broker request failed: upload/init: HTTP 307 – ");
    EXPECT_TRUE(elsewhere.requests().empty());

    // A redirect on the same host and port is followed, key and all.
    broker.on("POST", "/api/support/ticket/verify", [&](const sim::HttpRequest &) {
        // A redirect to a new path on the broker's own origin.
        return sim::HttpResponse::redirect(307, broker.baseUrl() + "/api/v2/verify");
    });
    broker.answer("POST", "/api/v2/verify", 200, R"({"verified":true,"ticketSubject":"Moved"})");
    const auto moved = QCoro::waitFor(B::verifyTicket(QStringLiteral("1"), QStringLiteral("a@b.cd")));
    ASSERT_TRUE(moved) << errorText(moved);
    EXPECT_EQ(moved->ticketSubject, QStringLiteral("Moved"));
    // The last recorded request is the redirected one at the new path, and it still carries the
    // key.
    EXPECT_EQ(broker.requests().back().header("X-Korvane-App-Key"), test::kTestAppKey);
}

TEST(BrokerClient, StreamsALargeUploadWithoutTheKey)
{
    test::QtTestEnvironment env;
    test::ScriptedServer storage;
    test::useBroker("https://broker.example.com");
    const std::string path = env.root() + "/bundle.zip";
    {
        // 64 chunks of 1 MiB (1 << 20 = 1,048,576 bytes); chunk i is filled with 'A' + i % 26, so
        // chunks 0 and 26 are both 'A'. The varying content makes a reordered or lost chunk change
        // the digest.
        std::string chunk(1 << 20, '\0');
        std::FILE *f = std::fopen(path.c_str(), "wb");
        for (int i = 0; i < 64; ++i) {
            std::fill(chunk.begin(), chunk.end(), char('A' + i % 26));
            std::fwrite(chunk.data(), 1, chunk.size(), f);
        }
        std::fclose(f);
    }
    std::string receivedDigest;
    // The handler hashes the whole received body with SHA-256 and keeps the 32 raw bytes.
    storage.on("PUT", "/bucket/bundle.zip", [&](const sim::HttpRequest &r) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(r.body.data()), r.body.size());
        receivedDigest.assign(reinterpret_cast<char *>(digest), sizeof digest);
        return sim::HttpResponse::text(200, "");
    });
    // The query holds escaped characters that must reach the server exactly as given.
    const QUrl target(QString::fromStdString(storage.baseUrl() + "/bucket/bundle.zip?X-Sig=a%2Fb%3D"));
    const auto done = QCoro::waitFor(B::uploadBundle(QString::fromStdString(path), target));
    ASSERT_TRUE(done) << errorText(done);
    const auto put = storage.requests().at(0);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/bucket/bundle.zip?X-Sig=a%2Fb%3D");  // the presigned address exactly as given
    EXPECT_EQ(put.header("Content-Type"), "application/zip");
    // 64 << 20 = 67,108,864 bytes, announced as the length of the body.
    EXPECT_EQ(put.header("Content-Length"), std::to_string(64 << 20));
    // The storage request must not carry the broker's application key.
    EXPECT_EQ(put.header("X-Korvane-App-Key"), "");
    EXPECT_EQ(put.body.size(), std::size_t(64) << 20);
    // The expected digest is built chunk by chunk over the same sequence, so the test never holds
    // all 64 MiB in one buffer.
    unsigned char want[crypto_hash_sha256_BYTES];
    {
        crypto_hash_sha256_state st;
        crypto_hash_sha256_init(&st);
        std::string chunk(1 << 20, '\0');
        for (int i = 0; i < 64; ++i) {
            std::fill(chunk.begin(), chunk.end(), char('A' + i % 26));
            crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char *>(chunk.data()), chunk.size());
        }
        crypto_hash_sha256_final(&st, want);
    }
    EXPECT_EQ(receivedDigest, std::string(reinterpret_cast<char *>(want), sizeof want));
    // Every header value is searched for the key, so it cannot travel under some other header name
    // either.
    for (const auto &r : storage.requests())
        for (const auto &[name, value] : r.headers)
            EXPECT_EQ(value.find(test::kTestAppKey), std::string::npos) << name;
}

// Storage failures use their own prefix before the status and the body the storage service
// returned.
TEST(BrokerClient, StorageFailures)
{
    test::QtTestEnvironment env;
    test::ScriptedServer storage;
    const std::string path = test::writeTempFile(env.root(), "b.zip", "PK zip bytes");
    const QUrl target(QString::fromStdString(storage.baseUrl() + "/b.zip"));
    const auto upload = [&](const std::string &file, const QUrl &url) {
        return errorText(QCoro::waitFor(B::uploadBundle(QString::fromStdString(file), url)));
    };
    storage.answer("PUT", "/b.zip", 403, "<Error><Code>AccessDenied</Code></Error>", "application/xml");
    EXPECT_EQ(upload(path, target), "Failed to upload to KorvaneVESTREL: HTTP 403 – <Error><Code>AccessDenied</Code></Error>");
    // The uploaded body is exactly the file's bytes.
    EXPECT_EQ(storage.requests().at(0).body, "PK zip bytes");

    // A file that vanished fails before any traffic.
    const std::size_t before = storage.requests().size();
    EXPECT_EQ(upload(env.root() + "/gone.zip", target),
              "The file “gone.zip” couldn’t be opened because there is no such file.");
    // A storage address that is a local file or plain HTTP elsewhere is never written to.
    EXPECT_EQ(upload(path, QUrl("file://" + QString::fromStdString(env.root()) + "/stolen.zip")),
              "Failed to upload to KorvaneVESTREL: Refusing to upload to file address ");
    // The file address was refused, so no file was written there.
    EXPECT_FALSE(fs::exists(env.root() + "/stolen.zip"));
    EXPECT_EQ(storage.requests().size(), before);
}

TEST(BrokerClient, CancelStopsATransferInProgress)
{
    test::QtTestEnvironment env;
    test::ScriptedServer storage;
    const std::string path = test::writeTempFile(env.root(), "b.zip", std::string(1 << 20, 'z'));
    // Held requests block the handler in waitWhileHeld, so the upload stays in progress until
    // release.
    storage.holdRequests();
    storage.on("PUT", "/b.zip", [&](const sim::HttpRequest &) {
        storage.waitWhileHeld();
        return sim::HttpResponse::text(200, "");
    });
    SupportCancellation cancel;
    auto task = B::uploadBundle(QString::fromStdString(path), QUrl(QString::fromStdString(storage.baseUrl() + "/b.zip")),
                                &cancel);
    // Cancelling only after the PUT reached the handler makes it stop a transfer already under way
    // rather than one not yet begun.
    ASSERT_TRUE(test::waitUntil([&] { return storage.someoneWaiting(); }));
    cancel.cancel();
    const auto outcome = QCoro::waitFor(std::move(task));
    EXPECT_EQ(errorText(outcome), "Support submission was cancelled.");
    // Releasing lets the blocked handler finish so the server can shut down.
    storage.release();
}

// Either limit of a broker exchange ends it, as the timing record has it when
// the request is made, also when an earlier exchange made the shared client.
TEST(BrokerClient, SilentServerTimesOut)
{
    test::QtTestEnvironment env;
    test::ScriptedServer broker;
    test::useBroker(broker.baseUrl());
    broker.answer("POST", "/api/support/ticket/verify", 200, R"({"verified":true})");
    // This first exchange makes the shared client that the timed-out requests then reuse.
    const auto first = QCoro::waitFor(B::verifyTicket(QStringLiteral("4711"), QStringLiteral("admin@example.com")));
    ASSERT_TRUE(first) << errorText(first);
    broker.holdRequests();
    // The handler blocks while requests are held, so the broker never answers.
    broker.on("POST", "/api/support/upload/init", [&](const sim::HttpRequest &) {
        broker.waitWhileHeld();
        return sim::HttpResponse::text(200, "{}");
    });
    // Each round shortens one of the two limits, reached through a pointer to member of Timing, to
    // 300 ms.
    for (auto limit : {&Timing::brokerResourceTimeout, &Timing::brokerRequestTimeout}) {
        const Timing saved = timing();
        timing().*limit = std::chrono::milliseconds(300);
        const auto outcome = QCoro::waitFor(B::requestUploadTarget(QStringLiteral("f.zip")));
        // The saved timing is restored before the assertion, so a failure cannot leave the short
        // limit behind.
        timing() = saved;
        EXPECT_EQ(errorText(outcome), "The request timed out.");
    }
    broker.release();
}
