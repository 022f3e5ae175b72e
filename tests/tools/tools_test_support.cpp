#include "tools_test_support.h"

#include <QFile>

namespace korvane::test {

namespace {
std::mutex gMutex;
QStringList gLines;
}  // namespace

LogCapture::LogCapture()
{
    std::lock_guard lock(gMutex);
    gLines.clear();
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

void LogCapture::handler(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
{
    std::lock_guard lock(gMutex);
    gLines << QString::fromUtf8(ctx.category) + QStringLiteral(": ") + msg;
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(gMutex);
    return gLines;
}

QStringList toolCalls(const TestEnvironment &env)
{
    QFile f(QString::fromStdString(env.simDir() + "/tool-calls.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace korvane::test
