/*
 * Stands in for a serial line. Writes are recorded in written and passed to onWrite, and bytes
 * given to arrive() collect until readAll() takes them. arriveAfter() schedules arrival on the
 * TestClock and needs one to have been given.
 */
#include "testport.h"

#include "testclock.h"

#include <algorithm>
#include <utility>

TestPort::TestPort(TestClock* clock, QObject* parent)
    : BytePort(parent)
    , clock(clock)
{
}

void TestPort::arrive(const QByteArray& bytes)
{
    // A closed port reads nothing; what comes meanwhile is lost.
    if (!isOpen())
        return;
    received.append(bytes);
    emit readyRead();
}

void TestPort::arriveAfter(int ms, const QByteArray& bytes)
{
    Q_ASSERT(clock);
    clock->after(ms, [this, bytes] { arrive(bytes); });
}

bool TestPort::open(QIODevice::OpenMode mode)
{
    ++openAttempts;
    // Opening an already open port fails too; every failing attempt counts failingOpens down,
    // never below zero, so with 2 the third attempt opens.
    if (isOpen() || absent || failingOpens > 0) {
        failingOpens = std::max(failingOpens - 1, 0);
        error = QStringLiteral("No such file or directory");
        return false;
    }
    openMode = mode;
    // A fresh open clears an earlier hang-up.
    hungUp = false;
    return true;
}

void TestPort::close()
{
    openMode = QIODevice::NotOpen;
    // Unread bytes are dropped on close.
    received.clear();
}

qint64 TestPort::write(const QByteArray& bytes)
{
    if (!isOpen())
        return -1;
    written.append(bytes);
    if (onWrite)
        onWrite(bytes);
    return bytes.size();
}

QByteArray TestPort::readAll()
{
    // Hands over everything received and leaves the buffer empty.
    return std::exchange(received, {});
}
