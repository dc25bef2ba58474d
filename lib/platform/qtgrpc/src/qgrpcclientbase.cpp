/*
 * Base for generated clients: it holds the attached channel and the service name, and turns a
 * request message into bytes for the channel. call and serverStream create the operation, start it
 * and hand ownership to the caller. start serializes the argument and passes it to the channel
 * with the service and method names. Failures found before the channel is reached go out later
 * through the operation's finished signal.
 */
#include "QtGrpc/qgrpcclientbase.h"

#include "QtProtobuf/qprotobufserializer.h"

QGrpcClientBase::QGrpcClientBase(QLatin1StringView service, QObject* parent)
    : QObject(parent)
    , serviceName(service.data(), service.size())
{
}

QGrpcClientBase::~QGrpcClientBase() = default;

bool QGrpcClientBase::attachChannel(std::shared_ptr<QAbstractGrpcChannel> channel)
{
    // A null channel is refused, and whatever channel was attached before stays attached.
    if (!channel)
        return false;
    attached = std::move(channel);
    emit channelChanged();
    return true;
}

std::unique_ptr<QGrpcCallReply> QGrpcClientBase::call(QLatin1StringView method, const QProtobufMessage& arg,
                                                      const QGrpcCallOptions& options)
{
    // The reply is started before it is returned; start's own failures are queued, so the caller
    // can still connect to finished after this returns.
    auto reply = std::make_unique<QGrpcCallReply>(method);
    start(reply.get(), arg, options);
    return reply;
}

std::unique_ptr<QGrpcServerStream> QGrpcClientBase::serverStream(QLatin1StringView method, const QProtobufMessage& arg,
                                                                 const QGrpcCallOptions& options)
{
    auto stream = std::make_unique<QGrpcServerStream>(method);
    start(stream.get(), arg, options);
    return stream;
}

void QGrpcClientBase::start(QGrpcOperation* operation, const QProtobufMessage& arg, const QGrpcCallOptions& options)
{
    // Failures before the call reaches the wire are reported like any other,
    // through `finished`, once the caller had the chance to connect to it.
    auto failLater = [operation](QtGrpc::StatusCode code, const QString& text) {
        // Queued on the operation's thread, so the status arrives on a later event-loop pass;
        // onFinished ignores it if the operation already finished, for example by cancel.
        QMetaObject::invokeMethod(
            operation, [operation, status = QGrpcStatus(code, text)] { operation->onFinished(status); },
            Qt::QueuedConnection);
    };
    if (!attached) {
        failLater(QtGrpc::StatusCode::Unavailable, QStringLiteral("No channel is attached to the client"));
        return;
    }
    QProtobufSerializer serializer;
    const QByteArray request = serializer.serialize(&arg);
    // The error is checked through lastError rather than an empty result, because a message whose
    // fields are all at defaults serializes to an empty array.
    if (serializer.lastError() != QAbstractProtobufSerializer::Error::None) {
        failLater(QtGrpc::StatusCode::InvalidArgument, serializer.lastErrorString());
        return;
    }
    attached->start(operation, QLatin1StringView(serviceName), operation->method(), request, options);
}
