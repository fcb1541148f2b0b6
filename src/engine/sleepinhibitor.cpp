#include "sleepinhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Korvale {

SleepInhibitor::SleepInhibitor(QObject *parent) : SleepInhibitor(QDBusConnection::systemBus(), parent) {}

SleepInhibitor::SleepInhibitor(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) {}

SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::setWanted(bool wanted)
{
    m_wanted = wanted;
    if (wanted) {
        if (!m_lock.isValid() && !m_pending)
            request();
        return;
    }
    if (m_lock.isValid()) {
        // Closing the last copy of the descriptor is what ends the lock.
        m_lock = QDBusUnixFileDescriptor();
        emit heldChanged(false);
    }
}

void SleepInhibitor::request()
{
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("没有系统总线");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Korvale") << reason() << QStringLiteral("block");
    // Policy may ask an agent nobody answers; the request then fails after a while and the
    // bells go on as before.
    m_pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 25000), this);
    connect(m_pending, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::onReply);
}

void SleepInhibitor::onReply(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    m_pending = nullptr;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (reply.isError()) {
        m_error = reply.error().message();
        return;
    }
    m_error.clear();
    // Stopped while the answer was on its way: the descriptor closes with the reply.
    if (!m_wanted || !reply.value().isValid())
        return;
    m_lock = reply.value();
    emit heldChanged(true);
}

} // namespace Korvale
