#pragma once

#include "engine/clock.h"

#include <vector>

namespace Korvale {

class FakeClockTimer;

// A clock that moves only when told to. advance() fires the due timers in the order of
// their deadlines, setting the time to each deadline as it fires, so a simulated month
// runs in moments. setNow() moves the wall clock alone, as a change of the system time
// does: timers keep counting their own elapsed time.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(const QDateTime &start);
    ~FakeClock() override;

    QDateTime now() const override;
    qint64 monotonicMs() const override { return m_elapsed; }
    qint64 sinceBootMs() const override { return m_elapsed + m_slept; }
    std::unique_ptr<ClockTimer> createTimer() override;

    void setNow(const QDateTime &wall);
    // The machine sleeps for msec: the wall and boot clocks move on, timers do not.
    void sleep(qint64 msec);
    // The program stands still for msec (stopped, or its thread held up): every clock moves
    // on, no timer fires; those that fell due fire, late, at the next advance().
    void freeze(qint64 msec);
    // Moves both clocks forward by msec (nothing for msec <= 0), firing due timers.
    void advance(qint64 msec);
    // Advances to the given wall time; nothing when it lies in the past.
    void advanceTo(const QDateTime &wall);
    // Milliseconds that timers have seen pass since the clock was made.
    qint64 elapsed() const { return m_elapsed; }
    int activeTimerCount() const;

private:
    friend class FakeClockTimer;
    FakeClockTimer *nextDue(qint64 until) const;

    qint64 m_wallMs = 0;
    qint64 m_elapsed = 0;
    qint64 m_slept = 0;
    quint64 m_nextSequence = 0;
    std::vector<FakeClockTimer *> m_timers;
};

} // namespace Korvale
