// The device's clock in production: its waits serve the thread's events, and
// a session thread that is closing does not sleep through them.
#include "device/steadyclock.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

class TestSteadyClock : public QObject {
    Q_OBJECT
private slots:
    void waitServesEvents();
    void waitInAThreadToldToQuit_data();
    void waitInAThreadToldToQuit();
};

void TestSteadyClock::waitServesEvents()
{
    SteadyClock clock;
    bool served = false;
    QMetaObject::invokeMethod(this, [&served] { served = true; }, Qt::QueuedConnection);
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 before = clock.ticks();
    clock.wait(100);
    QVERIFY(served);
    QVERIFY(elapsed.elapsed() >= 100);
    const qint64 ticks = clock.ticks() - before;
    QVERIFY2(ticks >= 100 * DeviceClock::ticksPerMs && ticks < 100 * DeviceClock::ticksPerSecond,
             qPrintable(QString::number(ticks)));
}

void TestSteadyClock::waitInAThreadToldToQuit_data()
{
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    // Told to quit, its event loops refuse to run: the wait sleeps instead
    // rather than letting a retry spin.
    QTest::newRow("quitting") << false << 300 << 5000;
    // The session is closing: nothing waits for the device any more.
    QTest::newRow("quitting and interrupted") << true << 0 << 250;
}

void TestSteadyClock::waitInAThreadToldToQuit()
{
    QFETCH(bool, interrupted);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    qint64 took = -1;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QThread::currentThread()->quit();
        if (interrupted)
            QThread::currentThread()->requestInterruption();
        SteadyClock clock;
        QElapsedTimer elapsed;
        elapsed.start();
        clock.wait(300);
        took = elapsed.elapsed();
    }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QVERIFY2(took >= minMs && took < maxMs, qPrintable(QString::number(took)));
}

QTEST_GUILESS_MAIN(TestSteadyClock)
#include "tst_steadyclock.moc"
