#include "device/steadyclock.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>

namespace {
class QtTimer : public DeviceTimer {
public:
    explicit QtTimer(std::function<void()> fire)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, std::move(fire));
    }
    void start(int ms) override { timer.start(ms); }
    void stop() override { timer.stop(); }
    bool isActive() const override { return timer.isActive(); }

private:
    QTimer timer;
};
} // namespace

qint64 SteadyClock::ticks() const
{
    using Ticks = std::chrono::duration<qint64, std::ratio<1, ticksPerSecond>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::wait(int ms)
{
    if (ms <= 0)
        return;
    // Sleeps in an event loop so the port's data is processed meanwhile
    // without keeping a core busy.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    // A thread that has been told to quit refuses to run event loops; sleep
    // instead so a retry in progress does not spin until it gives up, unless
    // the session is ending, when nothing waits for the device any more.
    if (loop.exec() == -1 && !QThread::currentThread()->isInterruptionRequested())
        QThread::msleep(static_cast<unsigned long>(ms));
}

std::unique_ptr<DeviceTimer> SteadyClock::timer(std::function<void()> fire)
{
    return std::make_unique<QtTimer>(std::move(fire));
}
