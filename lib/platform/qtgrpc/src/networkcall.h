#pragma once

#include "QtGrpc/qgrpcstatus.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class GrpcCallLink;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One call of NetworkTransport, on the transport's thread: posts the
// request, takes the server's headers as the operation's metadata, cuts the
// body into messages behind their 5-byte prefixes and hands them over
// through the link (which holds the reading back while the operation is a
// window behind), and ends with the status from the trailers, or the one a
// gRPC client gives when they are missing or the exchange broke. Deletes
// itself once it reported its end.
class NetworkCall : public QObject {
    Q_OBJECT
public:
    NetworkCall(std::shared_ptr<GrpcCallLink> link, bool unary, QObject* parent);
    ~NetworkCall() override;

    // `running` counts the transport's calls that have not ended.
    void start(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& body,
               std::optional<std::chrono::milliseconds> deadline, std::shared_ptr<std::atomic<int>> running);

private:
    class Gate;

    void takeHeaders();
    void readMessages();
    void resume();
    void finish(const QGrpcStatus& status);
    QGrpcStatus endStatus() const;

    std::shared_ptr<GrpcCallLink> link;
    std::shared_ptr<Gate> gate; // how the operation's thread reaches this call
    std::shared_ptr<std::atomic<int>> running;
    QNetworkReply* reply = nullptr;
    QTimer deadlineTimer;
    QByteArray pending; // the message being read, prefix included
    const bool unary;
    int messages = 0;
    bool headersTaken = false;
    bool held = false; // the operation is a window behind
    bool replyDone = false;
    bool ended = false;
};
