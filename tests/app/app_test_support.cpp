#include "app_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

namespace korvane::test {

namespace {
std::mutex g_mutex;
QStringList g_lines;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
    std::lock_guard lock(g_mutex);
    g_lines << QStringLiteral("%1|%2|%3").arg(QString::fromLatin1(context.category),
                                               QString::fromLatin1(names[int(type)]), message);
}
}  // namespace

SystemLogCapture::SystemLogCapture()
{
    std::lock_guard lock(g_mutex);
    g_lines.clear();
    previous_ = qInstallMessageHandler(collect);
}

SystemLogCapture::~SystemLogCapture()
{
    qInstallMessageHandler(previous_);
}

QStringList SystemLogCapture::lines() const
{
    std::lock_guard lock(g_mutex);
    return g_lines;
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing %1>").arg(path);
    return QString::fromUtf8(file.readAll());
}

void writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

void setModified(const QString &path, const QDateTime &when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace korvane::test
