/*
 * Runs each enabled `cTimer` on a heap `QTimer` under a numeric id. `AddTimer` makes the `QTimer`
 * through `CreateApiTimer` and records the owner in `g_table`; each timeout calls `TimerProc` with
 * the id, which looks up the owner and calls its `TimerEvent`. `SetEnabled` and `SetInterval`
 * restart through `StartTimer`, which stops the old id first, so an object holds at most one. The
 * single `g_busy` flag is shared by every timer.
 */
#include "discora/timer.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace discora {

namespace mdlTimer {

namespace {

QHash<qint32, QTimer*> g_apiTimers;
QHash<qint32, cTimer*> g_table;
bool g_busy = false;
qint32 g_lastId = 0;

qint32 NextId() {
    do {
        // Wraps from the qint32 maximum to 1 and skips ids still in use, so 0 stays free to mean
        // failure.
        g_lastId = g_lastId == std::numeric_limits<qint32>::max() ? 1 : g_lastId + 1;
    } while (g_apiTimers.contains(g_lastId));
    return g_lastId;
}

}  // namespace

qint32 CreateApiTimer(qint32 interval) {
    const qint32 id = NextId();
    auto* timer = new QTimer;
    // Intervals below the minimum are raised: 0, 5 or -3 all run at 10 ms.
    timer->setInterval(std::max(interval, MinimumInterval));
    QObject::connect(timer, &QTimer::timeout, [id] { TimerProc(id); });
    timer->start();
    // A timer that did not start is deleted at once and 0 is returned, so no entry is recorded.
    if (!timer->isActive()) {
        delete timer;
        return 0;
    }
    g_apiTimers.insert(id, timer);
    return id;
}

void DestroyApiTimer(qint32 timerId) {
    QTimer* timer = g_apiTimers.take(timerId);
    if (!timer) return;
    timer->stop();
    // It may be the timer whose firing is being handled.
    timer->deleteLater();
}

qint32 AddTimer(cTimer* timer, qint32 interval) {
    const qint32 id = CreateApiTimer(interval);
    if (id != 0) g_table.insert(id, timer);
    return id;
}

void RemoveTimer(qint32 timerId) {
    DestroyApiTimer(timerId);
    g_table.remove(timerId);
}

void TimerProc(qint32 timerId) {
    if (g_busy) return;
    QPointer<cTimer> timer = g_table.value(timerId);
    // An id no longer in `g_table` (a removed timer) ends here.
    if (!timer) return;
    // Set before the handler and cleared after it even when the handler throws, since the
    // exception is caught inside.
    g_busy = true;
    try {
        timer->TimerEvent();
    } catch (...) {
    }
    g_busy = false;
}

int TimerCount() { return int(g_table.size()); }

bool HasTimer(qint32 timerId) { return g_table.contains(timerId); }

}  // namespace mdlTimer

cTimer::cTimer(QObject* parent) : QObject(parent) {}

cTimer::~cTimer() { StopTimer(); }

void cTimer::TimerEvent() { emit Timer(); }

void cTimer::SetEnabled(bool n_Enabled) {
    // Writing the current value does nothing, so enabling an enabled timer does not restart its
    // wait.
    if (n_Enabled == enabled_) return;
    enabled_ = n_Enabled;
    if (enabled_)
        StartTimer();
    else
        StopTimer();
}

void cTimer::SetInterval(qint32 n_Interval) {
    interval_ = n_Interval;
    if (enabled_) StartTimer();
}

void cTimer::StartTimer() {
    // Stopping first means a restart never leaves the previous id running alongside the new one.
    StopTimer();
    timerId_ = mdlTimer::AddTimer(this, interval_);
    running_ = true;
}

void cTimer::StopTimer() {
    if (running_) mdlTimer::RemoveTimer(timerId_);
    running_ = false;
}

}  // namespace discora
