// The action panel: the selected drive's header, its tape status, the
// "Drive" and "Tape" tabs with the metric panels, the action cards that start
// almost every operation, and the cartridge memory panel. Without a selected
// drive it shows "Select a drive".
#pragma once

#include <QColor>
#include <QList>
#include <QScrollArea>

#include "ui/kit/action_card.h"
#include "ui/panel_slots.h"
#include "ui/window_hooks.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QAbstractButton;

struct HeaderColumn {
    QString label;
    QString value;
    QColor color;
};

// The header's columns for a drive: Drive, Firmware, S/N, [Lib S/N], Status, [Position].
QList<HeaderColumn> headerColumns(const TapeDrive &drive);
// "~12 hours" for LTO-8, "up to 24 hours" for LTO-5 or no generation.
QString fullWriteDurationText(const std::optional<LTOGeneration> &generation);

struct ActionCardSections {
    QList<kit::ActionCardModel> tape;            // Drive tab
    QList<kit::ActionCardModel> tests;           // Drive tab
    QList<kit::ActionCardModel> maintenance;     // Drive tab
    QList<kit::ActionCardModel> tapeOperations;  // Tape tab
};
// The cards for the selected drive and the current DriveManager values.
ActionCardSections actionCards(DriveManager &driveManager, WindowHooks &hooks);

class ContextualActionPanel : public QScrollArea {
    Q_OBJECT
public:
    ContextualActionPanel(DriveManager &driveManager, WindowHooks &hooks, QWidget *parent = nullptr);

    bool showingDriveTab() const { return showingDriveTab_; }
    void setShowingDriveTab(bool drive);
    MAMCardState &mamCards() { return mamCards_; }
    bool showsPlaceholder() const;
    QList<kit::ActionCard *> cards(const QString &section) const;
    void refresh();

private:
    struct Section {
        QWidget *widget = nullptr;
        QGridLayout *grid = nullptr;
        QList<kit::ActionCard *> cards;
    };
    Section makeSection(const QString &title, QWidget *parent);
    void fill(Section &section, const QList<kit::ActionCardModel> &models);
    void rebuildHeader();

    DriveManager &driveManager_;
    WindowHooks &hooks_;
    bool showingDriveTab_ = true;
    MAMCardState mamCards_;
    QWidget *placeholder_ = nullptr;
    QWidget *driveLayout_ = nullptr;
    QWidget *header_ = nullptr;
    QHBoxLayout *headerLayout_ = nullptr;
    QAbstractButton *driveTabButton_ = nullptr;
    QAbstractButton *tapeTabButton_ = nullptr;
    QWidget *driveTab_ = nullptr;
    QWidget *tapeTab_ = nullptr;
    Section tape_, tests_, maintenance_, tapeOperations_;
    QList<HeaderColumn> shownColumns_;
};
