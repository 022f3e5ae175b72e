// The check and repair sheet: shows a CheckRepairController's phase, its
// results and the buttons of each phase. Opening it starts the consistency
// check; closing it leaves a running ltfsck run to finish on its own.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include "app/drive_manager.h"
#include "operations/check_repair_controller.h"

class QHBoxLayout;
class QMessageBox;
class QVBoxLayout;

class CardButton;

class CheckRepairSheet : public QDialog {
    Q_OBJECT
public:
    // Starts the consistency check at once unless `startCheck` is false
    // (tests that set the controller's state themselves).
    CheckRepairSheet(TapeDriveRef drive, int driveIndex, DriveManager &driveManager, QWidget *parent = nullptr,
                     bool startCheck = true);
    ~CheckRepairSheet() override;

    CheckRepairController *controller() const { return controller_; }
    // The open confirmation of a recovery, or the rollback confirmation.
    QMessageBox *recoveryConfirmation() const { return recoveryAlert_; }
    QDialog *rollbackConfirmation() const { return rollbackDialog_; }
    // Builds the content and the buttons for the controller's state anew.
    void rebuild();

private:
    QWidget *phaseContent();
    void fillButtons();
    QWidget *volumeInfoGrid(const LTFSCommandRunner::LtfsVolumeInfo &info);
    QWidget *generationTable();
    QWidget *availableActionsPanel();
    QWidget *centred(const QList<QWidget *> &items, int topGap);
    void askRecovery(bool deep);
    void askRollback();
    void presentFlags();
    // The selection moved: the rows change their look (animated) and the
    // action row follows; nothing else is built again.
    void showSelection();

    TapeDriveRef drive_;
    int driveIndex_;
    DriveManager &driveManager_;
    QPointer<CheckRepairController> controller_;
    QVBoxLayout *body_ = nullptr;
    QWidget *content_ = nullptr;
    QList<QPointer<CardButton>> generationRows_;
    QHBoxLayout *buttons_ = nullptr;
    QPointer<QMessageBox> recoveryAlert_;
    QPointer<QDialog> rollbackDialog_;
};
