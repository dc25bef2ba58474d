/*
 * Declares the line over a real serial port, which owns one QSerialPort and forwards every
 * operation and signal to it.
 */
#pragma once

#include "device/byteport.h"
#include "ulvex_export.h"

#include <QSerialPort>

// The device's line as a real serial port.
class ULVEX_EXPORT SerialBytePort : public BytePort {
    Q_OBJECT
public:
    explicit SerialBytePort(QObject* parent = nullptr);

    void setPort(const QSerialPortInfo& info) override;
    void setPortName(const QString& name) override;
    void configure(qint32 baudRate) override;
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    bool isOpen() const override;
    QString portName() const override;
    QString errorString() const override;
    qint64 write(const QByteArray& bytes) override;
    bool waitForBytesWritten(int ms) override;
    QByteArray readAll() override;
    bool lineHungUp() const override;

private:
    // Parented to this object, so moving the line to another thread takes the port along.
    QSerialPort port{this};
};
