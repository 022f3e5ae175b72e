#include "drive_info_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/kit/change_watcher.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/mam_panel.h"

using kit::SemanticColor;
using Rows = DriveInfoSheetRows;

QWidget *infoRow(const QString &label, const QString &value, std::optional<PanelColor> color)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("row.") + label);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    auto *name = panelLabel(label, kit::systemFont(11), kit::color(SemanticColor::secondaryLabel), w);
    name->setMinimumWidth(140);
    name->setObjectName(QStringLiteral("label"));
    auto *text = panelLabel(value, kit::systemFont(11, QFont::Medium),
                            color ? panelColor(*color) : kit::color(SemanticColor::label), w);
    text->setObjectName(QStringLiteral("value"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(name, 0, Qt::AlignTop);
    l->addWidget(text, 0);
    l->addStretch(1);
    return w;
}

namespace {

void addRows(QVBoxLayout *layout, const PanelRows &rows)
{
    for (const PanelRow &row : rows)
        layout->addWidget(infoRow(row.label, row.value, row.color));
}

}  // namespace

DriveInfoSheet::DriveInfoSheet(TapeDriveRef drive, QWidget *parent) : QDialog(parent), drive_(std::move(drive))
{
    setObjectName(QStringLiteral("DriveInfoSheet"));
    setWindowTitle(drive_->modelName());
    setWindowModality(Qt::WindowModal);
    setMinimumSize(400, 500);
    resize(440, 620);
    kit::setBackground(this, kit::color(SemanticColor::windowBackground));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("sheet.header"));
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(20, 14, 20, 14);
    auto *title = panelLabel(drive_->modelName(), kit::systemFont(14, QFont::DemiBold), kit::color(SemanticColor::label), header);
    title->setObjectName(QStringLiteral("sheet.title"));
    h->addWidget(title);
    h->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), header);
    done->setObjectName(QStringLiteral("sheet.done"));
    done->setDefault(true);
    done->setAutoDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    h->addWidget(done);
    v->addWidget(header);
    v->addWidget(kit::hairline(Qt::Horizontal, this));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sheet.body"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    auto *b = new QVBoxLayout(body);
    b->setContentsMargins(16, 16, 16, 16);
    b->setSpacing(8);

    const auto rows = [this](PanelRows (*fn)(const TapeDrive &)) {
        return [this, fn](QVBoxLayout *layout) { addRows(layout, fn(*drive_)); };
    };
    sections_ = {
        new MAMGroup(QStringLiteral("Identity"), identityOpen_, rows(&Rows::identityRows), body),
        new MAMGroup(QStringLiteral("Usage"), usageOpen_, rows(&Rows::usageRows), body),
        new MAMGroup(QStringLiteral("Cleaning"), cleaningOpen_, rows(&Rows::cleaningRows), body),
        new MAMGroup(QStringLiteral("Errors"), errorsOpen_,
                     [this](QVBoxLayout *layout) {
                         addRows(layout, Rows::errorsRows(*drive_));
                         const auto lines = Rows::tapeAlertLines(*drive_);
                         if (lines.isEmpty()) {
                             layout->addWidget(infoRow(QStringLiteral("TapeAlert"), QStringLiteral("None")));
                             return;
                         }
                         auto *block = new QWidget;
                         block->setObjectName(QStringLiteral("sheet.tapeAlerts"));
                         auto *bl = new QVBoxLayout(block);
                         bl->setContentsMargins(0, 0, 0, 0);
                         bl->setSpacing(3);
                         bl->addWidget(panelLabel(QStringLiteral("TapeAlert flags"), kit::systemFont(11),
                                                  kit::color(SemanticColor::secondaryLabel), block));
                         for (const auto &line : lines) {
                             auto *label = panelLabel(line.text, kit::systemFont(11), panelColor(line.color), block);
                             label->setObjectName(QStringLiteral("flag.") + QString::number(line.id));
                             label->setWordWrap(true);
                             bl->addWidget(label);
                         }
                         layout->addWidget(block);
                     },
                     body),
        new MAMGroup(QStringLiteral("Connectivity"), connectivityOpen_, rows(&Rows::connectivityRows), body),
        new MAMGroup(QStringLiteral("Throughput (drive lifetime)"), throughputOpen_, rows(&Rows::throughputRows), body),
    };
    for (MAMGroup *g : sections_) {
        b->addWidget(g);
        connect(g, &MAMGroup::toggled, this, &DriveInfoSheet::refresh);
    }
    b->addStretch(1);
    scroll->setWidget(body);
    v->addWidget(scroll, 1);

    auto *watcher = new kit::ChangeWatcher(this);
    watcher->watch(drive_.get());
    connect(watcher, &kit::ChangeWatcher::refresh, this, &DriveInfoSheet::refresh);
    refresh();
}

void DriveInfoSheet::refresh()
{
    // An open section makes its rows again only when what it shows changed.
    const TapeDrive &d = *drive_;
    QString alerts;
    for (const auto &line : Rows::tapeAlertLines(d))
        alerts += QString::number(line.id) + u'\x1f' + line.text + u'\x1f' + QString::number(int(line.color.role)) + u'\x1e';
    sections_[0]->refresh(Rows::identitySummary(d), rowsContentKey(Rows::identityRows(d)));
    sections_[1]->refresh(Rows::usageSummary(d), rowsContentKey(Rows::usageRows(d)));
    sections_[2]->refresh(Rows::cleaningSummary(d), rowsContentKey(Rows::cleaningRows(d)));
    sections_[3]->refresh(Rows::errorsSummary(d), rowsContentKey(Rows::errorsRows(d), alerts));
    sections_[4]->refresh(Rows::connectivitySummary(d), rowsContentKey(Rows::connectivityRows(d)));
    sections_[5]->refresh(Rows::throughputSummary(d), rowsContentKey(Rows::throughputRows(d)));
}
