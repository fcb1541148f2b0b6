#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>

namespace Korvale {

class Clock;

// Watches that the thread the bells run on still runs. That thread calls tick() at least
// once a second; the watch lives on a thread of its own and looks every second. A thread
// that has not ticked for StallMs is reported once by stalled(), and its return by
// resumed(), so that the record can say so and the audio side can be opened afresh. A pause
// of the whole program (the watch's own looks come late too: stopped, or asleep) is no stall.
class BellWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BellWatch)

public:
    static constexpr int StallMs = 10000;
    static constexpr int LookMs = 1000;
    // A look this much later than due means the watch was held up as well.
    static constexpr int PauseMs = 3000;

    // The clock's monotonicMs() must be safe to read from the watch's thread.
    explicit BellWatch(Clock &clock, QObject *parent = nullptr);
    ~BellWatch() override;

    // From the watched thread (or any): it is alive.
    void tick();
    // Starts and stops the looks, on the thread this object lives on.
    void start();
    void stop();
    // One look; the timer's work, open to tests that drive the clock.
    void look();
    bool isStalled() const { return m_stalled; }

signals:
    // The watched thread has not ticked for ms (from the watch's thread).
    void stalled(qint64 ms);
    // It ticks again after ms without (from the watch's thread).
    void resumed(qint64 ms);

private:
    Clock &m_clock;
    std::atomic<qint64> m_lastTick;
    // The watch's own last look, and since when silence counts.
    qint64 m_lastLook = 0;
    qint64 m_countFrom = 0;
    qint64 m_stalledSince = 0;
    bool m_stalled = false;
    QTimer m_timer;
};

} // namespace Korvale
