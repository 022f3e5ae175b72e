// The support bundle: the snapshot of the application taken on the main
// thread, the description files, and the builder that lays out the bundle
// folder in the temporary folder and zips it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "support/support_request.h"

class DriveManager;
class LogManager;

// What the builder needs of the application, captured on the main thread.
struct SupportBundleSnapshot {
    std::optional<QString> sessionLog;
    std::optional<QString> retrieveLog;
    std::optional<QString> hostValidation;
    std::optional<QString> runTest;
    std::optional<QString> fullWrite;
    std::optional<QString> firmwareUpgrade;
    std::optional<QString> crashReports;
    QStringList driveReports;
    QString appStateText;
    QString selectedDriveName;
    QString driveSerial;
    QString tapeStatusText;
    QString hostName;
    QString osVersion;
    QString appVersion;
    QString buildNumber;
};

// A ticked artefact that the bundle does not hold: its manifest entry
// ("RunTest"), its name for the user ("Run Test output") and why.
struct MissingArtefact {
    QString entry;
    QString displayName;
    QString reason;
    bool operator==(const MissingArtefact &) const = default;
};

struct SupportBundle {
    QString archiveURL;  // path of the finished ZIP
    QList<MissingArtefact> missingArtefacts;
};

// <logs root>/CrashReports; whether it exists is not looked at.
std::optional<QString> crashReportsDirectory();

// Main thread: a fresh drive report of every drive (saved in the report
// folder and logged), then the application's state.
SupportBundleSnapshot captureSupportSnapshot(DriveManager &driveManager, LogManager &logManager);

// ---- description files -----------------------------------------------------
struct SupportManifest {
    struct Environment {
        QString hostName;
        QString generatedAt;
        QString osVersion;
        QString appVersion;
        QString buildNumber;
        QString appState;
        QString selectedDriveName;
        QString driveSerial;
        QString tapeStatus;
    };
    Environment environment;
    QString requestedDestination;
    QStringList selectedArtifacts;
    QStringList automaticArtifacts;
    QStringList collectionWarnings;

    // Pretty-printed JSON, keys sorted at every level, slashes escaped.
    QByteArray encoded() const;
};

// The fixed automatic entries for a system report file name (none when the
// report could not be made: an empty name), then the reports.
QStringList automaticArtifacts(const QString &systemReportFileName, const QStringList &driveReports);
// support_context.txt: the summary for whoever opens the bundle.
QString supportContextText(const QStringList &selectedArtifacts, const SupportSubmissionRequest &request,
                           const SupportBundleSnapshot &snapshot, bool systemReportIncluded);

// ---- builder -----------------------------------------------------------------
// Removes what is at `to`, then copies `from` (a file, or a folder with
// everything in it) there; nothing happens when nothing is at `from`.
SupportStatus copyItemReplacing(const QString &from, const QString &to);

// Builds the bundle folder and its ZIP in <temp>/KorvaneZentrel2Support.
// Blocking: call off the main thread. `isCancelled` is asked at the three
// checks between the steps.
SupportOutcome<SupportBundle> buildSupportBundle(const SupportBundleSnapshot &snapshot,
                                                 const SupportSubmissionRequest &request,
                                                 const std::function<bool()> &isCancelled = {});

// SHA-256 of a file, read in pieces of 1 MiB, as 64 lowercase hex digits.
SupportOutcome<QString> fileSHA256Hex(const QString &path);
