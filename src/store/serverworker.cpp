#include "serverworker.h"

#include "database.h"

#include <QLibrary>
#include <QSqlDriver>
#include <QTimer>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utility>

namespace Korvale {

namespace {

// Marks the worker busy for one call, unless the link is already going. Busy is set
// before closing is read, and the link sets closing before it reads busy, so one of the
// two always sees the other.
class CallScope final
{
    Q_DISABLE_COPY_MOVE(CallScope)

public:
    explicit CallScope(ServerLinkState &state) : m_state(state)
    {
        m_state.busy = true;
        m_allowed = !m_state.closing;
    }
    ~CallScope() { m_state.busy = false; }
    bool allowed() const { return m_allowed; }

private:
    ServerLinkState &m_state;
    bool m_allowed = false;
};

// The connection's socket, read through the driver's own libpq, which is loaded with it:
// no link-time dependency of our own.
int socketOf(const void *connection)
{
    using Socket = int (*)(const void *);
    static const auto socket =
        reinterpret_cast<Socket>(QLibrary::resolve(QStringLiteral("pq"), 5, "PQsocket"));
    return connection && socket ? socket(connection) : -1;
}

} // namespace

void ServerLinkState::setSocket(int descriptor)
{
    const std::lock_guard lock(m_socketMutex);
    struct stat status
    {
    };
    m_socket = descriptor >= 0 && ::fstat(descriptor, &status) == 0 ? descriptor : -1;
    m_socketInode = m_socket >= 0 ? status.st_ino : 0;
}

void ServerLinkState::cutSocket()
{
    const std::lock_guard lock(m_socketMutex);
    struct stat status
    {
    };
    // libpq closes the socket of a connection it finds broken; its number may since be
    // another file's, which is left alone.
    if (m_socket >= 0 && ::fstat(m_socket, &status) == 0 && status.st_ino == m_socketInode)
        ::shutdown(m_socket, SHUT_RDWR);
}

ServerWorker::ServerWorker(ServerLink::DatabaseFactory makeDatabase, std::shared_ptr<ServerLinkState> state)
    : m_makeDatabase(std::move(makeDatabase)), m_state(std::move(state)), m_watch(new QTimer(this))
{
    m_watch->setInterval(WatchInterval);
    connect(m_watch, &QTimer::timeout, this, &ServerWorker::checkConnection);
}

ServerWorker::~ServerWorker()
{
    closeDatabase();
}

void ServerWorker::execute(quint64 id, const ServerLink::Job &job,
                           const std::shared_ptr<std::atomic_bool> &cancelled)
{
    // A job failed at its deadline while it waited behind a stuck one is not run late.
    if (*cancelled)
        return;
    const CallScope call(*m_state);
    if (!call.allowed())
        return;
    if (!ensureOpen()) {
        const QString error = m_database->errorString();
        emit finished(id, {}, error.isEmpty() ? ServerLink::unreachableMessage() : error, false);
        return;
    }
    m_database->clearError();
    const QVariant value = job(*m_database);
    const QString error = m_database->errorString();
    // A failure may be the connection's: the next job then starts on a new one.
    bool connected = true;
    if (!error.isEmpty() && connectionBroken()) {
        closeDatabase();
        connected = false;
    }
    emit finished(id, value, error, connected);
}

bool ServerWorker::ensureOpen()
{
    if (!m_database) {
        m_database = m_makeDatabase();
        // Also when a store reopens a lost connection from inside a job.
        m_database->setOpenHandler([this] { onOpened(); });
    }
    if (m_database->isOpen())
        return true;
    // Opening again closes the old connection first: its socket is no longer ours to cut.
    forgetSocket();
    return m_database->open();
}

void ServerWorker::onOpened()
{
    listen();
    if (const std::optional<qint64> offset = ServerLink::measureClockOffset(*m_database))
        emit clockMeasured(*offset);
}

void ServerWorker::listen()
{
    QSqlDriver *driver = m_database->connection().driver();
    if (driver && driver->subscribeToNotification(ServerLink::channel())) {
        connect(driver, &QSqlDriver::notification, this,
                [this](const QString &, QSqlDriver::NotificationSource source, const QVariant &payload) {
                    if (source != QSqlDriver::SelfSource)
                        emit notified(payload.toString());
                });
    }
    m_state->setSocket(socketOf(connectionHandle()));
    m_watch->start();
}

const void *ServerWorker::connectionHandle() const
{
    if (!m_database || !m_database->isOpen())
        return nullptr;
    QSqlDriver *driver = m_database->connection().driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    // PGconn is a typedef of struct pg_conn; the driver names it either way.
    if (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0)
        return nullptr;
    return *static_cast<void *const *>(handle.constData());
}

bool ServerWorker::connectionBroken() const
{
    // The driver asks libpq for the connection's state, without a round trip.
    return !m_database->isOpen();
}

void ServerWorker::forgetSocket()
{
    m_state->setSocket(-1);
}

void ServerWorker::closeDatabase()
{
    m_watch->stop();
    forgetSocket();
    if (m_database)
        m_database->close();
}

void ServerWorker::checkConnection()
{
    // The driver reads the socket whenever something arrives; a connection the server
    // ended is then marked broken, which costs nothing to look at.
    if (!m_database || !connectionBroken())
        return;
    closeDatabase();
    emit disconnected();
}

} // namespace Korvale
