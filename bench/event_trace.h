// The launch probe's event trace: which receiver the main thread's long turns
// were spent in. Each event delivery of the main thread that takes more than
// 1 ms of its CPU is printed, nested deliveries indented, with the receiver's
// class, object name and its parent's class; a chosen event type is printed
// at every delivery.
//
// A delivery may delete its receiver (a deferred delete, a close that ends
// its window), so everything printed about the receiver is read before the
// delivery. Deliveries of other threads pass through untraced: the nesting
// depth and the output belong to the main thread.
#pragma once

#include <time.h>

#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace korvane::bench {

class EventTrace {
public:
    using Sink = std::function<void(const std::string &line)>;

    // Traces the deliveries of the thread that makes it. `allType` above 0
    // prints every delivery of that event type too; `sink` receives each line
    // (standard error without one).
    explicit EventTrace(int allType = 0, Sink sink = {})
        : thread_(QThread::currentThread()), all_(allType), sink_(std::move(sink))
    {
    }

    // Delivers `event` to `receiver` through `deliver` and traces it.
    template <typename Deliver>
    bool deliver(QObject *receiver, QEvent *event, Deliver &&deliver)
    {
        if (QThread::currentThread() != thread_)
            return std::forward<Deliver>(deliver)();
        // What the line says about the receiver, taken while it surely lives.
        const QMetaObject *receiverClass = receiver->metaObject();
        const QString name = receiver->objectName();
        const QObject *parent = receiver->parent();
        const QMetaObject *parentClass = parent ? parent->metaObject() : nullptr;
        const int type = int(event->type());

        const double start = cpuMs();
        ++depth_;
        const bool result = std::forward<Deliver>(deliver)();
        --depth_;
        const double cost = cpuMs() - start;
        if ((cost > 1.0 && depth_ < 4) || (all_ > 0 && type == all_)) {
            char line[512];
            std::snprintf(line, sizeof line, "event %*s%.1f ms %s '%s'%s%s type %d", depth_ * 2, "", cost,
                          receiverClass->className(), qPrintable(name), parentClass ? " of " : "",
                          parentClass ? parentClass->className() : "", type);
            emitLine(line);
        }
        return result;
    }

    // How many traced deliveries are in progress (0: none, the next is a
    // turn's own).
    int depth() const { return depth_; }

    // A line of the trace's own (the flushes of a list, say).
    void emitLine(const std::string &line)
    {
        if (sink_)
            sink_(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    // The calling thread's CPU time in milliseconds.
    static double cpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

private:
    QThread *thread_;
    int all_;
    Sink sink_;
    int depth_ = 0;
};

}  // namespace korvane::bench
