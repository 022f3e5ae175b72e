// The settings window: one page, the LTFS installation, made by the hook that
// operations/ fills in (WindowHooks::ltfsSettingsPage); without it the
// window shows no page.
#pragma once

#include <QWidget>
#include <functional>

class LTFSSettingsView;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 520;
    static constexpr int kDefaultHeight = 380;

    explicit SettingsWindow(const std::function<QWidget *(QWidget *parent)> &ltfsPage = {}, QWidget *parent = nullptr);
    // The LTFS installation page of a window made with it; defined beside
    // the page (operations/ltfs_settings_view.cpp).
    LTFSSettingsView &ltfsSettings() const;

    // Shows the window centred over `anchor` (the main window) when it was
    // closed; an open one keeps its place and comes to the front.
    void showOver(const QWidget *anchor);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *ltfs_ = nullptr;
};
