#pragma once

#include "serverlink.h"

#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace Korvale {

// What a link and its worker share across the two threads.
struct ServerLinkState
{
    // Set once the link is going: the worker starts no call after it.
    std::atomic_bool closing = false;
    // The worker is inside a call to the server.
    std::atomic_bool busy = false;
    // How long a server that refused this PC is left before it is asked again.
    std::atomic_int retryMs = ServerLink::DefaultClockInterval;
    // The connection's socket while it is open, so that the link can cut off a call
    // stuck on it; -1 otherwise.
    void setSocket(int descriptor);
    // Ends whatever waits on the socket: the call returns at once with an error.
    void cutSocket();

    // The worker starts the call of job id, unless it was cancelled meanwhile; endCall()
    // says whether the link gave it up.
    bool startCall(quint64 id, const std::shared_ptr<std::atomic_bool> &cancelled);
    bool endCall();
    // The worker, just before it sends COMMIT: false once the link has given the call up or
    // it was cancelled, and the transaction then ends without it.
    bool mayCommit();
    // The link cancels job id (sets cancelled): false when too late, since its COMMIT went
    // out or it has ended.
    bool cancelCall(quint64 id, std::atomic_bool &cancelled);
    enum class Ending { NotStarted, Finished, Cut, CommitSent };
    // The link, at job id's deadline. A call under way is cut off, so that the worker
    // returns at once and the next job opens a new connection; unless the COMMIT went out
    // already, nothing of it commits, since the server rolls back a transaction whose
    // connection is gone.
    Ending giveUp(quint64 id);

private:
    std::mutex m_callMutex;
    quint64 m_call = 0;
    quint64 m_lastStarted = 0;
    bool m_givenUp = false;
    bool m_commitSent = false;
    // The call under way was cancelled: it must not commit.
    bool m_callCancelled = false;

    std::mutex m_socketMutex;
    int m_socket = -1;
    // Tells the socket from a file that later got its number.
    ino_t m_socketInode = 0;
};

// The link's half on the worker thread: owns the server's Database, opens it when a job
// needs it, listens on the channel and notices a connection that breaks while idle.
class ServerWorker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerWorker)

public:
    static constexpr int WatchInterval = 1000;

    ServerWorker(ServerLink::DatabaseFactory makeDatabase, std::shared_ptr<ServerLinkState> state);
    ~ServerWorker() override;

    void execute(quint64 id, const ServerLink::Job &job, const std::shared_ptr<std::atomic_bool> &cancelled);

signals:
    // connected: the connection is open and answering after the job.
    void finished(quint64 id, const QVariant &value, const QString &error, bool connected);
    void disconnected();
    // A new connection is open and listening.
    void opened();
    void notified(const QString &payload);
    void clockMeasured(qint64 milliseconds);

private:
    bool ensureOpen();
    // After every open, also one a store makes inside a job.
    void onOpened();
    // Listens on the channel through a socket notifier of this worker's own, which goes
    // before the connection's socket does: QtSql's own notifier stays on a socket that
    // libpq closed when the server ended the connection.
    void listen();
    void stopListening();
    // Reads what arrived on the socket: notifications, or the end of the connection.
    void readSocket();
    // Hands on the notifications libpq holds, also those that came during a job.
    void takeNotifications();
    // libpq's connection under the driver; null for another driver.
    const void *connectionHandle() const;
    bool connectionBroken() const;
    void forgetSocket();
    void closeDatabase();
    void checkConnection();
    // Right after connecting, before anything is sent: the socket to cut, and which server
    // process this connection is.
    void onConnected();
    // Ends, from the new connection, the server process of a connection the link gave up,
    // once it runs again: matched by its process id and its start, never the id alone,
    // which the server may have given to another process since.
    void endStaleBackend();
    // The link gave up the call on this connection: it is closed and its process ended
    // once the next connection is open.
    void giveUpConnection();

    ServerLink::DatabaseFactory m_makeDatabase;
    std::shared_ptr<ServerLinkState> m_state;
    std::unique_ptr<Database> m_database;
    // The server process of the open connection, and of one given up: its id and its start.
    struct Backend
    {
        int pid = 0;
        QString start;
    };
    Backend m_backend;
    Backend m_stale;
    // Looks now and then whether an idle connection was ended by the server.
    QTimer *m_watch = nullptr;
    // Watches the open connection's socket while it listens; null otherwise.
    QSocketNotifier *m_listener = nullptr;
    // Since the server last refused this PC; invalid while it has not.
    QElapsedTimer m_refused;
};

} // namespace Korvale
