// The device's faults in this process, on a test line and a test clock: the
// ten seconds of retries, a session closing, port errors, a hang-up and a
// port that will not open take no real time.
#include "logcapture.h"
#include "v2devicerig.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

class TestV2DeviceFaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void ignoredCommandFailsAfterTenSeconds_data();
    void ignoredCommandFailsAfterTenSeconds();
    void retriesGiveUpWhenTheSessionCloses();
    void portErrors_data();
    void portErrors();
    void hangUpWithoutPortErrorIsNoticed();
    void initializeReopensAfterUnplug();
    void opening_data();
    void opening();

private:
    std::unique_ptr<LogCapture> log;
};

namespace {
bool run(V2DeviceProbe& device, const QString& operation)
{
    if (operation == QLatin1String("calibrate"))
        return device.calibrateSensor();
    if (operation == QLatin1String("start"))
        return device.startSensor();
    if (operation == QLatin1String("stop"))
        return device.stopSensor();
    return device.readUID();
}
} // namespace

void TestV2DeviceFaults::init()
{
    log = std::make_unique<LogCapture>(spdlog::level::debug);
    V2DeviceProbe::clearSlowFrames();
}

void TestV2DeviceFaults::cleanup()
{
    log.reset();
}

void TestV2DeviceFaults::ignoredCommandFailsAfterTenSeconds_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("ignored");
    QTest::addColumn<QString>("command");
    QTest::newRow("calibrate never answered") << "calibrate" << QByteArray("C") << "0x43";
    QTest::newRow("UID never answered") << "uid" << QByteArray("R") << "0x52";
    QTest::newRow("start, no stream comes") << "start" << QByteArray("X") << "0x58";
    // The frames go on, so the line never falls silent.
    QTest::newRow("stop, the stream goes on") << "stop" << QByteArray("Y") << "0x59";
}

void TestV2DeviceFaults::ignoredCommandFailsAfterTenSeconds()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, ignored);
    QFETCH(QString, command);
    V2DeviceRig rig;
    // From the start: a UID read once would pass every later read.
    rig.line.ignored = ignored;
    QVERIFY(rig.device.reset());
    if (operation == QLatin1String("stop"))
        QVERIFY(rig.device.startSensor());
    QSignalSpy calibrated(&rig.device, &Device::calibrated);
    log->clear();

    const qint64 start = rig.clock->elapsedMs();
    QVERIFY(!run(rig.device, operation));
    const qint64 took = rig.clock->elapsedMs() - start;
    QVERIFY2(took >= 10000 && took < 11000, qPrintable(QString::number(took)));
    QVERIFY(!rig.device.isCalibrated());
    QCOMPARE(calibrated.count(), 0);

    // Progress about once a second, numbered from 1, then the failure.
    const QStringList progress = log->lines().filter(QStringLiteral("Trying to execute command"));
    QVERIFY2(progress.size() >= 6 && progress.size() <= 10, qPrintable(progress.join(QLatin1Char('\n'))));
    for (qsizetype i = 0; i < progress.size(); ++i)
        QCOMPARE(progress[i], QStringLiteral("#%1 Trying to execute command: %2").arg(i + 1).arg(command));
    const QString failure = QStringLiteral("command: %1 still failing after 10 seconds").arg(command);
    QCOMPARE(log->count(failure), 1);
    QCOMPARE(log->lines().last(), failure);

    // The same device takes the command once the line answers it.
    rig.line.ignored.clear();
    QVERIFY(run(rig.device, operation));
}

void TestV2DeviceFaults::retriesGiveUpWhenTheSessionCloses()
{
    bool calibrated = true;
    qint64 took = -1;
    // A session thread whose session is closed half a second into the retries.
    std::unique_ptr<QThread> session(QThread::create([&] {
        V2DeviceRig rig;
        rig.line.ignored = "C";
        if (!rig.device.reset())
            return;
        const qint64 start = rig.clock->elapsedMs();
        rig.clock->after(500, [] {
            QThread::currentThread()->requestInterruption();
            QThread::currentThread()->quit();
        });
        calibrated = rig.device.calibrateSensor();
        took = rig.clock->elapsedMs() - start;
    }));
    session->start();
    QVERIFY(session->wait(5000));
    QVERIFY(!calibrated);
    QVERIFY2(took >= 0 && took < 1500, qPrintable(QString::number(took)));
    QCOMPARE(log->count(QStringLiteral("command: 0x43 abandoned, the session is closing")), 1);
}

void TestV2DeviceFaults::portErrors_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("hungUp");
    QTest::addColumn<bool>("gone");
    QTest::newRow("unplugged") << QSerialPort::ResourceError << false << true;
    QTest::newRow("read error, line hung up") << QSerialPort::ReadError << true << true;
    QTest::newRow("read error, line still there") << QSerialPort::ReadError << false << false;
    QTest::newRow("write error") << QSerialPort::WriteError << false << false;
}

// A lost device is reported once however often its line fails, stops
// measuring and closes its port; a passing fault is only passed on.
void TestV2DeviceFaults::portErrors()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, hungUp);
    QFETCH(bool, gone);
    V2DeviceRig rig;
    QSignalSpy interrupted(&rig.device, &Device::interrupted);
    QVERIFY(rig.device.reset());
    QVERIFY(rig.device.calibrateSensor());
    QVERIFY(rig.device.startSensor());
    rig.clock->advance(200);
    QVERIFY(rig.device.isMeasurementCorrect());

    rig.port->hungUp = hungUp;
    for (int i = 0; i < 3; ++i)
        rig.port->raise(error);
    rig.clock->advance(100);

    QCOMPARE(interrupted.count(), gone ? 1 : 3);
    QCOMPARE(interrupted.first().first().value<QSerialPort::SerialPortError>(), error);
    QCOMPARE(rig.device.isConnected(), !gone);
    QCOMPARE(rig.port->isOpen(), !gone);
    QCOMPARE(rig.device.isMeasurementCorrect(), !gone);
    QCOMPARE(log->count(QStringLiteral("Device is gone (port error %1)").arg(int(error))), gone ? 1 : 0);
    if (!gone)
        return;
    // Once closed, the port's errors are only logged.
    rig.port->raise(error);
    QCOMPARE(interrupted.count(), 1);
    QVERIFY(log->contains(QStringLiteral("Port error %1 while the port is closed").arg(int(error))));
    // No command goes out to a gone device.
    const qsizetype written = rig.port->written.size();
    QVERIFY(!rig.device.calibrateSensor());
    QCOMPARE(rig.port->written.size(), written);
}

// Some serial port versions raise no error when the line hangs up.
void TestV2DeviceFaults::hangUpWithoutPortErrorIsNoticed()
{
#ifndef Q_OS_UNIX
    QSKIP("the line is watched for a silent hang-up where the serial port can miss one");
#endif
    V2DeviceRig rig;
    QSignalSpy interrupted(&rig.device, &Device::interrupted);
    QVERIFY(rig.device.reset());
    rig.port->hungUp = true;
    rig.clock->advance(600);
    QCOMPARE(interrupted.count(), 1);
    QCOMPARE(interrupted.first().first().value<QSerialPort::SerialPortError>(), QSerialPort::ResourceError);
    rig.clock->advance(1500);
    QCOMPARE(interrupted.count(), 1);
    QVERIFY(!rig.device.isConnected());
    QCOMPARE(log->lines().filter(QStringLiteral("Device is gone")).size(), 1);
}

void TestV2DeviceFaults::initializeReopensAfterUnplug()
{
    V2DeviceRig rig;
    rig.line.uid = "FIRST00000000001";
    QSignalSpy interrupted(&rig.device, &Device::interrupted);
    QSignalSpy uids(&rig.device, &Device::uidUpdated);
    QVERIFY(rig.device.reset());
    QCOMPARE(rig.device.UID(), QStringLiteral("FIRST00000000001"));
    QVERIFY(rig.device.startSensor());
    rig.port->raise(QSerialPort::ResourceError);
    rig.clock->advance(100);
    QVERIFY(!rig.device.isConnected());

    // The device comes back; initialize opens it again.
    rig.line.uid = "SECOND0000000002";
    uids.clear();
    const auto result = rig.device.initialize();
    QVERIFY(result.has_value());
    QVERIFY(*result);
    QVERIFY(rig.device.isConnected());
    QVERIFY(rig.device.isInitialized());
    QVERIFY(uids.count() >= 1);
    QCOMPARE(uids.last().first().toString(), QStringLiteral("SECOND0000000002"));
    QCOMPARE(rig.device.UID(), QStringLiteral("SECOND0000000002"));
    // Opened again, it starts over in its command phase.
    QVERIFY(!rig.device.isSensorRunning());
    QVERIFY(rig.device.calibrateSensor());
    QCOMPARE(interrupted.count(), 1);
}

void TestV2DeviceFaults::opening_data()
{
    QTest::addColumn<int>("failingOpens");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("attempts");
    QTest::newRow("at once") << 0 << true << 1;
    QTest::newRow("on the third attempt") << 2 << true << 3;
    // An attempt a second until ten seconds have passed.
    QTest::newRow("never") << 1000 << false << 10;
}

void TestV2DeviceFaults::opening()
{
    QFETCH(int, failingOpens);
    QFETCH(bool, opens);
    QFETCH(int, attempts);
    V2DeviceRig rig;
    rig.port->failingOpens = failingOpens;

    const auto result = rig.device.initialize();
    QCOMPARE(result.has_value(), opens);
    if (!opens)
        QCOMPARE(result.error(), status_codes::device_not_connected);
    QCOMPARE(rig.device.isInitialized(), opens);
    QCOMPARE(rig.port->openAttempts, attempts);
    QCOMPARE(log->count(QStringLiteral("Trying to open the device...")), attempts);
    QCOMPARE(log->count(QStringLiteral("Cannot open the device.")), opens ? 0 : 1);
    QCOMPARE(log->contains(spdlog::level::critical,
                           QStringLiteral("Analyzer device is not connected\nNo such file or directory")),
             !opens);
    QCOMPARE(log->count(QStringLiteral("Analyzer device found at test-line")), opens ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestV2DeviceFaults)
#include "tst_v2device_faults.moc"
