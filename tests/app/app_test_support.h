// Helpers of the application tests.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <string>

namespace korvane::test {

// The system log while the object lives: "category|type|message" per line,
// type one of debug, info, warning, critical.
class SystemLogCapture {
public:
    SystemLogCapture();
    ~SystemLogCapture();
    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }

private:
    QtMessageHandler previous_;
};

QString readText(const QString &path);
void writeText(const QString &path, const QByteArray &bytes);
// Sets the entry's own modification time (a link's, not its target's).
void setModified(const QString &path, const QDateTime &when);

}  // namespace korvane::test
