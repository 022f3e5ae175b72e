/*
 * Gathers the material of a support bundle and packs it into one ZIP. captureSupportSnapshot first
 * records the drive reports it saves, the log and artefact paths and the app and drive state in a
 * SupportBundleSnapshot. buildSupportBundle then copies the selected artefacts and drive reports
 * into a fresh staging folder under the temporary directory, adds the system report and network
 * state, writes a context text and a JSON manifest, and zips the bundle root next to the staging
 * folder. A selected item that cannot be taken is returned as missing and noted in the manifest's
 * warnings instead of failing the build; fileSHA256Hex hashes a finished file such as the ZIP.
 */
#include "support/support_bundle.h"

#include <sodium.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <filesystem>
#include <system_error>

#include "app/drive_manager.h"
#include "app/drive_report_generator.h"
#include "app/firmware_manifest_service.h"
#include "app/folders.h"
#include "app/log_manager.h"
#include "app/report_text.h"
#include "device/tape_drive.h"
#include "platform/paths.h"
#include "platform/zip_folder.h"
#include "support/artefact_hints.h"
#include "support/system_collection.h"

namespace fs = std::filesystem;

namespace {

// The path goes through QFile::encodeName so std::filesystem sees the same bytes Qt would hand to
// the system.
fs::path fsPath(const QString &path) { return fs::path(QFile::encodeName(path).toStdString()); }

// Turns a filesystem error into a platform error of the form "path: message".
SupportSubmissionError fileError(const QString &path, const std::error_code &ec)
{
    return SupportSubmissionError::platformError(path + QStringLiteral(": ") + QString::fromLocal8Bit(ec.message().c_str()));
}

// create_directories reports no error for a folder that already exists, so the is_directory check
// is what catches a file at the path; that case is reported as not_a_directory.
SupportStatus makeFolder(const QString &path)
{
    std::error_code ec;
    fs::create_directories(fsPath(path), ec);
    if (ec || !fs::is_directory(fsPath(path)))
        return fileError(path, ec ? ec : std::make_error_code(std::errc::not_a_directory));
    return SupportNothing{};
}

// symlink_status does not follow links, so a link counts as present even when its target is gone;
// a status that cannot be read counts as absent.
bool exists(const QString &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(fsPath(path), ec));
}

// A run folder that holds no file at any depth (a run that was stopped
// before it wrote one): folders alone are no output. A folder that cannot
// be read counts as holding something, so the copy says what is wrong.
bool holdsNoFile(const QString &folder)
{
    // A path that is not a real folder, including a link to one, does not count as empty here.
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(fsPath(folder), ec)))
        return false;
    fs::recursive_directory_iterator it(fsPath(folder), ec);
    if (ec)
        return false;
    while (it != fs::recursive_directory_iterator()) {
        // The iterator does not enter linked folders, and any link or non-folder entry ends the
        // walk with false. Example: run/a/b with nothing else gives true; run/a/out.log gives
        // false.
        if (it->is_symlink(ec) || !it->is_directory(ec) || ec)
            return false;
        it.increment(ec);
        if (ec)
            return false;
    }
    return true;
}

QJsonArray jsonArray(const QStringList &list)
{
    QJsonArray array;
    for (const QString &s : list)
        array.append(s);
    return array;
}

// automaticArtifacts lists each of these names under System/NetworkState in every manifest.
const char *const kNetworkStateFiles[] = {
    "sysctl_all.txt", "sysctl_focus.txt", "ifconfig.txt", "netstat_rn.txt", "route_default.txt",
    "networksetup_hardwareports.txt", "networksetup_services.txt", "scutil_nwi.txt", "mount.txt",
};

}  // namespace

// Always returns a path, under the platform's logs root; whether it exists is checked when the
// bundle is built.
std::optional<QString> crashReportsDirectory()
{
    return QString::fromStdString(korvane::platform::logsRoot()) + QStringLiteral("/CrashReports");
}

SupportBundleSnapshot captureSupportSnapshot(DriveManager &driveManager, LogManager &logManager)
{
    SupportBundleSnapshot s;
    const TapeDriveList drives = driveManager.drives();
    // One report per drive is generated with the drive's index in the list, then saved and logged;
    // a report whose save failed is logged but left out of driveReports.
    for (int index = 0; index < drives.size(); ++index) {
        const TapeDrive &drive = *drives[index];
        const QString report = DriveReportGenerator::generate(drive, index, DriveReportGenerator::Trigger::supportBundle);
        const auto saved =
            DriveReportGenerator::saveReport(report, drive.serialNumber(), QDateTime::currentDateTimeUtc());
        DriveReportGenerator::logSaved(logManager, saved, drive.serialNumber());
        if (!saved.failure)
            s.driveReports << saved.path;
    }
    // An empty log path leaves sessionLog unset, which buildSupportBundle reports as "no session
    // log file" when the log is ticked.
    if (!logManager.logFilePath().isEmpty())
        s.sessionLog = logManager.logFilePath();
    // The run the sheet offered for the selected drive, which may be older
    // than this session; else the one this session remembers.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each artefact entry names, as a pointer to member, the snapshot field that receives its
    // source path.
    for (const SupportArtefact &a : supportArtefacts())
        s.*a.snapshotField = artefactSource(a, driveManager, now);
    s.crashReports = crashReportsDirectory();
    s.appStateText = driveManager.state().statusText();
    // With no drive selected, the name, serial and tape status get placeholders instead of staying
    // empty.
    const TapeDriveRef selected = driveManager.selectedDrive();
    s.selectedDriveName = selected ? selected->modelName() : QStringLiteral("None");
    s.driveSerial = selected ? selected->serialNumber() : QStringLiteral("Unknown");
    s.tapeStatusText = selected ? selected->tapeStatus().displayText() : QStringLiteral("Unknown");
    s.hostName = QSysInfo::machineHostName();
    s.osVersion = runningSystemVersion();
    s.appVersion = applicationShortVersion().value_or(QStringLiteral("Unknown"));
    s.buildNumber = applicationBuildNumber().value_or(QStringLiteral("Unknown"));
    return s;
}

// The environment fields sit in their own object under "environment", and each list becomes an
// array of strings.
QByteArray SupportManifest::encoded() const
{
    const QJsonObject env{
        {QStringLiteral("hostName"), environment.hostName},
        {QStringLiteral("generatedAt"), environment.generatedAt},
        {QStringLiteral("osVersion"), environment.osVersion},
        {QStringLiteral("appVersion"), environment.appVersion},
        {QStringLiteral("buildNumber"), environment.buildNumber},
        {QStringLiteral("appState"), environment.appState},
        {QStringLiteral("selectedDriveName"), environment.selectedDriveName},
        {QStringLiteral("driveSerial"), environment.driveSerial},
        {QStringLiteral("tapeStatus"), environment.tapeStatus},
    };
    const QJsonObject root{
        {QStringLiteral("environment"), env},
        {QStringLiteral("requestedDestination"), requestedDestination},
        {QStringLiteral("selectedArtifacts"), jsonArray(selectedArtifacts)},
        {QStringLiteral("automaticArtifacts"), jsonArray(automaticArtifacts)},
        {QStringLiteral("collectionWarnings"), jsonArray(collectionWarnings)},
    };
    // QJsonObject keeps its keys sorted. A "/" only ever stands inside a
    // string in JSON text, so every one of them is escaped as "\/".
    QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // Example: "System/NetworkState/mount.txt" is written as "System\/NetworkState\/mount.txt",
    // which a JSON reader decodes back to the same text.
    json.replace('/', QByteArrayLiteral("\\/"));
    return json;
}

// Entries are paths relative to the bundle root: the system report first, and only when one was
// made, then each network state file, then each drive report by its file name, so
// "/some/folder/report.txt" becomes "DriveReports/report.txt".
QStringList automaticArtifacts(const QString &systemReportFileName, const QStringList &driveReports)
{
    QStringList list;
    if (!systemReportFileName.isEmpty())
        list << QStringLiteral("System/") + systemReportFileName;
    for (const char *file : kNetworkStateFiles)
        list << QStringLiteral("System/NetworkState/") + QLatin1String(file);
    for (const QString &report : driveReports)
        list << QStringLiteral("DriveReports/") + QFileInfo(report).fileName();
    return list;
}

QString supportContextText(const QStringList &selectedArtifacts, const SupportSubmissionRequest &request,
                           const SupportBundleSnapshot &snapshot, bool systemReportIncluded)
{
    // Labels are padded with spaces to 16 characters so the values line up; a label already longer
    // stays as it is and is not cut.
    const auto label = [](const QString &text) { return text.leftJustified(16, u' '); };
    QStringList lines{
        QStringLiteral("KorvaneZentrel2 Support Bundle"),
        label(QStringLiteral("Generated:")) + isoTimestamp(QDateTime::currentDateTimeUtc()),
        label(QStringLiteral("Host:")) + snapshot.hostName,
        label(QStringLiteral("App version:")) + snapshot.appVersion + QStringLiteral(" (") + snapshot.buildNumber + u')',
        label(runningSystemName() + u':') + snapshot.osVersion,
        label(QStringLiteral("App state:")) + snapshot.appStateText,
        label(QStringLiteral("Selected drive:")) + snapshot.selectedDriveName,
        label(QStringLiteral("Drive serial:")) + snapshot.driveSerial,
        label(QStringLiteral("Tape status:")) + snapshot.tapeStatusText,
        QString(),
        QStringLiteral("Requester description:"),
        request.descriptionText,
        QString(),
        QStringLiteral("Selected artefacts:"),
    };
    // "- None" is written when nothing was taken; a ticked artefact that was missing is not listed
    // here.
    if (selectedArtifacts.isEmpty())
        lines << QStringLiteral("- None");
    for (const QString &entry : selectedArtifacts)
        lines << QStringLiteral("- ") + entry;
    lines << QString() << QStringLiteral("Automatically included:");
    if (systemReportIncluded)
        lines << QStringLiteral("- Full System Information report (.spx)");
    // These two lines are written every time, whatever the network collection returned.
    lines << QStringLiteral("- Network state snapshots (ifconfig, netstat, route, networksetup, scutil, sysctl)")
          << QStringLiteral("- Support manifest JSON");
    // The lines are joined with newlines, and the text ends with one.
    return lines.join(u'\n') + u'\n';
}

// A missing source is not an error: nothing is copied and success is returned, so callers test
// existence themselves where absence matters.
SupportStatus copyItemReplacing(const QString &from, const QString &to)
{
    if (!exists(from))
        return SupportNothing{};
    std::error_code ec;
    // Removing first lets a file or folder at the destination be replaced; a destination that is
    // not there is no error.
    fs::remove_all(fsPath(to), ec);
    if (ec)
        return fileError(to, ec);
    // Links are copied as links: nothing outside the source comes along.
    fs::copy(fsPath(from), fsPath(to), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return fileError(from, ec);
    return SupportNothing{};
}

// Cancellation is checked before any work, after the copies and around the system report; a cancel
// or failure leaves the staging folder as far as it got.
SupportOutcome<SupportBundle> buildSupportBundle(const SupportBundleSnapshot &snapshot,
                                                 const SupportSubmissionRequest &request,
                                                 const std::function<bool()> &isCancelled)
{
    // An empty isCancelled function means the build is never cancelled.
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    if (cancelled())
        return SupportSubmissionError::cancelledError();
    const QString stamp = DriveReportGenerator::fileTimestamp(QDateTime::currentDateTimeUtc());
    const QString support = QDir::tempPath() + QStringLiteral("/KorvaneZentrel2Support");
    // The staging folder claims the name: a build within the same second as
    // an earlier one takes "_2", "_3", ... for its folder, root and ZIP, so
    // the earlier bundle (perhaps uploaded already) stays as it was.
    const QString staging = support + QStringLiteral("/bundle_") + stamp;
    QString why;
    const std::optional<QString> claimed = makeNewFolder(staging, &why);
    if (!claimed)
        return SupportSubmissionError::platformError(staging + QStringLiteral(": ") + why);
    // The suffix makeNewFolder added carries into the name: if it returned the staging path plus
    // "_2", the name is the stamp followed by "_2".
    const QString name = stamp + claimed->mid(staging.size());
    const QString root = *claimed + QStringLiteral("/KorvaneZentrel2Support_") + name;
    const QString selectedLogs = root + QStringLiteral("/SelectedLogs");
    const QString system = root + QStringLiteral("/System");
    const QString networkState = system + QStringLiteral("/NetworkState");
    const QString metadata = root + QStringLiteral("/Metadata");
    // Making NetworkState also makes System; DriveReports is made later, only when there are
    // reports.
    for (const QString &folder : {selectedLogs, networkState, metadata})
        if (auto made = makeFolder(folder); !made)
            return made.error();

    const SupportAttachmentSelection &sel = request.attachmentSelection;
    // source refers into the snapshot, which outlives this loop.
    struct Category {
        bool selected;
        const std::optional<QString> &source;
        QString destination;  // empty: the file's own name
        QString displayName;
    };
    // The session log keeps its own file name; each run output is copied under a fixed name such
    // as "RunTest", which also names it in the lists.
    const Category categories[] = {
        {sel.includeSessionLog, snapshot.sessionLog, {}, QStringLiteral("Session log")},
        {sel.includeRetrieveLog, snapshot.retrieveLog, QStringLiteral("RetrieveLog"), QStringLiteral("Retrieve Log output")},
        {sel.includeHostValidation, snapshot.hostValidation, QStringLiteral("HostValidation"),
         QStringLiteral("Host Validation output")},
        {sel.includeRunTest, snapshot.runTest, QStringLiteral("RunTest"), QStringLiteral("Run Test output")},
        {sel.includeFullWrite, snapshot.fullWrite, QStringLiteral("FullWrite"), QStringLiteral("Full Write output")},
        {sel.includeFirmwareUpgrade, snapshot.firmwareUpgrade, QStringLiteral("FirmwareUpgrade"),
         QStringLiteral("Firmware Upgrade output")},
    };
    // A ticked artefact that is not there is listed as missing (in the
    // manifest's warnings and for the sheet), never as taken.
    QStringList selectedArtifacts;
    QList<MissingArtefact> missing;
    for (const Category &c : categories) {
        if (!c.selected)
            continue;
        // A source that was never set gets a fixed entry: "SessionLog" for the log, otherwise the
        // category's destination name.
        if (!c.source) {
            missing << (c.destination.isEmpty()
                            ? MissingArtefact{QStringLiteral("SessionLog"), c.displayName,
                                              QStringLiteral("no session log file")}
                            : MissingArtefact{c.destination, c.displayName, QStringLiteral("no run folder was found")});
            continue;
        }
        const QString name = c.destination.isEmpty() ? QFileInfo(*c.source).fileName() : c.destination;
        if (!exists(*c.source)) {
            missing << MissingArtefact{name, c.displayName, *c.source + QStringLiteral(" no longer exists")};
            continue;
        }
        // An empty run folder is not taken either: the bundle would name a
        // run output it does not hold.
        if (!c.destination.isEmpty() && holdsNoFile(*c.source)) {
            missing << MissingArtefact{name, c.displayName, QStringLiteral("the run folder is empty")};
            continue;
        }
        // A failed copy ends the whole build; an artefact is listed as taken only after its copy
        // succeeded.
        if (auto copied = copyItemReplacing(*c.source, selectedLogs + u'/' + name); !copied)
            return copied.error();
        selectedArtifacts << name;
    }
    // Absent crash reports are skipped without a missing entry.
    if (sel.includeCrashReports && snapshot.crashReports && exists(*snapshot.crashReports)) {
        if (auto copied = copyItemReplacing(*snapshot.crashReports, selectedLogs + QStringLiteral("/CrashReports")); !copied)
            return copied.error();
        selectedArtifacts << QStringLiteral("CrashReports");
    }

    if (!snapshot.driveReports.isEmpty()) {
        const QString reports = root + QStringLiteral("/DriveReports");
        if (auto made = makeFolder(reports); !made)
            return made.error();
        for (const QString &report : snapshot.driveReports) {
            // A drive report that is gone by now is skipped without a warning.
            if (!exists(report))
                continue;
            if (auto copied = copyItemReplacing(report, reports + u'/' + QFileInfo(report).fileName()); !copied)
                return copied.error();
        }
    }
    if (cancelled())
        return SupportSubmissionError::cancelledError();

    // The system report's name joins the host name and the stamp, without any "_2" suffix the
    // claimed name may carry.
    const QString systemReportName = snapshot.hostName + u'-' + stamp + QStringLiteral(".spx");
    // A report that could not be made is not listed as included.
    const QString systemReport = collectSystemReport(system, systemReportName, cancelled) ? systemReportName : QString();
    if (cancelled())
        return SupportSubmissionError::cancelledError();
    // Missing artefacts come first, each as "entry: not included: reason", then whatever
    // collectNetworkState returns.
    QStringList warnings;
    for (const MissingArtefact &m : missing)
        warnings << m.entry + QStringLiteral(": not included: ") + m.reason;
    warnings << collectNetworkState(networkState);

    const QString contextFile = metadata + QStringLiteral("/support_context.txt");
    if (const auto error = writeFileReplacing(
            contextFile, supportContextText(selectedArtifacts, request, snapshot, !systemReport.isEmpty()).toUtf8()))
        return SupportSubmissionError::platformError(contextFile + QStringLiteral(": ") + *error);
    SupportManifest manifest;
    // generatedAt is taken here, apart from the Generated line of the context text.
    manifest.environment = {snapshot.hostName,        isoTimestamp(QDateTime::currentDateTimeUtc()),
                            snapshot.osVersion,       snapshot.appVersion,
                            snapshot.buildNumber,     snapshot.appStateText,
                            snapshot.selectedDriveName, snapshot.driveSerial,
                            snapshot.tapeStatusText};
    manifest.requestedDestination = rawValue(request.destination);
    manifest.selectedArtifacts = selectedArtifacts;
    manifest.automaticArtifacts = automaticArtifacts(systemReport, snapshot.driveReports);
    manifest.collectionWarnings = warnings;
    {
        QFile file(metadata + QStringLiteral("/support_manifest.json"));
        const QByteArray json = manifest.encoded();
        // A short write counts as a failure, as well as a failed open.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size())
            return SupportSubmissionError::platformError(file.fileName() + QStringLiteral(": ") + file.errorString());
    }

    // The ZIP sits in the support folder beside the staging folder and is named after the bundle
    // root plus ".zip".
    const QString zip = support + QStringLiteral("/KorvaneZentrel2Support_") + name + QStringLiteral(".zip");
    // A ZIP already at that path is removed first.
    if (exists(zip)) {
        std::error_code ec;
        fs::remove(fsPath(zip), ec);
        if (ec)
            return fileError(zip, ec);
    }
    std::string error;
    // The ZIP helper's error text becomes a zipFailed error, trimmed of surrounding white space.
    if (!korvane::platform::zipFolderKeepingParent(QFile::encodeName(root).toStdString(),
                                                   QFile::encodeName(zip).toStdString(), &error))
        return SupportSubmissionError::make(SupportSubmissionError::Kind::zipFailed,
                                            QString::fromLocal8Bit(error.c_str()).trimmed());
    // The result holds the ZIP's path and the missing artefacts, so the caller can show what was
    // left out.
    return SupportBundle{zip, missing};
}

SupportOutcome<QString> fileSHA256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return SupportSubmissionError::platformError(path + QStringLiteral(": ") + file.errorString());
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // A 1 MiB buffer keeps memory use flat for a file of any size.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), piece.size());
        // A read error ends with the file's error; a read of zero bytes marks the end of the file.
        if (n < 0)
            return SupportSubmissionError::platformError(path + QStringLiteral(": ") + file.errorString());
        if (n == 0)
            break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(piece.constData()), std::size_t(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // The digest is passed to digestHexStrings and the parts it returns are joined with nothing
    // between them.
    return digestHexStrings(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest)).join(QString());
}
