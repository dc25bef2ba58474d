// The Qt Network transport against a server that breaks the protocol on
// purpose (rawpeer.py, plain HTTP/2): each failure ends the call with the
// status a gRPC client gives for it.
#include "analyzer_client.grpc.qpb.h"
#include "operationend.h"

#include <QProcess>
#include <QTest>
#include <QtGrpc/qgrpchttp2channel.h>

#if ULVEX_TEST_OTHER_TRANSPORT
#include "networktransport.h"
#include "transportchannel.h"
#endif

using namespace std::chrono_literals;

class TestRemoteTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answers_data();
    void answers();

private:
    QProcess peer;
    QUrl address;
};

void TestRemoteTransport::initTestCase()
{
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(ULVEX_PYTHON_H2), {QStringLiteral(ULVEX_RAWPEER)});
    QVERIFY(peer.waitForStarted(10000));
    QByteArray line;
    while (!line.endsWith('\n') && peer.waitForReadyRead(10000))
        line += peer.readLine();
    QVERIFY2(line.startsWith("port "), line.constData());
    address = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(line.mid(5).trimmed().toInt()));
}

void TestRemoteTransport::cleanupTestCase()
{
    peer.closeWriteChannel();
    if (!peer.waitForFinished(3000))
        peer.kill();
}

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
    QTest::newRow("no answer before the deadline") << QByteArray("silence") << QtGrpc::StatusCode::DeadlineExceeded << QString();
}

void TestRemoteTransport::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QtGrpc::StatusCode, code);
    QFETCH(QString, message);
#if ULVEX_TEST_OTHER_TRANSPORT
    auto channel = std::make_shared<TransportChannel>(std::make_shared<NetworkTransport>(address, QGrpcChannelOptions()));
#else
    auto channel = std::make_shared<QGrpcHttp2Channel>(address);
#endif
    analyzer::Analyzer::Client client;
    client.attachChannel(channel);
    QGrpcCallOptions options;
    options.setMetadata({{"x-ulvex-case", answer}});
    options.setDeadlineTimeout(1000ms);
    std::unique_ptr<QGrpcCallReply> reply = client.SendTelemetry(analyzer::TelemetryRequest(), options);
    const QGrpcStatus status = finish(reply.get());
    QVERIFY2(status.code() == code, qPrintable(QStringLiteral("%1: %2").arg(int(status.code())).arg(status.message())));
    if (!message.isEmpty()) {
        QCOMPARE(status.message(), message);
        QCOMPARE(reply->metadata().value("x-ulvex-server"), QByteArray("raw"));
    }
    if (code == QtGrpc::StatusCode::Ok)
        QCOMPARE(int(reply->read<analyzer::TelemetryReply>()->status()), 1);
}

QTEST_GUILESS_MAIN(TestRemoteTransport)
#include "tst_remotetransport.moc"
