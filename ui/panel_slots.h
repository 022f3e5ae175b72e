// The places of the drive and tape panels in the main window. Each function
// makes the panel for its place; until a panel is built, its place holds a
// plain placeholder named "slot.<Panel>" (the drive list's shows the drives
// as a plain list so a drive can be chosen). A panel replaces its
// placeholder by changing one line in ui/panel_slots.cpp.
//
// Panels read DriveManager and follow the selected drive themselves (the
// selection is DriveManager::selectedDriveIndex).
#pragma once

class DriveManager;
class QWidget;

// Whether the four cards of the cartridge memory panel are open; owned by the
// action panel so that open cards survive switching tabs.
struct MAMCardState {
    bool tapeOpen = false;
    bool mediaOpen = false;
    bool labelOpen = false;
    bool historyOpen = false;
};

QWidget *makeDriveListPanel(DriveManager &driveManager, QWidget *parent);
QWidget *makeTapeStatusBanner(DriveManager &driveManager, QWidget *parent);
QWidget *makeDriveMetricPanel(DriveManager &driveManager, QWidget *parent);
QWidget *makeTapeMetricPanel(DriveManager &driveManager, QWidget *parent);
QWidget *makeMAMDisclosurePanel(DriveManager &driveManager, MAMCardState &cards, QWidget *parent);
