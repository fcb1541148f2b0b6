#pragma once

#include "engine/clock.h"
#include "engine/systemclock.h"

#include <QDateTime>

namespace Korvale::Bench {

// Real time moved by whole seconds, so that a minute boundary comes within seconds while the
// second boundaries stay the machine's own.
class ShiftedClock final : public Clock
{
public:
    QDateTime now() const override { return m_system.now().addSecs(m_shift); }
    qint64 monotonicMs() const override { return m_system.monotonicMs(); }
    qint64 sinceBootMs() const override { return m_system.sinceBootMs(); }
    std::unique_ptr<ClockTimer> createTimer() override { return m_system.createTimer(); }

    // Moves the clock so that it reads hh:mm:ss of today with the machine's milliseconds.
    void setTime(int hour, int minute, int second)
    {
        const QDateTime real = m_system.now();
        const QDateTime wanted(real.date(), QTime(hour, minute, second, real.time().msec()));
        m_shift = real.secsTo(wanted);
    }

    // The real time, in ms since the epoch, at which this clock will read `when`.
    qint64 realMsAt(const QDateTime &when) const
    {
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        return real + now().msecsTo(when);
    }

private:
    SystemClock m_system;
    qint64 m_shift = 0;
};

} // namespace Korvale::Bench
