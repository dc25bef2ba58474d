#pragma once

#include "config/guardlock.h"
#include "ulvex_export.h"

#include <QSharedMemory>
#include <QString>

// Claims a name system-wide so that only one process holds it at a time.
// An 8-byte shared-memory segment marks the holder; a system-wide lock
// serialises every look at that segment across processes.
class ULVEX_EXPORT RunGuard {
public:
    explicit RunGuard(const QString& key);
    ~RunGuard();

    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    RunGuard(RunGuard&&) = delete;
    RunGuard& operator=(RunGuard&&) = delete;

    bool isAnotherRunning();
    bool tryToRun();
    void release();
    // Why the last isAnotherRunning() or tryToRun() could not tell: the
    // guard's system objects could not be made or used. Empty when it could
    // (a false tryToRun() then means that another process holds the name).
    QString failure() const { return problem; }

    // SHA-1 of name + salt as 40 lower-case hex digits; never the name itself.
    static QString generateKeyHash(const QString& key, const QString& salt);

private:
    const QString key;
    const QString memLockKey;
    const QString sharedmemKey;
    QSharedMemory sharedMem;
    GuardLock memLock;
    QString problem;
};
