#pragma once

#include "ulvex_export.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

// The line to the device as the device classes use it: bytes out, the bytes
// that have arrived, and word when more arrive or the line fails. The real
// line is a serial port; tests put a line of their own under a device.
class ULVEX_EXPORT BytePort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BytePort() override;

    // Which port the next open() opens: an enumerated one, or one known only
    // by its name (a pseudo-terminal the system does not list).
    virtual void setPort(const QSerialPortInfo& info) = 0;
    virtual void setPortName(const QString& name) = 0;
    // The given baud rate both ways, 8 data bits, no parity, one stop bit, no
    // flow control.
    virtual void configure(qint32 baudRate) = 0;
    virtual bool open(QIODevice::OpenMode mode) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString portName() const = 0;
    virtual QString errorString() const = 0;

    virtual qint64 write(const QByteArray& bytes) = 0;
    // Whether the pending output went out within the given time.
    virtual bool waitForBytesWritten(int ms) = 0;
    virtual QByteArray readAll() = 0;
    // True when the open line has hung up (the other end is gone), whether
    // or not the port raised an error for it.
    virtual bool lineHungUp() const = 0;

signals:
    void readyRead();
    void errorOccurred(QSerialPort::SerialPortError error);
};
