#include "silent_hosts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>
#include <cstdlib>

namespace korvane::test {

SilentHost::SilentHost()
{
    if (!server_.listen(QHostAddress::LocalHost, 0))
        std::abort();
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { received_ += socket->readAll(); });
    });
}

SilentHost::~SilentHost() = default;

QString SilentHost::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

qsizetype SilentHost::requests(const QByteArray &pathPrefix) const
{
    return received_.count("GET " + pathPrefix);
}

// A listening socket whose accept queue (one connection long) is filled at
// once and never served: the kernel drops every further handshake, so a
// client waits for its connection until it gives up.
UnconnectableHost::UnconnectableHost()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener_, 0) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        std::abort();
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        std::abort();
}

UnconnectableHost::~UnconnectableHost()
{
    ::close(filler_);
    ::close(listener_);
}

QString UnconnectableHost::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

}  // namespace korvane::test
