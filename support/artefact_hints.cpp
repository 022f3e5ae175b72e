#include "support/artefact_hints.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "app/drive_manager.h"
#include "app/log_manager.h"
#include "app/report_text.h"
#include "platform/paths.h"
#include "support/support_bundle.h"

namespace {

constexpr double kFreshness = 86400.0;  // a run 24 h old is too old

}  // namespace

const QList<SupportArtefact> &supportArtefacts()
{
    using S = SupportAttachmentSelection;
    using B = SupportBundleSnapshot;
    static const QList<SupportArtefact> list = {
        {"RetrieveLog", "Retrieve Log", &S::includeRetrieveLog, &DriveManager::retrieveLogResultsDir, &B::retrieveLog},
        {"HostValidation", "Host Validation", &S::includeHostValidation, &DriveManager::hostValidationResultsDir,
         &B::hostValidation},
        {"RunTest", "Run Test", &S::includeRunTest, &DriveManager::runTestResultsDir, &B::runTest},
        {"FullWrite", "Full Write", &S::includeFullWrite, &DriveManager::fullWriteResultsDir, &B::fullWrite},
        {"FirmwareUpgrade", "Firmware Upgrade", &S::includeFirmwareUpgrade, &DriveManager::firmwareUpgradeResultsDir,
         &B::firmwareUpgrade},
    };
    return list;
}

QString compactAgeText(double seconds)
{
    const qint64 s = qint64(seconds);
    if (s < 60)
        return QString::number(s) + u's';
    if (s < 3600)
        return QString::number(s / 60) + u'm';
    return QString::number(s / 3600) + u'h';
}

ArtefactHint artefactHint(const QString &n, const QString &category, const std::optional<QString> &serialNumber,
                          const QDateTime &now)
{
    if (!serialNumber || serialNumber->isEmpty())
        return {n + QStringLiteral(" — select a drive first."), false, {}};
    const QString folder = QString::fromStdString(korvane::platform::logsRoot()) + u'/' + category;
    if (!QFileInfo::exists(folder))
        return {n + QStringLiteral(" — no runs found. Run ") + n + QStringLiteral(" first to include."), false, {}};
    const QString prefix = serialNumber->toLower() + u'_';
    std::optional<QDateTime> newest;
    QString newestFolder;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (!entry.isDir() || !entry.fileName().toLower().startsWith(prefix))
            continue;
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid())
            continue;
        if (!newest || modified > *newest) {
            newest = modified;
            newestFolder = entry.absoluteFilePath();
        }
    }
    if (!newest)
        return {n + QStringLiteral(" — no runs found for this drive. Run ") + n + QStringLiteral(" first to include."),
                false, {}};
    const double age = std::max(0.0, double(newest->msecsTo(now)) / 1000.0);
    if (age >= kFreshness)
        return {n + QStringLiteral(" — last run >24h ago. Run ") + n + QStringLiteral(" first to include."), false,
                {}};
    return {QStringLiteral("Latest ") + n + QStringLiteral(" output (") + compactAgeText(age) + QStringLiteral(" ago)"),
            true, newestFolder};
}

std::optional<QString> artefactSource(const SupportArtefact &a, const DriveManager &dm, const QDateTime &now)
{
    const TapeDriveRef drive = dm.selectedDrive();
    const ArtefactHint hint = artefactHint({}, QLatin1String(a.category),
                                           drive ? std::optional<QString>(drive->serialNumber()) : std::nullopt, now);
    if (hint.available)
        return hint.runFolder;
    return (dm.*a.resultsDir)();
}

QStringList bundleEstimateSources(const SupportAttachmentSelection &s, const DriveManager &dm, const LogManager &log)
{
    QStringList sources;
    if (s.includeSessionLog && !log.logFilePath().isEmpty())
        sources << log.logFilePath();
    for (const SupportArtefact &a : supportArtefacts())
        if (s.*a.flag)
            if (const auto dir = artefactSource(a, dm))
                sources << *dir;
    if (s.includeCrashReports)
        if (const auto crash = crashReportsDirectory())
            sources << *crash;
    return sources;
}

qint64 itemByteCount(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return 0;
    if (!info.isDir())
        return info.size();
    qint64 total = 0;
    // Hidden files are not counted (and hidden folders not entered).
    QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo file = it.fileInfo();
        if (file.isFile() && !file.isHidden() && !file.absoluteFilePath().mid(path.size()).contains(QStringLiteral("/.")))
            total += file.size();
    }
    return total;
}

QString bundleSizeText(qint64 bytes)
{
    if (bytes < 1000 * 1000)
        return QString::number(std::max<qint64>(1, (bytes + 500) / 1000)) + QStringLiteral(" KB");
    if (bytes < 1000LL * 1000 * 1000)
        return fixedDecimal(double(bytes) / 1e6, 1) + QStringLiteral(" MB");
    return fixedDecimal(double(bytes) / 1e9, 2) + QStringLiteral(" GB");
}
