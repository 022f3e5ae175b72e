#include "log_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "device/logging.h"
#include "device/text.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "tools/text_format.h"

namespace {

// The log manager whose session receives the platform's diagnostics.
std::atomic<LogManager *> g_platformSinkOwner{nullptr};

constexpr qint64 kLogRetentionSeconds = 2'592'000;  // 30 days
// Two starts in one second get "_2", "_3", ... before ".log"; past this many
// the session runs without a file.
constexpr int kMaxSessionFileSuffix = 100;

const char *const kResultFolders[] = {"RunTest", "RetrieveLog", "HeadElementOutputs", "HostValidation",
                                      "FullWrite", "FirmwareUpgrade", "ResetTDS"};
const char *const kEntryFolders[] = {"CrashReports", "CheckRepair"};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct utsname unameRecord()
{
    struct utsname u {};
    ::uname(&u);
    return u;
}

QString osReleaseValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString prefix = key + u'=';
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(prefix))
            continue;
        QString value = line.mid(prefix.size());
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // Shell-style escapes: \" \\ \$ \`
        QString out;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value[i] == u'\\' && i + 1 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return {};
}

// Modification time of the entry itself (a link's own time), in nanoseconds.
std::optional<qint64> modificationNanos(const QString &path, int *error)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        *error = errno;
        return std::nullopt;
    }
    return qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool isRealDirectory(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Listing {
    bool ok = false;
    int error = 0;
    QStringList names;  // hidden entries left out
};

Listing listFolder(const QString &folder)
{
    Listing listing;
    std::error_code ec;
    std::filesystem::directory_iterator it(QFile::encodeName(folder).toStdString(), ec);
    if (ec) {
        listing.error = ec.value();
        return listing;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const QString name = QFile::decodeName(it->path().filename().string().c_str());
        if (!name.startsWith(u'.'))
            listing.names << name;
    }
    listing.ok = !ec;
    listing.error = ec.value();
    return listing;
}

void deleteIfOld(const QString &path, qint64 cutoffNanos)
{
    const QString name = QFileInfo(path).fileName();
    int error = 0;
    const auto modified = modificationNanos(path, &error);
    if (!modified) {
        qCCritical(lcGeneral, "Log pruning: failed to delete %s: %s", qPrintable(name), qPrintable(errnoText(error)));
        return;
    }
    if (*modified >= cutoffNanos)
        return;
    // remove_all never follows a symbolic link: a link goes as a link, a
    // folder goes with the entries inside it (links among them as links).
    std::error_code ec;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ec);
    if (ec) {
        qCCritical(lcGeneral, "Log pruning: failed to delete %s: %s", qPrintable(name),
                   qPrintable(QString::fromLocal8Bit(ec.message().c_str())));
        return;
    }
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(*modified / 1'000'000, Qt::UTC);
    qCInfo(lcGeneral, "Log pruning: deleted %s (last modified %s)", qPrintable(name),
           qPrintable(defaultDateDescription(when)));
}

enum class PruneMode { folders, entries };

void pruneFolder(const QString &folder, PruneMode mode, qint64 cutoffNanos)
{
    // A missing folder says nothing; one that is itself a link is not ours to
    // walk. Anything else that is no folder fails its listing and says so.
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return;
    const Listing listing = listFolder(folder);
    if (!listing.ok) {
        qCCritical(lcGeneral, "Log pruning: failed to enumerate %s: %s", qPrintable(QFileInfo(folder).fileName()),
                   qPrintable(errnoText(listing.error)));
        return;
    }
    for (const QString &name : listing.names) {
        const QString path = folder + u'/' + name;
        if (mode == PruneMode::folders && !isRealDirectory(path))
            continue;
        deleteIfOld(path, cutoffNanos);
    }
}

}  // namespace

QString logLevelText(LogLevel level)
{
    switch (level) {
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::success: return QStringLiteral("OK");
    case LogLevel::warning: return QStringLiteral("WARN");
    case LogLevel::error: return QStringLiteral("ERROR");
    case LogLevel::debug: return QStringLiteral("DEBUG");
    }
    return {};
}

QString operatingSystemLine(const QString &osReleasePath)
{
    const struct utsname u = unameRecord();
    QString name = osReleaseValue(osReleasePath, QStringLiteral("PRETTY_NAME"));
    if (name.isEmpty())
        name = osReleaseValue(osReleasePath, QStringLiteral("NAME"));
    if (name.isEmpty())
        name = QString::fromUtf8(u.release);
    return QString::fromUtf8(u.sysname) + QStringLiteral(": ") + name;
}

QString mediumTimeText(const QTime &time, const QLocale &locale)
{
    // The locale's short style (hours, minutes and the day period as it
    // writes them) with the seconds added behind the minutes, using the same
    // separator as between hours and minutes.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("ss"))) {
        const qsizetype minutes = format.indexOf(QLatin1String("mm"));
        if (minutes > 0)
            format.insert(minutes + 2, format.at(minutes - 1) + QStringLiteral("ss"));
        else if (minutes == 0)
            format.insert(2, QStringLiteral(":ss"));
    }
    return locale.toString(time, format);
}

QString defaultDateDescription(const QDateTime &dateTime)
{
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

void pruneOldLogs(const QString &logsRoot, const QString &currentLogFile, const QDateTime &now)
{
    const qint64 cutoffNanos = (now.toMSecsSinceEpoch() - kLogRetentionSeconds * 1000) * 1'000'000;
    for (const char *folder : kResultFolders)
        pruneFolder(logsRoot + u'/' + QLatin1String(folder), PruneMode::folders, cutoffNanos);
    for (const char *folder : kEntryFolders)
        pruneFolder(logsRoot + u'/' + QLatin1String(folder), PruneMode::entries, cutoffNanos);

    const Listing listing = listFolder(logsRoot);
    if (!listing.ok)
        return;
    const QString current = currentLogFile.isEmpty() ? QString() : QDir::cleanPath(QDir(currentLogFile).absolutePath());
    for (const QString &name : listing.names) {
        const QString path = logsRoot + u'/' + name;
        if (!name.endsWith(QLatin1String(".log")) || name == QLatin1String(".log"))
            continue;
        if (!current.isEmpty() && QDir::cleanPath(QDir(path).absolutePath()) == current)
            continue;
        deleteIfOld(path, cutoffNanos);
    }
}

LogManager::LogManager(QObject *parent)
    : LogManager(Environment{}, parent)
{
}

LogManager::LogManager(Environment environment, QObject *parent)
    : QObject(parent)
    , env_(std::move(environment))
{
    if (env_.logsRoot.isEmpty())
        env_.logsRoot = QString::fromStdString(korvane::platform::logsRoot());
    startSession();
    // What the platform layer notes below the SCSI commands (an errno, a
    // transport result, a refused open) goes into this session's log. The
    // lines come from worker threads and are handed to the main thread.
    g_platformSinkOwner = this;
    korvane::platform::setDiagnosticSink([self = QPointer<LogManager>(this)](const std::string &line) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            std::fprintf(stderr, "%s\n", line.c_str());
            return;
        }
        QMetaObject::invokeMethod(
            app, [self, text = QString::fromStdString(line)] {
                if (self)
                    self->scsi(text);
            },
            Qt::QueuedConnection);
    });
}

LogManager::~LogManager()
{
    if (g_platformSinkOwner == this) {
        korvane::platform::setDiagnosticSink({});
        g_platformSinkOwner = nullptr;
    }
    if (fd_ >= 0)
        ::close(fd_);
}

QDateTime LogManager::now() const
{
    return env_.clock ? env_.clock() : QDateTime::currentDateTime();
}

void LogManager::startSession()
{
    const QString root = env_.logsRoot;
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(root).toStdString(), ec);
    if (ec) {
        qCCritical(lcGeneral, "Failed to create log directory: %s", ec.message().c_str());
        return;
    }
    const QDateTime start = now();
    const QString stem = root + QStringLiteral("/KorvaneZentrel2_")
                         + start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    // Created exclusively: a second start within the same second gets its own
    // file instead of emptying the first one's.
    int error = 0;
    for (int n = 1; n <= kMaxSessionFileSuffix && fd_ < 0; ++n) {
        const QString path = n == 1 ? stem + QStringLiteral(".log") : stem + cFormat("_%d.log", n);
        fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        error = errno;
        if (fd_ >= 0)
            logFilePath_ = path;
        else if (error != EEXIST)
            break;
    }
    if (fd_ < 0) {
        qCCritical(lcGeneral, "Failed to open log file: %s", qPrintable(errnoText(error)));
    } else {
        const QString rule(37, u'=');
        const struct utsname u = unameRecord();
        writeLine(rule + u'\n' + QStringLiteral("KorvaneZentrel2 Support Log\n") + QStringLiteral("Session: ")
                  + defaultDateDescription(start) + u'\n' + operatingSystemLine(env_.osReleasePath) + u'\n'
                  + QStringLiteral("Architecture: ") + QString::fromUtf8(u.machine) + u'\n' + rule + u'\n');
    }
    pruneOldLogs(root, logFilePath_, start);
}

void LogManager::writeLine(const QString &text)
{
    if (fd_ < 0)
        return;
    const QByteArray bytes = (text + u'\n').toUtf8();
    // One write per line; a line that cannot be written is dropped.
    (void)!::write(fd_, bytes.constData(), size_t(bytes.size()));
}

void LogManager::log(const QString &message, LogLevel level, const std::optional<QString> &category)
{
    // A message may carry text from a drive or a tool: none of its control
    // characters may start a line of its own in the views or the file.
    const QString text = replaceControlCharacters(category ? u'[' + *category + QStringLiteral("] ") + message
                                                           : message);
    LogEntry entry{QUuid::createUuid(), now(), level, text};
    entries_.append(entry);
    Q_EMIT changed("entries");

    writeLine(u'[' + entry.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] [")
              + logLevelText(level) + QStringLiteral("] ") + text);
    switch (level) {
    case LogLevel::info:
    case LogLevel::success: qCInfo(lcGeneral, "%s", qUtf8Printable(text)); break;
    case LogLevel::warning: qCWarning(lcGeneral, "%s", qUtf8Printable(text)); break;
    case LogLevel::error: qCCritical(lcGeneral, "%s", qUtf8Printable(text)); break;
    case LogLevel::debug: qCDebug(lcGeneral, "%s", qUtf8Printable(text)); break;
    }
}

void LogManager::scsi(const QString &message)
{
    const QLocale locale = env_.locale.value_or(QLocale());
    const QString text = replaceControlCharacters(message);
    writeLine(u'[' + mediumTimeText(now().toLocalTime().time(), locale) + QStringLiteral("] [SCSI] ") + text);
    qCDebug(lcGeneral, "%s", qUtf8Printable(text));
}

void LogManager::scsiOutput(const QString &title, const QString &output)
{
    scsi(title);
    QStringList lines = output.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        scsi(line);
    }
}

void LogManager::clear()
{
    if (entries_.isEmpty())
        return;
    entries_.clear();
    ++clearGeneration_;
    Q_EMIT changed("entries");
}
