// What the main window calls of this folder (see ui/window_hooks.h).
// Drive tests: the predicates, the operations, the insert-tape answer and the test sheet.
#include "operations/drive_test_sheet.h"
#include "ui/window_hooks.h"

namespace {

// The run entry the sheet of a test starts.
HostValidationSheet::RunEntry runEntryFor(DriveTestMode mode)
{
    switch (mode) {
    case DriveTestMode::runTest:
        return [](DriveManager &m, bool partitioned, DriveIdentity drive) { return m.runRunTest(partitioned, drive); };
    case DriveTestMode::fullWrite:
        return [](DriveManager &m, bool partitioned, DriveIdentity drive) { return m.runFullWrite(partitioned, drive); };
    case DriveTestMode::headFaultSequence:
        return [](DriveManager &m, bool partitioned, DriveIdentity drive) {
            return m.runHeadFaultSequence(partitioned, drive);
        };
    case DriveTestMode::hostValidation: break;
    }
    return [](DriveManager &m, bool partitioned, DriveIdentity drive) { return m.runHostValidation(partitioned, drive); };
}

}  // namespace

void installDriveTestHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager)
{
    Q_UNUSED(logManager);
    DriveManager *dm = &driveManager;
    hooks.canRunDriveTest = [dm] { return dm->canRunDriveTest(); };
    hooks.canResetTDS = [dm] { return dm->canResetTDS(); };
    hooks.resetTDS = [dm] { return dm->confirmResetTDS(); };
    hooks.continueHostValidationAfterWipe = [dm] { return dm->continueHostValidationAfterWipe(); };
    hooks.continueRunTestAfterWipe = [dm] { return dm->continueRunTestAfterWipe(); };
    hooks.continueFullWriteAfterWipe = [dm] { return dm->continueFullWriteAfterWipe(); };
    hooks.cancelPartitionedHostValidation = [dm] { dm->cancelPartitionedHostValidation(); };
    hooks.cancelPartitionedRunTest = [dm] { dm->cancelPartitionedRunTest(); };
    hooks.cancelPartitionedFullWrite = [dm] { dm->cancelPartitionedFullWrite(); };
    hooks.answerInsertTapePrompt = [dm](bool answer) { dm->answerInsertTapePrompt(answer); };
    hooks.testSheet = [](const SheetRequest &r) -> QDialog * {
        if (!r.drive || !r.testMode)
            return nullptr;
        return new HostValidationSheet(r.drive, r.driveIndex, r.driveManager, *r.testMode, runEntryFor(*r.testMode),
                                       r.parent);
    };
}
