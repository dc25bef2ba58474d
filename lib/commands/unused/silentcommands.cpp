/*
 * Four command handlers share one helper that returns an empty QByteArray, so each request gets an
 * empty reply and causes nothing else.
 */
#include "commands/unused/silentcommands.h"

namespace {
QByteArray noReply()
{
    return {};
}
} // namespace

QByteArray AbortCommand::operator()(const QByteArray& /*packet*/)
{
    return noReply();
}

QByteArray EndAnalyzingCommand::operator()(const QByteArray& /*packet*/)
{
    return noReply();
}

QByteArray ErrorCommand::operator()(const QByteArray& /*packet*/)
{
    return noReply();
}

QByteArray StateOfAnalyzingCommand::operator()(const QByteArray& /*packet*/)
{
    return noReply();
}
