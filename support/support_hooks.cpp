// What the main window calls of this folder (see ui/window_hooks.h).
// Support: the support request sheet.
#include "support/support_ticket_sheet.h"
#include "ui/window_hooks.h"

void installSupportHooks(WindowHooks &hooks, DriveManager &driveManager, LogManager &logManager)
{
    Q_UNUSED(driveManager);
    Q_UNUSED(logManager);
    hooks.supportSheet = [](const SheetRequest &r) -> QDialog * {
        return new SupportTicketSheet(r.driveManager, r.logManager, r.parent);
    };
}
