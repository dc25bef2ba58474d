/*
 * Runs SessionTelemetry::run against local HTTPS servers and checks the sequence it follows. It
 * first sends a GET to the report server's root as a probe, and only when the probe succeeds does
 * it POST the report to /reports/analyzer/. Each test inspects the requests the server recorded
 * and the lines in the capturing sink, which init clears. In every case expectDoneLast requires
 * the final log line to be the trace-level Server connection check done. run is called either with
 * a test device or with a plain port serial.
 */
#include "capturesink.h"
#include "testdevice.h"
#include "telemetry/sessiontelemetry.h"
#include "testcertificates.h"
#include "testhttpserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestSessionTelemetry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void probeSucceedsReportIsPosted();
    void probeFailureSkipsReport_data();
    void probeFailureSkipsReport();
    void failedPostIsLogged();
    void largeRepliesStillCount_data();
    void largeRepliesStillCount();
    void silentServerHitsProbeTimeLimit();
    void runsOnItsOwnThread();

private:
    TelemetryConfig configFor(const QUrl& server) const;
    void expectDoneLast();

    std::shared_ptr<CaptureSink> sink;
    TestCertificates certificates;
    QTemporaryDir emptyTree;
};

void TestSessionTelemetry::initTestCase()
{
    sink = CaptureSink::install();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY2(certificates.generate(), qPrintable(certificates.error()));
    certificates.trustAuthorityProcessWide();
}

void TestSessionTelemetry::init()
{
    sink->clear();
}

TelemetryConfig TestSessionTelemetry::configFor(const QUrl& server) const
{
    TelemetryConfig config;
    config.reportServer = server;
    // No address services, so no time is spent on public address lookups.
    config.publicAddressServices = {};
    config.frontendSearchRoot = emptyTree.path();
    return config;
}

void TestSessionTelemetry::expectDoneLast()
{
    const auto entries = sink->entries();
    QVERIFY(!entries.isEmpty());
    // This must be the last line, not merely present: nothing may be logged after the check is
    // reported done.
    QCOMPARE(entries.last().text, QStringLiteral("Server connection check done"));
    QCOMPARE(entries.last().level, spdlog::level::trace);
}

void TestSessionTelemetry::probeSucceedsReportIsPosted()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    TestDevice device;
    // The base URL has a path, yet the probe goes to / and the post to /reports/analyzer/, both
    // from the host root.
    SessionTelemetry::run(&device, configFor(server.url(QStringLiteral("/some/base"))));

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).method, QByteArray("GET"));
    QCOMPARE(requests.at(0).path, QByteArray("/"));
    QCOMPARE(requests.at(1).method, QByteArray("POST"));
    QCOMPARE(requests.at(1).path, QByteArray("/reports/analyzer/"));
    const QJsonObject body = QJsonDocument::fromJson(requests.at(1).body).object();
    QCOMPARE(body.value("ftdi_serial").toString(), QStringLiteral("00000000"));
    QVERIFY(sink->contains(spdlog::level::info, "Telemetry collected successfully"));
    expectDoneLast();
}

void TestSessionTelemetry::probeFailureSkipsReport_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("root answers 404") << "404";
    QTest::newRow("root answers 500") << "500";
    QTest::newRow("untrusted certificate") << "untrusted";
    QTest::newRow("nothing listening") << "closed";
    QTest::newRow("no server configured") << "none";
    QTest::newRow("root answers 404 with a large page") << "404 large";
}

void TestSessionTelemetry::probeFailureSkipsReport()
{
    QFETCH(QString, kind);
    TestHttpServer server;
    QUrl url;
    if (kind == "untrusted") {
        QVERIFY(server.listenTls(certificates.untrustedServer()));
        url = server.url();
    } else if (kind == "closed") {
        url = TestHttpServer::closedPortUrl();
        // The scheme is switched to https so that the probe tries a TLS connection to a port where
        // nothing listens.
        url.setScheme(QStringLiteral("https"));
    } else if (kind != "none") {
        QVERIFY(server.listenTls(certificates.trustedServer()));
        // kind.left(3) gives the status, 404 or 500, and the large row answers with 100 KiB.
        server.route("/", kind.left(3).toInt(), kind.endsWith("large") ? QByteArray(100 * 1024, 'x') : "down");
        url = server.url();
    }

    // In the none row url stays empty, so no report server is configured and no probe is made.
    SessionTelemetry::run(QStringLiteral("FT000001"), configFor(url));

    // Only probe GETs may have reached the server; a POST here would mean the report went out.
    for (const auto& request : server.requests())
        QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(sink->indexOf("Telemetry collected successfully"), -1);
    QCOMPARE(sink->indexOf("Gathering information for telemetry report"), -1);
    int probeFailures = 0;
    for (const auto& entry : sink->entries()) {
        // A failed probe is not a failed collection, so no line of that kind may appear.
        QVERIFY2(!entry.text.startsWith("Failed to collect telemetry."), qPrintable(entry.text));
        if (entry.text.startsWith("Report server probe failed: ")) {
            QCOMPARE(entry.level, spdlog::level::info);
            ++probeFailures;
        }
    }
    // Each failed probe logs one info line; with no server configured nothing is probed, so
    // nothing is logged.
    QCOMPARE(probeFailures, kind == "none" ? 0 : 1);
    expectDoneLast();
}

void TestSessionTelemetry::failedPostIsLogged()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    server.route("/reports/analyzer/", 500, "broken");
    SessionTelemetry::run(QStringLiteral("FT000001"), configFor(server.url()));

    // Two requests: the probe, and the post that gets the 500.
    QCOMPARE(server.requests().size(), 2);
    // The logged error names the full URL of the post.
    const QString expected = QStringLiteral("Failed to collect telemetry. Error transferring %1 - server replied: Failed")
                                 .arg(server.url(QStringLiteral("/reports/analyzer/")).toString());
    QVERIFY(sink->contains(spdlog::level::err, expected));
    QCOMPARE(sink->indexOf("Telemetry collected successfully"), -1);
    expectDoneLast();
}

// The status decides: a large or endless page, at the root or as the answer
// to the post, is not read to its end.
void TestSessionTelemetry::largeRepliesStillCount_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("endless");
    QTest::newRow("large home page") << "/"_ba << false;
    QTest::newRow("endless home page") << "/"_ba << true;
    QTest::newRow("large answer to the post") << "/reports/analyzer/"_ba << false;
    QTest::newRow("endless answer to the post") << "/reports/analyzer/"_ba << true;
}

void TestSessionTelemetry::largeRepliesStillCount()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, endless);
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    if (endless)
        server.routeEndless(path);
    else
        server.route(path, 200, QByteArray(200 * 1024, 'x'));
    SessionTelemetry::run(QStringLiteral("FT000001"), configFor(server.url()));

    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().at(1).method, QByteArray("POST"));
    QVERIFY(sink->contains(spdlog::level::info, "Telemetry collected successfully"));
    expectDoneLast();
}

void TestSessionTelemetry::silentServerHitsProbeTimeLimit()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    server.setSilent(true);
    TelemetryConfig config = configFor(server.url());
    // Only the probe limit is shortened; the held GET is the only request, and nothing is
    // gathered.
    config.probeTimeLimit = 300ms;
    SessionTelemetry::run(QStringLiteral("FT000001"), config);

    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
    QCOMPARE(sink->indexOf("Gathering information for telemetry report"), -1);
    expectDoneLast();
}

// The session calls this from its own thread, whose events flow while it waits.
void TestSessionTelemetry::runsOnItsOwnThread()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    const TelemetryConfig config = configFor(server.url());
    // config is captured by value, and the device is created inside the thread that uses it.
    std::unique_ptr<QThread> session(QThread::create([config] {
        TestDevice device;
        SessionTelemetry::run(&device, config);
    }));
    QSignalSpy finished(session.get(), &QThread::finished);
    session->start();
    // The whole run has up to 60 s before the thread's finished signal must arrive.
    QVERIFY(finished.wait(60000));
    QCOMPARE(server.requests().size(), 2);
    QVERIFY(sink->contains(spdlog::level::info, "Telemetry collected successfully"));
    expectDoneLast();
}

QTEST_GUILESS_MAIN(TestSessionTelemetry)
#include "tst_sessiontelemetry.moc"
