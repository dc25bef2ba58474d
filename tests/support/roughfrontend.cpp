/*
 * Drives a QTcpSocket toward the backend with blocking calls only, without an event loop.
 * Connecting retries until a deadline, sends wait until the bytes have left, and incoming bytes
 * collect in a buffer that is cut into 5-byte packets. Once the socket is seen not connected,
 * closed is set and stays set, which lets next() and untilClosed() tell a timeout from the backend
 * closing.
 */
#include "roughfrontend.h"

#include <QDeadlineTimer>
#include <QThread>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

bool RoughFrontend::connect(int timeoutMs, quint16 port)
{
    // Each attempt waits up to 1 s, then aborts and sleeps 50 ms, so a backend that starts
    // listening late is still reached; the deadline is checked only between attempts.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (socket.waitForConnected(1000)) {
            // Small writes must leave as they are written, not merged.
            socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            return true;
        }
        socket.abort();
        QThread::msleep(50);
    }
    return false;
}

bool RoughFrontend::send(const QByteArray& bytes)
{
    // A partial write counts as failure.
    if (socket.write(bytes) != bytes.size())
        return false;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(5000))
            return false;
    }
    return true;
}

bool RoughFrontend::sendInPieces(const QByteArray& bytes, const QList<int>& sizes, int pauseMs)
{
    qsizetype at = 0;
    for (qsizetype i = 0; i < sizes.size() && at < bytes.size(); ++i) {
        // The last listed size is ignored in favour of the remainder: 10 bytes with sizes {3, 4,
        // 1} go out as 3, 4 and 3. The loop stops when the bytes run out, so later sizes may go
        // unused.
        const qsizetype length = i + 1 == sizes.size() ? bytes.size() - at : sizes.at(i);
        if (i > 0)
            QThread::msleep(static_cast<unsigned long>(pauseMs));
        if (!send(bytes.mid(at, length)))
            return false;
        at += length;
    }
    return true;
}

qint64 RoughFrontend::flood(const QByteArray& unit, qint64 total, int stallMs)
{
    QByteArray block;
    // The block holds whole units and at least 64 KiB; a 5-byte unit gives 13108 units, or 65540
    // bytes.
    while (block.size() < 64 * 1024)
        block += unit;
    qint64 written = 0;
    while (written < total && socket.state() == QAbstractSocket::ConnectedState) {
        // The last write is cut to what remains of `total`.
        const qint64 n = socket.write(block.left(qMin<qint64>(block.size(), total - written)));
        if (n <= 0)
            break;
        written += n;
        // Bytes not taken within stallMs end the flood.
        if (!socket.waitForBytesWritten(stallMs))
            break;
    }
    return written;
}

bool RoughFrontend::halfClose()
{
#if defined(Q_OS_WIN)
    return ::shutdown(static_cast<SOCKET>(socket.socketDescriptor()), SD_SEND) == 0;
#else
    return ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR) == 0;
#endif
}

void RoughFrontend::pauseReading(bool paused)
{
    // The kernel buffer is shrunk to 4096 bytes while paused and set to 1 MiB on resuming.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, paused ? 4096 : 1024 * 1024);
    // Qt reads no further while its own buffer is full.
    socket.setReadBufferSize(paused ? 1 : 0);
}

bool RoughFrontend::waitForData(int timeoutMs)
{
    // Buffered bytes are returned even after the backend has closed.
    if (socket.bytesAvailable() > 0)
        return true;
    if (closed || socket.state() != QAbstractSocket::ConnectedState) {
        closed = true;
        return false;
    }
    const bool ready = socket.waitForReadyRead(timeoutMs);
    if (socket.state() != QAbstractSocket::ConnectedState)
        closed = true;
    // Bytes may arrive together with the close.
    return ready || socket.bytesAvailable() > 0;
}

std::optional<Packet> RoughFrontend::next(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Each packet is 5 bytes; anything readAll() brings beyond that stays buffered for the next
    // call.
    while (buffer.size() < 5) {
        if (!waitForData(static_cast<int>(deadline.remainingTime())))
            return std::nullopt;
        buffer += socket.readAll();
    }
    const Packet packet = readPacket(buffer.left(5));
    buffer.remove(0, 5);
    return packet;
}

std::optional<QList<Packet>> RoughFrontend::untilClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QList<Packet> packets;
    while (!deadline.hasExpired()) {
        // An empty result with closed still false is only a timeout, so the loop goes on until the
        // deadline.
        if (const auto packet = next(static_cast<int>(deadline.remainingTime())))
            packets << *packet;
        else if (closed)
            return packets;
    }
    return std::nullopt;
}
