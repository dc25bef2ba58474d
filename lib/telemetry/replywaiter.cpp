#include "telemetry/replywaiter.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace {


bool bodyTooLarge(QNetworkReply* reply, qint64 maxBody)
{
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    return reply->bytesAvailable() > maxBody || (announced.isValid() && announced.toLongLong() > maxBody);
}

// The status of the answer the reply ends with: a redirection that Qt is
// about to follow is not it.
std::optional<int> finalStatus(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    const int code = status.toInt();
    const bool followed = code >= 300 && code < 400 && reply->hasRawHeader("Location")
        && reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt()
            != QNetworkRequest::ManualRedirectPolicy;
    return followed && !reply->isFinished() ? std::nullopt : std::optional<int>(code);
}

// What a body that is not needed may hold in memory before the reply stops.
constexpr qint64 statusOnlyBuffer = 4096;

// Runs an event loop until the reply finishes, `enough` holds or the limit
// passes; true when the limit passed. Whatever else ends the loop (the
// thread told to quit) leaves the reply unfinished.
template <typename Enough>
bool runUntil(QNetworkReply* reply, std::chrono::milliseconds limit, Enough enough)
{
    if (reply->isFinished() || enough())
        return false;
    bool timedOut = false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    const auto check = [&] {
        if (enough())
            loop.quit();
    };
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, check);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, check);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(limit);
    loop.exec();
    return timedOut;
}

} // namespace

std::expected<int, QString> ReplyWaiter::waitForStatus(QNetworkReply* reply, std::chrono::milliseconds limit)
{
    reply->setReadBufferSize(statusOnlyBuffer);
    const bool timedOut = runUntil(reply, limit, [reply] { return finalStatus(reply).has_value(); });
    if (reply->isFinished() && reply->error() != QNetworkReply::NoError)
        return std::unexpected(reply->errorString());
    const std::optional<int> status = finalStatus(reply);
    const bool finished = reply->isFinished();
    if (!finished)
        reply->abort();
    if (!status) {
        if (finished)
            return std::unexpected(QStringLiteral("No HTTP status from %1").arg(reply->url().toString()));
        if (timedOut) {
            return std::unexpected(QStringLiteral("No answer from %1 within %2 ms")
                                       .arg(reply->url().toString())
                                       .arg(limit.count()));
        }
        return std::unexpected(QStringLiteral("Stopped waiting for %1").arg(reply->url().toString()));
    }
    // In the words Qt uses once it has the whole error page.
    if (*status >= 400) {
        return std::unexpected(QStringLiteral("Error transferring %1 - server replied: %2")
                                   .arg(reply->url().toString(),
                                       reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    }
    return *status;
}

std::chrono::milliseconds ReplyWaiter::capped(std::chrono::milliseconds limit, const QDeadlineTimer& deadline)
{
    if (deadline.isForever())
        return limit;
    return std::clamp(std::chrono::milliseconds(deadline.remainingTime()), std::chrono::milliseconds(0), limit);
}

std::expected<void, QString> ReplyWaiter::wait(QNetworkReply* reply, std::chrono::milliseconds limit, qint64 maxBody)
{
    // Qt buffers no more than this, so an endless body cannot fill the memory.
    reply->setReadBufferSize(maxBody + 1);
    const bool timedOut = runUntil(reply, limit, [reply, maxBody] { return bodyTooLarge(reply, maxBody); });
    if (bodyTooLarge(reply, maxBody)) {
        reply->abort();
        return std::unexpected(QStringLiteral("Reply from %1 is larger than %2 bytes")
                                   .arg(reply->url().toString())
                                   .arg(maxBody));
    }
    if (!reply->isFinished()) {
        reply->abort();
        if (timedOut) {
            return std::unexpected(QStringLiteral("No answer from %1 within %2 ms")
                                       .arg(reply->url().toString())
                                       .arg(limit.count()));
        }
        // The loop ended without time-out or answer: the thread was told to quit.
        return std::unexpected(QStringLiteral("Stopped waiting for %1").arg(reply->url().toString()));
    }
    if (reply->error() != QNetworkReply::NoError)
        return std::unexpected(reply->errorString());
    return {};
}
