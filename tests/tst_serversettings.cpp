#include "store/database.h"
#include "store/serversettingsstore.h"
#include "storefixture.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUuid>

using namespace Korvale;
using Korvale::Test::StoreFixture;

Q_DECLARE_METATYPE(Korvale::ServerConfig)

class TestServerSettings final : public QObject
{
    Q_OBJECT

private slots:
    // The machine key is made once, stored, and outlives every later save and reopening:
    // record delivery keys are built on it.
    void machineKeyIsMadeOnceAndKept()
    {
        StoreFixture store;
        QVERIFY(store.db->open());
        QCOMPARE(store.value(QStringLiteral("SELECT jiqi FROM fuwuqi")).toString(), QString());

        ServerSettingsStore settings(*store.db);
        const std::optional<ServerConfig> first = settings.load();
        QVERIFY2(first, qPrintable(settings.errorString()));
        QVERIFY(!QUuid::fromString(first->machine).isNull());
        QCOMPARE(store.value(QStringLiteral("SELECT jiqi FROM fuwuqi")).toString(), first->machine);
        QCOMPARE(settings.load()->machine, first->machine);

        // A config that carries no key, or another one, does not replace the stored key.
        ServerConfig changed = *first;
        changed.machine.clear();
        QVERIFY(settings.save(changed));
        changed.machine = QStringLiteral("other");
        QVERIFY(settings.save(changed));
        store.db->close();
        QVERIFY(store.db->open());
        QCOMPARE(settings.load()->machine, first->machine);
    }

    // The key belongs to this machine and this very file: a file copied beside it (a second
    // building set up from this folder) or put in its place by a restore is another PC with
    // a key of its own; the folder moved on the same disk is still this PC.
    void copiedOrRestoredFileIsAnotherPc_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("samePc");
        QTest::newRow("copied") << QStringLiteral("copy") << false;
        QTest::newRow("restored") << QStringLiteral("restore") << false;
        QTest::newRow("folder moved") << QStringLiteral("move") << true;
    }
    void copiedOrRestoredFileIsAnotherPc()
    {
        QFETCH(QString, how);
        QFETCH(bool, samePc);
        StoreFixture store;
        QVERIFY(store.db->open());
        const QString key = ServerSettingsStore(*store.db).load()->machine;
        QVERIFY(!key.isEmpty());
        store.db->close();

        const QString moved = store.dir.filePath(QStringLiteral("moved"));
        QVERIFY(QDir().mkpath(moved));
        const QString there = QDir(moved).filePath(Database::fileName());
        if (how == QLatin1String("copy")) {
            QVERIFY(QFile::copy(store.path(), there));
        } else if (how == QLatin1String("move")) {
            QVERIFY(QFile::rename(store.path(), there));
        } else {
            // A backup's file renamed over the live one.
            QVERIFY(QFile::copy(store.path(), there));
            QVERIFY(QFile::remove(store.path()));
            QVERIFY(QFile::rename(there, store.path()));
        }
        Database other(how == QLatin1String("restore") ? store.path() : there);
        QVERIFY(other.open());
        ServerSettingsStore settings(other);
        const QString now = settings.load()->machine;
        QVERIFY(!now.isEmpty());
        QCOMPARE(now == key, samePc);
        // Made once: the new key stays.
        QCOMPARE(settings.load()->machine, now);
        if (how == QLatin1String("copy")) {
            QVERIFY(store.db->open());
            QCOMPARE(ServerSettingsStore(*store.db).load()->machine, key);
        }
    }

    // A file that takes no writes: a PC without a server still reads its settings, one with
    // a server cannot go on without a key.
    void keyThatCannotBeStored_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("local file") << false;
        QTest::newRow("server") << true;
    }
    void keyThatCannotBeStored()
    {
        QFETCH(bool, enabled);
        StoreFixture store;
        QVERIFY(store.db->open());
        store.sql(QStringLiteral("UPDATE fuwuqi SET qiyong = ?"), {enabled ? 1 : 0});
        store.sql(QStringLiteral("PRAGMA query_only = 1"));
        ServerSettingsStore settings(*store.db);
        const std::optional<ServerConfig> loaded = settings.load();
        QCOMPARE(loaded.has_value(), !enabled);
        if (loaded)
            QCOMPARE(loaded->machine, QString());
        else
            QVERIFY(!settings.errorString().isEmpty());
    }

    // Every field comes back as saved, Chinese, a socket folder and blanks included;
    // a row deleted by hand is made again by the next save.
    void savedConfigLoadsBack_data()
    {
        QTest::addColumn<ServerConfig>("config");
        QTest::addColumn<bool>("rowDeleted");
        QTest::newRow("server") << ServerConfig{.enabled = true,
                                                .host = QStringLiteral("db.school.example"),
                                                .port = 6543,
                                                .database = QStringLiteral("bells"),
                                                .user = QStringLiteral("ring'er"),
                                                .place = QStringLiteral("教学楼A"),
                                                .machine = {}}
                                << false;
        QTest::newRow("socket folder, row deleted") << ServerConfig{.enabled = true,
                                                                    .host = QStringLiteral("/run/postgresql"),
                                                                    .port = 5432,
                                                                    .database = {},
                                                                    .user = {},
                                                                    .place = QStringLiteral("实验楼"),
                                                                    .machine = {}}
                                                    << true;
        QTest::newRow("local file") << ServerConfig{} << false;
    }
    void savedConfigLoadsBack()
    {
        QFETCH(ServerConfig, config);
        QFETCH(bool, rowDeleted);
        StoreFixture store;
        QVERIFY(store.db->open());
        if (rowDeleted)
            store.sql(QStringLiteral("DELETE FROM fuwuqi"));
        ServerSettingsStore settings(*store.db);
        QVERIFY2(settings.save(config), qPrintable(settings.errorString()));
        const std::optional<ServerConfig> loaded = settings.load();
        QVERIFY(loaded);
        QVERIFY(!loaded->machine.isEmpty());
        config.machine = loaded->machine;
        QCOMPARE(*loaded, config);
        QCOMPARE(store.value(QStringLiteral("SELECT count(*) FROM fuwuqi")).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestServerSettings)
#include "tst_serversettings.moc"
