#include "grid/bellgrid.h"
#include "pgtestserver.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/settingsstore.h"
#include "storefixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <memory>

using namespace Korvale;
using Korvale::Test::fillRows;
using Korvale::Test::ServerDatabase;
using Korvale::Test::StoreFixture;

class TestServerStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (!Test::haveTestServer())
            QSKIP("needs the pgserver fixture (run through CTest)");
    }

    void createsTablesOnceAndReopens();
    void refusesNewerVersion();
    void twoPcsOnAnEmptyServerCreateTablesOnce();
    void connectionFailures_data();
    void connectionFailures();
    void lostConnectionIsMadeAgain();
    void settingsRoundTrip();
};

void TestServerStore::createsTablesOnceAndReopens()
{
    StoreFixture f(Database::Kind::Server);
    QCOMPARE(f.db->kind(), Database::Kind::Server);
    int opened = 0;
    f.db->setOpenHandler([&opened] { ++opened; });
    QVERIFY2(f.db->open(), qPrintable(f.db->errorString()));
    QCOMPARE(opened, 1);
    QCOMPARE(f.version(), Database::SchemaVersion);
    QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM banben")).toInt(), 1);
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY(GroupStore(*f.db).saveGroup(QStringLiteral("夏季"), grid));

    // A second start finds everything in place and changes nothing.
    f.reopen();
    QVERIFY2(f.db->open(), qPrintable(f.db->errorString()));
    QCOMPARE(GroupStore(*f.db).listGroups(), QStringList{QStringLiteral("夏季")});
    QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM sz")).toInt(), 1);
    QVERIFY(!f.db->copyTo(f.dir.filePath(QStringLiteral("copy.mdb"))));
    QVERIFY(!f.db->errorString().isEmpty());
}

void TestServerStore::refusesNewerVersion()
{
    StoreFixture f(Database::Kind::Server);
    QVERIFY(f.db->open());
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY(GroupStore(*f.db).saveGroup(QStringLiteral("夏季"), grid));
    f.setVersion(Database::SchemaVersion + 1);

    f.reopen();
    QVERIFY(!f.db->open());
    QCOMPARE(f.db->errorString(), QStringLiteral("服务器上的数据库来自更新的版本。"));
    QVERIFY(f.db->isRefused());
    GroupStore groups(*f.db);
    QCOMPARE(groups.listGroups(), std::nullopt);

    // Untouched: another PC with the newer program still finds its data.
    const Test::RawSession look(f.server->name());
    QCOMPARE(look.value(QStringLiteral("SELECT banben FROM banben")).toInt(), Database::SchemaVersion + 1);
    QCOMPARE(look.value(QStringLiteral("SELECT count(*) FROM baocun")).toInt(), 1);
}

void TestServerStore::twoPcsOnAnEmptyServerCreateTablesOnce()
{
    ServerDatabase server;
    QVERIFY(server.isValid());
    // A third session holds the schema lock, so that both PCs are inside their opening
    // transactions, waiting, when it lets go: the worst moment for them.
    const Test::RawSession holder(server.name());
    QVERIFY(holder.exec(QStringLiteral("BEGIN")));
    QVERIFY(holder.exec(Database(server.config()).dialect().schemaLock()));

    bool opened[2] = {false, false};
    QString errors[2];
    std::unique_ptr<QThread> pcs[2];
    for (int i = 0; i < 2; ++i) {
        pcs[i].reset(QThread::create([&, i] {
            Database db(server.config());
            opened[i] = db.open();
            errors[i] = db.errorString();
        }));
        pcs[i]->start();
    }
    // Polled without an event loop: nothing here needs one.
    const QString waitingSql =
        QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a "
                       "ON a.pid = l.pid WHERE NOT l.granted AND a.datname = current_database()");
    QElapsedTimer timer;
    timer.start();
    while (holder.value(waitingSql).toInt() < 2 && timer.elapsed() < 30000)
        QThread::msleep(20);
    QCOMPARE(holder.value(waitingSql).toInt(), 2);
    QVERIFY(holder.exec(QStringLiteral("COMMIT")));
    for (auto &pc : pcs)
        QVERIFY(pc->wait(60000));
    for (int i = 0; i < 2; ++i)
        QVERIFY2(opened[i], qPrintable(errors[i]));

    // Each one-row table got its row once.
    for (const char *table : {"banben", "sz", "pingshizuoxi", "fuwuqi"})
        QCOMPARE(holder.value(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table)).toInt(), 1);
}

void TestServerStore::connectionFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("message");
    const ServerConfig good = Test::testServer();
    QTest::newRow("no server there") << QDir(good.host).filePath(QStringLiteral("nothing")) << good.user
                                     << good.database << QStringLiteral("无法连接服务器。");
    QTest::newRow("unknown user") << good.host << QStringLiteral("nobody_here") << good.database
                                  << QStringLiteral("服务器拒绝登录。");
    QTest::newRow("unknown database") << good.host << good.user << QStringLiteral("no_such_database")
                                      << QStringLiteral("服务器上没有这个数据库。");
}

void TestServerStore::connectionFailures()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, database);
    QFETCH(QString, message);
    ServerConfig config = Test::testServer(database);
    config.host = host;
    config.user = user;
    Database db(config);
    QVERIFY(!db.open());
    QCOMPARE(db.errorString(), message);
    // A passing failure: the next command tries again.
    QVERIFY(!db.isRefused());
    GroupStore groups(db);
    QCOMPARE(groups.listGroups(), std::nullopt);
    QCOMPARE(groups.errorString(), message);
}

void TestServerStore::lostConnectionIsMadeAgain()
{
    StoreFixture f(Database::Kind::Server);
    int opened = 0;
    f.db->setOpenHandler([&opened] { ++opened; });
    QVERIFY(f.db->open());
    GroupStore groups(*f.db);
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY(groups.saveGroup(QStringLiteral("夏季"), grid));

    // The server ends the session, as a restart of the server or a broken link would.
    QVERIFY(Test::adminExec({QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                            "WHERE datname = '%1' AND application_name = 'korvale'")
                                 .arg(f.server->name())}));
    QVERIFY(!groups.replaceGroup(QStringLiteral("夏季"), grid));
    QCOMPARE(groups.errorString(), QStringLiteral("无法连接服务器。"));
    QVERIFY(!f.db->isOpen());

    // The next command connects again and finds the group as it was.
    QCOMPARE(groups.listGroups(), QStringList{QStringLiteral("夏季")});
    QCOMPARE(opened, 2);
    QVERIFY(groups.replaceGroup(QStringLiteral("夏季"), grid));
}

void TestServerStore::settingsRoundTrip()
{
    StoreFixture f(Database::Kind::Server);
    QVERIFY(f.db->open());
    SettingsStore settings(*f.db);
    const Settings stored{.startWithSystem = true,
                          .openGroupAtStart = true,
                          .speakPeriods = false,
                          .runAtStart = true,
                          .startGroup = QStringLiteral("夏季'--")};
    QVERIFY2(settings.save(stored), qPrintable(settings.errorString()));
    QCOMPARE(settings.load(), stored);
    QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM sz")).toInt(), 1);
}

QTEST_GUILESS_MAIN(TestServerStore)
#include "tst_server_store.moc"
