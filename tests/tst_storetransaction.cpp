#include "pgtestserver.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/storetransaction.h"
#include "storefixture.h"

#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <memory>

using namespace Korvale;
using Korvale::Test::StoreFixture;

namespace {

bool addName(Database &db, const QString &name)
{
    QSqlQuery query(db.connection());
    return db.exec(query, QStringLiteral("INSERT INTO lingshengzu (lingshengzu) VALUES (?)"), {name});
}

// A statement every store refuses: the table is not there.
bool failStatement(Database &db)
{
    QSqlQuery query(db.connection());
    return db.exec(query, QStringLiteral("INSERT INTO no_such_table (x) VALUES (?)"), {1});
}

// The names another connection sees: only what was committed.
QStringList committedNames(const StoreFixture &f)
{
    std::unique_ptr<Database> other =
        f.onServer() ? std::make_unique<Database>(f.server->config()) : std::make_unique<Database>(f.path());
    if (!other->open())
        return {QStringLiteral("<%1>").arg(other->errorString())};
    QSqlQuery query(other->connection());
    QStringList names;
    if (!other->exec(query, QStringLiteral("SELECT lingshengzu FROM lingshengzu ORDER BY id")))
        return {QStringLiteral("<%1>").arg(other->errorString())};
    while (query.next())
        names << query.value(0).toString();
    return names;
}

} // namespace

// The same cases run on the file and, as tst_server_storetransaction, on the server.
class TestStoreTransaction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        m_store = std::make_unique<StoreFixture>();
        QVERIFY2(m_store->db->open(), qPrintable(m_store->db->errorString()));
    }
    void cleanup() { m_store.reset(); }

    void leftWithoutCommitRollsBack();
    void nestedScopes_data();
    void nestedScopes();
    void failedStatementEndsTheScope();
    void failureInSavepointLeavesTheOuterWork();
    void lostConnectionEndsTheTransaction();

private:
    std::unique_ptr<StoreFixture> m_store;
};

void TestStoreTransaction::leftWithoutCommitRollsBack()
{
    Database &db = *m_store->db;
    {
        StoreTransaction transaction(db);
        QVERIFY(transaction.isActive());
        QVERIFY(addName(db, QStringLiteral("丢弃")));
    }
    QCOMPARE(committedNames(*m_store), QStringList());

    // The connection is out of the transaction: the next one begins and commits.
    StoreTransaction transaction(db);
    QVERIFY(transaction.isActive());
    QVERIFY(addName(db, QStringLiteral("保留")));
    QVERIFY2(transaction.commit(), qPrintable(db.errorString()));
    QCOMPARE(committedNames(*m_store), QStringList{QStringLiteral("保留")});
}

void TestStoreTransaction::nestedScopes_data()
{
    QTest::addColumn<bool>("innerCommits");
    QTest::addColumn<bool>("outerCommits");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("both commit") << true << true << QStringList{QStringLiteral("外"), QStringLiteral("内")};
    QTest::newRow("inner left") << false << true << QStringList{QStringLiteral("外")};
    QTest::newRow("outer left") << true << false << QStringList();
    QTest::newRow("neither") << false << false << QStringList();
}

void TestStoreTransaction::nestedScopes()
{
    QFETCH(bool, innerCommits);
    QFETCH(bool, outerCommits);
    QFETCH(QStringList, kept);
    Database &db = *m_store->db;
    {
        StoreTransaction outer(db);
        QVERIFY(addName(db, QStringLiteral("外")));
        {
            StoreTransaction inner(db);
            QVERIFY(inner.isActive());
            QVERIFY(addName(db, QStringLiteral("内")));
            if (innerCommits)
                QVERIFY2(inner.commit(), qPrintable(db.errorString()));
        }
        // Nothing is seen outside until the outer transaction commits.
        QCOMPARE(committedNames(*m_store), QStringList());
        if (outerCommits)
            QVERIFY2(outer.commit(), qPrintable(db.errorString()));
    }
    QCOMPARE(committedNames(*m_store), kept);
}

void TestStoreTransaction::failedStatementEndsTheScope()
{
    Database &db = *m_store->db;
    StoreTransaction transaction(db);
    QVERIFY(addName(db, QStringLiteral("之前")));
    QVERIFY(!failStatement(db));
    const StoreError first = db.error();
    QVERIFY(!first.isNone());

    // What follows neither runs outside the transaction nor replaces the first failure.
    QVERIFY(!addName(db, QStringLiteral("之后")));
    QVERIFY(!transaction.commit());
    QCOMPARE(db.error(), first);
    QCOMPARE(committedNames(*m_store), QStringList());

    // The store goes on with the next action.
    QVERIFY(db.inTransaction([&db] { return addName(db, QStringLiteral("下一次")); }));
    QCOMPARE(committedNames(*m_store), QStringList{QStringLiteral("下一次")});
}

void TestStoreTransaction::failureInSavepointLeavesTheOuterWork()
{
    // A step that may fail (a probe) runs in a savepoint: its failure undoes only its own
    // work, and the enclosing transaction goes on in one piece.
    Database &db = *m_store->db;
    StoreTransaction outer(db);
    QVERIFY(addName(db, QStringLiteral("甲")));
    {
        StoreTransaction probe(db);
        QVERIFY(addName(db, QStringLiteral("探")));
        QVERIFY(!failStatement(db));
        QVERIFY(!probe.commit());
    }
    QVERIFY(addName(db, QStringLiteral("乙")));
    QVERIFY2(outer.commit(), qPrintable(db.errorString()));
    QCOMPARE(committedNames(*m_store), (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
}

void TestStoreTransaction::lostConnectionEndsTheTransaction()
{
    if (!m_store->onServer())
        QSKIP("the server's connection");
    Database &db = *m_store->db;
    StoreTransaction transaction(db);
    QVERIFY(addName(db, QStringLiteral("之前")));
    // The server ends this PC's session, as a restart of the server or a cut link does.
    const Test::RawSession admin(m_store->server->name());
    QVERIFY(admin.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                      "WHERE datname = current_database() AND pid <> pg_backend_pid()")));

    // The rest of the action is not carried on over a connection made again.
    QVERIFY(!addName(db, QStringLiteral("之后")));
    QCOMPARE(GroupStore(db).listGroups(), std::nullopt);
    QVERIFY(!transaction.commit());
    QCOMPARE(committedNames(*m_store), QStringList());

    // The next action connects again.
    QVERIFY2(db.inTransaction([&db] { return addName(db, QStringLiteral("下一次")); }),
             qPrintable(db.errorString()));
    QCOMPARE(committedNames(*m_store), QStringList{QStringLiteral("下一次")});
}

QTEST_GUILESS_MAIN(TestStoreTransaction)
#include "tst_storetransaction.moc"
