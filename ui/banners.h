// The two banner stacks under the toolbar: the preflight banners (no drive
// found and why, ITDT or LTFS missing) and one firmware banner per drive
// with an update the user has not dismissed. Both take no room when they
// have nothing to show.
#pragma once

#include <QList>
#include <QWidget>

#include "ui/window_hooks.h"

class QVBoxLayout;

namespace kit {
class NoticeBox;
}

struct PreflightBanner {
    QString icon;
    QColor color;
    QString message;
};

// The preflight banners that apply now, in order.
QList<PreflightBanner> preflightBanners(const DriveManager &driveManager);
// "Firmware update for Drive1 (3): B9P0 → B9Q1"
QString firmwareBannerText(const TapeDrive &drive, int index);

class PreflightBannerStack : public QWidget {
    Q_OBJECT
public:
    explicit PreflightBannerStack(DriveManager &driveManager, QWidget *parent = nullptr);
    QList<kit::NoticeBox *> banners() const;
    void refresh();

private:
    DriveManager &driveManager_;
    QVBoxLayout *layout_ = nullptr;
    QList<PreflightBanner> shown_;
    bool first_ = true;
};

class FirmwareBannerStack : public QWidget {
    Q_OBJECT
public:
    FirmwareBannerStack(DriveManager &driveManager, WindowHooks &hooks, QWidget *parent = nullptr);
    QList<kit::NoticeBox *> banners() const;
    void refresh();

private:
    DriveManager &driveManager_;
    WindowHooks &hooks_;
    QVBoxLayout *layout_ = nullptr;
    QStringList shown_;
    bool built_ = false;
};
