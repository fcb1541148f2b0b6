/*
 * Asks timedated over the D-Bus system bus, asynchronously, for all its properties, at once and
 * then every IntervalMs, and turns its NTP state into a message. check() does nothing while a call
 * is outstanding, so at most one reply is awaited. onReply() clears that pending call and emits
 * unsynchronisedChanged only when the message differs from the last one. An error reply, or one
 * without NTPSynchronized, gives an empty message.
 */
#include "clocksyncwatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace Korvale {

ClockSyncWatcher::ClockSyncWatcher(QObject *parent) : ClockSyncWatcher(QDBusConnection::systemBus(), parent)
{
}

ClockSyncWatcher::ClockSyncWatcher(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ClockSyncWatcher::check);
}

ClockSyncWatcher::~ClockSyncWatcher() = default;

QString ClockSyncWatcher::reason(bool canNtp, bool ntp, bool synchronised)
{
    if (synchronised)
        return {};
    const QString head = QStringLiteral("本机时钟未与网络时间同步，铃声可能不准：");
    // The checks run in order: a missing service is reported before NTP being off, and NTP being
    // off before NTP being on but not yet synchronised.
    if (!canNtp)
        return head + QStringLiteral("本机没有网络校时服务。");
    if (!ntp)
        return head + QStringLiteral("网络校时未开启。");
    return head + QStringLiteral("网络校时已开启，但尚未校准（网络或时间服务器不通）。");
}

void ClockSyncWatcher::start()
{
    check();
    m_timer.start();
}

void ClockSyncWatcher::check()
{
    // Skipping while a reply is outstanding keeps a slow timedated from piling up calls, one per
    // timer tick.
    if (m_pending || !m_bus.isConnected())
        return;
    // timedated is started by the bus on demand and leaves again when idle.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QStringLiteral("org.freedesktop.timedate1");
    // The call gives up after 10000 ms; an error reply then reaches onReply like any other.
    m_pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(m_pending, &QDBusPendingCallWatcher::finished, this, &ClockSyncWatcher::onReply);
}

void ClockSyncWatcher::onReply(QDBusPendingCallWatcher *watcher)
{
    // The watcher is the sender of the signal being handled, so it is deleted later, not here.
    watcher->deleteLater();
    m_pending = nullptr;
    const QDBusPendingReply<QVariantMap> reply = *watcher;
    QString now;
    if (!reply.isError()) {
        const QVariantMap properties = reply.value();
        // A timedated too old to know NTPSynchronized tells nothing.
        if (properties.contains(QStringLiteral("NTPSynchronized")))
            now = reason(properties.value(QStringLiteral("CanNTP"), true).toBool(),
                         properties.value(QStringLiteral("NTP"), true).toBool(),
                         properties.value(QStringLiteral("NTPSynchronized")).toBool());
    }
    // m_reason starts empty, so a synchronised clock, or an unknown state, at the first reply
    // emits nothing.
    if (now == m_reason)
        return;
    m_reason = now;
    emit unsynchronisedChanged(m_reason);
}

} // namespace Korvale
