// What the main window calls of this folder (see ui/window_hooks.h).
// Drive tests: the predicates, the operations, the insert-tape answer and the test sheet.
#include "ui/window_hooks.h"

void installDriveTestHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager)
{
    Q_UNUSED(logManager);
    DriveManager *dm = &driveManager;
    hooks.canRunDriveTest = [dm] { return dm->canRunDriveTest(); };
    hooks.canResetTDS = [dm] { return dm->canResetTDS(); };
    hooks.resetTDS = [dm] { return dm->resetTDS(); };
    hooks.continueHostValidationAfterWipe = [dm] { return dm->continueHostValidationAfterWipe(); };
    hooks.continueRunTestAfterWipe = [dm] { return dm->continueRunTestAfterWipe(); };
    hooks.continueFullWriteAfterWipe = [dm] { return dm->continueFullWriteAfterWipe(); };
    hooks.cancelPartitionedHostValidation = [dm] { dm->cancelPartitionedHostValidation(); };
    hooks.cancelPartitionedRunTest = [dm] { dm->cancelPartitionedRunTest(); };
    hooks.cancelPartitionedFullWrite = [dm] { dm->cancelPartitionedFullWrite(); };
    hooks.answerInsertTapePrompt = [dm](bool answer) { dm->answerInsertTapePrompt(answer); };
}
