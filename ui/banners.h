// The two banner stacks under the toolbar: the preflight banners (no drive
// found and why, ITDT or LTFS missing) and one firmware banner per drive
// with an update the user has not dismissed. Both take no room when they
// have nothing to show. The firmware banners never take the window: beyond a
// few rows they scroll within the height of those rows, so the drive list and
// the action panel keep their room with a banner for every drive.
#pragma once

#include <QList>
#include <QWidget>

#include "ui/window_hooks.h"

class QScrollArea;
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
    // Rows shown at once; more rows scroll within their height.
    static constexpr int kVisibleRows = 3;

    FirmwareBannerStack(DriveManager &driveManager, WindowHooks &hooks, QWidget *parent = nullptr);
    QList<kit::NoticeBox *> banners() const;
    void refresh();
    // The scroll area the rows sit in.
    QScrollArea &scrollArea() const { return *scroll_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Fits the scroll area to the first kVisibleRows rows.
    void fitHeight();

    DriveManager &driveManager_;
    WindowHooks &hooks_;
    QScrollArea *scroll_ = nullptr;
    QVBoxLayout *layout_ = nullptr;
    QStringList shown_;
    bool built_ = false;
};
