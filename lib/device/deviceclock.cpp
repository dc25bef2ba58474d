/*
 * Defines the virtual destructors of the abstract device clock and timer.
 */
#include "device/deviceclock.h"

DeviceClock::~DeviceClock() = default;

DeviceTimer::~DeviceTimer() = default;
