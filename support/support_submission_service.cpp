/*
 * Carries a submission as a chain of coroutines on the main thread. submit and retryTicketCreation
 * each start a run with a fresh SupportCancellation. performSubmission and performRetry set the
 * observable fields around the work, workflowSteps does the ownership check, the bundle build, the
 * hashing and the upload, and ticketStep asks the broker for the ticket. The static coroutines
 * hold the service only through a QPointer and check it after every await, since the service may
 * be deleted meanwhile. pendingTicket_ links a finished upload to the ticket step, so a failed
 * ticket step can be repeated without rebuilding or uploading again.
 */
#include "support/support_submission_service.h"

#include <QFileInfo>

#include "app/drive_manager.h"
#include "app/log_manager.h"
#include "app/work_pools.h"
#include "support/support_bundle.h"
#include "tools/text_format.h"

// Every awaited call is made into a local task first and awaited on its own
// line: GCC 12 destroys the temporaries of a co_await expression twice.

namespace {

using Outcome = SupportSubmissionService::Outcome;

SupportSubmissionError cancelled() { return SupportSubmissionError::cancelledError(); }

// True when the service or the run's cancellation object is gone, or the run was cancelled. A
// replaced run's cancellation is deleted later, so that old run also stops here.
bool stopped(const QPointer<SupportSubmissionService> &self, const QPointer<SupportCancellation> &cancel)
{
    return !self || !cancel || cancel->isCancelled();
}

// Turns a refused verification into user text. With ticket "42" and reason "email_mismatch" the
// text names ticket #42. An unknown reason is appended as it is, and a missing reason becomes
// "Unknown reason.".
QString ownershipMessage(const BrokerVerifyResponse &answer, const QString &ticketID)
{
    if (answer.reason == QLatin1String("email_mismatch"))
        return QString::fromUtf8("The email address you entered does not match the requester on ticket #") + ticketID
               + QString::fromUtf8(". Check the email address used when the ticket was created.");
    if (answer.reason == QLatin1String("no_requester_email"))
        return QString::fromUtf8("Ticket #") + ticketID + QString::fromUtf8(" has no requester email on record. Contact ")
               + SupportSettings::load().supportEmailAddress + QString::fromUtf8(" to add a note to this ticket.");
    return QString::fromUtf8("Could not verify ownership of ticket #") + ticketID + QString::fromUtf8(". ")
           + answer.reason.value_or(QString::fromUtf8("Unknown reason."));
}

}  // namespace

SupportSubmissionService::SupportSubmissionService(QObject *parent) : QObject(parent) {}

void SupportSubmissionService::setLastResult(std::optional<SupportSubmissionResult> result)
{
    lastResult_ = std::move(result);
    Q_EMIT changed("lastResult");
}

void SupportSubmissionService::setPendingTicket(std::optional<PendingTicketState> pending)
{
    pendingTicket_ = std::move(pending);
    Q_EMIT changed("pendingTicket");
}

// The previous run is cancelled and its object scheduled for deletion, so that run stops at its
// next check. "runningTask" is announced because hasRunningTask reads run_.
QPointer<SupportCancellation> SupportSubmissionService::startRun()
{
    if (run_) {
        run_->cancel();
        run_->deleteLater();
    }
    run_ = new SupportCancellation(this);
    Q_EMIT changed("runningTask");
    return run_;
}

void SupportSubmissionService::finishRun(const QPointer<SupportCancellation> &run)
{
    // A replaced run ends without touching the fields of the run that replaced it.
    if (run != run_)
        return;
    // Only the flags are reset; the status message and the pending ticket stay for the sheet to
    // show.
    setIsSubmitting(false);
    setIsCancelling(false);
}

QCoro::Task<Outcome> SupportSubmissionService::submit(SupportSubmissionRequest request, DriveManager &driveManager,
                                                      LogManager &logManager)
{
    // startRun runs at the call, so a run in progress is cancelled even when the new request then
    // fails validation.
    return performSubmission(this, std::move(request), driveManager, logManager, startRun());
}

QCoro::Task<Outcome> SupportSubmissionService::retryTicketCreation(LogManager &logManager)
{
    return performRetry(this, logManager, startRun());
}

void SupportSubmissionService::cancel()
{
    // Only sets the flag; the running coroutine notices it at its next stopped() check.
    if (!run_ || !isSubmitting())
        return;
    setIsCancelling(true);
    setStatusMessage(QStringLiteral("Cancelling…"));
    run_->cancel();
}

QCoro::Task<Outcome> SupportSubmissionService::performSubmission(QPointer<SupportSubmissionService> self,
                                                                 SupportSubmissionRequest request,
                                                                 DriveManager &driveManager, LogManager &logManager,
                                                                 QPointer<SupportCancellation> cancel)
{
    if (!self)
        co_return cancelled();
    // Validation comes before any field is touched, so a rejected request leaves the previous
    // result, the pending ticket and isSubmitting as they were.
    if (auto invalid = validateSupportRequest(request))
        co_return *invalid;
    self->setIsSubmitting(true);
    self->setIsCancelling(false);
    self->setStatusMessage(QString::fromUtf8("Preparing support bundle…"));
    self->setLastResult(std::nullopt);
    self->setCanRetryTicketCreation(false);
    self->setPendingTicket(std::nullopt);
    self->setMissingArtefacts({});
    // The steps run in their own coroutine so that finishRun is reached after every early return
    // inside them.
    auto call1 = workflowSteps(self, request, driveManager, logManager, cancel);
    Outcome outcome = co_await std::move(call1);
    if (self)
        self->finishRun(cancel);
    co_return outcome;
}

QCoro::Task<Outcome> SupportSubmissionService::workflowSteps(QPointer<SupportSubmissionService> self,
                                                             SupportSubmissionRequest request,
                                                             DriveManager &driveManager, LogManager &logManager,
                                                             QPointer<SupportCancellation> cancel)
{
    logManager.log(QString::fromUtf8("Starting support submission workflow"), LogLevel::info);
    // After each await the order is: the service still alive, then the step's error, then
    // cancellation. An error from a step is returned even when a cancel came in meanwhile.
    if (stopped(self, cancel))
        co_return cancelled();

    if (request.destination == SupportTicketDestination::existingTicket) {
        self->setStatusMessage(QString::fromUtf8("Verifying ticket ownership…"));
        auto call2 = SupportBrokerClient::verifyTicket(request.existingTicketID, request.requesterEmail,
                                                                       cancel);
        const auto answer = co_await std::move(call2);
        if (!self)
            co_return cancelled();
        if (!answer) {
            // A platform error is wrapped as a broker error, giving for example "Broker request
            // failed: Ownership check failed: " followed by the platform description. Other kinds
            // pass through unchanged.
            if (answer.error().kind == SupportSubmissionError::Kind::platform)
                co_return SupportSubmissionError::broker(QString::fromUtf8("Ownership check failed: ")
                                                         + answer.error().errorDescription());
            co_return answer.error();
        }
        if (!answer->verified)
            co_return SupportSubmissionError::make(SupportSubmissionError::Kind::ownershipVerificationFailed,
                                                   ownershipMessage(answer.value(), request.existingTicketID));
        if (stopped(self, cancel))
            co_return cancelled();
    }

    // The snapshot is taken here on the main thread; the build runs on a
    // worker and is not interrupted by a cancel (the next check notices it).
    auto build = [snapshot = captureSupportSnapshot(driveManager, logManager), request] {
        return buildSupportBundle(snapshot, request);
    };
    auto call3 = runInPool(WorkPool::userInitiated, std::move(build));
    const SupportOutcome<SupportBundle> bundle = co_await std::move(call3);
    if (!self)
        co_return cancelled();
    if (!bundle)
        co_return bundle.error();
    // Published before the cancellation check, so the sheet still lists the missing artefacts when
    // the run is cancelled afterwards.
    self->setMissingArtefacts(bundle->missingArtefacts);
    if (stopped(self, cancel))
        co_return cancelled();

    self->setStatusMessage(QString::fromUtf8("Hashing bundle…"));
    // The path is copied so that the worker lambda owns its own string.
    const QString zip = bundle->archiveURL;
    auto call4 = runInPool(WorkPool::userInitiated, [zip] { return fileSHA256Hex(zip); });
    const SupportOutcome<QString> sha = co_await std::move(call4);
    if (!self)
        co_return cancelled();
    if (!sha)
        co_return sha.error();
    if (stopped(self, cancel))
        co_return cancelled();

    self->setStatusMessage(QString::fromUtf8("Requesting upload target…"));
    // Only the archive's file name is sent to ask for the target; the local folder stays on this
    // machine.
    auto call5 = SupportBrokerClient::requestUploadTarget(QFileInfo(zip).fileName(), cancel);
    const auto target = co_await std::move(call5);
    if (!self)
        co_return cancelled();
    if (!target)
        co_return target.error();
    if (stopped(self, cancel))
        co_return cancelled();

    self->setStatusMessage(QString::fromUtf8("Uploading bundle to KorvaneVESTREL…"));
    auto call6 = SupportBrokerClient::uploadBundle(zip, target->uploadURL, cancel);
    const SupportStatus uploaded = co_await std::move(call6);
    if (!self)
        co_return cancelled();
    if (!uploaded)
        co_return uploaded.error();
    // Stored right after the upload and before the cancellation check, so a run stopped here still
    // keeps what a later retryTicketCreation needs.
    self->setPendingTicket(PendingTicketState{request, zip, sha.value(), target->objectURL});
    if (stopped(self, cancel))
        co_return cancelled();

    auto call7 = ticketStep(self, logManager, cancel);
    Outcome ticket = co_await std::move(call7);
    co_return ticket;
}

QCoro::Task<Outcome> SupportSubmissionService::ticketStep(QPointer<SupportSubmissionService> self,
                                                          LogManager &logManager, QPointer<SupportCancellation> cancel)
{
    if (!self)
        co_return cancelled();
    if (!self->pendingTicket_)
        co_return SupportSubmissionError::broker(QString::fromUtf8("No pending submission to retry."));
    // A copy, so the values used below stay fixed while the broker call is awaited.
    const PendingTicketState pending = *self->pendingTicket_;
    self->setStatusMessage(pending.request.destination == SupportTicketDestination::newTicket
                               ? QString::fromUtf8("Creating support ticket…")
                               : QString::fromUtf8("Updating support ticket…"));
    auto call8 = SupportBrokerClient::createTicket(pending.request, pending.objectURL,
                                                                   pending.bundleSHA256, cancel);
    const auto answer = co_await std::move(call8);
    if (!self)
        co_return cancelled();
    if (!answer) {
        // The pending state is kept on failure, which is what lets retryTicketCreation repeat only
        // this step.
        self->setCanRetryTicketCreation(true);
        co_return answer.error();
    }
    const auto ticket = readInteger(answer->ticketID);
    // A ticket ID of "abc" or "0" ends with "Broker returned an invalid ticket ID: 'abc'" (or '0')
    // and allows a retry.
    if (!ticket || *ticket <= 0) {
        self->setCanRetryTicketCreation(true);
        co_return SupportSubmissionError::broker(QString::fromUtf8("Broker returned an invalid ticket ID: '")
                                                 + answer->ticketID + u'\'');
    }
    // localBundleURL takes the ZIP path kept in the pending state, and uploadedFileURL the
    // broker's object URL.
    const SupportSubmissionResult result{*ticket, pending.objectURL, pending.bundleURL, pending.bundleSHA256};
    self->setLastResult(result);
    self->setCanRetryTicketCreation(false);
    // Clearing the pending state ends the retry path: a further retry now fails with "No pending
    // submission to retry.".
    self->setPendingTicket(std::nullopt);
    self->setStatusMessage(QString::fromUtf8("Support submission complete. Ticket #") + QString::number(*ticket)
                           + QString::fromUtf8(" created/updated."));
    logManager.log(QString::fromUtf8("Support submission complete for ticket #") + QString::number(*ticket),
                   LogLevel::success);
    co_return result;
}

QCoro::Task<Outcome> SupportSubmissionService::performRetry(QPointer<SupportSubmissionService> self,
                                                            LogManager &logManager, QPointer<SupportCancellation> cancel)
{
    if (!self)
        co_return cancelled();
    // Checked before the flags are set, so a retry without a pending upload never marks the
    // service as submitting.
    if (!self->pendingTicket_)
        co_return SupportSubmissionError::broker(QString::fromUtf8("No pending submission to retry."));
    self->setIsSubmitting(true);
    self->setIsCancelling(false);
    auto call9 = ticketStep(self, logManager, cancel);
    // Unlike submit, the last result and the missing artefacts are not reset, since the bundle and
    // upload are reused.
    Outcome outcome = co_await std::move(call9);
    if (self)
        self->finishRun(cancel);
    co_return outcome;
}
