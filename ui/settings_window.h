// The settings window: one page, the LTFS installation.
#pragma once

#include <QWidget>

class LTFSSettingsView;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 520;
    static constexpr int kDefaultHeight = 380;

    explicit SettingsWindow(QWidget *parent = nullptr);
    LTFSSettingsView &ltfsSettings() const { return *ltfs_; }

    // Shows the window centred over `anchor` (the main window) when it was
    // closed; an open one keeps its place and comes to the front.
    void showOver(const QWidget *anchor);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    LTFSSettingsView *ltfs_ = nullptr;
};
