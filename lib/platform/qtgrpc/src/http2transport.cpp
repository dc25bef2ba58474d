/*
 * Holds what both HTTP/2 transports share: choosing the transport at build time, checking the
 * server URI, merging and validating call metadata, choosing the deadline, and reaching into an
 * operation for its link and kind. Failures are not returned to the caller; failLater queues
 * onFinished on the operation's thread through its GrpcCallLink, which drops it if the operation
 * is gone by then.
 */
#include "http2transport.h"

#include "QtGrpc/qgrpccalloptions.h"
#include "QtGrpc/qgrpcoperation.h"
#include "QtGrpc/qgrpcstream.h"
#include "grpccalllink.h"


#if ULVEX_TRANSPORT_GRPCPP
#include "grpcpptransport.h"
#else
#include "networktransport.h"
#endif

namespace {
// gRPC refuses keys outside lower-case letters, digits, '-', '_' and '.',
// the reserved "grpc-" prefix, and text values with control characters.
bool validMetadata(const QByteArray& key, const QByteArray& value)
{
    if (key.isEmpty() || key.startsWith("grpc-"))
        return false;
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
            return false;
    }
    // Values of -bin keys are binary, so they skip the text check below.
    if (key.endsWith("-bin"))
        return true;
    for (char c : value) {
        // char may be signed, so a byte above 0x7f reads as negative and fails the c < 0x20 test
        // as well.
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}
} // namespace

Http2Transport::~Http2Transport() = default;

std::shared_ptr<Http2Transport> Http2Transport::create(const QUrl& uri, const QGrpcChannelOptions& options)
{
#if ULVEX_TRANSPORT_GRPCPP
    return std::make_shared<GrpcppTransport>(uri, options);
#else
    return std::make_shared<NetworkTransport>(uri, options);
#endif
}

std::optional<QString> Http2Transport::uriError(const QUrl& uri)
{
    const bool known = uri.scheme() == QLatin1String("https") || uri.scheme() == QLatin1String("http");
    if (uri.isValid() && !uri.host().isEmpty() && uri.port() > 0 && known)
        return std::nullopt;
    return QStringLiteral("Invalid host URI \"%1\": expected http://host:port or https://host:port").arg(uri.toString());
}

std::optional<QHash<QByteArray, QByteArray>> Http2Transport::callMetadata(QGrpcOperation* operation,
                                                                          const QGrpcChannelOptions& options,
                                                                          const QGrpcCallOptions& callOptions)
{
    QHash<QByteArray, QByteArray> metadata = options.metadata();
    // The call's metadata overrides the channel's key by key, since insert replaces an existing
    // key.
    for (auto it = callOptions.metadata().cbegin(); it != callOptions.metadata().cend(); ++it)
        metadata.insert(it.key(), it.value());
    // The first invalid pair fails the whole call; with several invalid keys, the hash's iteration
    // order decides which one the message names.
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        if (!validMetadata(it.key(), it.value())) {
            failLater(operation, QtGrpc::StatusCode::InvalidArgument,
                      QStringLiteral("Invalid metadata \"%1\"").arg(QString::fromLatin1(it.key())));
            return std::nullopt;
        }
    }
    return metadata;
}

std::optional<std::chrono::milliseconds> Http2Transport::callDeadline(const QGrpcChannelOptions& options,
                                                                      const QGrpcCallOptions& callOptions)
{
    // The call's own deadline wins; the channel's applies only when the call sets none.
    return callOptions.deadlineTimeout() ? callOptions.deadlineTimeout() : options.deadlineTimeout();
}

void Http2Transport::failLater(QGrpcOperation* operation, QtGrpc::StatusCode code, const QString& text)
{
    operation->link->post([status = QGrpcStatus(code, text)](QGrpcOperation* op) { op->onFinished(status); });
}

std::shared_ptr<GrpcCallLink> Http2Transport::linkOf(QGrpcOperation* operation)
{
    return operation->link;
}

bool Http2Transport::isUnary(QGrpcOperation* operation)
{
    // Any operation that is not a server stream counts as unary, so a second response fails it.
    return qobject_cast<QGrpcServerStream*>(operation) == nullptr;
}
