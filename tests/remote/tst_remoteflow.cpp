// How the client paces streams, limits unary calls to one reply and shares
// a channel between threads, against a real grpc++ server (analyzer_peer).
#include "analyzer_client.grpc.qpb.h"
#include "operationend.h"
#include "peerserver.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QtGrpc/qgrpchttp2channel.h>
#include <atomic>
#include <latch>
#include <thread>

class TestRemoteFlow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void streamPacedByReceiver();
    void unaryTakesOneReply_data();
    void unaryTakesOneReply();
    void sharedChannelAcrossThreads();

private:
    std::shared_ptr<QGrpcHttp2Channel> channel() const
    {
        return PeerServer::channel(server.port(), PeerServer::tlsConfiguration(certs.path(), certs.path()));
    }

    QTemporaryDir certs;
    PeerServer server;
};

void TestRemoteFlow::initTestCase()
{
    QVERIFY(certs.isValid());
    QVERIFY(PeerServer::makeCertificateSet(certs.path()));
    QVERIFY(server.start(certs.path()));
}

// A stream reads ahead only a small window of messages that its receiver
// has not taken: while this thread stays out of its event loop, the server
// is held back; once the messages are taken, the rest follows.
void TestRemoteFlow::streamPacedByReceiver()
{
#if ULVEX_QT_GRPC
    QSKIP("our transport's read-ahead window; Qt 6.8's channel paces its own streams");
#endif
    constexpr qint64 size = 64 * 1024 * 1024;
    constexpr qint64 bound = 24 * 1024 * 1024; // the window plus what gRPC and the sockets buffer
    analyzer::Analyzer::Client client;
    client.attachChannel(channel());
    analyzer::DownloadRequest request;
    request.setFilename(QStringLiteral("paced"));
    request.setVersion(int(size));
    std::unique_ptr<QGrpcServerStream> stream = client.DownloadFile(request);
    qint64 reached = 0;
    // Until the server makes no progress for a second, or gets past the bound.
    while (const auto report = server.nextReport("paced", 1000)) {
        reached = report->bytes;
        if (report->ended || reached > bound)
            break;
    }
    qInfo("the server sent %lld bytes before the receiver took any", reached);
#if ULVEX_QTNETWORK_TRANSPORT
    // Our transport stops reading the reply, but Qt's HTTP/2 layer opens the
    // stream's window as data arrives, not as it is read: the rest waits in
    // Qt's memory instead of at the server.
    QEXPECT_FAIL("", "Qt Network's HTTP/2 does not hold the server back for a slow reader", Continue);
#endif
    QVERIFY(reached <= bound);
    qint64 received = 0;
    connect(stream.get(), &QGrpcServerStream::messageReceived, this, [&] {
        if (const auto chunk = stream->read<analyzer::DownloadChunk>())
            received += chunk->buffer().size();
    });
    QCOMPARE(finish(stream.get()).code(), QtGrpc::StatusCode::Ok);
    QCOMPARE(received, size);
}

namespace {
// Calls any method of the service as a unary call.
class UnaryCaller : public QGrpcClientBase {
public:
    UnaryCaller() : QGrpcClientBase(QLatin1StringView("analyzer.Analyzer")) { }
    std::unique_ptr<QGrpcCallReply> unary(const char* method, const QProtobufMessage& request)
    {
        return call(QLatin1StringView(method), request, QGrpcCallOptions());
    }
};
} // namespace

void TestRemoteFlow::unaryTakesOneReply_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QtGrpc::StatusCode>("code");
    QTest::newRow("one reply") << 10 << QtGrpc::StatusCode::Ok;
    QTest::newRow("three replies") << 40000 << QtGrpc::StatusCode::Internal;
}

// DownloadFile called as a unary method: a second reply fails the call.
void TestRemoteFlow::unaryTakesOneReply()
{
    QFETCH(int, size);
    QFETCH(QtGrpc::StatusCode, code);
#if ULVEX_QT_GRPC
    if (code != QtGrpc::StatusCode::Ok)
        QSKIP("what Qt 6.8's channel does with a second reply is Qt's own");
#endif
    UnaryCaller caller;
    caller.attachChannel(channel());
    analyzer::DownloadRequest request;
    request.setFilename(QStringLiteral("unary"));
    request.setVersion(size);
    std::unique_ptr<QGrpcCallReply> reply = caller.unary("DownloadFile", request);
    QCOMPARE(finish(reply.get()).code(), code);
    if (code == QtGrpc::StatusCode::Ok)
        QCOMPARE(reply->read<analyzer::DownloadChunk>()->buffer().size(), size);
}

// Clients on two threads start their first calls on one new channel at the
// same moment, again and again: each call gets a whole transport, and a
// call on the shared channel works from either thread afterwards.
void TestRemoteFlow::sharedChannelAcrossThreads()
{
#if ULVEX_QT_GRPC
    QSKIP("our transport's locking; Qt 6.8 has its own channel");
#else
    std::atomic<int> succeeded = 0;
    const QSslConfiguration tls = PeerServer::tlsConfiguration(certs.path(), certs.path());
    for (int round = 0; round < 60; ++round) {
        std::shared_ptr<QGrpcHttp2Channel> shared = PeerServer::channel(server.port(), tls);
        std::latch ready(2);
        auto work = [&, shared] {
            analyzer::Analyzer::Client client;
            client.attachChannel(shared);
            analyzer::VersionRequest request;
            request.setVersion(round);
            ready.arrive_and_wait();
            std::unique_ptr<QGrpcCallReply> reply = client.GetVersion(request);
            if (round == 59 && finish(reply.get()).code() == QtGrpc::StatusCode::Ok)
                ++succeeded;
        };
        std::thread other(work);
        work();
        other.join();
    }
    QCOMPARE(succeeded.load(), 2);
#endif
}

QTEST_GUILESS_MAIN(TestRemoteFlow)
#include "tst_remoteflow.moc"
