// The telemetry step beside the session: its own thread, an overall limit and
// a bounded wait at the end of the session.
#include "capturesink.h"
#include "telemetry/telemetrylog.h"
#include "telemetry/telemetrytask.h"
#include "testcertificates.h"
#include "testhttpserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <spdlog/async.h>

using namespace std::chrono_literals;

class TestTelemetryTask : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void startReturnsAtOncePostLater();
    void overallLimitEndsTheStep_data();
    void overallLimitEndsTheStep();
    void finishAbandonsUnfinishedStep();
    void closedLogNeverReachesTheLogger_data();
    void closedLogNeverReachesTheLogger();
    void failedStepIsLogged_data();
    void failedStepIsLogged();

private:
    // Address services default to none, so most tests skip public address lookups.
    TelemetryConfig configFor(const QUrl& server, const QList<QUrl>& services = {}) const;

    std::shared_ptr<CaptureSink> sink;
    TestCertificates certificates;
    QTemporaryDir emptyTree;
};

void TestTelemetryTask::initTestCase()
{
    sink = CaptureSink::install();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY2(certificates.generate(), qPrintable(certificates.error()));
    certificates.trustAuthorityProcessWide();
}

void TestTelemetryTask::init()
{
    sink->clear();
}

TelemetryConfig TestTelemetryTask::configFor(const QUrl& server, const QList<QUrl>& services) const
{
    TelemetryConfig config;
    config.reportServer = server;
    config.publicAddressServices = services;
    config.frontendSearchRoot = emptyTree.path();
    return config;
}

void TestTelemetryTask::startReturnsAtOncePostLater()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    // Both servers hold requests until release(), so each stage can be let through in turn.
    server.setSilent(true);
    TestHttpServer addresses;
    QVERIFY(addresses.listenTls(certificates.trustedServer()));
    addresses.setSilent(true);
    // The route is set now but only sent once the server is released.
    addresses.route("/", 200, "192.0.2.44");

    TelemetryTask task;
    // The UID has seventeen characters: ABCDEFGHIJKL and MNOP are used and Q is dropped, while
    // FT12345678 becomes FT123456.
    task.start({QStringLiteral("FT12345678"), QStringLiteral("ABCDEFGHIJKLMNOPQ")},
               configFor(server.url(), {addresses.url()}));
    // The caller is free while the report server holds the probe.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
    // start has already returned while the probe is still held, and the step is still running.
    QVERIFY(task.running());
    server.release();
    // The address lookup starts only after the probe has been answered.
    QTRY_COMPARE_WITH_TIMEOUT(addresses.requests().size(), 1, 10000);
    addresses.release();
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 2, 10000);
    // Once the post is delivered, finish returns true well within 5 s.
    QVERIFY(task.finish(5000ms));

    const QJsonObject body = QJsonDocument::fromJson(server.requests().at(1).body).object();
    QCOMPARE(body.value("ip_address").toString(), QStringLiteral("192.0.2.44"));
    QCOMPARE(body.value("ftdi_serial").toString(), QStringLiteral("FT123456"));
    QCOMPARE(body.value("analyzer_version").toString(), QStringLiteral("ABCDEFGHIJKL"));
    QCOMPARE(body.value("analyzer_serial").toString(), QStringLiteral("MNOP"));
    QVERIFY(sink->contains(spdlog::level::info, "Telemetry collected successfully"));
    QCOMPARE(sink->entries().last().text, QStringLiteral("Server connection check done"));
}

void TestTelemetryTask::overallLimitEndsTheStep_data()
{
    QTest::addColumn<bool>("probeHeld");
    QTest::addColumn<bool>("posted");
    // Each request alone would wait 10 s; the whole step has 1.5 s.
    QTest::newRow("report server holds the probe") << true << false;
    QTest::newRow("address service holds its reply") << false << true;
}

void TestTelemetryTask::overallLimitEndsTheStep()
{
    QFETCH(bool, probeHeld);
    QFETCH(bool, posted);
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    // Only the first row holds the probe; in the second row the probe is answered and the overall
    // limit cuts off the silent address service instead.
    server.setSilent(probeHeld);
    TestHttpServer addresses;
    QVERIFY(addresses.listenTls(certificates.trustedServer()));
    addresses.setSilent(true);
    TelemetryConfig config = configFor(server.url(), {addresses.url()});
    config.overallTimeLimit = 1500ms;
    config.postTimeLimit = 500ms;

    TelemetryTask task;
    task.start({QStringLiteral("FT000001"), QString()}, config);
    // The step must end on its own through the overall limit, before finish is called.
    QTRY_VERIFY_WITH_TIMEOUT(!task.running(), 6000);
    // A zero wait succeeds because the step has already stopped.
    QVERIFY(task.finish(0ms));
    QCOMPARE(sink->entries().last().text, QStringLiteral("Server connection check done"));
    QCOMPARE(sink->contains(spdlog::level::info, "Telemetry collected successfully"), posted);
    QCOMPARE(server.requests().size(), posted ? 2 : 1);
    if (posted) {
        const QJsonObject body = QJsonDocument::fromJson(server.requests().at(1).body).object();
        // The lookup was cut off, so the post goes out with an empty address.
        QCOMPARE(body.value("ip_address").toString(), QString());
    }
}

void TestTelemetryTask::finishAbandonsUnfinishedStep()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    server.setSilent(true);
    TelemetryTask task;
    task.start({QStringLiteral("FT000001"), QString()}, configFor(server.url()));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);

    // 200 ms is far shorter than the held probe, so finish gives up and returns false.
    QVERIFY(!task.finish(200ms));
    QVERIFY(!task.running());
    // The warning names the wait that was given.
    QVERIFY(sink->contains(spdlog::level::warn, "Telemetry unfinished after 200 ms, abandoning it"));
    QCOMPARE(sink->entries().last().text, QStringLiteral("Server connection check done"));
    // Answering now changes nothing: the step is over and posts nothing.
    server.release();
    // The test allows 300 ms for any late post to arrive, and none does.
    QTest::qWait(300);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(sink->indexOf("Gathering information for telemetry report"), -1);
}

void TestTelemetryTask::closedLogNeverReachesTheLogger_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("loggerShutDown");
    QTest::newRow("open") << false << false;
    QTest::newRow("closed") << true << false;
    QTest::newRow("closed, then the logger shut down") << true << true;
}

// What a telemetry thread left behind may still do once it wakes up.
void TestTelemetryTask::closedLogNeverReachesTheLogger()
{
    QFETCH(bool, closed);
    QFETCH(bool, loggerShutDown);
    auto received = std::make_shared<CaptureSink>();
    // The async logger gets a queue of 16 messages and one worker thread.
    auto pool = std::make_shared<spdlog::details::thread_pool>(16, 1);
    auto target = std::make_shared<spdlog::async_logger>("process", received, pool);
    target->set_level(spdlog::level::trace);
    // Watches whether anything still owns the logger after TelemetryLog has taken it.
    std::weak_ptr<spdlog::logger> held = target;
    TelemetryLog log(std::move(target));
    // This is the handle a telemetry thread would keep and go on using after the session has moved
    // on.
    const auto logger = log.logger();
    if (closed)
        log.close();
    if (loggerShutDown)
        pool.reset();
    logger->info("late line");
    logger->flush();
    // Closing releases TelemetryLog's reference, which was the only one, so the weak pointer
    // expires exactly when the log is closed.
    QCOMPARE(held.expired(), closed);
    QCOMPARE(log.closed(), closed);
    QTRY_COMPARE_WITH_TIMEOUT(received->entries().size(), closed ? 0 : 1, 2000);
    // The QTRY for zero passes at once, so a closed row waits another 100 ms for any line the
    // worker thread might still deliver.
    QTest::qWait(closed ? 100 : 0);
    QCOMPARE(received->entries().size(), closed ? 0 : 1);
}

void TestTelemetryTask::failedStepIsLogged_data()
{
    QTest::addColumn<bool>("standard");
    QTest::addColumn<QString>("logged");
    QTest::newRow("standard exception") << true << QStringLiteral("Telemetry failed: no network card");
    QTest::newRow("anything else") << false << QStringLiteral("Telemetry failed: unknown exception");
}

void TestTelemetryTask::failedStepIsLogged()
{
    QFETCH(bool, standard);
    QFETCH(QString, logged);
    TelemetryTask task;
    // This start overload takes a callable as the whole step, so a throw can be tested directly.
    task.start([standard] {
        if (standard)
            throw std::runtime_error("no network card");
        // An int is not a std::exception, so only the generic message can be logged.
        throw 42;
    });
    // finish returns true because the step ended by throwing rather than being abandoned.
    QVERIFY(task.finish());
    QVERIFY(sink->contains(spdlog::level::err, logged));
}

QTEST_GUILESS_MAIN(TestTelemetryTask)
#include "tst_telemetrytask.moc"
