/*
 * On Windows the processor record always comes from running "wmic".
 */
#include "telemetry/hostfacts/cpuinfosource.h"

#include "telemetry/hostfacts/wmicquery.h"

std::optional<CpuInfo> CpuInfoSource::read(const QDeadlineTimer& deadline)
{
    return WmicQuery::cpuInfo(deadline);
}
