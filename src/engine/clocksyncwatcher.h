#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

class QDBusPendingCallWatcher;

namespace Korvale {

// Asks systemd-timedated now and then whether the system clock is synchronised with
// network time: without a shared server nothing else tells that the bells may drift.
// Where timedated cannot be asked (no system bus, not installed) nothing is reported.
class ClockSyncWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClockSyncWatcher)

public:
    // How often the clock's state is asked again.
    static constexpr int IntervalMs = 120000;

    explicit ClockSyncWatcher(QObject *parent = nullptr);
    // The bus timedated is asked on; tests give a private one.
    explicit ClockSyncWatcher(const QDBusConnection &bus, QObject *parent = nullptr);
    ~ClockSyncWatcher() override;

    // The properties of org.freedesktop.timedate1 in words; empty when the clock is synchronised.
    static QString reason(bool canNtp, bool ntp, bool synchronised);
    // An answer is awaited.
    bool isChecking() const { return m_pending != nullptr; }

public slots:
    // Asks at once, then every IntervalMs.
    void start();
    void check();

signals:
    // reason is empty while the clock is synchronised or nothing is known.
    void unsynchronisedChanged(const QString &reason);

private:
    void onReply(QDBusPendingCallWatcher *watcher);

    QDBusConnection m_bus;
    QTimer m_timer;
    QDBusPendingCallWatcher *m_pending = nullptr;
    QString m_reason;
};

} // namespace Korvale
