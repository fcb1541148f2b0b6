#include "watchdognotifier.h"

#include <QtGlobal>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Korvale {

WatchdogNotifier::WatchdogNotifier(QObject *parent) : QObject(parent)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    // A name starting with @ is in the abstract namespace.
    if (path.isEmpty() || path.size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)) ||
        (path.at(0) != '/' && path.at(0) != '@'))
        return;
    m_address = path;
    // Never blocking: a full socket loses one message, it never holds up a bell.
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    // The variables may have been inherited from a parent the watchdog was meant for.
    const qint64 usec = qEnvironmentVariableIntValue("WATCHDOG_USEC");
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (usec > 0 && (pid.isEmpty() || pid.toLongLong() == ::getpid()))
        m_intervalMs = static_cast<int>(std::max<qint64>(1, usec / 1000));
    if (m_intervalMs > 0) {
        // Three messages per interval: one late or lost one does not end the program.
        m_keepAlive.setInterval(std::max(1, m_intervalMs / 3));
        connect(&m_keepAlive, &QTimer::timeout, this, &WatchdogNotifier::feedNow);
        m_keepAlive.start();
    }
}

WatchdogNotifier::~WatchdogNotifier()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void WatchdogNotifier::ready()
{
    send("READY=1");
}

void WatchdogNotifier::feed()
{
    if (m_intervalMs > 0)
        feedNow();
}

void WatchdogNotifier::feedNow()
{
    if (!m_starved.load())
        send("WATCHDOG=1");
}

void WatchdogNotifier::setFedByChecks(bool fedByChecks)
{
    m_fedByChecks = fedByChecks;
    if (m_intervalMs <= 0)
        return;
    if (fedByChecks) {
        m_keepAlive.stop();
    } else if (!m_keepAlive.isActive()) {
        m_keepAlive.start();
    }
}

void WatchdogNotifier::send(const QByteArray &message)
{
    if (m_socket < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_address.constData(), static_cast<size_t>(m_address.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_address.size() +
                                               (m_address.at(0) == '@' ? 0 : 1));
    ::sendto(m_socket, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(&address), length);
}

} // namespace Korvale
