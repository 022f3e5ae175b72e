// The drive information sheet: everything known about one drive in six
// collapsible sections (Identity, Usage, Cleaning, Errors, Connectivity,
// Throughput). A window-modal sheet of the drive card; "Done", Return and
// Escape close it. It redraws when the drive changes and keeps its open
// sections; it closes with its card (a rescan makes new drive records).
#pragma once

#include <QDialog>

#include "ui/panel_rows.h"

class MAMGroup;
class QVBoxLayout;

// One label-value row: the label at least 140 wide, the value after it.
QWidget *infoRow(const QString &label, const QString &value, std::optional<PanelColor> color = std::nullopt);

class DriveInfoSheet : public QDialog, public DriveInfoSheetValues {
    Q_OBJECT
public:
    explicit DriveInfoSheet(TapeDriveRef drive, QWidget *parent = nullptr);

    const TapeDriveRef &drive() const { return drive_; }
    // The sections in order: Identity, Usage, Cleaning, Errors, Connectivity,
    // Throughput.
    MAMGroup &section(int index) const { return *sections_[index]; }
    void refresh();

private:
    TapeDriveRef drive_;
    bool identityOpen_ = true;
    bool usageOpen_ = true;
    bool cleaningOpen_ = false;
    bool errorsOpen_ = false;
    bool connectivityOpen_ = false;
    bool throughputOpen_ = false;
    QList<MAMGroup *> sections_;
};
