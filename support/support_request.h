// The support request the sheet hands to the submission, the rules by which it
// is accepted, and the one error type (with its user texts) of every step of
// the submission.
#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <variant>

enum class SupportTicketDestination { newTicket, existingTicket };
QString rawValue(SupportTicketDestination destination);  // "newTicket", "existingTicket"
std::optional<SupportTicketDestination> supportTicketDestinationFromRaw(const QString &raw);

// Which artefacts go into the bundle.
struct SupportAttachmentSelection {
    bool includeSessionLog = true;
    bool includeRetrieveLog = false;
    bool includeHostValidation = false;
    bool includeRunTest = false;
    bool includeFullWrite = false;
    bool includeFirmwareUpgrade = false;
    bool includeCrashReports = false;

    bool any() const
    {
        return includeSessionLog || includeRetrieveLog || includeHostValidation || includeRunTest || includeFullWrite
               || includeFirmwareUpgrade || includeCrashReports;
    }
    bool operator==(const SupportAttachmentSelection &) const = default;
};

struct SupportSubmissionRequest {
    SupportTicketDestination destination = SupportTicketDestination::newTicket;
    QString existingTicketID;
    QString requesterEmail;
    QString subject;
    QString descriptionText;
    bool includePublicNote = true;
    SupportAttachmentSelection attachmentSelection;

    bool operator==(const SupportSubmissionRequest &) const = default;
};

// The error of the submission. `platform` carries a file-system, network or
// launch error whose own description is shown unchanged.
struct SupportSubmissionError {
    enum class Kind {
        ownershipVerificationFailed,  // detail: the message
        zipFailed,
        uploadFailed,
        brokerError,
        commandFailed,
        invalidTicketID,
        missingRequesterEmail,
        invalidEmailFormat,
        missingSubject,
        missingDescription,
        noArtifactsSelected,
        cancelled,
        platform,  // detail: the description
    };

    Kind kind = Kind::platform;
    QString detail;

    static SupportSubmissionError make(Kind kind, QString detail = {}) { return {kind, std::move(detail)}; }
    static SupportSubmissionError broker(QString detail) { return {Kind::brokerError, std::move(detail)}; }
    static SupportSubmissionError upload(QString detail) { return {Kind::uploadFailed, std::move(detail)}; }
    static SupportSubmissionError platformError(QString description) { return {Kind::platform, std::move(description)}; }
    static SupportSubmissionError cancelledError() { return {Kind::cancelled, {}}; }

    // The user text: "Broker request failed: …", "Enter a subject for the new ticket.", …
    QString errorDescription() const;

    bool operator==(const SupportSubmissionError &) const = default;
};

// A value or the submission's error.
template <typename T>
class SupportOutcome {
public:
    SupportOutcome() : state_(SupportSubmissionError{}) {}  // for awaiting helpers only
    SupportOutcome(T value) : state_(std::move(value)) {}
    SupportOutcome(SupportSubmissionError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(state_); }
    T &value() { return std::get<0>(state_); }
    const T *operator->() const { return &value(); }
    const SupportSubmissionError &error() const { return std::get<1>(state_); }

private:
    std::variant<T, SupportSubmissionError> state_;
};

struct SupportNothing {
    bool operator==(const SupportNothing &) const = default;
};
using SupportStatus = SupportOutcome<SupportNothing>;

// Validates and trims the request in place; the first rule that fails gives
// its error. Needs no file, network or device.
std::optional<SupportSubmissionError> validateSupportRequest(SupportSubmissionRequest &request);
// One "@" with text on both sides, a domain of two or more non-empty labels
// whose last holds at least two characters, and no white space anywhere.
bool isValidEmailAddress(const QString &text);
// Any white-space or line-break character.
bool containsWhitespaceOrNewline(const QString &text);
