/*
 * Builds one telemetry report and posts it. collectTelemetry gathers host, analyzer, frontend and
 * backend facts into a TelemetryData, and postTelemetry sends that data as indented JSON and
 * judges the outcome by the HTTP status alone. sendReport runs the two in that order and skips the
 * post if the thread was asked to stop in between. The first constructor keeps a forever deadline
 * and reads the analyzer UID from Settings when gathering. The second takes the UID from facts
 * captured earlier and bounds every network wait by its deadline.
 */
#include "telemetry/report/analyzerreport.h"

#include "config/escapedtext.h"
#include "config/qtformatters.h"
#include "config/settings.h"
#include "telemetry/discovery/fileversion.h"
#include "telemetry/discovery/findfrontend.h"
#include "telemetry/discovery/publicaddress.h"
#include "telemetry/discovery/regularfile.h"
#include "telemetry/hostfacts/cpuinfo.h"
#include "telemetry/hostfacts/osinfo.h"
#include "telemetry/replywaiter.h"
#include "config/backendlogger.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

// This is the session-thread form. facts holds only the serial number and an empty UID, because
// uidFromSettings makes collectTelemetry read Settings instead. The deadline keeps its forever
// default.
AnalyzerReport::AnalyzerReport(QString deviceSerialNumber, TelemetryConfig config, QObject* parent)
    : QObject(parent)
    , logger(backendLogger())
    , facts{std::move(deviceSerialNumber), QString()}
    , uidFromSettings(true)
    , config(std::move(config))
{
}

// uidFromSettings keeps its false default here, so the UID comes from facts and collectTelemetry
// never reads Settings on the report's thread.
AnalyzerReport::AnalyzerReport(TelemetryFacts facts, TelemetryConfig config, QDeadlineTimer deadline,
    QObject* parent)
    : QObject(parent)
    , logger(backendLogger())
    , facts(std::move(facts))
    , config(std::move(config))
    , deadline(deadline)
{
}

AnalyzerReport::~AnalyzerReport() = default;

std::expected<bool, QString> AnalyzerReport::sendReport()
{
    const TelemetryData data = collectTelemetry();
    // The gathering can outlast a stop request from TelemetryTask::finish. Checking here keeps a
    // stopped thread from opening a new post.
    if (QThread::currentThread()->isInterruptionRequested())
        return std::unexpected(QStringLiteral("Telemetry stopped before the report was posted"));
    return postTelemetry(data);
}

TelemetryData AnalyzerReport::collectTelemetry()
{
    logger->trace("Gathering information for telemetry report");
    // Searches the configured root up to the configured depth and entry count. With no match, the
    // placeholder text becomes frontend, and the steps below are handed that text as a path.
    const QString frontend = findFrontend(config.frontendSearchRoot, config.frontendSearchDepth,
        config.frontendSearchEntries)
                                 .value_or(QStringLiteral("Could not detect frontend"));

    TelemetryData data;
    // The look-up and the processor query leave the post its own time
    // within the overall limit.
    QDeadlineTimer lookupDeadline = deadline;
    // A forever deadline stays forever. Otherwise the post's share is taken off: a deadline 10 s
    // away with a 4 s post limit leaves the look-up 6 s.
    if (!lookupDeadline.isForever())
        lookupDeadline -= config.postTimeLimit.count();
    const QHostAddress address = publicAddress(config.publicAddressServices, config.addressTimeLimit,
        lookupDeadline, config.replyBodyLimit);
    // When no address is found the report carries an empty text, not the null address's string
    // form.
    data.ipAddress = address.isNull() ? QString() : address.toString();
    logger->debug("IP Address: {}", data.ipAddress);
    // Stored as compact JSON text, so TelemetryData::toJson puts it into the report as one string
    // rather than a nested object.
    data.osInfo = QString::fromUtf8(QJsonDocument(toJson(osInfo())).toJson(QJsonDocument::Compact));
    logger->debug("OS Info: {}", data.osInfo);
    // The processor query shares the look-up's shortened deadline, so it also leaves the post its
    // time.
    data.computerInfo = QString::fromUtf8(QJsonDocument(toJson(cpuInfo(lookupDeadline))).toJson(QJsonDocument::Compact));
    logger->debug("Computer Info: {}", data.computerInfo);

    // left() and mid() stop at the end of a short text.
    const QString uid = uidFromSettings ? Settings::instance().analyzerSerial() : facts.analyzerUid;
    // The UID is split by position: the first 12 characters are the version and the next 4 the
    // serial. A 14-character UID gives a 2-character serial; one of 12 characters or fewer gives
    // an empty serial.
    data.analyzerVersion = uid.left(12);
    logger->debug("Analyzer Version: {}", EscapedText(data.analyzerVersion));
    data.analyzerSerial = uid.mid(12, 4);
    logger->debug("Analyzer Serial: {}", EscapedText(data.analyzerSerial));

    // baseName drops the folder and everything from the first dot, so /opt/x/analyzer.app.bin
    // gives analyzer. A path that is not a regular file gets the fixed text instead.
    data.analyzerCode = RegularFile::exists(frontend) ? QFileInfo(frontend).baseName()
                                                      : QStringLiteral("No fronted found");
    logger->debug("Analyzer Code: {}", data.analyzerCode);
    // Only the first 8 characters of the device serial go into the report.
    data.ftdiSerial = facts.deviceSerialNumber.left(8);
    logger->debug("FTDI Serial: {}", data.ftdiSerial);
    // The version text is cut to 5 characters, so 4.12.3 is reported as 4.12.
    data.frontendVersion = fileVersionString(frontend).left(5);
    logger->debug("Frontend Version: {}", data.frontendVersion);
    data.backendVersion = QString::fromLatin1(kBackendVersion);
    logger->debug("Backend Version: {}", data.backendVersion);
    return data;
}

std::expected<bool, QString> AnalyzerReport::postTelemetry(const TelemetryData& data)
{
    // The manager lives only for this call, on the calling thread; ReplyWaiter's local event loop
    // drives its reply.
    QNetworkAccessManager manager;
    // Logged only: certificate problems are not ignored, so the request fails.
    connect(&manager, &QNetworkAccessManager::sslErrors, this,
        [this](QNetworkReply*, const QList<QSslError>&) { logger->trace("ssl error"); });

    // Serialised once, so the Content-Length header counts exactly the bytes that are posted.
    const QByteArray body = QJsonDocument(data.toJson()).toJson(QJsonDocument::Indented);
    QNetworkRequest request(config.reportUrl());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    // A redirected post would arrive as a GET without the report, and its
    // answer would read as delivered: only the report URL itself counts.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // An expired deadline fails here, with a message naming the overall limit, before any request
    // is sent.
    if (deadline.hasExpired()) {
        return std::unexpected(QStringLiteral("Telemetry time limit of %1 ms reached before the post")
                                   .arg(config.overallTimeLimit.count()));
    }
    QNetworkReply* reply = manager.post(request, body);
    // Delivered is what the status says; whatever page comes with it is not read.
    const auto status = ReplyWaiter::waitForStatus(reply, ReplyWaiter::capped(config.postTimeLimit, deadline));
    // deleteLater rather than delete, because the reply may still have events pending from the
    // wait's event loop.
    reply->deleteLater();
    if (!status)
        return std::unexpected(status.error());
    // Only 2xx counts as delivered. Any other status that waitForStatus lets through, such as an
    // unfollowed 302, fails with that number.
    if (*status < 200 || *status > 299)
        return std::unexpected(QStringLiteral("server replied with HTTP status %1").arg(*status));
    return true;
}
