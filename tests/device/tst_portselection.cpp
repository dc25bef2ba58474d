/*
 * Checks how a serial port is chosen and how the two device classes behave without hardware. Port
 * lists are PortSelector::Record values, built by hand through port() or read from QSerialPortInfo
 * by fromInfos. They are passed to V2Device::selectPort or FTDIDevice::selectPort, and the
 * optional index is compared with the expected row. comPortName and namedPort are checked for
 * turning an environment value into a port name on each platform. FTDIDeviceProbe over a TestPort
 * and TestClock drives the read path, and the not-found case uses the machine's real port list and
 * the captured log.
 */
#include "ftdideviceprobe.h"
#include "logcapture.h"
#include "testclock.h"
#include "testport.h"
#include "v2deviceprobe.h"

#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QTest>

using Ports = QList<PortSelector::Record>;
// Lets QTest carry a list of records in a data column.
Q_DECLARE_METATYPE(Ports)

class TestPortSelection : public QObject {
    Q_OBJECT
private slots:
    void v2Selection_data();
    void v2Selection();
    void ftdiSelection_data();
    void ftdiSelection();
    void recordFromInfo();
    void namedPort_data();
    void namedPort();
    void serialNumberWithoutPort();
    void ftdiReadsCorrectnessBit();
    void v2DeviceNotFound();

private:
    // Collects log output; v2DeviceNotFound clears it before it looks for the not-found message.
    LogCapture log;
};

namespace {
// Fields go in the Record's aggregate order: port name, vendor id, product id, manufacturer,
// serial number. Maker and serial default to empty.
PortSelector::Record port(const char* name, int vendor, int product, const char* maker = "", const char* serial = "")
{
    return {QString::fromLatin1(name), vendor, product, QString::fromLatin1(maker), QString::fromLatin1(serial)};
}
// Stands for an empty optional in the expected column, since a real index is never negative.
constexpr int noMatch = -1;
} // namespace

void TestPortSelection::v2Selection_data()
{
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<int>("selected");
    QTest::newRow("no ports") << Ports{} << noMatch;
    QTest::newRow("only match") << Ports{port("ttyUSB0", 0x0403, 0x6C18)} << 0;
    // Indices 1 and 2 both match, and the lower one, 1, is returned.
    QTest::newRow("two matching: first wins")
        << Ports{port("ttyS0", 0, 0), port("ttyUSB1", 0x0403, 0x6C18), port("ttyUSB0", 0x0403, 0x6C18)} << 1;
    QTest::newRow("other product never") << Ports{port("ttyUSB0", 0x0403, 0x6001), port("ttyUSB1", 0x0403, 0x6015)}
                                         << noMatch;
    QTest::newRow("other product skipped") << Ports{port("ttyUSB0", 0x0403, 0x6001), port("ttyUSB1", 0x0403, 0x6C18)}
                                           << 1;
    // Vendor and product are each compared with their own value, so swapped ids do not match.
    QTest::newRow("swapped ids") << Ports{port("ttyUSB0", 0x6C18, 0x0403)} << noMatch;
    QTest::newRow("manufacturer irrelevant") << Ports{port("ttyUSB0", 0x0403, 0x6C18, "Someone")} << 0;
}

void TestPortSelection::v2Selection()
{
    QFETCH(Ports, ports);
    QFETCH(int, selected);
    const auto index = V2Device::selectPort(ports);
    QCOMPARE(index.has_value() ? int(*index) : noMatch, selected);
}

// A port named in the environment is matched against the system's list by
// its short name; on Windows the serial port adds the device prefix itself.
void TestPortSelection::namedPort_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("windows");
    QTest::newRow("COM5") << "COM5" << "COM5";
    QTest::newRow("two digits, lower case") << "com12" << "COM12";
    QTest::newRow("device prefix") << "\\\\.\\COM12" << "COM12";
    QTest::newRow("slash prefix") << "//./COM3" << "COM3";
    // Blanks and a trailing colon are dropped and the prefix upper-cased, so " Com7: " gives COM7.
    QTest::newRow("blanks and DOS colon") << " Com7: " << "COM7";
    QTest::newRow("other device kept") << "CNCA0" << "CNCA0";
    // Without digits after the prefix the value comes back as given, case included.
    QTest::newRow("not a number") << "COMx" << "COMx";
    QTest::newRow("Linux path untouched") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("empty") << "" << "";
}

void TestPortSelection::namedPort()
{
    QFETCH(QString, value);
    QFETCH(QString, windows);
    // comPortName is checked on every platform. namedPort applies it only on Windows and returns
    // the value unchanged elsewhere.
    QCOMPARE(PortSelector::comPortName(value), windows);
#if defined(Q_OS_WIN)
    QCOMPARE(PortSelector::namedPort(value), windows);
#else
    QCOMPARE(PortSelector::namedPort(value), value);
#endif
}

void TestPortSelection::ftdiSelection_data()
{
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<int>("selected");
    QTest::newRow("no ports") << Ports{} << noMatch;
    QTest::newRow("exact FTDI") << Ports{port("ttyUSB0", 0x0403, 0x6001, "FTDI")} << 0;
    QTest::newRow("lower case not selected") << Ports{port("ttyUSB0", 0x0403, 0x6001, "ftdi")} << noMatch;
    QTest::newRow("longer text not selected") << Ports{port("ttyUSB0", 0x0403, 0x6001, "FTDI Ltd")} << noMatch;
    // Only the manufacturer text is compared, exactly and case-sensitively, and the last match is
    // kept. Indices 0 and 2 match, so 2 is chosen, whereas the V2 selection keeps the first match.
    QTest::newRow("last match wins")
        << Ports{port("ttyUSB0", 0, 0, "FTDI"), port("ttyUSB1", 0, 0, "ftdi"), port("ttyUSB2", 0, 0, "FTDI"),
                 port("ttyS0", 0, 0, "")}
        << 2;
    QTest::newRow("ids irrelevant") << Ports{port("ttyUSB0", 0x0403, 0x6C18, "Prolific")} << noMatch;
}

void TestPortSelection::ftdiSelection()
{
    QFETCH(Ports, ports);
    QFETCH(int, selected);
    const auto index = FTDIDevice::selectPort(ports);
    QCOMPARE(index.has_value() ? int(*index) : noMatch, selected);
}

void TestPortSelection::recordFromInfo()
{
    // Whatever this machine has: every record mirrors its info.
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    const Ports records = PortSelector::fromInfos(infos);
    QCOMPARE(records.size(), infos.size());
    for (qsizetype i = 0; i < infos.size(); ++i) {
        QCOMPARE(records[i].portName, infos[i].portName());
        QCOMPARE(records[i].manufacturer, infos[i].manufacturer());
        // A port with no vendor identifier is recorded with vendor id 0.
        QCOMPARE(records[i].vendorId, infos[i].hasVendorIdentifier() ? int(infos[i].vendorIdentifier()) : 0);
    }
    // A default-constructed info yields an empty name and zero ids.
    const PortSelector::Record empty = PortSelector::fromInfo(QSerialPortInfo());
    QVERIFY(empty.portName.isEmpty());
    QCOMPARE(empty.vendorId, 0);
    QCOMPARE(empty.productId, 0);
}

void TestPortSelection::serialNumberWithoutPort()
{
    V2Device v2;
    FTDIDevice ftdi;
    // Without an open port, both classes report ten zeros as the serial number.
    QCOMPARE(v2.serialNumber(), QStringLiteral("0000000000"));
    QCOMPARE(ftdi.serialNumber(), QStringLiteral("0000000000"));
}

void TestPortSelection::ftdiReadsCorrectnessBit()
{
    // The device takes ownership of both objects through the unique_ptrs below. The raw pointers
    // are kept only to drive and inspect them.
    auto* clock = new TestClock;
    auto* port = new TestPort(clock);
    FTDIDeviceProbe device{std::unique_ptr<BytePort>(port), std::unique_ptr<DeviceClock>(clock)};
    QVERIFY(device.open());
    QVERIFY(device.isConnected());
    QCOMPARE(port->openMode, QIODevice::ReadOnly);

    // The three arrivals fit the 0x02 bit of the first byte deciding the flag. 0x02 and 0xFF set
    // it; 0x01 0x02 starts with a byte that lacks it.
    port->arrive(QByteArray("\x02", 1));
    QVERIFY(device.isMeasurementCorrect());
    port->arrive(QByteArray("\x01\x02", 2));
    QVERIFY(!device.isMeasurementCorrect());
    port->arrive(QByteArray("\xFF", 1));
    QVERIFY(device.isMeasurementCorrect());

    // Nothing to read: the last answer stands, whichever it was.
    device.deliver();
    QVERIFY(device.isMeasurementCorrect());
    // Forcing the flag to false shows that an empty read keeps a false answer as well as a true
    // one.
    device.setMeasurementCorrect(false);
    device.deliver();
    QVERIFY(!device.isMeasurementCorrect());

    // The FTDI device answers false to these sensor operations even when it is open.
    QVERIFY(!device.calibrateSensor());
    QVERIFY(!device.startSensor());
    QVERIFY(!device.stopSensor());
    QVERIFY(!device.readUID());
}

void TestPortSelection::v2DeviceNotFound()
{
    // No port override and (on a build machine) no analyzer plugged in.
    qunsetenv(V2Device::portVariable);
    const bool analyzerPresent = V2Device::selectPort(PortSelector::fromInfos(QSerialPortInfo::availablePorts())).has_value();
    // The test skips rather than fails when a matching device is present, since then the device
    // would be found.
    if (analyzerPresent)
        QSKIP("an analyzer is plugged into this machine");
    V2Device device;
    log.clear();
    QVERIFY(!device.findSerialPortInfo());
    QVERIFY(!device.reset());
    QVERIFY(!device.isConnected());
    QVERIFY(log.contains(QStringLiteral("Device not found.")));
    // initialize reports the failure as an error value, device_not_connected, rather than as
    // false.
    const auto result = device.initialize();
    QVERIFY(!result.has_value());
    QCOMPARE(result.error(), status_codes::device_not_connected);
    QVERIFY(!device.isInitialized());
}

QTEST_GUILESS_MAIN(TestPortSelection)
#include "tst_portselection.moc"
