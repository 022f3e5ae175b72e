// What the main window calls of this folder (see ui/window_hooks.h).
// Drive tests: the predicates, the operations, the insert-tape answer and the test sheet.
#include "ui/window_hooks.h"

void installDriveTestHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager)
{
    Q_UNUSED(hooks);
    Q_UNUSED(driveManager);
    Q_UNUSED(logManager);
}
