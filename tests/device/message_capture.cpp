#include "message_capture.h"

#include <mutex>

namespace korvane::test {
namespace {

QStringList g_messages;
std::mutex g_mutex;

void collect(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
{
    std::lock_guard lock(g_mutex);
    g_messages << QString::fromLatin1(ctx.category) + QStringLiteral(": ") + msg;
}

}  // namespace

MessageCapture::MessageCapture()
{
    {
        std::lock_guard lock(g_mutex);
        g_messages.clear();
    }
    previous_ = qInstallMessageHandler(collect);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(previous_);
}

QStringList MessageCapture::messages() const
{
    std::lock_guard lock(g_mutex);
    return g_messages;
}

}  // namespace korvane::test
