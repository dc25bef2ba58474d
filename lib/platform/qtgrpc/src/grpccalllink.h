#pragma once

#include "QtGrpc/qgrpcoperation.h"
#include "callreader.h"
#include "ulvex_export.h"

#include <QMetaObject>
#include <functional>
#include <memory>
#include <mutex>

// The meeting point of an operation (on its Qt thread) and its call in the
// transport (on the transport's threads). Either side may go first: the
// operation detaches when it is destroyed, the transport when the call is done.
//
// It also paces a stream: the transport reads ahead at most `window`
// messages that the operation has not taken yet, so a slow receiver holds
// the reading back instead of piling messages up in memory.
class ULVEX_EXPORT GrpcCallLink : public std::enable_shared_from_this<GrpcCallLink> {
public:
    static constexpr int window = 2;

    explicit GrpcCallLink(QGrpcOperation* operation) : target(operation) { }

    // Runs `step` on the operation's thread, unless the operation is gone by then.
    void post(std::function<void(QGrpcOperation*)> step);
    // Hands a message to the operation. True when the reader may read the
    // next one at once; false when it must wait: the link has then put the
    // reader on hold and resumes it once the operation took a message.
    bool postMessage(QByteArray message, std::shared_ptr<CallReader> reader);
    // The operation goes: nothing more reaches it, and the call is cancelled.
    void detachOperation();
    // The operation cancelled the call: no more messages are handed over.
    void cancel();
    // How the transport cancels its call; run outside the lock, as a
    // transport may end the call at once. Empty once the call is done.
    // False (and not kept) when the operation cancelled or went already.
    bool setCanceller(std::function<void()> callCanceller);

private:
    void messageTaken();

    std::mutex mutex;
    QGrpcOperation* target;
    std::function<void()> canceller;
    int untaken = 0;                    // messages posted, not yet taken
    std::shared_ptr<CallReader> paused; // waiting for the operation
    bool stopped = false;
};
