// The support request's validation and the error texts.
#include <gtest/gtest.h>

#include "support/support_request.h"

using K = SupportSubmissionError::Kind;

namespace {

// Builds a new-ticket request that passes validation. Each case below changes one field of it to
// reach one error kind.
SupportSubmissionRequest goodNewTicket()
{
    SupportSubmissionRequest r;
    r.requesterEmail = QStringLiteral("admin@example.com");
    r.subject = QStringLiteral("Drive fails to load");
    r.descriptionText = QStringLiteral("It clicks.");
    return r;
}

// Takes the request by value, so any trimming that validateSupportRequest does to it stays in this
// copy. Returns only the error's kind, or nullopt when validation passes.
std::optional<K> kindOf(SupportSubmissionRequest r)
{
    const auto error = validateSupportRequest(r);
    return error ? std::optional<K>(error->kind) : std::nullopt;
}

}  // namespace

TEST(SupportRequest, ValidationOrderAndTrimming)
{
    // A default request with the session log unticked gives noArtifactsSelected even though its
    // description is empty. So the artefact check runs before the text checks.
    SupportSubmissionRequest none;
    none.attachmentSelection.includeSessionLog = false;
    EXPECT_EQ(kindOf(none), K::noArtifactsSelected);  // before the empty description

    auto r = goodNewTicket();
    // A description of only spaces, tabs and newlines counts as missing, so it is trimmed before
    // the empty check.
    r.descriptionText = QStringLiteral("  \n\t \n");
    EXPECT_EQ(kindOf(r), K::missingDescription);

    r = goodNewTicket();
    // Validation trims the four text fields in place. It removes leading and trailing whitespace,
    // including newlines, while a newline inside the description stays.
    r.requesterEmail = QStringLiteral("  admin@example.com \n");
    r.subject = QStringLiteral(" S ");
    r.descriptionText = QStringLiteral("\n line one\nline two \n");
    r.existingTicketID = QStringLiteral(" x ");
    // A falsy result means no error.
    EXPECT_FALSE(validateSupportRequest(r));
    EXPECT_EQ(r.requesterEmail, QStringLiteral("admin@example.com"));
    EXPECT_EQ(r.subject, QStringLiteral("S"));
    EXPECT_EQ(r.descriptionText, QStringLiteral("line one\nline two"));
    EXPECT_EQ(r.existingTicketID, QStringLiteral("x"));  // trimmed, not looked at for a new ticket

    r = goodNewTicket();
    // An empty address gives missingRequesterEmail. An address that is present but has no dot in
    // its domain gives invalidEmailFormat instead.
    r.requesterEmail.clear();
    EXPECT_EQ(kindOf(r), K::missingRequesterEmail);
    r.requesterEmail = QStringLiteral("admin@example");
    EXPECT_EQ(kindOf(r), K::invalidEmailFormat);
    r = goodNewTicket();
    // A subject of only blanks is missing after trimming.
    r.subject = QStringLiteral("   ");
    EXPECT_EQ(kindOf(r), K::missingSubject);

    // The same request for an existing ticket needs no subject but a ticket number.
    r.destination = SupportTicketDestination::existingTicket;
    // The subject is still "   " here, so only the ticket ID decides. An ID is rejected when it is
    // empty, zero, negative, has a letter or an inner space, is one past the largest signed 64-bit
    // value, is a lone sign or has a non-ASCII character. The comma expression sets the ID and
    // then validates.
    for (const char *bad : {"", "0", "-5", "12a", "1 2", "9223372036854775808", "+", "٣"})
        EXPECT_EQ((r.existingTicketID = QString::fromUtf8(bad), kindOf(r)), K::invalidTicketID) << bad;
    // A leading plus, leading zeros and the largest signed 64-bit value all pass. Each is checked
    // on a copy, and the field keeps its exact text.
    for (const char *good : {"4711", "+42", "0042", "9223372036854775807"}) {
        auto copy = r;
        copy.existingTicketID = QString::fromUtf8(good);
        EXPECT_FALSE(validateSupportRequest(copy)) << good;
        EXPECT_EQ(copy.existingTicketID, QString::fromUtf8(good));  // sent as typed
    }
    r.existingTicketID = QStringLiteral("4711");
    // The requester email is required for an existing ticket too.
    r.requesterEmail.clear();
    EXPECT_EQ(kindOf(r), K::missingRequesterEmail);
}

TEST(SupportRequest, EmailForm)
{
    // Valid addresses include non-ASCII characters in the local part, the domain and the last
    // label, and uppercase letters with a plus.
    for (const char *valid : {"a@b.cd", "first.last@sub.example.org", "ü@bücher.de", "x@y.日本", "A+B@EXAMPLE.COM"})
        EXPECT_TRUE(isValidEmailAddress(QString::fromUtf8(valid))) << valid;
    // The rejected cases are: a one-letter last label, no dot, an empty local part, empty labels,
    // a trailing dot, two @, a space, a trailing newline, empty text and a missing domain. The
    // last case is rejected although its final label is two UTF-16 units long.
    for (const char *invalid : {"a@b.c", "a@bcd", "@b.cd", "a@.b.cd", "a@b..cd", "a@b.cd.", "a@b@c.de", "a b@c.de",
                                "a@b.cd\n", "", "a@", "a@b.c\u0301"})
        EXPECT_FALSE(isValidEmailAddress(QString::fromUtf8(invalid))) << invalid;
    // A no-break space counts as whitespace, and a null string has none.
    EXPECT_TRUE(containsWhitespaceOrNewline(QStringLiteral("a\u00A0b")));
    EXPECT_FALSE(containsWhitespaceOrNewline(QString()));
}

TEST(SupportRequest, DestinationsAndTexts)
{
    // The mapping is case-sensitive: "ExistingTicket" gives nullopt.
    EXPECT_EQ(supportTicketDestinationFromRaw("existingTicket"), SupportTicketDestination::existingTicket);
    EXPECT_EQ(supportTicketDestinationFromRaw("newTicket"), SupportTicketDestination::newTicket);
    EXPECT_EQ(supportTicketDestinationFromRaw("ExistingTicket"), std::nullopt);
    EXPECT_EQ(rawValue(SupportTicketDestination::existingTicket), "existingTicket");

    // Kinds that carry a detail show it alone or behind a fixed prefix. The validation and
    // cancellation kinds ignore the detail "D" and show fixed text.
    const struct {
        K kind;
        const char *text;
    } cases[] = {
        {K::ownershipVerificationFailed, "D"},
        {K::zipFailed, "Failed to create the support bundle: D"},
        {K::uploadFailed, "Failed to upload to KorvaneVESTREL: D"},
        {K::brokerError, "Broker request failed: D"},
        {K::commandFailed, "Failed while collecting system diagnostics: D"},
        {K::invalidTicketID, "Enter a numeric Freshdesk ticket ID."},
        {K::missingRequesterEmail, "Enter the requester email address for a new ticket."},
        {K::invalidEmailFormat, "The requester email address is not formatted correctly."},
        {K::missingSubject, "Enter a subject for the new ticket."},
        {K::missingDescription, "Enter a short description of the support need."},
        {K::noArtifactsSelected, "Select at least one artefact to include in the support bundle."},
        {K::cancelled, "Support submission was cancelled."},
        {K::platform, "D"},
    };
    // make pairs a kind with the detail "D", and errorDescription returns the text the user sees.
    for (const auto &c : cases)
        EXPECT_EQ(SupportSubmissionError::make(c.kind, "D").errorDescription().toStdString(), c.text);
}
