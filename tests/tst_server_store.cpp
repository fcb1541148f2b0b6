#include "calendar/calendarstore.h"
#include "grid/bellgrid.h"
#include "gridrows.h"
#include "patience.h"
#include "pgtestserver.h"
#include "serverpc.h"
#include "store/bellrecord.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/rowrecord.h"
#include "store/settingsstore.h"
#include "storefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDriver>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>

using Korvale::Test::loadInto;
using Korvale::Test::recordsOf;

using namespace Korvale;
using Korvale::Test::fillRows;
using Korvale::Test::RawSession;
using Korvale::Test::ServerDatabase;
using Korvale::Test::StoreFixture;

namespace {

// Polls, without an event loop (nothing here needs one), until count sessions of the
// session's database wait for a lock.
bool waitForLockWaiters(const RawSession &session, int count)
{
    const QString sql =
        QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                       "WHERE NOT l.granted AND a.datname = current_database()");
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Inside a transaction the session would go on seeing the server's activity as it
        // was at its first look.
        session.value(QStringLiteral("SELECT pg_stat_clear_snapshot()"));
        if (session.value(sql).toInt() >= count)
            return true;
        if (timer.elapsed() > 120000)
            return false;
        QThread::msleep(20);
    }
}

// While the session holds its lock, every row a PC writes into baocun waits inside the
// PC's transaction: the test decides when the transaction goes on.
constexpr int HoldKey = 4242;
void holdRowWrites(const StoreFixture &f, const RawSession &holder)
{
    f.sql(QStringLiteral("CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS "
                         "$$ BEGIN PERFORM pg_advisory_xact_lock_shared(%1); RETURN NEW; END $$")
              .arg(HoldKey));
    f.sql(QStringLiteral("CREATE TRIGGER hold BEFORE INSERT ON baocun FOR EACH ROW EXECUTE FUNCTION hold()"));
    QVERIFY(holder.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(HoldKey)));
}

void releaseRowWrites(const RawSession &holder)
{
    QVERIFY(holder.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(HoldKey)));
}

QStringList storedRows(const StoreFixture &f, const QString &name)
{
    QStringList rows;
    for (const QVariant &v : f.sql(QStringLiteral("SELECT shijian || ' ' || jieci0 FROM baocun "
                                                  "WHERE lingshengzu = ? ORDER BY id"),
                                   {name}))
        rows << v.toString();
    return rows;
}

} // namespace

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
    void sameGroupSavedTogether_data();
    void sameGroupSavedTogether();
    void changesAreHeardOnlyAfterCommit();
    void scratchGroupStaysOffTheServer();
    void recordsDeliveredOnce();
    void roleWithoutCreateUsesTheServer();
    void olderServerGainsGroupVersions();
    void lowestWriterStopsChanges_data();
    void lowestWriterStopsChanges();
};

void TestServerStore::createsTablesOnceAndReopens()
{
    StoreFixture f(Database::Kind::Server);
    QCOMPARE(f.db->kind(), Database::Kind::Server);
    int opened = 0;
    f.db->setOpenHandler([&opened] { ++opened; });
    QVERIFY2(f.db->open(), qPrintable(f.db->errorString()));
    QCOMPARE(opened, 1);
    QCOMPARE(f.version(), f.db->targetVersion());
    QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM banben")).toInt(), 1);
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY(GroupStore(*f.db).saveGroup(QStringLiteral("夏季"), recordsOf(grid)));

    // A second start finds everything in place and changes nothing.
    f.reopen();
    QVERIFY2(f.db->open(), qPrintable(f.db->errorString()));
    QCOMPARE(GroupStore(*f.db).listGroups(), QStringList{QStringLiteral("夏季")});
    // Only the shared tables: what only a PC uses stays in its file.
    for (const char *table :
         {"sz", "shengxu", "shanchu", "fuwuqi", "fuben", "xiaoli_fuben", "pingshizuoxi_fuben"})
        QVERIFY2(
            f.value(QStringLiteral("SELECT to_regclass('%1') IS NULL").arg(QLatin1String(table))).toBool(),
            table);
    for (const char *table : {"lingshengzu", "baocun", "jilu", "xiaoli", "pingshizuoxi"})
        QVERIFY2(f.value(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(QLatin1String(table)))
                     .toBool(),
                 table);
    QVERIFY(!f.db->copyTo(f.dir.filePath(QStringLiteral("copy.mdb"))));
    QVERIFY(!f.db->errorString().isEmpty());
}

void TestServerStore::refusesNewerVersion()
{
    StoreFixture f(Database::Kind::Server);
    QVERIFY(f.db->open());
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY(GroupStore(*f.db).saveGroup(QStringLiteral("夏季"), recordsOf(grid)));
    f.setVersion(Database::ServerSchemaVersion + 1);

    f.reopen();
    QVERIFY(!f.db->open());
    QCOMPARE(f.db->errorString(), QStringLiteral("服务器上的数据库来自更新的版本。"));
    QVERIFY(f.db->isRefused());
    GroupStore groups(*f.db);
    QCOMPARE(groups.listGroups(), std::nullopt);

    // Untouched: another PC with the newer program still finds its data.
    const Test::RawSession look(f.server->name());
    QCOMPARE(look.value(QStringLiteral("SELECT banben FROM banben")).toInt(),
             Database::ServerSchemaVersion + 1);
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

    // Waiting for the lock is what is tested, not how long a slow machine takes to start
    // the second PC: neither gives up while the holder waits for both.
    auto justOpen = [](GroupStore &) { return true; };
    constexpr int Patient = 300000;
    Test::StoreOnThread pc1(server.config(), justOpen, Patient);
    Test::StoreOnThread pc2(server.config(), justOpen, Patient);
    const bool bothWaited = waitForLockWaiters(holder, 2);
    QVERIFY(holder.exec(QStringLiteral("COMMIT")));
    // A PC that did not get as far as the lock says why.
    QVERIFY2(pc1.finish(), qPrintable(pc1.error()));
    QVERIFY2(pc2.finish(), qPrintable(pc2.error()));
    QVERIFY(bothWaited);

    // Each one-row table got its row once.
    for (const char *table : {"banben", "pingshizuoxi"})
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
    QVERIFY(groups.saveGroup(QStringLiteral("夏季"), recordsOf(grid)));

    // The server ends the session, as a restart of the server or a broken link would.
    QVERIFY(Test::adminExec({QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                            "WHERE datname = '%1' AND application_name = 'korvale'")
                                 .arg(f.server->name())}));
    QVERIFY(!groups.replaceGroup(QStringLiteral("夏季"), recordsOf(grid)));
    QCOMPARE(groups.errorString(), QStringLiteral("无法连接服务器。"));
    QVERIFY(!f.db->isOpen());

    // The next command connects again and finds the group as it was.
    QCOMPARE(groups.listGroups(), QStringList{QStringLiteral("夏季")});
    QCOMPARE(opened, 2);
    QVERIFY(groups.replaceGroup(QStringLiteral("夏季"), recordsOf(grid)));
}

void TestServerStore::settingsRoundTrip()
{
    // The settings stay in each PC's file: a server has no table for them, and says so in
    // Chinese when asked.
    StoreFixture f(Database::Kind::Server);
    QVERIFY(f.db->open());
    SettingsStore settings(*f.db);
    QVERIFY(!settings.save(Settings{}));
    QCOMPARE(settings.errorString(), QStringLiteral("服务器上的表与本程序不符（错误代码 42P01）。"));
    for (const char *table :
         {"sz", "shengxu", "shanchu", "fuwuqi", "fuben", "xiaoli_fuben", "pingshizuoxi_fuben"})
        QVERIFY2(
            f.value(QStringLiteral("SELECT to_regclass('%1') IS NULL").arg(QLatin1String(table))).toBool(),
            table);
}

void TestServerStore::sameGroupSavedTogether_data()
{
    QTest::addColumn<bool>("replace");
    // Save on a stored group: both PCs replace it; the later one's rows stay.
    QTest::newRow("both replace") << true;
    // Save As under one new name: the first stores it, the second finds the name taken.
    QTest::newRow("both save a new name") << false;
}

void TestServerStore::sameGroupSavedTogether()
{
    QFETCH(bool, replace);
    StoreFixture f(Database::Kind::Server);
    QVERIFY(f.db->open());
    const QString name = QStringLiteral("夏季");
    BellGrid old, first, second;
    fillRows(old, {QStringLiteral("07:00 old")});
    fillRows(first, {QStringLiteral("08:00 first"), QStringLiteral("09:00 first")});
    fillRows(second, {QStringLiteral("10:00 second"), QStringLiteral("11:00 second"),
                      QStringLiteral("12:00 second")});
    if (replace)
        QVERIFY(GroupStore(*f.db).saveGroup(name, recordsOf(old)));

    const RawSession holder(f.server->name());
    holdRowWrites(f, holder);
    auto change = [replace, name](const BellGrid &grid) {
        return [replace, name, &grid](GroupStore &groups) {
            return replace ? groups.replaceGroup(name, recordsOf(grid))
                           : groups.saveGroup(name, recordsOf(grid));
        };
    };
    // The first PC is inside its transaction, its first row waiting; then the second starts.
    Test::StoreOnThread pc1(f.server->config(), change(first));
    QVERIFY(waitForLockWaiters(holder, 1));
    Test::StoreOnThread pc2(f.server->config(), change(second));
    QVERIFY(waitForLockWaiters(holder, 2));
    releaseRowWrites(holder);

    QVERIFY2(pc1.finish(), qPrintable(pc1.error()));
    QCOMPARE(pc2.finish(), replace);
    if (!replace)
        QCOMPARE(pc2.error(), QStringLiteral("铃声组“夏季”已存在，未保存。"));
    QCOMPARE(
        f.value(QStringLiteral("SELECT count(*) FROM lingshengzu WHERE lingshengzu = ?"), {name}).toInt(), 1);
    QCOMPARE(storedRows(f, name), Test::gridRows(replace ? second : first));
}

void TestServerStore::changesAreHeardOnlyAfterCommit()
{
    StoreFixture f(Database::Kind::Server);
    QVERIFY(f.db->open());
    GroupStore groups(*f.db);
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY(groups.saveGroup(QStringLiteral("夏季"), recordsOf(grid)));

    const RawSession listener(f.server->name());
    QSqlDriver *driver = listener.connection().driver();
    QVERIFY(driver->subscribeToNotification(SqlDialect::channel()));
    QSignalSpy heard(driver, &QSqlDriver::notification);
    auto payloads = [&heard] {
        QStringList texts;
        for (const QList<QVariant> &signal : heard)
            texts << signal.at(2).toString();
        return texts;
    };

    // Another PC's Save, held inside its transaction: nothing is heard until it commits.
    const RawSession holder(f.server->name());
    holdRowWrites(f, holder);
    Test::StoreOnThread pc(f.server->config(), [&grid](GroupStore &other) {
        return other.replaceGroup(QStringLiteral("夏季"), recordsOf(grid));
    });
    QVERIFY(waitForLockWaiters(holder, 1));
    // A mark sent now comes after anything the PC sent outside its transaction before it
    // began to wait: once the mark is heard, nothing else has been.
    const RawSession marker(f.server->name());
    QVERIFY(marker.exec(QStringLiteral("SELECT pg_notify('%1', 'mark')").arg(SqlDialect::channel())));
    QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty(), Korvale::Test::Patience);
    QCOMPARE(payloads(), QStringList{QStringLiteral("mark")});
    heard.clear();
    releaseRowWrites(holder);
    QVERIFY2(pc.finish(), qPrintable(pc.error()));
    QTRY_COMPARE_WITH_TIMEOUT(payloads(), QStringList{GroupStore::changePayload(QStringLiteral("夏季"))},
                              Korvale::Test::Patience);

    // A change that fails is never heard; those that follow are, in their order.
    f.injectFailure(QStringLiteral("lingshengzu"), QStringLiteral("DELETE"));
    QVERIFY(!groups.deleteGroup(QStringLiteral("夏季")));
    f.removeFailure(QStringLiteral("lingshengzu"));
    QVERIFY(groups.saveGroup(QStringLiteral("冬季"), recordsOf(grid)));
    QVERIFY(groups.deleteGroup(QStringLiteral("冬季")));
    CalendarEntry holiday;
    holiday.kind = CalendarEntry::Kind::NoBells;
    holiday.first = holiday.last = QDate(2026, 10, 1);
    QVERIFY(CalendarStore(*f.db).addEntry(holiday));
    // A name longer than an announcement can carry is announced by its key all the same.
    const QString longName(3000, QChar(u'长'));
    QVERIFY2(groups.saveGroup(longName, recordsOf(grid)), qPrintable(groups.errorString()));
    const QString summer = GroupStore::changePayload(QStringLiteral("夏季"));
    const QString winter = GroupStore::changePayload(QStringLiteral("冬季"));
    QTRY_COMPARE_WITH_TIMEOUT(
        payloads(),
        (QStringList{summer, winter, winter, QStringLiteral("xiaoli"), GroupStore::changePayload(longName)}),
        Korvale::Test::Patience);
    QVERIFY(GroupStore::announces(payloads().last(), longName));
    QVERIFY(!GroupStore::announces(payloads().last(), QStringLiteral("冬季")));
    QVERIFY(payloads().last().size() < 40);
}

void TestServerStore::scratchGroupStaysOffTheServer()
{
    StoreFixture f(Database::Kind::Server);
    QVERIFY(f.db->open());
    GroupStore groups(*f.db);
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    const QString scratch = GroupStore::scratchName();
    QVERIFY(!groups.saveGroup(scratch, recordsOf(grid)));
    QVERIFY(groups.errorString().contains(scratch));
    QVERIFY(!groups.replaceGroup(scratch, recordsOf(grid)));
    QVERIFY(!groups.deleteGroup(scratch));
    QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM baocun")).toInt(), 0);
    QCOMPARE(groups.groupExists(scratch), false);
}

void TestServerStore::recordsDeliveredOnce()
{
    StoreFixture local(Database::Kind::File);
    StoreFixture server(Database::Kind::Server);
    QVERIFY(local.db->open());
    QVERIFY(server.db->open());
    BellRecord kept(*local.db);
    BellRecord shared(*server.db);
    kept.setForServer(true);
    RecordEntry rang;
    rang.date = QDate(2026, 3, 2);
    rang.time = QTime(8, 0, 0, 3);
    rang.minute = 480;
    rang.place = QStringLiteral("教学楼A");
    QVERIFY(kept.append({rang, rang}));

    // Written to the server, then the answer is lost: the next attempt sends them again.
    const QList<RecordEntry> batch = *kept.undelivered(100);
    QCOMPARE(batch.size(), 2);
    QVERIFY(shared.append(batch));
    QVERIFY(shared.append(batch));
    QVERIFY(kept.markDelivered({batch.at(0).key, batch.at(1).key}));

    QCOMPARE(kept.undelivered(100)->size(), 0);
    const QList<RecordEntry> there = *shared.entries({}, QStringLiteral("教学楼A"));
    QCOMPARE(there.size(), 2);
    QCOMPARE(there.at(1), batch.at(0));
    QCOMPARE(*shared.places(), QStringList{QStringLiteral("教学楼A")});

    // Another record under a key the server holds is not stored, and says so; the same
    // record again is no news.
    RecordEntry other = batch.at(0);
    other.minute = 490;
    QStringList taken;
    QVERIFY(shared.append({batch.at(1), other}, &taken));
    QCOMPARE(taken, QStringList{other.key});
    QCOMPARE(shared.entries()->size(), 2);
    QCOMPARE(shared.entries()->at(1), batch.at(0));

    // Another PC delivers the morning's records after an outage: they read in the order they
    // happened, not in the order they arrived.
    RecordEntry early = rang;
    early.time = QTime(7, 55);
    early.place = QStringLiteral("教学楼B");
    early.key = QStringLiteral("pc-b:1");
    QVERIFY(shared.append({early}));
    const QList<RecordEntry> all = *shared.entries(rang.date);
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.last(), early);
    QCOMPARE(shared.lastEntry()->value().time, rang.time);
}

namespace {

// A login role of its own for one case, dropped after the databases it was granted.
class PlainRole
{
public:
    PlainRole() : m_name(QStringLiteral("plain_%1").arg(QCoreApplication::applicationPid()))
    {
        m_created = Test::adminExec({QStringLiteral("DROP ROLE IF EXISTS ") + m_name,
                                     QStringLiteral("CREATE ROLE ") + m_name + QStringLiteral(" LOGIN")});
    }
    ~PlainRole()
    {
        if (m_created)
            Test::adminExec({QStringLiteral("DROP ROLE IF EXISTS ") + m_name});
    }
    Q_DISABLE_COPY_MOVE(PlainRole)
    bool isValid() const { return m_created; }
    QString name() const { return m_name; }

private:
    QString m_name;
    bool m_created = false;
};

} // namespace

// Once the first PC has made the tables, a role without CREATE (the grants the README
// gives) opens the server, saves, reads and delivers records; a role without the grants is
// refused in Chinese.
void TestServerStore::roleWithoutCreateUsesTheServer()
{
    PlainRole role;
    QVERIFY(role.isValid());
    ServerDatabase server;
    QVERIFY(server.isValid());
    {
        Database first(server.config());
        QVERIFY2(first.open(), qPrintable(first.errorString()));
    }
    ServerConfig plain = server.config();
    plain.user = role.name();

    // Without grants: refused, and said in Chinese.
    {
        RawSession admin(server.name());
        QVERIFY(admin.exec(QStringLiteral("REVOKE ALL ON SCHEMA public FROM PUBLIC")));
        Database refused(plain);
        QVERIFY(!refused.open());
        QVERIFY2(refused.errorString().startsWith(
                     QStringLiteral("服务器拒绝访问：本机所用的数据库用户没有所需的权限（错误代码 ")),
                 qPrintable(refused.errorString()));
    }

    RawSession admin(server.name());
    for (const QString &grant :
         {QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2"),
          QStringLiteral("GRANT USAGE ON SCHEMA public TO %2"),
          QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %2"),
          QStringLiteral("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO %2")})
        QVERIFY(admin.exec(QString(grant)
                               .replace(QStringLiteral("%1"), server.name())
                               .replace(QStringLiteral("%2"), role.name())));
    const QString tablesBefore =
        admin
            .value(QStringLiteral("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class c JOIN "
                                  "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public'"))
            .toString();

    Database db(plain);
    QVERIFY2(db.open(), qPrintable(db.errorString()));
    GroupStore groups(db);
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY2(groups.saveGroup(QStringLiteral("夏季"), recordsOf(grid)), qPrintable(groups.errorString()));
    QCOMPARE(groups.listGroups(), QStringList{QStringLiteral("夏季")});
    BellRecord record(db);
    RecordEntry rang;
    rang.date = QDate(2026, 3, 2);
    rang.time = QTime(8, 0);
    rang.minute = 480;
    rang.key = BellRecord::newKey();
    QVERIFY2(record.append({rang}), qPrintable(record.errorString()));
    // Nothing was made.
    QCOMPARE(
        admin
            .value(QStringLiteral("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class c JOIN "
                                  "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public'"))
            .toString(),
        tablesBefore);
}

// A server an older program made (version 5) gets the group versions and the lowest writer
// by additions only: what the older programs compare with their own version stays 5, and
// their tables and rows stay as they were.
void TestServerStore::olderServerGainsGroupVersions()
{
    StoreFixture f(Database::Kind::Server);
    QVERIFY(f.db->open());
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY(GroupStore(*f.db).saveGroup(QStringLiteral("夏季"), recordsOf(grid)));
    f.sql(QStringLiteral("DROP TABLE lingshengzu_banben"));
    f.sql(QStringLiteral("ALTER TABLE banben DROP COLUMN shiji, DROP COLUMN xieru"));
    QCOMPARE(f.value(QStringLiteral("SELECT banben FROM banben")).toInt(), 5);

    f.reopen();
    QVERIFY2(f.db->open(), qPrintable(f.db->errorString()));
    QCOMPARE(f.version(), Database::ServerSchemaVersion);
    // What a PC with the older program reads, and accepts as its own version.
    QCOMPARE(f.value(QStringLiteral("SELECT coalesce(max(banben), 0) FROM banben")).toInt(), 5);
    QCOMPARE(f.value(QStringLiteral("SELECT xieru FROM banben")).toString(), QString());
    QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM baocun")).toInt(), 1);
    GroupStore groups(*f.db);
    QCOMPARE(groups.groupVersion(QStringLiteral("夏季"))->number, 0);
    // A group no program with versions has saved yet is saved over only from a known base.
    const std::vector<RowRecord> rows{RowRecord::fromGrid(grid, 0)};
    QVERIFY(groups.replaceGroup(QStringLiteral("夏季"), rows, 0));
    QCOMPARE(groups.savedVersion(), 1);
    QVERIFY(!groups.replaceGroup(QStringLiteral("夏季"), rows, GroupStore::UnknownVersion));
    QCOMPARE(groups.newerVersion()->number, 1);
}

void TestServerStore::lowestWriterStopsChanges_data()
{
    QTest::addColumn<QString>("lowest");
    QTest::addColumn<bool>("writes");
    QTest::newRow("none") << QString() << true;
    QTest::newRow("older") << QStringLiteral("0.9") << true;
    QTest::newRow("this program") << Database::programVersion() << true;
    QTest::newRow("newer") << QStringLiteral("99.1") << false;
}

// Below the lowest program version allowed to write, a PC reads on but changes nothing:
// no group saved or deleted, no calendar changed. Its bell records still go, as they only
// add its own rows.
void TestServerStore::lowestWriterStopsChanges()
{
    QFETCH(QString, lowest);
    QFETCH(bool, writes);
    StoreFixture f(Database::Kind::Server);
    QVERIFY(f.db->open());
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY(GroupStore(*f.db).saveGroup(QStringLiteral("夏季"), recordsOf(grid)));
    f.sql(QStringLiteral("UPDATE banben SET xieru = ?"), {lowest});

    f.reopen();
    QVERIFY2(f.db->open(), qPrintable(f.db->errorString()));
    QCOMPARE(f.db->isWriteRefused(), !writes);
    GroupStore groups(*f.db);
    QCOMPARE(groups.listGroups(), QStringList{QStringLiteral("夏季")});
    BellGrid loaded;
    QCOMPARE(loadInto(groups, QStringLiteral("夏季"), loaded), GroupStore::LoadResult::Loaded);
    QCOMPARE(groups.saveGroup(QStringLiteral("冬季"), recordsOf(grid)), writes);
    if (!writes) {
        QCOMPARE(groups.errorString(),
                 QStringLiteral("本机程序版本 %1 低于服务器要求的最低版本 99.1，不能修改服务器上的数据，"
                                "请升级本机程序。")
                     .arg(Database::programVersion()));
    }
    QCOMPARE(groups.deleteGroup(QStringLiteral("夏季")), writes);
    QCOMPARE(CalendarStore(*f.db).setUsualGroup(QStringLiteral("夏季")), writes);
    QCOMPARE(f.value(QStringLiteral("SELECT array_agg(lingshengzu) FROM lingshengzu")).toString(),
             writes ? QStringLiteral("{冬季}") : QStringLiteral("{夏季}"));

    RecordEntry rang;
    rang.date = QDate(2026, 3, 2);
    rang.time = QTime(8, 0);
    rang.minute = 480;
    rang.place = QStringLiteral("教学楼A");
    rang.key = BellRecord::newKey();
    QVERIFY2(BellRecord(*f.db).append({rang}), qPrintable(f.db->errorString()));
    QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM jilu")).toInt(), 1);
}

QTEST_GUILESS_MAIN(TestServerStore)
#include "tst_server_store.moc"
