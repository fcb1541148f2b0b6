#include "sleepwatcher.h"

#include <QDBusConnection>

namespace Korvale {

SleepWatcher::SleepWatcher(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // D-Bus delivers its signals to a slot named in text; there is no member-pointer form.
    m_watching =
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(onPrepareForSleep(bool)));
}

SleepWatcher::~SleepWatcher() = default;

void SleepWatcher::onPrepareForSleep(bool sleeping)
{
    emit sleepingChanged(sleeping);
}

} // namespace Korvale
