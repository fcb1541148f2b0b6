#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <atomic>

namespace Korvale {

// Tells the systemd user manager, when it started the program as a service, that the
// program is up (READY=1) and still alive (WATCHDOG=1), over the plain datagram socket
// named by $NOTIFY_SOCKET. While the bells run, only the bell engine's checks feed the
// watchdog, so a program whose bells stopped ticking is ended and started again; while
// they are stopped, a timer of the window's thread feeds it. Started any other way, the
// notifier does nothing. A watch of the bells' thread can starve it.
class WatchdogNotifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WatchdogNotifier)

public:
    explicit WatchdogNotifier(QObject *parent = nullptr);
    ~WatchdogNotifier() override;

    // $NOTIFY_SOCKET was given.
    bool isActive() const { return m_socket >= 0; }
    // The watchdog's interval meant for this process; 0 when there is none.
    int watchdogIntervalMs() const { return m_intervalMs; }
    bool isFedByChecks() const { return m_fedByChecks; }
    // While starved (the bells' thread has stopped), nothing feeds the watchdog, so the
    // service manager ends the program and starts it again. Safe from any thread.
    void setStarved(bool starved) { m_starved.store(starved); }
    bool isStarved() const { return m_starved.load(); }

public slots:
    void ready();
    // One of the bell engine's checks has run.
    void feed();
    // True while the bells run: the checks feed the watchdog, the timer no longer does.
    void setFedByChecks(bool fedByChecks);

private:
    void feedNow();
    void send(const QByteArray &message);

    int m_socket = -1;
    QByteArray m_address;
    int m_intervalMs = 0;
    bool m_fedByChecks = false;
    std::atomic<bool> m_starved = false;
    QTimer m_keepAlive;
};

} // namespace Korvale
