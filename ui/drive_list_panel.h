// The drive list: a "Drives" header with the number of drives, then one card
// per drive in chassis order (or a placeholder without drives). A click on a
// card selects its drive for the whole window. Each card shows the drive's
// name and model, a busy mark, the status dot or the details button, the
// chassis and position chooser, and its Drive, Tape, Health and Media rows.
// When a drive's position or chassis type changes, the cards move to their
// new places on a spring; a new selection alone moves nothing.
#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "ui/drive_info_sheet.h"
#include "ui/panel_values.h"
#include "ui/panel_widgets.h"

class QComboBox;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class DriveCardView;

// The chips "Desktop" and "Rack" (or the fixed "Library") and the position
// menu of a card. Keeps no state: it shows the drive's chassis type and
// position and hands a choice to DriveManager.
class ChassisPositionChooser : public QWidget {
    Q_OBJECT
public:
    ChassisPositionChooser(TapeDriveRef drive, DriveManager &driveManager, QWidget *parent = nullptr);
    void refresh();
    QComboBox &positionMenu() const { return *menu_; }

private:
    TapeDriveRef drive_;
    DriveManager &driveManager_;
    QWidget *chips_ = nullptr;
    QComboBox *menu_ = nullptr;
    QList<DrivePosition> menuPositions_;
};

class DriveCardView : public RoundedBox, public DriveCardViewValues {
    Q_OBJECT
public:
    DriveCardView(TapeDriveRef drive, DriveManager &driveManager, QWidget *parent = nullptr);

    const TapeDriveRef &drive() const { return drive_; }
    int index() const { return index_; }
    bool isSelected() const { return isSelected_; }
    void setEntry(int index, bool isSelected);
    // The drive information sheet while it is open.
    DriveInfoSheet *driveInfoSheet() const { return sheet_; }
    bool showingDriveInfo() const { return sheet_ != nullptr; }
    void showDriveInfo();
    void refresh();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void rebuildBody();

    TapeDriveRef drive_;
    DriveManager &driveManager_;
    int index_ = 0;
    bool isSelected_ = false;
    QLabel *name_ = nullptr;
    QLabel *model_ = nullptr;
    QWidget *trailing_ = nullptr;
    ChassisPositionChooser *chooser_ = nullptr;
    QVBoxLayout *body_ = nullptr;
    QPointer<DriveInfoSheet> sheet_;
};

class DriveListPanel : public QWidget, public DriveListPanelValues {
    Q_OBJECT
public:
    explicit DriveListPanel(DriveManager &driveManager, QWidget *parent = nullptr);

    // The cards in list order.
    QList<DriveCardView *> cards() const;
    DriveCardView *card(const QUuid &driveID) const { return cards_.value(driveID); }
    // The column of cards: it moves them on a spring when the order keys change.
    kit::SpringColumnLayout &column() const { return *columnLayout_; }
    void refresh();

private:
    DriveManager &driveManager_;
    QLabel *count_ = nullptr;
    QStackedWidget *body_ = nullptr;
    QWidget *column_ = nullptr;
    kit::SpringColumnLayout *columnLayout_ = nullptr;
    QHash<QUuid, DriveCardView *> cards_;
    QStringList orderKeys_;
};
