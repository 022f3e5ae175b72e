// The cartridge memory panel at the bottom of the Tape tab: an "Expand all" /
// "Collapse all" link and four collapsible cards (capacity and status, media
// identity, label and ownership, drive history). `MAMGroup` is the
// collapsible card, also used by the drive information sheet. Whether a card
// is open belongs to its owner (the action panel, the sheet).
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "ui/panel_rows.h"
#include "ui/panel_slots.h"
#include "ui/panel_widgets.h"

class QLabel;
class QVBoxLayout;

namespace kit {
class ElidedLabel;
}

// Opens and closes with a fade and a move of its content from and to the
// top edge of the space under the header, which grows and shrinks with it.
class MAMGroup : public RoundedBox {
    Q_OBJECT
public:
    // `isExpanded` lives with the owner; `content` fills the open card.
    MAMGroup(const QString &title, bool &isExpanded, std::function<void(QVBoxLayout *)> content,
             QWidget *parent = nullptr);

    bool isExpanded() const { return isExpanded_; }
    // Flips the owner's flag (a click on the header does this).
    void toggle();
    // Shows the summary (while closed) and rebuilds the open content. With
    // a `contentKey` (a text that changes whenever the content does) the
    // open content is rebuilt only when the key differs from the last one.
    void refresh(const QString &summary, const QString &contentKey = QString());
    QString summary() const;
    // The box of the content, animated while the card opens or closes.
    kit::Reveal &reveal() const { return *reveal_; }

signals:
    void toggled();

private:
    bool &isExpanded_;
    std::function<void(QVBoxLayout *)> content_;
    QWidget *header_ = nullptr;
    QLabel *mark_ = nullptr;
    kit::ElidedLabel *summary_ = nullptr;
    QWidget *body_ = nullptr;
    QVBoxLayout *bodyLayout_ = nullptr;
    kit::Reveal *reveal_ = nullptr;
    std::optional<QString> builtKey_;
};

// A label (112 wide) and a value shortened in the middle when too long.
QWidget *mamRow(const PanelRow &row);

// Rows as one text, for `MAMGroup::refresh`'s content key; `more` is added
// for content beside the rows.
QString rowsContentKey(const PanelRows &rows, const QString &more = QString());

class MAMDisclosurePanel : public QWidget, public MAMDisclosurePanelRows {
    Q_OBJECT
public:
    MAMDisclosurePanel(DriveManager &driveManager, MAMCardState &cards, QWidget *parent = nullptr);

    bool allOpen() const;
    void toggleAll();
    MAMGroup &group(int index) const { return *groups_[index]; }
    QString linkText() const;
    void refresh();

private:
    TapeDriveRef drive() const { return driveManager_.selectedDrive(); }
    void fillTape(QVBoxLayout *layout);

    DriveManager &driveManager_;
    MAMCardState &cards_;
    QLabel *link_ = nullptr;
    QList<MAMGroup *> groups_;
};
