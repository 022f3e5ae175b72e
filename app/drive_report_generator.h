// The Markdown diagnostic report of one tape drive: identity, connection,
// LOG SENSE health with its TapeAlert flags, the cartridge and its memory, and
// the flagged issues on top. Also the report files and the number formats the
// report and the drive and tape panels share. Static operations only.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

class LogManager;
class TapeDrive;

class DriveReportGenerator {
public:
    DriveReportGenerator() = delete;

    // Why the report was made; its label is printed in the header.
    enum class Trigger : std::uint8_t {
        manual = 0,
        supportBundle = 1,
        runTest = 2,
        hostValidation = 3,
        fullWrite = 4,
        firmwareUpgrade = 5,
        scan = 6,
    };
    static QString label(Trigger trigger);  // "Manual", "Support Bundle", ..., "Scan"

    enum class IssueSeverity { critical, warning, info };
    static QString rawValue(IssueSeverity severity);  // "CRITICAL", "WARNING", "INFO"

    struct Issue {
        IssueSeverity severity = IssueSeverity::info;
        QString message;
        bool operator==(const Issue &) const = default;
    };

    // What the report says about the machine that wrote it. `current()` reads
    // the clock, the application's version, the running system and the host.
    struct Context {
        QDateTime generatedAt;     // printed in UTC
        QString shortVersion;      // "?" when unknown
        QString bundleVersion;     // "?" when unknown
        QString systemName;        // "Linux"
        QString systemVersion;     // the distribution's pretty name
        QString hostName;
        static Context current();
    };

    // The report text; every line ends with one line feed. Main thread: the
    // drive record is read there only. Never fails.
    static QString generate(const TapeDrive &drive, int driveIndex, Trigger trigger);
    static QString generate(const TapeDrive &drive, int driveIndex, Trigger trigger, const Context &context);

    // The flagged issues, in rule order. Reads the drive only.
    static QList<Issue> analyseIssues(const TapeDrive &drive);

    // ---- report files -------------------------------------------------------
    // <logs root>/DriveReports, created when missing; none when it cannot be.
    static std::optional<QString> reportsFolder();
    // Writes the text to <folder>/<serial>_<UTC stamp>.md through a temporary
    // file that replaces the target; the path, or none when it failed. Logs
    // nothing: the callers decide.
    static std::optional<QString> save(const QString &report, const QString &serialNumber);
    static std::optional<QString> save(const QString &report, const QString &serialNumber, const QDateTime &now);
    // The same, telling why a report was not kept: the file (or the folder
    // that could not be made) and the reason. A report is kept only when
    // every byte reached the file; a write that fails part-way (a full disk)
    // leaves the previous file of that name as it was.
    struct SavedReport {
        QString path;
        std::optional<QString> failure;
    };
    static SavedReport saveReport(const QString &report, const QString &serialNumber, const QDateTime &now);
    // The session log's entry for a save: "DriveReport: <file name>", or an
    // error naming the drive's serial number, followed by a trace line with
    // the file (or folder) and the reason.
    static void logSaved(LogManager &log, const SavedReport &saved, const QString &serialNumber);
    // "yyyy-MM-dd_HH-mm-ss" of the moment in UTC, whatever the local zone.
    static QString fileTimestamp(const QDateTime &moment);

    // ---- number formats (the same on every machine and locale) -------------
    // Decimal megabytes: "999 MB", "1.0 GB", "18.00 TB".
    static QString formatMegabytes(std::uint64_t megabytes);
    // Mebibyte counts with decimal thresholds: "999 MB", "500 GB", "1.0 TB".
    static QString formatMebibytes(std::uint64_t mebibytes);
    // Digits in groups of three separated by ",": "1,234,567".
    static QString formatCount(std::uint32_t count);
    static QString formatCount64(std::uint64_t count);
    // "23h", "514d 9h (12,345h total)".
    static QString formatPowerOnHours(std::uint32_t hours);
};

// The version texts of the running application: its version and build
// number, none when unknown.
std::optional<QString> applicationShortVersion();
std::optional<QString> applicationBuildNumber();
// The running system: its kernel's name ("Linux") and the distribution's
// pretty name ("Debian GNU/Linux 12 (bookworm)").
QString runningSystemName();
QString runningSystemVersion();
