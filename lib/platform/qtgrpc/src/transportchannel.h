#pragma once

#include "QtGrpc/qabstractgrpcchannel.h"
#include "http2transport.h"

#include <memory>

// A channel on a given transport, so one program can compare the library's
// transport with the other one (bench_remote_roundtrip). Not installed.
class TransportChannel final : public QAbstractGrpcChannel {
public:
    explicit TransportChannel(std::shared_ptr<Http2Transport> transport) : transport(std::move(transport)) { }

private:
    void start(QGrpcOperation* operation, QLatin1StringView service, QLatin1StringView method,
               const QByteArray& request, const QGrpcCallOptions& callOptions) override
    {
        transport->start(operation, '/' + QByteArray(service.data(), service.size()) + '/' + QByteArray(method.data(), method.size()),
                         request, callOptions);
    }

    std::shared_ptr<Http2Transport> transport;
};
