#include "config/runguard.h"

#include <QCryptographicHash>

QString RunGuard::generateKeyHash(const QString& key, const QString& salt)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(salt.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

RunGuard::RunGuard(const QString& key)
    : key(key)
    , memLockKey(generateKeyHash(key, QStringLiteral("_memLockKey")))
    , sharedmemKey(generateKeyHash(key, QStringLiteral("_sharedmemKey")))
    , sharedMem(sharedmemKey)
    , memLock(memLockKey)
{
    // Attaching and detaching once lets the platform drop a segment that a
    // crashed holder left behind (the last detach removes it).
    if (!memLock.acquire())
        return;
    {
        QSharedMemory fix(sharedmemKey);
        fix.attach();
    }
    memLock.release();
}

RunGuard::~RunGuard()
{
    release();
}

bool RunGuard::isAnotherRunning()
{
    if (sharedMem.isAttached())
        return false;

    if (!memLock.acquire()) {
        problem = memLock.error();
        return false;
    }
    problem.clear();
    const bool isRunning = sharedMem.attach();
    if (isRunning)
        sharedMem.detach();
    memLock.release();

    return isRunning;
}

bool RunGuard::tryToRun()
{
    if (isAnotherRunning() || !problem.isEmpty())
        return false;

    if (!memLock.acquire()) {
        problem = memLock.error();
        return false;
    }
    const bool result = sharedMem.create(8);
    // Only an existing segment means another holder; anything else means
    // the guard cannot tell.
    if (!result && sharedMem.error() != QSharedMemory::AlreadyExists)
        problem = sharedMem.errorString();
    memLock.release();
    if (!result) {
        release();
        return false;
    }
    return true;
}

void RunGuard::release()
{
    if (!memLock.acquire())
        return;
    if (sharedMem.isAttached())
        sharedMem.detach();
    memLock.release();
}
