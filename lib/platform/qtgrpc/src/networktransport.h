#pragma once

#include "http2transport.h"

#include <QThread>
#include <QUrl>
#include <atomic>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// Calls over Qt Network's HTTP/2: a POST per call through a
// QNetworkAccessManager, with prior knowledge on "http://" and ALPN "h2" on
// "https://" (mutual TLS through the options' QSslConfiguration). Needs Qt
// Core and Network only. The access manager and the calls live on a thread
// of the transport's own, so clients on any thread may share it; a call
// reports to its operation's thread through the operation's link.
class NetworkTransport final : public Http2Transport {
public:
    NetworkTransport(const QUrl& uri, const QGrpcChannelOptions& options);
    // Ends the calls still running with Cancelled.
    ~NetworkTransport() override;

    void start(QGrpcOperation* operation, const QByteArray& path, const QByteArray& request,
               const QGrpcCallOptions& callOptions) override;
    bool busy() const override { return *running > 0; }

private:
    QUrl uri;
    QGrpcChannelOptions options;
    std::optional<QString> setupError;
    QThread thread;
    QObject* host = nullptr; // on `thread`: parent of the access manager and the calls
    QNetworkAccessManager* manager = nullptr;
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0); // started, not ended
};
