#include "networktransport.h"

#include "QtGrpc/qgrpccalloptions.h"
#include "networkcall.h"

#include <QHttp2Configuration>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QtEndian>

namespace {
// gRPC's timeout header: at most eight digits, in the finest unit that fits.
QByteArray timeoutHeader(std::chrono::milliseconds deadline)
{
    const qint64 ms = std::max<qint64>(deadline.count(), 1);
    if (ms < 100'000'000)
        return QByteArray::number(ms) + 'm';
    return QByteArray::number(std::min<qint64>(ms / 1000 + 1, 99'999'999)) + 'S';
}
} // namespace

NetworkTransport::NetworkTransport(const QUrl& hostUri, const QGrpcChannelOptions& channelOptions)
    : uri(hostUri)
    , options(channelOptions)
    , setupError(uriError(hostUri))
{
    thread.setObjectName(QStringLiteral("grpc transport"));
    host = new QObject;
    host->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(host, [this] {
        manager = new QNetworkAccessManager(host);
    }, Qt::BlockingQueuedConnection);
}

NetworkTransport::~NetworkTransport()
{
    // The calls before the access manager, on their thread; then the thread
    // ends and its last object may go from here.
    QMetaObject::invokeMethod(host, [this] {
        qDeleteAll(host->findChildren<NetworkCall*>(Qt::FindDirectChildrenOnly));
        delete manager;
    }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    delete host;
}

void NetworkTransport::start(QGrpcOperation* operation, const QByteArray& path, const QByteArray& request,
                             const QGrpcCallOptions& callOptions)
{
    if (setupError) {
        failLater(operation, QtGrpc::StatusCode::Unavailable, *setupError);
        return;
    }
    const auto metadata = callMetadata(operation, options, callOptions);
    if (!metadata)
        return;
    const auto deadline = callDeadline(options, callOptions);

    QUrl url = uri;
    url.setPath(QString::fromLatin1(path));
    QNetworkRequest post(url);
    post.setRawHeader("content-type", "application/grpc");
    post.setRawHeader("te", "trailers");
    post.setRawHeader("accept-encoding", "identity"); // no decoding by Qt underneath ours
    if (deadline)
        post.setRawHeader("grpc-timeout", timeoutHeader(*deadline));
    for (auto it = metadata->cbegin(); it != metadata->cend(); ++it)
        post.setRawHeader(it.key(), it.key().endsWith("-bin") ? it.value().toBase64() : it.value());
    post.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    post.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    post.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (url.scheme() == QLatin1String("http")) {
        post.setAttribute(QNetworkRequest::Http2DirectAttribute, true); // prior knowledge
    } else {
        QSslConfiguration tls = options.sslConfiguration().value_or(QSslConfiguration::defaultConfiguration());
        if (!tls.allowedNextProtocols().contains(QSslConfiguration::ALPNProtocolHTTP2))
            tls.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2});
        post.setSslConfiguration(tls);
    }
    // Windows large enough that a 4 MiB message is not held up by them.
    // Qt opens them again as data arrives, not as it is read: they do not
    // hold a server back for a receiver that is behind (docs/remote.md).
    QHttp2Configuration h2 = post.http2Configuration();
    h2.setSessionReceiveWindowSize(16 * 1024 * 1024);
    h2.setStreamReceiveWindowSize(8 * 1024 * 1024);
    post.setHttp2Configuration(h2);

    QByteArray body(5, '\0');
    qToBigEndian(quint32(request.size()), body.data() + 1);
    body += request;

    QMetaObject::invokeMethod(
        host,
        [this, link = linkOf(operation), unary = isUnary(operation), post, body, deadline]() mutable {
            // Runs before the destructor's own step here: the transport is alive.
            auto* call = new NetworkCall(std::move(link), unary, host);
            call->start(*manager, post, body, deadline, running);
        },
        Qt::QueuedConnection);
}
