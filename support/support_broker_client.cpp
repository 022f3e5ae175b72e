/*
 * Talks to the support broker and to the storage address it hands out, as Qt coroutines that
 * resume on the event loop. Every broker call goes through brokerPost, which loads the settings,
 * checks them with brokerConfigError, joins the path onto the base URL and runs exchange on the
 * one shared manager. The caller then checks the status with checkBrokerResponse and reads the
 * JSON with AnswerReader, whose first problem becomes the error. uploadBundle instead PUTs a file
 * through its own short-lived manager and checks the answer with checkStorageResponse. A
 * SupportCancellation passed to any call aborts the transfer in flight.
 */
#include "support/support_broker_client.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

#include "app/report_text.h"
#include "app/timing.h"
#include "device/user_settings.h"

// Every awaited call is made into a local task first and awaited on its own
// line: GCC 12 destroys the temporaries of a co_await expression (argument
// copies, initializer lists) twice.

namespace {

const QString kDashSep = QStringLiteral(" – ");  // en dash between a status and its body

// The one client of all broker exchanges, made on first use on the main thread.
QNetworkAccessManager &sharedHTTPClient()
{
    // The pointer is never freed, so the manager lasts until the process ends and outlives every
    // reply it made; the lambda runs only on the first call.
    static QNetworkAccessManager *client = [] {
        auto *c = new QNetworkAccessManager();
        c->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        return c;
    }();
    return *client;
}

// Example: status 500 with the body "oops" gives "HTTP 500 – oops"; a body that is not valid UTF-8
// is dropped and leaves "HTTP 500".
QString statusText(int status, const QByteArray &body)
{
    const auto text = strictUtf8(body);
    return QStringLiteral("HTTP ") + QString::number(status) + (text ? kDashSep + *text : QString());
}

// The raw result of one exchange, before its status or body is judged.
struct Exchange {
    std::optional<int> status;  // absent: not an HTTP answer
    QByteArray body;
};

// Sends one request and waits for its answer. A cancelled run ends as
// `cancelled`; a transport failure as the platform's error.
QCoro::Task<SupportOutcome<Exchange>> exchange(QNetworkAccessManager &client, QNetworkRequest request,
                                               QByteArray verb, QIODevice *body, QByteArray bytes,
                                               std::chrono::milliseconds limit, QPointer<SupportCancellation> cancel)
{
    // Checked before sending, so a run cancelled earlier sends nothing at all; a cancel after this
    // point arrives through the cancelRequested signal instead.
    if (cancel && cancel->isCancelled())
        co_return SupportSubmissionError::cancelledError();
    // With a device the body is streamed from it; otherwise the byte array is sent, which for the
    // broker holds the JSON.
    QNetworkReply *reply = body ? client.sendCustomRequest(request, verb, body)
                                : client.sendCustomRequest(request, verb, bytes);
    // Both paths end in the same abort, so only these flags tell a user cancel from the watchdog;
    // they are shared with the lambdas so they can still be read after the reply has finished.
    auto userCancelled = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    // The watchdog bounds the whole exchange by `limit`, apart from the request's transfer
    // timeout, which fires only when no data moves; the reply is the connection's context, so the
    // lambda is dropped if the reply is gone.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Aborts are queued: an abort finishes the reply at once, and the awaiting
    // coroutine must not resume (and free the reply) inside the abort itself.
    QObject::connect(
        &watchdog, &QTimer::timeout, reply,
        [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        },
        Qt::QueuedConnection);
    watchdog.start(limit);
    QMetaObject::Connection cancelConnection;
    // Without a cancellation object only the watchdog and the transfer timeout can stop the reply.
    if (cancel)
        cancelConnection = QObject::connect(
            cancel.data(), &SupportCancellation::cancelRequested, reply,
            [reply, userCancelled] {
                *userCancelled = true;
                reply->abort();
            },
            Qt::QueuedConnection);
    // Resumes when the reply finishes, whether normally or through one of the aborts above.
    co_await reply;
    // Stopped and disconnected at once, so no new abort is queued for a reply that has already
    // finished.
    watchdog.stop();
    QObject::disconnect(cancelConnection);
    // deleteLater defers the delete to the event loop, so the reads of error, status and body
    // below still use a live reply.
    reply->deleteLater();

    // A user cancel is checked first, so a reply that was aborted for both reasons reports
    // cancelled rather than a timeout.
    if (*userCancelled)
        co_return SupportSubmissionError::cancelledError();
    // Either the watchdog fired or Qt reported its own TimeoutError; both give the same message.
    if (*timedOut || reply->error() == QNetworkReply::TimeoutError)
        co_return SupportSubmissionError::platformError(QString::fromUtf8("The request timed out."));
    // The status is read before Qt's error: a 404 is an answer, not a failure.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status, 2xx or not, is returned with its body for the caller to judge.
    if (status.isValid())
        co_return Exchange{status.toInt(), reply->readAll()};
    if (reply->error() == QNetworkReply::OperationCanceledError)  // the inactivity limit
        co_return SupportSubmissionError::platformError(QString::fromUtf8("The request timed out."));
    // Any other transport failure, for example a refused connection, keeps Qt's own description.
    if (reply->error() != QNetworkReply::NoError)
        co_return SupportSubmissionError::platformError(reply->errorString());
    // A reply with no error and no HTTP status comes back without a status; checkBrokerResponse
    // and checkStorageResponse turn that into a non-HTTP response error.
    co_return Exchange{std::nullopt, reply->readAll()};
}

// The broker's settings, checked before any traffic.
std::optional<SupportSubmissionError> brokerConfigError(const SupportSettings &settings, QUrl *base)
{
    // StrictMode makes a malformed address invalid instead of having it repaired by tolerant
    // parsing.
    const QUrl url(settings.brokerBaseURL, QUrl::StrictMode);
    // A blank setting, an unparsable URL and a URL without a host all give the same message.
    if (settings.brokerBaseURL.trimmed().isEmpty() || !url.isValid() || url.host().isEmpty())
        return SupportSubmissionError::broker(QStringLiteral("no support broker address is set"));
    if (!SupportBrokerClient::isAllowedServiceURL(url))
        return SupportSubmissionError::broker(QStringLiteral("the support broker address must use HTTPS"));
    if (!SupportBrokerClient::isWellFormedAppKey(settings.appKey))
        return SupportSubmissionError::broker(
            QStringLiteral("the support broker application key is missing or not 64 lowercase hexadecimal characters"));
    *base = url;
    return std::nullopt;
}

// POSTs the body to the broker's path and returns the checked answer body.
QCoro::Task<SupportOutcome<Exchange>> brokerPost(QString path, QJsonObject body, QPointer<SupportCancellation> cancel)
{
    // The settings are loaded anew for each request, so a change in the settings or the
    // environment applies to the next call.
    const SupportSettings settings = SupportSettings::load();
    QUrl url;
    if (auto error = brokerConfigError(settings, &url))
        co_return *error;
    QString basePath = url.path();
    if (!basePath.endsWith(u'/'))
        basePath += u'/';
    url.setPath(basePath + path);
    QNetworkRequest request(url);
    // isWellFormedAppKey has already limited the key to lowercase hexadecimal, so the Latin-1
    // conversion loses nothing.
    request.setRawHeader("X-Korvane-App-Key", settings.appKey.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Qt's transfer timeout aborts the reply when no data moves for this long; the bound on the
    // whole exchange is brokerResourceTimeout, passed below.
    request.setTransferTimeout(int(timing().brokerRequestTimeout.count()));
    // Redirects are followed only to the same scheme, host and port, so the request and its key
    // header stay with the broker's origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    auto call1 = exchange(sharedHTTPClient(), request, QByteArrayLiteral("POST"), nullptr,
                                                        QJsonDocument(body).toJson(QJsonDocument::Compact),
                                                        timing().brokerResourceTimeout, cancel);
    SupportOutcome<Exchange> answer = co_await std::move(call1);
    co_return answer;
}

// Example: the label "upload/init" and the problem `the member "uploadURL" is missing` give
// `upload/init: invalid response – the member "uploadURL" is missing`.
QString invalidResponse(const QString &label, const QString &description)
{
    return label + QStringLiteral(": invalid response") + kDashSep + description;
}

// Reads the members of a broker answer; the description of the first
// problem when the answer does not have the expected shape.
class AnswerReader {
public:
    // When the body is not JSON or not an object, object_ stays empty; every later read then finds
    // its member missing, but only this first problem is kept.
    explicit AnswerReader(const QByteArray &body)
    {
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
        if (parse.error != QJsonParseError::NoError)
            problem_ = QStringLiteral("the answer is not JSON (") + parse.errorString() + u')';
        else if (!doc.isObject())
            problem_ = QStringLiteral("the answer is not a JSON object");
        else
            object_ = doc.object();
    }

    // `required` decides how absence is treated: a missing member is a problem only when required,
    // and JSON null counts as absent only when not required; a required null falls through and is
    // reported as not a string.
    std::optional<QString> text(const char *key, bool required)
    {
        const QJsonValue v = object_.value(QLatin1String(key));
        if (v.isUndefined() || (v.isNull() && !required)) {
            if (required)
                fail(QStringLiteral("the member \"%1\" is missing").arg(QLatin1String(key)));
            return std::nullopt;
        }
        if (!v.isString()) {
            fail(QStringLiteral("the member \"%1\" is not a string").arg(QLatin1String(key)));
            return std::nullopt;
        }
        return v.toString();
    }
    // The member must be a present string, parse in strict mode, carry a scheme and not be empty;
    // a relative address such as "/upload" has no scheme and fails. Any failure returns an empty
    // QUrl.
    QUrl url(const char *key)
    {
        const auto t = text(key, true);
        if (!t)
            return {};
        const QUrl url(*t, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || t->isEmpty()) {
            fail(QStringLiteral("the member \"%1\" is not a valid URL").arg(QLatin1String(key)));
            return {};
        }
        return url;
    }
    // A missing member and a member of another type get different messages but both return false,
    // so callers must look at problem() before trusting the value.
    bool boolean(const char *key)
    {
        const QJsonValue v = object_.value(QLatin1String(key));
        if (!v.isBool()) {
            fail((v.isUndefined() ? QStringLiteral("the member \"%1\" is missing")
                                  : QStringLiteral("the member \"%1\" is not a boolean"))
                     .arg(QLatin1String(key)));
            return false;
        }
        return v.toBool();
    }
    const std::optional<QString> &problem() const { return problem_; }

private:
    // Only the first problem is kept, so a later failing read cannot hide the one that was met
    // first.
    void fail(const QString &text)
    {
        if (!problem_)
            problem_ = text;
    }
    QJsonObject object_;
    std::optional<QString> problem_;
};

}  // namespace

// Each value is read from the user settings, with a default where one is given; a non-empty
// environment variable then replaces the broker address or key, while an empty or unset one leaves
// the setting's value.
SupportSettings SupportSettings::load()
{
    QSettings settings = userSettings();
    SupportSettings s;
    s.brokerBaseURL = settings.value(QStringLiteral("supportBrokerBaseURL"), QStringLiteral("https://support.korvane.com/api")).toString();
    s.appKey = settings.value(QStringLiteral("supportBrokerAppKey")).toString();
    s.supportEmailAddress = ::supportEmailAddress();
    s.helpDeskBaseURL = settings.value(QStringLiteral("helpDeskBaseURL"), QStringLiteral("https://korvane.freshdesk.com")).toString();
    if (const QString url = qEnvironmentVariable("KORVANE_SUPPORT_BROKER_URL"); !url.isEmpty())
        s.brokerBaseURL = url;
    if (const QString key = qEnvironmentVariable("KORVANE_SUPPORT_APP_KEY"); !key.isEmpty())
        s.appKey = key;
    return s;
}

bool SupportBrokerClient::isAllowedServiceURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    // A host name other than localhost does not parse as an address, so it is not loopback and is
    // refused.
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// Any length but 64 fails at once; of 64 characters, a single uppercase letter or non-hex
// character fails the key.
bool SupportBrokerClient::isWellFormedAppKey(const QString &key)
{
    if (key.size() != 64)
        return false;
    for (QChar c : key)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// Only 200 to 299 pass: a 204 is accepted, while a 404 or a 302 that was not followed becomes a
// broker error carrying the status and its readable body; a missing status becomes "label:
// non-HTTP response".
std::optional<SupportSubmissionError> SupportBrokerClient::checkBrokerResponse(std::optional<int> status,
                                                                               const QByteArray &body,
                                                                               const QString &label)
{
    if (!status)
        return SupportSubmissionError::broker(label + QStringLiteral(": non-HTTP response"));
    if (*status < 200 || *status > 299)
        return SupportSubmissionError::broker(label + QStringLiteral(": ") + statusText(*status, body));
    return std::nullopt;
}

// The same rule as checkBrokerResponse, but the errors are upload errors and carry no label.
std::optional<SupportSubmissionError> SupportBrokerClient::checkStorageResponse(std::optional<int> status,
                                                                                const QByteArray &body)
{
    if (!status)
        return SupportSubmissionError::upload(QStringLiteral("Non-HTTP response from storage"));
    if (*status < 200 || *status > 299)
        return SupportSubmissionError::upload(statusText(*status, body));
    return std::nullopt;
}

// Asks the broker where to put a bundle; the answer must hold both uploadURL, which uploadBundle
// writes to, and objectURL.
QCoro::Task<SupportOutcome<BrokerUploadInitResponse>>
SupportBrokerClient::requestUploadTarget(QString filename, QPointer<SupportCancellation> cancel)
{
    const QString label = QString::fromUtf8("upload/init");
    QJsonObject body;
    body.insert(QString::fromUtf8("filename"), filename);
    auto call2 = brokerPost(QString::fromUtf8("support/upload/init"), body, cancel);
    auto answer = co_await std::move(call2);
    if (!answer)
        co_return answer.error();
    if (auto error = checkBrokerResponse(answer->status, answer->body, label))
        co_return *error;
    AnswerReader reader(answer->body);
    // Both addresses are read before problem() is checked, so the reported problem is the first in
    // this order, uploadURL before objectURL.
    BrokerUploadInitResponse response{reader.url("uploadURL"), reader.url("objectURL")};
    if (reader.problem())
        co_return SupportSubmissionError::broker(invalidResponse(label, *reader.problem()));
    co_return response;
}

// Creates a new ticket or adds to an existing one, depending on the request's destination;
// ticketID is sent in either mode.
QCoro::Task<SupportOutcome<BrokerTicketResponse>>
SupportBrokerClient::createTicket(SupportSubmissionRequest request, QUrl attachmentURL,
                                  std::optional<QString> bundleSHA256, QPointer<SupportCancellation> cancel)
{
    const QString label = QString::fromUtf8("support/ticket");
    QJsonObject body;
    body.insert(QString::fromUtf8("mode"), request.destination == SupportTicketDestination::newTicket
                                               ? QString::fromUtf8("new")
                                               : QString::fromUtf8("existing"));
    body.insert(QString::fromUtf8("ticketID"), request.existingTicketID);
    body.insert(QString::fromUtf8("email"), request.requesterEmail);
    body.insert(QString::fromUtf8("subject"), request.subject);
    body.insert(QString::fromUtf8("description"), request.descriptionText);
    // FullyEncoded keeps the address percent-encoded in the JSON.
    body.insert(QString::fromUtf8("attachmentURL"), attachmentURL.toString(QUrl::FullyEncoded));
    body.insert(QString::fromUtf8("isPublic"), request.includePublicNote);
    // The digest is sent only when the caller has one; otherwise the member is left out rather
    // than sent as null.
    if (bundleSHA256)
        body.insert(QString::fromUtf8("bundleSHA256"), *bundleSHA256);
    auto call3 = brokerPost(QString::fromUtf8("support/ticket"), body, cancel);
    auto answer = co_await std::move(call3);
    if (!answer)
        co_return answer.error();
    if (auto error = checkBrokerResponse(answer->status, answer->body, label))
        co_return *error;
    AnswerReader reader(answer->body);
    BrokerTicketResponse response;
    // A missing ticketID reads as an empty string here, but the problem is recorded and the call
    // fails below before the response is used.
    response.ticketID = reader.text("ticketID", true).value_or(QString());
    response.ticketURL = reader.url("ticketURL");
    if (reader.problem())
        co_return SupportSubmissionError::broker(invalidResponse(label, *reader.problem()));
    co_return response;
}

// Asks the broker whether the ticket and email belong together; a well-formed answer with verified
// false is a success, and its reason comes with it.
QCoro::Task<SupportOutcome<BrokerVerifyResponse>>
SupportBrokerClient::verifyTicket(QString ticketID, QString email, QPointer<SupportCancellation> cancel)
{
    const QString label = QString::fromUtf8("ticket/verify");
    QJsonObject body;
    body.insert(QString::fromUtf8("ticketID"), ticketID);
    body.insert(QString::fromUtf8("email"), email);
    auto call4 = brokerPost(QString::fromUtf8("support/ticket/verify"), body, cancel);
    auto answer = co_await std::move(call4);
    if (!answer)
        co_return answer.error();
    // Checked before the generic status check, so a 404 gets its own message naming the ticket; a
    // missing status does not equal 404 and falls through.
    if (answer->status == 404)
        co_return SupportSubmissionError::broker(label + QString::fromUtf8(": ticket ") + ticketID + QString::fromUtf8(" not found"));
    if (auto error = checkBrokerResponse(answer->status, answer->body, label))
        co_return *error;
    AnswerReader reader(answer->body);
    BrokerVerifyResponse response;
    response.verified = reader.boolean("verified");
    // Subject and reason may be absent or null without a problem, but a present non-string value
    // is one.
    response.ticketSubject = reader.text("ticketSubject", false);
    response.reason = reader.text("reason", false);
    if (reader.problem())
        co_return SupportSubmissionError::broker(invalidResponse(label, *reader.problem()));
    co_return response;
}

// Sends the bundle file to the address requestUploadTarget returned, after checking that address,
// the file and its size.
QCoro::Task<SupportStatus> SupportBrokerClient::uploadBundle(QString filePath, QUrl uploadURL,
                                                             QPointer<SupportCancellation> cancel)
{
    // The storage address comes from the network: only HTTPS (or HTTP to
    // this machine) is ever written to, never a local file URL.
    if (!isAllowedServiceURL(uploadURL))
        co_return SupportSubmissionError::upload(QString::fromUtf8("Refusing to upload to ") + uploadURL.scheme()
                                                 + QString::fromUtf8(" address ") + uploadURL.host());
    // The existence check comes before opening, so a missing path gets this message rather than
    // QFile's error.
    const QFileInfo info(filePath);
    if (!info.exists() || !info.isFile())
        co_return SupportSubmissionError::platformError(
            QString::fromUtf8("The file “%1” couldn’t be opened because there is no such file.").arg(info.fileName()));
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        co_return SupportSubmissionError::platformError(file->fileName() + QString::fromUtf8(": ") + file->errorString());
    // The size goes out as Content-Length so the body can be streamed from the open file.
    const qint64 size = file->size();
    if (size < 0)
        co_return SupportSubmissionError::upload(QString::fromUtf8("Unable to determine bundle size"));

    // One client for this upload alone; it keeps nothing. It and the file go
    // away later, never from inside the reply's own signal that resumes us.
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)> client(
        new QNetworkAccessManager, [](QNetworkAccessManager *c) { c->deleteLater(); });
    // The file becomes the client's child, so it is deleted together with the client, after the
    // reply has read it, rather than by the unique_ptr.
    QFile *body = file.release();
    body->setParent(client.get());
    QNetworkRequest request(uploadURL);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/zip"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, size);
    request.setTransferTimeout(int(timing().uploadRequestTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // No bytes are passed because the body device is given; the overall limit of the upload is
    // uploadResourceTimeout.
    auto call5 = exchange(*client, request, QByteArrayLiteral("PUT"), body, {},
                                    timing().uploadResourceTimeout, cancel);
    auto answer = co_await std::move(call5);
    if (!answer)
        co_return answer.error();
    // Any 2xx status from storage is success; the body of a success is not used.
    if (auto error = checkStorageResponse(answer->status, answer->body))
        co_return *error;
    co_return SupportNothing{};
}
