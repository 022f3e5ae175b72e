// The format sheet: the user names the volume and the tape serial, sees
// what formatting destroys, confirms, and the format of this sheet's drive
// starts after the sheet has closed.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

#include "app/drive_manager.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QWidget;

namespace formatsheet {

constexpr int kNameLimit = 6;

// Characters as the user sees them (grapheme clusters).
int visibleLength(const QString &text);
bool isVolumeNameCharacter(char32_t c);
bool isVolumeNameValid(const QString &name);
std::optional<QString> volumeNameError(const QString &name);
bool isTapeSerialValid(const QString &serial);
// The defaults the sheet opens with.
QString defaultVolumeName(const TapeDrive &drive);
QString defaultTapeSerial(const TapeDrive &drive);

}  // namespace formatsheet

class FormatTapeSheet : public QDialog {
    Q_OBJECT
public:
    FormatTapeSheet(TapeDriveRef drive, int driveIndex, DriveManager &driveManager, QWidget *parent = nullptr);

    QString volumeName() const;
    QString tapeSerial() const;
    // The confirmation alert, while it is shown.
    QMessageBox *confirmation() const { return confirm_; }
    // "Format Tape…": asks for confirmation.
    void requestFormat();
    // The alert's destructive button: closes the sheet, then formats.
    void confirmFormat();

private:
    void refresh();

    TapeDriveRef drive_;
    int driveIndex_;
    DriveManager &driveManager_;
    QLineEdit *volumeName_ = nullptr;
    QLineEdit *tapeSerial_ = nullptr;
    QLabel *volumeCounter_ = nullptr;
    QLabel *volumeMessage_ = nullptr;
    QLabel *serialCounter_ = nullptr;
    QLabel *serialMessage_ = nullptr;
    QWidget *ltfsWarning_ = nullptr;
    QLabel *ltfsWarningText_ = nullptr;
    QPushButton *formatButton_ = nullptr;
    QMessageBox *confirm_ = nullptr;
};
