// The values behind the drive list, the drive cards and the two metric panels:
// the order of the drive list, the card indicators, the metric figures and
// verdicts, and a few row texts of the detail strips and the drive
// information sheet. Plain functions of one drive record, evaluated on the
// main thread while a view is drawn; no widgets, so every value is testable
// without a window. The views inherit these holders, so a value reads as a
// member of the view that shows it (`TapeMetricPanel::healthVerdict`).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "app/drive_manager.h"
#include "device/tape_drive.h"

// A colour as the views name it: a semantic role of the platform palette and
// an opacity that multiplies that colour's alpha. The views turn it into a
// QColor through the palette map.
struct PanelColor {
    enum class Role { primary, secondary, tertiary, separator, accent, blue, green, orange, red, yellow, purple };

    Role role = Role::primary;
    double opacity = 1.0;

    static PanelColor primary() { return {Role::primary}; }
    static PanelColor secondary(double opacity = 1.0) { return {Role::secondary, opacity}; }
    static PanelColor separator() { return {Role::separator}; }
    static PanelColor blue(double opacity = 1.0) { return {Role::blue, opacity}; }
    static PanelColor green() { return {Role::green}; }
    static PanelColor orange() { return {Role::orange}; }
    static PanelColor red() { return {Role::red}; }
    static PanelColor yellow() { return {Role::yellow}; }
    static PanelColor purple() { return {Role::purple}; }

    bool operator==(const PanelColor &) const = default;
};

// A badge: "Healthy" in green, "Attention" in orange or red.
struct Verdict {
    QString text;
    PanelColor color;

    bool operator==(const Verdict &) const = default;
};

// One drive of the list with its index in `DriveManager::drives`.
struct DriveEntry {
    int index = 0;
    TapeDriveRef drive;

    bool operator==(const DriveEntry &) const = default;
};

// Opens the strip of a metric card, switches it to another card, or closes it
// when the open card is tapped again.
template <typename Metric>
void toggleMetric(std::optional<Metric> &active, bool &showing, Metric metric)
{
    if (active == metric) {
        active.reset();
        showing = false;
    } else {
        active = metric;
        showing = true;
    }
}

// Whether a cartridge sits in the drive for the metric panels: loaded,
// mounted, seated (not ready) or needing a format.
bool tapeIsPresentForMetrics(const TapeStatus &status);

// The LOG SENSE native capacity (total, used) of the tape, when the total is
// not 0 and the used part fits in it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> healthCapacity(const TapeDrive &drive);

// Sum of two counters that sticks at the largest value instead of wrapping.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b);
// part * 100 / whole, rounded down, without overflow; none for a zero whole.
std::optional<std::uint64_t> percentOf(std::uint64_t part, std::uint64_t whole);

struct DriveListPanelValues {
    // Smaller ranks come first: top and left 0, unset and lone 1, lower and
    // right 2, slots 10 to 13, expansion slots 14 to 17.
    static int drivePositionSortRank(DrivePosition position);
    // The drives with their discovery indexes, by position rank and then index.
    static QList<DriveEntry> orderedDrives(const TapeDriveList &drives);
    // What the order depends on, one text per drive in discovery order:
    // position and chassis type ("top_desktop"). The cards move on the
    // spring when these change.
    static QStringList orderKeys(const TapeDriveList &drives);
};

struct DriveCardViewValues {
    // Colour of the status dot.
    static PanelColor tapeStatusColor(const TapeDrive &drive);
    // Whether the card shows its "Tape" section.
    static bool showsTapeDetails(const TapeDrive &drive);
    // Colour of the temperature, against the drive's limit when it has one.
    static PanelColor temperatureColor(std::optional<std::uint8_t> temperature, std::optional<std::uint8_t> limit);
    // Native capacity of the tape: LOG SENSE, else the cartridge memory.
    static std::optional<QString> mediaCapacitySummary(const TapeDrive &drive);
};

struct TapeMetricPanelValues {
    enum class MediaMetric { remaining, loads, motion, throughput, health };

    // "75%": the mounted volume, else the LOG SENSE capacity, else the
    // cartridge memory (held to 100).
    static std::optional<QString> remainingPercentText(const TapeDrive &drive);
    // The same share as a fraction (in steps of 0.01 from the cartridge memory).
    static std::optional<double> remainingFraction(const TapeDrive &drive);
    // Cartridge memory load count, else LOG SENSE.
    static std::optional<QString> loadCountText(const TapeDrive &drive);
    // Cartridge memory lifetime MB written, else LOG SENSE, as a data size.
    static std::optional<QString> lifeWrittenText(const TapeDrive &drive);
    // "Healthy" or "Attention" for a present cartridge; none otherwise.
    static std::optional<Verdict> healthVerdict(const TapeDrive &drive);
    static void toggle(std::optional<MediaMetric> &activeMetric, bool &showingDetails, MediaMetric metric)
    {
        toggleMetric(activeMetric, showingDetails, metric);
    }
};

struct MediaDetailStripValues {
    // LOG SENSE native capacity minus used, when the used part fits.
    static std::optional<QString> remainingSpaceText(const TapeDrive &drive);
    // "LTFS 2.4", "LTFS" or "-" from the cartridge memory's application.
    static QString applicationText(const TapeDrive &drive);
    // Orange for warnings, red for faults, otherwise primary.
    static PanelColor valueColor(const QString &value);
};

struct DriveMetricPanelValues {
    enum class DriveMetric { poh, loads, temp, powerCycles, cleaning, health };

    // "Clean now", "14 ops" or "-".
    static QString cleaningText(const TapeDrive &drive);
    // Red for a head element fault, orange for TapeAlert flags, else green;
    // none without health data.
    static std::optional<Verdict> healthVerdict(const TapeDrive &drive);
    static void toggle(std::optional<DriveMetric> &activeMetric, bool &showingDetail, DriveMetric metric)
    {
        toggleMetric(activeMetric, showingDetail, metric);
    }
};

struct DriveDetailStripValues {
    // "2h 30m", or "59m" below an hour.
    static QString durationText(std::uint64_t seconds);
};

struct DriveInfoSheetValues {
    // "15 Mar 2021" from "03152021"; any other text unchanged.
    static QString mfgDateText(const QString &text);
};
