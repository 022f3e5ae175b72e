#include "alert_host.h"

#include <QDialog>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

#include "ui/bool_flag.h"

AlertHost::AlertHost(DriveManager &driveManager, LogManager &logManager, WindowHooks &hooks,
                     BoolFlag &showSupportSheet, QWidget *window)
    : QObject(window)
    , driveManager_(driveManager)
    , window_(window)
    , presentations_(windowPresentations(driveManager, logManager, hooks, showSupportSheet))
{
    connect(&driveManager_, &DriveManager::changed, this, &AlertHost::schedule);
    connect(&showSupportSheet, &BoolFlag::changed, this, &AlertHost::schedule);
    schedule();
}

AlertHost::~AlertHost()
{
    if (alert_)
        delete alert_.data();
    if (sheet_)
        delete sheet_.data();
}

const Presentation *AlertHost::find(const QString &flag) const
{
    for (const Presentation &p : presentations_)
        if (p.flag == flag)
            return &p;
    return nullptr;
}

void AlertHost::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        if (scheduled_)
            sync();
    });
}

void AlertHost::sync()
{
    scheduled_ = false;
    syncSheet();
    syncAlert();
}

void AlertHost::closeSheet()
{
    QPointer<QDialog> dialog = sheet_;
    sheet_ = nullptr;
    sheetIndex_ = -1;
    if (dialog) {
        dialog->done(QDialog::Rejected);
        dialog->deleteLater();
    }
}

void AlertHost::closeAlert()
{
    QPointer<AlertDialog> dialog = alert_;
    alert_ = nullptr;
    alertIndex_ = -1;
    if (dialog) {
        dialog->hide();
        dialog->deleteLater();
    }
}

void AlertHost::syncSheet()
{
    if (sheetIndex_ >= 0 && !sheet_)
        sheetIndex_ = -1;
    if (sheet_) {
        const Presentation &p = presentations_[sheetIndex_];
        if (!p.isPresented()) {
            closeSheet();
        } else if (sheetTarget_.drive) {
            // The sheet belongs to one drive: it closes when that drive is gone
            // or, for a sheet of the selected drive, another drive is selected.
            const TapeDriveList &drives = driveManager_.drives();
            const int index = sheetTarget_.driveIndex;
            const bool same = index >= 0 && index < drives.size() && drives[index]->serialNumber() == sheetSerial_
                              && drives[index]->registryEntryID() == sheetEntry_;
            const bool selected = !sheetTarget_.followsSelection || driveManager_.selectedDriveIndex() == index;
            if (!same || !selected) {
                closeSheet();
                p.writeFalse();
            }
        }
    }
    if (sheet_)
        return;
    for (int i = 0; i < presentations_.size(); ++i) {
        const Presentation &p = presentations_[i];
        if (p.kind != Presentation::Kind::sheet || !p.isPresented())
            continue;
        const std::optional<Presentation::Target> target = p.target ? p.target() : std::nullopt;
        if (!target || !p.openSheet) {
            p.writeFalse();
            continue;
        }
        QDialog *dialog = p.openSheet(*target, window_);
        if (!dialog) {
            p.writeFalse();
            continue;
        }
        sheet_ = dialog;
        sheetIndex_ = i;
        sheetTarget_ = *target;
        sheetSerial_ = target->drive ? target->drive->serialNumber() : QString();
        sheetEntry_ = target->drive ? target->drive->registryEntryID() : 0;
        dialog->setWindowModality(Qt::WindowModal);
        bool hasCancel = false;
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            hasCancel = hasCancel || button->text() == QLatin1String("Cancel");
        if (!hasCancel) {
            auto *close = new QShortcut(QKeySequence::Close, dialog);
            connect(close, &QShortcut::activated, dialog, &QDialog::reject);
        }
        connect(dialog, &QDialog::finished, this, [this, dialog, i] {
            if (sheet_ != dialog)
                return;
            sheet_ = nullptr;
            sheetIndex_ = -1;
            dialog->deleteLater();
            presentations_[i].writeFalse();
            schedule();
        });
        dialog->open();
        return;
    }
}

namespace {

AlertIcon iconOf(const Presentation &p)
{
    if (p.icon)
        return p.icon();
    for (const AlertButton &b : p.buttons())
        if (b.role == AlertRole::destructive)
            return AlertIcon::warning;
    return AlertIcon::information;
}

}  // namespace

void AlertHost::syncAlert()
{
    if (alertIndex_ >= 0 && !alert_)
        alertIndex_ = -1;
    if (alert_) {
        const Presentation &p = presentations_[alertIndex_];
        if (!p.isPresented()) {
            closeAlert();
        } else {
            alert_->setContent(p.title(), p.message ? p.message() : QString(), p.buttons());
            alert_->setIcon(iconOf(p));
            return;
        }
    }
    for (int i = 0; i < presentations_.size(); ++i) {
        const Presentation &p = presentations_[i];
        if (p.kind != Presentation::Kind::alert || !p.isPresented())
            continue;
        QWidget *parent = sheet_ ? static_cast<QWidget *>(sheet_.data()) : window_;
        auto *dialog = new AlertDialog(parent);
        dialog->setContent(p.title(), p.message ? p.message() : QString(), p.buttons());
        dialog->setIcon(iconOf(p));
        alert_ = dialog;
        alertIndex_ = i;
        connect(dialog, &AlertDialog::buttonPressed, this, &AlertHost::pressed);
        dialog->open();
        return;
    }
}

void AlertHost::pressed(int index)
{
    if (!alert_ || alertIndex_ < 0)
        return;
    const QList<AlertButton> buttons = alert_->buttons();
    if (index < 0 || index >= buttons.size() || !buttons[index].action)
        return;
    const Presentation &p = presentations_[alertIndex_];
    buttons[index].action();
    // The window closes the alert after any button: its write of false.
    p.writeFalse();
    sync();
}
