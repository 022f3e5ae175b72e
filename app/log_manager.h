// The session log: visible entries for the log views, one plain-text file per
// launch in the logs root, and the system log. Lives for the whole process;
// entries are touched on the main thread only.
#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

enum class LogLevel { info, success, warning, error, debug };

// "INFO", "OK", "WARN", "ERROR", "DEBUG".
QString logLevelText(LogLevel level);

struct LogEntry {
    QUuid id;
    QDateTime timestamp;
    LogLevel level = LogLevel::info;
    QString message;  // with its "[category] " prefix when a category was given
};

class LogManager : public QObject {
    Q_OBJECT
public:
    // Everything the session start reads from the outside world; tests fix them.
    struct Environment {
        QString logsRoot;                   // default: the platform's logs root
        std::function<QDateTime()> clock;   // default: the current local time
        std::optional<QLocale> locale;      // time style of trace lines; default: the user's
        QString osReleasePath = QStringLiteral("/etc/os-release");
    };

    explicit LogManager(QObject *parent = nullptr);
    explicit LogManager(Environment environment, QObject *parent = nullptr);
    ~LogManager() override;

    const QList<LogEntry> &entries() const { return entries_; }
    // The session file; empty when it could not be created.
    const QString &logFilePath() const { return logFilePath_; }

    // One visible entry, one line of the session file and the system log.
    void log(const QString &message, LogLevel level = LogLevel::info,
             const std::optional<QString> &category = std::nullopt);
    // One SCSI trace line: session file and system log, never a visible entry.
    void scsi(const QString &message);
    // A tool's output in the trace: the title line, then one trace line per
    // line of the output (CRLF or LF ends; a final line end adds no empty
    // line), each with its control characters replaced.
    void scsiOutput(const QString &title, const QString &output);
    // Empties the visible entries; the session file stays as it is.
    void clear();
    // Counts the clears: a view that shows the first n entries knows they are
    // still the same entries while the generation is unchanged.
    int clearGeneration() const { return clearGeneration_; }

signals:
    void changed(const char *field);

private:
    void startSession();
    void writeLine(const QString &text);
    QDateTime now() const;

    Environment env_;
    QList<LogEntry> entries_;
    int clearGeneration_ = 0;
    int fd_ = -1;
    QString logFilePath_;
};

// The header block's operating-system line: the kernel's name, ": " and the
// distribution's PRETTY_NAME from an os-release file (else the kernel release).
QString operatingSystemLine(const QString &osReleasePath = QStringLiteral("/etc/os-release"));

// The locale's time of day with seconds and without a time zone ("7:14:41 AM"
// in a United States locale, "07:14:41" in a German one).
QString mediumTimeText(const QTime &time, const QLocale &locale);

// A date as "yyyy-MM-dd HH:mm:ss +0000" (UTC).
QString defaultDateDescription(const QDateTime &dateTime);

// Deletes what the logs root keeps longer than 30 days: old result folders,
// crash reports, check and repair entries and session files other than
// `currentLogFile`. Symbolic links are never followed: a link is removed as a
// link. Messages go to the system log only.
void pruneOldLogs(const QString &logsRoot, const QString &currentLogFile, const QDateTime &now);
