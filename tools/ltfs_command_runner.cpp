// The bounded run, the LTFS installation lookup, mount, unmount and mount
// points, format and wipe.
#include "ltfs_command_runner.h"

#include "device/user_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "device/logging.h"
#include "platform/paths.h"
#include "runner_timings.h"
#include "text_format.h"

namespace {

using ms = std::chrono::milliseconds;

// Mount tables and FUSE live at these fixed places on Linux.
constexpr const char *kMountProgram = "/usr/bin/mount";
constexpr const char *kUnmountProgram = "/usr/bin/fusermount3";
constexpr const char *kMkdirProgram = "/bin/mkdir";
constexpr const char *kLegacyMountRoot = "/tmp/ltfs/mnt/";
constexpr const char *kVolumesFolder = "/Volumes";

// Searched in this order: autoDetectedBasePath takes the first complete folder,
// detectInstallations reports every complete one.
const char *kCandidateFolders[] = {"/usr/local/korvaneltfs/bin", "/usr/local/canister/bin",
                                   "/usr/local/bin"};
// isCompleteInstallation requires each of these names as an executable file in the folder.
const char *kRequiredTools[] = {"ltfs", "mkltfs", "ltfsck"};
// When the --version output holds no dotted version, at most this many characters of it are kept.
constexpr int kVersionFallbackLength = 40;

// Converts to the file system's encoding for the POSIX calls below.
QByteArray local(const QString &s) { return QFile::encodeName(s); }

QString toolPath(const char *fixedPath)
{
    return QFile::decodeName(korvane::platform::toolPath(fixedPath).c_str());
}


double msToSeconds(ms d) { return double(d.count()) / 1000.0; }

// With false and no line callbacks, both streams are collected into the result; the timeout lambda
// and the launch log add the program's path to what is logged.
CommandResult boundedRun(const QString &program, const QStringList &arguments, ms timeout)
{
    ChildProcess::Spec spec{program, arguments};
    const auto &t = runnerTimings();
    const auto o = superviseRun(spec, {timeout, t.boundedPoll, t.boundedGrace}, false, {}, {}, [&] {
        qCCritical(lcLtfs, "Process timed out after %fs: %s", msToSeconds(timeout),
                   qUtf8Printable(program));
    });
    if (!o.launched)
        qCCritical(lcLtfs, "Failed to launch %s: %s", qUtf8Printable(program),
                   qUtf8Printable(o.launchError));
    return toCommandResult(o, QStringLiteral("Failed to launch: "));
}

// The entries of a folder (hidden ones included), or nothing when it cannot
// be listed.
std::optional<QStringList> folderEntries(const QString &path)
{
    QDir dir(path);
    // A path that is no folder or cannot be read gives nullopt rather than an empty list; each
    // caller decides how to treat that.
    if (!QFileInfo(path).isDir() || !dir.isReadable())
        return std::nullopt;
    // Hidden and system entries count, so a folder holding only a dot file is not empty; no
    // sorting, since callers only test for emptiness or a name prefix.
    return dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDir::NoSort);
}

bool somethingAt(const QString &path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a dangling link also counts as something at the
    // path.
    return ::lstat(local(path).constData(), &st) == 0;
}

// One FUSE or LTFS mount of the listing; `namesLtfs` when its line names
// LTFS itself.
struct ListedMount {
    LTFSCommandRunner::MountEntry entry;
    bool namesLtfs = false;
};

// The FUSE and LTFS mounts of one run of the mount listing.
QList<ListedMount> mountedEntries()
{
    QList<ListedMount> out;
    const CommandResult r = boundedRun(toolPath(kMountProgram), {}, runnerTimings().mountTableTimeout);
    // A failed or timed-out listing yields no mounts, which callers cannot tell apart from nothing
    // being mounted.
    if (r.exitCode != 0 || r.timedOut)
        return out;
    for (const QString &line : r.standardOutput.split(u'\n', Qt::SkipEmptyParts)) {
        // The test is case-sensitive on "ltfs" and "LTFS"; a line with only "fuse" is kept with
        // namesLtfs false, which leaves it out of findExistingMount's last pass.
        const bool namesLtfs = line.contains(QLatin1String("ltfs")) || line.contains(QLatin1String("LTFS"));
        if (!namesLtfs && !line.contains(QLatin1String("fuse")))
            continue;
        if (auto e = LTFSCommandRunner::parseMountLine(line))
            out.append({*e, namesLtfs});
    }
    return out;
}

// Reads ltfs's error stream for the whole mounted session: what came before
// the mount is handed to the caller, what comes later is discarded, so the
// running ltfs never stalls on a full pipe.
struct ErrorDrain {
    std::mutex m;
    std::condition_variable cv;
    QByteArray bytes;
    bool discard = false;
    bool ended = false;

    // The reader thread holds its own shared_ptr, so the drain outlives mount's return; the
    // detached thread owns fd and closes it at end of stream or on a read error.
    static std::shared_ptr<ErrorDrain> start(int fd)
    {
        auto d = std::make_shared<ErrorDrain>();
        std::thread([d, fd] {
            char buf[16384];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                // An interrupted read is retried; end of stream (0) or any other error ends the
                // loop.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                std::lock_guard lock(d->m);
                // After take sets discard, bytes are still read off the pipe but dropped, which
                // keeps the pipe from filling while ltfs runs.
                if (!d->discard)
                    d->bytes.append(buf, n);
            }
            ::close(fd);
            std::lock_guard lock(d->m);
            d->ended = true;
            d->cv.notify_all();
        }).detach();
        return d;
    }
    // What was read so far, after waiting up to `grace` for the end of the
    // stream; later bytes are dropped.
    QByteArray take(ms grace)
    {
        std::unique_lock lock(m);
        // The predicate makes this return at once when the stream has already ended; otherwise it
        // waits at most grace, and a grace of 0 returns just what is buffered.
        cv.wait_for(lock, grace, [this] { return ended; });
        discard = true;
        // exchange leaves bytes empty, and with discard set nothing more is kept, so a second take
        // returns an empty array.
        return std::exchange(bytes, {});
    }
};

}  // namespace

// ---- bounded run -------------------------------------------------------------

CommandResult LTFSCommandRunner::run(const QString &program, const QStringList &arguments,
                                     double timeoutSeconds)
{
    return boundedRun(program, arguments, secondsToDuration(timeoutSeconds));
}

// ---- installation lookup -------------------------------------------------------

bool LTFSCommandRunner::isCompleteInstallation(const QString &folder)
{
    for (const char *tool : kRequiredTools) {
        const QFileInfo info(folder + u'/' + QLatin1String(tool));
        // The first tool that is missing, not a regular file or not executable for this process
        // fails the folder.
        if (!info.isFile() || ::access(local(info.filePath()).constData(), X_OK) != 0)
            return false;
    }
    return true;
}

QString LTFSCommandRunner::ltfsBasePath()
{
    const QString stored = userSettings()
                               .value(QLatin1String(kBasePathKey))
                               .toString();
    // A stored folder that no longer holds all three tools is ignored in favour of detection; the
    // setting and the disk are read anew on each call.
    if (!stored.isEmpty() && isCompleteInstallation(stored))
        return stored;
    return autoDetectedBasePath();
}

QString LTFSCommandRunner::autoDetectedBasePath()
{
    for (const char *candidate : kCandidateFolders)
        if (const QString folder = toolPath(candidate); isCompleteInstallation(folder))
            return folder;
    // When no candidate is complete, the mapped /usr/local/bin is returned anyway, so the result
    // need not hold the tools.
    return toolPath("/usr/local/bin");
}

QList<LTFSCommandRunner::Installation> LTFSCommandRunner::detectInstallations()
{
    QList<Installation> found;
    for (const char *candidate : kCandidateFolders)
        if (const QString folder = toolPath(candidate); isCompleteInstallation(folder))
            found.append({folder, ltfsVersion(folder + QStringLiteral("/ltfs"))});
    return found;
}

QString LTFSCommandRunner::ltfsVersion(const QString &executablePath)
{
    // Keeps the application's environment; bounded, so an ltfs that never ends
    // cannot hold the settings page.
    ChildProcess::Spec spec{executablePath, {QStringLiteral("--version")}};
    spec.inheritEnvironment = true;
    // Error output is merged into standard output, so a version printed on either stream is found.
    spec.standardError = ChildProcess::Output::IntoStandardOutput;
    const auto &t = runnerTimings();
    const auto o = superviseRun(spec, {t.versionQueryTimeout, t.boundedPoll, t.boundedGrace}, false);
    const QString unknown = QStringLiteral("unknown");
    // Only a launch failure gives "unknown" at once; a run that timed out or failed still has its
    // output searched.
    if (!o.launched)
        return unknown;
    const QString text = QString::fromUtf8(o.standardOutput);
    static const QRegularExpression version(QStringLiteral("\\d+\\.\\d+\\.\\d+(\\.\\d+)?"));
    if (const auto m = version.match(text); m.hasMatch())
        return m.captured(0);
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? unknown : trimmed.left(kVersionFallbackLength);
}

// ---- mount points ------------------------------------------------------------------

CommandResult LTFSCommandRunner::createMountPoint(const QString &path)
{
    // Only when nothing is at the path, not even a dangling link, are the folder and its missing
    // parents created; success needs a folder there afterwards.
    if (!somethingAt(path)) {
        std::error_code ec;
        std::filesystem::create_directories(local(path).toStdString(), ec);
        if (!ec && QFileInfo(path).isDir()) {
            qCInfo(lcLtfs, "Created mount point: %s", qUtf8Printable(path));
            return {0, QStringLiteral("Created"), {}, false};
        }
        qCCritical(lcLtfs, "mkdir failed (%s), trying shell fallback",
                   ec ? ec.message().c_str() : "not a folder");
        // The bounded mkdir -p result is returned as is, with whatever exit code it had.
        return boundedRun(QLatin1String(kMkdirProgram), {QStringLiteral("-p"), path},
                          runnerTimings().mkdirTimeout);
    }
    // An existing path that is no folder or cannot be listed reports "Exists (empty)" like an
    // empty folder; a non-empty one still exits 0, so only the text and the log tell it apart.
    const auto entries = folderEntries(path);
    if (!entries || entries->isEmpty())
        return {0, QStringLiteral("Exists (empty)"), {}, false};
    qCCritical(lcLtfs, "Mount point non-empty: %s", qUtf8Printable(path));
    return {0, QStringLiteral("Exists (non-empty)"), {}, false};
}

CommandResult LTFSCommandRunner::removeMountPoint(const QString &path)
{
    // Only an empty folder below the mount root, named without "..", and only
    // by rmdir: nothing else can ever be removed through here.
    const QString root = QLatin1String(kMountRoot);
    // With kMountRoot as R: R + "3" gives parts ["3"] and passes; R itself, R + "../x" and any
    // path outside R give empty parts or ".." and are refused.
    const QString below = path.startsWith(root) ? path.mid(root.size()) : QString();
    const QStringList parts = below.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral(".."))) {
        qCCritical(lcLtfs, "Refusing to remove non-LTFS path: %s", qUtf8Printable(path));
        return {1, {}, QStringLiteral("Safety check failed"), false};
    }
    // A path already gone counts as success, so removing twice gives exit 0 both times.
    if (!somethingAt(path))
        return {0, QStringLiteral("Already removed"), {}, false};
    // Only a listed, non-empty folder is refused here; a path that cannot be listed goes on to
    // rmdir, which removes only an empty directory and reports strerror otherwise.
    if (const auto entries = folderEntries(path); entries && !entries->isEmpty()) {
        qCCritical(lcLtfs, "Mount point not empty, skipping removal: %s", qUtf8Printable(path));
        return {1, {}, QStringLiteral("Directory not empty"), false};
    }
    if (::rmdir(local(path).constData()) != 0)
        return {1, {}, QString::fromLocal8Bit(std::strerror(errno)), false};
    qCInfo(lcLtfs, "Removed mount point: %s", qUtf8Printable(path));
    return {0, QStringLiteral("Removed"), {}, false};
}

// ---- mount table -----------------------------------------------------------------------

std::optional<LTFSCommandRunner::MountEntry> LTFSCommandRunner::parseMountLine(const QString &line)
{
    // "ltfs on /mnt/x type fuse (rw,nosuid)" gives source "ltfs", path "/mnt/x", type "fuse" and
    // options "rw,nosuid"; the first " on " ends the source.
    const qsizetype on = line.indexOf(QLatin1String(" on "));
    if (on < 0)
        return std::nullopt;
    // The options are the last parenthesis: a mount folder may hold " ("
    // itself (a volume named "Archive (2026)").
    const qsizetype open = line.lastIndexOf(QLatin1String(" ("));
    // A line without " (" (open is -1) or whose last " (" comes before the path would start is
    // rejected.
    if (open < on + 4)
        return std::nullopt;
    MountEntry e;
    e.source = line.left(on);
    e.path = line.mid(on + 4, open - on - 4);
    // Linux writes "X on Y type T (opts)".
    if (const qsizetype type = e.path.lastIndexOf(QLatin1String(" type ")); type >= 0) {
        e.type = e.path.mid(type + 6);
        e.path.truncate(type);
    }
    e.options = line.mid(open + 2);
    if (e.options.endsWith(u')'))
        e.options.chop(1);
    // An empty path, as in "x on  (rw)", is rejected.
    if (e.path.isEmpty())
        return std::nullopt;
    return e;
}

std::optional<QString> LTFSCommandRunner::isMountVisible(const QString &serialNumber,
                                                         const QString &mountPoint)
{
    // With both empty there is nothing to match; a non-empty mountPoint decides alone and
    // serialNumber is then ignored.
    if (mountPoint.isEmpty() && serialNumber.isEmpty())
        return std::nullopt;
    // cleanPath on both sides lets "/a/b/" match "/a/b"; the mount listing runs once per call as a
    // bounded child.
    const QString wanted = QDir::cleanPath(mountPoint);
    for (const ListedMount &m : mountedEntries()) {
        const QString &path = m.entry.path;
        // Without a mount point the match is a plain substring of the path, over FUSE and LTFS
        // mounts alike.
        if (!mountPoint.isEmpty() ? QDir::cleanPath(path) == wanted : path.contains(serialNumber))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> LTFSCommandRunner::findExistingMount(const QString &serialNumber,
                                                            qint64 deviceIndex)
{
    if (serialNumber.isEmpty())
        return std::nullopt;
    // Serial "ABC" and index 2 look in R + "2", the legacy root + "2" and /Volumes for an entry
    // such as "LTFS_ABC_tape", which counts only if the listing holds exactly that path.
    const QString prefix = QStringLiteral("LTFS_") + serialNumber + u'_';
    const QString n = QString::number(deviceIndex);
    const QString folders[] = {QLatin1String(kMountRoot) + n, QLatin1String(kLegacyMountRoot) + n,
                               QLatin1String(kVolumesFolder)};
    // One listing serves every folder and the last pass.
    const QList<ListedMount> mounts = mountedEntries();
    for (const QString &folder : folders) {
        const auto entries = folderEntries(folder);
        if (!entries)
            continue;
        for (const QString &entry : *entries) {
            if (!entry.startsWith(prefix))
                continue;
            const QString candidate = folder + u'/' + entry;
            for (const ListedMount &m : mounts)
                if (m.entry.path == candidate)
                    return candidate;
        }
    }
    // Last, any LTFS mount whose path names the drive.
    for (const ListedMount &m : mounts)
        if (m.namesLtfs && m.entry.path.contains(serialNumber))
            return m.entry.path;
    return std::nullopt;
}

// ---- mount and unmount -------------------------------------------------------------------

QString LTFSCommandRunner::escapeFuseOptionValue(const QString &value)
{
    // "a,b\c" becomes "a\,b\\c", so a comma in a device or volume name cannot start a new option.
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        if (c == u'\\' || c == u',')
            out += u'\\';
        out += c;
    }
    return out;
}

QStringList LTFSCommandRunner::mountArguments(const QString &mountPoint, const QString &device,
                                              const QString &volumeName, bool eject)
{
    const QString o = QStringLiteral("-o");
    // -f keeps ltfs in the foreground as the child that mount watches; eject, when asked for,
    // comes after it.
    QStringList args{mountPoint,
                     o, QStringLiteral("devname=") + escapeFuseOptionValue(device),
                     o, QStringLiteral("rules=size=500k/name=metadata.xml"),
                     o, QStringLiteral("sync_type=unmount"),
                     o, QStringLiteral("iosize=524288"),
                     o, QStringLiteral("volname=") + escapeFuseOptionValue(volumeName),
                     o, QStringLiteral("nobrowse"),
                     QStringLiteral("-f")};
    if (eject)
        args << o << QStringLiteral("eject");
    return args;
}

CommandResult LTFSCommandRunner::mount(const QString &mountPoint, const QString &device,
                                       const QString &volumeName, const QString &serialNumber,
                                       bool eject)
{
    const auto &t = runnerTimings();
    // The base path is looked up per call, so a changed setting applies to the next mount.
    ChildProcess::Spec spec{ltfsBasePath() + QStringLiteral("/ltfs"),
                            mountArguments(mountPoint, device, volumeName, eject)};
    // Standard output is discarded; the error stream goes to the drain.
    spec.standardOutput = ChildProcess::Output::Null;
    qCInfo(lcLtfs, "LTFS mount: %s %s", qUtf8Printable(spec.program),
           qUtf8Printable(spec.arguments.join(u' ')));

    ChildProcess child;
    QString error;
    if (!child.start(spec, &error)) {
        qCCritical(lcLtfs, "Failed to launch ltfs: %s", qUtf8Printable(error));
        return {-1, {}, QStringLiteral("Failed to launch ltfs: ") + error, false};
    }
    // The drain takes the descriptor over and closes it itself.
    auto drain = ErrorDrain::start(child.takeStandardError());

    const auto deadline = std::chrono::steady_clock::now() + t.mountDeadline;
    // Each pass first checks for an early exit, then runs the mount listing, then waits the
    // smaller of mountPoll and the time left.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!child.running()) {
            // After an early exit the drain gets up to drainGrace for the rest of the error
            // stream, which becomes the error output beside ltfs's exit code.
            const QString text = decodeOutput(drain->take(t.drainGrace));
            const int code = child.exitCode();
            qCCritical(lcLtfs, "ltfs exited early (exit %d)", code);
            return {code, {}, text, false};
        }
        if (const auto path = isMountVisible(serialNumber, mountPoint)) {
            qCInfo(lcLtfs, "LTFS mount ready at %s", qUtf8Printable(*path));
            // ltfs keeps running, so its error stream does not end: grace 0 takes what has
            // arrived, and later messages are dropped.
            const QString text = decodeOutput(drain->take(ms(0)));
            child.detach();  // ltfs serves the volume until it is unmounted
            return {0, *path, text, false};
        }
        child.waitFor(std::min<ms>(t.mountPoll, std::chrono::duration_cast<ms>(
                                                    deadline - std::chrono::steady_clock::now())));
    }
    qCCritical(lcLtfs, "LTFS mount timed out after %llds — terminating ltfs",
               (long long)(t.mountDeadline.count() / 1000));
    // At the deadline ltfs is stopped with mountGrace and the result is -1 with timedOut set.
    child.stop(t.mountGrace);
    return {-1, {}, decodeOutput(drain->take(t.drainGrace)), true};
}

CommandResult LTFSCommandRunner::unmount(const QString &mountPoint)
{
    qCInfo(lcLtfs, "LTFS unmount: fusermount3 -u %s", qUtf8Printable(mountPoint));
    // Only the FUSE mount is undone; the folder stays until removeMountPoint.
    return boundedRun(toolPath(kUnmountProgram), {QStringLiteral("-u"), mountPoint},
                      runnerTimings().unmountTimeout);
}

// ---- format and wipe -------------------------------------------------------------------------

QStringList LTFSCommandRunner::formatArguments(const QString &device, const QString &volumeName,
                                               const QString &tapeSerial, bool force)
{
    // Device "0", volume "V", serial "AB1" and force give --device=0, --volume-name=V, --force,
    // --tape-serial=AB1; a serial that trimBlanks leaves empty adds nothing.
    QStringList args{QStringLiteral("--device=") + device,
                     QStringLiteral("--volume-name=") + volumeName};
    if (force)
        args << QStringLiteral("--force");
    if (const QString trimmed = trimBlanks(tapeSerial); !trimmed.isEmpty())
        args << QStringLiteral("--tape-serial=") + trimmed;
    return args;
}

CommandResult LTFSCommandRunner::format(const QString &device, const QString &volumeName,
                                        const QString &tapeSerial, bool force,
                                        const LineCallback &onProgressLine)
{
    const auto &t = runnerTimings();
    ChildProcess::Spec spec{ltfsBasePath() + QStringLiteral("/mkltfs"),
                            formatArguments(device, volumeName, tapeSerial, force)};
    qCInfo(lcLtfs, "mkltfs %s", qUtf8Printable(spec.arguments.join(u' ')));
    // Lines of both streams reach onProgressLine while mkltfs runs; the limit is formatDeadline
    // with its own poll and grace.
    const auto o = superviseRun(spec, {t.formatDeadline, t.formatPoll, t.formatGrace}, false,
                                onProgressLine, onProgressLine, [&] {
                                    qCCritical(lcLtfs, "mkltfs timed out after %fs",
                                               msToSeconds(t.formatDeadline));
                                });
    if (!o.launched)
        qCCritical(lcLtfs, "Failed to launch mkltfs: %s", qUtf8Printable(o.launchError));
    return toCommandResult(o, QStringLiteral("Failed to launch mkltfs: "));
}

CommandResult LTFSCommandRunner::wipe(const QString &device)
{
    const auto &t = runnerTimings();
    ChildProcess::Spec spec{ltfsBasePath() + QStringLiteral("/mkltfs"),
                            {QStringLiteral("--device=") + device, QStringLiteral("--wipe")}};
    qCInfo(lcLtfs, "mkltfs %s", qUtf8Printable(spec.arguments.join(u' ')));
    // The wipe has no progress callback and uses wipeDeadline with the bounded poll and grace.
    const auto o = superviseRun(spec, {t.wipeDeadline, t.boundedPoll, t.boundedGrace}, false, {}, {},
                                [] { qCCritical(lcLtfs, "mkltfs --wipe timed out"); });
    if (!o.launched)
        qCCritical(lcLtfs, "Failed to launch mkltfs wipe: %s", qUtf8Printable(o.launchError));
    return toCommandResult(o, QStringLiteral("Failed to launch mkltfs: "));
}
