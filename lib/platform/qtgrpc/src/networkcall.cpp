/*
 * Runs one gRPC call over QNetworkAccessManager: posts the request, turns the reply's first
 * headers into initial metadata, cuts the body into length-prefixed messages handed to the
 * operation through its GrpcCallLink, and takes the final status from the HTTP status, a network
 * error or the trailers. When the link's window is full, reading stops (held) until the operation
 * takes a message. Gate is how other threads resume or cancel the call without touching it once it
 * is gone. finish runs once: it reports, aborts an unfinished reply, lowers the shared count of
 * running calls and deletes the call later.
 */
#include "networkcall.h"

#include "QtGrpc/qgrpcoperation.h"
#include "callreader.h"
#include "grpccalllink.h"
#include "http2transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtEndian>
#include <mutex>

using QtGrpc::StatusCode;

// Reaches the call from other threads: posts to it while it lives, and
// nothing once it is gone.
class NetworkCall::Gate final : public CallReader {
public:
    explicit Gate(NetworkCall* owner) : call(owner) { }
    // A false answer from postMessage is what sets held, so nothing is needed here.
    void holdReading() override { } // the call marks itself from postMessage's answer
    void resumeReading() override { post(&NetworkCall::resume); }
    void cancel()
    {
        // Cancelling runs finish on the call's own thread, which reports Cancelled and aborts the
        // reply.
        post([](NetworkCall* c) { c->finish(QGrpcStatus(StatusCode::Cancelled, QStringLiteral("Operation is cancelled by client"))); });
    }
    void close()
    {
        std::lock_guard lock(mutex);
        // After close, later resume and cancel posts are dropped; finish calls this before the
        // call is deleted.
        call = nullptr;
    }

private:
    template<typename Step>
    void post(Step step)
    {
        std::lock_guard lock(mutex); // the call's destructor waits for it
        // An event still queued when the call is destroyed goes with it, as deleting a QObject
        // removes its posted events.
        if (NetworkCall* target = call)
            QMetaObject::invokeMethod(target, [target, step] { std::invoke(step, target); }, Qt::QueuedConnection);
    }

    std::mutex mutex;
    NetworkCall* call;
};

namespace {
// Each message is framed as one flag byte, then a four-byte big-endian length.
constexpr qsizetype prefixSize = 5;
constexpr qint64 readAhead = 1024 * 1024;

// What a gRPC client reports for an HTTP status other than 200.
StatusCode fromHttpStatus(int status)
{
    switch (status) {
    case 400: return StatusCode::Internal;
    case 401: return StatusCode::Unauthenticated;
    case 403: return StatusCode::PermissionDenied;
    case 404: return StatusCode::Unimplemented;
    case 429:
    case 502:
    case 503:
    case 504: return StatusCode::Unavailable;
    default: return StatusCode::Unknown;
    }
}

// A broken exchange: the connection (Unavailable) or the stream, which Qt
// reports by the HTTP/2 error code's text.
StatusCode fromNetworkError(QNetworkReply::NetworkError error, const QString& text)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError: return StatusCode::Cancelled;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
        if (text.contains(QLatin1String("refused a stream")))
            return StatusCode::Unavailable;
        if (text.contains(QLatin1String("no longer needed")))
            return StatusCode::Cancelled;
        return StatusCode::Internal;
    default: return StatusCode::Unavailable;
    }
}
} // namespace

NetworkCall::NetworkCall(std::shared_ptr<GrpcCallLink> callLink, bool unaryCall, QObject* parent)
    : QObject(parent)
    , link(std::move(callLink))
    , gate(std::make_shared<Gate>(this))
    , unary(unaryCall)
{
    // Single-shot: the deadline covers the whole call, not each message.
    deadlineTimer.setSingleShot(true);
    connect(&deadlineTimer, &QTimer::timeout, this,
            [this] { finish(QGrpcStatus(StatusCode::DeadlineExceeded, QStringLiteral("Deadline Exceeded"))); });
}

NetworkCall::~NetworkCall()
{
    // Disconnecting first keeps the reply's signals from reaching a call that is being destroyed.
    if (reply)
        reply->disconnect(this); // deleted with the call, which resets its stream
    if (!ended) // the transport goes with the call running
        finish(QGrpcStatus(StatusCode::Cancelled, QStringLiteral("The channel was closed")));
}

void NetworkCall::start(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& body,
                        std::optional<std::chrono::milliseconds> deadline, std::shared_ptr<std::atomic<int>> calls)
{
    running = std::move(calls);
    // Counted before anything can fail, since finish lowers the count whenever it is set.
    ++*running;
    // Refused when the operation already cancelled or went; the call then ends at once without
    // sending anything, with reply still null.
    if (!link->setCanceller([gate = gate] { gate->cancel(); }))
        return finish(QGrpcStatus(StatusCode::Cancelled, QStringLiteral("Operation is cancelled by client")));
    if (deadline)
        deadlineTimer.start(*deadline);
    reply = manager.post(request, body);
    // Parented to the call, so it is deleted with it.
    reply->setParent(this);
    // What Qt moves to this thread ahead of us stays small: the rest waits
    // in Qt's HTTP/2 layer, whose stream window then holds the server back.
    reply->setReadBufferSize(readAhead);
    connect(reply, &QNetworkReply::metaDataChanged, this, &NetworkCall::takeHeaders);
    connect(reply, &QNetworkReply::readyRead, this, &NetworkCall::readMessages);
    // finished may come with the last bytes unread and before metaDataChanged, so headers and
    // messages are taken here too; replyDone lets readMessages end the call once the body is
    // drained.
    connect(reply, &QNetworkReply::finished, this, [this] {
        replyDone = true;
        takeHeaders();
        readMessages();
    });
}

// The first headers are the server's initial metadata; the trailers that Qt
// adds to them later are read at the end.
void NetworkCall::takeHeaders()
{
    // The status attribute stays unset until the response headers arrive, so earlier
    // metaDataChanged signals are ignored.
    if (headersTaken || ended || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return;
    headersTaken = true;
    QHash<QByteArray, QByteArray> metadata;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        const QByteArray key = name.toLower();
        if (key.startsWith("grpc-") || key == "content-type")
            continue;
        // grpc- keys and content-type belong to the protocol, not to metadata; -bin values arrive
        // base64-encoded and are decoded.
        metadata.insert(key, key.endsWith("-bin") ? QByteArray::fromBase64(value) : value);
    }
    link->post([metadata = std::move(metadata)](QGrpcOperation* op) { op->onMetadata(metadata); });
}

void NetworkCall::readMessages()
{
    // Stops when the call ended or the link put it on hold; resume starts the loop again.
    while (!ended && !held) {
        if (pending.size() < prefixSize) {
            // Reads no further than the prefix, so a partial prefix waits in pending for the next
            // readyRead.
            pending += reply->read(prefixSize - pending.size());
            if (pending.size() < prefixSize)
                break;
        }
        const quint8 flags = quint8(pending[0]);
        // Example: the bytes 00 00 00 00 0A give flags 0 and length 10, so the whole frame is 15
        // bytes.
        const quint32 length = qFromBigEndian<quint32>(pending.constData() + 1);
        if (flags != 0)
            return finish(QGrpcStatus(StatusCode::Internal, flags == 1
                ? QStringLiteral("Compressed message, but no compression was asked for")
                : QStringLiteral("Invalid message flags %1").arg(flags)));
        // Checked before buffering, so an oversized length never grows pending.
        if (length > quint32(Http2Transport::maxReceiveMessageSize))
            return finish(QGrpcStatus(StatusCode::ResourceExhausted, QStringLiteral("Received message larger than max (%1 vs. %2)")
                                                                         .arg(length).arg(Http2Transport::maxReceiveMessageSize)));
        const qsizetype whole = prefixSize + qsizetype(length);
        // Reads no further than this frame's end, leaving the next frame in the reply.
        pending += reply->read(whole - pending.size());
        if (pending.size() < whole)
            break;
        QByteArray message = pending.sliced(prefixSize);
        pending.clear();
        if (unary && ++messages > 1)
            return finish(QGrpcStatus(StatusCode::Internal, QStringLiteral("More than one response to a unary call")));
        // False means the link's window is full: reading stops until Gate::resumeReading posts
        // resume.
        held = !link->postMessage(std::move(message), gate);
    }
    // The call ends only once every complete message was handed over and no hold is active.
    if (replyDone && !held && !ended)
        finish(endStatus());
}

void NetworkCall::resume()
{
    held = false;
    // Guards a call that ended before it got a reply.
    if (reply)
        readMessages();
}

QGrpcStatus NetworkCall::endStatus() const
{
    const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A non-200 HTTP status decides first; 0 means no status was received.
    if (http != 0 && http != 200)
        return QGrpcStatus(fromHttpStatus(http), QStringLiteral("HTTP status %1").arg(http));
    const QByteArray status = reply->rawHeader("grpc-status");
    // A broken exchange without trailers takes its status from the network error.
    if (status.isEmpty() && reply->error() != QNetworkReply::NoError)
        return QGrpcStatus(fromNetworkError(reply->error(), reply->errorString()), reply->errorString());
    // Bytes left in pending mean the last frame was cut short.
    if (!pending.isEmpty())
        return QGrpcStatus(StatusCode::Internal, QStringLiteral("The stream ended inside a message"));
    if (status.isEmpty())
        return QGrpcStatus(StatusCode::Unknown, QStringLiteral("No grpc-status in the server's trailers"));
    bool numeric = false;
    const int code = status.toInt(&numeric);
    // Only 0 to 16 are accepted: "17" or "abc" give Unknown, with at most 32 bytes echoed in the
    // text.
    if (!numeric || code < 0 || code > 16)
        return QGrpcStatus(StatusCode::Unknown, QStringLiteral("Invalid grpc-status \"%1\"").arg(QString::fromLatin1(status.left(32))));
    // grpc-message is percent-encoded in the trailer and is decoded as UTF-8.
    return QGrpcStatus(StatusCode(code), QString::fromUtf8(QByteArray::fromPercentEncoding(reply->rawHeader("grpc-message"))));
}

void NetworkCall::finish(const QGrpcStatus& status)
{
    // The deadline, a cancel, a framing error, the reply's end and the destructor can each reach
    // here; only the first one reports.
    if (ended)
        return;
    ended = true;
    deadlineTimer.stop();
    // With the canceller cleared, a later cancel from the operation no longer reaches this call.
    link->setCanceller(nullptr);
    link->post([status](QGrpcOperation* op) { op->onFinished(status); });
    // Closes the gate, so no resume or cancel posted from now on reaches the call.
    gate->close();
    if (reply) {
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort(); // the stream is reset; the server sees the call cancelled
    }
    if (running)
        --*running;
    // Deleted later, so finish may run from the call's own slots and timer handler.
    deleteLater();
}
