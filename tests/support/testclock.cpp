/*
 * Keeps one list of pending entries for both timers and one-off actions. wait() runs them in order
 * of due tick, then of scheduling, moving now to each due tick before calling it. Each
 * TestClockTimer takes its own id, so restarting a timer replaces its entry and destroying it
 * removes the entry. Id 0 marks actions from after(), which are never cancelled. The clock must
 * outlive its timers, which keep a reference to it.
 */
#include "testclock.h"

#include <QCoreApplication>
#include <algorithm>

class TestClockTimer : public DeviceTimer {
public:
    TestClockTimer(TestClock& clock, std::function<void()> fire)
        : clock(clock)
        , id(clock.nextTimerId++)
        , fire(std::move(fire))
    {
    }
    ~TestClockTimer() override { clock.cancel(id); }
    void start(int ms) override { clock.schedule(clock.now + ms * TestClock::ticksPerMs, id, fire); }
    void stop() override { clock.cancel(id); }
    bool isActive() const override { return clock.isScheduled(id); }

private:
    TestClock& clock;
    const quint64 id;
    std::function<void()> fire;
};

void TestClock::wait(int ms)
{
    if (ms <= 0)
        return;
    // wait(1000) from now reaches now + 1000 * ticksPerMs + 1.
    const qint64 target = now + ms * ticksPerMs + overshootTicks;
    for (;;) {
        // Events are served before each pick, so queued calls can add entries that are due within
        // this wait.
        serveEvents();
        const auto next = std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        // Entries due exactly at the target still run; later ones wait for the next call.
        if (next == entries.end() || next->due > target)
            break;
        now = std::max(now, next->due);
        // The action is moved out and its entry erased before the call, so the action can schedule
        // or cancel entries, even restart its own timer.
        const auto action = std::move(next->action);
        entries.erase(next);
        action();
    }
    // An action may itself have waited past the target.
    now = std::max(now, target);
    serveEvents();
}

std::unique_ptr<DeviceTimer> TestClock::timer(std::function<void()> fire)
{
    return std::make_unique<TestClockTimer>(*this, std::move(fire));
}

void TestClock::after(int ms, std::function<void()> action)
{
    schedule(now + ms * ticksPerMs, 0, std::move(action));
}

void TestClock::schedule(qint64 due, quint64 timerId, std::function<void()> action)
{
    // A timer never holds more than one entry.
    if (timerId != 0)
        cancel(timerId);
    entries.push_back({due, nextOrder++, timerId, std::move(action)});
}

void TestClock::cancel(quint64 timerId)
{
    std::erase_if(entries, [timerId](const Entry& entry) { return entry.timerId == timerId; });
}

bool TestClock::isScheduled(quint64 timerId) const
{
    return std::any_of(entries.begin(), entries.end(), [timerId](const Entry& entry) {
        return entry.timerId == timerId;
    });
}

void TestClock::serveEvents()
{
    // Queued calls of the device (a deferred close) run during its waits.
    QCoreApplication::processEvents();
}
