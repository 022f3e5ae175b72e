/*
 * Assembles the window's hooks from each folder's install function, then fills defaults for the
 * insert-tape answer and the firmware banner, which work through DriveManager state. It also
 * provides helpers that start operations as deferred tasks and check whether the app state belongs
 * to the selected drive.
 */
#include "window_hooks.h"

#include <QTimer>

void fillDefaultHooks(WindowHooks &hooks, DriveManager &dm)
{
    DriveManager *manager = &dm;
    if (!hooks.answerInsertTapePrompt)
        hooks.answerInsertTapePrompt = [manager](bool answer) {
            // The continuation is copied and cleared before it is called, so a new continuation
            // set during the call is not wiped out afterwards.
            const std::function<void(bool)> waiting = manager->insertTapeContinuation();
            manager->setInsertTapeContinuation({});
            if (waiting)
                waiting(answer);
        };
    if (!hooks.firmwareBannerDrives)
        hooks.firmwareBannerDrives = [manager] {
            QList<QPair<int, TapeDriveRef>> result;
            const TapeDriveList &drives = manager->drives();
            for (int i = 0; i < drives.size(); ++i) {
                const FirmwareCheckStatus &status = drives[i]->firmwareCheckStatus();
                if (status.kind != FirmwareCheckStatus::Kind::updateAvailable)
                    continue;
                // The key joins serial and latest version. For example, serial ABC with version
                // 1.2 gives ABC_1.2, the same form dismissFirmwareBanner stores.
                if (manager->dismissedFirmwareKeys().contains(drives[i]->serialNumber() + u'_' + status.latest))
                    continue;
                result.append({i, drives[i]});
            }
            return result;
        };
    if (!hooks.dismissFirmwareBanner)
        hooks.dismissFirmwareBanner = [manager](const QString &serial, const QString &version) {
            QSet<QString> keys = manager->dismissedFirmwareKeys();
            keys.insert(serial + u'_' + version);
            manager->setDismissedFirmwareKeys(keys);
        };
}

WindowHooks makeWindowHooks(DriveManager &driveManager, LogManager &logManager)
{
    WindowHooks hooks;
    installTapeOperationHooks(hooks, driveManager, logManager);
    installDriveTestHooks(hooks, driveManager, logManager);
    installFirmwareHooks(hooks, driveManager, logManager);
    installSupportHooks(hooks, driveManager, logManager);
    // Defaults run last, so they fill only the hooks the install functions left empty.
    fillDefaultHooks(hooks, driveManager);
    return hooks;
}

void startTask(const QObject &owner, Operation operation)
{
    if (!operation)
        return;
    // A timer with a context object drops its call when the context goes.
    QTimer::singleShot(0, &owner, [operation = std::move(operation)] { (void)operation(); });
}

bool runsOnSelectedDrive(const DriveManager &dm, std::initializer_list<AppState::Kind> kinds)
{
    const auto selected = dm.selectedDriveIndex();
    // Returns false when no drive is selected or when the state belongs to another drive.
    if (!selected || dm.state().driveIndex != *selected)
        return false;
    for (AppState::Kind kind : kinds)
        if (dm.state().kind == kind)
            return true;
    return false;
}

bool testRunsOnSelectedDrive(const DriveManager &dm, DriveTestMode mode)
{
    return runsOnSelectedDrive(dm, {AppState::Kind::runningTest}) && dm.activeTestMode() == mode;
}

void startLoadOrUnload(const QObject &owner, const WindowHooks &hooks)
{
    startTask(owner, [canUnload = hooks.canUnloadTape, unload = hooks.unloadTapeOnly,
                      load = hooks.loadTapeOnly]() -> QCoro::Task<> {
        // If canUnload holds but the unload hook is empty, load runs instead. With neither hook,
        // an already-finished task is returned.
        if (holds(canUnload) && unload)
            return unload();
        if (load)
            return load();
        return []() -> QCoro::Task<> { co_return; }();
    });
}
