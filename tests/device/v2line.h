#pragma once

#include <QByteArray>

class TestClock;
class TestPort;

// The analyzer at the far end of a TestPort, in the device's own time: it
// answers CALIBRATE and READ_UID after a short delay, streams data frames
// from START_SENSOR to STOP_SENSOR, and shows the line's faults on request
// (unanswered commands, frames cut and glued like a USB bridge's latency
// timer does, corrupted frames, status bytes with more bits set, silence).
class V2Line {
public:
    V2Line(TestPort& port, TestClock& clock);

    QByteArray uid = "LINE000000000001";
    QByteArray ignored;          // command letters never answered
    int responseDelayMs = 20;
    int intervalMs = 50;
    // Correctness of the data frames in turn: "always", "never" or "alternate".
    QByteArray pattern = "always";
    quint8 statusBits = 0;       // ORed into every data frame's status byte
    int chunkBytes = 0;          // 0: one write a frame
    int latencyMs = 16;          // bytes short of a chunk leave this much later
    int corruptEvery = 0;        // every n-th frame has a wrong checksum
    bool silent = false;         // the sensor streams, but no frame comes

    bool isStreaming() const { return streaming; }
    int framesSent() const { return sent; }

private:
    void onWrite(const QByteArray& frame);
    void respondLater(char command, const QByteArray& body);
    void streamNext(unsigned run);
    void send(QByteArray frame);
    void flush(unsigned batch);

    TestPort& port;
    TestClock& clock;
    bool streaming = false;
    unsigned run = 0;   // stream started this many times: stale steps stop
    int dataFrames = 0;
    int sent = 0;
    QByteArray pending;
    unsigned flushes = 0; // flushes planned: an older one finds nothing to do
    bool flushPlanned = false;
};
