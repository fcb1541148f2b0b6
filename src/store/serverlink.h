#pragma once

#include "serverconfig.h"
#include "storeerror.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace Korvale {

class Database;
class ServerWorker;
struct ServerLinkState;

// The way to the shared store on a PostgreSQL server. The server's Database lives on a
// worker thread of its own, so that a slow, stopped or unreachable server never holds the
// window's thread: jobs run there one after another and each result comes back to the
// thread of the job's context by a queued call.
//
// Every job has a deadline, kept by a timer on the link's thread. A job past it fails with
// "服务器无响应。", and the link cuts its connection, so that the call returns at once, the
// server rolls back whatever the job had not committed, and the next job works on a new
// connection: a job that failed never commits later. Only a job whose COMMIT went out
// without an answer fails with unknownOutcomeMessage(): its change may be on the server.
// The jobs queued behind it fail with it, and every new job at once until the cut call
// returns: nothing piles up behind a dead link. A connection found broken is opened again
// by the next job, and connected() says so: whatever was announced while there was no
// connection was never heard, so what this PC follows must be read again. Notifications
// on the channel korvale from other
// connections arrive as notified(); the link's own are left out, since this PC knows what
// it changed itself.
class ServerLink final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerLink)

public:
    using Job = std::function<QVariant(Database &)>;
    // errorString is empty after a success; otherwise a short Chinese message.
    using Done = std::function<void(const QVariant &result, const QString &errorString)>;
    using DatabaseFactory = std::function<std::unique_ptr<Database>()>;

    static constexpr int DefaultDeadline = 8000;
    static constexpr int DefaultClockInterval = 60000;
    static QString noAnswerMessage() { return storeErrorText(StoreError(StoreError::Kind::NoResponse)); }
    // A COMMIT went out and no answer came: the change may or may not be on the server.
    static QString unknownOutcomeMessage()
    {
        return QStringLiteral("结果未知：已发出保存，服务器没有回答是否完成。连接恢复后将重新读取核实。");
    }
    static QString unreachableMessage()
    {
        return storeErrorText(StoreError(StoreError::Kind::CannotConnect));
    }
    static QString droppedMessage() { return QStringLiteral("与服务器的连接已断开。"); }
    static QString channel() { return QStringLiteral("korvale"); }

    // Starts connecting at once.
    explicit ServerLink(const ServerConfig &config, QObject *parent = nullptr);
    // The worker makes its database with makeDatabase, on its own thread.
    explicit ServerLink(DatabaseFactory makeDatabase, QObject *parent = nullptr);
    // Never waits for a call under way: one that is stuck is cut off, and the worker
    // finishes on its own.
    ~ServerLink() override;

    // Queues job; done(result, errorString) is called later on context's thread, never
    // from within run(), and not at all once context is gone. errorString is what the
    // job's store calls left in the Database. Called on the link's own thread. Gives the
    // job's key for cancel(); 0 when it failed at once.
    quint64 run(Job job, QObject *context, Done done);
    // True when job id was kept from committing: it had not started, or had sent no COMMIT
    // yet and now never does; its done is then never called. False when too late (a
    // COMMIT went out, or it has ended): done comes as usual.
    bool cancel(quint64 id);
    // Job id waits for its turn or runs, and its answer has not come yet.
    bool isPending(quint64 id) const { return m_pending.contains(id); }

    // Applies to jobs queued from now on.
    void setDeadline(int milliseconds) { m_deadline = milliseconds; }
    int deadline() const { return m_deadline; }
    // The clock is read at this interval, and a server that refused this PC (its database
    // from a newer program, its tables not as expected) is asked again no sooner: the
    // cause may be mended there while this PC runs.
    void setClockInterval(int milliseconds);
    int clockInterval() const;

    // Connected and answering as far as the last call showed.
    bool isAvailable() const { return m_available; }
    // The server could not be used: since the last call that found it so, until one finds
    // it usable again; connecting anew at start-up is no absence.
    bool isAway() const { return !m_awayReason.isEmpty(); }
    // Why, in a short Chinese text; empty while it is not away.
    QString awayReason() const { return m_awayReason; }
    // A call is past its deadline and has not returned yet.
    bool isStuck() const { return m_stuck; }
    // The server's clock minus this PC's, in milliseconds, as last read.
    std::optional<qint64> lastClockOffset() const { return m_clockOffset; }

    // For a job: reads clock_timestamp() and gives the server's clock minus the local one,
    // the round trip's half taken off; nullopt when the server does not answer it.
    static std::optional<qint64> measureClockOffset(Database &database);

signals:
    void availableChanged(bool available);
    // The server became unusable, or gave another reason while it stays so (reason), or is
    // usable again (reason empty).
    void awayChanged(const QString &reason);
    // A connection was opened, the first one or a new one after a loss: changes announced
    // while there was none were missed.
    void connected();
    void notified(const QString &payload);
    void clockOffset(qint64 milliseconds);

private:
    struct Pending
    {
        QPointer<QObject> context;
        Done done;
        QTimer *timer = nullptr;
        std::shared_ptr<std::atomic_bool> cancelled;
    };

    void onFinished(quint64 id, const QVariant &value, const QString &error, bool connected);
    void onDeadline(quint64 id);
    void onClockMeasured(qint64 milliseconds);
    void readClock();
    void setAvailable(bool available);
    void setAway(const QString &reason);
    void onDisconnected();
    static void deliver(QObject *context, const Done &done, const QVariant &value, const QString &error);

    std::shared_ptr<ServerLinkState> m_state;
    std::unique_ptr<QThread> m_thread;
    ServerWorker *m_worker = nullptr;
    QTimer *m_clockTimer = nullptr;
    std::map<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
    int m_deadline = DefaultDeadline;
    bool m_available = false;
    bool m_stuck = false;
    QString m_awayReason;
    std::optional<qint64> m_clockOffset;
};

} // namespace Korvale
