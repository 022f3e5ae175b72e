// The action card: the button tile of the action panel. An icon tile, a
// one-line title and a one-line subtitle, on a rounded card. Enabled cards
// can be pressed; active cards show a green spinner in place of the icon;
// the tint colours the icon and its tile. The card holds no state of its own
// beyond its model: the owner builds a new model on every refresh.
//
//   auto *card = new kit::ActionCard;
//   card->setModel({"Toolbar/Eject", "Eject Tape", "Unload cartridge from drive",
//                   kit::color(kit::SemanticColor::accent), canEject, ejecting, true,
//                   [] { startEject(); }});
//
// A click on an enabled card calls `action` once, on the main thread.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>

namespace kit {

class Spinner;

struct ActionCardModel {
    QString icon;      // an application image ("Toolbar/Eject") when isCustom, else a symbol name
    QString title;
    QString subtitle;
    QColor tint;
    bool isEnabled = false;
    bool isActive = false;
    bool isCustom = false;
    std::function<void()> action;
};

class ActionCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit ActionCard(QWidget *parent = nullptr);

    void setModel(ActionCardModel model);
    const ActionCardModel &model() const { return model_; }
    bool isActive() const { return model_.isActive; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ActionCardModel model_;
    bool shown_ = false;
    Spinner *spinner_ = nullptr;
};

}  // namespace kit
