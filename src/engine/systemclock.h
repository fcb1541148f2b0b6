#pragma once

#include "clock.h"

namespace Korvale {

// The machine's clock: QDateTime::currentDateTime(), the kernel's monotonic and boot
// clocks, and precise QTimers.
class SystemClock final : public Clock
{
public:
    SystemClock() = default;

    QDateTime now() const override;
    qint64 monotonicMs() const override;
    qint64 sinceBootMs() const override;
    std::unique_ptr<ClockTimer> createTimer() override;
};

} // namespace Korvale
