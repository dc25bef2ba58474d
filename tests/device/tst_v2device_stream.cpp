// The device's operations and its data stream in this process, on a test
// line and a test clock: what the line delivers and when is up to the test.
#include "logcapture.h"
#include "v2devicerig.h"

#include <QSignalSpy>
#include <QTest>

class TestV2DeviceStream : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void resetOpensStopsAndReadsUid();
    void measurementCycle_data();
    void measurementCycle();
    void streamReadsAsFrames_data();
    void streamReadsAsFrames();
    void corruptedFramesAreRetried();
    void silentStream();

private:
    std::unique_ptr<LogCapture> log;
};

void TestV2DeviceStream::init()
{
    log = std::make_unique<LogCapture>(spdlog::level::debug);
    V2DeviceProbe::clearSlowFrames();
}

void TestV2DeviceStream::cleanup()
{
    log.reset();
}

void TestV2DeviceStream::resetOpensStopsAndReadsUid()
{
    V2DeviceRig rig;
    rig.line.uid = "UNIT123456789ABC";
    QSignalSpy uids(&rig.device, &Device::uidUpdated);

    QVERIFY(rig.device.reset());
    QVERIFY(rig.device.isConnected());
    QVERIFY(!rig.device.isInitialized());
    QCOMPARE(rig.device.UID(), QStringLiteral("UNIT123456789ABC"));
    QVERIFY(uids.count() >= 1);
    QCOMPARE(uids.first().first().toString(), QStringLiteral("UNIT123456789ABC"));
    QVERIFY(!rig.device.isSensorRunning());
    // Opened for both ways at 115200 baud; the stop went out before the UID request.
    QCOMPARE(rig.port->openMode, QIODevice::ReadWrite);
    QCOMPARE(rig.port->baudRate, 115200);
    QCOMPARE(rig.port->name, QStringLiteral("test-line"));
    QList<char> commands;
    for (const QByteArray& frame : rig.port->written)
        commands.append(frame.at(2));
    QVERIFY(commands.indexOf('R') > commands.indexOf('Y'));
    QCOMPARE(commands.first(), 'Y');

    const QStringList lines = log->lines();
    QVERIFY(lines.contains(QStringLiteral("Using device port test-line named by ULVEX_DEVICE_PORT")));
    QVERIFY(lines.contains(QStringLiteral("Trying to open the device...")));
    QVERIFY(lines.contains(QStringLiteral("UID has been read: UNIT123456789ABC")));
    QVERIFY(lines.contains(QStringLiteral("Analyzer device found at test-line")));

    // An open port means initialize has nothing to reset.
    log->clear();
    const auto result = rig.device.initialize();
    QVERIFY(result.has_value());
    QVERIFY(*result);
    QVERIFY(rig.device.isInitialized());
    QVERIFY(!log->contains(QStringLiteral("Trying to open the device...")));
    QCOMPARE(rig.port->openAttempts, 1);
}

void TestV2DeviceStream::measurementCycle_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("correctSeen");
    QTest::addColumn<bool>("incorrectSeen");
    QTest::newRow("always") << QByteArray("always") << true << false;
    QTest::newRow("never") << QByteArray("never") << false << true;
    QTest::newRow("alternate") << QByteArray("alternate") << true << true;
}

void TestV2DeviceStream::measurementCycle()
{
    QFETCH(QByteArray, pattern);
    QFETCH(bool, correctSeen);
    QFETCH(bool, incorrectSeen);
    V2DeviceRig rig;
    rig.line.pattern = pattern;
    QSignalSpy calibrated(&rig.device, &Device::calibrated);
    QVERIFY(rig.device.reset());

    QVERIFY(rig.device.calibrateSensor());
    QVERIFY(rig.device.isCalibrated());
    QCOMPARE(calibrated.count(), 1);
    QVERIFY(log->contains(QStringLiteral("Device has been calibrated...")));

    QVERIFY(rig.device.startSensor());
    QVERIFY(rig.device.isSensorRunning());

    // Sample the flag between data frames for a while.
    bool sawCorrect = false;
    bool sawIncorrect = false;
    for (int i = 0; i < 40; ++i) {
        rig.clock->advance(25);
        (rig.device.isMeasurementCorrect() ? sawCorrect : sawIncorrect) = true;
    }
    QCOMPARE(sawCorrect, correctSeen);
    QCOMPARE(sawIncorrect, incorrectSeen);
    QVERIFY(rig.device.isSensorRunning());
    QCOMPARE(calibrated.count(), 1);

    QVERIFY(rig.device.stopSensor());
    QVERIFY(!rig.line.isStreaming());
    QVERIFY(!rig.device.isSensorRunning());
    QVERIFY(!rig.device.isCalibrated());
    QVERIFY(!log->contains(QStringLiteral("command: 0x58 still failing after 10 seconds")));

    // The device is silent again: a second calibration is a command response.
    QVERIFY(rig.device.calibrateSensor());
    QCOMPARE(calibrated.count(), 2);
}

void TestV2DeviceStream::streamReadsAsFrames_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("latency");
    QTest::addColumn<quint8>("statusBits");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("correct");
    QTest::newRow("pieces of 9 bytes") << 9 << 5 << quint8(0) << QByteArray("always") << true;
    // Two frames meet in one read: the end of one and the start of the next.
    QTest::newRow("pieces of 30, latency above the frame interval")
        << 30 << 70 << quint8(0) << QByteArray("always") << true;
    QTest::newRow("status 0xff") << 0 << 0 << quint8(0xfe) << QByteArray("always") << true;
    QTest::newRow("status 0xfe") << 0 << 0 << quint8(0xfe) << QByteArray("never") << false;
    QTest::newRow("status 0x03 in pieces") << 16 << 16 << quint8(0x02) << QByteArray("always") << true;
}

void TestV2DeviceStream::streamReadsAsFrames()
{
    QFETCH(int, chunk);
    QFETCH(int, latency);
    QFETCH(quint8, statusBits);
    QFETCH(QByteArray, pattern);
    QFETCH(bool, correct);
    V2DeviceRig rig;
    rig.line.uid = "CHUNK00000000007";
    rig.line.chunkBytes = chunk;
    rig.line.latencyMs = latency;
    rig.line.statusBits = statusBits;
    rig.line.pattern = pattern;
    QVERIFY(rig.device.reset());
    // The UID answer arrives in pieces too and is still read whole.
    QCOMPARE(rig.device.UID(), QStringLiteral("CHUNK00000000007"));
    QVERIFY(rig.device.calibrateSensor());
    QVERIFY(rig.device.startSensor());
    QVERIFY(rig.device.isSensorRunning());
    // Sample the flag over a second of streaming: only bit 0 of the status byte counts.
    int agreeing = 0;
    for (int i = 0; i < 10; ++i) {
        rig.clock->advance(100);
        agreeing += rig.device.isMeasurementCorrect() == correct ? 1 : 0;
    }
    QCOMPARE(agreeing, 10);
    QVERIFY(rig.device.stopSensor());
    QVERIFY(!rig.device.isMeasurementCorrect());
}

void TestV2DeviceStream::corruptedFramesAreRetried()
{
    // Every second frame carries a wrong checksum and is dropped; the retry
    // brings the next answer.
    V2DeviceRig rig;
    rig.line.corruptEvery = 2;
    rig.line.uid = "CORRUPT000000002";
    QSignalSpy calibrated(&rig.device, &Device::calibrated);
    QVERIFY(rig.device.reset());
    QVERIFY(rig.device.calibrateSensor());
    QVERIFY(rig.device.calibrateSensor());
    QVERIFY(calibrated.count() >= 1);
    QCOMPARE(rig.device.UID(), QStringLiteral("CORRUPT000000002"));
}

// The sensor runs and the port stays open, but no frame comes.
void TestV2DeviceStream::silentStream()
{
    V2DeviceRig rig;
    QVERIFY(rig.device.reset());
    QVERIFY(rig.device.calibrateSensor());
    QVERIFY(rig.device.startSensor());
    rig.clock->advance(200);
    QVERIFY(rig.device.isMeasurementCorrect());

    const QString warning = QStringLiteral(
        "No data frame for 1000 ms: the device does not measure correctly until frames return");
    rig.line.silent = true;
    // The last frame came less than one interval before the silence.
    rig.clock->advance(Device::dataSilenceMs - rig.line.intervalMs);
    QVERIFY(rig.device.isMeasurementCorrect());
    QCOMPARE(log->count(warning), 0);
    rig.clock->advance(rig.line.intervalMs + 1);
    QVERIFY(!rig.device.isMeasurementCorrect());
    QVERIFY(rig.device.isSensorRunning());
    QVERIFY(rig.device.isConnected());
    rig.clock->advance(5000);
    QCOMPARE(log->count(warning), 1);

    rig.line.silent = false;
    rig.clock->advance(rig.line.intervalMs);
    QVERIFY(rig.device.isMeasurementCorrect());
    QCOMPARE(log->count(QStringLiteral("Data frames arrive again")), 1);
}

QTEST_GUILESS_MAIN(TestV2DeviceStream)
#include "tst_v2device_stream.moc"
