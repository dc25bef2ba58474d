#pragma once

#include "device/devicetimer.h"
#include "ulvex_export.h"

#include <QtGlobal>
#include <functional>
#include <memory>

// Where a device takes its time from: the time now, its waits and its timers.
// The real clock is steady time and the thread's event loop; a test clock
// lets the device's seconds pass in no time at all.
class ULVEX_EXPORT DeviceClock {
public:
    static constexpr qint64 ticksPerMs = 10000;
    static constexpr qint64 ticksPerSecond = 10000000;

    virtual ~DeviceClock();
    // Time in ticks of 100 ns. Only differences mean anything: it never jumps.
    virtual qint64 ticks() const = 0;
    // Lets `ms` pass while the calling thread's events are served.
    virtual void wait(int ms) = 0;
    // A timer that calls `fire` on the calling thread.
    virtual std::unique_ptr<DeviceTimer> timer(std::function<void()> fire) = 0;
};
