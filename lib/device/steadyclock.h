#pragma once

#include "device/deviceclock.h"
#include "ulvex_export.h"

// The device's clock in production: the steady clock, and waits asleep in
// an event loop of the calling thread.
class ULVEX_EXPORT SteadyClock : public DeviceClock {
public:
    qint64 ticks() const override;
    void wait(int ms) override;
    std::unique_ptr<DeviceTimer> timer(std::function<void()> fire) override;
};
