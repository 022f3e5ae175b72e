// The window benchmark's event trace (bench/event_trace.h): what it prints
// about a receiver is read before the delivery, and only the main thread's
// deliveries are traced.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "bench/event_trace.h"

namespace {

constexpr int kTraced = QEvent::User + 7;

// Renames itself while it handles the traced event, as a receiver that the
// delivery changes or deletes.
class Renaming : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent *event) override
    {
        if (int(event->type()) == kTraced) {
            setObjectName(QStringLiteral("after"));
            return true;
        }
        return QObject::event(event);
    }
};

}  // namespace

TEST(EventTrace, DescribesTheReceiverAsItWasBeforeItsDelivery)
{
    std::vector<std::string> lines;
    korvane::bench::EventTrace trace(kTraced, [&](const std::string &line) { lines.push_back(line); });
    QTimer owner;
    auto *receiver = new Renaming(&owner);
    receiver->setObjectName(QStringLiteral("before"));
    QEvent renaming(static_cast<QEvent::Type>(kTraced));
    EXPECT_TRUE(trace.deliver(receiver, &renaming, [&] { return QCoreApplication::sendEvent(receiver, &renaming); }));
    // A delivery that deletes its receiver.
    auto *doomed = new QObject;
    doomed->setObjectName(QStringLiteral("doomed"));
    QEvent deleting(static_cast<QEvent::Type>(kTraced));
    trace.deliver(doomed, &deleting, [&] {
        delete doomed;
        return true;
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" QObject 'before' of QTimer type " + std::to_string(kTraced)), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" QObject 'doomed' type " + std::to_string(kTraced)), std::string::npos) << lines[1];
}

TEST(EventTrace, TracesTheMainThreadOnly)
{
    std::vector<std::string> lines;
    korvane::bench::EventTrace trace(kTraced, [&](const std::string &line) { lines.push_back(line); });
    int delivered = 0;
    std::thread other([&] {
        QObject receiver;
        QEvent event(static_cast<QEvent::Type>(kTraced));
        trace.deliver(&receiver, &event, [&] { return ++delivered > 0; });
    });
    other.join();
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(lines.empty());
    QObject receiver;
    QEvent event(static_cast<QEvent::Type>(kTraced));
    trace.deliver(&receiver, &event, [&] { return ++delivered > 0; });
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(lines.size(), 1u);
}
