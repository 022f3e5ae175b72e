// Hosts on 127.0.0.1 that never answer, for the network time limits: one
// takes every connection, reads the requests and holds them; one never
// completes a connection at all, like a host behind a firewall that drops
// its packets.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

namespace korvane::test {

class SilentHost {
public:
    SilentHost();
    ~SilentHost();
    QString url() const;  // "http://127.0.0.1:PORT"
    // The requests it got whose target starts with `pathPrefix`.
    qsizetype requests(const QByteArray &pathPrefix = "/content/zentrel2/") const;

private:
    QTcpServer server_;
    QByteArray received_;
};

class UnconnectableHost {
public:
    UnconnectableHost();
    ~UnconnectableHost();
    QString url() const;

private:
    int listener_ = -1;
    int filler_ = -1;
    quint16 port_ = 0;
};

}  // namespace korvane::test
