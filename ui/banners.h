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
class QTimer;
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

// A banner stays while its drive has the update: a new scan's record of the
// drive or a new place in the list only changes its text. New banners are
// made a few per turn of the event loop, so a chassis full of updates never
// holds the window up.
class FirmwareBannerStack : public QWidget {
    Q_OBJECT
public:
    // Rows shown at once; more rows scroll within their height.
    static constexpr int kVisibleRows = 3;

    FirmwareBannerStack(DriveManager &driveManager, WindowHooks &hooks, QWidget *parent = nullptr);
    // The banners in list order.
    QList<kit::NoticeBox *> banners() const;
    // Brings every banner up to date now.
    void refresh();
    // Whether some banners are still to be made or to take their new text.
    bool building() const { return building_; }
    // Banners made since the stack was built (tests).
    int made() const { return made_; }
    // The scroll area the rows sit in.
    QScrollArea &scrollArea() const { return *scroll_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Banner {
        QString key;
        kit::NoticeBox *box = nullptr;
        QWidget *rule = nullptr;
        int index = 0;
        QString latest;
    };
    void update(bool spread);
    Banner makeBanner(const QString &key, const TapeDrive &drive, const QString &text);
    const Banner *banner(const QString &key) const;
    // Fits the scroll area to the first kVisibleRows rows.
    void fitHeight();

    DriveManager &driveManager_;
    WindowHooks &hooks_;
    QScrollArea *scroll_ = nullptr;
    QVBoxLayout *layout_ = nullptr;
    QList<Banner> shown_;
    // Banners the drives call for, made or still to be made.
    int wanted_ = 0;
    QTimer *continueTimer_ = nullptr;
    bool building_ = false;
    int made_ = 0;
};
