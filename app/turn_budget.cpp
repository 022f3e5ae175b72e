#include "app/turn_budget.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QThread>

namespace turnBudget {

namespace {

struct State {
    // Turns of the main thread's event loop seen so far. Each turn starts
    // with a signal of the dispatcher (the Unix one says it is awake, GLib's
    // that it is about to wait); either signal counts, so a processEvents()
    // that a test or a nested loop calls within a turn begins a turn too.
    quint64 turn = 0;
    quint64 measuredTurn = ~quint64(0);
    QAbstractEventDispatcher *watched = nullptr;
    QElapsedTimer clock;
    bool usedThisTurn = false;
};

State &state()
{
    static State s;
    return s;
}

// Starts measuring this turn's pieces at its first question.
void enterTurn()
{
    State &s = state();
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (dispatcher && dispatcher != s.watched) {
        s.watched = dispatcher;
        const auto next = [] { ++state().turn; };
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, next, Qt::DirectConnection);
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, next,
                         Qt::DirectConnection);
        QObject::connect(dispatcher, &QObject::destroyed, [] { state().watched = nullptr; });
        ++s.turn;
    }
    if (s.measuredTurn != s.turn) {
        s.measuredTurn = s.turn;
        s.usedThisTurn = false;
        s.clock.start();
    }
}

}  // namespace

bool hasRoom()
{
    enterTurn();
    const State &s = state();
    return !s.usedThisTurn || s.clock.elapsed() < kBudgetMs;
}

void used()
{
    enterTurn();
    state().usedThisTurn = true;
}

}  // namespace turnBudget
