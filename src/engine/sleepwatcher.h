#pragma once

#include <QObject>

namespace Korvale {

// Tells when the machine is about to sleep and when it has woken, from logind's
// PrepareForSleep signal on the system bus. Where there is no system bus or no logind it
// stays silent; the engine's own clock comparison still notices a sleep.
class SleepWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SleepWatcher)

public:
    explicit SleepWatcher(QObject *parent = nullptr);
    ~SleepWatcher() override;

    // True when the signal could be subscribed to.
    bool isWatching() const { return m_watching; }

signals:
    void sleepingChanged(bool sleeping);

private slots:
    // Called by D-Bus by name: logind's PrepareForSleep(b).
    void onPrepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};

} // namespace Korvale
