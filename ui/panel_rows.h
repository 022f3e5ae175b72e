// The label-value rows and summaries of the drive card, the two detail
// strips, the cartridge memory panel and the drive information sheet, built
// from one drive record on every redraw. No widgets: the views lay these
// rows out, and the tests read them directly.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "ui/panel_values.h"

// One label-value row; no colour means the view's default for that row.
struct PanelRow {
    QString label;
    QString value;
    std::optional<PanelColor> color;

    bool operator==(const PanelRow &) const = default;
};
using PanelRows = QList<PanelRow>;

// "400.0 GB" below 1000 decimal gigabytes, else "1.50 TB".
QString volumeSizeText(std::int64_t bytes);

struct TapeStatusBannerValues {
    // "Tape Present - Ready for operation", "Mounted", ... (never a payload).
    static QString statusText(const TapeStatus &status);
    // The symbol's name: "arrow.up.circle.fill", "tray", ...
    static QString statusIcon(const TapeStatus &status);
    static PanelColor statusTint(const TapeStatus &status);
};

struct DriveCardRows {
    // Loaded, mounted, seated, needing a format or characterising.
    static bool tapePresent(const TapeDrive &drive);
    // "FW" and "S/N" (or "S/N" and "Lib S/N" when they differ).
    static PanelRows driveRows(const TapeDrive &drive);
    // "BAR" and "VOL", each when recorded.
    static PanelRows tapeRows(const TapeDrive &drive);
    // "TMP", "HUM", "POH", "W/R"; with a tape also "OPT" and "ERR".
    static PanelRows healthRows(const TapeDrive &drive);
    // "TYPE" WORM, shown after the alerts.
    static std::optional<PanelRow> wormRow(const TapeDrive &drive);
    // "MFR", "CSN", "CAP", "LDS", always.
    static PanelRows mediaRows(const TapeDrive &drive);
};

struct MediaDetailStripRows {
    // "None" or "2 flag(s)".
    static QString tapeAlertText(const DriveHealthData &health);
    // "0", "600 ℹ", "601 ⚠".
    static QString retriesText(std::uint64_t count);
    // "0", "10 ℹ", "11 ⚠".
    static QString permanentErrorsText(std::uint64_t count);
    static PanelRows rows(TapeMetricPanelValues::MediaMetric metric, const TapeDrive &drive);
};

struct DriveDetailStripRows {
    static PanelRows rows(DriveMetricPanelValues::DriveMetric metric, const TapeDrive &drive);
    // The sensor footnote of the temperature strip.
    static bool showsFootnote(DriveMetricPanelValues::DriveMetric metric, const TapeDrive &drive);
    // Red for a value that reports a fault, else primary.
    static PanelColor valueColor(const QString &value);
};

struct MAMDisclosurePanelRows {
    struct CapacityFigures {
        QString remaining;
        QString maximum;
        std::optional<double> fraction;  // may exceed 1; the bar holds it to its track

        bool operator==(const CapacityFigures &) const = default;
    };

    static QString tapeSummary(const TapeDrive &drive);
    static QString mediaSummary(const TapeDrive &drive);
    static QString labelSummary(const TapeDrive &drive);
    static CapacityFigures capacityFigures(const TapeDrive &drive);
    static PanelRows tapeRows(const TapeDrive &drive);
    static PanelRows mediaRows(const TapeDrive &drive);
    static PanelRows labelRows(const TapeDrive &drive);
    static PanelRows historyRows(const TapeDrive &drive);
};

struct DriveInfoSheetRows {
    // One line of the TapeAlert block: "• " and the label, red or orange.
    struct AlertLine {
        std::uint16_t id = 0;
        QString text;
        PanelColor color;

        bool operator==(const AlertLine &) const = default;
    };

    static QString identitySummary(const TapeDrive &drive);
    static QString usageSummary(const TapeDrive &drive);
    static QString cleaningSummary(const TapeDrive &drive);
    static QString errorsSummary(const TapeDrive &drive);
    static QString connectivitySummary(const TapeDrive &drive);
    static QString throughputSummary(const TapeDrive &drive);

    static PanelRows identityRows(const TapeDrive &drive);
    static PanelRows usageRows(const TapeDrive &drive);
    static PanelRows cleaningRows(const TapeDrive &drive);
    // Rows 1 to 10 of the Errors section; the TapeAlert block follows them.
    static PanelRows errorsRows(const TapeDrive &drive);
    // The active flags as lines; empty shows the row "TapeAlert" "None".
    static QList<AlertLine> tapeAlertLines(const TapeDrive &drive);
    static PanelRows connectivityRows(const TapeDrive &drive);
    static PanelRows throughputRows(const TapeDrive &drive);
};
