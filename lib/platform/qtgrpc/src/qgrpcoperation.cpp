/*
 * Client side of one call: messages, server metadata and the final status arrive through the on*
 * handlers. The last message stays in serialized form until read deserializes it into the caller's
 * message. The done flag makes finished fire once, and drops any message, metadata or status that
 * comes after it. The link shared with the transport is detached when the operation is destroyed.
 */
#include "QtGrpc/qgrpcoperation.h"

#include "QtGrpc/qgrpccallreply.h"
#include "QtGrpc/qgrpcstream.h"
#include "QtProtobuf/qprotobufserializer.h"
#include "grpccalllink.h"

QGrpcOperation::QGrpcOperation(QLatin1StringView method, QObject* parent)
    : QObject(parent)
    , methodName(method.data(), method.size())
    , link(std::make_shared<GrpcCallLink>(this))
{
}

QGrpcOperation::~QGrpcOperation()
{
    link->detachOperation();
}

bool QGrpcOperation::read(QProtobufMessage* message) const
{
    // A null lastMessage means no message arrived; onMessage stores an empty message as a non-null
    // empty array, so it still reads, as all-default fields.
    if (!message || lastMessage.isNull())
        return false;
    QProtobufSerializer serializer;
    return serializer.deserialize(message, lastMessage);
}

void QGrpcOperation::cancel()
{
    if (done)
        return;
    link->cancel();
    // The Cancelled status is reported right here; since done is then set, any status the
    // transport sends afterwards is ignored.
    onFinished(QGrpcStatus(QtGrpc::StatusCode::Cancelled, QStringLiteral("Operation is cancelled by client")));
}

void QGrpcOperation::onMessage(QByteArray message)
{
    if (done)
        return;
    lastMessage = message.isNull() ? QByteArray("") : std::move(message);
}

void QGrpcOperation::onMetadata(QHash<QByteArray, QByteArray> metadata)
{
    if (!done)
        serverMetadata = std::move(metadata);
}

void QGrpcOperation::onFinished(const QGrpcStatus& status)
{
    if (done)
        return;
    done = true;
    emit finished(status);
}

QGrpcCallReply::QGrpcCallReply(QLatin1StringView method, QObject* parent)
    : QGrpcOperation(method, parent)
{
}

QGrpcCallReply::~QGrpcCallReply() = default;

QGrpcServerStream::QGrpcServerStream(QLatin1StringView method, QObject* parent)
    : QGrpcOperation(method, parent)
{
}

QGrpcServerStream::~QGrpcServerStream() = default;

void QGrpcServerStream::onMessage(QByteArray message)
{
    if (isFinished())
        return;
    QGrpcOperation::onMessage(std::move(message));
    // Emitted after the message is stored, so a connected slot can call read; it is not emitted
    // once the stream has finished.
    emit messageReceived();
}
