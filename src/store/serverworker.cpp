#include "serverworker.h"

#include "database.h"

#include <QLibrary>
#include <QSocketNotifier>
#include <QSqlDriver>
#include <QSqlQuery>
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

// A function of the driver's own libpq, which is loaded with it: no link-time dependency
// of our own.
template <typename Function> Function libpq(const char *name)
{
    return reinterpret_cast<Function>(QLibrary::resolve(QStringLiteral("pq"), 5, name));
}

// The connection's socket.
int socketOf(const void *connection)
{
    static const auto socket = libpq<int (*)(const void *)>("PQsocket");
    return connection && socket ? socket(connection) : -1;
}

// libpq's PGnotify, whose layout is part of libpq's stable interface.
struct PgNotify
{
    char *relname;
    int bePid;
    char *extra;
    PgNotify *next;
};

// Reads what arrived on the connection's socket into libpq; false when the connection broke.
bool consumeInput(void *connection)
{
    static const auto consume = libpq<int (*)(void *)>("PQconsumeInput");
    return connection && consume && consume(connection) == 1;
}

// The next notification libpq holds, which the caller frees; null when none is left.
PgNotify *nextNotification(void *connection)
{
    static const auto notifies = libpq<PgNotify *(*)(void *)>("PQnotifies");
    return connection && notifies ? notifies(connection) : nullptr;
}

void freeNotification(PgNotify *notification)
{
    static const auto freeMemory = libpq<void (*)(void *)>("PQfreemem");
    if (freeMemory)
        freeMemory(notification);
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

bool ServerLinkState::startCall(quint64 id, const std::shared_ptr<std::atomic_bool> &cancelled)
{
    // Under the same lock as cancelCall(): either the job is cancelled before it starts, or
    // the cancel finds it under way and its COMMIT is then refused.
    const std::lock_guard lock(m_callMutex);
    if (*cancelled)
        return false;
    m_callCancelled = false;
    m_call = id;
    m_lastStarted = id;
    m_givenUp = false;
    m_commitSent = false;
    return true;
}

bool ServerLinkState::endCall()
{
    const std::lock_guard lock(m_callMutex);
    m_call = 0;
    return m_givenUp;
}

bool ServerLinkState::mayCommit()
{
    // Under the same lock as giveUp(): either the link gives up first and no COMMIT goes,
    // or the COMMIT goes first and the link knows that its outcome is unknown.
    const std::lock_guard lock(m_callMutex);
    if (m_givenUp || m_callCancelled)
        return false;
    m_commitSent = true;
    return true;
}

bool ServerLinkState::cancelCall(quint64 id, std::atomic_bool &cancelled)
{
    const std::lock_guard lock(m_callMutex);
    if (id == m_call) {
        if (m_commitSent)
            return false;
        m_callCancelled = true;
        return true;
    }
    // Ended: its answer is on the way.
    if (id <= m_lastStarted)
        return false;
    // Not started: it never will.
    cancelled = true;
    return true;
}

ServerLinkState::Ending ServerLinkState::giveUp(quint64 id)
{
    const std::lock_guard lock(m_callMutex);
    if (id > m_lastStarted)
        return Ending::NotStarted;
    if (id != m_call)
        return Ending::Finished;
    m_givenUp = true;
    cutSocket();
    return m_commitSent ? Ending::CommitSent : Ending::Cut;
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
    if (!m_state->startCall(id, cancelled))
        return;
    if (!ensureOpen()) {
        const QString error = m_database->errorString();
        const bool givenUp = m_state->endCall();
        if (givenUp)
            giveUpConnection();
        emit finished(id, {}, error.isEmpty() ? ServerLink::unreachableMessage() : error, false);
        return;
    }
    m_database->clearError();
    const QVariant value = job(*m_database);
    const QString error = m_database->errorString();
    // Ended before the answer goes, so that a deadline from now on waits for the answer.
    const bool givenUp = m_state->endCall();
    // A connection the link gave up is never used again; a failure may be the
    // connection's too: the next job then starts on a new one.
    bool connected = true;
    if (givenUp) {
        giveUpConnection();
        connected = false;
    } else if (!error.isEmpty() && connectionBroken()) {
        closeDatabase();
        connected = false;
    } else if (!m_database->isOpen()) {
        // A store that opened the connection again inside the job and failed.
        stopListening();
    } else {
        takeNotifications();
    }
    emit finished(id, value, error, connected);
}

bool ServerWorker::ensureOpen()
{
    if (!m_database) {
        m_database = m_makeDatabase();
        // Also when a store reopens a lost connection from inside a job.
        m_database->setOpenHandler([this] { onOpened(); });
        m_database->setConnectedHandler([this] { onConnected(); });
        m_database->setCommitGate([state = m_state] { return state->mayCommit(); });
    }
    if (m_database->isOpen())
        return true;
    if (m_database->isRefused()) {
        // A refusal holds until it is asked again: the jobs meanwhile fail with it at once.
        if (m_refused.isValid() && m_refused.elapsed() < m_state->retryMs)
            return false;
        // Closing lets go of the refusal.
        m_database->close();
    }
    // Opening again closes the old connection first: its socket is no longer ours to cut
    // or to watch.
    forgetSocket();
    stopListening();
    const bool opened = m_database->open();
    if (m_database->isRefused())
        m_refused.start();
    else
        m_refused.invalidate();
    return opened;
}

void ServerWorker::onConnected()
{
    m_state->setSocket(socketOf(connectionHandle()));
    m_backend = {};
    QSqlQuery query(m_database->connection());
    if (query.exec(QStringLiteral("SELECT pid, extract(epoch FROM backend_start)::text FROM pg_stat_activity "
                                  "WHERE pid = pg_backend_pid()")) &&
        query.next())
        m_backend = {query.value(0).toInt(), query.value(1).toString()};
}

void ServerWorker::giveUpConnection()
{
    m_stale = m_backend;
    closeDatabase();
}

void ServerWorker::endStaleBackend()
{
    if (m_stale.pid == 0)
        return;
    QSqlQuery query(m_database->connection());
    // Ending it is all that is asked: a process that is gone already is no failure.
    query.prepare(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                 "WHERE pid = ? AND extract(epoch FROM backend_start)::text = ?"));
    query.addBindValue(m_stale.pid);
    query.addBindValue(m_stale.start);
    if (query.exec())
        m_stale = {};
}

void ServerWorker::onOpened()
{
    listen();
    endStaleBackend();
    if (const std::optional<qint64> offset = ServerLink::measureClockOffset(*m_database))
        emit clockMeasured(*offset);
    emit opened();
}

void ServerWorker::listen()
{
    stopListening();
    const int socket = socketOf(connectionHandle());
    QSqlQuery query(m_database->connection());
    if (socket >= 0 && query.exec(QStringLiteral("LISTEN ") + ServerLink::channel())) {
        m_listener = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(m_listener, &QSocketNotifier::activated, this, &ServerWorker::readSocket);
    }
    m_watch->start();
}

void ServerWorker::stopListening()
{
    delete std::exchange(m_listener, nullptr);
}

void ServerWorker::readSocket()
{
    void *connection = const_cast<void *>(connectionHandle());
    // A connection given up is not read: a socket nobody reads would wake this thread
    // without end.
    if (!connection) {
        stopListening();
        return;
    }
    if (consumeInput(connection)) {
        takeNotifications();
        return;
    }
    // The server ended the connection, and libpq closed its socket while reading: nothing
    // may watch that number from now on, which the next file opened may get.
    takeNotifications();
    closeDatabase();
    emit disconnected();
}

void ServerWorker::takeNotifications()
{
    void *connection = m_listener ? const_cast<void *>(connectionHandle()) : nullptr;
    if (!connection)
        return;
    while (PgNotify *notification = nextNotification(connection)) {
        // This connection's own changes are known here already.
        const bool own = notification->bePid == m_backend.pid;
        const QString payload = QString::fromUtf8(notification->extra);
        freeNotification(notification);
        if (!own)
            emit notified(payload);
    }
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
    stopListening();
    forgetSocket();
    if (m_database)
        m_database->close();
}

void ServerWorker::checkConnection()
{
    // The socket is read whenever something arrives; a connection the server ended is
    // then marked broken, which costs nothing to look at.
    if (!m_database || !connectionBroken())
        return;
    closeDatabase();
    emit disconnected();
}

} // namespace Korvale
