#pragma once

#include "device/ftdidevice.h"

// Lets a test feed the FTDI device's slot directly.
class FTDIDeviceProbe : public FTDIDevice {
public:
    using FTDIDevice::FTDIDevice;

    void deliver() { readyRead(); }
    void setMeasurementCorrect(bool on) { measurementCorrect = on; }
};
