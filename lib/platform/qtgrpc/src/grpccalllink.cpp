#include "grpccalllink.h"

void GrpcCallLink::post(std::function<void(QGrpcOperation*)> step)
{
    std::lock_guard lock(mutex);
    if (!target)
        return;
    // Posted while the target is alive (its destructor waits for this lock);
    // an event still queued when it is destroyed is dropped with it.
    QGrpcOperation* operation = target;
    QMetaObject::invokeMethod(operation, [operation, step = std::move(step)] { step(operation); }, Qt::QueuedConnection);
}

bool GrpcCallLink::postMessage(QByteArray message, std::shared_ptr<CallReader> reader)
{
    std::lock_guard lock(mutex);
    if (!target || stopped)
        return true; // nobody takes it: read on until the cancelled call ends
    QGrpcOperation* operation = target;
    QMetaObject::invokeMethod(
        operation,
        [operation, self = shared_from_this(), message = std::move(message)]() mutable {
            operation->onMessage(std::move(message));
            self->messageTaken(); // the operation may be gone by now, the link is not
        },
        Qt::QueuedConnection);
    if (++untaken < window)
        return true;
    reader->holdReading();
    paused = std::move(reader);
    return false;
}

void GrpcCallLink::messageTaken()
{
    std::shared_ptr<CallReader> resume;
    {
        std::lock_guard lock(mutex);
        --untaken;
        if (untaken < window)
            std::swap(resume, paused);
    }
    // Outside the lock: a transport may run the next read right here.
    if (resume)
        resume->resumeReading();
}

void GrpcCallLink::detachOperation()
{
    {
        std::lock_guard lock(mutex);
        target = nullptr;
    }
    cancel();
}

void GrpcCallLink::cancel()
{
    std::function<void()> cancelCall;
    std::shared_ptr<CallReader> resume;
    {
        // One step, so a canceller set from now on is refused.
        std::lock_guard lock(mutex);
        stopped = true;
        cancelCall = canceller;
        std::swap(resume, paused);
    }
    if (cancelCall)
        cancelCall();
    if (resume)
        resume->resumeReading(); // the read ends at once on the cancelled call
}

bool GrpcCallLink::setCanceller(std::function<void()> callCanceller)
{
    std::function<void()> previous; // dropped outside the lock
    std::lock_guard lock(mutex);
    if (stopped && callCanceller)
        return false;
    previous = std::exchange(canceller, std::move(callCanceller));
    return true;
}
