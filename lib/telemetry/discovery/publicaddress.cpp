/*
 * Finds the machine's public IPv4 address by asking a list of web services in turn. It returns the
 * first dotted-quad address found in a reply body. Each request waits at most its per-service
 * limit, further capped by an overall deadline. The search stops early when the deadline passes or
 * the thread is asked to stop. A null address means no service gave one.
 */
#include "telemetry/discovery/publicaddress.h"

#include "config/qtformatters.h"
#include "telemetry/replywaiter.h"
#include "telemetry/telemetryconfig.h"
#include "config/backendlogger.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>

QHostAddress findIPv4Address(const QString& text)
{
    // The pattern is not anchored, so the first dotted quad anywhere in the text is taken,
    // whatever markup surrounds it. Each part must lie in 0–255.
    static const QRegularExpression pattern(QStringLiteral(
        "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\."
        "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    return QHostAddress(match.captured(0));
}

QHostAddress publicAddress()
{
    const TelemetryConfig config = TelemetryConfig::fromEnvironment();
    // The services and the time limit come from the environment-based configuration.
    return publicAddress(config.publicAddressServices, config.addressTimeLimit);
}

QHostAddress publicAddress(const QList<QUrl>& services, std::chrono::milliseconds limitPerService)
{
    // This overload has no overall deadline, only the per-service limit, and uses the default body
    // size limit.
    return publicAddress(services, limitPerService, QDeadlineTimer(QDeadlineTimer::Forever),
        TelemetryConfig::kReplyBodyLimit);
}

QHostAddress publicAddress(const QList<QUrl>& services, std::chrono::milliseconds limitPerService,
    const QDeadlineTimer& deadline, qint64 maxBody)
{
    auto logger = backendLogger();
    QNetworkAccessManager manager;
    for (const QUrl& service : services) {
        // Both checks run before each request, so the service in flight when the deadline passes
        // still gets its capped wait.
        if (deadline.hasExpired() || QThread::currentThread()->isInterruptionRequested()) {
            logger->debug("Public address look-up stopped before {}", service.toString());
            break;
        }
        QNetworkReply* reply = manager.get(QNetworkRequest(service));
        // capped shortens the per-service limit to whatever time the overall deadline leaves.
        const auto waited = ReplyWaiter::wait(reply, ReplyWaiter::capped(limitPerService, deadline), maxBody);
        if (!waited) {
            logger->debug("Public address service {} failed: {}", service.toString(), waited.error());
            reply->deleteLater();
            continue;
        }
        // At most maxBody bytes are read, and a reply with no address moves on to the next
        // service.
        const QHostAddress address = findIPv4Address(QString::fromUtf8(reply->read(maxBody)));
        reply->deleteLater();
        if (!address.isNull())
            return address;
        logger->debug("Public address service {} gave no address", service.toString());
    }
    return {};
}
