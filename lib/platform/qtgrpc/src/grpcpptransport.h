#pragma once

#include "http2transport.h"

#include <QUrl>
#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <memory>

// Calls on a grpc++ channel: HTTP/2 by gRPC's own stack, plain or TLS with
// the client certificate, key and trusted authorities of the options.
class GrpcppTransport final : public Http2Transport {
public:
    GrpcppTransport(const QUrl& uri, const QGrpcChannelOptions& options);

    void start(QGrpcOperation* operation, const QByteArray& path, const QByteArray& request,
               const QGrpcCallOptions& callOptions) override;

private:
    QGrpcChannelOptions options;
    QString setupError;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpc::GenericStub> stub;
};
