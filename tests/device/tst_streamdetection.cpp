/*
 * Feeds V2DeviceProbe one frame at a time to check how the device tells command answers apart from
 * its measurement stream. Each Arrival first sets how long ago the last frame came, then passes
 * the frame to receive. The count of slow frames is static and shared by every probe, and init
 * resets it. Once a start has been requested, three frames each arriving 101 ms or more after the
 * last mark the sensor as running, and from then on bit 0 of each frame decides
 * isMeasurementCorrect. Other tests cover initialize, calibration retries on a TestClock, and how
 * the UID is logged.
 */
#include "logcapture.h"
#include "testclock.h"
#include "testport.h"
#include "v2deviceprobe.h"

#include <QSignalSpy>
#include <QTest>
#include <functional>

// One received frame: its command or status byte and how long after the last
// counted frame it arrives.
struct Arrival {
    // Placed in the frame by frameWith as its command or status byte.
    quint8 command;
    // Passed to setLastFrameAgo before the frame is received, so it is the gap the device
    // measures.
    int msAfterLast;
};
using Arrivals = QList<Arrival>;
Q_DECLARE_METATYPE(Arrivals)

class TestStreamDetection : public QObject {
    Q_OBJECT
private slots:
    void init();
    void commandPhase_data();
    void commandPhase();
    void idleFramesAreNeverAStream_data();
    void idleFramesAreNeverAStream();
    void initializeLeavesALeftoverStream_data();
    void initializeLeavesALeftoverStream();
    void calibrationAfterAFailedStopNeedsAnAnswer_data();
    void calibrationAfterAFailedStopNeedsAnAnswer();
    void streamingPhase_data();
    void streamingPhase();
    void uidResponse();
    void uidIsLoggedEscaped_data();
    void uidIsLoggedEscaped();
    void slowFramesCarryAcrossDevices();
    void operationsNeedConnection();

private:
    // Recreated in init so that each test sees only its own log lines.
    std::unique_ptr<LogCapture> log;
};

void TestStreamDetection::init()
{
    log = std::make_unique<LogCapture>();
    // Without this reset, slow frames from one test would count toward the next test's stream,
    // because the count outlives every probe.
    V2DeviceProbe::clearSlowFrames();
}

void TestStreamDetection::commandPhase_data()
{
    QTest::addColumn<Arrivals>("arrivals");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("calibratedSignals");
    QTest::addColumn<unsigned>("slowFramesLeft");
    QTest::addColumn<bool>("correct");

    // One slow 'C' answer emits calibrated once and leaves one slow frame counted, with no stream
    // yet.
    QTest::newRow("one response") << Arrivals{{'C', 150}} << false << 1 << 1u << false;
    QTest::newRow("two slow frames") << Arrivals{{0x01, 150}, {0x01, 150}} << false << 0 << 2u << false;
    // The third slow frame starts the stream and resets the count to 0. That frame is itself read
    // as a status, so 0x01 gives correct and 0x00 in the next row does not.
    QTest::newRow("three slow frames stream") << Arrivals{{0x01, 150}, {0x00, 150}, {0x01, 150}} << true << 0 << 0u
                                              << true;
    QTest::newRow("third slow frame is data 0") << Arrivals{{0x01, 150}, {0x01, 150}, {0x00, 150}} << true << 0 << 0u
                                                << false;
    QTest::newRow("C as third slow frame") << Arrivals{{0x01, 150}, {0x01, 150}, {'C', 150}} << true << 0 << 0u
                                           // 'C' is 0x43: bit 0 set, read as a data frame.
                                           << true;
    // The first two slow 'C' frames are answers, giving two calibrated signals. The third starts
    // the stream and is read as data.
    QTest::newRow("C responses count too") << Arrivals{{'C', 150}, {'C', 150}, {'C', 150}} << true << 2 << 0u << true;
    // Gaps of 99 ms or less never count, so the count stays 0.
    QTest::newRow("fast frames never count")
        << Arrivals{{0x01, 50}, {0x01, 50}, {0x01, 50}, {0x01, 50}, {0x01, 99}, {0x01, 0}, {0x01, 95}} << false << 0
        << 0u << false;
    // Fast answers are still handled as commands: four of them give four calibrated signals.
    QTest::newRow("fast responses still handled") << Arrivals{{'C', 20}, {'C', 30}, {'C', 40}, {'C', 50}} << false
                                                  << 4 << 0u << false;
    // Only the 150 ms and 101 ms frames count, giving 2, and the fast frames in between neither
    // add to the count nor reset it.
    QTest::newRow("slow and fast mixed") << Arrivals{{0x01, 150}, {0x01, 10}, {0x01, 90}, {0x01, 101}} << false << 0
                                         << 2u << false;
    // Unknown commands still count as slow frames but emit nothing.
    QTest::newRow("unknown command ignored") << Arrivals{{'Q', 150}, {'W', 150}} << false << 0 << 2u << false;
}

void TestStreamDetection::commandPhase()
{
    QFETCH(Arrivals, arrivals);
    QFETCH(bool, running);
    QFETCH(int, calibratedSignals);
    QFETCH(unsigned, slowFramesLeft);
    QFETCH(bool, correct);

    V2DeviceProbe device;
    // The sensor has been asked to start: the frames may be its stream.
    device.setStartRequested(true);
    QSignalSpy calibrated(&device, &Device::calibrated);
    for (const Arrival& arrival : arrivals) {
        device.setLastFrameAgo(arrival.msAfterLast);
        device.receive(V2DeviceProbe::frameWith(arrival.command));
    }
    QCOMPARE(device.isSensorRunning(), running);
    QCOMPARE(calibrated.count(), calibratedSignals);
    // isCalibrated is true exactly when at least one calibrated signal was emitted.
    QCOMPARE(device.isCalibrated(), calibratedSignals > 0);
    QCOMPARE(V2DeviceProbe::slowFrames(), slowFramesLeft);
    QCOMPARE(device.isMeasurementCorrect(), correct);
    // Each calibration writes one log line.
    QCOMPARE(log->count(QStringLiteral("Device has been calibrated...")), calibratedSignals);
}

void TestStreamDetection::idleFramesAreNeverAStream_data()
{
    QTest::addColumn<Arrivals>("arrivals");
    QTest::addColumn<int>("calibratedSignals");
    // Without a start request, stray data frames and late answers leave the count at 0, and every
    // 'C' still emits calibrated.
    QTest::newRow("stray data frame, then answers") << Arrivals{{0x01, 150}, {'R', 150}, {'C', 150}} << 1;
    QTest::newRow("answers 600 ms late") << Arrivals{{'R', 600}, {'R', 500}, {'C', 600}, {'C', 500}} << 2;
    QTest::newRow("three answers") << Arrivals{{'C', 150}, {'C', 150}, {'C', 150}} << 3;
    QTest::newRow("slow data frames, then an answer")
        << Arrivals{{0x01, 150}, {0x00, 150}, {0x01, 150}, {0x01, 150}, {'C', 150}} << 1;
}

// Before START_SENSOR no frame is a data frame, however many come and
// however slowly: every answer still reaches its command.
void TestStreamDetection::idleFramesAreNeverAStream()
{
    QFETCH(Arrivals, arrivals);
    QFETCH(int, calibratedSignals);
    V2DeviceProbe device;
    QSignalSpy calibrated(&device, &Device::calibrated);
    for (const Arrival& arrival : arrivals) {
        device.setLastFrameAgo(arrival.msAfterLast);
        device.receive(V2DeviceProbe::frameWith(arrival.command));
    }
    QVERIFY(!device.isSensorRunning());
    QCOMPARE(calibrated.count(), calibratedSignals);
    QCOMPARE(V2DeviceProbe::slowFrames(), 0u);
    QVERIFY(!device.isMeasurementCorrect());
}

void TestStreamDetection::initializeLeavesALeftoverStream_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<unsigned>("slowFrames");
    QTest::addColumn<bool>("measuring");
    QTest::addColumn<bool>("answerHandled");
    // initialize clears a leftover stream or slow count, so a later 'C' is handled as an answer.
    // While a measurement has been started, it keeps the stream.
    QTest::newRow("after a failed stop") << true << 0u << false << true;
    QTest::newRow("after a failed start") << false << 2u << false << true;
    QTest::newRow("while a measurement runs") << true << 0u << true << false;
}

void TestStreamDetection::initializeLeavesALeftoverStream()
{
    QFETCH(bool, running);
    QFETCH(unsigned, slowFrames);
    QFETCH(bool, measuring);
    QFETCH(bool, answerHandled);
    V2DeviceProbe device;
    device.setConnected(true);
    device.setStartRequested(true);
    device.setSensorRunning(running);
    device.setSensorStarted(measuring);
    V2DeviceProbe::setSlowFrames(slowFrames);
    QSignalSpy calibrated(&device, &Device::calibrated);

    QVERIFY(device.initialize().value_or(false));
    device.setLastFrameAgo(150);
    device.receive(V2DeviceProbe::frameWith('C'));
    QCOMPARE(calibrated.count(), answerHandled ? 1 : 0);
    // An answer that was not handled means the stream is still running and the 'C' was taken as
    // data.
    QCOMPARE(device.isSensorRunning(), !answerHandled);
}

void TestStreamDetection::calibrationAfterAFailedStopNeedsAnAnswer_data()
{
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<bool>("dataFrames");
    QTest::newRow("answered") << 200 << false;
    QTest::newRow("answered while the stream goes on") << 200 << true;
    QTest::newRow("never answered") << -1 << false;
}

// A stop that failed leaves the device calibrated and streaming; the next
// calibration is taken only on an answer of its own.
void TestStreamDetection::calibrationAfterAFailedStopNeedsAnAnswer()
{
    QFETCH(int, answerAfterMs);
    QFETCH(bool, dataFrames);
    // Ten seconds of retries pass on the test clock.
    auto* clock = new TestClock;
    // The device owns the clock through the unique_ptr, and the raw pointer is kept only to
    // schedule events on it.
    V2DeviceProbe device{std::make_unique<TestPort>(clock), std::unique_ptr<DeviceClock>(clock)};
    device.setConnected(true);
    device.setStartRequested(true);
    device.setSensorRunning(true);
    device.setCalibrated(true);
    // The answer is scheduled 200 ms into calibrateSensor's waiting, and -1 schedules none.
    if (answerAfterMs >= 0)
        clock->after(answerAfterMs, [&device] { device.receive(V2DeviceProbe::frameWith('C')); });
    // The callback schedules itself again every 150 ms, so data frames keep coming throughout the
    // retries.
    std::function<void()> stream = [&] {
        device.receive(V2DeviceProbe::frameWith(0x01));
        clock->after(150, stream);
    };
    if (dataFrames)
        clock->after(150, stream);

    // The stream's frames do not count as the answer. Without the 'C', calibration fails and the
    // calibrated state set above is cleared.
    QCOMPARE(device.calibrateSensor(), answerAfterMs >= 0);
    QCOMPARE(device.isCalibrated(), answerAfterMs >= 0);
}

void TestStreamDetection::streamingPhase_data()
{
    QTest::addColumn<quint8>("status");
    QTest::addColumn<bool>("correct");
    QTest::newRow("0x01 correct") << quint8(0x01) << true;
    QTest::newRow("0x00 not") << quint8(0x00) << false;
    QTest::newRow("0x02 not") << quint8(0x02) << false;
    QTest::newRow("0xFF correct") << quint8(0xFF) << true;
    QTest::newRow("'C' is data now") << quint8('C') << true;
    QTest::newRow("'R' is data now") << quint8('R') << false;
}

void TestStreamDetection::streamingPhase()
{
    QFETCH(quint8, status);
    QFETCH(bool, correct);
    V2DeviceProbe device;
    QSignalSpy calibrated(&device, &Device::calibrated);
    QSignalSpy uid(&device, &Device::uidUpdated);
    device.setSensorRunning(true);
    // Start from the opposite answer so the frame must change it.
    device.receive(V2DeviceProbe::frameWith(correct ? 0x00 : 0x01));
    QCOMPARE(device.isMeasurementCorrect(), !correct);
    device.receive(V2DeviceProbe::frameWith(status));
    QCOMPARE(device.isMeasurementCorrect(), correct);
    // While streaming, no frame is an answer: no signals fire and the UID stays "0".
    QCOMPARE(calibrated.count(), 0);
    QCOMPARE(uid.count(), 0);
    QCOMPARE(device.UID(), QStringLiteral("0"));
}

void TestStreamDetection::uidResponse()
{
    V2DeviceProbe device;
    QSignalSpy uid(&device, &Device::uidUpdated);
    QCOMPARE(device.UID(), QStringLiteral("0"));
    // The 16-byte body of an 'R' frame becomes the UID, which is emitted once and logged.
    device.receive(V2DeviceProbe::frameWith('R', "ABCDEFGHIJKLMNOP"));
    QCOMPARE(device.UID(), QStringLiteral("ABCDEFGHIJKLMNOP"));
    QCOMPARE(uid.count(), 1);
    QCOMPARE(uid.at(0).at(0).toString(), QStringLiteral("ABCDEFGHIJKLMNOP"));
    QVERIFY(log->contains(QStringLiteral("UID has been read: ABCDEFGHIJKLMNOP")));

    // Bytes above 0x7F are taken as Latin-1 characters, one each.
    QByteArray body("UID-");
    body.append(QByteArray(12, char(0xE9)));
    device.receive(V2DeviceProbe::frameWith('R', body));
    // Twelve 0xE9 bytes become twelve characters, so the UID has 16.
    QCOMPARE(device.UID().size(), 16);
    QCOMPARE(device.UID(), QStringLiteral("UID-") + QString(12, QChar(0xE9)));
}

void TestStreamDetection::uidIsLoggedEscaped_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << QByteArray("ABCDEFGHIJKLMNOP") << "ABCDEFGHIJKLMNOP";
    // Control bytes are logged as \x followed by two lowercase hex digits.
    QTest::newRow("ESC and BEL") << QByteArray("\x1b[2J\x07" "ABCDEFGHIJK") << "\\x1b[2J\\x07ABCDEFGHIJK";
    QTest::newRow("NUL") << QByteArray("ABC\0DEFGHIJKLMNO", 16) << "ABC\\x00DEFGHIJKLMNO";
    QTest::newRow("line feed and return") << QByteArray("AB\nCD\rEFGHIJKLMN") << "AB\\x0aCD\\x0dEFGHIJKLMN";
    QTest::newRow("DEL and C1") << QByteArray("AB\x7f\x9b" "31mCDEFGHIJK") << "AB\\x7f\\x9b31mCDEFGHIJK";
    // A backslash is doubled, so the logged text \x41 cannot pass for an escape.
    QTest::newRow("backslash") << QByteArray("AB\\x41CDEFGHIJKL") << "AB\\\\x41CDEFGHIJKL";
    // Latin-1 letters above 0x7F are logged as they are, while 0x7F and C1 bytes such as 0x9B are
    // escaped.
    QTest::newRow("Latin-1 letters stay") << QByteArray("caf\xe9 na\xefve ABCDE") << QString::fromLatin1("caf\xe9 na\xefve ABCDE");
}

// The UID is the device's to choose: its bytes never reach a terminal or
// split a log line. The value itself stays as the device sent it.
void TestStreamDetection::uidIsLoggedEscaped()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);
    // Every row's body is 16 bytes, the UID length used throughout these tests.
    QCOMPARE(body.size(), 16);
    V2DeviceProbe device;
    device.receive(V2DeviceProbe::frameWith('R', body));
    QCOMPARE(device.UID(), QString::fromLatin1(body));
    // A single log line shows that no byte broke the line.
    QCOMPARE(log->lines(), QStringList{QStringLiteral("UID has been read: ") + logged});
}

void TestStreamDetection::slowFramesCarryAcrossDevices()
{
    {
        V2DeviceProbe first;
        first.setStartRequested(true);
        first.setLastFrameAgo(150);
        first.receive(V2DeviceProbe::frameWith(0x01));
        first.setLastFrameAgo(150);
        first.receive(V2DeviceProbe::frameWith(0x01));
        QVERIFY(!first.isSensorRunning());
    }
    // The count of 2 outlives the first probe, so the second probe's first slow frame is the third
    // one and starts the stream.
    QCOMPARE(V2DeviceProbe::slowFrames(), 2u);
    V2DeviceProbe second;
    second.setStartRequested(true);
    second.setLastFrameAgo(150);
    second.receive(V2DeviceProbe::frameWith(0x01));
    QVERIFY(second.isSensorRunning());
    QCOMPARE(V2DeviceProbe::slowFrames(), 0u);
}

void TestStreamDetection::operationsNeedConnection()
{
    V2DeviceProbe device;
    QVERIFY(!device.isConnected());
    QVERIFY(!device.calibrateSensor());
    QVERIFY(!device.startSensor());
    QVERIFY(!device.stopSensor());
    QVERIFY(!device.readUID());
    QVERIFY(!device.isInitialized());
    QCOMPARE(device.serialNumber(), QStringLiteral("0000000000"));
    // Operations refused because there is no connection write nothing to the log.
    QVERIFY(log->lines().isEmpty());
}

QTEST_GUILESS_MAIN(TestStreamDetection)
#include "tst_streamdetection.moc"
