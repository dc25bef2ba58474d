/*
 * Runs the session's telemetry. Facts come from the device and Settings on the calling thread. A
 * status-only probe of the report server then decides whether an AnalyzerReport is gathered and
 * posted. One deadline made from overallTimeLimit bounds the probe and the report alike, and every
 * outcome is only logged.
 */
#include "telemetry/sessiontelemetry.h"

#include "config/backendlogger.h"
#include "config/qtformatters.h"
#include "config/settings.h"
#include "telemetry/report/analyzerreport.h"
#include "telemetry/replywaiter.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

TelemetryFacts SessionTelemetry::factsOf(Device* device)
{
    // A null device reports the fixed serial of ten zeros.
    return {device ? device->serialNumber() : QStringLiteral("0000000000"),
            Settings::instance().analyzerSerial()};
}

void SessionTelemetry::run(const QString& deviceSerialNumber, const TelemetryConfig& config)
{
    run(TelemetryFacts{deviceSerialNumber, Settings::instance().analyzerSerial()}, config);
}

void SessionTelemetry::run(const TelemetryFacts& facts, const TelemetryConfig& config)
{
    auto logger = backendLogger();
    // Started before the probe, so the probe's time counts against the report's share.
    const QDeadlineTimer deadline(config.overallTimeLimit);
    bool reachable = false;
    if (config.reportServer.isValid()) {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(config.probeUrl()));
        // Only the status counts: the root may well be a large page.
        const auto probed = ReplyWaiter::waitForStatus(reply, ReplyWaiter::capped(config.probeTimeLimit, deadline));
        if (!probed)
            logger->info("Report server probe failed: {}", probed.error());
        // Any status that waitForStatus accepts counts as reachable. An invalid report server
        // leaves reachable false and skips the report.
        reachable = probed.has_value();
        reply->deleteLater();
    }
    if (reachable && !QThread::currentThread()->isInterruptionRequested()) {
        std::expected<bool, QString> result;
        {
            AnalyzerReport report(facts, config, deadline);
            result = report.sendReport();
        }
        if (result)
            logger->info("Telemetry collected successfully");
        else
            logger->error("Failed to collect telemetry. {}", result.error());
    }
    logger->trace("Server connection check done");
}
