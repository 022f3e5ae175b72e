/*
 * Records fatal signals into a spool folder from inside the signal handler, and on a later start
 * turns each record into a JSON crash report. install copies the folder path and version into
 * fixed static buffers, makes a first backtrace call, sets an alternate stack and registers
 * one-shot SA_SIGINFO handlers. The handler formats only into stack buffers and uses open, write,
 * rename and raise. It writes each record under a .tmp name and renames it to .rec, and deliver
 * lists only *.rec, so it never reads a record still being written. deliver parses key=value
 * lines, writes each report with QSaveFile and deletes every record it visits.
 */
#include "crash_spool.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/log_manager.h"
#include "platform/paths.h"

namespace {

// The same handler is registered for each of these seven signals, and signalName names exactly
// these seven.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// backtrace stops at this many frames, so deeper frames are not recorded.
constexpr int kMaxFrames = 64;
constexpr std::size_t kAltStackSize = 64 * 1024;  // room to run the handler after a stack overflow

// Everything the handler reads is prepared at install time.
char g_folder[512];
// Holds the UTF-8 version with its terminating zero; install refuses a version of 64 bytes or
// more.
char g_version[64];
// Static storage, so the handler still has a stack when the thread's own stack is exhausted.
alignas(16) char g_altStack[kAltStackSize];

// --- async-signal-safe helpers ------------------------------------------------

struct Buffer {
    // The buffer has a fixed size and nothing is allocated; any text past 4096 bytes is dropped.
    char data[4096];
    std::size_t size = 0;

    void add(const char *text)
    {
        // Stops at the buffer's end instead of overrunning it, so a long folder path shortens the
        // text rather than writing past the array.
        while (*text && size < sizeof data)
            data[size++] = *text++;
    }
    void addUnsigned(std::uint64_t value, unsigned base = 10)
    {
        char digits[32];
        int n = 0;
        // Digits are produced least significant first and then copied in reverse. The do-while
        // still emits "0" for zero. Example: 255 in base 16 yields 'f','f' and writes "ff".
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value && n < int(sizeof digits));
        while (n && size < sizeof data)
            data[size++] = digits[--n];
    }
    void addSigned(std::int64_t value)
    {
        if (value < 0) {
            add("-");
            // Negating in unsigned arithmetic keeps INT64_MIN correct (9223372036854775808), where
            // -value would overflow.
            addUnsigned(std::uint64_t(0) - std::uint64_t(value));
        } else {
            addUnsigned(std::uint64_t(value));
        }
    }
    void addHex(std::uint64_t value)
    {
        add("0x");
        addUnsigned(value, 16);
    }
    void terminate()
    {
        // When the buffer is full, the last byte is given up for the terminator, so open and
        // rename always receive a C string.
        if (size >= sizeof data)
            size = sizeof data - 1;
        data[size] = '\0';
    }
};

// Retries partial writes and gives up at the first error or zero-byte write, since the handler has
// nowhere to report a failure.
void writeAll(int fd, const char *data, std::size_t size)
{
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= std::size_t(n);
    }
}

void fatalSignalHandler(int signal, siginfo_t *info, void *)
{
    // Saved here and restored before raise, so the calls in between leave errno as the interrupted
    // code had it.
    const int savedErrno = errno;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const pid_t pid = ::getpid();

    // The stem is folder/crash-<seconds>-<pid>. The temporary file and the record share it, so the
    // rename turns one into the other.
    Buffer stem;
    stem.add(g_folder);
    stem.add("/crash-");
    stem.addSigned(now.tv_sec);
    stem.add("-");
    stem.addSigned(pid);
    // Each copy gets its own suffix, so the stem itself stays unchanged.
    Buffer temporary = stem, record = stem;
    temporary.add(".tmp");
    temporary.terminate();
    record.add(".rec");
    record.terminate();

    // O_EXCL makes the open fail rather than overwrite an existing file, and no record is written
    // then. Mode 0600 limits the file to its owner.
    const int fd = ::open(temporary.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        Buffer text;
        text.add("signal=");
        text.addSigned(signal);
        text.add("\ncode=");
        // info may be null, and zero is written in its place.
        text.addSigned(info ? info->si_code : 0);
        text.add("\naddress=");
        text.addHex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
        text.add("\npid=");
        text.addSigned(pid);
        text.add("\ntime=");
        text.addSigned(now.tv_sec);
        text.add("\nversion=");
        text.add(g_version);
        text.add("\n");
        void *frames[kMaxFrames];
        // Usable here because install has already made the first backtrace call.
        const int count = ::backtrace(frames, kMaxFrames);
        for (int i = 0; i < count; ++i) {
            text.add("frame=");
            text.addHex(reinterpret_cast<std::uintptr_t>(frames[i]));
            text.add("\n");
        }
        // The whole record is sent from one buffer. Only the rename below makes it visible to
        // deliver as .rec.
        writeAll(fd, text.data, text.size);
        ::close(fd);
        ::rename(temporary.data, record.data);
    }
    errno = savedErrno;
    // The handler was reset to the default on entry; the signal, blocked
    // while we run, takes the process down once we return.
    ::raise(signal);
}

// --- delivery -------------------------------------------------------------------

const char *signalName(int signal)
{
    // A signal other than the seven installed ones is reported as SIGNAL.
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "SIGNAL";
    }
}

struct Record {
    // Seconds since the epoch. A record whose time line is missing or does not parse is rejected.
    qint64 time = 0;
    int signal = 0;
    int code = 0;
    qint64 pid = 0;
    QString address;
    QString version;
    QJsonArray frames;
};

// Lines with no '=', or with '=' first, are skipped. A repeated key overwrites the earlier value,
// except frame, which appends in file order.
std::optional<Record> readRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Record record;
    bool haveTime = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        // Only this key reports parse success, so the time line alone decides whether the record
        // is used.
        if (key == "time")
            record.time = value.toLongLong(&haveTime);
        else if (key == "signal")
            record.signal = value.toInt();
        else if (key == "code")
            record.code = value.toInt();
        else if (key == "pid")
            record.pid = value.toLongLong();
        else if (key == "address")
            record.address = value;
        else if (key == "version")
            record.version = value;
        else if (key == "frame")
            record.frames.append(value);
    }
    if (!haveTime)
        return std::nullopt;
    return record;
}

QString terminationReason(int signal)
{
    char text[160];
    // snprintf bounds the text to 160 bytes; strsignal supplies the system's description of the
    // signal number.
    std::snprintf(text, sizeof text, "Namespace SIGNAL, Code %d, %s", signal, strsignal(signal));
    return QString::fromLocal8Bit(text);
}

QByteArray reportJson(const Record &record)
{
    // uname runs at delivery, so the architecture is that of the delivering machine, not one
    // recorded at crash time.
    struct utsname u {};
    ::uname(&u);
    // One instant is recorded, so the begin and end stamps are both the crash time.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(record.time);
    const QString stamp = defaultDateDescription(when);
    const QJsonObject metaData{
        {QStringLiteral("appVersion"), record.version},
        {QStringLiteral("osVersion"), operatingSystemLine()},
        {QStringLiteral("platformArchitecture"), QString::fromUtf8(u.machine)},
        {QStringLiteral("signal"), record.signal},
        {QStringLiteral("signalName"), QString::fromLatin1(signalName(record.signal))},
        {QStringLiteral("signalCode"), record.code},
        {QStringLiteral("faultAddress"), record.address},
        {QStringLiteral("pid"), record.pid},
        {QStringLiteral("terminationReason"), terminationReason(record.signal)},
    };
    const QJsonObject callStack{{QStringLiteral("threadAttributed"), true},
                                {QStringLiteral("frames"), record.frames}};
    const QJsonObject diagnostic{
        {QStringLiteral("diagnosticMetaData"), metaData},
        {QStringLiteral("callStackTree"), QJsonObject{{QStringLiteral("callStacks"), QJsonArray{callStack}}}},
    };
    const QJsonObject payload{
        {QStringLiteral("timeStampBegin"), stamp},
        {QStringLiteral("timeStampEnd"), stamp},
        {QStringLiteral("crashDiagnostics"), QJsonArray{diagnostic}},
    };
    return QJsonDocument(payload).toJson(QJsonDocument::Indented);
}

}  // namespace

namespace CrashSpool {

QString defaultFolder()
{
    return QString::fromStdString(korvane::platform::logsRoot()) + QStringLiteral("/.crash-spool");
}

bool install(const QString &spoolFolder, const QString &appVersion)
{
    // encodeName gives the path in the file-system encoding that open receives later in the
    // handler.
    const QByteArray folder = QFile::encodeName(spoolFolder);
    const QByteArray version = appVersion.toUtf8();
    // Room for "/crash-<time>-<pid>.tmp" behind the folder.
    if (folder.size() + 64 >= qsizetype(sizeof g_folder) || version.size() >= qsizetype(sizeof g_version))
        return false;
    if (!QDir().mkpath(spoolFolder))
        return false;
    // Copies size()+1 bytes to include the zero that QByteArray keeps after its data.
    std::memcpy(g_folder, folder.constData(), size_t(folder.size()) + 1);
    std::memcpy(g_version, version.constData(), size_t(version.size()) + 1);

    // The first backtrace() loads what it needs; do that now, not in the handler.
    void *frames[1];
    ::backtrace(frames, 1);

    stack_t stack {};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = fatalSignalHandler;
    // SA_RESETHAND restores the default action on entry, so the handler's final raise ends the
    // process and a second fault inside the handler is not caught again. SA_ONSTACK runs the
    // handler on the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

QStringList deliver(const QString &spoolFolder, const QString &reportsFolder)
{
    QStringList written;
    const QDir spool(spoolFolder);
    // Records are handled in lexical order of their names; .tmp files left by an interrupted write
    // are never listed.
    const QStringList records = spool.entryList({QStringLiteral("*.rec")}, QDir::Files, QDir::Name);
    if (records.isEmpty())
        return written;
    // The loop still runs when the folder cannot be made, so the records are deleted without
    // reports.
    const bool haveFolder = QDir().mkpath(reportsFolder);
    for (const QString &name : records) {
        const QString recordPath = spool.filePath(name);
        const auto record = readRecord(recordPath);
        if (haveFolder && record) {
            // The name has one-second resolution, so a second crash in the same second maps to an
            // existing file and is skipped by the check below.
            const QString target = reportsFolder + QStringLiteral("/crash_")
                                   + QDateTime::fromSecsSinceEpoch(record->time).toString(
                                       QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
                                   + QStringLiteral(".json");
            if (!QFileInfo::exists(target)) {
                // QSaveFile replaces the target only on commit, so a failed write leaves no
                // partial report behind.
                QSaveFile file(target);
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(reportJson(*record));
                    if (file.commit())
                        written << target;
                }
            }
        }
        // Removed whether or not a report was written, so an unreadable record does not come back
        // on every start.
        QFile::remove(recordPath);
    }
    return written;
}

}  // namespace CrashSpool
