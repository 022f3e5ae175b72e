// The LTFS tools (ltfs, mkltfs, ltfsck) and the system programs around a
// mount, each run as one child process. Static and blocking: never call these
// on the main thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <utility>

#include "child_process.h"
#include "command_result.h"

class LTFSCommandRunner {
public:
    LTFSCommandRunner() = delete;

    // ---- bounded run ------------------------------------------------------
    static QStringList childEnvironment() { return ::childEnvironment(); }
    // Starts `program` (an absolute path, used as given) with `arguments`,
    // drains both streams while it runs and stops it (SIGTERM, grace, SIGKILL
    // of its process group) when `timeoutSeconds` pass.
    static CommandResult run(const QString &program, const QStringList &arguments,
                             double timeoutSeconds);

    // ---- installation lookup ---------------------------------------------
    struct Installation {
        QString path;
        QString version;
        bool operator==(const Installation &) const = default;
    };
    // The user default naming the chosen LTFS folder (empty: automatic).
    static constexpr const char *kBasePathKey = "LTFSBasePath";
    // The folder that holds ltfs, mkltfs and ltfsck, looked up anew each call.
    static QString ltfsBasePath();
    // The folder automatic detection picks, whatever the user default holds.
    static QString autoDetectedBasePath();
    static QList<Installation> detectInstallations();
    static QString ltfsVersion(const QString &executablePath);
    // Whether `folder` holds the three tools as executable files.
    static bool isCompleteInstallation(const QString &folder);

    // ---- mount, unmount and mount points -----------------------------------
    // The only folder mount points are made and removed below.
    static constexpr const char *kMountRoot = "/tmp/KorvaneZentrel2/mnt/";

    static CommandResult createMountPoint(const QString &path);
    // Starts ltfs in the foreground and waits until the mount table shows
    // `mountPoint`; ltfs keeps running and serving the volume afterwards.
    // `device` is the drive as the LTFS tools name it (the LTFS device number,
    // or "/dev/sgN" on a real host: see ltfsDeviceArgument); every call that
    // takes a number passes it on as that number's text.
    static CommandResult mount(const QString &mountPoint, const QString &device,
                               const QString &volumeName, const QString &serialNumber,
                               bool eject = false);
    static CommandResult mount(const QString &mountPoint, qint64 deviceIndex,
                               const QString &volumeName, const QString &serialNumber,
                               bool eject = false)
    {
        return mount(mountPoint, QString::number(deviceIndex), volumeName, serialNumber, eject);
    }
    // The argument list of a mount (the device and the volume name escaped
    // for the FUSE option list).
    static QStringList mountArguments(const QString &mountPoint, const QString &device,
                                      const QString &volumeName, bool eject);
    static QStringList mountArguments(const QString &mountPoint, qint64 deviceIndex,
                                      const QString &volumeName, bool eject)
    {
        return mountArguments(mountPoint, QString::number(deviceIndex), volumeName, eject);
    }
    // The mount path of an LTFS/FUSE mount: with `mountPoint` given, the
    // mount at exactly that folder; otherwise the first one whose path holds
    // `serialNumber`. An empty serial number never matches.
    static std::optional<QString> isMountVisible(const QString &serialNumber,
                                                 const QString &mountPoint = QString());
    static CommandResult unmount(const QString &mountPoint);
    static CommandResult removeMountPoint(const QString &path);
    static std::optional<QString> findExistingMount(const QString &serialNumber,
                                                    qint64 deviceIndex);

    // One line of the mount listing, in either shape "X on Y (opts)" or
    // "X on Y type T (opts)".
    struct MountEntry {
        QString source;
        QString path;
        QString type;  // empty in the first shape
        QString options;
        bool operator==(const MountEntry &) const = default;
    };
    static std::optional<MountEntry> parseMountLine(const QString &line);
    // Escapes commas and backslashes of a value inside a FUSE option list.
    static QString escapeFuseOptionValue(const QString &value);

    // ---- format and wipe -------------------------------------------------
    // Every non-empty line of both output streams reaches `onProgressLine` on
    // a reader thread while mkltfs runs.
    static CommandResult format(const QString &device, const QString &volumeName,
                                const QString &tapeSerial, bool force,
                                const LineCallback &onProgressLine = {});
    static CommandResult format(qint64 deviceIndex, const QString &volumeName,
                                const QString &tapeSerial, bool force,
                                const LineCallback &onProgressLine = {})
    {
        return format(QString::number(deviceIndex), volumeName, tapeSerial, force, onProgressLine);
    }
    static QStringList formatArguments(const QString &device, const QString &volumeName,
                                       const QString &tapeSerial, bool force);
    static QStringList formatArguments(qint64 deviceIndex, const QString &volumeName,
                                       const QString &tapeSerial, bool force)
    {
        return formatArguments(QString::number(deviceIndex), volumeName, tapeSerial, force);
    }
    static CommandResult wipe(const QString &device);
    static CommandResult wipe(qint64 deviceIndex) { return wipe(QString::number(deviceIndex)); }

    // ---- ltfsck ------------------------------------------------------------
    struct LtfsVolumeInfo {
        std::optional<QString> barcode;
        std::optional<QString> volumeUUID;
        std::optional<QString> formatTime;
        std::optional<std::int64_t> blockSize;
        std::optional<bool> compressionEnabled;
        std::optional<QString> indexPartitionID;
        std::optional<QString> dataPartitionID;
        std::optional<QString> mediumLabel;
        bool operator==(const LtfsVolumeInfo &) const = default;
    };
    struct ConsistencyCheckResult {
        CommandResult commandResult;
        std::optional<LtfsVolumeInfo> volumeInfo;
        bool isConsistent = false;
        QString combinedOutput;
    };
    struct RollbackPoint {
        QUuid id;
        qint64 generation = 0;
        QString dateTime;
        std::optional<QString> dateTimeUTC;
        qint64 selfPartition = 0;
        qint64 selfPosition = 0;
        std::optional<qint64> backPartition;
        std::optional<qint64> backPosition;
        bool isInitialIndex = false;
        std::optional<QString> commitMessage;
    };
    struct LtfsckListResult {
        std::optional<LtfsVolumeInfo> volumeInfo;
        QList<RollbackPoint> rollbackPoints;
        QString rawOutput;
        bool usedSalvage = false;
    };
    struct GenerationMatch {
        qint64 generation = 0;
        QString dateTime;
        qint64 selfPartition = 0;
        qint64 selfPosition = 0;
        std::optional<qint64> backPartition;
        std::optional<qint64> backPosition;
        bool isInitialIndex = false;
        bool operator==(const GenerationMatch &) const = default;
    };

    static ConsistencyCheckResult checkConsistency(const QString &device);
    // The listing: the "-l" run, and the salvage run when that one failed.
    static std::pair<CommandResult, LtfsckListResult> listRollbackPoints(const QString &device);
    // The listing's steps, for a caller that finds the device again before
    // the salvage run: the "-l" run; whether the salvage run may find what
    // that run did not (it failed or timed out, and not because the device
    // could not be opened: the salvage run would fail the same way); the
    // salvage run, after the "-l" run `listRun`. Each gives its command
    // result and the points parsed from its output.
    static std::pair<CommandResult, LtfsckListResult> listIndexGenerations(const QString &device);
    static bool salvageMayHelp(const CommandResult &listRun);
    static std::pair<CommandResult, LtfsckListResult> salvageRollbackPoints(const QString &device,
                                                                            const CommandResult &listRun);
    static CommandResult verifyGeneration(qint64 generation, const QString &device);
    static CommandResult rollback(qint64 generation, const QString &device, bool eraseHistory);
    static CommandResult deepRecovery(const QString &device);
    static CommandResult fullRecovery(const QString &device);
    static CommandResult runRecovery(const QString &device, const QString &flag,
                                     const char *logMessage);
    static ConsistencyCheckResult checkConsistency(qint64 deviceIndex)
    {
        return checkConsistency(QString::number(deviceIndex));
    }
    static std::pair<CommandResult, LtfsckListResult> listRollbackPoints(qint64 deviceIndex)
    {
        return listRollbackPoints(QString::number(deviceIndex));
    }
    static CommandResult verifyGeneration(qint64 generation, qint64 deviceIndex)
    {
        return verifyGeneration(generation, QString::number(deviceIndex));
    }
    static CommandResult rollback(qint64 generation, qint64 deviceIndex, bool eraseHistory)
    {
        return rollback(generation, QString::number(deviceIndex), eraseHistory);
    }
    static CommandResult deepRecovery(qint64 deviceIndex) { return deepRecovery(QString::number(deviceIndex)); }
    static CommandResult fullRecovery(qint64 deviceIndex) { return fullRecovery(QString::number(deviceIndex)); }

    static QString combinedOutput(const CommandResult &r);

    // ---- the tools' own messages -----------------------------------------
    // One message line of an LTFS tool: "LTFS16022I Volume is consistent."
    // The line begins with the message ID (LTFS, four or five digits, the
    // severity letter: I, W, E, D ...), or carries it after the prefixes the
    // tools put before it: a "* " bullet, a time stamp, the tool's name
    // ("ltfsck: ", "mkltfs[1234]: ") and the thread tag of the real tools
    // ("19d25d "), in that order. Anything else — a value the tools echo from
    // the tape (bar code, volume name), a generation listing, a commit
    // message, an indented line — is no message of the tool.
    struct ToolMessage {
        QString id;       // "LTFS16022I"
        QChar severity;   // 'I'
        QString text;     // what follows the ID, trimmed
        bool operator==(const ToolMessage &) const = default;
    };
    static QList<ToolMessage> toolMessages(const QString &output);
    // Whether one of the tool's message lines in `output` has the ID `id`.
    static bool hasMessage(const QString &output, const QString &id);
    // The words a message says itself: its text without the quoted values
    // ('/dev/sg3', "name") and without an echoed attribute value (the text
    // after " = "), which are the tape's or the user's, not the tool's.
    static QString ownWords(const ToolMessage &message);

    // Whether ltfsck's output says the volume is consistent: one of its
    // message lines is LTFS16022I (consistent) or LTFS16086I (consistent
    // after its repair) and none is LTFS16021E (inconsistent), whatever else
    // the run printed. Only such lines count, whatever the exit status (a
    // repair may end with 1) and also in the output of a run stopped at its
    // time limit; an ID elsewhere (a volume named "LTFS16022I") does not.
    static bool reportsConsistentVolume(const QString &output);
    // Whether a recovery run of ltfsck (deep or full) succeeded: one of the
    // tool's own message lines in `output` (the run's combined output) is
    // LTFS16086I (recovered) or LTFS16022I (consistent), whatever the exit
    // status and also when the run was stopped at its time limit; or the run
    // ended with 0 before its limit. An LTFS16021E line beside them names the
    // inconsistency the run found and repaired: it takes nothing away here,
    // unlike in the consistency check.
    static bool recoverySucceeded(const QString &output, const CommandResult &result);
    // When a failed run of an LTFS tool could not open the device (held by
    // another program, gone, no permission): the reason, as a sentence for
    // the user. Only the tool's own messages count (the IDs of the message
    // lines of its error output and their own words), never text read from
    // the tape such as a volume name or a commit message; a run that
    // succeeded gives none, as does any other failure, a damaged volume's
    // included.
    static std::optional<QString> deviceOpenFailure(const CommandResult &result);
    // Whether an LTFS tool's messages say that the tape holds no LTFS volume
    // (blank, or written by another program): the rule the mount and the
    // check and repair share. The IDs of its message lines and their own
    // words decide, never an echoed attribute ("Medium Label = not
    // formatted yet").
    static bool reportsUnformattedMedium(const QString &messages);
    static std::optional<LtfsVolumeInfo> parseVolumeInfo(const QString &text);
    static LtfsckListResult parseRollbackPoints(const QString &text, bool usedSalvage);
    static std::optional<GenerationMatch> parseGenerationLine(const QString &line);
    static std::optional<QString> valueAfterEquals(const QString &line);
    static std::optional<QString> colonValue(const QString &line);
};
