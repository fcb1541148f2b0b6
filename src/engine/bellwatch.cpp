/*
 * Reports when the watched thread stops calling tick(). tick() stores the monotonic time
 * atomically, so any thread may call it, and look() runs every LookMs on the watch's thread and
 * measures silence from the later of that tick and m_countFrom. A stall is emitted once, and
 * resumed() once a tick newer than the stall's start arrives. start() resets the counting, so time
 * before the looks began never counts as silence.
 */
#include "bellwatch.h"

#include "clock.h"

#include <algorithm>

namespace Korvale {

BellWatch::BellWatch(Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_lastTick(clock.monotonicMs()), m_lastLook(clock.monotonicMs()),
      m_countFrom(m_lastLook), m_timer(this)
{
    m_timer.setInterval(LookMs);
    connect(&m_timer, &QTimer::timeout, this, &BellWatch::look);
}

BellWatch::~BellWatch() = default;

void BellWatch::tick()
{
    m_lastTick.store(m_clock.monotonicMs(), std::memory_order_relaxed);
}

void BellWatch::start()
{
    m_lastLook = m_clock.monotonicMs();
    m_countFrom = m_lastLook;
    m_timer.start();
}

void BellWatch::stop()
{
    m_timer.stop();
}

void BellWatch::look()
{
    const qint64 now = m_clock.monotonicMs();
    // Held up itself, the watch cannot tell how long the bells' thread was: it counts anew.
    if (now - m_lastLook > LookMs + PauseMs)
        m_countFrom = now;
    m_lastLook = now;
    const qint64 lastTick = m_lastTick.load(std::memory_order_relaxed);
    // Example: last tick at 1000, m_countFrom 500, look at 12000: silence is 11000, at least
    // StallMs, so stalled(11000) fires once and m_stalledSince becomes 1000.
    const qint64 silent = now - std::max(lastTick, m_countFrom);
    if (!m_stalled && silent >= StallMs) {
        m_stalled = true;
        m_stalledSince = std::max(lastTick, m_countFrom);
        emit stalled(silent);
    } else if (m_stalled && lastTick > m_stalledSince) {
        m_stalled = false;
        emit resumed(lastTick - m_stalledSince);
    }
}

} // namespace Korvale
