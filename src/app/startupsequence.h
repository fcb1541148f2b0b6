#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace Korvale {

class Clock;
class ClockTimer;

// The start-up's way through a store that another program may hold locked for seconds or
// minutes (a backup tool, sqlite3, another copy starting). While the store is busy the
// sequence waits and tries again every RetryMs; once it answers, the rest of the start-up
// runs as it would have at once. A store that is refused for good ends it.
class StartUpSequence final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StartUpSequence)

public:
    static constexpr int RetryMs = 3000;
    // How long a later try waits for the lock: the window must not stand still meanwhile.
    static constexpr int RetryBusyTimeoutMs = 100;

    enum class State {
        NotStarted,
        OpeningStore,    // the first try
        WaitingForStore, // busy: the next try is due
        Continuing,      // the store answered; the rest of the start-up runs
        Done,
        Failed, // refused for good; the start-up went no further
    };

    // What one try of the store found.
    struct Attempt
    {
        enum class Outcome { Ready, Busy, Refused };
        Outcome outcome = Outcome::Ready;
        QString message;
    };

    // openStore tries the store; proceed runs the rest of the start-up (hasWaited() tells
    // whether it comes late); refused learns why the store cannot be used.
    StartUpSequence(Clock &clock, std::function<Attempt()> openStore, std::function<void()> proceed,
                    std::function<void(const QString &message)> refused, QObject *parent = nullptr);
    ~StartUpSequence() override;

    // Runs once; later calls do nothing.
    void begin();
    State state() const { return m_state; }
    // When begin() ran: the moment the start-up was owed.
    QDateTime startedAt() const { return m_startedAt; }
    // The store was busy at least once: what fell due meanwhile was not done on time.
    bool hasWaited() const { return m_waited; }
    // Why the sequence waits (the store's own words), while it does.
    QString waitReason() const { return m_waitReason; }

signals:
    void stateChanged(State state);

private:
    void tryStore();
    void setState(State state);

    Clock &m_clock;
    std::function<Attempt()> m_openStore;
    std::function<void()> m_proceed;
    std::function<void(const QString &)> m_refused;
    std::unique_ptr<ClockTimer> m_retry;
    State m_state = State::NotStarted;
    QDateTime m_startedAt;
    QString m_waitReason;
    bool m_waited = false;
};

} // namespace Korvale
