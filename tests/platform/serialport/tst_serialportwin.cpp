// The Win32 serial port layer: instance identifier parsing always; the port
// itself against a real line when ULVEX_TEST_SERIAL_PORT names a COM port
// whose far end echoes (echopeer.py under Wine).
#include "deviceidparser.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QTest>

// Tests DeviceIdParser on identifier strings alone. When a COM port is named, it also tests
// QSerialPort over an echoing line.
class TestSerialPortWin : public QObject
{
    Q_OBJECT

private slots:
    void parseInstanceId_data();
    void parseInstanceId();
    void openMissingPort();
    void listsPort();
    void echo_data();
    void echo();
    void refusesSplitBaudRate();
    void hangUpIsReported();

private:
    // The COM port name from ULVEX_TEST_SERIAL_PORT. Empty means the line tests are skipped.
    static QString linePort();
    // Opens the line port at 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
    // Returns open()'s result.
    bool openLine(QSerialPort& port);
};

// Each row gives an instance id and the vendor id, product id and serial expected from it.
void TestSerialPortWin::parseInstanceId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("vid"); // -1: none
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("serial");

    QTest::newRow("usb") << "USB\\VID_0403&PID_6C18\\FT1ABCDE" << 0x0403 << 0x6c18 << "FT1ABCDE";
    QTest::newRow("usb lower hex") << "usb\\vid_10c4&pid_ea60\\0001" << 0x10c4 << 0xea60 << "0001";
    // Ids are read, but this serial yields an empty string.
    QTest::newRow("usb made-up serial") << "USB\\VID_2341&PID_0043\\6&2A3B4C5D&0&2" << 0x2341 << 0x43 << "";
    QTest::newRow("usb interface") << "USB\\VID_0403&PID_6010&MI_00\\7&1&0" << 0x0403 << 0x6010 << "";
    // In this FTDIBUS row, the trailing A of FT1ABCDEA is not part of the expected serial.
    QTest::newRow("ftdibus") << "FTDIBUS\\VID_0403+PID_6C18+FT1ABCDEA\\0000" << 0x0403 << 0x6c18 << "FT1ABCDE";
    QTest::newRow("ftdibus port b") << "FTDIBUS\\VID_0403+PID_6011+FT9XYZB\\0000" << 0x0403 << 0x6011 << "FT9XYZB";
    QTest::newRow("no identity") << "ACPI\\PNP0501\\1" << -1 << -1 << "";
    QTest::newRow("empty") << "" << -1 << -1 << "";
    QTest::newRow("truncated vid") << "USB\\VID_04" << -1 << -1 << "";
    QTest::newRow("truncated pid") << "USB\\VID_0403&PID_6C" << 0x0403 << -1 << "";
    QTest::newRow("non-hex") << "USB\\VID_04G3&PID_60Z1\\X" << -1 << -1 << "";
    QTest::newRow("five digits") << "USB\\VID_04031&PID_6001\\X" << -1 << 0x6001 << "";
    QTest::newRow("hostile serial") << "USB\\VID_0403&PID_6001\\A B<script>" << 0x0403 << 0x6001 << "";
    QTest::newRow("extra parts") << "USB\\VID_0403&PID_6001\\SN\\MORE" << 0x0403 << 0x6001 << "";
    QTest::newRow("ftdibus short") << "FTDIBUS\\VID_0403+PID_6001\\0000" << 0x0403 << 0x6001 << "";
    // A 600-character id yields neither id nor serial, while a 200-character serial keeps both ids
    // and drops only the serial.
    QTest::newRow("overlong") << "USB\\VID_0403&PID_6001\\" + QString(600, u'S') << -1 << -1 << "";
    QTest::newRow("overlong serial") << "USB\\VID_0403&PID_6001\\" + QString(200, u'S') << 0x0403 << 0x6001 << "";
}

// hasVendorId and hasProductId must match whether the row gives -1. The values are compared only
// when present.
void TestSerialPortWin::parseInstanceId()
{
    QFETCH(QString, id);
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QString, serial);
    const DeviceIdentity identity = DeviceIdParser::parse(id);
    QCOMPARE(identity.hasVendorId, vid >= 0);
    QCOMPARE(identity.hasProductId, pid >= 0);
    if (vid >= 0)
        QCOMPARE(identity.vendorId, vid);
    if (pid >= 0)
        QCOMPARE(identity.productId, pid);
    QCOMPARE(identity.serialNumber, serial);
}

// Opening a port that does not exist must fail with DeviceNotFoundError. The error must come both
// from error() and through errorOccurred.
void TestSerialPortWin::openMissingPort()
{
    // COM199 is taken as a port that is not there.
    QSerialPort port(QStringLiteral("COM199"));
    QSignalSpy errors(&port, &QSerialPort::errorOccurred);
    QVERIFY(!port.open(QIODevice::ReadWrite));
    QCOMPARE(port.error(), QSerialPort::DeviceNotFoundError);
    QCOMPARE(errors.last().first().value<QSerialPort::SerialPortError>(), QSerialPort::DeviceNotFoundError);
    QVERIFY(!port.errorString().isEmpty());
    QVERIFY(!port.isOpen());
}

QString TestSerialPortWin::linePort()
{
    return qEnvironmentVariable("ULVEX_TEST_SERIAL_PORT");
}

// Both ends of the line must use these settings for the echo to come back unchanged.
bool TestSerialPortWin::openLine(QSerialPort& port)
{
    port.setPortName(linePort());
    port.setBaudRate(QSerialPort::Baud115200);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    return port.open(QIODevice::ReadWrite);
}

// The named port must appear in availablePorts, ignoring case. On failure, the names found are
// printed.
void TestSerialPortWin::listsPort()
{
    if (linePort().isEmpty())
        QSKIP("ULVEX_TEST_SERIAL_PORT not set");
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.portName();
    QVERIFY2(names.contains(linePort(), Qt::CaseInsensitive), qPrintable(names.join(u',')));
    const QSerialPortInfo info(linePort());
    QCOMPARE(info.systemLocation(), "\\\\.\\" + info.portName());
    QVERIFY(!info.isNull());
}

// Payload sizes run from a single byte to 16 KiB. The same frame size is read either through
// signals or through waitForReadyRead.
void TestSerialPortWin::echo_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("blocking"); // waitForReadyRead rather than the event loop

    QTest::newRow("frame, signal") << 23 << false;
    QTest::newRow("frame, blocking") << 23 << true;
    QTest::newRow("one byte") << 1 << true;
    QTest::newRow("16 KiB, signal") << 16384 << false;
}

// Writes a known byte pattern, waits until bytesWritten has reported all of it, and reads back the
// same bytes. It then checks that nothing more arrives.
void TestSerialPortWin::echo()
{
    QFETCH(int, size);
    QFETCH(bool, blocking);
    if (linePort().isEmpty())
        QSKIP("ULVEX_TEST_SERIAL_PORT not set");
    QSerialPort port;
    QVERIFY2(openLine(port), qPrintable(port.errorString()));
    // Bytes follow (i × 7 + size) mod 256, which differs with each size. For size 23, the bytes
    // start 23, 30, 37.
    QByteArray sent(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        sent[i] = static_cast<char>((i * 7 + size) & 0xff);
    // The spies are attached before write() so no bytesWritten or readyRead emission is missed.
    QSignalSpy written(&port, &QSerialPort::bytesWritten);
    QSignalSpy ready(&port, &QSerialPort::readyRead);
    QCOMPARE(port.write(sent), qint64(size));
    // A loaded machine may take seconds to pass 16 KiB through Wine and the
    // pseudo-terminal: wait for what is expected, however it is split, then
    // check that nothing more comes.
    QDeadlineTimer deadline(30000);
    qint64 announced = 0;
    while (announced < size && !deadline.hasExpired()) {
        // In blocking mode, waitForBytesWritten drives the emissions into the spy. Otherwise the
        // spy's own wait runs the event loop.
        if (written.isEmpty() && !(blocking ? port.waitForBytesWritten(1000) : written.wait(1000)))
            continue;
        // bytesWritten may report the data in several parts; their counts are summed.
        while (!written.isEmpty())
            announced += written.takeFirst().first().toLongLong();
    }
    // The writes reported must add up to exactly the size sent.
    QCOMPARE(announced, qint64(size));

    QByteArray received;
    // Reads whatever has arrived after each wait, however the echo is split, until the full size
    // is in or the shared 30 s deadline runs out.
    while (received.size() < size && !deadline.hasExpired()) {
        if (blocking)
            port.waitForReadyRead(1000);
        else
            ready.wait(1000);
        received += port.readAll();
    }
    QCOMPARE(received.size(), sent.size());
    QCOMPARE(received, sent);
    // readyRead must have fired, in blocking mode as well.
    QVERIFY(!ready.isEmpty());
    QCOMPARE(port.bytesAvailable(), 0);
    // With nothing more coming, a 200 ms wait fails and leaves TimeoutError as the port's error.
    QVERIFY(!port.waitForReadyRead(200));
    QCOMPARE(port.error(), QSerialPort::TimeoutError);
    port.close();
    QVERIFY(!port.isOpen());
}

// A baud rate set for input only is refused with UnsupportedOperationError. The rate already set,
// 9600, stays in force.
void TestSerialPortWin::refusesSplitBaudRate()
{
    if (linePort().isEmpty())
        QSKIP("ULVEX_TEST_SERIAL_PORT not set");
    QSerialPort port;
    QVERIFY2(openLine(port), qPrintable(port.errorString()));
    QVERIFY(port.setBaudRate(QSerialPort::Baud9600));
    QCOMPARE(port.baudRate(), 9600);
    QVERIFY(!port.setBaudRate(QSerialPort::Baud57600, QSerialPort::Input));
    QCOMPARE(port.error(), QSerialPort::UnsupportedOperationError);
    QCOMPARE(port.baudRate(), 9600);
}

// Last: the peer ends on the hang-up request.
void TestSerialPortWin::hangUpIsReported()
{
    if (linePort().isEmpty())
        QSKIP("ULVEX_TEST_SERIAL_PORT not set");
    QSerialPort port;
    QVERIFY2(openLine(port), qPrintable(port.errorString()));
    // The spy is attached before writing so the error raised when the peer ends is caught.
    QSignalSpy errors(&port, &QSerialPort::errorOccurred);
    port.write("\x04" "BYE");
    QVERIFY(port.waitForBytesWritten(1000));
    // The error may come up to 5 s after the write.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
    const auto error = errors.first().first().value<QSerialPort::SerialPortError>();
    // The end of the line is reported as either ResourceError or ReadError.
    QVERIFY2(error == QSerialPort::ResourceError || error == QSerialPort::ReadError, qPrintable(port.errorString()));
    qInfo() << "hang-up:" << error << port.errorString().trimmed();
    QElapsedTimer closing;
    closing.start();
    port.close();
    // close() must return within 3 s even though the line has already gone.
    QVERIFY(closing.elapsed() < 3000);
    qInfo() << "closed in" << closing.elapsed() << "ms";
}

QTEST_GUILESS_MAIN(TestSerialPortWin)
#include "tst_serialportwin.moc"
