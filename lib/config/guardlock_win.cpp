#include "config/guardlock.h"

#include <windows.h>

namespace {
QString systemMessage(DWORD code)
{
    return QStringLiteral("system error %1").arg(code);
}
} // namespace

GuardLock::GuardLock(const QString& key)
{
    const std::wstring name = QStringLiteral("Local\\ulvex_%1").arg(key).toStdWString();
    handle = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!handle)
        failure = QStringLiteral("Could not create the guard's lock: %1").arg(systemMessage(::GetLastError()));
}

GuardLock::~GuardLock()
{
    if (handle)
        ::CloseHandle(static_cast<HANDLE>(handle));
}

bool GuardLock::acquire()
{
    if (!handle)
        return false;
    switch (::WaitForSingleObject(static_cast<HANDLE>(handle), waitMs)) {
    case WAIT_OBJECT_0:
    // Its holder ended without giving it back: the lock is ours now, and
    // what it guarded is only ever looked at under it.
    case WAIT_ABANDONED:
        failure.clear();
        return true;
    case WAIT_TIMEOUT:
        failure = QStringLiteral("The guard's lock was not given back within %1 ms").arg(waitMs);
        return false;
    default:
        failure = QStringLiteral("Could not wait for the guard's lock: %1").arg(systemMessage(::GetLastError()));
        return false;
    }
}

void GuardLock::release()
{
    if (handle)
        ::ReleaseMutex(static_cast<HANDLE>(handle));
}
