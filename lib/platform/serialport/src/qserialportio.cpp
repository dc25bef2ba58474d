// The reading and writing half of QSerialPort.
#include "qserialport.h"

#include "commsettings.h"
#include "serialreader.h"

#include <QDeadlineTimer>
#include <QMetaObject>

namespace {
// A write that has not finished in this time has a line that does not move.
DWORD writeTimeoutMs(qint64 size, qint32 baud)
{
    // Counts 11 bit times per byte, and any baud below 50 counts as 50. For example, 1000 bytes at
    // 9600 baud give 11000000 / 9600 = 1145 ms of line time.
    const qint64 lineMs = size * 11 * 1000 / qMax<qint32>(baud, 50);
    // Twice the line time plus one second, capped at 30 s; the 1000 bytes at 9600 baud above wait
    // up to 3290 ms.
    return static_cast<DWORD>(qMin<qint64>(1000 + 2 * lineMs, 30000));
}

// How long a cancelled write may take to come back before its memory is given up.
constexpr DWORD cancelGraceMs = 2000;

// The OVERLAPPED and its copy of the bytes share one heap block, so both stay valid together if
// the driver keeps the request after the caller has returned.
struct PendingWrite
{
    OVERLAPPED overlapped{};
    QByteArray data;
};
} // namespace

bool QSerialPort::isSequential() const
{
    return true;
}

qint64 QSerialPort::bytesAvailable() const
{
    // Bytes already in QIODevice's buffer plus bytes the reader thread has collected but not yet
    // handed over; with no reader the second part is 0.
    return QIODevice::bytesAvailable() + (reader ? reader->size() : 0);
}

qint64 QSerialPort::bytesToWrite() const
{
    // Writes finish before write() returns.
    return QIODevice::bytesToWrite();
}

qint64 QSerialPort::readData(char* data, qint64 maxSize)
{
    // Without a reader this reports 0 bytes instead of an error.
    return reader ? reader->take(data, maxSize) : 0;
}

// Writes and waits for the write to finish, bounded by what the line's speed
// allows; bytesWritten follows from the event loop.
qint64 QSerialPort::writeData(const char* data, qint64 maxSize)
{
    if (!port) {
        setError(NotOpenError, tr("The port is not open"));
        return -1;
    }
    if (maxSize <= 0)
        return 0;
    // A single call takes at most 1048576 bytes; the return value tells the caller how much of a
    // larger request went out.
    const qint64 size = qMin<qint64>(maxSize, 1 << 20);
    auto* write = new PendingWrite;
    write->data = QByteArray(data, static_cast<qsizetype>(size));
    // A manual-reset event that starts unsignalled and is signalled when this one write completes.
    write->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!write->overlapped.hEvent) {
        setSystemError(ResourceError, ::GetLastError());
        delete write;
        return -1;
    }
    DWORD got = 0;
    DWORD code = 0;
    bool done = ::WriteFile(native(port), write->data.constData(), static_cast<DWORD>(size), nullptr, &write->overlapped);
    // code is only read when WriteFile fails; ERROR_IO_PENDING means the write is under way and
    // has to be waited for.
    if (!done && (code = ::GetLastError()) == ERROR_IO_PENDING) {
        if (::WaitForSingleObject(write->overlapped.hEvent, writeTimeoutMs(size, baud)) != WAIT_OBJECT_0) {
            ::CancelIoEx(native(port), &write->overlapped);
            // Cancelling only asks the driver to stop; the request still owns the buffer until the
            // event fires.
            if (::WaitForSingleObject(write->overlapped.hEvent, cancelGraceMs) != WAIT_OBJECT_0) {
                // The driver still holds the buffer: it stays allocated.
                lastWriteFailed = true;
                setError(TimeoutError, tr("Write timed out"));
                return -1;
            }
            ::GetOverlappedResult(native(port), &write->overlapped, &got, FALSE);
            ::CloseHandle(write->overlapped.hEvent);
            delete write;
            lastWriteFailed = true;
            setError(TimeoutError, tr("Write timed out"));
            return -1;
        }
        // Pending writes that completed join the path of writes that finished at once, so both
        // read the final count below.
        done = true;
    }
    // For both kinds of completion GetOverlappedResult gives the byte count and the final status;
    // a failure here replaces code.
    if (done && !::GetOverlappedResult(native(port), &write->overlapped, &got, FALSE)) {
        done = false;
        code = ::GetLastError();
    }
    ::CloseHandle(write->overlapped.hEvent);
    delete write;
    if (!done) {
        lastWriteFailed = true;
        // A device that has gone away is reported as ResourceError, and any other failure as
        // WriteError.
        setSystemError(CommSettings::deviceGone(code) ? ResourceError : WriteError, code);
        return -1;
    }
    lastWriteFailed = false;
    // Only the first write since the last report queues a call, so later writes just add to
    // writtenUnreported while it is non-zero; the current generation goes with the call.
    if (got > 0 && writtenUnreported == 0) {
        const quint64 current = generation;
        QMetaObject::invokeMethod(this, [this, current] { deliverWritten(current); }, Qt::QueuedConnection);
    }
    writtenUnreported += got;
    return got;
}

bool QSerialPort::waitForBytesWritten(int msecs)
{
    // Writes complete inside writeData, so there is never anything to wait for.
    Q_UNUSED(msecs); // writes have finished already
    if (!port || !(openMode() & WriteOnly)) {
        setError(NotOpenError, tr("The port is not open"));
        return false;
    }
    // Reports the failure of the last write again without setting a new error.
    if (lastWriteFailed)
        return false;
    deliverWritten(generation);
    return true;
}

bool QSerialPort::waitForReadyRead(int msecs)
{
    if (!reader) {
        setError(NotOpenError, tr("The port is not open for reading"));
        return false;
    }
    // A negative msecs gives a timer that never expires; remainingTime() is then -1, which becomes
    // INFINITE below.
    const QDeadlineTimer deadline(msecs);
    for (;;) {
        // Data that arrived before this call is announced at once, without waiting on the event.
        if (reader->takeNotification()) {
            emit readyRead();
            return true;
        }
        DWORD code = 0;
        if (reader->failed(&code)) {
            deliverFailure(generation, code);
            return false;
        }
        const qint64 left = deadline.remainingTime();
        // Finite waits are capped at INFINITE - 1, so a long deadline never turns into an endless
        // wait.
        const DWORD wait = left < 0 ? INFINITE : static_cast<DWORD>(qMin<qint64>(left, INFINITE - 1));
        // The reader signals this event for new data and for failure; after waking, the loop
        // checks both again.
        const DWORD woke = ::WaitForSingleObject(reader->wakeEvent(), wait);
        if (woke == WAIT_TIMEOUT) {
            setError(TimeoutError, tr("No data within %1 ms").arg(msecs));
            return false;
        }
        if (woke != WAIT_OBJECT_0) {
            setSystemError(UnknownError, ::GetLastError());
            return false;
        }
    }
}

bool QSerialPort::clear(Directions directions)
{
    if (!port) {
        setError(NotOpenError, tr("The port is not open"));
        return false;
    }
    DWORD flags = 0;
    if (directions & Input) {
        flags |= PURGE_RXCLEAR;
        if (reader)
            reader->clear();
        // Bytes already moved into QIODevice's buffer are dropped too, so nothing from before the
        // clear can be read.
        QIODevice::skip(QIODevice::bytesAvailable());
    }
    if (directions & Output)
        flags |= PURGE_TXCLEAR;
    if (!::PurgeComm(native(port), flags)) {
        setSystemError(UnknownError, ::GetLastError());
        return false;
    }
    return true;
}

bool QSerialPort::flush()
{
    // Nothing is held back: every write has reached the driver.
    return port && (openMode() & WriteOnly) && !lastWriteFailed;
}
