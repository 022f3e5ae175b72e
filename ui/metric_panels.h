// The tape status banner and the two metric panels of the action panel. Each
// follows DriveManager's selected drive and redraws once per turn of the
// event loop after the drive or the selection changed.
//
// The "DRIVE" panel (Drive tab) sums up the drive's health in six cards and
// the "TAPE" panel (Tape tab) the cartridge in five; a click on a card opens
// its detail strip under the cards, a second click closes it, a click on
// another card switches the strip. The open strip stays when another drive
// is selected and closes when the panel's tab is left.
#pragma once

#include <QWidget>
#include <optional>

#include "ui/panel_rows.h"
#include "ui/panel_widgets.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// The header of a metric panel: the title and a rule filling the row.
QWidget *metricPanelHeader(const QString &title, QWidget *parent = nullptr);

class TapeStatusBanner : public QWidget, public TapeStatusBannerValues {
    Q_OBJECT
public:
    explicit TapeStatusBanner(DriveManager &driveManager, QWidget *parent = nullptr);
    QString text() const;
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DriveManager &driveManager_;
    QLabel *icon_ = nullptr;
    QLabel *text_ = nullptr;
    QColor tint_;
    std::optional<TapeStatus> shown_;
};

// What the two kinds of metric card share: a headline (a figure that
// shrinks to fit, down to a share of its size, and is cut with "…" when even
// that is too wide; or a badge), an upper-case caption and the 3 pt bar.
// A card that becomes active or inactive blends into its new look.
class MetricCardFace : public CardButton {
    Q_OBJECT
public:
    // The figure or the badge as shown.
    QString shownText() const;

protected:
    MetricCardFace(qreal figurePoints, qreal minimumScale, int verticalPadding, QWidget *parent);
    // Shows the badge, or else the figure ("-" when absent) in `figureColor`.
    void setHeadline(const std::optional<Verdict> &badge, const std::optional<QString> &value,
                     const QColor &figureColor);
    void setCaption(const QString &label);
    CapacityBar &bar() const { return *bar_; }

private:
    qreal figurePoints_;
    qreal minimumScale_;
    // The figure and the badge are both kept; one of them is shown.
    FittingLabel *figure_ = nullptr;
    QWidget *badge_ = nullptr;
    QLabel *badgeText_ = nullptr;
    RoundedBox *badgeBox_ = nullptr;
    QLabel *caption_ = nullptr;
    CapacityBar *bar_ = nullptr;
};

// One card of the tape panel.
class MetricCard : public MetricCardFace {
    Q_OBJECT
public:
    struct Model {
        std::optional<QString> value;
        QString label;
        std::optional<double> barFraction;
        PanelColor barColor;
        bool isActive = false;
        bool dimmed = false;
        std::optional<Verdict> badge;

        bool operator==(const Model &) const = default;
    };

    explicit MetricCard(QWidget *parent = nullptr) : MetricCardFace(20, 0.7, 10, parent) {}
    void setModel(const Model &model);
    const Model &model() const { return model_; }

private:
    Model model_;
    bool set_ = false;
};

// One card of the drive panel.
class DriveMetricCard : public MetricCardFace {
    Q_OBJECT
public:
    struct Model {
        std::optional<QString> value;
        QString label;
        bool isAlert = false;
        bool isActive = false;
        std::optional<Verdict> badge;

        bool operator==(const Model &) const = default;
    };

    explicit DriveMetricCard(QWidget *parent = nullptr) : MetricCardFace(18, 0.65, 8, parent) {}
    void setModel(const Model &model);
    const Model &model() const { return model_; }

private:
    Model model_;
    bool set_ = false;
};

// The grid of label-value cells under the metric cards. New values with
// the same labels change only the values shown.
class DetailStrip : public RoundedBox {
    Q_OBJECT
public:
    explicit DetailStrip(QWidget *parent = nullptr);
    // Footnote (may be empty), rows and how each value is coloured.
    void setRows(const QString &footnote, const PanelRows &rows, const std::function<PanelColor(const QString &)> &color,
                 int valueLines);
    const PanelRows &rows() const { return rows_; }
    int columnCount() const;

private:
    QVBoxLayout *layout_ = nullptr;
    QGridLayout *grid_ = nullptr;
    PanelRows rows_;
    QString footnote_;
    int valueLines_ = 0;
    bool built_ = false;
};

// The cartridge facts behind a tape card; values coloured by their warning
// and fault markers.
class MediaDetailStrip : public DetailStrip, public MediaDetailStripValues {
    Q_OBJECT
public:
    explicit MediaDetailStrip(QWidget *parent = nullptr) : DetailStrip(parent) {}
    void show(TapeMetricPanelValues::MediaMetric metric, const TapeDrive &drive);
};

// The LOG SENSE values behind a drive card; faults in red.
class DriveDetailStrip : public DetailStrip, public DriveDetailStripValues {
    Q_OBJECT
public:
    explicit DriveDetailStrip(QWidget *parent = nullptr) : DetailStrip(parent) {}
    void show(DriveMetricPanelValues::DriveMetric metric, const TapeDrive &drive);
};

class TapeMetricPanel : public QWidget, public TapeMetricPanelValues {
    Q_OBJECT
public:
    explicit TapeMetricPanel(DriveManager &driveManager, QWidget *parent = nullptr);

    const std::optional<MediaMetric> &activeMetric() const { return activeMetric_; }
    bool showingDetails() const { return showingDetails_; }
    using TapeMetricPanelValues::toggle;
    // The action of a card.
    void toggle(MediaMetric metric);
    MetricCard &card(MediaMetric metric) const { return *cards_[int(metric)]; }
    MediaDetailStrip &strip() const { return *strip_; }
    // The strip's box: open while the strip shows, animated between.
    kit::Reveal &stripArea() const { return *stripArea_; }
    void refresh();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    DriveManager &driveManager_;
    std::optional<MediaMetric> activeMetric_;
    bool showingDetails_ = false;
    QList<MetricCard *> cards_;
    kit::Reveal *stripArea_ = nullptr;
    MediaDetailStrip *strip_ = nullptr;
};

class DriveMetricPanel : public QWidget, public DriveMetricPanelValues {
    Q_OBJECT
public:
    explicit DriveMetricPanel(DriveManager &driveManager, QWidget *parent = nullptr);

    const std::optional<DriveMetric> &activeDriveMetric() const { return activeDriveMetric_; }
    bool showingDriveDetail() const { return showingDriveDetail_; }
    using DriveMetricPanelValues::toggle;
    void toggle(DriveMetric metric);
    DriveMetricCard &card(DriveMetric metric) const { return *cards_[int(metric)]; }
    DriveDetailStrip &strip() const { return *strip_; }
    kit::Reveal &stripArea() const { return *stripArea_; }
    void refresh();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    DriveManager &driveManager_;
    std::optional<DriveMetric> activeDriveMetric_;
    bool showingDriveDetail_ = false;
    QList<DriveMetricCard *> cards_;
    kit::Reveal *stripArea_ = nullptr;
    DriveDetailStrip *strip_ = nullptr;
};
