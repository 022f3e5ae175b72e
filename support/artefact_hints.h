// What the support sheet says about the result-folder artefacts of the
// selected drive (is there a fresh run to include?) and how many bytes the
// selected artefacts hold before compression.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "support/support_bundle.h"
#include "support/support_request.h"

class DriveManager;
class LogManager;

// One result-folder artefact of the sheet.
struct SupportArtefact {
    const char *category;     // "RetrieveLog": the key and the folder name
    const char *displayName;  // "Retrieve Log"
    bool SupportAttachmentSelection::*flag;
    const std::optional<QString> &(DriveManager::*resultsDir)() const;
    std::optional<QString> SupportBundleSnapshot::*snapshotField;
};
// Retrieve Log, Host Validation, Run Test, Full Write, Firmware Upgrade.
const QList<SupportArtefact> &supportArtefacts();

struct ArtefactHint {
    QString text;
    bool available = false;
    QString runFolder;  // the fresh run it offers (when available)
};

// A run of the drive is a folder "<serial>_…" (any case) in the category's
// folder of the logs root; it counts when modified less than 24 h before `now`.
ArtefactHint artefactHint(const QString &displayName, const QString &category,
                          const std::optional<QString> &serialNumber,
                          const QDateTime &now = QDateTime::currentDateTimeUtc());
// The folder a selected artefact puts into the bundle: the selected drive's
// fresh run that the sheet offers, else the run the application remembers
// from this session (none when neither is there).
std::optional<QString> artefactSource(const SupportArtefact &artefact, const DriveManager &driveManager,
                                      const QDateTime &now = QDateTime::currentDateTimeUtc());
// "42s", "5m", "3h".
QString compactAgeText(double seconds);

// The files the selected artefacts would copy.
QStringList bundleEstimateSources(const SupportAttachmentSelection &selection, const DriveManager &driveManager,
                                  const LogManager &logManager);
// Bytes of a file, or of the visible regular files below a folder; 0 when
// nothing is there.
qint64 itemByteCount(const QString &path);
// "1.5 MB": kilobytes, megabytes or gigabytes, powers of 1000.
QString bundleSizeText(qint64 bytes);
