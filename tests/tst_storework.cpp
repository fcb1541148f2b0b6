#include "pgtestserver.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/rowrecord.h"
#include "store/serverlink.h"
#include "store/storework.h"
#include "storefixture.h"

#include <QPointer>
#include <QSemaphore>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <memory>
#include <optional>

using namespace Korvale;
using Korvale::Test::kindUnderTest;
using Korvale::Test::StoreFixture;

namespace {

// Answers come from a worker on a busy machine.
constexpr int Wait = 30000;

// What a done was called with, and on which thread.
template <typename T> struct Seen
{
    std::optional<StoreAnswer<T>> answer;
    QThread *thread = nullptr;
    int calls = 0;

    auto callback()
    {
        return [this](StoreAnswer<T> given) {
            answer = std::move(given);
            thread = QThread::currentThread();
            ++calls;
        };
    }
};

// Holds a piece of work at a point the test chooses, until the test lets it go on.
struct Hold
{
    QSemaphore reached;
    QSemaphore proceed;
    QSemaphore ended;

    bool waitReached() { return reached.tryAcquire(1, Wait); }
    bool waitEnded() { return ended.tryAcquire(1, Wait); }
};

enum class HoldAt { InTransaction, AfterCommit };

// Inserts a row into probe in one transaction, held where hold says (not at all without one).
auto insertHeld(std::shared_ptr<Hold> hold = {}, HoldAt at = HoldAt::InTransaction)
{
    const auto holdAt = [hold, at](HoldAt here) {
        if (hold && here == at) {
            hold->reached.release();
            hold->proceed.acquire();
        }
    };
    return [hold, holdAt](Database &database) {
        const bool stored = database.inTransaction([&] {
            QSqlQuery query(database.connection());
            if (!database.exec(query, QStringLiteral("INSERT INTO probe (x) VALUES (?)"), {1}))
                return false;
            holdAt(HoldAt::InTransaction);
            return true;
        });
        holdAt(HoldAt::AfterCommit);
        if (hold)
            hold->ended.release();
        return stored ? std::optional<bool>(true) : std::nullopt;
    };
}

// The store under test, and the place of each kind of work on it.
struct Env
{
    StoreFixture store;
    std::unique_ptr<ServerLink> link;

    StorePlace place(StorePlace::Kind kind)
    {
        switch (kind) {
        case StorePlace::Kind::Inline:
            return StorePlace::inlineOn(*store.db);
        case StorePlace::Kind::FileWorker:
            return StorePlace::fileWorker(store.path());
        case StorePlace::Kind::Server:
            break;
        }
        if (!link) {
            link = std::make_unique<ServerLink>(store.server->config());
            // A held piece of work must not meet the link's deadline on a slow machine.
            link->setDeadline(2 * Wait);
        }
        return StorePlace::server(*link);
    }
    int probeRows() const { return store.value(QStringLiteral("SELECT count(*) FROM probe")).toInt(); }
};

std::unique_ptr<Env> openEnv()
{
    auto env = std::make_unique<Env>();
    if (!env->store.db->open() || !env->store.db->inTransaction([&env] {
            QSqlQuery query(env->store.db->connection());
            return env->store.db->exec(query, QStringLiteral("CREATE TABLE probe (x INTEGER)"));
        }))
        return nullptr;
    return env;
}

// Once every answer of work before it on place has come, or been dropped.
bool settled(Env &env, StorePlace::Kind kind, StoreTask &task)
{
    if (kind != StorePlace::Kind::Server)
        return QTest::qWaitFor([&task] { return task.isSettled(); }, Wait);
    // The link's worker runs one job after another: once the next has answered, the one
    // before it has ended, and whatever it had to say has been delivered.
    QObject context;
    Seen<bool> next;
    StoreWork::run(
        env.place(kind), &context, [](Database &) { return std::optional<bool>(true); }, next.callback());
    return QTest::qWaitFor([&next] { return next.calls > 0; }, Wait);
}

void addWorkerKinds()
{
    QTest::addColumn<StorePlace::Kind>("kind");
    if (kindUnderTest() == Database::Kind::Server)
        QTest::newRow("server") << StorePlace::Kind::Server;
    else
        QTest::newRow("file worker") << StorePlace::Kind::FileWorker;
}

} // namespace

Q_DECLARE_METATYPE(StorePlace::Kind)
Q_DECLARE_METATYPE(HoldAt)

class TestStoreWork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void typedAnswerOnTheReceiversThread_data();
    void typedAnswerOnTheReceiversThread();
    void unreachableStoreIsAway_data() { addWorkerKinds(); }
    void unreachableStoreIsAway();
    void receiverDestroyedFirstHearsNothing_data() { addWorkerKinds(); }
    void receiverDestroyedFirstHearsNothing();
    void cancelledWorkNeverCommits_data();
    void cancelledWorkNeverCommits();
};

void TestStoreWork::typedAnswerOnTheReceiversThread_data()
{
    QTest::addColumn<StorePlace::Kind>("kind");
    if (kindUnderTest() == Database::Kind::Server) {
        QTest::newRow("server") << StorePlace::Kind::Server;
    } else {
        QTest::newRow("inline") << StorePlace::Kind::Inline;
        QTest::newRow("file worker") << StorePlace::Kind::FileWorker;
    }
}

// A group saved and listed by work on the place comes back as a list, on the receiver's
// thread; inline work answers before run() returns.
void TestStoreWork::typedAnswerOnTheReceiversThread()
{
    QFETCH(StorePlace::Kind, kind);
    auto env = openEnv();
    QVERIFY(env);
    QObject receiver;
    Seen<QStringList> seen;
    StoreWork::run(
        env->place(kind), &receiver,
        [](Database &database) -> std::optional<QStringList> {
            GroupStore store(database);
            if (!store.saveGroup(QStringLiteral("甲"), std::vector<RowRecord>()))
                return std::nullopt;
            return store.listGroups();
        },
        seen.callback());
    if (kind == StorePlace::Kind::Inline)
        QCOMPARE(seen.calls, 1);
    QTRY_COMPARE_WITH_TIMEOUT(seen.calls, 1, Wait);
    QVERIFY2(seen.answer->ok(), qPrintable(seen.answer->error));
    QCOMPARE(*seen.answer->value, QStringList{QStringLiteral("甲")});
    QVERIFY(!seen.answer->away);
    QCOMPARE(seen.thread, QThread::currentThread());
}

// A store that cannot be opened answers as away, with a message, and nothing returned.
void TestStoreWork::unreachableStoreIsAway()
{
    QFETCH(StorePlace::Kind, kind);
    QTemporaryDir dir;
    const QString nowhere = dir.filePath(QStringLiteral("gone/") + Database::fileName());
    std::unique_ptr<ServerLink> link;
    std::optional<StorePlace> place;
    if (kind == StorePlace::Kind::Server) {
        ServerConfig config = Test::testServer();
        config.host = dir.filePath(QStringLiteral("no-server"));
        link = std::make_unique<ServerLink>(config);
        place = StorePlace::server(*link);
    } else {
        place = StorePlace::fileWorker(nowhere, 50);
    }
    QObject receiver;
    Seen<bool> seen;
    StoreWork::run(
        *place, &receiver, [](Database &) { return std::optional<bool>(true); }, seen.callback());
    QTRY_COMPARE_WITH_TIMEOUT(seen.calls, 1, Wait);
    QVERIFY(seen.answer->away);
    QVERIFY(!seen.answer->value);
    QVERIFY(!seen.answer->error.isEmpty());
}

// The receiver goes while the work runs: the work ends, its answer is dropped.
void TestStoreWork::receiverDestroyedFirstHearsNothing()
{
    QFETCH(StorePlace::Kind, kind);
    auto env = openEnv();
    QVERIFY(env);
    auto hold = std::make_shared<Hold>();
    auto receiver = std::make_unique<QObject>();
    Seen<bool> seen;
    StoreTask task = StoreWork::run(env->place(kind), receiver.get(), insertHeld(hold, HoldAt::AfterCommit),
                                    seen.callback());
    QVERIFY(hold->waitReached());
    receiver.reset();
    hold->proceed.release();
    QVERIFY(hold->waitEnded());
    QVERIFY(settled(*env, kind, task));
    QCOMPARE(seen.calls, 0);
    QCOMPARE(env->probeRows(), 1);
}

void TestStoreWork::cancelledWorkNeverCommits_data()
{
    QTest::addColumn<StorePlace::Kind>("kind");
    QTest::addColumn<HoldAt>("at");
    QTest::addColumn<bool>("cancelled");
    const bool server = kindUnderTest() == Database::Kind::Server;
    const StorePlace::Kind kind = server ? StorePlace::Kind::Server : StorePlace::Kind::FileWorker;
    const char *name = server ? "server" : "file worker";
    QTest::addRow("%s, in its transaction", name) << kind << HoldAt::InTransaction << true;
    QTest::addRow("%s, after its commit", name) << kind << HoldAt::AfterCommit << false;
}

// Cancelled before its COMMIT, work never commits and never answers; after it, the cancel
// is refused and the answer comes as usual.
void TestStoreWork::cancelledWorkNeverCommits()
{
    QFETCH(StorePlace::Kind, kind);
    QFETCH(HoldAt, at);
    QFETCH(bool, cancelled);
    auto env = openEnv();
    QVERIFY(env);
    auto hold = std::make_shared<Hold>();
    QObject receiver;
    Seen<bool> seen;
    StoreTask task = StoreWork::run(env->place(kind), &receiver, insertHeld(hold, at), seen.callback());
    QVERIFY(hold->waitReached());
    QCOMPARE(task.cancel(), cancelled);
    hold->proceed.release();
    QVERIFY(hold->waitEnded());
    QVERIFY(settled(*env, kind, task));
    if (cancelled) {
        QCOMPARE(seen.calls, 0);
        QCOMPARE(env->probeRows(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(seen.calls, 1, Wait);
        QVERIFY(seen.answer->ok());
        QCOMPARE(env->probeRows(), 1);
    }
    // The place goes on working: a cancel refuses one commit, not the connection.
    Seen<bool> after;
    StoreWork::run(env->place(kind), &receiver, insertHeld(), after.callback());
    QTRY_COMPARE_WITH_TIMEOUT(after.calls, 1, Wait);
    QVERIFY2(after.answer->ok(), qPrintable(after.answer->error));
    QCOMPARE(env->probeRows(), cancelled ? 1 : 2);
}

QTEST_GUILESS_MAIN(TestStoreWork)
#include "tst_storework.moc"
