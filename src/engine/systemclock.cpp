#include "systemclock.h"

#include <QTimer>

namespace Korvale {

namespace {

class SystemClockTimer final : public ClockTimer
{
public:
    SystemClockTimer()
    {
        m_timer.setSingleShot(true);
        // Coarse timers may fire 5 % late: a second-aligned check must not.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &ClockTimer::timeout);
    }

    void start(int msec) override { m_timer.start(std::max(msec, 0)); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

std::unique_ptr<ClockTimer> SystemClock::createTimer()
{
    return std::make_unique<SystemClockTimer>();
}

} // namespace Korvale
