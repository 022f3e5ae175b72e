#include "panel_slots.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "app/drive_manager.h"
#include "ui/kit/change_watcher.h"
#include "ui/kit/palette.h"
#include "ui/kit/text_style.h"
#include "ui/kit/widgets.h"

namespace {

// A place whose panel is not built yet: it takes no room.
QWidget *placeholder(const char *name, QWidget *parent)
{
    auto *slot = new QWidget(parent);
    slot->setObjectName(QStringLiteral("slot.") + QLatin1String(name));
    slot->setFixedHeight(0);
    return slot;
}

// Until the drive list is built: the drives by name, a click selects one.
class PlainDriveList : public QWidget {
public:
    PlainDriveList(DriveManager &driveManager, QWidget *parent)
        : QWidget(parent)
        , driveManager_(driveManager)
    {
        setObjectName(QStringLiteral("slot.DriveListPanel"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 0);
        layout->addWidget(kit::textLabel(QStringLiteral("  Drives"), kit::systemFont(11, QFont::DemiBold),
                                         kit::color(kit::SemanticColor::secondaryLabel), this));
        list_ = new QListWidget(this);
        list_->setFrameShape(QFrame::NoFrame);
        list_->setFont(kit::systemFont(12));
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setTextElideMode(Qt::ElideRight);
        layout->addWidget(list_);
        connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
            if (!refreshing_ && row >= 0)
                driveManager_.setSelectedDriveIndex(row);
        });
        auto *watcher = new kit::ChangeWatcher(this);
        watcher->watchDriveManager(driveManager_);
        connect(watcher, &kit::ChangeWatcher::refresh, this, &PlainDriveList::refresh);
        refresh();
    }

private:
    void refresh()
    {
        refreshing_ = true;
        list_->clear();
        const TapeDriveList &drives = driveManager_.drives();
        for (int i = 0; i < drives.size(); ++i)
            list_->addItem(drives[i]->displayName(i) + QStringLiteral("\n") + drives[i]->modelName()
                           + QStringLiteral("  ") + drives[i]->tapeStatus().displayText());
        const auto selected = driveManager_.selectedDriveIndex();
        list_->setCurrentRow(selected && *selected < drives.size() ? *selected : -1);
        refreshing_ = false;
    }

    DriveManager &driveManager_;
    QListWidget *list_ = nullptr;
    bool refreshing_ = false;
};

}  // namespace

QWidget *makeDriveListPanel(DriveManager &driveManager, QWidget *parent)
{
    return new PlainDriveList(driveManager, parent);
}

QWidget *makeTapeStatusBanner(DriveManager &, QWidget *parent)
{
    return placeholder("TapeStatusBanner", parent);
}

QWidget *makeDriveMetricPanel(DriveManager &, QWidget *parent)
{
    return placeholder("DriveMetricPanel", parent);
}

QWidget *makeTapeMetricPanel(DriveManager &, QWidget *parent)
{
    return placeholder("TapeMetricPanel", parent);
}

QWidget *makeMAMDisclosurePanel(DriveManager &, MAMCardState &, QWidget *parent)
{
    return placeholder("MAMDisclosurePanel", parent);
}
