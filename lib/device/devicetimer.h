#pragma once

#include "ulvex_export.h"

// A single-shot timer of a device's clock (see DeviceClock).
class ULVEX_EXPORT DeviceTimer {
public:
    virtual ~DeviceTimer();
    // (Re)starts the timer: it fires once, `ms` from now, unless stopped first.
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};
