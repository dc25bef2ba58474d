#pragma once

#include "device/deviceclock.h"

#include <QtGlobal>
#include <functional>
#include <vector>

// A device's clock that only moves when the device waits or the test lets
// time pass: seconds of retries take no time, and what happens meanwhile
// (answers, faults, timers) happens at the planned moment, in order. Lives on
// the thread of its device.
class TestClock : public DeviceClock {
public:
    // A real wait always ends a little after its time; so does this one,
    // by one tick, so that "more than a second has passed" turns out as on
    // a real machine rather than on the exact boundary.
    static constexpr qint64 overshootTicks = 1;

    qint64 ticks() const override { return now; }
    void wait(int ms) override;
    std::unique_ptr<DeviceTimer> timer(std::function<void()> fire) override;

    // Lets `ms` pass as a wait of the device does.
    void advance(int ms) { wait(ms); }
    // Calls `action` once the clock has moved `ms` on from now.
    void after(int ms, std::function<void()> action);
    // Milliseconds since the clock was made.
    qint64 elapsedMs() const { return (now - origin) / ticksPerMs; }

private:
    struct Entry {
        qint64 due;
        quint64 order;
        quint64 timerId; // 0 for a one-off action
        std::function<void()> action;
    };
    friend class TestClockTimer;

    void schedule(qint64 due, quint64 timerId, std::function<void()> action);
    void cancel(quint64 timerId);
    bool isScheduled(quint64 timerId) const;
    void serveEvents();

    // Far from zero, as a steady clock is: "no frame yet" is long ago.
    static constexpr qint64 origin = 3600 * ticksPerSecond;
    qint64 now = origin;
    quint64 nextOrder = 0;
    quint64 nextTimerId = 1;
    std::vector<Entry> entries;
};
