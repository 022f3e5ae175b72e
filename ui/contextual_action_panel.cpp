#include "contextual_action_panel.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/change_watcher.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

using kit::ActionCardModel;
using kit::SemanticColor;

namespace {

QColor statusColor(const TapeStatus &status)
{
    switch (status.kind()) {
    case TapeStatus::Kind::loaded: return kit::color(SemanticColor::blue);
    case TapeStatus::Kind::mounted: return kit::color(SemanticColor::green);
    case TapeStatus::Kind::notReady:
    case TapeStatus::Kind::needsFormat:
    case TapeStatus::Kind::loading:
    case TapeStatus::Kind::characterising: return kit::color(SemanticColor::orange);
    case TapeStatus::Kind::empty:
    case TapeStatus::Kind::unknown:
    case TapeStatus::Kind::driveInUse: break;
    }
    return kit::color(SemanticColor::secondaryLabel);
}

// One tab of the tab bar.
class TabButton : public QAbstractButton {
public:
    TabButton(const QString &title, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(title);
        setObjectName(QStringLiteral("tab.") + title);
        setCheckable(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(kit::systemFont(12, QFont::Medium));
        return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 12};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (isChecked())
            painter.fillRect(rect(), kit::color(SemanticColor::accent));
        painter.setFont(kit::systemFont(12, QFont::Medium));
        painter.setPen(isChecked() ? kit::color(SemanticColor::white) : kit::color(SemanticColor::secondaryLabel));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The tab bar's rounded, outlined frame; the selected tab's fill keeps to the corners.
class TabFrame : public kit::RoundedBox {
public:
    explicit TabFrame(QWidget *parent)
        : kit::RoundedBox(7, parent)
    {
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        kit::RoundedBox::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

QWidget *padded(QWidget *inner, int horizontal, int top, int bottom, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(horizontal, top, horizontal, bottom);
    inner->setParent(holder);
    layout->addWidget(inner);
    return holder;
}

}  // namespace

QList<HeaderColumn> headerColumns(const TapeDrive &drive)
{
    const QColor primary = kit::color(SemanticColor::label);
    QList<HeaderColumn> columns;
    columns << HeaderColumn{QStringLiteral("Drive"), drive.modelName(), primary};
    columns << HeaderColumn{QStringLiteral("Firmware"), drive.firmwareRevision(), primary};
    columns << HeaderColumn{QStringLiteral("S/N"),
                            drive.serialNumber().isEmpty() ? QStringLiteral("-") : drive.serialNumber(), primary};
    if (const auto &health = drive.healthData(); health && health->serialNumbersDiffer() == true && health->librarySerialNumber)
        columns << HeaderColumn{QStringLiteral("Lib S/N"), *health->librarySerialNumber, primary};
    columns << HeaderColumn{QStringLiteral("Status"), drive.tapeStatus().displayText(), statusColor(drive.tapeStatus())};
    if (const auto position = shortLabel(drive.position()))
        columns << HeaderColumn{QStringLiteral("Position"), *position, primary};
    return columns;
}

QString fullWriteDurationText(const std::optional<LTOGeneration> &generation)
{
    return estimatedDuration(DriveTestMode::fullWrite, generation);
}

ActionCardSections actionCards(DriveManager &dm, WindowHooks &hooks)
{
    using K = AppState::Kind;
    const QColor accent = kit::color(SemanticColor::accent);
    const QColor orange = kit::color(SemanticColor::orange);
    DriveManager *m = &dm;
    WindowHooks *h = &hooks;
    ActionCardSections sections;
    const TapeDriveRef drive = dm.selectedDrive();

    const bool canUnload = holds(hooks.canUnloadTape) && bool(hooks.unloadTapeOnly);
    const bool canLoad = dm.canLoadSeatedTape() && bool(hooks.loadTapeOnly);
    const ActionCardModel loadCard{
        canUnload ? QStringLiteral("Toolbar/Unload") : QStringLiteral("Toolbar/Load"),
        canUnload ? QStringLiteral("Unload Tape") : QStringLiteral("Load Tape"),
        canUnload ? QStringLiteral("Retract tape, keep in drive") : QStringLiteral("Thread tape, read health data"),
        accent, canLoad || canUnload, runsOnSelectedDrive(dm, {K::loading}), true, [m, h] { startLoadOrUnload(*m, *h); }};
    const bool canUnmount = holds(hooks.canUnmountTape);
    const ActionCardModel mountCard{
        QStringLiteral("Toolbar/Mount"), canUnmount ? QStringLiteral("Unmount Tape") : QStringLiteral("Mount Tape"),
        canUnmount ? QStringLiteral("Sync and unmount LTFS") : QStringLiteral("Mount LTFS filesystem"), accent,
        (dm.canMount() || canUnmount) && bool(hooks.mountSelectedTape),
        runsOnSelectedDrive(dm, {K::mounting, K::unmounting}), true, [m, h] { startTask(*m, h->mountSelectedTape); }};
    sections.tape = {loadCard, mountCard};

    const bool canTest = holds(hooks.canRunDriveTest) && bool(hooks.testSheet);
    auto testActive = [&](DriveTestMode mode) { return testRunsOnSelectedDrive(dm, mode); };
    sections.tests = {
        {QStringLiteral("Toolbar/Test"), QStringLiteral("Run Test"), QStringLiteral(u"~20–25 min · standardtest"), accent,
         canTest, testActive(DriveTestMode::runTest), true, [m] { m->setShowRunTestSheet(true); }},
        {QStringLiteral("Toolbar/Validate"), QStringLiteral("Host Validation"), QStringLiteral(u"~30–40 min · systemtest"),
         accent, canTest, testActive(DriveTestMode::hostValidation), true, [m] { m->setShowHostValidationSheet(true); }},
        {QStringLiteral("Toolbar/Write"), QStringLiteral("Full Write"),
         fullWriteDurationText(drive ? drive->generation() : std::nullopt) + QStringLiteral(u" · fullwrite"), orange,
         canTest, testActive(DriveTestMode::fullWrite), true, [m] { m->setShowFullWriteSheet(true); }},
    };

    sections.maintenance = {
        {QStringLiteral("Toolbar/Log"), QStringLiteral("Retrieve Log"), QStringLiteral("Collect drive diagnostics"),
         accent, holds(hooks.canRetrieveLog) && bool(hooks.retrieveLog), runsOnSelectedDrive(dm, {K::retrievingLog}), true,
         [m, h] {
             const DriveOperation op = h->retrieveLog;
             startTask(*m, [op] { return op(std::nullopt); });
         }},
        {QStringLiteral("Toolbar/Firmware"), QStringLiteral("Upgrade Firmware"), QStringLiteral("Flash new drive microcode"),
         accent, holds(hooks.canUpgradeFirmware) && bool(hooks.checkFirmware),
         runsOnSelectedDrive(dm, {K::upgradingFirmware}), true, [m, h] { startTask(*m, h->checkFirmware); }},
    };
    if (holds(hooks.canResetTDS) && hooks.resetTDS)
        sections.maintenance << ActionCardModel{QStringLiteral("arrow.clockwise.circle.fill"), QStringLiteral("Reset TDS"),
                                                QStringLiteral("Re-characterise tape (~2h)"), orange, true, false, false,
                                                [m] { m->askResetTDS(); }};

    sections.tapeOperations = {
        loadCard,
        mountCard,
        {QStringLiteral("Toolbar/Eject"), QStringLiteral("Eject Tape"), QStringLiteral("Unload cartridge from drive"), accent,
         holds(hooks.canEjectTape) && bool(hooks.ejectTape), runsOnSelectedDrive(dm, {K::ejecting}), true,
         [m, h] { startTask(*m, h->ejectTape); }},
        {QStringLiteral("Toolbar/Format"), QStringLiteral("Format Tape"), QStringLiteral("Write new LTFS partition"), orange,
         holds(hooks.canFormatTape) && bool(hooks.formatSheet), runsOnSelectedDrive(dm, {K::formatting}), true,
         [m] { m->setShowFormatSheet(true); }},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("Check / Repair"),
         QStringLiteral("Verify or recover LTFS data"), orange,
         holds(hooks.canCheckRepairTape) && bool(hooks.checkRepairSheet), runsOnSelectedDrive(dm, {K::checkingTape}), false,
         [m] { m->setShowCheckRepairSheet(true); }},
    };
    return sections;
}

ContextualActionPanel::ContextualActionPanel(DriveManager &driveManager, WindowHooks &hooks, QWidget *parent)
    : QScrollArea(parent)
    , driveManager_(driveManager)
    , hooks_(hooks)
{
    setObjectName(QStringLiteral("ContextualActionPanel"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    kit::setBackground(content, kit::color(SemanticColor::windowBackground));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);

    // No selected drive.
    placeholder_ = new QWidget(content);
    placeholder_->setObjectName(QStringLiteral("actionPanel.placeholder"));
    auto *placeholderLayout = new QVBoxLayout(placeholder_);
    placeholderLayout->setContentsMargins(40, 40, 40, 40);
    placeholderLayout->setSpacing(10);
    placeholderLayout->addStretch(1);
    auto *arrow = new QLabel(placeholder_);
    arrow->setPixmap(kit::pixmap(QStringLiteral("arrow.left.circle"), 30, kit::color(SemanticColor::tertiaryLabel),
                                 devicePixelRatioF()));
    placeholderLayout->addWidget(arrow, 0, Qt::AlignHCenter);
    placeholderLayout->addWidget(kit::textLabel(QStringLiteral("Select a drive"), kit::systemFont(13),
                                                kit::color(SemanticColor::secondaryLabel), placeholder_),
                                 0, Qt::AlignHCenter);
    placeholderLayout->addStretch(1);
    contentLayout->addWidget(placeholder_, 1);

    // The drive layout.
    driveLayout_ = new QWidget(content);
    driveLayout_->setObjectName(QStringLiteral("actionPanel.drive"));
    auto *drive = new QVBoxLayout(driveLayout_);
    drive->setContentsMargins(0, 0, 0, 0);
    drive->setSpacing(0);
    header_ = new QWidget(driveLayout_);
    header_->setObjectName(QStringLiteral("actionPanel.header"));
    kit::setBackground(header_, kit::color(SemanticColor::controlBackground));
    headerLayout_ = new QHBoxLayout(header_);
    headerLayout_->setContentsMargins(16, 10, 16, 10);
    headerLayout_->setSpacing(16);
    drive->addWidget(header_);
    drive->addWidget(kit::hairline(Qt::Horizontal, driveLayout_));
    drive->addWidget(makeTapeStatusBanner(driveManager_, driveLayout_));

    auto *tabFrame = new TabFrame(driveLayout_);
    auto *tabs = new QHBoxLayout(tabFrame);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    driveTabButton_ = new TabButton(QStringLiteral("Drive"), tabFrame);
    tapeTabButton_ = new TabButton(QStringLiteral("Tape"), tabFrame);
    tabs->addWidget(driveTabButton_, 1);
    tabs->addWidget(kit::hairline(Qt::Vertical, tabFrame));
    tabs->addWidget(tapeTabButton_, 1);
    connect(driveTabButton_, &QAbstractButton::clicked, this, [this] { setShowingDriveTab(true); });
    connect(tapeTabButton_, &QAbstractButton::clicked, this, [this] { setShowingDriveTab(false); });
    drive->addWidget(padded(tabFrame, 16, 10, 4, driveLayout_));

    driveTab_ = new QWidget(driveLayout_);
    driveTab_->setObjectName(QStringLiteral("actionPanel.driveTab"));
    auto *driveTab = new QVBoxLayout(driveTab_);
    driveTab->setContentsMargins(0, 0, 0, 0);
    driveTab->setSpacing(0);
    driveTab->addWidget(makeDriveMetricPanel(driveManager_, driveTab_));
    // The rule follows the cards (or their open strip) directly, as on the
    // Tape tab: a closed strip leaves no band.
    driveTab->addWidget(padded(kit::hairline(Qt::Horizontal), 16, 0, 0, driveTab_));
    auto *driveSections = new QWidget(driveTab_);
    auto *driveSectionsLayout = new QVBoxLayout(driveSections);
    driveSectionsLayout->setContentsMargins(16, 16, 16, 16);
    driveSectionsLayout->setSpacing(20);
    tape_ = makeSection(QStringLiteral("Tape"), driveSections);
    tests_ = makeSection(QStringLiteral("Tests"), driveSections);
    maintenance_ = makeSection(QStringLiteral("Maintenance"), driveSections);
    for (Section *section : {&tape_, &tests_, &maintenance_})
        driveSectionsLayout->addWidget(section->widget);
    driveTab->addWidget(driveSections);
    drive->addWidget(driveTab_);

    tapeTab_ = new QWidget(driveLayout_);
    tapeTab_->setObjectName(QStringLiteral("actionPanel.tapeTab"));
    auto *tapeTab = new QVBoxLayout(tapeTab_);
    tapeTab->setContentsMargins(0, 0, 0, 0);
    tapeTab->setSpacing(0);
    tapeTab->addWidget(makeTapeMetricPanel(driveManager_, tapeTab_));
    tapeTab->addWidget(kit::hairline(Qt::Horizontal, tapeTab_));
    auto *tapeSections = new QWidget(tapeTab_);
    auto *tapeSectionsLayout = new QVBoxLayout(tapeSections);
    tapeSectionsLayout->setContentsMargins(16, 16, 16, 16);
    tapeOperations_ = makeSection(QStringLiteral("Tape Operations"), tapeSections);
    tapeSectionsLayout->addWidget(tapeOperations_.widget);
    tapeTab->addWidget(tapeSections);
    tapeTab->addWidget(makeMAMDisclosurePanel(driveManager_, mamCards_, tapeTab_));
    drive->addWidget(tapeTab_);
    drive->addStretch(1);
    contentLayout->addWidget(driveLayout_);
    setWidget(content);

    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watchDriveManager(driveManager_);
    connect(watcher, &kit::ChangeWatcher::refresh, this, &ContextualActionPanel::refresh);
    refresh();
}

ContextualActionPanel::Section ContextualActionPanel::makeSection(const QString &title, QWidget *parent)
{
    Section section;
    section.widget = new QWidget(parent);
    section.widget->setObjectName(QStringLiteral("section.") + title);
    auto *layout = new QVBoxLayout(section.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    QFont font = kit::systemFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    header->addWidget(kit::textLabel(title.toUpper(), font, kit::color(SemanticColor::secondaryLabel), section.widget));
    QColor rule = kit::color(SemanticColor::separator);
    rule.setAlphaF(qMin(1.0, rule.alphaF() * 1.6));
    header->addWidget(kit::hairline(Qt::Horizontal, section.widget, rule), 1, Qt::AlignVCenter);
    layout->addLayout(header);
    section.grid = new QGridLayout;
    section.grid->setHorizontalSpacing(8);
    section.grid->setVerticalSpacing(8);
    for (int column = 0; column < 3; ++column)
        section.grid->setColumnStretch(column, 1);
    layout->addLayout(section.grid);
    return section;
}

void ContextualActionPanel::fill(Section &section, const QList<kit::ActionCardModel> &models)
{
    if (section.cards.size() != models.size()) {
        qDeleteAll(section.cards);
        section.cards.clear();
        for (int i = 0; i < models.size(); ++i) {
            auto *card = new kit::ActionCard(section.widget);
            section.grid->addWidget(card, i / 3, i % 3);
            section.cards << card;
        }
    }
    for (int i = 0; i < models.size(); ++i) {
        section.cards[i]->setModel(models[i]);
        section.cards[i]->setObjectName(QStringLiteral("card.") + models[i].title);
    }
}

QList<kit::ActionCard *> ContextualActionPanel::cards(const QString &section) const
{
    if (section == QLatin1String("Tape"))
        return tape_.cards;
    if (section == QLatin1String("Tests"))
        return tests_.cards;
    if (section == QLatin1String("Maintenance"))
        return maintenance_.cards;
    if (section == QLatin1String("Tape Operations"))
        return tapeOperations_.cards;
    return {};
}

bool ContextualActionPanel::showsPlaceholder() const
{
    return !placeholder_->isHidden();
}

void ContextualActionPanel::setShowingDriveTab(bool drive)
{
    showingDriveTab_ = drive;
    refresh();
}

void ContextualActionPanel::rebuildHeader()
{
    const TapeDriveRef drive = driveManager_.selectedDrive();
    const QList<HeaderColumn> columns = drive ? headerColumns(*drive) : QList<HeaderColumn>();
    auto same = [&] {
        if (columns.size() != shownColumns_.size())
            return false;
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].label != shownColumns_[i].label || columns[i].value != shownColumns_[i].value
                || columns[i].color != shownColumns_[i].color)
                return false;
        return true;
    };
    if (same() && headerLayout_->count() > 0)
        return;
    // The same columns with other values (another drive selected): only the
    // values change.
    const auto sameLabels = [&] {
        if (columns.size() != shownColumns_.size() || headerLayout_->count() == 0)
            return false;
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].label != shownColumns_[i].label)
                return false;
        return true;
    };
    if (sameLabels()) {
        for (int i = 0; i < columns.size(); ++i) {
            auto *column = header_->findChild<QWidget *>(QStringLiteral("header.") + columns[i].label);
            auto *value = column ? column->findChild<QLabel *>(QStringLiteral("header.value")) : nullptr;
            if (!value)
                continue;
            if (value->text() != columns[i].value)
                value->setText(columns[i].value);
            if (columns[i].color != shownColumns_[i].color)
                kit::setTextColor(value, columns[i].color);
        }
        shownColumns_ = columns;
        return;
    }
    shownColumns_ = columns;
    while (QLayoutItem *item = headerLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            QWidget *rule = kit::hairline(Qt::Vertical, header_);
            rule->setFixedHeight(28);
            headerLayout_->addWidget(rule);
        }
        auto *column = new QWidget(header_);
        column->setObjectName(QStringLiteral("header.") + columns[i].label);
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        layout->addWidget(kit::textLabel(columns[i].label, kit::systemFont(9, QFont::Medium),
                                         kit::color(SemanticColor::tertiaryLabel), column));
        QLabel *value = kit::textLabel(columns[i].value, kit::systemFont(12, QFont::Medium), columns[i].color, column);
        value->setObjectName(QStringLiteral("header.value"));
        layout->addWidget(value);
        headerLayout_->addWidget(column);
    }
    headerLayout_->addStretch(1);
}

void ContextualActionPanel::refresh()
{
    const bool hasDrive = bool(driveManager_.selectedDrive());
    placeholder_->setVisible(!hasDrive);
    driveLayout_->setVisible(hasDrive);
    if (!hasDrive)
        return;
    rebuildHeader();
    static_cast<QAbstractButton *>(driveTabButton_)->setChecked(showingDriveTab_);
    static_cast<QAbstractButton *>(tapeTabButton_)->setChecked(!showingDriveTab_);
    driveTab_->setVisible(showingDriveTab_);
    tapeTab_->setVisible(!showingDriveTab_);
    const ActionCardSections sections = actionCards(driveManager_, hooks_);
    fill(tape_, sections.tape);
    fill(tests_, sections.tests);
    fill(maintenance_, sections.maintenance);
    fill(tapeOperations_, sections.tapeOperations);
}
