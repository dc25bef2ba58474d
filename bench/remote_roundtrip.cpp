// Round trip of a unary call (GetVersion) through analyzer::Analyzer::Client
// to a grpc++ server on loopback with mutual TLS: median, mean and 95th
// percentile over many calls on one warm channel, for the library's
// transport and, where the build has it, the other one.
#include "analyzer_client.grpc.qpb.h"
#include "peerserver.h"
#if ULVEX_BENCH_OTHER_TRANSPORT
#if ULVEX_OTHER_TRANSPORT_GRPCPP
#include "grpcpptransport.h"
using OtherTransport = GrpcppTransport;
#else
#include "networktransport.h"
using OtherTransport = NetworkTransport;
#endif
#include "transportchannel.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QtGrpc/qgrpchttp2channel.h>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {
// Times `calls` GetVersion calls on one client and one channel. Each call waits in its own nested
// event loop, so calls never overlap. Returns false, before printing anything, at the first call
// that ends with a non-Ok status or an unreadable JsonReply.
bool roundTrips(const char* transport, std::shared_ptr<QAbstractGrpcChannel> channel, int calls)
{
    analyzer::Analyzer::Client client;
    client.attachChannel(std::move(channel));
    analyzer::VersionRequest request;
    request.setVersion(1);

    std::vector<double> micros;
    // A negative i marks a warm-up call: it must still succeed, but it is not recorded, so micros
    // ends up holding exactly `calls` samples.
    for (int i = -20; i < calls; ++i) { // the first 20 warm the connection up
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QGrpcCallReply> reply = client.GetVersion(request);
        QEventLoop loop;
        bool ok = false;
        QObject::connect(reply.get(), &QGrpcOperation::finished, &loop, [&](const QGrpcStatus& status) {
            ok = status.code() == QtGrpc::StatusCode::Ok && reply->read<analyzer::JsonReply>().has_value();
            loop.quit();
        });
        loop.exec();
        if (!ok) {
            std::fprintf(stderr, "call %d failed\n", i);
            return false;
        }
        if (i >= 0)
            micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    // Sorted so the median and the percentile can be read by index: with 500 calls the median is
    // element 250 and p95 is element 475.
    std::sort(micros.begin(), micros.end());
    const double mean = std::accumulate(micros.begin(), micros.end(), 0.0) / double(micros.size());
    std::printf("%-20s unary round trip over loopback with mutual TLS, %d calls: median %.0f us, mean %.0f us, p95 %.0f us\n",
                transport, calls, micros[micros.size() / 2], mean, micros[micros.size() * 95 / 100]);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for a non-numeric argument, so such an argument, or any non-positive one, is
    // raised to 1 call; with no argument the run makes 500 calls.
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    QTemporaryDir certs;
    PeerServer server;
    // The certificate set lives in a temporary directory that is removed when certs goes out of
    // scope. Its path is passed below both as the certificate directory and as the CA directory.
    if (!certs.isValid() || !PeerServer::makeCertificateSet(certs.path()) || !server.start(certs.path())) {
        std::fprintf(stderr, "could not start the test server\n");
        return 1;
    }
    const QSslConfiguration tls = PeerServer::tlsConfiguration(certs.path(), certs.path());
    if (!roundTrips("library (" ULVEX_LIBRARY_TRANSPORT ")", PeerServer::channel(server.port(), tls), calls))
        return 1;
#if ULVEX_BENCH_OTHER_TRANSPORT
    QGrpcChannelOptions options;
    options.setSslConfiguration(tls);
    const QUrl url(QStringLiteral("https://localhost:%1").arg(server.port()));
    // Wrapping the other transport in a TransportChannel lets the same client, event loop and
    // statistics time it as a QAbstractGrpcChannel.
    auto other = std::make_shared<TransportChannel>(std::make_shared<OtherTransport>(url, options));
    if (!roundTrips(ULVEX_OTHER_TRANSPORT, other, calls))
        return 1;
#endif
    return 0;
}
