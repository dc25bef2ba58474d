#pragma once

#include "testclock.h"
#include "testport.h"
#include "v2deviceprobe.h"
#include "v2line.h"

#include <QtGlobal>

// A V2Device in this process on a test line and a test clock, with the
// analyzer's behaviour at the far end; reset() finds the line by name.
struct V2DeviceRig {
    V2DeviceRig()
        : clock(new TestClock)
        , port(new TestPort(clock))
        , device(std::unique_ptr<BytePort>(port), std::unique_ptr<DeviceClock>(clock))
        , line(*port, *clock)
    {
        qputenv(V2Device::portVariable, "test-line");
    }
    ~V2DeviceRig() { qunsetenv(V2Device::portVariable); }
    V2DeviceRig(const V2DeviceRig&) = delete;
    V2DeviceRig& operator=(const V2DeviceRig&) = delete;

    // The device's; they live as long as it does.
    TestClock* clock;
    TestPort* port;
    V2DeviceProbe device;
    V2Line line;
};
