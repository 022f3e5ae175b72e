/*
 * Handles the application's launch and quit. At launch it delivers spooled crash reports into the
 * CrashReports folder under the logs root. Quitting asks the user only while the drive manager
 * reports a quit warning. quitQuestion builds the shared warning box, which askBeforeQuit shows
 * without blocking and answers through a callback, and which applicationShouldTerminate runs
 * modally and answers directly.
 */
#include "app_delegate.h"

#include <QMessageBox>
#include <QPushButton>
#include <memory>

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
    // With no drive manager there is nothing in progress to warn about, so quitting needs no
    // question.
    return driveManager && driveManager->quitWarning();
}

QMessageBox *AppDelegate::quitQuestion(QWidget *alertParent, QAbstractButton **quitAnyway) const
{
    auto *alert = new QMessageBox(alertParent);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("KorvaneZentrel2"));
    alert->setText(QStringLiteral("Operation in Progress"));
    // Dereferences the warning without a check, so this must only be called after
    // mustAskBeforeQuit returned true.
    alert->setInformativeText(*driveManager->quitWarning());
    QPushButton *keepGoing = alert->addButton(QStringLiteral("Continue Operation"), QMessageBox::RejectRole);
    *quitAnyway = alert->addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
    // Continue is both the default and the escape button, so Enter or Escape keeps the operation
    // running; only an explicit click on Quit Anyway quits.
    alert->setDefaultButton(keepGoing);
    alert->setEscapeButton(keepGoing);
    return alert;
}

QMessageBox *AppDelegate::askBeforeQuit(QWidget *alertParent, std::function<void(bool)> answer)
{
    if (!mustAskBeforeQuit()) {
        // With nothing to warn about, the answer is given at once and no box is created, so
        // callers must accept a null return.
        answer(true);
        return nullptr;
    }
    QAbstractButton *quitAnyway = nullptr;
    QMessageBox *alert = quitQuestion(alertParent, &quitAnyway);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // finished fires however the box closes; any button other than Quit Anyway counts as no. The
    // box is the connection's context, so the connection ends when the box is deleted on close.
    connect(alert, &QDialog::finished, alert,
            [alert, quitAnyway, answer = std::move(answer)] { answer(alert->clickedButton() == quitAnyway); });
    alert->open();
    return alert;
}

bool AppDelegate::applicationShouldTerminate(QWidget *alertParent)
{
    if (!mustAskBeforeQuit())
        return true;
    QAbstractButton *quitAnyway = nullptr;
    // Owned here and deleted on return, so unlike askBeforeQuit the box needs no delete-on-close.
    const std::unique_ptr<QMessageBox> alert(quitQuestion(alertParent, &quitAnyway));
    alert->exec();
    return alert->clickedButton() == quitAnyway;
}
