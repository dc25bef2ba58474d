#include "telemetry/telemetrytask.h"

#include "config/backendlogger.h"
#include "telemetry/sessiontelemetry.h"
#include "telemetry/telemetrylog.h"

#include <QDeadlineTimer>
#include <atomic>
#include <exception>

namespace {
std::atomic_bool leftBehind{false};
} // namespace

bool TelemetryTask::anyLeftBehind()
{
    return leftBehind;
}

TelemetryTask::TelemetryTask()
    : logger(backendLogger())
{
}

TelemetryTask::~TelemetryTask()
{
    finish();
}

void TelemetryTask::start(TelemetryFacts facts, TelemetryConfig config)
{
    start([facts = std::move(facts), config = std::move(config)] { SessionTelemetry::run(facts, config); });
}

void TelemetryTask::start(std::function<void()> step)
{
    if (running())
        return;
    // The thread owns what it uses (its copies and the gate), so one left
    // behind never touches the session's state once the session is gone.
    log = std::make_shared<TelemetryLog>(logger);
    thread.reset(QThread::create([log = log, step = std::move(step)] {
        setThreadLogger(log->logger());
        // Telemetry never ends the process, but says why it stopped.
        try {
            step();
        } catch (const std::exception& e) {
            log->logger()->error("Telemetry failed: {}", e.what());
        } catch (...) {
            log->logger()->error("Telemetry failed: unknown exception");
        }
        setThreadLogger(nullptr);
    }));
    thread->setObjectName(QStringLiteral("telemetry"));
    thread->start();
}

bool TelemetryTask::running() const
{
    return thread && !thread->isFinished();
}

bool TelemetryTask::finish(std::chrono::milliseconds wait)
{
    if (!thread)
        return true;
    if (!thread->wait(QDeadlineTimer(wait))) {
        logger->warn("Telemetry unfinished after {} ms, abandoning it", wait.count());
        thread->requestInterruption();
        // Ends every event loop of that thread, so each network wait returns now.
        thread->quit();
        if (!thread->wait(QDeadlineTimer(kStopWait))) {
            // Busy outside any wait (a slow disk walk, say): the process exit
            // ends it, and from now on it logs nowhere.
            log->close();
            logger->warn("Telemetry still busy, leaving it behind");
            static_cast<void>(thread.release());
            leftBehind = true;
            return false;
        }
        thread.reset();
        return false;
    }
    thread.reset();
    return true;
}
