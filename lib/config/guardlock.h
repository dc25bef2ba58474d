#pragma once

#include <QString>
#include <memory>

class QSystemSemaphore;

// The lock that serialises every look at the single-instance marker across
// processes. A holder that dies never keeps it: on Windows it is a named
// mutex, which the next waiter takes over abandoned; elsewhere a System V
// semaphore, which the kernel gives back. A wait is bounded.
class GuardLock {
public:
    static constexpr int waitMs = 5000;

    explicit GuardLock(const QString& key);
    ~GuardLock();
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;

    // False when the lock cannot be had (error() says why); only a true
    // acquire is to be released.
    bool acquire();
    void release();
    // Why the lock could not be made or the last acquire failed; empty else.
    QString error() const { return failure; }

private:
#if defined(Q_OS_WIN)
    void* handle = nullptr;
#else
    std::unique_ptr<QSystemSemaphore> semaphore;
#endif
    QString failure;
};
