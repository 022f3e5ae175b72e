// The icon toolbar across the top of the main window: the banner image, the
// build badge with the About popover, and one icon button per main
// operation, each enabled by one DriveManager predicate and showing a spinner
// while its own operation runs on the selected drive.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <functional>

#include "ui/window_hooks.h"

class BoolFlag;
class QHBoxLayout;

namespace kit {
class ChangeWatcher;
class Spinner;
}

struct IconButtonModel {
    QString icon;    // application image when isCustom, else a symbol name
    QString label;   // caption and tooltip
    bool isEnabled = false;
    bool isActive = false;
    QColor tint;
    bool isCustom = true;
    std::function<void()> action;
};

// The twelve buttons, left to right, for the current DriveManager values.
QList<IconButtonModel> toolbarButtons(DriveManager &driveManager, WindowHooks &hooks, BoolFlag &showSupportSheet);

class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit IconButton(QWidget *parent = nullptr);
    void setModel(IconButtonModel model);
    const IconButtonModel &model() const { return model_; }
    QSize sizeHint() const override { return {56, 42 + 4 + 14}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    IconButtonModel model_;
    kit::Spinner *spinner_ = nullptr;
};

// The About popover: name, version, build, credit line and web link.
class AboutPopover : public QFrame {
    Q_OBJECT
public:
    explicit AboutPopover(QWidget *parent = nullptr);
};

// "Build: " value: the application's build number, "—" when there is none.
QString buildNumberText();

class IconToolbarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 75;

    IconToolbarView(DriveManager &driveManager, WindowHooks &hooks, BoolFlag &showSupportSheet,
                    QWidget *parent = nullptr);

    QList<IconButton *> buttons() const { return buttons_; }
    IconButton *button(const QString &label) const;
    QAbstractButton *badge() const { return badge_; }
    bool showAboutPopover() const { return about_ != nullptr; }
    void openAboutPopover();
    AboutPopover *aboutPopover() const { return about_; }
    // The Scan button's context menu actions.
    QList<QAction *> scanMenuActions() const { return scanMenu_; }

    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DriveManager &driveManager_;
    WindowHooks &hooks_;
    BoolFlag &showSupportSheet_;
    QList<IconButton *> buttons_;
    QAbstractButton *badge_ = nullptr;
    QPointer<AboutPopover> about_;
    QList<QAction *> scanMenu_;
};
