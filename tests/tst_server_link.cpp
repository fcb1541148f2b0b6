#include "gapwatch.h"
#include "pgtestserver.h"
#include "store/database.h"
#include "store/serverlink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>

using namespace Korvale;
using Korvale::Test::RawSession;
using Korvale::Test::ServerDatabase;
using Korvale::Test::testServer;

namespace {

// What a job's done was called with, and on which thread.
struct Outcome
{
    std::optional<QVariant> result;
    QString error;
    QThread *thread = nullptr;
    int calls = 0;

    ServerLink::Done callback()
    {
        return [this](const QVariant &value, const QString &errorString) {
            result = value;
            error = errorString;
            thread = QThread::currentThread();
            ++calls;
        };
    }
};

QVariant firstValue(Database &database, const QString &sql)
{
    QSqlQuery query(database.connection());
    if (!query.exec(sql) || !query.next()) {
        database.setError(QStringLiteral("查询失败。"));
        return {};
    }
    return query.value(0);
}

ServerLink::Job selecting(const QString &sql)
{
    return [sql](Database &database) { return firstValue(database, sql); };
}

constexpr int Slow = 30000;

} // namespace

namespace Korvale::Test {

// Whether a thread of this process sleeps in the kernel, as one waiting for an answer on
// its socket does.
bool threadIsWaiting(pid_t thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "tid (name) state ...": the state follows the name's closing parenthesis.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'S';
}

} // namespace Korvale::Test

class TestServerLink final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(Korvale::Test::haveTestServer(), "needs the pgserver fixture"); }

    // A socket notifier left on a connection that libpq has closed is watching a number
    // the next file of any thread may get: Qt's word about one fails the case.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("^QSocketNotifier: "))); }

    // Whatever a test froze runs on, so that a failure never leaves the server stopped.
    void cleanup()
    {
        if (m_stopped > 0)
            ::kill(m_stopped, SIGCONT);
        m_stopped = 0;
    }

    // The job runs on the worker, its result comes back on the window's thread, later than
    // run(); a context gone by then gets nothing. Connecting reads the clock.
    void jobRunsOffTheWindowThread()
    {
        ServerDatabase server;
        QVERIFY(server.isValid());
        ServerLink link(server.config());
        QSignalSpy available(&link, &ServerLink::availableChanged);
        QThread *ranOn = nullptr;
        Outcome outcome;
        link.run(
            [&ranOn](Database &database) {
                ranOn = QThread::currentThread();
                return firstValue(database, QStringLiteral("SELECT 6 * 7"));
            },
            this, outcome.callback());
        auto gone = std::make_unique<QObject>();
        Outcome dropped;
        link.run(selecting(QStringLiteral("SELECT 1")), gone.get(), dropped.callback());
        gone.reset();
        QCOMPARE(outcome.calls, 0);

        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, Slow);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.result->toInt(), 42);
        QCOMPARE(outcome.thread, QThread::currentThread());
        QVERIFY(ranOn && ranOn != QThread::currentThread());
        QVERIFY(link.isAvailable());
        QCOMPARE(available.count(), 1);
        QCOMPARE(available.first().first().toBool(), true);

        // A third job, queued after the dropped one, proves that one has been run.
        Outcome last;
        link.run(selecting(QStringLiteral("SELECT 1")), this, last.callback());
        QTRY_COMPARE_WITH_TIMEOUT(last.calls, 1, Slow);
        QCOMPARE(dropped.calls, 0);

        QVERIFY(link.lastClockOffset().has_value());
        QVERIFY2(std::abs(*link.lastClockOffset()) < 5000,
                 qPrintable(QString::number(*link.lastClockOffset())));
    }

    // Another PC's NOTIFY arrives; the link's own does not, this PC knows what it did.
    void notificationsFromOtherConnectionsArrive()
    {
        ServerDatabase server;
        QVERIFY(server.isValid());
        ServerLink link(server.config());
        QSignalSpy notified(&link, &ServerLink::notified);
        Outcome own;
        link.run(selecting(QStringLiteral("SELECT pg_notify('korvale', 'zu:本机')")), this, own.callback());
        QTRY_COMPARE_WITH_TIMEOUT(own.calls, 1, Slow);
        QCOMPARE(own.error, QString());

        RawSession other(server.name());
        QVERIFY(other.exec(QStringLiteral("SELECT pg_notify('korvale', 'zu:一年级')")));
        QTRY_VERIFY_WITH_TIMEOUT(!notified.isEmpty(), Slow);
        QCOMPARE(notified.first().first().toString(), QStringLiteral("zu:一年级"));
        QVERIFY(other.exec(QStringLiteral("SELECT pg_notify('korvale', 'xiaoli')")));
        QTRY_COMPARE_WITH_TIMEOUT(notified.count(), 2, Slow);
        QCOMPARE(notified.last().first().toString(), QStringLiteral("xiaoli"));
    }

    // The link's own server process frozen: the job fails at its deadline while the
    // window's thread runs on; the link gives that connection up and works on a new one
    // while the old process is still frozen; thawed, the old process ends.
    void frozenServerFailsAtTheDeadline()
    {
        ServerDatabase server;
        QVERIFY(server.isValid());
        ServerLink link(server.config());
        // Waiting for the frozen server takes a whole deadline: what the window's thread
        // and the job queued behind are measured against.
        const int deadline = 5000;
        link.setDeadline(deadline);
        Outcome pid;
        link.run(selecting(QStringLiteral("SELECT pg_backend_pid()")), this, pid.callback());
        QTRY_COMPARE_WITH_TIMEOUT(pid.calls, 1, Slow);
        QVERIFY(pid.result->toInt() > 0);
        m_stopped = pid.result->toInt();
        QCOMPARE(::kill(m_stopped, SIGSTOP), 0);

        Test::GapWatch gaps;
        QElapsedTimer elapsed;
        elapsed.start();
        Outcome stuck;
        link.run(selecting(QStringLiteral("SELECT 2")), this, stuck.callback());
        QTRY_COMPARE_WITH_TIMEOUT(stuck.calls, 1, Slow);
        QCOMPARE(stuck.error, ServerLink::noAnswerMessage());
        QVERIFY2(elapsed.elapsed() >= deadline * 3 / 4, qPrintable(QString::number(elapsed.elapsed())));

        // A new connection answers while the old process is still stopped.
        auto answered = [&] {
            // Outlives a wait that gives up.
            auto after = std::make_shared<Outcome>();
            link.run(selecting(QStringLiteral("SELECT pg_backend_pid()")), this,
                     [after, done = after->callback()](const QVariant &value, const QString &error) {
                         done(value, error);
                     });
            return QTest::qWaitFor([after] { return after->calls == 1; }, Slow) && after->error.isEmpty() &&
                   after->result && after->result->toInt() != m_stopped;
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), Slow);
        QVERIFY(link.isAvailable());
        QVERIFY(!link.isStuck());
        QVERIFY2(gaps.longest() < deadline, qPrintable(QString::number(gaps.longest())));

        QCOMPARE(::kill(m_stopped, SIGCONT), 0);
        const int old = std::exchange(m_stopped, 0);
        RawSession look(server.name());
        QTRY_COMPARE_WITH_TIMEOUT(
            look.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(old))
                .toInt(),
            0, Slow);
        // The stuck job's late answer was not handed on a second time.
        QCOMPARE(stuck.calls, 1);
    }

    // No server where the details point: refused at once, the window's thread never held.
    void absentServerIsUnreachable()
    {
        ServerConfig config = testServer();
        config.port += 1;
        Test::GapWatch gaps;
        QElapsedTimer elapsed;
        elapsed.start();
        ServerLink link(config);
        QSignalSpy available(&link, &ServerLink::availableChanged);
        Outcome outcome;
        link.run(selecting(QStringLiteral("SELECT 1")), this, outcome.callback());
        // Tried on the worker: the answer comes later than run().
        QCOMPARE(outcome.calls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, Slow);
        QCOMPARE(outcome.error, QStringLiteral("无法连接服务器。"));
        QVERIFY(!link.isAvailable());
        QVERIFY(!link.isStuck());
        QVERIFY(available.isEmpty());
        // Refused at once, not after a deadline.
        QVERIFY2(elapsed.elapsed() < link.deadline(), qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(gaps.longest() < link.deadline(), qPrintable(QString::number(gaps.longest())));
    }

    // A connection the server ends is noticed while idle, opened again by the next job and
    // listening again.
    void brokenConnectionIsReopened()
    {
        ServerDatabase server;
        QVERIFY(server.isValid());
        ServerLink link(server.config());
        QSignalSpy available(&link, &ServerLink::availableChanged);
        QSignalSpy notified(&link, &ServerLink::notified);
        Outcome first;
        link.run(selecting(QStringLiteral("SELECT pg_backend_pid()")), this, first.callback());
        QTRY_COMPARE_WITH_TIMEOUT(first.calls, 1, Slow);
        QVERIFY(link.isAvailable());

        RawSession other(server.name());
        QCOMPARE(other.value(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(first.result->toInt()))
                     .toBool(),
                 true);
        QTRY_VERIFY_WITH_TIMEOUT(!link.isAvailable(), Slow);

        Outcome second;
        link.run(selecting(QStringLiteral("SELECT pg_backend_pid()")), this, second.callback());
        QTRY_COMPARE_WITH_TIMEOUT(second.calls, 1, Slow);
        QCOMPARE(second.error, QString());
        QVERIFY(second.result->toInt() != first.result->toInt());
        QVERIFY(link.isAvailable());
        QCOMPARE(available.count(), 3);

        QVERIFY(other.exec(QStringLiteral("SELECT pg_notify('korvale', 'xiaoli')")));
        QTRY_COMPARE_WITH_TIMEOUT(notified.count(), 1, Slow);
    }

    // A link deleted while its call hangs on a frozen server returns at once; the stuck
    // call is cut off, and its thread ends and lets go of the worker while the server is
    // still frozen.
    void deletingAStuckLinkDoesNotWait()
    {
        ServerDatabase server;
        QVERIFY(server.isValid());
        auto worker = std::make_shared<int>();
        const std::weak_ptr<int> workerAlive = worker;
        auto link = std::make_unique<ServerLink>(
            [config = server.config(), worker] { return std::make_unique<Database>(config); });
        worker.reset();
        Outcome pid;
        link->run(selecting(QStringLiteral("SELECT pg_backend_pid()")), this, pid.callback());
        QTRY_COMPARE_WITH_TIMEOUT(pid.calls, 1, Slow);
        m_stopped = pid.result->toInt();
        QCOMPARE(::kill(m_stopped, SIGSTOP), 0);

        Outcome hanging;
        auto workerThread = std::make_shared<std::atomic<pid_t>>(0);
        link->run(
            [workerThread](Database &database) {
                *workerThread = static_cast<pid_t>(::gettid());
                return firstValue(database, QStringLiteral("SELECT 1"));
            },
            this, hanging.callback());
        // The call is cut while it waits for the frozen server's answer, not before it began.
        QTRY_VERIFY_WITH_TIMEOUT(*workerThread != 0 && Test::threadIsWaiting(*workerThread), Slow);
        const int deadline = link->deadline();
        QElapsedTimer elapsed;
        elapsed.start();
        link.reset();
        // Waiting for the call would have lasted at least its deadline.
        QVERIFY2(elapsed.elapsed() < deadline, qPrintable(QString::number(elapsed.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(workerAlive.expired(), Slow);
        QCOMPARE(hanging.calls, 0);
        // Thawed before its database is dropped, which would wait for it otherwise.
        QCOMPARE(::kill(m_stopped, SIGCONT), 0);
        m_stopped = 0;
    }

private:
    pid_t m_stopped = 0;
};

QTEST_GUILESS_MAIN(TestServerLink)
#include "tst_server_link.moc"
