// The drive list: a "Drives" header with the number of drives, then one card
// per drive in chassis order (or a placeholder without drives). A click on a
// card selects its drive for the whole window. Each card shows the drive's
// name and model, a busy mark, the status dot or the details button, the
// chassis and position chooser, and its Drive, Tape, Health and Media rows.
// When a drive's position or chassis type changes, the cards move to their
// new places on a spring; a new selection alone moves nothing.
//
// A change redraws only what it touches: a drive's change its own card, a
// new selection the two cards concerned, a new scan's list the values that
// differ (the cards of the same drives are kept). Values a drive reports
// are cut with "…" to the card's width, never widening it.
#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>

#include "ui/drive_info_sheet.h"
#include "ui/panel_values.h"
#include "ui/panel_widgets.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class DriveCardView;

// The chips "Desktop" and "Rack" (or the fixed "Library") and the position
// menu of a card. Keeps no state: it shows the drive's chassis type and
// position and hands a choice to DriveManager. A redraw changes only what
// differs from what is shown.
class ChassisPositionChooser : public QWidget {
    Q_OBJECT
public:
    ChassisPositionChooser(TapeDriveRef drive, DriveManager &driveManager, QWidget *parent = nullptr);
    void setDrive(TapeDriveRef drive);
    void refresh();
    QComboBox &positionMenu() const { return *menu_; }
    // Whether the menu sits on a line of its own under the chips.
    bool menuBelow() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeMenu();

    TapeDriveRef drive_;
    DriveManager &driveManager_;
    QVBoxLayout *lines_ = nullptr;
    QHBoxLayout *row_ = nullptr;
    QWidget *chips_ = nullptr;
    std::optional<ChassisType> chipsType_;
    ElidingComboBox *menu_ = nullptr;
    QList<DrivePosition> menuPositions_;
};

class DriveCardView : public RoundedBox, public DriveCardViewValues {
    Q_OBJECT
public:
    DriveCardView(TapeDriveRef drive, DriveManager &driveManager, QWidget *parent = nullptr);

    const TapeDriveRef &drive() const { return drive_; }
    // Shows another record of the same drive (a new scan's) in the same
    // widgets; an open information sheet of the old record closes.
    void setDrive(TapeDriveRef drive);
    int index() const { return index_; }
    bool isSelected() const { return isSelected_; }
    // The drive's index and whether it is selected; redraws what they change.
    void setEntry(int index, bool isSelected);
    // The drive information sheet while it is open.
    DriveInfoSheet *driveInfoSheet() const { return sheet_; }
    bool showingDriveInfo() const { return sheet_ != nullptr; }
    void showDriveInfo();
    // Redraws the card from its drive now (otherwise once per turn of the
    // event loop after the drive changed).
    void refresh();
    // Redraws now when the drive changed since the last redraw.
    void flushPending()
    {
        if (pending_)
            refresh();
    }
    // How often the card redrew its content, and how many rows it made, since
    // it was built (tests).
    int refreshCount() const { return refreshes_; }
    int rowsMade() const;
    // Cards built in this process (tests).
    static int constructed();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void watchDrive();
    void refreshLook();
    void refreshTrailing();
    void refreshBody();

    TapeDriveRef drive_;
    DriveManager &driveManager_;
    int index_ = 0;
    bool isSelected_ = false;
    int refreshes_ = 0;
    bool pending_ = false;
    QMetaObject::Connection watch_;
    ElidingLabel *name_ = nullptr;
    ElidingLabel *model_ = nullptr;
    QLabel *busyLabel_ = nullptr;
    QWidget *spinner_ = nullptr;
    QWidget *detailsButton_ = nullptr;
    QWidget *dot_ = nullptr;
    ChassisPositionChooser *chooser_ = nullptr;
    std::unique_ptr<ReusedRows> rows_;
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
    // Brings everything up to date now: the list, the selection, the order
    // and the placeholder (otherwise once per turn of the event loop).
    void refresh();
    // Runs the redraws a change has asked for now, the cards' too (tests run
    // them without turning the event loop).
    void flushPending();
    // Whether some cards of the list are still to be built (a long list is
    // built a few cards per turn of the event loop).
    bool building() const { return building_; }

private:
    enum Change { listChanged = 1, selectionChanged = 2, orderChanged = 4, stateChanged = 8 };
    void schedule(int change);
    void flush();
    void rebuildList();
    void updateSelection();
    void updateOrder();
    void updatePlaceholder();

    DriveManager &driveManager_;
    QLabel *count_ = nullptr;
    QStackedWidget *body_ = nullptr;
    QWidget *placeholderIcon_ = nullptr;
    QWidget *placeholderSpinner_ = nullptr;
    QLabel *placeholderTitle_ = nullptr;
    QLabel *placeholderHint_ = nullptr;
    QWidget *column_ = nullptr;
    kit::SpringColumnLayout *columnLayout_ = nullptr;
    QHash<QUuid, DriveCardView *> cards_;
    QStringList orderKeys_;
    QList<QMetaObject::Connection> orderWatches_;
    TapeDriveList watchedDrives_;
    QTimer *flushTimer_ = nullptr;
    int pending_ = 0;
    bool building_ = false;
    bool buildingAll_ = false;
};
