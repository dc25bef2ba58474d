#include "config/guardlock.h"

#include <QSystemSemaphore>

GuardLock::GuardLock(const QString& key)
    : semaphore(std::make_unique<QSystemSemaphore>(key, 1, QSystemSemaphore::Open))
{
    if (semaphore->error() != QSystemSemaphore::NoError)
        failure = semaphore->errorString();
}

GuardLock::~GuardLock() = default;

bool GuardLock::acquire()
{
    // The semaphore's operations are undone by the kernel when their process
    // ends, so a holder that was killed leaves it free.
    if (semaphore->acquire()) {
        failure.clear();
        return true;
    }
    failure = semaphore->errorString();
    return false;
}

void GuardLock::release()
{
    semaphore->release();
}
