#include "serverworker.h"

#include "database.h"

#include <QSocketNotifier>
#include <QSqlDriver>
#include <QSqlQuery>
#include <sys/socket.h>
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

} // namespace

void ServerLinkState::cutSocket()
{
    const std::lock_guard lock(socketMutex);
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

ServerWorker::ServerWorker(ServerLink::DatabaseFactory makeDatabase, std::shared_ptr<ServerLinkState> state)
    : m_makeDatabase(std::move(makeDatabase)), m_state(std::move(state))
{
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
    if (!error.isEmpty() && (!m_database->isOpen() || !answers())) {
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
    if (!driver || !driver->subscribeToNotification(ServerLink::channel()))
        return;
    connect(driver, &QSqlDriver::notification, this,
            [this](const QString &, QSqlDriver::NotificationSource source, const QVariant &payload) {
                if (source != QSqlDriver::SelfSource)
                    emit notified(payload.toString());
            });
    // The driver watches the connection's socket for notifications; the same socket
    // tells when the server has closed the connection.
    if (auto *notifier = driver->findChild<QSocketNotifier *>()) {
        {
            const std::lock_guard lock(m_state->socketMutex);
            m_state->socket = static_cast<int>(notifier->socket());
        }
        connect(notifier, &QSocketNotifier::activated, this, &ServerWorker::onSocketActivity);
    }
}

bool ServerWorker::answers()
{
    QSqlQuery query(m_database->connection());
    return query.exec(QStringLiteral("SELECT 1"));
}

void ServerWorker::forgetSocket()
{
    const std::lock_guard lock(m_state->socketMutex);
    m_state->socket = -1;
}

void ServerWorker::closeDatabase()
{
    forgetSocket();
    if (m_database)
        m_database->close();
}

void ServerWorker::onSocketActivity()
{
    // A closed connection keeps its socket readable: checked once, after the driver has
    // taken in what arrived.
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QMetaObject::invokeMethod(this, &ServerWorker::checkConnection, Qt::QueuedConnection);
}

void ServerWorker::checkConnection()
{
    m_checkQueued = false;
    if (!m_database || !m_database->isOpen())
        return;
    const CallScope call(*m_state);
    if (!call.allowed() || answers())
        return;
    closeDatabase();
    emit disconnected();
}

} // namespace Korvale
