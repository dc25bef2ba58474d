// Call and channel options: plain value holders.
#include "QtGrpc/qgrpccalloptions.h"
#include "QtGrpc/qgrpcchanneloptions.h"

// Each setter returns the object itself so calls can be chained, as in
// setDeadlineTimeout(...).setMetadata(...).
QGrpcCallOptions& QGrpcCallOptions::setDeadlineTimeout(std::chrono::milliseconds timeout)
{
    deadline = timeout;
    return *this;
}

QGrpcCallOptions& QGrpcCallOptions::setMetadata(const QHash<QByteArray, QByteArray>& metadata)
{
    // Replaces the whole metadata set rather than merging into it.
    values = metadata;
    return *this;
}

QGrpcCallOptions& QGrpcCallOptions::setMetadata(QHash<QByteArray, QByteArray>&& metadata)
{
    // The rvalue overload takes over the caller's hash instead of copying it.
    values = std::move(metadata);
    return *this;
}

QGrpcChannelOptions& QGrpcChannelOptions::setDeadlineTimeout(std::chrono::milliseconds timeout)
{
    deadline = timeout;
    return *this;
}

QGrpcChannelOptions& QGrpcChannelOptions::setMetadata(const QHash<QByteArray, QByteArray>& metadata)
{
    values = metadata;
    return *this;
}

QGrpcChannelOptions& QGrpcChannelOptions::setMetadata(QHash<QByteArray, QByteArray>&& metadata)
{
    values = std::move(metadata);
    return *this;
}

QGrpcChannelOptions& QGrpcChannelOptions::setSslConfiguration(const QSslConfiguration& configuration)
{
    // Replaces any earlier configuration.
    ssl = configuration;
    return *this;
}
