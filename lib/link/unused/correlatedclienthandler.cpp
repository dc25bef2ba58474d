/*
 * Builds the handler with a child request tracker and registers the packet type.
 */
#include "link/unused/correlatedclienthandler.h"

#include "link/unused/requesttracker.h"

CorrelatedClientHandler::CorrelatedClientHandler(QObject* parent)
    : QObject(parent)
    , requestTracker(new RequestTracker(this))
{
    CorrelatedPacket::registerMetaType();
}
