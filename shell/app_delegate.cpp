#include "app_delegate.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/crash_spool.h"
#include "app/drive_manager.h"
#include "platform/paths.h"

void AppDelegate::applicationDidFinishLaunching()
{
    CrashSpool::deliver(CrashSpool::defaultFolder(),
                        QString::fromStdString(korvane::platform::logsRoot()) + QStringLiteral("/CrashReports"));
}

bool AppDelegate::mustAskBeforeQuit() const
{
    return driveManager && driveManager->quitWarning();
}

bool AppDelegate::applicationShouldTerminate(QWidget *alertParent)
{
    if (!mustAskBeforeQuit())
        return true;
    QMessageBox alert(alertParent);
    alert.setIcon(QMessageBox::Warning);
    alert.setWindowTitle(QStringLiteral("KorvaneZentrel2"));
    alert.setText(QStringLiteral("Operation in Progress"));
    alert.setInformativeText(*driveManager->quitWarning());
    QPushButton *keepGoing = alert.addButton(QStringLiteral("Continue Operation"), QMessageBox::RejectRole);
    QPushButton *quitAnyway = alert.addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
    alert.setDefaultButton(keepGoing);
    alert.setEscapeButton(keepGoing);
    alert.exec();
    return alert.clickedButton() == quitAnyway;
}
