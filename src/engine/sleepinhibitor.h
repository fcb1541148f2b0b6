#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace Korvale {

// Keeps the machine awake while the bells run: a logind inhibitor lock of the kind
// "sleep" in the mode "block", held for as long as its descriptor stays open. A bell
// machine that sleeps rings nothing, and "delay" would only postpone the sleep by a few
// seconds. Where the session may not inhibit (no system bus, no logind, refused by
// policy) nothing changes: the sleep is still noticed and its bells recorded as missed.
class SleepInhibitor final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SleepInhibitor)

public:
    static QString reason() { return QStringLiteral("铃声运行中"); }

    explicit SleepInhibitor(QObject *parent = nullptr);
    // The bus logind is asked on; tests give a private one.
    explicit SleepInhibitor(const QDBusConnection &bus, QObject *parent = nullptr);
    ~SleepInhibitor() override;

    // True while the lock is held.
    bool isHeld() const { return m_lock.isValid(); }
    // Why the last request was refused; empty when it was not.
    QString errorString() const { return m_error; }

public slots:
    // Asks for the lock, or lets it go; the answer comes later and never blocks.
    void setWanted(bool wanted);

signals:
    void heldChanged(bool held);

private:
    void request();
    void onReply(QDBusPendingCallWatcher *watcher);

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_lock;
    QDBusPendingCallWatcher *m_pending = nullptr;
    bool m_wanted = false;
    QString m_error;
};

} // namespace Korvale
