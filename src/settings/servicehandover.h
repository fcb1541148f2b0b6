#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

class QDBusPendingCallWatcher;

namespace Korvale {

// Sessions that never reach the graphical-session target (openbox, XFCE) start the
// program from the autostart entry, and nothing starts it again after a crash. A start
// from the entry therefore hands itself to the user service when one is installed: it
// gives the user manager the display it was started on, asks it to start the service,
// and ends once the service has said it is up. Should anything fail, or the manager not
// answer in time, this copy runs the bells itself, as it would without a service: a bell
// is never lost to the hand-over. It happens before the single-instance lock is taken, so
// the service's copy finds the lock free; should both end up starting, the lock leaves
// one of them.
class ServiceHandOver final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceHandOver)

public:
    // The autostart entry starts the program with it.
    static QString startArgument() { return QStringLiteral("--autostart"); }
    // How long the service has to say it is up: a bell due at login waits no longer.
    static constexpr int TimeLimitMs = 15000;

    // Started from the autostart entry on a display, not by the service manager itself,
    // with the service installed and a user manager in the session.
    static bool wanted(const QStringList &arguments, const QProcessEnvironment &environment,
                       bool serviceInstalled);
    // NAME=value of each variable set here that the service needs to reach the same
    // display and session bus.
    static QStringList displayEnvironment(const QProcessEnvironment &environment);
    // The manager's own socket, as `systemctl --user` uses it: there whatever session bus
    // the desktop started, or none.
    static QDBusConnection connectToUserManager(const QProcessEnvironment &environment);

    // unit: the service's file name.
    ServiceHandOver(const QDBusConnection &manager, const QStringList &environment, const QString &unit,
                    int timeLimitMs = TimeLimitMs, QObject *parent = nullptr);
    ~ServiceHandOver() override;

    // finished() follows once; at once, within this call, when no manager can be asked.
    void start();

signals:
    // handedOver: the service has started and runs the bells; false: this copy must.
    void finished(bool handedOver);

private slots:
    // The manager's signal; a string-based slot, as QtDBus connects no other way.
    void onJobRemoved(const QDBusMessage &signal);

private:
    void call(const QString &method, const QVariantList &arguments,
              void (ServiceHandOver::*next)(QDBusPendingCallWatcher *));
    void afterSubscribe(QDBusPendingCallWatcher *watcher);
    void afterEnvironment(QDBusPendingCallWatcher *watcher);
    void afterStart(QDBusPendingCallWatcher *watcher);
    void finish(bool handedOver);

    QDBusConnection m_manager;
    QStringList m_environment;
    QString m_unit;
    // Who sends the manager's signals: nobody on its own socket, which is no bus.
    QString m_sender;
    QTimer m_timeLimit;
    QString m_job;
    // Jobs that ended before the manager's answer named ours, with their results.
    QHash<QString, QString> m_ended;
    bool m_finished = false;
};

} // namespace Korvale
