/*
 * Builds and drives a modal dialog that gathers a support request, builds and uploads a diagnostic
 * bundle through a submission service, and then either opens a new help-desk ticket or adds a note
 * to an existing one. The request being edited lives in request_, and every widget is redrawn from
 * it, from the ownership-check state and from the service in refresh(); edits flow the other way
 * through signal handlers that write into request_. While refresh() sets widgets it raises
 * updating_, so the handlers' guards keep those programmatic changes from being written back.
 * Background work (the size estimate, the ownership check and the submission itself) answers
 * later, so each continuation holds a QPointer to the sheet and, where newer requests can overtake
 * older ones, a generation number that marks late answers as stale.
 */
#include "support/support_ticket_sheet.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/drive_manager.h"
#include "app/log_manager.h"
#include "app/work_pools.h"
#include "device/user_settings.h"
#include "support/artefact_hints.h"
#include "ui/desktop_services.h"
#include "ui/kit/change_watcher.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

namespace {

using kit::SemanticColor;
// Settings key for the last requester email that was part of a successful submission;
// prepareOnAppear reads it back to prefill an empty email field.
const char *const kRequesterEmailKey = "supportRequesterEmail";

QColor secondary() { return kit::color(SemanticColor::secondaryLabel); }

QLabel *wrapped(const QString &text, const QFont &font, const QColor &color)
{
    QLabel *label = kit::textLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

// The object name lets the field be found with findChild; the placeholder disappears once text is
// typed, which is why labelledRow also shows a fixed label.
QLineEdit *field(const char *name, const QString &placeholder)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    return edit;
}

// A row of a field's name and the field: the name stays in view once the
// field is filled (the placeholder does not). Every name of the ticket form
// takes the same width, so the fields line up.
QHBoxLayout *labelledRow(const QString &name, int labelWidth, QWidget *field)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    QLabel *label = kit::textLabel(name, kit::font(kit::TextStyle::body), kit::color(SemanticColor::label));
    label->setFixedWidth(labelWidth);
    if (field)
        label->setBuddy(field);
    row->addWidget(label);
    if (field)
        row->addWidget(field, 1);
    return row;
}

// Joins the help desk's base address from the support settings with the ticket path and number.
// The result is an empty, invalid QUrl when the strict parse fails or no scheme is present, for
// example when the base address is empty, so every caller checks isValid() before opening it.
QUrl ticketPage(const QString &ticket)
{
    const QUrl url(SupportSettings::load().helpDeskBaseURL + QStringLiteral("/support/tickets/") + ticket,
                   QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() ? url : QUrl();
}

}  // namespace

// service_ is parented to the sheet, so Qt deletes it together with the sheet.
SupportTicketSheet::SupportTicketSheet(DriveManager &driveManager, LogManager &logManager, QWidget *parent)
    : QDialog(parent), driveManager_(driveManager), logManager_(logManager),
      service_(new SupportSubmissionService(this))
{
    setObjectName(QStringLiteral("SupportTicketSheet"));
    setWindowTitle(QStringLiteral("Submit Support Request"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(760, 760);
    // Widgets have to exist before the watcher is connected and before the first refresh(),
    // because refresh() touches every member widget.
    build();
    watcher_ = new kit::ChangeWatcher(this);
    // Any change the service or the drive manager reports leads to a full refresh(), so progress,
    // drive context and artefact availability stay current without polling.
    watcher_->watch(service_);
    watcher_->watchDriveManager(driveManager_);
    connect(watcher_, &kit::ChangeWatcher::refresh, this, &SupportTicketSheet::refresh);
    refresh();
}

SupportTicketSheet::~SupportTicketSheet()
{
    // Stops a submission still running when the sheet is destroyed without going through done().
    service_->cancel();
}

void SupportTicketSheet::build()
{
    // The layout runs top to bottom: header, a scrolling column with the ticket, contents and
    // context groups, then the status area and the button bar, which stay outside the scroll area
    // so they are always visible.
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(16);
    kit::setBackground(this, kit::color(SemanticColor::windowBackground));

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    QFont titleFont = kit::font(kit::TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    header->addWidget(kit::textLabel(QStringLiteral("Submit Support Request"), titleFont, kit::color(SemanticColor::label)));
    header->addWidget(wrapped(QStringLiteral("Build a support bundle, upload it to KorvaneVESTREL, then create a new "
                                             "Freshdesk ticket or add a note to an existing one. Full System Information "
                                             "(.spx) and network state collection are included automatically."),
                              kit::font(kit::TextStyle::body), secondary()));
    root->addLayout(header);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeping the scroll bar always on stops the content width from jumping when a form switch
    // changes the content height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget;
    auto *groups = new QVBoxLayout(content);
    groups->setContentsMargins(0, 0, 8, 0);
    groups->setSpacing(18);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    // Ticket.
    auto *ticket = new QGroupBox(QStringLiteral("Ticket"));
    auto *t = new QVBoxLayout(ticket);
    t->setSpacing(12);
    t->setContentsMargins(12, 16, 12, 12);
    // Every label gets the width of the widest of the four names plus 12 px of gap, so all fields
    // start at the same x. If "Requester email" measures 98 px, each label is 110 px wide.
    int labelWidth = 0;
    for (const char *name : {"Destination", "Requester email", "Subject", "Ticket ID"})
        labelWidth = std::max(labelWidth, QFontMetrics(kit::font(kit::TextStyle::body)).horizontalAdvance(QLatin1String(name)));
    labelWidth += 12;
    QHBoxLayout *picker = labelledRow(QStringLiteral("Destination"), labelWidth, nullptr);
    newTicketButton_ = new QPushButton(QStringLiteral("Create new ticket"));
    newTicketButton_->setObjectName(QStringLiteral("destinationNew"));
    existingTicketButton_ = new QPushButton(QStringLiteral("Annotate existing ticket"));
    existingTicketButton_->setObjectName(QStringLiteral("destinationExisting"));
    // A QButtonGroup is exclusive by default, so the two checkable buttons act as a two-way
    // switch; refresh() still sets both check states from request_.destination.
    auto *group = new QButtonGroup(this);
    for (QPushButton *b : {newTicketButton_, existingTicketButton_}) {
        b->setCheckable(true);
        b->setAutoDefault(false);
        group->addButton(b);
        picker->addWidget(b);
    }
    picker->addStretch();
    t->addLayout(picker);
    // Clicking the destination that is already chosen does nothing, so an earlier ownership result
    // survives. Switching destination clears it, because a check only counts for the
    // existing-ticket path.
    connect(group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *b) {
        const auto destination = b == existingTicketButton_ ? SupportTicketDestination::existingTicket
                                                            : SupportTicketDestination::newTicket;
        if (destination == request_.destination)
            return;
        request_.destination = destination;
        setVerifyState({});
        refresh();
    });

    existingForm_ = new QWidget;
    auto *e = new QVBoxLayout(existingForm_);
    e->setContentsMargins(0, 0, 0, 0);
    e->setSpacing(12);
    e->addWidget(kit::textLabel(QStringLiteral("You are adding logs and diagnostics to an existing support case."),
                                kit::font(kit::TextStyle::body), secondary()));
    existingEmail_ = field("existingRequesterEmail", QStringLiteral("Requester email"));
    e->addLayout(labelledRow(QStringLiteral("Requester email"), labelWidth, existingEmail_));
    auto *block = new QVBoxLayout;
    block->setSpacing(6);
    ticketID_ = field("ticketID", QStringLiteral("Ticket ID"));
    QHBoxLayout *idRow = labelledRow(QStringLiteral("Ticket ID"), labelWidth, ticketID_);
    verifyButton_ = new QPushButton(QStringLiteral("Verify"));
    verifyButton_->setObjectName(QStringLiteral("verifyButton"));
    verifyButton_->setAutoDefault(false);
    idRow->addSpacing(8);
    idRow->addWidget(verifyButton_);
    block->addLayout(idRow);
    verifyRow_ = new QWidget;
    auto *statusRow = new QHBoxLayout(verifyRow_);
    // The check's status and the ticket link stand under the ticket field.
    statusRow->setContentsMargins(labelWidth, 0, 0, 0);
    statusRow->setSpacing(4);
    verifyIcon_ = new QLabel;
    verifyStatus_ = new QLabel;
    verifyStatus_->setObjectName(QStringLiteral("verifyStatus"));
    // Plain text format keeps error text that comes back from the server from being read as rich
    // text.
    verifyStatus_->setTextFormat(Qt::PlainText);
    verifyStatus_->setWordWrap(true);
    verifyStatus_->setFont(kit::font(kit::TextStyle::caption1));
    statusRow->addWidget(verifyIcon_, 0, Qt::AlignTop);
    statusRow->addWidget(verifyStatus_, 1);
    block->addWidget(verifyRow_);
    verifyingRow_ = new QWidget;
    auto *vr = new QHBoxLayout(verifyingRow_);
    vr->setContentsMargins(labelWidth, 0, 0, 0);
    vr->setSpacing(6);
    vr->addWidget(new kit::Spinner(secondary(), 12));
    vr->addWidget(kit::textLabel(QStringLiteral("Checking ownership…"), kit::font(kit::TextStyle::caption1), secondary()));
    vr->addStretch();
    block->addWidget(verifyingRow_);
    openTicketLink_ = new QPushButton(QStringLiteral("Open in Korvane Support"));
    openTicketLink_->setObjectName(QStringLiteral("openTicketLink"));
    openTicketLink_->setFlat(true);
    openTicketLink_->setAutoDefault(false);
    openTicketLink_->setFont(kit::font(kit::TextStyle::subheadline));
    openTicketLink_->setIcon(kit::icon(QStringLiteral("arrow.up.right.square"), kit::color(SemanticColor::accent)));
    openTicketLink_->setStyleSheet(QStringLiteral("color: %1; text-align: left;").arg(kit::css(kit::color(SemanticColor::accent))));
    auto *linkRow = new QHBoxLayout;
    linkRow->setSpacing(0);
    linkRow->addSpacing(labelWidth);
    linkRow->addWidget(openTicketLink_, 0, Qt::AlignLeft);
    linkRow->addStretch();
    block->addLayout(linkRow);
    e->addLayout(block);
    // Read into request_.includePublicNote; it only applies when adding a note to an existing
    // ticket, since the checkbox sits in that form.
    publicNote_ = new QCheckBox(QStringLiteral("Add note as public"));
    publicNote_->setObjectName(QStringLiteral("publicNote"));
    e->addWidget(publicNote_);
    t->addWidget(existingForm_);

    newForm_ = new QWidget;
    auto *n = new QVBoxLayout(newForm_);
    n->setContentsMargins(0, 0, 0, 0);
    n->setSpacing(12);
    newEmail_ = field("newRequesterEmail", QStringLiteral("Requester email"));
    subject_ = field("subject", QStringLiteral("Subject"));
    n->addLayout(labelledRow(QStringLiteral("Requester email"), labelWidth, newEmail_));
    n->addLayout(labelledRow(QStringLiteral("Subject"), labelWidth, subject_));
    t->addWidget(newForm_);

    QFont headline = kit::font(kit::TextStyle::headline);
    t->addWidget(kit::textLabel(QStringLiteral("Description"), headline, kit::color(SemanticColor::label)));
    description_ = new QPlainTextEdit;
    description_->setObjectName(QStringLiteral("description"));
    description_->setMinimumHeight(140);
    description_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; padding: 6px; }")
                                    .arg(kit::css(kit::color(SemanticColor::secondaryLabel, 0.25))));
    t->addWidget(description_);
    groups->addWidget(ticket);

    // Bundle contents.
    auto *contents = new QGroupBox(QStringLiteral("Bundle contents"));
    auto *c = new QVBoxLayout(contents);
    c->setSpacing(8);
    c->setContentsMargins(12, 16, 12, 12);
    sessionLog_ = new QCheckBox(QStringLiteral("Current KorvaneZentrel2 session log"));
    sessionLog_->setObjectName(QStringLiteral("includeSessionLog"));
    c->addWidget(sessionLog_);
    // artefactBoxes_ is filled in supportArtefacts() order, and refresh() relies on that, matching
    // box i to artefact i by index.
    for (const SupportArtefact &a : supportArtefacts()) {
        auto *box = new QCheckBox;
        box->setObjectName(QLatin1String(a.category));
        artefactBoxes_ << box;
        c->addWidget(box);
        // flag is a pointer to a bool member of the attachment selection, so one lambda serves
        // every artefact. The updating_ guard keeps refresh()'s setChecked from counting as a user
        // choice.
        connect(box, &QCheckBox::toggled, this, [this, flag = a.flag](bool on) {
            if (updating_)
                return;
            request_.attachmentSelection.*flag = on;
            selectionChanged();
        });
    }
    crashReports_ = new QCheckBox(QStringLiteral("Crash reports"));
    crashReports_->setObjectName(QStringLiteral("includeCrashReports"));
    c->addWidget(crashReports_);
    c->addSpacing(4);
    c->addWidget(kit::hairline(Qt::Horizontal));
    c->addSpacing(4);
    c->addWidget(kit::textLabel(QStringLiteral("Always included:"), headline, kit::color(SemanticColor::label)));
    c->addWidget(kit::textLabel(QStringLiteral("• Full System Information report (.spx)\n"
                                               "• Network state snapshots aligned to sysdiagnose-style triage\n"
                                               "• Support context and manifest files"),
                                kit::font(kit::TextStyle::body), secondary()));
    // Hidden by refresh() until an estimate of at least one byte has arrived.
    estimateRow_ = new QWidget;
    auto *er = new QVBoxLayout(estimateRow_);
    er->setContentsMargins(0, 4, 0, 0);
    er->setSpacing(8);
    er->addWidget(kit::hairline(Qt::Horizontal));
    auto *erRow = new QHBoxLayout;
    erRow->setSpacing(6);
    auto *info = new QLabel;
    info->setPixmap(kit::pixmap(QStringLiteral("info.circle"), 13, secondary(), devicePixelRatioF()));
    estimateLabel_ = kit::textLabel(QString(), kit::font(kit::TextStyle::footnote), secondary());
    estimateLabel_->setObjectName(QStringLiteral("estimateLabel"));
    erRow->addWidget(info);
    erRow->addWidget(estimateLabel_);
    erRow->addStretch();
    er->addLayout(erRow);
    c->addWidget(estimateRow_);
    groups->addWidget(contents);

    // Current app context.
    auto *context = new QGroupBox(QStringLiteral("Current app context"));
    auto *x = new QVBoxLayout(context);
    x->setSpacing(6);
    x->setContentsMargins(12, 16, 12, 12);
    // contextLines_ holds four labels, which refresh() fills with app state, drive model, serial
    // and tape status in that order.
    for (int i = 0; i < 4; ++i) {
        contextLines_[i] = kit::textLabel(QString(), kit::font(kit::TextStyle::body), secondary());
        contextLines_[i]->setObjectName(QStringLiteral("contextLine%1").arg(i));
        x->addWidget(contextLines_[i]);
    }
    groups->addWidget(context);
    groups->addStretch();

    // Status area.
    auto *status = new QVBoxLayout;
    status->setSpacing(4);
    progressRow_ = new QWidget;
    auto *pr = new QHBoxLayout(progressRow_);
    pr->setContentsMargins(0, 0, 0, 0);
    pr->setSpacing(8);
    spinner_ = new kit::Spinner(secondary(), 14);
    progressText_ = kit::textLabel(QString(), kit::font(kit::TextStyle::subheadline), secondary());
    progressText_->setObjectName(QStringLiteral("progressText"));
    pr->addWidget(spinner_);
    pr->addWidget(progressText_, 1);
    status->addWidget(progressRow_);
    errorText_ = wrapped(QString(), kit::font(kit::TextStyle::subheadline), kit::color(SemanticColor::red));
    errorText_->setObjectName(QStringLiteral("errorText"));
    // Shown only when a submission error came back and the service reports that ticket creation
    // can be retried on its own.
    retryNote_ = wrapped(QStringLiteral("The bundle uploaded successfully. Only the ticket creation step failed — you can "
                                        "retry it without re-uploading."),
                         kit::font(kit::TextStyle::body), secondary());
    retryNote_->setObjectName(QStringLiteral("retryNote"));
    doneText_ = wrapped(QString(), kit::font(kit::TextStyle::subheadline), kit::color(SemanticColor::green));
    doneText_->setObjectName(QStringLiteral("doneText"));
    // A ticked artefact the bundle could not take is said, whatever the outcome.
    missingText_ = wrapped(QString(), kit::font(kit::TextStyle::subheadline), kit::color(SemanticColor::orange));
    missingText_->setObjectName(QStringLiteral("missingText"));
    status->addWidget(errorText_);
    status->addWidget(retryNote_);
    status->addWidget(doneText_);
    status->addWidget(missingText_);
    root->addLayout(status);

    // Button bar.
    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);
    // The result buttons and the ticket number appear only once the service holds a result.
    resultButtons_ = new QWidget;
    auto *rb = new QHBoxLayout(resultButtons_);
    rb->setContentsMargins(0, 0, 0, 0);
    rb->setSpacing(8);
    auto *reveal = new QPushButton(QStringLiteral("Reveal Bundle"));
    reveal->setObjectName(QStringLiteral("revealBundle"));
    auto *copy = new QPushButton(QStringLiteral("Copy Link"));
    copy->setObjectName(QStringLiteral("copyLink"));
    auto *open = new QPushButton(QStringLiteral("Open in Korvane Support"));
    open->setObjectName(QStringLiteral("openTicket"));
    auto *ticketColumn = new QVBoxLayout;
    ticketColumn->setSpacing(0);
    ticketLine_ = kit::textLabel(QString(), kit::font(kit::TextStyle::body), secondary());
    ticketLine_->setObjectName(QStringLiteral("ticketLine"));
    linkCopiedLabel_ = kit::textLabel(QStringLiteral("Link copied"), kit::font(kit::TextStyle::caption1),
                                      kit::color(SemanticColor::green));
    linkCopiedLabel_->setObjectName(QStringLiteral("linkCopied"));
    ticketColumn->addWidget(ticketLine_);
    ticketColumn->addWidget(linkCopiedLabel_);
    for (QPushButton *b : {reveal, copy, open}) {
        b->setAutoDefault(false);
        rb->addWidget(b);
    }
    rb->addLayout(ticketColumn);
    bar->addWidget(resultButtons_);
    bar->addStretch();
    retryButton_ = new QPushButton(kit::icon(QStringLiteral("arrow.clockwise"), kit::color(SemanticColor::label)),
                                   QStringLiteral("Retry Ticket Creation"));
    retryButton_->setObjectName(QStringLiteral("retryButton"));
    retryButton_->setAutoDefault(false);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setAutoDefault(false);
    mainButton_ = new QPushButton;
    mainButton_->setObjectName(QStringLiteral("mainButton"));
    // The main button is the default, so Return starts a submission or, after a result, closes the
    // sheet; every other button has autoDefault turned off so it cannot take that role.
    mainButton_->setDefault(true);
    bar->addWidget(retryButton_);
    bar->addWidget(cancelButton_);
    bar->addWidget(mainButton_);
    root->addLayout(bar);

    // Edits write the request in place.
    const auto emailEdited = [this](const QString &text) {
        if (updating_)
            return;
        request_.requesterEmail = text;
        if (request_.destination == SupportTicketDestination::existingTicket)
            setVerifyState({});
        refresh();
    };
    connect(existingEmail_, &QLineEdit::textEdited, this, emailEdited);
    connect(newEmail_, &QLineEdit::textEdited, this, emailEdited);
    connect(subject_, &QLineEdit::textEdited, this, [this](const QString &text) { request_.subject = text; });
    // Changing the ticket number always clears the ownership result and cancels, by generation, a
    // check still running for the old number.
    connect(ticketID_, &QLineEdit::textEdited, this, [this](const QString &text) {
        request_.existingTicketID = text;
        setVerifyState({});
        refresh();
    });
    connect(publicNote_, &QCheckBox::toggled, this, [this](bool on) {
        if (!updating_)
            request_.includePublicNote = on;
    });
    // textChanged also fires on programmatic setPlainText, which is why this handler needs the
    // updating_ guard.
    connect(description_, &QPlainTextEdit::textChanged, this, [this] {
        if (!updating_)
            request_.descriptionText = description_->toPlainText();
    });
    connect(sessionLog_, &QCheckBox::toggled, this, [this](bool on) {
        if (updating_)
            return;
        request_.attachmentSelection.includeSessionLog = on;
        selectionChanged();
    });
    connect(crashReports_, &QCheckBox::toggled, this, [this](bool on) {
        if (updating_)
            return;
        request_.attachmentSelection.includeCrashReports = on;
        selectionChanged();
    });
    connect(verifyButton_, &QPushButton::clicked, this, &SupportTicketSheet::verifyTicketOwnership);
    // Opens the ticket being annotated, using the trimmed number as typed; refresh() shows this
    // link only after a successful ownership check.
    connect(openTicketLink_, &QPushButton::clicked, this, [this] {
        if (const QUrl url = ticketPage(request_.existingTicketID.trimmed()); url.isValid())
            desktopServices().openUrl(url);
    });
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (service_->lastResult())
            desktopServices().reveal(service_->lastResult()->localBundleURL, logManager_);
    });
    // Copies the fully encoded address of the uploaded bundle and shows "Link copied" for 1.5 s.
    // The timer has the sheet as its context, so it is dropped if the sheet is deleted first.
    connect(copy, &QPushButton::clicked, this, [this] {
        if (!service_->lastResult())
            return;
        QGuiApplication::clipboard()->setText(service_->lastResult()->uploadedFileURL.toString(QUrl::FullyEncoded));
        linkCopied_ = true;
        refresh();
        QTimer::singleShot(1500, this, [this] {
            linkCopied_ = false;
            refresh();
        });
    });
    connect(open, &QPushButton::clicked, this, [this] {
        if (!service_->lastResult())
            return;
        if (const QUrl url = ticketPage(QString::number(service_->lastResult()->ticketID)); url.isValid())
            desktopServices().openUrl(url);
    });
    connect(retryButton_, &QPushButton::clicked, this, &SupportTicketSheet::retryTicketCreation);
    // The same button either cancels a running submission or, when nothing is running, closes the
    // dialog as rejected.
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (service_->isSubmitting())
            service_->cancel();
        else
            reject();
    });
    // Before a result exists this starts the submission; afterwards it only closes the sheet as
    // accepted.
    connect(mainButton_, &QPushButton::clicked, this, [this] {
        if (service_->lastResult())
            accept();
        else
            startSubmission();
    });
}

// True only on the existing-ticket path while no successful check is held, so a verifying, failed
// or idle state all block the main button.
bool SupportTicketSheet::needsOwnershipCheck() const
{
    return request_.destination == SupportTicketDestination::existingTicket
           && verifyState_.kind != VerifyState::Kind::verified;
}

// Gives nullopt when no drive is selected, which the artefact hint calls receive as "no serial".
std::optional<QString> SupportTicketSheet::selectedSerial() const
{
    const TapeDriveRef drive = driveManager_.selectedDrive();
    return drive ? std::optional<QString>(drive->serialNumber()) : std::nullopt;
}

// Spontaneous show events come from the window system, for example when a minimized window is
// restored. Only shows the application triggers run prepareOnAppear, so restoring the window does
// not reset the selection.
void SupportTicketSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        prepareOnAppear();
}

// accept(), reject(), Escape and the window's close button all end here, so each of them cancels
// the service before the dialog closes.
void SupportTicketSheet::done(int result)
{
    // Closing the sheet stops a running submission.
    service_->cancel();
    QDialog::done(result);
}

// Prepares the request each time the sheet is shown: it applies a one-time preselected artefact,
// clears artefacts that are unavailable right now, starts a size estimate and prefills the email.
void SupportTicketSheet::prepareOnAppear()
{
    const auto serial = selectedSerial();
    if (const auto key = driveManager_.supportPreselectCategory()) {
        // The preselect category is cleared as soon as it is read, so it applies to this showing
        // only; it ticks its artefact only if the hint says that artefact is available for the
        // selected drive.
        driveManager_.setSupportPreselectCategory(std::nullopt);
        for (const SupportArtefact &a : supportArtefacts())
            if (*key == QLatin1String(a.category) && artefactHint({}, *key, serial).available)
                request_.attachmentSelection.*a.flag = true;
    }
    // Drops ticks left from an earlier showing for artefacts that have since become unavailable,
    // so the request never asks for something the bundle cannot hold.
    for (const SupportArtefact &a : supportArtefacts())
        if (!artefactHint({}, QLatin1String(a.category), serial).available)
            request_.attachmentSelection.*a.flag = false;
    refreshBundleEstimate();
    // A stored email only fills an empty field, so an address already typed in this sheet is kept.
    if (request_.requesterEmail.isEmpty()) {
        const QString stored = userSettings().value(QLatin1String(kRequesterEmailKey)).toString();
        if (!stored.isEmpty())
            request_.requesterEmail = stored;
    }
    refresh();
}

void SupportTicketSheet::selectionChanged()
{
    refreshBundleEstimate();
    refresh();
}

// Restarts the estimate from the current selection; refresh() shows the last finished value until
// the new one arrives.
void SupportTicketSheet::refreshBundleEstimate()
{
    // The latest estimate wins: a slower, older one is dropped when it ends.
    const int generation = ++estimateGeneration_;
    // The list of sources is built on the calling thread; only the byte counting of each source
    // runs on the background pool.
    const QStringList sources = bundleEstimateSources(request_.attachmentSelection, driveManager_, logManager_);
    QPointer<SupportTicketSheet> self(this);
    // The sheet may be closed and gone before the count ends: the
    // continuation runs on the main thread in the application object's
    // context, never in the sheet's, and `self` tells whether the sheet is
    // still there.
    runInPool(WorkPool::background, [sources] {
        qint64 total = 0;
        for (const QString &s : sources)
            total += itemByteCount(s);
        return total;
    }).then(QCoreApplication::instance(), [self, generation](qint64 total) {
        // Example: selecting twice starts generations 3 and 4; if 3 ends after 4 it sees
        // estimateGeneration_ == 4 and is discarded.
        if (!self || generation != self->estimateGeneration_)
            return;
        self->estimatedBundleBytes_ = total;
        self->refresh();
    });
}

// Every state change goes through here except the answer that finishes a check, so editing the
// ticket, the email or the destination invalidates any check still running.
void SupportTicketSheet::setVerifyState(VerifyState state)
{
    // Any change (an edit resets to idle) makes an answer still on its way stale.
    ++verifyGeneration_;
    verifyState_ = std::move(state);
}

void SupportTicketSheet::verifyTicketOwnership()
{
    const QString ticket = request_.existingTicketID.trimmed();
    const QString email = request_.requesterEmail.trimmed();
    // Both values are needed for the check, and refresh() keeps the Verify button disabled while
    // either one is blank.
    if (ticket.isEmpty() || email.isEmpty())
        return;
    setVerifyState({VerifyState::Kind::verifying, {}});
    // The generation is read after setVerifyState has raised it, so only this call's answer can
    // match it.
    const int generation = verifyGeneration_;
    refresh();
    QPointer<SupportTicketSheet> self(this);
    // The answer is a value or an error. A transport error shows the error's description; a
    // positive answer shows the ticket subject, or an empty string when the server sends none; the
    // two known refusal reasons get specific messages; any other reason gets a general failure
    // that names the ticket.
    SupportBrokerClient::verifyTicket(ticket, email).then([self, generation, ticket](const auto &answer) {
        if (!self || generation != self->verifyGeneration_)
            return;
        VerifyState state;
        if (!answer) {
            state = {VerifyState::Kind::failed, answer.error().errorDescription()};
        } else if (answer->verified) {
            state = {VerifyState::Kind::verified, answer->ticketSubject.value_or(QString())};
        } else if (answer->reason == QLatin1String("email_mismatch")) {
            state = {VerifyState::Kind::failed, QStringLiteral("Email address does not match the requester on ticket #")
                                                    + ticket + QStringLiteral(". Check the email used when the ticket was created.")};
        } else if (answer->reason == QLatin1String("no_requester_email")) {
            state = {VerifyState::Kind::failed, QStringLiteral("Ticket #") + ticket
                                                    + QStringLiteral(" has no requester email on record. Contact ")
                                                    + SupportSettings::load().supportEmailAddress
                                                    + QStringLiteral(" to annotate this ticket.")};
        } else {
            state = {VerifyState::Kind::failed, QStringLiteral("Could not verify ownership of ticket #") + ticket + u'.'};
        }
        // Assigned directly instead of through setVerifyState, so the generation is not raised
        // again by the answer that ends the check.
        self->verifyState_ = state;
        self->refresh();
    });
}

// Clears the last error before starting, so refresh() does not show an old error beside the new
// progress.
void SupportTicketSheet::startSubmission()
{
    errorMessage_.reset();
    QPointer<SupportTicketSheet> self(this);
    service_->submit(request_, driveManager_, logManager_).then([self](const SupportSubmissionService::Outcome &outcome) {
        if (!self)
            return;
        // Only a successful submission stores the trimmed email for next time; a failed one keeps
        // its error text for the status area.
        if (outcome) {
            const QString email = self->request_.requesterEmail.trimmed();
            if (!email.isEmpty())
                userSettings().setValue(QLatin1String(kRequesterEmailKey), email);
        } else {
            self->errorMessage_ = outcome.error().errorDescription();
        }
        self->refresh();
    });
    // Refreshes as soon as submit() returns, so the buttons and status reflect whatever state the
    // service has entered.
    refresh();
}

// Asks the service to create the ticket again for the bundle it already uploaded; unlike
// startSubmission this does not store the email.
void SupportTicketSheet::retryTicketCreation()
{
    errorMessage_.reset();
    QPointer<SupportTicketSheet> self(this);
    service_->retryTicketCreation(logManager_).then([self](const SupportSubmissionService::Outcome &outcome) {
        if (!self)
            return;
        if (!outcome)
            self->errorMessage_ = outcome.error().errorDescription();
        self->refresh();
    });
    refresh();
}

// Redraws every widget from request_, verifyState_, the size estimate, the drive manager and the
// service. It is called after every change, so it has to be idempotent.
void SupportTicketSheet::refresh()
{
    // Set for the whole body and cleared on its single exit, so the guarded handlers ignore the
    // setChecked and setText calls below.
    updating_ = true;
    const bool existing = request_.destination == SupportTicketDestination::existingTicket;
    newTicketButton_->setChecked(!existing);
    existingTicketButton_->setChecked(existing);
    existingForm_->setVisible(existing);
    newForm_->setVisible(!existing);
    // Text is set only when it differs, because setText would otherwise move the cursor of a field
    // the user is typing in.
    for (QLineEdit *email : {existingEmail_, newEmail_})
        if (email->text() != request_.requesterEmail)
            email->setText(request_.requesterEmail);
    if (subject_->text() != request_.subject)
        subject_->setText(request_.subject);
    if (ticketID_->text() != request_.existingTicketID)
        ticketID_->setText(request_.existingTicketID);
    // Rewriting the description on every refresh would reset its cursor and scroll position, so it
    // is set only when the request holds different text.
    if (description_->toPlainText() != request_.descriptionText)
        description_->setPlainText(request_.descriptionText);
    publicNote_->setChecked(request_.includePublicNote);

    const QString ticket = request_.existingTicketID.trimmed();
    // Verify is also disabled while a check runs, so the same ticket cannot be checked twice at
    // once.
    verifyButton_->setEnabled(!ticket.isEmpty() && !request_.requesterEmail.trimmed().isEmpty()
                              && verifyState_.kind != VerifyState::Kind::verifying);
    using VK = VerifyState::Kind;
    verifyRow_->setVisible(verifyState_.kind == VK::verified || verifyState_.kind == VK::failed);
    verifyingRow_->setVisible(verifyState_.kind == VK::verifying);
    if (verifyState_.kind == VK::verified || verifyState_.kind == VK::failed) {
        const bool ok = verifyState_.kind == VK::verified;
        const QColor tint = kit::color(ok ? SemanticColor::green : SemanticColor::red);
        // A success reads as "Ticket #" plus the trimmed number, a dash and the returned subject;
        // a failure shows the stored message alone.
        verifyStatus_->setText(ok ? QStringLiteral("Ticket #") + ticket + QStringLiteral(" — ") + verifyState_.text
                                  : verifyState_.text);
        kit::setTextColor(verifyStatus_, tint);
        verifyIcon_->setPixmap(kit::pixmap(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                                           12, tint, devicePixelRatioF()));
    }
    // The link appears only after a successful check on a non-blank ticket number.
    openTicketLink_->setVisible(verifyState_.kind == VK::verified && !ticket.isEmpty());

    const auto serial = selectedSerial();
    sessionLog_->setChecked(request_.attachmentSelection.includeSessionLog);
    crashReports_->setChecked(request_.attachmentSelection.includeCrashReports);
    // Hint text and availability are recomputed for the selected drive on every pass. A box shows
    // as ticked only when the artefact is available, even if its flag in the request is still set.
    for (int i = 0; i < artefactBoxes_.size(); ++i) {
        const SupportArtefact &a = supportArtefacts()[i];
        const ArtefactHint hint = artefactHint(QLatin1String(a.displayName), QLatin1String(a.category), serial);
        QCheckBox *box = artefactBoxes_[i];
        box->setText(hint.text);
        box->setEnabled(hint.available);
        box->setChecked(hint.available && request_.attachmentSelection.*a.flag);
    }
    // An estimate of zero, including the state before any estimate has arrived, hides the row.
    estimateRow_->setVisible(estimatedBundleBytes_ >= 1);
    estimateLabel_->setText(QStringLiteral("Estimated bundle size before compression: ") + bundleSizeText(estimatedBundleBytes_));

    const TapeDriveRef drive = driveManager_.selectedDrive();
    contextLines_[0]->setText(QStringLiteral("App state: ") + driveManager_.state().statusText());
    contextLines_[1]->setText(QStringLiteral("Selected drive: ") + (drive ? drive->modelName() : QStringLiteral("None")));
    contextLines_[2]->setText(QStringLiteral("Drive serial: ") + (drive ? drive->serialNumber() : QStringLiteral("Unknown")));
    contextLines_[3]->setText(QStringLiteral("Tape status: ")
                              + (drive ? drive->tapeStatus().displayText() : QStringLiteral("Unknown")));

    // Status area: the first case that applies.
    const SupportSubmissionService &s = *service_;
    progressRow_->setVisible(s.isSubmitting());
    progressText_->setText(s.statusMessage());
    progressText_->setVisible(!s.statusMessage().isEmpty());
    errorText_->setVisible(!s.isSubmitting() && errorMessage_.has_value());
    errorText_->setText(errorMessage_.value_or(QString()));
    retryNote_->setVisible(!s.isSubmitting() && errorMessage_ && s.canRetryTicketCreation());
    doneText_->setVisible(!s.isSubmitting() && !errorMessage_ && !s.statusMessage().isEmpty());
    doneText_->setText(s.statusMessage());
    // Each artefact the service reports as left out gets one line, for example "Not in the bundle:
    // X (reason).", shown whatever the outcome.
    QStringList missing;
    for (const MissingArtefact &m : s.missingArtefacts())
        missing << QStringLiteral("Not in the bundle: ") + m.displayName + QStringLiteral(" (") + m.reason
                       + QStringLiteral(").");
    missingText_->setText(missing.join(u'\n'));
    missingText_->setVisible(!missing.isEmpty());

    resultButtons_->setVisible(s.lastResult().has_value());
    ticketLine_->setText(s.lastResult() ? QStringLiteral("Ticket #") + QString::number(s.lastResult()->ticketID) : QString());
    linkCopiedLabel_->setVisible(linkCopied_);
    retryButton_->setVisible(s.canRetryTicketCreation() && !s.isSubmitting());
    // The cancel label follows the service, and the button is disabled while a cancel is already
    // in progress.
    cancelButton_->setText(s.isCancelling()    ? QStringLiteral("Cancelling…")
                           : s.isSubmitting() ? QStringLiteral("Cancel Submission")
                                              : QStringLiteral("Cancel"));
    cancelButton_->setEnabled(!s.isCancelling());
    if (s.isSubmitting()) {
        mainButton_->setText(QStringLiteral("Uploading…"));
        mainButton_->setIcon(kit::icon(QStringLiteral("arrow.up.circle"), kit::color(SemanticColor::label)));
    } else if (!s.lastResult()) {
        mainButton_->setText(QStringLiteral("Upload and Submit"));
        mainButton_->setIcon(kit::icon(QStringLiteral("paperplane.fill"), kit::color(SemanticColor::label)));
    } else {
        mainButton_->setText(QStringLiteral("Done"));
        mainButton_->setIcon(kit::icon(QStringLiteral("checkmark.circle.fill"), kit::color(SemanticColor::label)));
    }
    // Uploading is blocked while a submission runs and, on the existing-ticket path, until the
    // ownership check has succeeded.
    mainButton_->setEnabled(!s.isSubmitting() && !needsOwnershipCheck());
    updating_ = false;
}
