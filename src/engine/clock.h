#pragma once

#include "clocktimer.h"

#include <QDateTime>
#include <memory>

namespace Korvale {

// The time source of the engine: the local wall clock and timers that run on the same
// source, so a test can drive days of ringing in milliseconds.
class Clock
{
    Q_DISABLE_COPY_MOVE(Clock)

public:
    Clock() = default;
    virtual ~Clock() = default;

    // Present local date and time.
    virtual QDateTime now() const = 0;
    // Milliseconds of a clock that nobody sets and that stands still while the machine
    // sleeps; the timers run on it.
    virtual qint64 monotonicMs() const = 0;
    // The same, but counting on while the machine sleeps: beside monotonicMs() it proves
    // a sleep, beside now() a change of the system time.
    virtual qint64 sinceBootMs() const = 0;
    // A stopped timer; the clock must outlive it.
    virtual std::unique_ptr<ClockTimer> createTimer() = 0;
};

} // namespace Korvale
