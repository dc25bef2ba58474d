// The device on a real line: the simulator behind a pseudo-terminal and the
// real serial port. Only what a real line shows is here (opening it, its
// settings, a hang-up, a device back on a new line); everything the device
// makes of its frames runs in this process (tst_v2device_stream,
// tst_v2device_faults).
#include "eventwait.h"
#include "logcapture.h"
#include "simulatorprocess.h"
#include "v2deviceprobe.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

class TestV2DeviceLine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void resetOpensAndReadsUid();
    void lineSettings();
    void hangUpIsNoticed();
    void initializeOpensANewLine();

private:
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<SimulatorProcess> sim;
};

void TestV2DeviceLine::init()
{
    log = std::make_unique<LogCapture>(spdlog::level::debug);
    sim = std::make_unique<SimulatorProcess>();
    V2DeviceProbe::clearSlowFrames();
}

void TestV2DeviceLine::cleanup()
{
    sim.reset();
    qunsetenv(V2Device::portVariable);
    log.reset();
}

void TestV2DeviceLine::resetOpensAndReadsUid()
{
    QVERIFY(sim->start({QStringLiteral("--uid"), QStringLiteral("UNIT123456789ABC")}));
    V2DeviceProbe device;
    QVERIFY(device.reset());
    QVERIFY(device.isConnected());
    QCOMPARE(device.UID(), QStringLiteral("UNIT123456789ABC"));

    const QStringList lines = log->lines();
    QVERIFY(lines.contains(QStringLiteral("Using device port %1 named by ULVEX_DEVICE_PORT").arg(sim->portPath())));
    const auto found = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QLatin1String("Analyzer device found at "));
    });
    QVERIFY(found != lines.end());
    QVERIFY2(sim->portPath().endsWith(found->mid(25)), qPrintable(*found));
}

// The line as the opened port left it: no parity, one stop bit, no flow
// control. (A pseudo-terminal keeps its own speed and character size, so the
// baud rate is checked in-process.)
void TestV2DeviceLine::lineSettings()
{
    QVERIFY(sim->start());
    V2DeviceProbe device;
    QVERIFY(device.reset());
    const int fd = ::open(sim->portPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios tio{};
    const bool read = ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    QVERIFY(read);
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

// A serial port that raises no error when the line hangs up: the device
// still notices from the line itself, once.
void TestV2DeviceLine::hangUpIsNoticed()
{
    QVERIFY(sim->start({QStringLiteral("--unplug-after"), QStringLiteral("3000"), QStringLiteral("--pattern"),
                        QStringLiteral("always")}));
    V2DeviceProbe device;
    QSignalSpy interrupted(&device, &Device::interrupted);
    QVERIFY(device.reset());
    device.ignorePortErrors();
    QVERIFY(device.startSensor());
    QTRY_VERIFY_WITH_TIMEOUT(device.isMeasurementCorrect(), 1000);

    QTRY_COMPARE_WITH_TIMEOUT(interrupted.count(), 1, 10000);
    QVERIFY(!device.isMeasurementCorrect());
    QVERIFY(sim->waitForExit(5000));
    waitInEventLoop(1500);
    QCOMPARE(interrupted.count(), 1);
    QCOMPARE(interrupted.first().first().value<QSerialPort::SerialPortError>(), QSerialPort::ResourceError);
    QVERIFY(!device.isConnected());
    QCOMPARE(log->lines().filter(QStringLiteral("Device is gone")).size(), 1);
}

// The device comes back on another line; initialize opens it.
void TestV2DeviceLine::initializeOpensANewLine()
{
    QVERIFY(sim->start({QStringLiteral("--unplug-after"), QStringLiteral("5000"), QStringLiteral("--uid"),
                        QStringLiteral("FIRST00000000001")}));
    V2DeviceProbe device;
    QSignalSpy interrupted(&device, &Device::interrupted);
    QVERIFY(device.reset());
    QCOMPARE(device.UID(), QStringLiteral("FIRST00000000001"));
    QTRY_COMPARE_WITH_TIMEOUT(interrupted.count(), 1, 10000);
    QVERIFY(sim->waitForExit(5000));
    QVERIFY(!device.isConnected());

    sim = std::make_unique<SimulatorProcess>();
    QVERIFY(sim->start({QStringLiteral("--uid"), QStringLiteral("SECOND0000000002")}));
    const auto result = device.initialize();
    QVERIFY(result.has_value());
    QVERIFY(device.isConnected());
    QCOMPARE(device.UID(), QStringLiteral("SECOND0000000002"));
    QVERIFY2(device.calibrateSensor(), qPrintable(log->lines().join(QLatin1Char('\n'))));
    QCOMPARE(interrupted.count(), 1);
}

QTEST_GUILESS_MAIN(TestV2DeviceLine)
#include "tst_v2device_line.moc"
