// The support request sheet: a new help-desk ticket or a note on an existing
// one, the description, the logs that go into the bundle, and the progress
// and outcome of the submission, which its own SupportSubmissionService runs.
// A window-modal dialog; closing it cancels a running submission.
#pragma once

#include <QDialog>
#include <QPointer>
#include <optional>

#include "support/support_request.h"
#include "support/support_submission_service.h"

class DriveManager;
class LogManager;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
namespace kit {
class ChangeWatcher;
class Spinner;
}

class SupportTicketSheet : public QDialog {
    Q_OBJECT
public:
    // The ownership check of an existing ticket.
    struct VerifyState {
        enum class Kind { idle, verifying, verified, failed };
        Kind kind = Kind::idle;
        QString text;  // verified: the subject; failed: the message
        bool operator==(const VerifyState &) const = default;
    };

    SupportTicketSheet(DriveManager &driveManager, LogManager &logManager, QWidget *parent = nullptr);
    ~SupportTicketSheet() override;

    SupportSubmissionService &submissionService() { return *service_; }
    const SupportSubmissionRequest &request() const { return request_; }
    const std::optional<QString> &errorMessage() const { return errorMessage_; }
    const VerifyState &verifyState() const { return verifyState_; }
    qint64 estimatedBundleBytes() const { return estimatedBundleBytes_; }
    bool linkCopied() const { return linkCopied_; }
    // An existing ticket whose ownership has not been confirmed.
    bool needsOwnershipCheck() const;

    void verifyTicketOwnership();
    void refreshBundleEstimate();
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void build();
    void prepareOnAppear();
    void setVerifyState(VerifyState state);
    void startSubmission();
    void retryTicketCreation();
    void selectionChanged();
    std::optional<QString> selectedSerial() const;

    DriveManager &driveManager_;
    LogManager &logManager_;
    SupportSubmissionService *service_;
    SupportSubmissionRequest request_;
    std::optional<QString> errorMessage_;
    bool linkCopied_ = false;
    qint64 estimatedBundleBytes_ = 0;
    VerifyState verifyState_;
    int verifyGeneration_ = 0;
    int estimateGeneration_ = 0;
    bool updating_ = false;
    kit::ChangeWatcher *watcher_ = nullptr;

    // Controls, by objectName.
    QPushButton *newTicketButton_, *existingTicketButton_;
    QWidget *existingForm_, *newForm_;
    QLineEdit *existingEmail_, *newEmail_, *subject_, *ticketID_;
    QPushButton *verifyButton_, *openTicketLink_;
    QWidget *verifyRow_;
    QLabel *verifyIcon_, *verifyStatus_;
    QWidget *verifyingRow_;
    QCheckBox *publicNote_;
    QPlainTextEdit *description_;
    QCheckBox *sessionLog_, *crashReports_;
    QList<QCheckBox *> artefactBoxes_;
    QWidget *estimateRow_;
    QLabel *estimateLabel_;
    QLabel *contextLines_[4];
    QWidget *progressRow_;
    kit::Spinner *spinner_;
    QLabel *progressText_, *errorText_, *retryNote_, *doneText_, *missingText_;
    QWidget *resultButtons_;
    QLabel *ticketLine_, *linkCopiedLabel_;
    QPushButton *retryButton_, *cancelButton_, *mainButton_;
};
