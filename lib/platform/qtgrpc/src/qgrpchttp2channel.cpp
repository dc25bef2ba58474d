/*
 * Channel options are kept under a mutex together with a version counter that every change bumps.
 * The HTTP/2 channel builds its transport lazily from a snapshot of the options. When the version
 * has moved, start builds a new transport. A replaced transport that is still busy goes into a
 * retired list, where it stays until a later start finds it idle.
 */
#include "QtGrpc/qgrpchttp2channel.h"

#include "QtGrpc/qgrpcoperation.h"
#include "http2transport.h"

QAbstractGrpcChannel::QAbstractGrpcChannel() = default;

QAbstractGrpcChannel::QAbstractGrpcChannel(const QGrpcChannelOptions& channelOptions)
    : options(channelOptions)
{
}

QAbstractGrpcChannel::~QAbstractGrpcChannel() = default;

void QAbstractGrpcChannel::setChannelOptions(const QGrpcChannelOptions& channelOptions)
{
    std::lock_guard lock(optionsLock);
    options = channelOptions;
    // The version lets start notice a change without comparing option values.
    ++version;
}

std::pair<QGrpcChannelOptions, quint64> QAbstractGrpcChannel::optionsSnapshot() const
{
    std::lock_guard lock(optionsLock);
    // Options and version are read under one lock, so a transport records exactly the version of
    // the options it was built from.
    return {options, version};
}

quint64 QAbstractGrpcChannel::optionsVersion() const
{
    std::lock_guard lock(optionsLock);
    return version;
}

QGrpcHttp2Channel::QGrpcHttp2Channel(const QUrl& hostUri)
    : uri(hostUri)
{
}

QGrpcHttp2Channel::QGrpcHttp2Channel(const QUrl& hostUri, const QGrpcChannelOptions& options)
    : QAbstractGrpcChannel(options)
    , uri(hostUri)
{
}

QGrpcHttp2Channel::~QGrpcHttp2Channel() = default;

void QGrpcHttp2Channel::start(QGrpcOperation* operation, QLatin1StringView service, QLatin1StringView method,
                              const QByteArray& request, const QGrpcCallOptions& callOptions)
{
    std::shared_ptr<Http2Transport> current;
    {
        std::lock_guard lock(transportLock);
        // Example: setChannelOptions moves the version from 0 to 1 while transportVersion is still
        // 0, so the next call builds a new transport.
        if (!transport || transportVersion != optionsVersion()) {
            // Calls keep running on the transport they started on.
            std::erase_if(retired, [](const auto& old) { return !old->busy(); });
            if (transport && transport->busy())
                retired.push_back(transport);
            auto [options, version] = optionsSnapshot();
            transport = Http2Transport::create(uri, options);
            transportVersion = version;
        }
        current = transport;
    }
    // The call keeps the transport it started on, even if another thread replaces it.
    const QByteArray path = '/' + QByteArray(service.data(), service.size()) + '/' + QByteArray(method.data(), method.size());
    current->start(operation, path, request, callOptions);
}
