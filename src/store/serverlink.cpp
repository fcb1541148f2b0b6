#include "serverlink.h"

#include "database.h"
#include "serverworker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <utility>

namespace Korvale {

namespace {

QMutex leftBehindMutex;
QList<QPointer<QThread>> leftBehind;

// A link's thread left behind on a stuck call normally deletes itself once the call
// returns; one that returns after the last event loop has run is deleted here, and one
// still stuck is left to the operating system, so that the program still ends.
void endLeftBehindThreads()
{
    const QList<QPointer<QThread>> threads = [] {
        const QMutexLocker lock(&leftBehindMutex);
        return std::exchange(leftBehind, {});
    }();
    for (const QPointer<QThread> &thread : threads) {
        if (thread && thread->wait(3000))
            delete thread.data();
    }
}

void leaveBehind(QThread *thread)
{
    static const bool endsWithTheApplication = [] {
        qAddPostRoutine(&endLeftBehindThreads);
        return true;
    }();
    Q_UNUSED(endsWithTheApplication)
    const QMutexLocker lock(&leftBehindMutex);
    leftBehind.removeAll(nullptr);
    leftBehind.append(thread);
}

} // namespace

ServerLink::ServerLink(const ServerConfig &config, QObject *parent)
    : ServerLink([config] { return std::make_unique<Database>(config); }, parent)
{
}

ServerLink::ServerLink(DatabaseFactory makeDatabase, QObject *parent)
    : QObject(parent), m_state(std::make_shared<ServerLinkState>()), m_thread(std::make_unique<QThread>()),
      m_worker(new ServerWorker(std::move(makeDatabase), m_state)), m_clockTimer(new QTimer(this))
{
    m_thread->setObjectName(QStringLiteral("korvale-server"));
    m_worker->moveToThread(m_thread.get());
    // The worker, and with it the connection, ends on its own thread, whenever that is.
    connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &ServerWorker::finished, this, &ServerLink::onFinished);
    connect(m_worker, &ServerWorker::disconnected, this, &ServerLink::onDisconnected);
    connect(m_worker, &ServerWorker::opened, this, &ServerLink::connected);
    connect(m_worker, &ServerWorker::notified, this, &ServerLink::notified);
    connect(m_worker, &ServerWorker::clockMeasured, this, &ServerLink::onClockMeasured);
    m_thread->start();

    connect(m_clockTimer, &QTimer::timeout, this, &ServerLink::readClock);
    m_clockTimer->start(DefaultClockInterval);
    // Connecting reads the clock as well.
    run([](Database &) { return QVariant(); }, this, {});
}

ServerLink::~ServerLink()
{
    for (auto &[id, pending] : m_pending)
        *pending.cancelled = true;
    m_state->closing = true;
    m_thread->quit();
    if (!m_state->busy) {
        m_thread->wait();
        return;
    }
    // A call is under way, perhaps stuck on a frozen server: it is cut off and not waited
    // for. The thread ends by itself once the call returns and deletes itself, and the
    // worker with the connection, on the way.
    m_state->cutSocket();
    QThread *thread = m_thread.release();
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    leaveBehind(thread);
}

void ServerLink::setClockInterval(int milliseconds)
{
    m_state->retryMs = milliseconds;
    m_clockTimer->start(milliseconds);
}

int ServerLink::clockInterval() const
{
    return m_state->retryMs;
}

quint64 ServerLink::run(Job job, QObject *context, Done done)
{
    if (!context)
        context = this;
    if (m_stuck) {
        deliver(context, done, {}, noAnswerMessage());
        return 0;
    }
    const quint64 id = m_nextId++;
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] { onDeadline(id); });
    timer->start(m_deadline);
    m_pending.emplace(id, Pending{context, std::move(done), timer, cancelled});
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, id, job = std::move(job), cancelled] { worker->execute(id, job, cancelled); },
        Qt::QueuedConnection);
    return id;
}

bool ServerLink::cancel(quint64 id)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end() || !m_state->cancelCall(id, *found->second.cancelled))
        return false;
    found->second.timer->stop();
    found->second.timer->deleteLater();
    m_pending.erase(found);
    return true;
}

void ServerLink::onFinished(quint64 id, const QVariant &value, const QString &error, bool connected)
{
    // Whatever comes back shows that the worker is free again.
    m_stuck = false;
    setAvailable(connected);
    const auto found = m_pending.find(id);
    // A call given up at its deadline says nothing new: its connection was cut here.
    if (connected)
        setAway({});
    else if (found != m_pending.end())
        setAway(error.isEmpty() ? unreachableMessage() : error);
    if (found == m_pending.end())
        return;
    Pending pending = std::move(found->second);
    m_pending.erase(found);
    pending.timer->stop();
    pending.timer->deleteLater();
    if (pending.context)
        deliver(pending.context, pending.done, value, error);
}

void ServerLink::onDeadline(quint64 id)
{
    if (!m_pending.contains(id))
        return;
    const ServerLinkState::Ending ending = m_state->giveUp(id);
    // Finished just now: its answer is on the way.
    if (ending == ServerLinkState::Ending::Finished)
        return;
    m_stuck = true;
    setAvailable(false);
    setAway(noAnswerMessage());
    // The jobs behind the stuck one would only wait longer: they fail with it.
    std::map<quint64, Pending> failed = std::exchange(m_pending, {});
    for (auto &[key, pending] : failed) {
        *pending.cancelled = true;
        pending.timer->stop();
        pending.timer->deleteLater();
        const bool unknown = key == id && ending == ServerLinkState::Ending::CommitSent;
        if (pending.context)
            deliver(pending.context, pending.done, {}, unknown ? unknownOutcomeMessage() : noAnswerMessage());
    }
}

void ServerLink::deliver(QObject *context, const Done &done, const QVariant &value, const QString &error)
{
    if (!done)
        return;
    // Queued even on the same thread: a done that runs a job or deletes the link finds it
    // in a settled state.
    QMetaObject::invokeMethod(
        context, [done, value, error] { done(value, error); }, Qt::QueuedConnection);
}

void ServerLink::readClock()
{
    // A link that is stuck is not asked again; one that is down is tried again, and so
    // connects once the server is back.
    if (m_stuck)
        return;
    run(
        [](Database &database) {
            const std::optional<qint64> offset = measureClockOffset(database);
            return offset ? QVariant(*offset) : QVariant();
        },
        this,
        [this](const QVariant &result, const QString &) {
            if (result.isValid())
                onClockMeasured(result.toLongLong());
        });
}

void ServerLink::onClockMeasured(qint64 milliseconds)
{
    m_clockOffset = milliseconds;
    emit clockOffset(milliseconds);
}

void ServerLink::onDisconnected()
{
    setAvailable(false);
    // The server may have been restarted and be back at once: asking it now shows whether
    // it is away, and connects again when it is not.
    if (!m_stuck)
        run([](Database &) { return QVariant(); }, this, {});
}

void ServerLink::setAway(const QString &reason)
{
    if (m_awayReason == reason)
        return;
    m_awayReason = reason;
    emit awayChanged(reason);
}

void ServerLink::setAvailable(bool available)
{
    if (m_available == available)
        return;
    m_available = available;
    emit availableChanged(available);
}

std::optional<qint64> ServerLink::measureClockOffset(Database &database)
{
    QSqlQuery query(database.connection());
    QElapsedTimer roundTrip;
    const qint64 sent = QDateTime::currentMSecsSinceEpoch();
    roundTrip.start();
    if (!query.exec(QStringLiteral("SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)")) ||
        !query.next())
        return std::nullopt;
    const qint64 server = query.value(0).toLongLong();
    return server - (sent + roundTrip.elapsed() / 2);
}

} // namespace Korvale
