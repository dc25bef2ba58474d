#pragma once

// The side of a call that reads responses, as its link (GrpcCallLink) paces it.
class CallReader {
public:
    // The reader must wait for the operation: called on the reading thread,
    // under the link's lock, from the hand-over that filled the window.
    virtual void holdReading() = 0;
    // Balances one hold: the operation took a message, or the call is being
    // cancelled. Called from any thread, outside the link's lock.
    virtual void resumeReading() = 0;

protected:
    ~CallReader() = default;
};
