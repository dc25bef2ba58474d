/*
 * Total physical memory in bytes from GlobalMemoryStatusEx, or unknown on failure.
 */
#include "telemetry/hostfacts/physicalmemory.h"

#include <windows.h>

quint64 PhysicalMemory::total()
{
    MEMORYSTATUSEX status{};
    // The call needs the struct's own size here before it fills anything.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return unknown;
    return status.ullTotalPhys;
}
