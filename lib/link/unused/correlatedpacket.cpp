/*
 * Stamps each default-constructed packet with a fresh process-wide id and its creation time.
 */
#include "link/unused/correlatedpacket.h"

#include <atomic>

namespace {
std::atomic<correlation_id_t> lastCorrelationId{0};
}

// fetch_add returns the previous value, so the first id is 1.
CorrelatedPacket::CorrelatedPacket()
    : correlationId(lastCorrelationId.fetch_add(1, std::memory_order_relaxed) + 1)
    , timestamp(QDateTime::currentDateTime())
{
}

void CorrelatedPacket::registerMetaType()
{
    qRegisterMetaType<CorrelatedPacket>("CorrelatedPacket");
}
