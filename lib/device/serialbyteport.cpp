/*
 * Wraps a QSerialPort as the device line. Each call goes straight to the owned port, and the
 * port's readyRead and errorOccurred are re-emitted as the line's own signals. On Unix a hang-up
 * is found by polling the port's descriptor, which needs no read.
 */
#include "device/serialbyteport.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

SerialBytePort::SerialBytePort(QObject* parent)
    : BytePort(parent)
{
    // Signal-to-signal connections let devices connect to this line rather than to the QSerialPort
    // inside it.
    connect(&port, &QSerialPort::readyRead, this, &BytePort::readyRead);
    connect(&port, &QSerialPort::errorOccurred, this, &BytePort::errorOccurred);
}

void SerialBytePort::setPort(const QSerialPortInfo& info)
{
    port.setPort(info);
}

void SerialBytePort::setPortName(const QString& name)
{
    port.setPortName(name);
}

void SerialBytePort::configure(qint32 baudRate)
{
    port.setBaudRate(baudRate, QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

bool SerialBytePort::open(QIODevice::OpenMode mode)
{
    return port.open(mode);
}

void SerialBytePort::close()
{
    port.close();
}

bool SerialBytePort::isOpen() const
{
    return port.isOpen();
}

QString SerialBytePort::portName() const
{
    return port.portName();
}

QString SerialBytePort::errorString() const
{
    return port.errorString();
}

qint64 SerialBytePort::write(const QByteArray& bytes)
{
    return port.write(bytes);
}

bool SerialBytePort::waitForBytesWritten(int ms)
{
    return port.waitForBytesWritten(ms);
}

QByteArray SerialBytePort::readAll()
{
    return port.readAll();
}

bool SerialBytePort::lineHungUp() const
{
#ifdef Q_OS_UNIX
    if (!port.isOpen() || port.handle() < 0)
        return false;
    pollfd fd{};
    fd.fd = port.handle();
    fd.events = POLLIN;
    // A zero timeout only inspects the descriptor's current state; a failing poll is taken as no
    // hang-up.
    if (::poll(&fd, 1, 0) < 0)
        return false;
    // Any of POLLHUP, POLLERR or POLLNVAL counts as hung up; data waiting (POLLIN) alone does not.
    return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return false;
#endif
}
