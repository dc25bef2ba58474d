/*
 * Drives AnalyzerReport against local HTTPS servers to check how telemetry is collected, shaped
 * and posted. Each test builds a TelemetryConfig through configFor, then overrides what the case
 * needs. configFor points the report at a test server, sends public address lookups to a closed
 * port and searches an empty directory for the frontend. collectTelemetry gathers the fields,
 * postTelemetry sends one JSON body to /reports/analyzer/, and sendReport does both; the tests
 * match the error text of the std::expected results. Log lines go to a capturing sink that is
 * installed once and cleared before each test, and the analyzer UID lives in the Settings
 * singleton, which init resets.
 */
#include "capturesink.h"
#include "config/settings.h"
#include "peimagebuilder.h"
#include "telemetry/report/analyzerreport.h"
#include "testcertificates.h"
#include "testhttpserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// The message argument of QVERIFY2 is evaluated even when the check passes.
QString errorOf(const std::expected<bool, QString>& result)
{
    // Calls error() only when the result holds an error, because reading the error of a
    // std::expected that holds a value is undefined; a success gives an empty string.
    return result ? QString() : result.error();
}
} // namespace

class TestAnalyzerReport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void postReachesServer();
    void sendReportCollectsAndPosts();
    void slices_data();
    void slices();
    void uidSlicesLoggedEscaped_data();
    void uidSlicesLoggedEscaped();
    void withoutFrontend();
    void frontendVersion_data();
    void frontendVersion();
    void httpErrorStatus_data();
    void httpErrorStatus();
    void untrustedCertificate();
    void silentServerHitsTimeLimit();
    void processorQueryLeavesThePostItsTime();

private:
    TelemetryConfig configFor(const TestHttpServer& server) const;
    static QJsonObject bodyOf(const TestHttpServer::Request& request);

    std::shared_ptr<CaptureSink> sink;
    TestCertificates certificates;
    QTemporaryDir emptyTree;
};

void TestAnalyzerReport::initTestCase()
{
    // The sink is installed once for the whole run; init only clears it.
    sink = CaptureSink::install();
    // No proxy is used, so requests reach the local test servers directly instead of going through
    // any proxy set in the environment.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY2(certificates.generate(), qPrintable(certificates.error()));
    // Trusting the generated authority for the whole process lets the trusted server certificate
    // pass TLS verification, while the untrusted one is still rejected.
    certificates.trustAuthorityProcessWide();
    QVERIFY(emptyTree.isValid());
}

void TestAnalyzerReport::init()
{
    sink->clear();
    // Settings is shared by the whole process, so a UID set by one test would otherwise carry over
    // into the next.
    Settings::instance().setAnalyzerSerial(QStringLiteral("0000000000000000"));
}

TelemetryConfig TestAnalyzerReport::configFor(const TestHttpServer& server) const
{
    TelemetryConfig config;
    config.reportServer = server.url();
    // The lookup goes to a closed port and fails quickly, so the IP address stays empty unless a
    // test supplies a working service.
    config.publicAddressServices = {TestHttpServer::closedPortUrl()};
    // An empty tree means no frontend executable is found.
    config.frontendSearchRoot = emptyTree.path();
    return config;
}

QJsonObject TestAnalyzerReport::bodyOf(const TestHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

void TestAnalyzerReport::postReachesServer()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    const TelemetryData data{QStringLiteral("203.0.113.7"), QStringLiteral("{\"name\":\"debian\"}"),
        QStringLiteral("{\"Cores\":\"4\"}"), QStringLiteral("FT123456"), QStringLiteral("ABCDEFGHIJKL"),
        QStringLiteral("MNOP"), QStringLiteral("Foo"), QStringLiteral("1.4.0"), QStringLiteral("4.2.2")};

    // The port serial plays no part here, because postTelemetry sends the given data unchanged, as
    // the comparison with data.toJson() shows.
    AnalyzerReport report(QStringLiteral("unused"), configFor(server));
    const auto result = report.postTelemetry(data);
    QVERIFY2(result.has_value(), qPrintable(errorOf(result)));
    QVERIFY(*result);

    QCOMPARE(server.requests().size(), 1);
    const auto request = server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/reports/analyzer/"));
    QCOMPARE(request.header("Content-Type"), QList<QByteArray>{"application/json"});
    QCOMPARE(request.header("Content-Length"), QList<QByteArray>{QByteArray::number(request.body.size())});
    // A newline followed by four spaces before a quote appears only in indented JSON, so this
    // checks that the body is not compact.
    QVERIFY(request.body.contains("\n    \"")); // indented form

    const QJsonObject body = bodyOf(request);
    // The body has nine keys and every value is a string; the OS and computer details travel as
    // JSON text inside strings, as the os_info comparison shows.
    QCOMPARE(body.size(), 9);
    for (auto it = body.begin(); it != body.end(); ++it)
        QVERIFY2(it.value().isString(), qPrintable(it.key()));
    QCOMPARE(body, data.toJson());
    QCOMPARE(body.value("os_info").toString(), QStringLiteral("{\"name\":\"debian\"}"));
}

void TestAnalyzerReport::sendReportCollectsAndPosts()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    TestHttpServer addressService;
    QVERIFY(addressService.listenPlain());
    // The reply has spaces and a newline around the address, and the body's ip_address shows it
    // trimmed.
    addressService.route("/", 200, "  203.0.113.7\n");
    QTemporaryDir tree;
    QVERIFY(QDir(tree.path()).mkpath("Apps/Ulvex"));
    // The uninstaller is an empty file whose name, without Uninstall, names the frontend beside
    // it; only the frontend needs a real PE image, which gets file version 1.4.0.12.
    QFile uninstaller(tree.filePath("Apps/Ulvex/Uninstall Foo.Setup.exe"));
    QVERIFY(uninstaller.open(QIODevice::WriteOnly));
    uninstaller.close();
    PeImageBuilder pe;
    pe.fileVersion = {1, 4, 0, 12};
    QVERIFY(pe.writeTo(tree.filePath("Apps/Ulvex/Foo.Setup.exe")));
    // The UID has nineteen characters: the first twelve become analyzer_version (ABCDEFGHIJKL),
    // the next four become analyzer_serial (MNOP), and the rest are dropped.
    Settings::instance().setAnalyzerSerial(QStringLiteral("ABCDEFGHIJKLMNOPQRS"));

    TelemetryConfig config = configFor(server);
    config.publicAddressServices = {addressService.url()};
    config.frontendSearchRoot = tree.path();
    // The port serial FT12345678XYZ is cut to its first eight characters, FT123456, for
    // ftdi_serial.
    AnalyzerReport report(QStringLiteral("FT12345678XYZ"), config);
    const auto result = report.sendReport();
    QVERIFY2(result.has_value(), qPrintable(errorOf(result)));

    QCOMPARE(server.requests().size(), 1);
    const QJsonObject body = bodyOf(server.requests().first());
    QCOMPARE(body.value("ip_address").toString(), QStringLiteral("203.0.113.7"));
    QCOMPARE(body.value("ftdi_serial").toString(), QStringLiteral("FT123456"));
    QCOMPARE(body.value("analyzer_version").toString(), QStringLiteral("ABCDEFGHIJKL"));
    QCOMPARE(body.value("analyzer_serial").toString(), QStringLiteral("MNOP"));
    QCOMPARE(body.value("analyzer_code").toString(), QStringLiteral("Foo"));
    QCOMPARE(body.value("frontend_version").toString(), QStringLiteral("1.4.0"));
    QCOMPARE(body.value("backend_version").toString(), QStringLiteral("4.2.2"));

    // os_info and computer_info are strings that hold JSON, so they have to be parsed a second
    // time.
    const QJsonObject os = QJsonDocument::fromJson(body.value("os_info").toString().toUtf8()).object();
    QVERIFY(QRegularExpression("^\\d+\\.\\d\\d$").match(os.value("totalVirtualMemory").toString()).hasMatch());
    QVERIFY(os.value("storages").isArray());
    const QJsonObject cpu = QJsonDocument::fromJson(body.value("computer_info").toString().toUtf8()).object();
    QCOMPARE(cpu.size(), 13);
    QVERIFY(cpu.value("AddressWidth").isDouble());
    QVERIFY(cpu.value("Threads").isString());

    const QStringList order{"Gathering information for telemetry report", "IP Address: 203.0.113.7",
        "Analyzer Version: ABCDEFGHIJKL", "Analyzer Serial: MNOP", "Analyzer Code: Foo", "FTDI Serial: FT123456",
        "Frontend exe found", "Frontend Version: 1.4.0", "Backend Version: 4.2.2"};
    // Each line must appear after the one before it; a missing line gives -1, which is never
    // greater than last, so a missing line fails as well.
    int last = -1;
    for (const QString& text : order) {
        const int at = sink->indexOf(text);
        QVERIFY2(at > last, qPrintable(text));
        last = at;
    }
    QVERIFY(sink->contains(spdlog::level::trace, "Gathering information for telemetry report"));
    QVERIFY(sink->contains(spdlog::level::debug, "IP Address: 203.0.113.7"));
}

void TestAnalyzerReport::slices_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("portSerial");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("ftdi");
    // These values match the UID that init sets, so this row shows how sixteen zeros are split; a
    // port serial of ten zeros gives eight.
    QTest::newRow("before any UID") << "0000000000000000" << "0000000000" << "000000000000" << "0000"
                                    << "00000000";
    QTest::newRow("exact lengths") << "0123456789ABCDEF" << "FTA1B2C3" << "0123456789AB" << "CDEF" << "FTA1B2C3";
    // A UID shorter than twelve characters goes entirely to the version and leaves the serial
    // empty, and a short port serial is kept whole.
    QTest::newRow("short UID") << "ABC" << "FT1" << "ABC" << "" << "FT1";
    // Thirteen characters: twelve go to the version and one is left for the serial.
    QTest::newRow("thirteen") << "0123456789ABC" << "" << "0123456789AB" << "C" << "";
    QTest::newRow("empty") << "" << "0000000000" << "" << "" << "00000000";
}

void TestAnalyzerReport::slices()
{
    QFETCH(QString, uid);
    QFETCH(QString, portSerial);
    Settings::instance().setAnalyzerSerial(uid);
    // This server only supplies a URL for configFor to put in the config.
    TestHttpServer unused;
    QVERIFY(unused.listenPlain());
    AnalyzerReport report(portSerial, configFor(unused));
    const TelemetryData data = report.collectTelemetry();
    QTEST(data.analyzerVersion, "version");
    QTEST(data.analyzerSerial, "serial");
    QTEST(data.ftdiSerial, "ftdi");
}

void TestAnalyzerReport::uidSlicesLoggedEscaped_data()
{
    QTest::addColumn<QByteArray>("uid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("serial");
    QTest::newRow("escape sequence, line feed, BEL") << QByteArray("\x1b[31mVERSIONS\nR\x07") << "\\x1b[31mVERSION"
                                                   << "S\\x0aR\\x07";
}

// The UID is the device's to choose; the report keeps its bytes, the log
// shows them escaped (which characters are escaped is tst_streamdetection's
// table; here only that both log lines go through it).
void TestAnalyzerReport::uidSlicesLoggedEscaped()
{
    QFETCH(QByteArray, uid);
    QFETCH(QString, version);
    QFETCH(QString, serial);
    // The UID must be sixteen bytes so that the split falls at twelve and four: the version ends
    // at VERSION, and the serial takes S, the line feed, R and BEL.
    QCOMPARE(uid.size(), 16);
    Settings::instance().setAnalyzerSerial(QString::fromLatin1(uid));
    TestHttpServer unused;
    QVERIFY(unused.listenPlain());
    AnalyzerReport report(QStringLiteral("FT1"), configFor(unused));
    const TelemetryData data = report.collectTelemetry();
    // The report keeps the raw bytes, control characters included; only the log lines are escaped,
    // as \x1b, \x0a and \x07.
    QCOMPARE(data.analyzerVersion + data.analyzerSerial, QString::fromLatin1(uid));
    QVERIFY(sink->contains(spdlog::level::debug, QStringLiteral("Analyzer Version: ") + version));
    QVERIFY(sink->contains(spdlog::level::debug, QStringLiteral("Analyzer Serial: ") + serial));
}

void TestAnalyzerReport::withoutFrontend()
{
    TestHttpServer unused;
    QVERIFY(unused.listenPlain());
    AnalyzerReport report(QStringLiteral("0000000000"), configFor(unused));
    const TelemetryData data = report.collectTelemetry();
    // With nothing in the search root, the code and the version fall back to these fixed texts.
    QCOMPARE(data.analyzerCode, QStringLiteral("No fronted found"));
    QCOMPARE(data.frontendVersion, QStringLiteral("0.0.0"));
    // The address service on the closed port gives an empty IP, which is still logged with an
    // empty value.
    QCOMPARE(data.ipAddress, QString());
    QVERIFY(sink->contains(spdlog::level::warn, "Getting version string for file: Could not detect frontend"));
    QVERIFY(sink->contains(spdlog::level::debug, "IP Address: "));
}

void TestAnalyzerReport::frontendVersion_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("version");
    QTest::newRow("10.2.3.4") << "Uninstall Foo.exe" << 10 << 2 << 3 << 4 << "Foo" << "10.2.";
    QTest::newRow("1.4.0.12") << "uninstall Bar.exe" << 1 << 4 << 0 << 12 << "Bar" << "1.4.0";
    // The Uninstall prefix matches in any case, and the expected code is the name up to its first
    // dot.
    QTest::newRow("dotted name") << "UNINSTALL Foo.Setup.exe" << 2 << 0 << 0 << 0 << "Foo" << "2.0.0";
}

void TestAnalyzerReport::frontendVersion()
{
    QFETCH(QString, exe);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, build);
    QFETCH(int, revision);
    QTemporaryDir tree;
    QFile uninstaller(tree.filePath(exe));
    QVERIFY(uninstaller.open(QIODevice::WriteOnly));
    uninstaller.close();
    PeImageBuilder pe;
    pe.fileVersion = {quint16(major), quint16(minor), quint16(build), quint16(revision)};
    QString frontend = exe;
    // Removes the prefix and any spaces after it without regard to case, so UNINSTALL
    // Foo.Setup.exe puts the PE image at Foo.Setup.exe.
    frontend.remove(QRegularExpression("uninstall\\s*", QRegularExpression::CaseInsensitiveOption));
    QVERIFY(pe.writeTo(tree.filePath(frontend)));

    TestHttpServer unused;
    QVERIFY(unused.listenPlain());
    TelemetryConfig config = configFor(unused);
    config.frontendSearchRoot = tree.path();
    AnalyzerReport report(QStringLiteral("0000000000"), config);
    const TelemetryData data = report.collectTelemetry();
    QTEST(data.analyzerCode, "code");
    QTEST(data.frontendVersion, "version");
}

void TestAnalyzerReport::httpErrorStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("redirect");
    QTest::newRow("404") << 404 << false;
    QTest::newRow("500") << 500 << false;
    QTest::newRow("503") << 503 << false;
    // 304 counts as a failure, just like the 4xx and 5xx rows.
    QTest::newRow("304") << 304 << false;
    // A redirected post arrives as a GET without the report: not delivered.
    QTest::newRow("302 to a page that answers") << 302 << true;
    QTest::newRow("303 to a page that answers") << 303 << true;
    QTest::newRow("307 to a page that answers") << 307 << true;
}

void TestAnalyzerReport::httpErrorStatus()
{
    QFETCH(int, status);
    QFETCH(bool, redirect);
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    if (redirect)
        server.redirect("/reports/analyzer/", status, server.url(QStringLiteral("/elsewhere")).toEncoded());
    else
        server.route("/reports/analyzer/", status, "no");
    AnalyzerReport report(QStringLiteral("0000000000"), configFor(server));
    // An all-default TelemetryData is enough, since only the reply matters here.
    const auto result = report.postTelemetry(TelemetryData{});
    QVERIFY(!result.has_value());
    QVERIFY2(result.error().contains("server replied"), qPrintable(result.error()));
    QCOMPARE(server.requests().size(), 1);
}

void TestAnalyzerReport::untrustedCertificate()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.untrustedServer()));
    AnalyzerReport report(QStringLiteral("0000000000"), configFor(server));
    const auto result = report.postTelemetry(TelemetryData{});
    QVERIFY(!result.has_value());
    QVERIFY2(result.error().startsWith("SSL handshake failed"), qPrintable(result.error()));
    QVERIFY(sink->contains(spdlog::level::trace, "ssl error"));
    // The handshake fails before any HTTP request is sent, so the server records none.
    QCOMPARE(server.requests().size(), 0);
}

void TestAnalyzerReport::silentServerHitsTimeLimit()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    // A silent server accepts and records the request but never answers, so only postTimeLimit
    // ends the wait.
    server.setSilent(true);
    TelemetryConfig config = configFor(server);
    config.postTimeLimit = 300ms;
    AnalyzerReport report(QStringLiteral("0000000000"), config);
    const auto result = report.postTelemetry(TelemetryData{});
    QVERIFY(!result.has_value());
    // The error names the limit in milliseconds.
    QVERIFY2(result.error().contains("within 300 ms"), qPrintable(result.error()));
    QCOMPARE(server.requests().size(), 1);
}

// A processor query that hangs is stopped in time for the post.
void TestAnalyzerReport::processorQueryLeavesThePostItsTime()
{
    TestHttpServer server;
    QVERIFY(server.listenTls(certificates.trustedServer()));
    QTemporaryDir bin;
    QFile wmic(bin.filePath(QStringLiteral("wmic")));
    // A wmic script that sleeps for 30 s, placed first on PATH, makes the processor query hang far
    // beyond every limit.
    QVERIFY(wmic.open(QIODevice::WriteOnly) && wmic.write("#!/bin/sh\nexec sleep 30\n") > 0);
    wmic.close();
    QVERIFY(wmic.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
    const QByteArray path = qgetenv("PATH");
    // A colon separates PATH entries on Unix, where the shell script can run.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    TelemetryConfig config = configFor(server);
    // No address services, so the IP lookup takes none of the time.
    config.publicAddressServices = {};
    config.overallTimeLimit = 3000ms;
    config.postTimeLimit = 2000ms;
    // The run has 3 s in all, with 2 s for the post, so the query that would sleep 30 s must be
    // cut off early enough to leave the post its time.
    AnalyzerReport report({QStringLiteral("FT000001"), QString()}, config, QDeadlineTimer(config.overallTimeLimit));
    const auto result = report.sendReport();
    // PATH is restored before any check, because a failing QVERIFY returns at once.
    qputenv("PATH", path);
    QVERIFY2(result.has_value(), qPrintable(errorOf(result)));
    QCOMPARE(server.requests().size(), 1);
}

QTEST_GUILESS_MAIN(TestAnalyzerReport)
#include "tst_analyzerreport.moc"
