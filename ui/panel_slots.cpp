/*
 * Each function builds one panel widget over the shared DriveManager and passes the given parent
 * to its constructor. The cartridge memory panel also receives the caller's MAMCardState, so its
 * card open flags live outside the panel and are shared with it.
 */
#include "panel_slots.h"

#include "ui/drive_list_panel.h"
#include "ui/mam_panel.h"
#include "ui/metric_panels.h"

QWidget *makeDriveListPanel(DriveManager &driveManager, QWidget *parent)
{
    return new DriveListPanel(driveManager, parent);
}

QWidget *makeTapeStatusBanner(DriveManager &driveManager, QWidget *parent)
{
    return new TapeStatusBanner(driveManager, parent);
}

QWidget *makeDriveMetricPanel(DriveManager &driveManager, QWidget *parent)
{
    return new DriveMetricPanel(driveManager, parent);
}

QWidget *makeTapeMetricPanel(DriveManager &driveManager, QWidget *parent)
{
    return new TapeMetricPanel(driveManager, parent);
}

QWidget *makeMAMDisclosurePanel(DriveManager &driveManager, MAMCardState &cards, QWidget *parent)
{
    return new MAMDisclosurePanel(driveManager, cards, parent);
}
