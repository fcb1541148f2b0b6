#pragma once

#include <QDBusConnection>
#include <QDBusServer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace Korvale::Test {

// A D-Bus daemon of the test's own, standing in for the system or the session bus:
// services that the machine may or may not run (logind, timedated, the user manager) are
// played on it by the test.
class PrivateBus
{
public:
    PrivateBus()
    {
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(30000))
            return;
        // The address is the first line the daemon prints.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(30000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(30000);
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    // A new connection to the bus; each side of a test gets its own.
    QDBusConnection connect(const QString &name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

    // Plays a service: object answers at path under the well-known name service, on a
    // connection of its own named after the service.
    bool offer(const QString &service, const QString &path, QObject *object,
               QDBusConnection::RegisterOptions options)
    {
        QDBusConnection connection = connect(service);
        return connection.registerObject(path, object, options) && connection.registerService(service);
    }
    // Takes the name away again: the service is not running.
    void withdraw(const QString &service) { connect(service).unregisterService(service); }

    // A connection to a bus that is not there: a machine without one. Closed by name.
    static QDBusConnection noBus(const QString &name)
    {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// A service on a socket of its own, without a bus between (the user manager's private
// socket): object answers at path on every connection a client makes.
class PrivatePeer
{
public:
    PrivatePeer(const QString &socketPath, const QString &path, QObject *object,
                QDBusConnection::RegisterOptions options)
        : m_server(std::make_unique<QDBusServer>(QStringLiteral("unix:path=") + socketPath))
    {
        QObject::connect(m_server.get(), &QDBusServer::newConnection, m_server.get(),
                         [this, path, object, options](const QDBusConnection &connection) {
                             QDBusConnection served(connection);
                             if (served.registerObject(path, object, options))
                                 m_names << served.name();
                         });
    }
    ~PrivatePeer()
    {
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromPeer(name);
    }
    PrivatePeer(const PrivatePeer &) = delete;
    PrivatePeer &operator=(const PrivatePeer &) = delete;

    bool isValid() const { return m_server->isConnected(); }
    // Clients whose calls the object now answers.
    qsizetype servedCount() const { return m_names.size(); }

private:
    std::unique_ptr<QDBusServer> m_server;
    QStringList m_names;
};

} // namespace Korvale::Test
