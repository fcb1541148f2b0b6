#pragma once

#include <QObject>

namespace Korvale {

// A single-shot timer that runs on the time source of the Clock that made it.
class ClockTimer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClockTimer)

public:
    using QObject::QObject;

    // Fires once, msec from now; starting an active timer starts it again.
    virtual void start(int msec) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void timeout();
};

} // namespace Korvale
