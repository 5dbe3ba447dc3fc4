/*
 * Checks cTimer against the module-wide timer registry in mdlTimer. Each test drives the event
 * loop through Pump and WaitFor and counts the Timer signals that arrive. Tests that read
 * TimerCount take a baseline first and compare later counts with it, so other live timers do not
 * skew them. An id exists only while a timer is enabled. Changing the interval while enabled
 * replaces the id, while disabling or deleting the object takes it out of the registry.
 */
#include "discora/timer.h"

#include "loopback.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using discora::cTimer;
namespace mdlTimer = discora::mdlTimer;
using loopback::Pump;
using loopback::WaitFor;

namespace {

TEST(Timer, EnablingTwiceMakesOneTimer) {
    const int before = mdlTimer::TimerCount();
    cTimer t;
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(t.Interval(), 0);
    t.SetInterval(50);
    EXPECT_EQ(t.TimerId(), 0);  // written while disabled: only stored
    t.SetEnabled(true);
    const qint32 id = t.TimerId();
    EXPECT_NE(id, 0);
    // Enabling a second time must keep the same id, so the registry grows by exactly one.
    t.SetEnabled(true);
    EXPECT_EQ(t.TimerId(), id);
    EXPECT_EQ(mdlTimer::TimerCount(), before + 1);
    EXPECT_TRUE(mdlTimer::HasTimer(id));
}

TEST(Timer, FiresEveryIntervalUntilDisabled) {
    cTimer t;
    int fired = 0;
    QObject::connect(&t, &cTimer::Timer, [&] { ++fired; });
    t.SetInterval(20);
    t.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return fired >= 3; }));
    t.SetEnabled(false);
    const int stopped = fired;
    // 80 ms spans four 20 ms intervals, so any firing left over after disabling would show up
    // here.
    Pump(80);
    EXPECT_EQ(fired, stopped);
}

TEST(Timer, ANewIntervalWhileRunningStartsTheWaitAgain) {
    cTimer t;
    QElapsedTimer clock;
    qint64 firedAt = -1;
    QObject::connect(&t, &cTimer::Timer, [&] {
        if (firedAt < 0) firedAt = clock.elapsed();
    });
    t.SetInterval(400);
    t.SetEnabled(true);
    const qint32 oldId = t.TimerId();
    Pump(250);
    ASSERT_LT(firedAt, 0);
    // The old wait would end about 150 ms from now; the new one runs a full 400 ms.
    clock.start();
    t.SetInterval(400);
    EXPECT_NE(t.TimerId(), oldId);
    EXPECT_FALSE(mdlTimer::HasTimer(oldId));
    ASSERT_TRUE(WaitFor([&] { return firedAt >= 0; }, 3000));
    // 300 ms sits well above the roughly 150 ms the old wait would have taken, leaving some slack
    // below the full 400 ms.
    EXPECT_GE(firedAt, 300);
}

TEST(Timer, DisablingAndEnablingGivesANewId) {
    const int before = mdlTimer::TimerCount();
    cTimer t;
    t.SetInterval(1000);
    t.SetEnabled(true);
    const qint32 first = t.TimerId();
    t.SetEnabled(false);
    EXPECT_EQ(t.TimerId(), 0);
    EXPECT_FALSE(mdlTimer::HasTimer(first));
    EXPECT_EQ(mdlTimer::TimerCount(), before);
    t.SetEnabled(true);
    const qint32 second = t.TimerId();
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(mdlTimer::HasTimer(second));
    EXPECT_EQ(mdlTimer::TimerCount(), before + 1);
}

TEST(Timer, NoTimerEventWhileAHandlerRunsTheMessageLoop) {
    cTimer slow, other;
    int slowCalls = 0, otherCalls = 0, nested = 0;
    bool inside = false;
    QObject::connect(&slow, &cTimer::Timer, [&] {
        if (inside) ++nested;
        ++slowCalls;
        if (slowCalls == 1) {
            inside = true;
            Pump(150);  // far longer than either interval
            inside = false;
        }
    });
    QObject::connect(&other, &cTimer::Timer, [&] {
        if (inside) ++nested;
        ++otherCalls;
    });
    slow.SetInterval(15);
    other.SetInterval(10);
    slow.SetEnabled(true);
    other.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return slowCalls >= 3 && otherCalls >= 3; }));
    // nested counts Timer signals from either object that arrive while the first slow handler is
    // pumping, so zero means timer events are held back during a handler's nested loop.
    EXPECT_EQ(nested, 0);
}

TEST(Timer, AnIntervalBelowTenMillisecondsNeverSpins) {
    cTimer t;
    int fired = 0;
    QObject::connect(&t, &cTimer::Timer, [&] { ++fired; });
    // With interval 0, 100 ms of pumping may give at most 15 firings, so the period is at least
    // about 6.7 ms rather than a busy loop.
    t.SetEnabled(true);  // interval 0
    Pump(100);
    EXPECT_GE(fired, 1);
    EXPECT_LE(fired, 15);
}

TEST(Timer, AnObjectThatEndsStopsItsTimer) {
    const int before = mdlTimer::TimerCount();
    auto* t = new cTimer;
    int fired = 0;
    QObject::connect(t, &cTimer::Timer, [&] { ++fired; });
    t->SetInterval(10);
    t->SetEnabled(true);
    const qint32 id = t->TimerId();
    // Deleting must drop the id from the registry at once, so a pending firing never reaches the
    // dead object.
    delete t;
    EXPECT_FALSE(mdlTimer::HasTimer(id));
    EXPECT_EQ(mdlTimer::TimerCount(), before);
    Pump(50);
    EXPECT_EQ(fired, 0);

    // Also when it ends inside its own event.
    auto* self = new cTimer;
    QObject::connect(self, &cTimer::Timer, [&] {
        ++fired;
        // The object destroys itself inside its own signal; fired staying at 1 shows that no later
        // firing is delivered.
        delete self;
        self = nullptr;
    });
    self->SetInterval(10);
    self->SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return self == nullptr; }));
    Pump(50);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(mdlTimer::TimerCount(), before);
}

TEST(Timer, FiringsOfUnknownIdsAreIgnored) {
    // An id of 0, or one never registered, must simply be ignored; the test passes if nothing
    // crashes.
    mdlTimer::TimerProc(0);
    mdlTimer::TimerProc(123456);
    mdlTimer::RemoveTimer(123456);
    SUCCEED();
}

}  // namespace
