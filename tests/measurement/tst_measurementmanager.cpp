/*
 * Tests MeasurementManager against a TestDevice with shortened timing. Each test sets up the
 * device's calibration, sensor-start and correctness flags first. It then calls start() and
 * watches the started, timeout, finished and stopped signals through QSignalSpy. A measurement
 * only counts down on ticks where the device reports a correct measurement. It finishes when the
 * remaining time reaches zero, after which the manager is idle again with remaining reset to
 * total. Start failures come back as StartError values without any signal.
 */
#include "testdevice.h"
#include "measurement/measurementmanager.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Shortened timing: 40 correct ticks make a measurement, as in the real 40 s / 500 ms.
constexpr int total = 1000;
constexpr int tick = 25;
} // namespace

class TestMeasurementManager : public QObject {
    Q_OBJECT
private slots:
    void countdown_data();
    void countdown();
    void neverCorrectNeverFinishes();
    void calibrationFailure();
    void sensorStartFailure();
    void canStartAgainAfterFinish();
    void cancelEndsWithoutResults();
};

// Each row names a correctness pattern and the number of ticks it takes to finish: 1000 / 25 = 40
// correct ticks are needed, so the alternating pattern needs 80.
void TestMeasurementManager::countdown_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("ticks");
    QTest::newRow("always correct") << "always" << 40;
    QTest::newRow("alternating") << "alternate" << 80;
}

// The spies are attached before start() because start() itself emits started and the first timeout
// before returning.
void TestMeasurementManager::countdown()
{
    QFETCH(QString, pattern);
    QFETCH(int, ticks);
    TestDevice device;
    QVERIFY(device.reset());
    // The manager is built after reset() so it starts from the device's reset state.
    MeasurementManager manager(&device, nullptr, total, tick);
    device.setCorrect(true);
    if (pattern == QLatin1String("alternate")) {
        // Flip after each tick: correct, incorrect, correct...
        connect(&manager, &MeasurementManager::timeout, &device, [&device] { device.setCorrect(!device.isMeasurementCorrect()); });
    }
    // When the pattern is alternate, the flip lambda is connected before start(), so it also runs
    // on the timeout emitted inside start(). That makes 80 ticks hold exactly 40 correct ones.
    QSignalSpy timeouts(&manager, &MeasurementManager::timeout);
    QSignalSpy finished(&manager, &MeasurementManager::finished);
    QSignalSpy started(&manager, &MeasurementManager::started);

    const auto result = manager.start();
    QVERIFY(result.has_value());
    QCOMPARE(started.count(), 1);
    QVERIFY(manager.running);
    // start() emits one timeout with the full total before any tick has passed.
    QCOMPARE(timeouts.count(), 1);
    QCOMPARE(timeouts.at(0).at(0).toInt(), total);

    // The 10 s wait leaves wide room over the 40 × 25 ms = 1 s a measurement takes in the best
    // case.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    // The extra signal is the one from start(). For "always", that is 40 tick signals from 975
    // down to 0, plus the initial 1000.
    QCOMPARE(timeouts.count(), ticks + 1);
    QCOMPARE(timeouts.last().at(0).toInt(), 0);
    // Values only ever fall by one tick, and zero comes exactly once.
    int zeros = 0;
    for (int i = 1; i < timeouts.count(); ++i) {
        const int before = timeouts.at(i - 1).at(0).toInt();
        const int now = timeouts.at(i).at(0).toInt();
        // Each step either stays (an incorrect tick) or drops by exactly 25. For example, 1000 →
        // 975 on a correct tick, and 975 → 975 on an incorrect one.
        QVERIFY(now == before || now == before - tick);
        zeros += now == 0;
    }
    QCOMPARE(zeros, 1);
    QVERIFY(!manager.running);
    // After finishing, remaining is back at total, ready for the next start().
    QCOMPARE(manager.remaining, total);
    // Finishing stops the device's sensor once.
    QCOMPARE(device.stopCalls.load(), 1);
}

// With the device never correct, the countdown never moves, so the manager keeps ticking and keeps
// running.
void TestMeasurementManager::neverCorrectNeverFinishes()
{
    TestDevice device;
    QVERIFY(device.reset());
    device.setCorrect(false);
    MeasurementManager manager(&device, nullptr, total, tick);
    QSignalSpy timeouts(&manager, &MeasurementManager::timeout);
    QSignalSpy finished(&manager, &MeasurementManager::finished);
    QVERIFY(manager.start().has_value());
    // Waiting for more than 60 ticks goes well past the 40 a correct measurement would need.
    QTRY_VERIFY_WITH_TIMEOUT(timeouts.count() > 60, 10000);
    QCOMPARE(finished.count(), 0);
    // Every tick, including the first, reports the untouched total of 1000.
    for (const auto& args : timeouts)
        QCOMPARE(args.at(0).toInt(), total);
    QVERIFY(manager.running);
}

// A failed calibration stops start() before the sensor is started or any signal is emitted.
void TestMeasurementManager::calibrationFailure()
{
    TestDevice device;
    QVERIFY(device.reset());
    device.calibrates = false;
    MeasurementManager manager(&device, nullptr, total, tick);
    QSignalSpy timeouts(&manager, &MeasurementManager::timeout);
    QSignalSpy started(&manager, &MeasurementManager::started);
    const auto result = manager.start();
    QVERIFY(!result.has_value());
    // The failure comes back in the expected-style result rather than as a signal.
    QCOMPARE(result.error(), StartError::CalibrationFailed);
    QCOMPARE(device.startCalls.load(), 0);
    QCOMPARE(timeouts.count(), 0);
    QCOMPARE(started.count(), 0);
    QVERIFY(!manager.running);
}

// Calibration runs before the sensor start. When the sensor refuses, calibration has already been
// called once and the manager stays idle.
void TestMeasurementManager::sensorStartFailure()
{
    TestDevice device;
    QVERIFY(device.reset());
    device.startsSensor = false;
    MeasurementManager manager(&device, nullptr, total, tick);
    const auto result = manager.start();
    QVERIFY(!result.has_value());
    QCOMPARE(result.error(), StartError::SensorStartFailed);
    QCOMPARE(device.calibrateCalls.load(), 1);
    QVERIFY(!manager.running);
}

// A finished measurement leaves the manager able to start again, and the second run finishes too.
void TestMeasurementManager::canStartAgainAfterFinish()
{
    TestDevice device;
    QVERIFY(device.reset());
    device.setCorrect(true);
    MeasurementManager manager(&device, nullptr, total, tick);
    QSignalSpy finished(&manager, &MeasurementManager::finished);
    QVERIFY(manager.start().has_value());
    QVERIFY(finished.wait(10000));
    QVERIFY(manager.start().has_value());
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 2);
}

// cancel() stops the countdown at once, emits stopped instead of finished, and resets remaining.
void TestMeasurementManager::cancelEndsWithoutResults()
{
    TestDevice device;
    QVERIFY(device.reset());
    device.setCorrect(true);
    MeasurementManager manager(&device, nullptr, total, tick);
    QSignalSpy timeouts(&manager, &MeasurementManager::timeout);
    QSignalSpy finished(&manager, &MeasurementManager::finished);
    QSignalSpy stopped(&manager, &MeasurementManager::stopped);
    QVERIFY(manager.start().has_value());
    // A few ticks have passed before cancel(), so it interrupts a countdown already under way.
    QTRY_VERIFY(timeouts.count() > 3);
    manager.cancel();
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!manager.running);
    QCOMPARE(manager.remaining, total);
    const int ticks = timeouts.count();
    // Ten tick periods pass with no new timeout, which shows the timer was stopped.
    QTest::qWait(10 * tick);
    QCOMPARE(timeouts.count(), ticks);
    QCOMPARE(finished.count(), 0);
    manager.cancel(); // nothing running: no second signal
    QCOMPARE(stopped.count(), 1);
    // After a cancel, start() succeeds again.
    QVERIFY(manager.start().has_value());
}

QTEST_GUILESS_MAIN(TestMeasurementManager)
#include "tst_measurementmanager.moc"
