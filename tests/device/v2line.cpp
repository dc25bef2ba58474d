/*
 * Plays the analyzer at the far end of a TestPort, on the TestClock's time. Each valid frame
 * written to the port reaches onWrite, which schedules a reply or starts or stops a repeating data
 * stream. Every outgoing frame passes through send, which may corrupt its checksum and may cut the
 * byte stream into chunks, holding back a tail until a scheduled flush. The run and flushes
 * counters let a scheduled step see that it is stale and return.
 */
#include "v2line.h"

#include "testclock.h"
#include "testport.h"
#include "v2deviceprobe.h"

#include "device/v2frame.h"

V2Line::V2Line(TestPort& port, TestClock& clock)
    : port(port)
    , clock(clock)
{
    port.onWrite = [this](const QByteArray& frame) { onWrite(frame); };
}

void V2Line::onWrite(const QByteArray& frame)
{
    if (!V2Frame::isValid(frame))
        return;
    const char command = frame.at(V2Frame::commandOffset);
    if (ignored.contains(command))
        return;
    switch (command) {
    case 'C':
        respondLater('C', QByteArray(16, 'c'));
        break;
    case 'R':
        respondLater('R', uid);
        break;
    case 'X':
        // A repeated start while streaming changes nothing.
        if (!streaming) {
            streaming = true;
            dataFrames = 0;
            // ++run gives this stream a new number, so a streamNext left over from an earlier stop
            // and start returns instead of doubling the frames.
            clock.after(intervalMs, [this, current = ++run] { streamNext(current); });
        }
        break;
    case 'Y':
        streaming = false;
        break;
    default:
        break;
    }
}

void V2Line::respondLater(char command, const QByteArray& body)
{
    clock.after(responseDelayMs, [this, frame = V2DeviceProbe::frameWith(quint8(command), body)] { send(frame); });
}

void V2Line::streamNext(unsigned current)
{
    if (!streaming || current != run)
        return;
    // For "alternate", dataFrames 0, 1, 2 give correct, wrong, correct; "never" and any other
    // value give wrong.
    const bool correct = pattern == "always" || (pattern == "alternate" && dataFrames % 2 == 0);
    ++dataFrames;
    // A silent stream still counts frames and schedules the next step.
    if (!silent)
        send(V2DeviceProbe::frameWith(quint8((correct ? 0x01 : 0x00) | statusBits)));
    clock.after(intervalMs, [this, current] { streamNext(current); });
}

void V2Line::send(QByteArray frame)
{
    ++sent;
    // With corruptEvery 3, the 3rd and 6th frames sent get a checksum one higher; replies count
    // too.
    if (corruptEvery > 0 && sent % corruptEvery == 0)
        frame[V2Frame::checksumOffset] = char(frame.at(V2Frame::checksumOffset) + 1);
    if (chunkBytes <= 0) {
        port.arrive(frame);
        return;
    }
    pending += frame;
    // With chunkBytes 8 and 23 bytes pending, two 8-byte chunks leave and 7 bytes wait.
    while (pending.size() >= chunkBytes) {
        port.arrive(pending.left(chunkBytes));
        pending.remove(0, chunkBytes);
    }
    // The rest leaves at the latest `latencyMs` after the oldest byte waiting.
    if (pending.isEmpty()) {
        ++flushes; // a planned flush has nothing left to do
        flushPlanned = false;
    } else if (!flushPlanned) {
        flushPlanned = true;
        clock.after(latencyMs, [this, current = ++flushes] { flush(current); });
    }
}

void V2Line::flush(unsigned current)
{
    if (current != flushes)
        return;
    flushPlanned = false;
    port.arrive(std::exchange(pending, {}));
}
