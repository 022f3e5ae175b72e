// IBM ITDT and korvane-ltocheck runs, their output parsers and the display
// formatters of their values. Static and blocking: never call the runs on the
// main thread.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "child_process.h"
#include "command_result.h"
#include "device/mam_attributes.h"

// One tape drive of ITDT's device list.
struct ITDTScanResult {
    QString tapeID;
    QString serialNumber;
    QString productID;
    QString firmware;
    QString hbtlAddress;
    std::int64_t hbaIndex = 1;
    bool operator==(const ITDTScanResult &) const = default;
};

// The LTFS tools' device number an ITDT device name carries: "tape", an
// optional "+", then decimal digits only ("tape0", "tape12", "tape+7" is 7).
// None for a name without one ("tape", "tape+", "tape-1", "tape+-1",
// "tape 3", "tape0x1") or whose number does not fit an int: such a drive has
// no device number to hand to the LTFS tools.
std::optional<int> ltfsDeviceNumber(const QString &tapeID);

// One measured run of an ITDT throughput test.
struct ITDTThroughputRow {
    std::int64_t runNumber = 0;
    bool compressible = false;
    std::int64_t blockSizeKiB = 0;
    double dataSizeMB = 0;
    double elapsedSeconds = 0;
    double dataRateMBs = 0;
    bool operator==(const ITDTThroughputRow &) const = default;
};

class ITDTCommandRunner {
public:
    ITDTCommandRunner() = delete;

    using MAMAttributes = ::MAMAttributes;

    struct VPDFields {
        std::optional<QString> partNumber;
        std::optional<QString> mfgDate;
        std::optional<QString> ec;
        bool operator==(const VPDFields &) const = default;
    };

    struct FirmwareFileInfo {
        QString generation;
        QString version;
        QString interface;
        QString formFactor;
        QString filename;
        std::optional<QString> expectedProductID() const;
        // The product identifications of the drives the file fits: the
        // expected one and, for a full-height LTO-6, LTO-7 or LTO-8 file, the
        // "TD" form those drives report (ULTRIUM-TD8); empty without an
        // expected one.
        QStringList acceptedProductIDs() const;
        QString targetDescription() const;
        std::optional<QString> compatibilityWarning(const QString &driveProductID) const;
        bool operator==(const FirmwareFileInfo &) const = default;
    };

    static constexpr const char *kITDTPath = "/usr/local/bin/itdt-base/itdt";
    static constexpr const char *kLtocheckPath = "/usr/local/bin/itdt-base/korvane-ltocheck";
    // The ITDT program below the tool root.
    static QString programPath();

    // ---- ITDT runs -----------------------------------------------------------
    static CommandResult run(const QStringList &arguments, const QString &workingDirectory,
                             double timeoutSeconds);
    static QList<ITDTScanResult> scan();
    static QList<ITDTScanResult> parseScanOutput(const QString &text);
    // The drive tests' and the log retrieval's run; every output line of both
    // streams reaches `onOutputLine` on a reader thread while ITDT runs.
    static CommandResult runTest(const QString &command, const QString &device,
                                 const QString &resultsDirectory, const QStringList &arguments,
                                 double timeoutSeconds, const LineCallback &onOutputLine);
    // The same run in the argument order of the tape operations' log
    // retrieval (time-out before the extra arguments).
    static CommandResult runStreamingTest(const QString &subcommand, const QString &tapeID,
                                          const QString &resultsDir, double timeoutSeconds,
                                          const QStringList &extraArgs,
                                          const LineCallback &onOutputLine)
    {
        return runTest(subcommand, tapeID, resultsDir, extraArgs, timeoutSeconds, onOutputLine);
    }
    static CommandResult resetTDS(const QString &device, const QString &resultsDirectory = {});
    static CommandResult upgradeFirmware(const QString &device, const QString &firmwareFile,
                                         const QString &resultsDirectory,
                                         const LineCallback &onOutputLine);

    // ---- korvane-ltocheck ----------------------------------------------------
    static std::optional<QString> ltocheckURLBesideApp();
    static QString ltocheckURL();
    static VPDFields fetchVPDFields(qint64 driveIndex);
    static VPDFields fetchVPDFields(qint64 driveIndex, const std::optional<QString> &tool);
    static VPDFields parseVPDOutput(const QString &text);
    // korvane-ltocheck's own drive numbers by serial number, from the
    // "#n tapen - ... S/N:<serial>" lines of "korvane-ltocheck scan".
    static QHash<QString, qint64> ltocheckDriveNumbers();
    static QHash<QString, qint64> parseLtocheckScan(const QString &text);
    static std::optional<MAMAttributes> fetchMAMAttributes(qint64 driveIndex);
    static std::optional<MAMAttributes> fetchMAMAttributes(qint64 driveIndex, const QString &tool);
    static std::optional<QByteArray> readAttribute(quint16 id, qint64 driveIndex, const QString &tool);
    static std::optional<quint64> readUIntAttribute(quint16 id, qint64 driveIndex,
                                                    const QString &tool);
    static std::optional<QString> readStringAttribute(quint16 id, qint64 driveIndex,
                                                      const QString &tool);
    static std::optional<quint64> parseUIntAttribute(const QString &output);
    static std::optional<QString> parseStringAttribute(const QByteArray &output);

    // ---- formatters and result files ------------------------------------------
    static QString densityCodeName(std::uint8_t code);
    static QString capacityText(std::uint64_t mebibytes);
    static QString dataSizeText(std::uint64_t megabytes);

    // One row of ITDT's throughput table: exactly six columns, "#" and the
    // run number, the compression ("yes" in any case: compressible), the
    // block size in KiB, then data size, elapsed time and rate as C-locale
    // numbers. The live output handler and the row list read rows through it.
    static std::optional<ITDTThroughputRow> parseThroughputRow(const QString &line);
    static QList<ITDTThroughputRow> parseThroughputRows(const QString &text);
    static double averageDataRate(const QList<ITDTThroughputRow> &rows);
    static QString throughputSummary(const QList<ITDTThroughputRow> &rows,
                                     const QString &driveName);
    // Entries of `folder` ending in .dmp or .blz (any case), sorted by name.
    static QStringList resultFiles(const QString &folder);
    static QStringList blzFiles(const QString &folder);

    static std::optional<FirmwareFileInfo> parseFirmwareFileName(const QString &path);
    // Why the firmware file at `path` must not be flashed, as a sentence for
    // the user: its name does not tell which drive it is for or names no known
    // drive, the file cannot be read, its container fails the checks a drive
    // would fail it on, or the container holds another version than the name
    // says. None when the file can be flashed; whether it fits the drive at
    // hand is compatibilityWarning's answer.
    static std::optional<QString> firmwareFileProblem(const QString &path);
};

