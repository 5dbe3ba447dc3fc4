#pragma once
// `cTimer`: a periodic timer object with an event, for code that has no window of its own; and
// `mdlTimer`, which keeps the running timers behind all `cTimer` objects and routes each
// firing to the object that owns it.
//
// Each running object has one timer of the event loop, with an id from a counter (never 0).
// An interval below 10 ms runs at 10 ms, as the system's own timers do, so an interval of 0
// never spins. While one `Timer` event is being delivered (also while its handler runs the
// message loop), the firings of every timer are dropped, not queued.

#include <QObject>

namespace discora {

class cTimer : public QObject {
    Q_OBJECT
public:
    explicit cTimer(QObject* parent = nullptr);
    ~cTimer() override;

    // Called when the object's timer fires: raises `Timer`.
    void TimerEvent();

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool n_Enabled);
    // Milliseconds. Written while enabled, the wait starts again from now.
    qint32 Interval() const { return interval_; }
    void SetInterval(qint32 n_Interval);

    // The id of the running timer, 0 while stopped.
    qint32 TimerId() const { return running_ ? timerId_ : 0; }

signals:
    void Timer();

private:
    void StartTimer();
    void StopTimer();

    qint32 interval_ = 0;
    bool enabled_ = false;
    qint32 timerId_ = 0;
    bool running_ = false;
};

namespace mdlTimer {

// The shortest interval a timer runs at.
constexpr qint32 MinimumInterval = 10;

// A timer that calls TimerProc with its id every `interval` ms; its id, 0 when none was made.
qint32 CreateApiTimer(qint32 interval);
void DestroyApiTimer(qint32 timerId);
// Starts a timer for `timer` and enters it in the timer table; its id.
qint32 AddTimer(cTimer* timer, qint32 interval);
// Stops the timer and removes its table entry (a missing one is ignored).
void RemoveTimer(qint32 timerId);
// One firing: delivered to the owner unless a timer event is being delivered already.
void TimerProc(qint32 timerId);

// The timer table: how many timers run, and whether an id is in it.
int TimerCount();
bool HasTimer(qint32 timerId);

}  // namespace mdlTimer

}  // namespace discora
