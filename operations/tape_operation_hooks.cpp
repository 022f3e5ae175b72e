// What the main window calls of this folder (see ui/window_hooks.h).
// Tape operations and LTFS: the predicates, the operations and the format and check-and-repair sheets.
#include "ui/window_hooks.h"

void installTapeOperationHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager)
{
    Q_UNUSED(hooks);
    Q_UNUSED(driveManager);
    Q_UNUSED(logManager);
}
