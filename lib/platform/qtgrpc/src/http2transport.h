#pragma once

#include "QtGrpc/qgrpcchanneloptions.h"
#include "QtGrpc/qtgrpcnamespace.h"
#include "ulvex_export.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class GrpcCallLink;
class QGrpcCallOptions;
class QGrpcOperation;

// The transport behind a QGrpcHttp2Channel: calls over HTTP/2 to one server,
// "http://host:port" (plain) or "https://host:port" (TLS with the options'
// client certificate, key and trusted authorities).
class ULVEX_EXPORT Http2Transport {
public:
    // The largest single response taken; a larger one ends its call with
    // ResourceExhausted (docs/remote.md).
    static constexpr int maxReceiveMessageSize = 4 * 1024 * 1024;

    virtual ~Http2Transport();
    // The transport this build uses (ULVEX_REMOTE_TRANSPORT in CMake).
    static std::shared_ptr<Http2Transport> create(const QUrl& uri, const QGrpcChannelOptions& options);

    // Starts "/service/method"; a call that cannot start finishes at once
    // (queued) with an error status.
    virtual void start(QGrpcOperation* operation, const QByteArray& path, const QByteArray& request,
                       const QGrpcCallOptions& callOptions) = 0;

    // Whether calls still run that end when the transport goes; a channel
    // keeps such a transport when it makes a new one.
    virtual bool busy() const { return false; }

protected:
    // Why `uri` cannot be a server's address, or nothing.
    static std::optional<QString> uriError(const QUrl& uri);
    // The channel's metadata with the call's over it; nothing (and the
    // operation fails) when a key or value is one gRPC refuses.
    static std::optional<QHash<QByteArray, QByteArray>> callMetadata(QGrpcOperation* operation,
                                                                     const QGrpcChannelOptions& options,
                                                                     const QGrpcCallOptions& callOptions);
    static std::optional<std::chrono::milliseconds> callDeadline(const QGrpcChannelOptions& options,
                                                                 const QGrpcCallOptions& callOptions);
    static void failLater(QGrpcOperation* operation, QtGrpc::StatusCode code, const QString& text);
    static std::shared_ptr<GrpcCallLink> linkOf(QGrpcOperation* operation);
    static bool isUnary(QGrpcOperation* operation);
};
