/*
 * Base of the generated clients: it keeps the service name and a shared channel. call() and
 * serverStream() each make an operation and pass it to start(). start() hands the service, method,
 * request and options to the channel's private start(), which this class reaches as a friend.
 * Replies and status then go to the operation.
 */
#pragma once

#include "QtProtobuf/qprotobufmessage.h"
#include "qabstractgrpcchannel.h"
#include "qgrpccalloptions.h"
#include "qgrpccallreply.h"
#include "qgrpcstream.h"
#include "ulvex_export.h"

#include <QLatin1StringView>
#include <QObject>
#include <memory>

// Base of generated clients: holds the service name and the channel that the
// user attaches, and starts the calls on it.
class ULVEX_EXPORT QGrpcClientBase : public QObject {
    Q_OBJECT
public:
    ~QGrpcClientBase() override;

    bool attachChannel(std::shared_ptr<QAbstractGrpcChannel> channel);
    // Returns a copy of the shared pointer, so the channel stays alive while the caller holds it.
    std::shared_ptr<QAbstractGrpcChannel> channel() const { return attached; }

signals:
    void channelChanged();

protected:
    explicit QGrpcClientBase(QLatin1StringView service, QObject* parent = nullptr);

    // The caller owns the returned reply and must keep it alive to get its messages and
    // `finished`.
    std::unique_ptr<QGrpcCallReply> call(QLatin1StringView method, const QProtobufMessage& arg,
                                         const QGrpcCallOptions& options);
    std::unique_ptr<QGrpcServerStream> serverStream(QLatin1StringView method, const QProtobufMessage& arg,
                                                    const QGrpcCallOptions& options);

private:
    void start(QGrpcOperation* operation, const QProtobufMessage& arg, const QGrpcCallOptions& options);

    QByteArray serviceName;
    std::shared_ptr<QAbstractGrpcChannel> attached;
};
