// What the main window calls of this folder (see ui/window_hooks.h).
// Firmware update: the predicate, the check, the download, the file picker, the banners and the upgrade sheet.
#include "ui/window_hooks.h"

void installFirmwareHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager)
{
    Q_UNUSED(hooks);
    Q_UNUSED(driveManager);
    Q_UNUSED(logManager);
}
