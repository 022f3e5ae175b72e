// The support broker (ownership check, upload target, ticket creation and
// notes) and the upload of a bundle to the storage address it hands out.
// Asynchronous on the main thread's QNetworkAccessManager; nothing is logged
// and nothing is retried here. The application key goes to the broker only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

#include "support/support_request.h"

// Where the broker and the help desk are, and the broker's application key.
// Read from the settings; `KORVANE_SUPPORT_BROKER_URL` and
// `KORVANE_SUPPORT_APP_KEY` in the environment take precedence.
struct SupportSettings {
    QString brokerBaseURL;        // "supportBrokerBaseURL", an HTTPS URL whose path is "/api"
    QString appKey;               // "supportBrokerAppKey", 64 lowercase hexadecimal characters
    QString supportEmailAddress;  // "supportEmailAddress"
    QString helpDeskBaseURL;      // "helpDeskBaseURL"

    static SupportSettings load();
};

// Lets the user stop a running exchange: every transfer in progress is
// aborted and ends as `cancelled`.
class SupportCancellation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCancelled() const { return cancelled_; }
    void cancel()
    {
        if (cancelled_)
            return;
        cancelled_ = true;
        Q_EMIT cancelRequested();
    }
signals:
    void cancelRequested();

private:
    bool cancelled_ = false;
};

struct BrokerUploadInitResponse {
    QUrl uploadURL;
    QUrl objectURL;
};

struct BrokerTicketResponse {
    QString ticketID;
    QUrl ticketURL;
};

struct BrokerVerifyResponse {
    bool verified = false;
    std::optional<QString> ticketSubject;
    std::optional<QString> reason;
};

class SupportBrokerClient {
public:
    SupportBrokerClient() = delete;

    static QCoro::Task<SupportOutcome<BrokerUploadInitResponse>>
    requestUploadTarget(QString filename, QPointer<SupportCancellation> cancel = {});
    static QCoro::Task<SupportOutcome<BrokerTicketResponse>>
    createTicket(SupportSubmissionRequest request, QUrl attachmentURL, std::optional<QString> bundleSHA256,
                 QPointer<SupportCancellation> cancel = {});
    static QCoro::Task<SupportOutcome<BrokerVerifyResponse>>
    verifyTicket(QString ticketID, QString email, QPointer<SupportCancellation> cancel = {});
    // Streams the file to the presigned URL with PUT; the body is read from
    // disk as it is sent.
    static QCoro::Task<SupportStatus> uploadBundle(QString filePath, QUrl uploadURL,
                                                   QPointer<SupportCancellation> cancel = {});

    // The answer checks: `brokerError` "label: HTTP 500 – body" and so on.
    static std::optional<SupportSubmissionError> checkBrokerResponse(std::optional<int> status, const QByteArray &body,
                                                                     const QString &label);
    static std::optional<SupportSubmissionError> checkStorageResponse(std::optional<int> status,
                                                                      const QByteArray &body);

    // HTTPS, or plain HTTP to this machine only (127.0.0.1, ::1, localhost).
    static bool isAllowedServiceURL(const QUrl &url);
    // Exactly 64 lowercase hexadecimal characters.
    static bool isWellFormedAppKey(const QString &key);
};
