/*
 * Builds the page that picks which LTFS installation is used. The constructor lays out a fixed
 * header and a rows area, and rebuild() clears that area and draws it again from the stored choice
 * and the last detection results. Each time the page is shown, refresh() runs detection in a
 * worker pool, stores the installations, the automatic folder and the active folder, redraws, and
 * emits refreshed(). Clicking a row writes that row's folder to the settings key, with an empty
 * folder meaning automatic. It then reads the active folder again and redraws. refreshing_ keeps a
 * second detection from starting while one is still running.
 */
#include "ltfs_settings_view.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "app/work_pools.h"
#include "device/user_settings.h"
#include "platform/paths.h"
#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"
#include "ui/settings_window.h"

namespace {

// Uses the runner's own key, so the folder stored here is the one the runner reads back.
const QString kSelectedPathKey = QLatin1String(LTFSCommandRunner::kBasePathKey);

// The three results of one detection pass, made together on the pool thread and handed back to the
// main thread as a single value.
struct Detected {
    QList<LTFSCommandRunner::Installation> installations;
    QString autoDetected;
    QString active;
};

// A row that stores a choice when clicked.
class ChoiceRow : public QWidget {
public:
    ChoiceRow(std::function<void()> onClick, QWidget *parent = nullptr)
        : QWidget(parent)
        , onClick_(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts only when the release lands inside the row, so a press that is dragged off the row
    // stores nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (rect().contains(event->position().toPoint()))
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// Maps a fixed folder through the platform's tool path, so the same installation is still
// recognised when its tools sit at a mapped location.
QString fixedPath(const char *path) { return QString::fromStdString(korvane::platform::toolPath(path)); }

}  // namespace

LTFSSettingsView::LTFSSettingsView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LTFSSettingsView"));
    auto *outer = new QVBoxLayout(this);
    auto *group = new QGroupBox;
    auto *groupLayout = new QVBoxLayout(group);
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setPixmap(kit::pixmap(QStringLiteral("externaldrive"), 16, kit::color(kit::SemanticColor::label),
                                icon->devicePixelRatioF()));
    header->addWidget(icon);
    header->addWidget(kit::textLabel(QStringLiteral("LTFS Installation"), kit::font(kit::TextStyle::headline),
                                     kit::color(kit::SemanticColor::label)));
    header->addStretch();
    groupLayout->addLayout(header);
    rowsHolder_ = new QWidget;
    rows_ = new QVBoxLayout(rowsHolder_);
    rows_->setContentsMargins(0, 0, 0, 0);
    groupLayout->addWidget(rowsHolder_);
    outer->addWidget(group);
    outer->addStretch();
    rebuild();
}

// Matches the raw folder or its mapped form, so "/usr/local/canister/bin" gives "Canister". Any
// other path, including an empty one, gives "Custom".
QString LTFSSettingsView::installationName(const QString &path)
{
    const struct {
        const char *folder;
        const char *name;
    } known[] = {{"/usr/local/korvaneltfs/bin", "KorvaneLTFS"},
                 {"/usr/local/canister/bin", "Canister"},
                 {"/usr/local/bin", "Standard (IBM/YoLTO)"}};
    for (const auto &k : known)
        if (path == QLatin1String(k.folder) || path == fixedPath(k.folder))
            return QLatin1String(k.name);
    return QStringLiteral("Custom");
}

QString LTFSSettingsView::selectedPath() const
{
    // Gives an empty string when nothing is stored, which the page treats as automatic detection.
    return userSettings().value(kSelectedPathKey, QString()).toString();
}

void LTFSSettingsView::setSelectedPath(const QString &path)
{
    userSettings().setValue(kSelectedPathKey, path);
    // Reads the active folder again at once, so the Active line shows the new choice without
    // waiting for a detection pass. The installation list itself is left as it was.
    activePath_ = LTFSCommandRunner::ltfsBasePath();
    rebuild();
}

void LTFSSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Starts no second detection while one is pending. The empty callback only lets the task run
    // tied to this view.
    if (!refreshing_)
        QCoro::connect(refresh(), this, [] {});
}

QCoro::Task<> LTFSSettingsView::refresh()
{
    refreshing_ = true;
    QPointer<LTFSSettingsView> self(this);
    // The automatic folder is resolved on its own, never by clearing the
    // stored choice for a moment.
    const auto detect = [] {
        return Detected{LTFSCommandRunner::detectInstallations(), LTFSCommandRunner::autoDetectedBasePath(),
                        LTFSCommandRunner::ltfsBasePath()};
    };
    // Detection runs off the main thread; the view may be destroyed while it is suspended here,
    // hence the check that follows.
    const Detected found = co_await runInPool(WorkPool::userInitiated, detect);
    if (!self)
        co_return;
    installations_ = found.installations;
    autoDetectedPath_ = found.autoDetected;
    activePath_ = found.active;
    // Cleared before redrawing, so the next show can start a new detection.
    refreshing_ = false;
    rebuild();
    Q_EMIT refreshed();
}

void LTFSSettingsView::rebuild()
{
    // Takes items from the front until the layout is empty. Widgets are hidden and detached at
    // once so they leave the layout now, but are deleted later because rebuild() can run from
    // inside a row's own click handler through setSelectedPath().
    while (QLayoutItem *item = rows_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const QString selected = selectedPath();
    const QColor secondary = kit::color(kit::SemanticColor::secondaryLabel);

    auto *explanation = kit::textLabel(QStringLiteral("Select which LTFS installation KorvaneZentrel2 uses for mount, "
                                                      "format, and check/repair operations. Changes take effect on the "
                                                      "next operation."),
                                       kit::font(kit::TextStyle::callout), secondary);
    explanation->setWordWrap(true);
    rows_->addWidget(explanation);
    rows_->addSpacing(4);

    // Builds one clickable row that stores its folder on click. The folder is copied into the
    // click handler, so it stays valid after this rebuild's locals are gone.
    const auto choice = [&](const QString &name, const QString &detail, bool checked, const QString &path,
                            const QString &objectName) {
        auto *row = new ChoiceRow([this, path] { setSelectedPath(path); });
        row->setObjectName(objectName);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto *mark = new QLabel;
        mark->setObjectName(objectName + QStringLiteral(".mark"));
        mark->setProperty("checked", checked);
        mark->setPixmap(kit::pixmap(checked ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 18,
                                    checked ? kit::color(kit::SemanticColor::accent) : secondary, mark->devicePixelRatioF()));
        line->addWidget(mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *title = kit::textLabel(name, kit::systemFont(13, checked ? QFont::DemiBold : QFont::Normal),
                                     kit::color(kit::SemanticColor::label));
        title->setObjectName(objectName + QStringLiteral(".title"));
        texts->addWidget(title);
        if (!detail.isEmpty()) {
            auto *sub = kit::textLabel(detail, kit::font(kit::TextStyle::caption1), secondary);
            sub->setObjectName(objectName + QStringLiteral(".detail"));
            texts->addWidget(sub);
        }
        line->addLayout(texts, 1);
        rows_->addWidget(row);
    };
    // The automatic row stores an empty folder and is checked only while no folder is stored. Its
    // detail line appears only once detection has found a folder.
    choice(QStringLiteral("Auto-detect (recommended)"),
           autoDetectedPath_.isEmpty() ? QString() : QStringLiteral("Currently resolves to: ") + autoDetectedPath_,
           selected.isEmpty(), QString(), QStringLiteral("ltfsSettings.auto"));
    rows_->addWidget(kit::hairline(Qt::Horizontal));
    if (installations_.isEmpty()) {
        auto *none = kit::textLabel(QStringLiteral("No LTFS installations detected."), kit::systemFont(13), secondary);
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        none->setObjectName(QStringLiteral("ltfsSettings.none"));
        rows_->addWidget(none);
    }
    // Object names follow list position, for example "ltfsSettings.installation0" for the first
    // detected installation.
    for (int i = 0; i < installations_.size(); ++i) {
        const Installation &inst = installations_.at(i);
        choice(installationName(inst.path), QStringLiteral(u"v") + inst.version + QStringLiteral(u"  —  ") + inst.path,
               selected == inst.path, inst.path, QStringLiteral("ltfsSettings.installation") + QString::number(i));
    }
    rows_->addWidget(kit::hairline(Qt::Horizontal));

    // Before any detection has finished, activePath_ is empty, so the runner's current folder is
    // asked for directly.
    const QString active = activePath_.isEmpty() ? LTFSCommandRunner::ltfsBasePath() : activePath_;
    // The version stays a dash unless a detected installation has exactly the active folder; with
    // several matches the last one wins.
    QString version = QStringLiteral(u"–");
    for (const Installation &inst : installations_)
        if (inst.path == active)
            version = inst.version;
    auto *activeRow = new QWidget;
    auto *activeLine = new QHBoxLayout(activeRow);
    activeLine->setContentsMargins(0, 4, 0, 0);
    activeLine->addWidget(kit::textLabel(QStringLiteral("Active:"), kit::systemFont(13), secondary));
    auto *activeName = kit::textLabel(installationName(active) + QStringLiteral(" v") + version,
                                      kit::systemFont(13, QFont::Medium), kit::color(kit::SemanticColor::label));
    activeName->setObjectName(QStringLiteral("ltfsSettings.active"));
    activeLine->addWidget(activeName);
    auto *activeFolder = kit::textLabel(u'(' + active + u')', kit::font(kit::TextStyle::caption1), secondary);
    activeFolder->setObjectName(QStringLiteral("ltfsSettings.activeFolder"));
    activeLine->addWidget(activeFolder);
    activeLine->addStretch();
    rows_->addWidget(activeRow);
}

// The page must already exist as an LTFSSettingsView; debug builds assert this before the
// reference is returned.
LTFSSettingsView &SettingsWindow::ltfsSettings() const
{
    auto *page = qobject_cast<LTFSSettingsView *>(ltfs_);
    Q_ASSERT(page);
    return *page;
}
