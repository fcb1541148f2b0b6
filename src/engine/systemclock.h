#pragma once

#include "clock.h"

namespace Korvale {

// The machine's clock: QDateTime::currentDateTime() and precise QTimers.
class SystemClock final : public Clock
{
public:
    SystemClock() = default;

    QDateTime now() const override;
    std::unique_ptr<ClockTimer> createTimer() override;
};

} // namespace Korvale
