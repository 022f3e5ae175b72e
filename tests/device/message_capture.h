// Collects the Qt log messages written while it lives, as
// "category: message" lines.
#pragma once

#include <QStringList>
#include <QtGlobal>

namespace korvane::test {

class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList messages() const;
    bool contains(const QString &line) const { return messages().contains(line); }

private:
    QtMessageHandler previous_;
};

}  // namespace korvane::test
