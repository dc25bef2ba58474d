#pragma once

#include "device/byteport.h"

#include <QList>
#include <functional>

class TestClock;

// A device's line that the test drives: what the device writes is kept and
// handed to `onWrite`; bytes arrive when the test says, now or at a moment on
// the device's clock; the line fails or hangs up on request. Lives on the
// thread of its device.
class TestPort : public BytePort {
    Q_OBJECT
public:
    explicit TestPort(TestClock* clock = nullptr, QObject* parent = nullptr);

    // Opens fail while this is above zero, counting down with each attempt.
    int failingOpens = 0;
    // Opens fail for good (the device is not there).
    bool absent = false;
    bool writesComplete = true;
    bool hungUp = false;
    // Sees each write, e.g. to answer it with arriveAfter().
    std::function<void(const QByteArray&)> onWrite;

    // Bytes come in now; the device hears of them as from a real port.
    void arrive(const QByteArray& bytes);
    // Bytes come in `ms` from now on the clock.
    void arriveAfter(int ms, const QByteArray& bytes);
    void raise(QSerialPort::SerialPortError error) { emit errorOccurred(error); }

    // What the device asked of the line.
    QList<QByteArray> written;
    QString name;
    qint32 baudRate = 0;
    QIODevice::OpenMode openMode = QIODevice::NotOpen;
    int openAttempts = 0;

    void setPort(const QSerialPortInfo& info) override { name = info.portName(); }
    void setPortName(const QString& portName) override { name = portName; }
    void configure(qint32 rate) override { baudRate = rate; }
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    bool isOpen() const override { return openMode != QIODevice::NotOpen; }
    QString portName() const override { return name; }
    QString errorString() const override { return error; }
    qint64 write(const QByteArray& bytes) override;
    bool waitForBytesWritten(int) override { return writesComplete; }
    QByteArray readAll() override;
    bool lineHungUp() const override { return isOpen() && hungUp; }

private:
    TestClock* clock;
    QByteArray received;
    QString error = QStringLiteral("Unknown error");
};
