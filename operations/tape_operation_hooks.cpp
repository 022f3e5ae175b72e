// What the main window calls of this folder (see ui/window_hooks.h).
// Tape operations and LTFS: the predicates, the operations, the format and check-and-repair sheets and the
// LTFS settings page.
#include "ui/window_hooks.h"

#include "operations/check_repair_sheet.h"
#include "operations/format_tape_sheet.h"
#include "operations/ltfs_settings_view.h"

// Each operation hook captures only a pointer to the drive manager, so driveManager must outlive
// every call of the hooks installed here.
void installTapeOperationHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager)
{
    // No hook installed here uses the log manager.
    Q_UNUSED(logManager);
    DriveManager *dm = &driveManager;
    hooks.canUnloadTape = [dm] { return dm->canUnloadTape(); };
    hooks.canUnmountTape = [dm] { return dm->canUnmountTape(); };
    hooks.canEjectTape = [dm] { return dm->canEjectTape(); };
    hooks.canFormatTape = [dm] { return dm->canFormatTape(); };
    hooks.canCheckRepairTape = [dm] { return dm->canCheckRepairTape(); };
    hooks.canRetrieveLog = [dm] { return dm->canRetrieveLog(); };
    hooks.loadTapeOnly = [dm] { return dm->loadTapeOnly(); };
    hooks.unloadTapeOnly = [dm] { return dm->unloadTapeOnly(); };
    hooks.mountSelectedTape = [dm] { return dm->mountSelectedTape(); };
    hooks.ejectTape = [dm] { return dm->ejectTape(); };
    hooks.confirmFormatOverwrite = [dm] { return dm->confirmFormatOverwrite(); };
    // An empty index is passed through as is. mountTape then falls back to the selected drive.
    hooks.retrieveLog = [dm](std::optional<int> index) { return dm->retrieveLog(index); };
    hooks.mountTape = [dm](std::optional<int> index) { return dm->mountTape(index); };
    // Each sheet call builds a new dialog from the request's drive, index, manager and parent and
    // returns it as a plain QDialog pointer.
    hooks.formatSheet = [](const SheetRequest &r) -> QDialog * {
        return new FormatTapeSheet(r.drive, r.driveIndex, r.driveManager, r.parent);
    };
    hooks.checkRepairSheet = [](const SheetRequest &r) -> QDialog * {
        return new CheckRepairSheet(r.drive, r.driveIndex, r.driveManager, r.parent);
    };
    // Each call builds a new settings view under the given parent.
    hooks.ltfsSettingsPage = [](QWidget *parent) -> QWidget * { return new LTFSSettingsView(parent); };
}
