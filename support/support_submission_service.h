// Carries one support request to a help-desk ticket: validation, the
// ownership check of an existing ticket, the snapshot and the bundle, its
// hash, the upload and the ticket step, which can be repeated alone when it
// fails. Main thread; the support sheet owns one and observes its fields.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

#include "device/observable.h"
#include "support/support_broker_client.h"
#include "support/support_bundle.h"
#include "support/support_request.h"

class DriveManager;
class LogManager;

struct SupportSubmissionResult {
    qint64 ticketID = 0;
    QUrl uploadedFileURL;
    QString localBundleURL;
    QString bundleSHA256;
    bool operator==(const SupportSubmissionResult &) const = default;
};

class SupportSubmissionService : public QObject {
    Q_OBJECT

public:
    // What the ticket step needs, kept from a finished upload until a ticket
    // step succeeds.
    struct PendingTicketState {
        SupportSubmissionRequest request;
        QString bundleURL;
        QString bundleSHA256;
        QUrl objectURL;
        bool operator==(const PendingTicketState &) const = default;
    };

    KZ_FIELD(bool, isSubmitting, setIsSubmitting, false)
    KZ_FIELD(QString, statusMessage, setStatusMessage)
    KZ_FIELD(bool, isCancelling, setIsCancelling, false)
    KZ_FIELD(bool, canRetryTicketCreation, setCanRetryTicketCreation, false)
    // The ticked artefacts the last bundle could not take.
    KZ_FIELD(QList<MissingArtefact>, missingArtefacts, setMissingArtefacts)

public:
    using Outcome = SupportOutcome<SupportSubmissionResult>;

    explicit SupportSubmissionService(QObject *parent = nullptr);

    const std::optional<SupportSubmissionResult> &lastResult() const { return lastResult_; }
    const std::optional<PendingTicketState> &pendingTicket() const { return pendingTicket_; }
    // A submission or retry has been started and its task is kept.
    bool hasRunningTask() const { return !run_.isNull(); }

    // Starts the workflow (cancelling a run in progress) and returns its task.
    QCoro::Task<Outcome> submit(SupportSubmissionRequest request, DriveManager &driveManager, LogManager &logManager);
    // Repeats only the ticket step from the pending state.
    QCoro::Task<Outcome> retryTicketCreation(LogManager &logManager);
    // Asks a running submission to stop; nothing happens when none runs.
    void cancel();

signals:
    void changed(const char *field);

private:
    // Always announced, even when the value stays.
    void setLastResult(std::optional<SupportSubmissionResult> result);
    void setPendingTicket(std::optional<PendingTicketState> pending);

    static QCoro::Task<Outcome> performSubmission(QPointer<SupportSubmissionService> self,
                                                  SupportSubmissionRequest request, DriveManager &driveManager,
                                                  LogManager &logManager, QPointer<SupportCancellation> cancel);
    static QCoro::Task<Outcome> workflowSteps(QPointer<SupportSubmissionService> self, SupportSubmissionRequest request,
                                              DriveManager &driveManager, LogManager &logManager,
                                              QPointer<SupportCancellation> cancel);
    static QCoro::Task<Outcome> ticketStep(QPointer<SupportSubmissionService> self, LogManager &logManager,
                                           QPointer<SupportCancellation> cancel);
    static QCoro::Task<Outcome> performRetry(QPointer<SupportSubmissionService> self, LogManager &logManager,
                                             QPointer<SupportCancellation> cancel);
    // A new cancellation for a new run; the old run's is cancelled.
    QPointer<SupportCancellation> startRun();
    // Ends a run: back to not submitting, when `run` is still the current one.
    void finishRun(const QPointer<SupportCancellation> &run);

    std::optional<SupportSubmissionResult> lastResult_;
    std::optional<PendingTicketState> pendingTicket_;
    QPointer<SupportCancellation> run_;
};
