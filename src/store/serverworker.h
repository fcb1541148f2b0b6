#pragma once

#include "serverlink.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <sys/types.h>

class QTimer;

namespace Korvale {

// What a link and its worker share across the two threads.
struct ServerLinkState
{
    // Set once the link is going: the worker starts no call after it.
    std::atomic_bool closing = false;
    // The worker is inside a call to the server.
    std::atomic_bool busy = false;
    // The connection's socket while it is open, so that the link can cut off a call
    // stuck on it; -1 otherwise.
    void setSocket(int descriptor);
    // Ends whatever waits on the socket: the call returns at once with an error.
    void cutSocket();

private:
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
    void notified(const QString &payload);
    void clockMeasured(qint64 milliseconds);

private:
    bool ensureOpen();
    // After every open, also one a store makes inside a job.
    void onOpened();
    void listen();
    // libpq's connection under the driver; null for another driver.
    const void *connectionHandle() const;
    bool connectionBroken() const;
    void forgetSocket();
    void closeDatabase();
    void checkConnection();

    ServerLink::DatabaseFactory m_makeDatabase;
    std::shared_ptr<ServerLinkState> m_state;
    std::unique_ptr<Database> m_database;
    // Looks now and then whether an idle connection was ended by the server.
    QTimer *m_watch = nullptr;
};

} // namespace Korvale
