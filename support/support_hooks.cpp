// What the main window calls of this folder (see ui/window_hooks.h).
// Support: the support request sheet.
#include "ui/window_hooks.h"

void installSupportHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager)
{
    Q_UNUSED(hooks);
    Q_UNUSED(driveManager);
    Q_UNUSED(logManager);
}
