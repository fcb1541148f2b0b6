#pragma once

#include "database.h"
#include "serverlink.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace Korvale {

// Where a piece of store work runs. A connection belongs to the thread that opened it, so
// the place names the thread and the connection together.
class StorePlace final
{
public:
    enum class Kind {
        Inline,     // quick work on this PC's file, on the caller's thread, over its connection
        FileWorker, // long work on the file, on a thread of its own with a connection opened there
        Server,     // the shared server, on the link's worker, under the link's deadline
    };
    // Off the window, work may wait longer than the window's own for a file another program
    // holds locked for a moment.
    static constexpr int LockWaitMs = 10000;

    static StorePlace inlineOn(Database &file) { return StorePlace(Kind::Inline, &file, {}, 0, nullptr); }
    static StorePlace fileWorker(const QString &filePath, int busyTimeout = LockWaitMs)
    {
        return StorePlace(Kind::FileWorker, nullptr, filePath, busyTimeout, nullptr);
    }
    static StorePlace server(ServerLink &link) { return StorePlace(Kind::Server, nullptr, {}, 0, &link); }

    Kind kind() const { return m_kind; }
    Database *file() const { return m_file; }
    QString filePath() const { return m_filePath; }
    int busyTimeout() const { return m_busyTimeout; }
    ServerLink *link() const { return m_link; }
    // Whether the store answered as far as the last call showed: a file always does.
    bool isReachable() const { return m_kind != Kind::Server || (m_link && m_link->isAvailable()); }

private:
    StorePlace(Kind kind, Database *file, QString filePath, int busyTimeout, ServerLink *link)
        : m_kind(kind), m_file(file), m_filePath(std::move(filePath)), m_busyTimeout(busyTimeout),
          m_link(link)
    {
    }

    Kind m_kind;
    Database *m_file = nullptr;
    QString m_filePath;
    int m_busyTimeout = 0;
    QPointer<ServerLink> m_link;
};

// What a piece of store work answered, on the receiver's thread.
template <typename T> struct StoreAnswer
{
    // What the work returned; nullopt when it failed, did not run, or its answer never came.
    std::optional<T> value;
    // The store's short Chinese message after the work, or why the way to it failed; empty
    // after a success.
    QString error;
    // The store could not be reached: the file would not open, the server is away or did
    // not answer in time. This PC's own copy may answer a read instead.
    bool away = false;

    bool ok() const { return value.has_value() && error.isEmpty(); }
};

// Shared by a worker's work and whoever may cancel it, across the two threads.
class StoreTaskState final
{
public:
    // The worker, before the work: false once it was cancelled, and then it never runs.
    bool begin()
    {
        const std::lock_guard lock(m_mutex);
        return !m_cancelled;
    }
    // The work's connection, just before each COMMIT: false once cancelled, and the
    // transaction then ends without it.
    bool mayCommit()
    {
        const std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return false;
        m_commitSent = true;
        return true;
    }
    void end()
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    // True while nothing committed and the work has not ended: nothing of it ever commits.
    bool cancel()
    {
        const std::lock_guard lock(m_mutex);
        if (m_commitSent || m_ended)
            return false;
        m_cancelled = true;
        return true;
    }
    bool isCancelled() const
    {
        const std::lock_guard lock(m_mutex);
        return m_cancelled;
    }
    // On the receiver's thread: the answer was handed over, or dropped.
    void settle() { m_settled = true; }
    bool isSettled() const { return m_settled; }

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    bool m_commitSent = false;
    bool m_ended = false;
    std::atomic_bool m_settled = false;
};

// One piece of store work under way; copies share it. Used on the receiver's thread.
class StoreTask final
{
public:
    // Nothing under way: work that ran inline, or did not start.
    StoreTask() = default;
    explicit StoreTask(std::shared_ptr<StoreTaskState> state) : m_state(std::move(state)) {}
    StoreTask(ServerLink &link, quint64 id) : m_link(&link), m_id(id) {}

    // True: nothing of the work has committed and nothing ever will, and its done is never
    // called. False: too late, a COMMIT went out or the work has ended, and done comes
    // with its answer as usual.
    bool cancel()
    {
        if (m_state)
            return m_state->cancel();
        return m_link && m_link->cancel(m_id);
    }
    // No answer is on its way any more: it was handed over, dropped with its receiver or
    // cancelled. On the server: the link holds no call for it any more (an answer may still
    // be queued to the receiver).
    bool isSettled() const
    {
        if (m_state)
            return m_state->isSettled();
        return !m_link || !m_link->isPending(m_id);
    }

private:
    std::shared_ptr<StoreTaskState> m_state;
    QPointer<ServerLink> m_link;
    quint64 m_id = 0;
};

// The one way to run work on a store. The work, work(Database &) -> std::optional<T>
// (nullopt on a failure the database's errorString() tells), runs where place says; then
// done(StoreAnswer<T>) runs on receiver's thread, and not at all once receiver is gone.
// Inline work is answered before run() returns. Every change the work makes goes through
// Database::inTransaction(), so a cancelled piece never commits.
class StoreWork final
{
public:
    template <typename Work, typename Done>
    static StoreTask run(const StorePlace &place, QObject *receiver, Work work, Done done)
    {
        using Returned = std::invoke_result_t<Work &, Database &>;
        using T = typename Returned::value_type;
        static_assert(std::is_same_v<Returned, std::optional<T>>, "store work returns a std::optional");
        switch (place.kind()) {
        case StorePlace::Kind::Inline:
            return runInline<T>(*place.file(), receiver, std::move(work), std::move(done));
        case StorePlace::Kind::FileWorker:
            return runOnFileWorker<T>(place, receiver, std::move(work), std::move(done));
        case StorePlace::Kind::Server:
            break;
        }
        if (!place.link()) {
            StoreAnswer<T> answer;
            answer.error = ServerLink::unreachableMessage();
            answer.away = true;
            QMetaObject::invokeMethod(
                receiver, [done = std::move(done), answer]() mutable { done(std::move(answer)); },
                Qt::QueuedConnection);
            return {};
        }
        return runOnServer<T>(*place.link(), receiver, std::move(work), std::move(done));
    }

private:
    template <typename T, typename Work, typename Done>
    static StoreTask runInline(Database &file, QObject *receiver, Work work, Done done)
    {
        file.clearError();
        StoreAnswer<T> answer;
        answer.value = work(file);
        answer.error = file.errorString();
        if (receiver)
            done(std::move(answer));
        return {};
    }

    template <typename T, typename Work, typename Done>
    static StoreTask runOnFileWorker(const StorePlace &place, QObject *receiver, Work work, Done done)
    {
        auto state = std::make_shared<StoreTaskState>();
        // Written on the worker; read on the receiver's thread once the worker has ended.
        auto answer = std::make_shared<StoreAnswer<T>>();
        QThread *worker = QThread::create([filePath = place.filePath(), busyTimeout = place.busyTimeout(),
                                           state, answer, work = std::move(work)]() mutable {
            if (!state->begin())
                return;
            Database database(filePath);
            database.setBusyTimeout(busyTimeout);
            database.setCommitGate([state] { return state->mayCommit(); });
            if (database.open())
                answer->value = work(database);
            else
                answer->away = true;
            answer->error = database.errorString();
            state->end();
        });
        worker->setObjectName(QStringLiteral("korvale-store-work"));
        QObject::connect(worker, &QThread::finished, receiver,
                         [state, answer, done = std::move(done)]() mutable {
                             if (!state->isCancelled())
                                 done(std::move(*answer));
                         });
        // After the answer, on the same thread: whoever sees it settled has seen the answer.
        QObject::connect(worker, &QThread::finished, worker, [state] { state->settle(); });
        // The thread goes last, so that its deletion drops neither.
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
        return StoreTask(state);
    }

    template <typename T, typename Work, typename Done>
    static StoreTask runOnServer(ServerLink &link, QObject *receiver, Work work, Done done)
    {
        // Written on the link's worker; read only once the worker's own answer has come,
        // never after a deadline, when the worker may still be writing.
        auto returned = std::make_shared<std::optional<T>>();
        const quint64 id = link.run(
            [returned, work = std::move(work)](Database &database) mutable {
                *returned = work(database);
                // Says that the worker's answer came, not the link's for it.
                return QVariant(true);
            },
            receiver,
            [returned, done = std::move(done),
             way = QPointer<ServerLink>(&link)](const QVariant &ran, const QString &error) mutable {
                StoreAnswer<T> answer;
                if (ran.isValid())
                    answer.value = std::move(*returned);
                answer.error = error;
                answer.away = !way || !way->isAvailable();
                done(std::move(answer));
            });
        return StoreTask(link, id);
    }
};

} // namespace Korvale
