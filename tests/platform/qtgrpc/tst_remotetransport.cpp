// The Qt Network transport against a server that breaks the protocol on
// purpose (rawpeer.py, plain HTTP/2): each failure ends the call with the
// status a gRPC client gives for it. And its TLS against the grpc++ peer:
// mutual TLS, the one thing the Windows build cannot show under Wine.
#include "analyzer_client.grpc.qpb.h"
#include "operationend.h"
#include "peerserver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtGrpc/qgrpchttp2channel.h>

#if ULVEX_TEST_OTHER_TRANSPORT
#include "networktransport.h"
#include "transportchannel.h"
#endif

using namespace std::chrono_literals;

// Drives a gRPC client through the transport chosen at build time. It runs against a raw HTTP/2
// peer for the protocol errors and against a PeerServer for mutual TLS.
class TestRemoteTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answers_data();
    void answers();
    void mutualTls_data();
    void mutualTls();

private:
    // ULVEX_TEST_OTHER_TRANSPORT swaps QGrpcHttp2Channel for the project's TransportChannel over
    // NetworkTransport. The same tests then run against either transport.
    std::shared_ptr<QAbstractGrpcChannel> channelTo(const QUrl& url, const QGrpcChannelOptions& options) const;

    // The raw peer runs for the whole test case and is shared by every answers row.
    QProcess peer;
    // The raw peer's plain http address, taken from the port it announces.
    QUrl address;
    // Holds both certificate sets. They are created on the first mutualTls row and reused by the
    // later rows.
    QTemporaryDir certs;
};

// Starts the raw peer and reads its first output line, which must be "port " followed by the
// listening port number.
void TestRemoteTransport::initTestCase()
{
    // The peer's stderr goes straight to the test output; stdout stays readable for the port line.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(ULVEX_PYTHON_H2), {QStringLiteral(ULVEX_RAWPEER)});
    QVERIFY(peer.waitForStarted(10000));
    QByteArray line;
    // Partial reads are joined until a full line arrives or 10 s pass with nothing new.
    while (!line.endsWith('\n') && peer.waitForReadyRead(10000))
        line += peer.readLine();
    QVERIFY2(line.startsWith("port "), line.constData());
    address = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(line.mid(5).trimmed().toInt()));
}

// Closing the peer's stdin asks it to end; it is killed if it has not exited within 3 s.
void TestRemoteTransport::cleanupTestCase()
{
    peer.closeWriteChannel();
    if (!peer.waitForFinished(3000))
        peer.kill();
}

// Each row pairs the case name the peer acts out with the status code expected. A non-empty
// message is also compared.
void TestRemoteTransport::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QtGrpc::StatusCode>("code");
    QTest::addColumn<QString>("message"); // checked when not empty
    QTest::newRow("OK in the trailers") << QByteArray("ok") << QtGrpc::StatusCode::Ok << QString();
    QTest::newRow("status and message in the trailers") << QByteArray("status in trailers") << QtGrpc::StatusCode::NotFound << "not here";
    QTest::newRow("unary call, second message") << QByteArray("second message") << QtGrpc::StatusCode::Internal << QString();
    QTest::newRow("compressed flag not asked for") << QByteArray("compressed") << QtGrpc::StatusCode::Internal << QString();
    QTest::newRow("message over 4 MiB") << QByteArray("over limit") << QtGrpc::StatusCode::ResourceExhausted << QString();
    QTest::newRow("no grpc-status") << QByteArray("no status") << QtGrpc::StatusCode::Unknown << QString();
    QTest::newRow("grpc-status not a number") << QByteArray("status not a number") << QtGrpc::StatusCode::Unknown << QString();
    QTest::newRow("stream ends inside a message") << QByteArray("cut inside a message") << QtGrpc::StatusCode::Internal << QString();
    QTest::newRow("stream reset") << QByteArray("stream reset") << QtGrpc::StatusCode::Internal << QString();
    QTest::newRow("HTTP 404") << QByteArray("http 404") << QtGrpc::StatusCode::Unimplemented << QString();
    QTest::newRow("HTTP 503") << QByteArray("http 503") << QtGrpc::StatusCode::Unavailable << QString();
    QTest::newRow("HTTP 400") << QByteArray("http 400") << QtGrpc::StatusCode::Internal << QString();
    // The peer sends nothing, so the 1 s call deadline set in answers() ends the call.
    QTest::newRow("no answer before the deadline") << QByteArray("silence") << QtGrpc::StatusCode::DeadlineExceeded << QString();
}

// The choice of transport is made when the test is compiled, not at run time.
std::shared_ptr<QAbstractGrpcChannel> TestRemoteTransport::channelTo(const QUrl& url,
                                                                    const QGrpcChannelOptions& options) const
{
#if ULVEX_TEST_OTHER_TRANSPORT
    return std::make_shared<TransportChannel>(std::make_shared<NetworkTransport>(url, options));
#else
    return std::make_shared<QGrpcHttp2Channel>(url, options);
#endif
}

// Sends one SendTelemetry call. The x-ulvex-case metadata tells the raw peer which misbehaviour to
// perform.
void TestRemoteTransport::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QtGrpc::StatusCode, code);
    QFETCH(QString, message);
    auto channel = channelTo(address, QGrpcChannelOptions());
    analyzer::Analyzer::Client client;
    client.attachChannel(channel);
    QGrpcCallOptions options;
    options.setMetadata({{"x-ulvex-case", answer}});
    // The 1 s deadline bounds every row. The silence row depends on it to end.
    options.setDeadlineTimeout(1000ms);
    std::unique_ptr<QGrpcCallReply> reply = client.SendTelemetry(analyzer::TelemetryRequest(), options);
    const QGrpcStatus status = finish(reply.get());
    // On a mismatch, the actual code and message are printed.
    QVERIFY2(status.code() == code, qPrintable(QStringLiteral("%1: %2").arg(int(status.code())).arg(status.message())));
    if (!message.isEmpty()) {
        QCOMPARE(status.message(), message);
        // The x-ulvex-server value "raw" shows the trailer metadata reached the reply.
        QCOMPARE(reply->metadata().value("x-ulvex-server"), QByteArray("raw"));
    }
    if (code == QtGrpc::StatusCode::Ok)
        QCOMPARE(int(reply->read<analyzer::TelemetryReply>()->status()), 1);
}

// Rows cover the working pairing, a client presenting no certificate, and a client trusting the
// wrong authority.
void TestRemoteTransport::mutualTls_data()
{
    QTest::addColumn<bool>("presentCertificate");
    QTest::addColumn<bool>("trustServer");
    QTest::addColumn<QtGrpc::StatusCode>("code");
    QTest::newRow("client certificate, trusted server") << true << true << QtGrpc::StatusCode::Ok;
    QTest::newRow("no client certificate") << false << true << QtGrpc::StatusCode::Unavailable;
    QTest::newRow("server of another authority") << true << false << QtGrpc::StatusCode::Unavailable;
}

// The client trusts either the server's own authority or the other set. It presents the server
// set's client certificate or none.
void TestRemoteTransport::mutualTls()
{
    QFETCH(bool, presentCertificate);
    QFETCH(bool, trustServer);
    QFETCH(QtGrpc::StatusCode, code);
    const QString server = certs.filePath("server"), other = certs.filePath("other");
    // Certificates are created only if the server folder does not exist yet, so later rows reuse
    // them.
    if (!QFileInfo::exists(server)) {
        QVERIFY(QDir().mkpath(server) && QDir().mkpath(other));
        QVERIFY(PeerServer::makeCertificateSet(server) && PeerServer::makeCertificateSet(other));
    }
    PeerServer peerServer;
    QVERIFY(peerServer.start(server));
    QGrpcChannelOptions options;
    options.setSslConfiguration(
        PeerServer::tlsConfiguration(trustServer ? server : other, presentCertificate ? server : QString()));
    analyzer::Analyzer::Client client;
    // The peer server listens on localhost over https with the server certificate set.
    client.attachChannel(channelTo(QUrl(QStringLiteral("https://localhost:%1").arg(peerServer.port())), options));
    QGrpcCallOptions call;
    call.setDeadlineTimeout(5000ms);
    analyzer::TelemetryRequest request;
    request.setAnalyzerId(QStringLiteral("abc"));
    std::unique_ptr<QGrpcCallReply> reply = client.SendTelemetry(request, call);
    const QGrpcStatus status = finish(reply.get());
    QVERIFY2(status.code() == code, qPrintable(QStringLiteral("%1: %2").arg(int(status.code())).arg(status.message())));
    if (code == QtGrpc::StatusCode::Ok) {
        // The peer answers status 3, and "peer" in the x-ulvex-server metadata shows the reply
        // came from the TLS server.
        QCOMPARE(int(reply->read<analyzer::TelemetryReply>()->status()), 3);
        QCOMPARE(reply->metadata().value("x-ulvex-server"), QByteArray("peer"));
    }
}

QTEST_GUILESS_MAIN(TestRemoteTransport)
#include "tst_remotetransport.moc"
