/*
 * Implements the request rules: the raw names of the destination, the user text of each error
 * kind, and the checks a request must pass before anything is collected or sent.
 * validateSupportRequest trims the text fields and then tries its rules in a fixed order.
 * isValidEmailAddress and containsWhitespaceOrNewline back the email rule, and characterCount
 * counts the user-visible characters of the last domain label.
 */
#include "support/support_request.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include "tools/text_format.h"

// With two destinations, anything that is not newTicket is written as "existingTicket".
QString rawValue(SupportTicketDestination destination)
{
    return destination == SupportTicketDestination::newTicket ? QStringLiteral("newTicket")
                                                              : QStringLiteral("existingTicket");
}

// The match is exact and case-sensitive: "NewTicket" or " newTicket" gives nullopt.
std::optional<SupportTicketDestination> supportTicketDestinationFromRaw(const QString &raw)
{
    if (raw == QLatin1String("newTicket"))
        return SupportTicketDestination::newTicket;
    if (raw == QLatin1String("existingTicket"))
        return SupportTicketDestination::existingTicket;
    return std::nullopt;
}

QString SupportSubmissionError::errorDescription() const
{
    switch (kind) {
    case Kind::ownershipVerificationFailed: return detail;
    case Kind::zipFailed: return QStringLiteral("Failed to create the support bundle: ") + detail;
    case Kind::uploadFailed: return QStringLiteral("Failed to upload to KorvaneVESTREL: ") + detail;
    case Kind::brokerError: return QStringLiteral("Broker request failed: ") + detail;
    case Kind::commandFailed: return QStringLiteral("Failed while collecting system diagnostics: ") + detail;
    case Kind::invalidTicketID: return QStringLiteral("Enter a numeric Freshdesk ticket ID.");
    case Kind::missingRequesterEmail: return QStringLiteral("Enter the requester email address for a new ticket.");
    case Kind::invalidEmailFormat: return QStringLiteral("The requester email address is not formatted correctly.");
    case Kind::missingSubject: return QStringLiteral("Enter a subject for the new ticket.");
    case Kind::missingDescription: return QStringLiteral("Enter a short description of the support need.");
    case Kind::noArtifactsSelected:
        return QStringLiteral("Select at least one artefact to include in the support bundle.");
    case Kind::cancelled: return QStringLiteral("Support submission was cancelled.");
    case Kind::platform: return detail;
    }
    // Reached only for a kind value outside the listed cases; the detail is shown as it is.
    return detail;
}

bool containsWhitespaceOrNewline(const QString &text)
{
    // QChar::isSpace also counts tabs, line breaks and other Unicode separators, not only the
    // plain space.
    for (QChar c : text)
        if (c.isSpace())
            return true;
    return false;
}

namespace {

// Counts grapheme clusters, so a letter followed by a combining accent is one character. For "co"
// the finder stops at boundaries 1 and 2 and then returns -1, giving 2.
qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

}  // namespace

bool isValidEmailAddress(const QString &text)
{
    if (containsWhitespaceOrNewline(text))
        return false;
    // Empty parts are kept so that "a@@b.co" gives three parts and "@b.co" an empty first part,
    // and both are rejected.
    const QStringList parts = text.split(u'@', Qt::KeepEmptyParts);
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
        return false;
    const QStringList labels = parts[1].split(u'.', Qt::KeepEmptyParts);
    if (labels.size() < 2)
        return false;
    for (const QString &label : labels)
        if (label.isEmpty())
            return false;
    return characterCount(labels.last()) >= 2;
}

std::optional<SupportSubmissionError> validateSupportRequest(SupportSubmissionRequest &request)
{
    using K = SupportSubmissionError::Kind;
    // Checked before trimming, so a request rejected here keeps its fields untrimmed.
    if (!request.attachmentSelection.any())
        return SupportSubmissionError::make(K::noArtifactsSelected);
    // The caller's request is changed: after a successful call its fields hold the trimmed text
    // that is later sent.
    request.existingTicketID = request.existingTicketID.trimmed();
    request.requesterEmail = request.requesterEmail.trimmed();
    request.subject = request.subject.trimmed();
    request.descriptionText = request.descriptionText.trimmed();
    if (request.descriptionText.isEmpty())
        return SupportSubmissionError::make(K::missingDescription);
    if (request.destination == SupportTicketDestination::existingTicket) {
        // The number is only checked; it is sent as typed (a "+" or leading zeros stay).
        const auto ticket = readInteger(request.existingTicketID);
        // Zero and negative numbers are rejected as well as text that does not read as an integer.
        if (!ticket || *ticket <= 0)
            return SupportSubmissionError::make(K::invalidTicketID);
    }
    // The email is required for both destinations; only the subject rule depends on a new ticket.
    if (request.requesterEmail.isEmpty())
        return SupportSubmissionError::make(K::missingRequesterEmail);
    if (!isValidEmailAddress(request.requesterEmail))
        return SupportSubmissionError::make(K::invalidEmailFormat);
    if (request.destination == SupportTicketDestination::newTicket && request.subject.isEmpty())
        return SupportSubmissionError::make(K::missingSubject);
    return std::nullopt;
}
