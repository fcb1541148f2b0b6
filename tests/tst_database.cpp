/*
 * Tests how Database opens, creates and checks its file, and how GroupStore and SettingsStore
 * report failures and keep data intact. The cases include a missing folder, a lock at open,
 * read-only file or folder, a full disk, unusable or foreign files, and locks held by other
 * connections. The stores work through one Database and report through their own errorString().
 * Refused files must keep every byte. The settings tests cover the sz table, read back as a
 * Settings value.
 */
#include "grid/bellgrid.h"
#include "gridrows.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/rowrecord.h"
#include "store/settingsstore.h"
#include "storefixture.h"
#include "storelock.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <unistd.h>

using Korvale::Test::loadInto;
using Korvale::Test::recordsOf;

using namespace Korvale;
using Korvale::Test::fillRows;
using Korvale::Test::StoreFixture;

namespace {

// Returns an empty array when the file cannot be opened, so callers check for non-empty before
// comparing bytes.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // A QVERIFY failing here leaves only this helper, so callers check QTest::currentTestFailed()
    // afterwards.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Statements run on a connection of their own, as another program would.
void runElsewhere(const QString &path, const QStringList &statements)
{
    // The scope destroys the QSqlDatabase and query before removeDatabase, which needs the
    // connection to be out of use.
    const QString name = QStringLiteral("elsewhere");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const QString &statement : statements)
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QStringList columns(const StoreFixture &store, const QString &table)
{
    QStringList names;
    QSqlQuery query(store.db->connection());
    query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (query.next())
        names << query.value(1).toString();
    return names;
}

// Built once on first use and shared by every test as the same one-row content.
BellGrid &oneRowGrid()
{
    static BellGrid grid;
    if (grid.isEmpty())
        fillRows(grid, {QStringLiteral("08:00 第一节")});
    return grid;
}

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void createsMissingFile();
    void createFailsWithoutFolder();
    void lockedAtOpenIsTriedAgain();
    void readOnlyFolder();
    void refusesUnusableFile_data();
    void refusesUnusableFile();
    void readOnlyFile_data();
    void readOnlyFile();
    void fullDiskLeavesGroup();
    void lockedFileIsReportedAndChangesNothing();
    void brieflyLockedFileIsWaitedFor();
    void connectionsAreSeparate();

    void settingsRoundTrip();
    void settingsFlags_data();
    void settingsFlags();
    void settingsRecordMissing();
    void settingsWithoutStore();
};

void TestDatabase::createsMissingFile()
{
    StoreFixture store;
    QVERIFY(!QFile::exists(store.path()));
    QVERIFY2(store.db->open(), qPrintable(store.db->errorString()));
    QVERIFY(store.db->isOpen());
    QVERIFY(store.db->errorString().isEmpty());
    QVERIFY(QFile::exists(store.path()));

    // A new file gets exactly these twelve tables, listed by name.
    QCOMPARE(store.sql(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
             (QVariantList{QStringLiteral("baocun"), QStringLiteral("fuben"), QStringLiteral("fuwuqi"),
                           QStringLiteral("jilu"), QStringLiteral("lingshengzu"),
                           QStringLiteral("pingshizuoxi"), QStringLiteral("pingshizuoxi_fuben"),
                           QStringLiteral("shanchu"), QStringLiteral("shengxu"), QStringLiteral("sz"),
                           QStringLiteral("xiaoli"), QStringLiteral("xiaoli_fuben")}));
    // Sixteen content fields, so baocun has 18 columns: id and lingshengzu, then the content
    // fields.
    const QStringList content = RowRecord::fieldNames();
    QCOMPARE(content.size(), 16);
    // The comparison of groups reads positions 2 to 17 of baocun as the content fields.
    QCOMPARE(columns(store, QStringLiteral("baocun")),
             QStringList({QStringLiteral("id"), QStringLiteral("lingshengzu")}) + content);
    QCOMPARE(columns(store, QStringLiteral("shanchu")), QStringList{QStringLiteral("shanchu")} + content);
    QCOMPARE(columns(store, QStringLiteral("shengxu")), content);
    QCOMPARE(columns(store, QStringLiteral("lingshengzu")),
             (QStringList{QStringLiteral("id"), QStringLiteral("lingshengzu")}));
    QCOMPARE(columns(store, QStringLiteral("sz")),
             (QStringList{QStringLiteral("qd"), QStringLiteral("dkyn"), QStringLiteral("ld"),
                          QStringLiteral("ks"), QStringLiteral("dkzu")}));
    // The new sz table holds exactly one row with all four flags at 0 and dkzu as empty text, not
    // NULL.
    QCOMPARE(store.value(QStringLiteral("SELECT count(*) FROM sz")).toInt(), 1);
    QCOMPARE(store.value(QStringLiteral("SELECT qd + dkyn + ld + ks FROM sz")).toInt(), 0);
    QCOMPARE(store.value(QStringLiteral("SELECT dkzu FROM sz")).toString(), QString());
    QVERIFY(!store.value(QStringLiteral("SELECT dkzu FROM sz")).isNull());
    QCOMPARE(store.value(QStringLiteral("PRAGMA user_version")).toInt(), Database::SchemaVersion);

    // Opening it again finds it usable and adds nothing.
    store.db.reset();
    Database again(store.path());
    QVERIFY2(again.open(), qPrintable(again.errorString()));
    QSqlQuery query(again.connection());
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM sz")) && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
}

void TestDatabase::createFailsWithoutFolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/lzvt.mdb"));
    Database db(path);
    // Without the folder the open fails and no file is created, and a store call then reports its
    // own message.
    QVERIFY(!db.open());
    QVERIFY(!db.isOpen());
    QVERIFY(!db.errorString().isEmpty());
    QVERIFY(!QFile::exists(path));
    GroupStore groups(db);
    QCOMPARE(groups.listGroups(), std::nullopt);
    QCOMPARE(groups.errorString(), QStringLiteral("无法打开或创建数据库文件。"));

    // The folder appears: the next store command creates the file and works.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("missing")));
    // Once the folder exists, the store's next call opens the database itself, creating the file.
    QVERIFY2(groups.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())),
             qPrintable(groups.errorString()));
    QCOMPARE(groups.listGroups(), QStringList{QStringLiteral("g")});
    QVERIFY(db.isOpen());
}

void TestDatabase::lockedAtOpenIsTriedAgain()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    store.db.reset();
    // StoreLock holds the file from outside, and the 50 ms busy timeout makes the open give up
    // quickly.
    Test::StoreLock lock(store.path());
    QVERIFY(lock.isLocked());

    Database db(store.path());
    db.setBusyTimeout(50);
    QVERIFY(!db.open());
    QCOMPARE(db.errorString(), QStringLiteral("数据库被占用，请稍后再试。"));
    GroupStore groups(db);
    QVERIFY(!groups.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())));
    QCOMPARE(groups.errorString(), QStringLiteral("数据库被占用，请稍后再试。"));
    // A busy file is not marked as refused, so later store calls try to open it again.
    QVERIFY(!db.isRefused());

    // Once the lock is released, the same GroupStore opens the database and saves, and
    // SettingsStore works on the same Database.
    lock.release();
    QVERIFY2(groups.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())),
             qPrintable(groups.errorString()));
    QCOMPARE(groups.listGroups(), QStringList{QStringLiteral("g")});
    SettingsStore settings(db);
    QVERIFY(settings.save(Settings{.startWithSystem = false,
                                   .openGroupAtStart = false,
                                   .speakPeriods = false,
                                   .runAtStart = true,
                                   .startGroup = QString()}));
}

void TestDatabase::refusesUnusableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    const QString unusable =
        QStringLiteral("数据库文件无法使用（不是本程序的数据库或已损坏），未作任何修改。");
    QTest::newRow("random bytes") << "random" << unusable;
    QTest::newRow("older Windows database") << "jet" << unusable;
    QTest::newRow("SQLite header, then garbage") << "header" << unusable;
    QTest::newRow("damaged pages") << "damaged" << unusable;
    QTest::newRow("another program's SQLite file") << "foreign" << unusable;
    QTest::newRow("one table missing") << "partial" << unusable;
    QTest::newRow("one column missing") << "column" << unusable;
    QTest::newRow("newer schema") << "newer"
                                  << QStringLiteral("数据库文件来自更新版本的程序，未作任何修改。");
}

void TestDatabase::refusesUnusableFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(Database::fileName());

    // A deterministic byte pattern, so each run writes the same file.
    QByteArray noise(8192, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    if (kind == QLatin1String("random")) {
        writeBytes(path, noise);
    } else if (kind == QLatin1String("jet")) {
        writeBytes(path, QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + noise);
    } else if (kind == QLatin1String("header")) {
        writeBytes(path, QByteArray("SQLite format 3\0", 16) + noise);
    } else if (kind == QLatin1String("foreign")) {
        runElsewhere(path, {QStringLiteral("CREATE TABLE notes (text TEXT)")});
    } else {
        {
            Database db(path);
            QVERIFY(db.open());
            GroupStore groups(db);
            BellGrid grid;
            for (int i = 0; i < 50; ++i)
                fillRows(grid, {QStringLiteral("08:00 ") + QString(40, QLatin1Char('x'))});
            QVERIFY(groups.saveGroup(QStringLiteral("g"), recordsOf(grid)));
        }
        if (kind == QLatin1String("partial")) {
            runElsewhere(path, {QStringLiteral("DROP TABLE shengxu")});
        } else if (kind == QLatin1String("column")) {
            runElsewhere(path, {QStringLiteral("ALTER TABLE jilu DROP COLUMN jieguo")});
        } else if (kind == QLatin1String("newer")) {
            runElsewhere(path, {QStringLiteral("PRAGMA user_version = %1").arg(Database::SchemaVersion + 1)});
        } else {
            QByteArray bytes = fileBytes(path);
            QVERIFY(bytes.size() > 3 * 4096);
            // Overwrites 200 bytes at the start of the third page, so the damage lies inside the
            // file's content.
            bytes.replace(2 * 4096, 200, QByteArray(200, '\xab'));
            writeBytes(path, bytes);
        }
    }
    // A failed QVERIFY inside writeBytes or runElsewhere returns only from that helper, so the
    // test stops here.
    if (QTest::currentTestFailed())
        return;
    const QByteArray before = fileBytes(path);
    QVERIFY(!before.isEmpty());

    Database db(path);
    // open() must refuse the file and leave it unopened.
    QVERIFY(!db.open());
    QCOMPARE(db.errorString(), message);
    QVERIFY(!db.isOpen());

    GroupStore groups(db);
    QVERIFY(!groups.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())));
    // After a refused open, store calls report the general unavailable message, not the open-time
    // one.
    QCOMPARE(groups.errorString(), QStringLiteral("数据库不可用。"));
    QVERIFY(!groups.deleteGroup(QStringLiteral("g")));
    SettingsStore settings(db);
    QVERIFY(!settings.save(Settings{}));

    // Neither the refused open nor the refused writes changed the file or left any other file in
    // the folder.
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{Database::fileName()});
}

void TestDatabase::readOnlyFile_data()
{
    QTest::addColumn<bool>("fileMode");
    QTest::newRow("connection made read-only") << false;
    QTest::newRow("file mode 0444") << true;
}

void TestDatabase::readOnlyFile()
{
    QFETCH(bool, fileMode);
    // Permissions do not stop root from writing, so the file-mode row cannot fail as intended.
    if (fileMode && ::geteuid() == 0)
        QSKIP("root writes to read-only files");
    StoreFixture store;
    QVERIFY(store.db->open());
    {
        GroupStore groups(*store.db);
        QVERIFY(groups.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())));
    }
    if (fileMode) {
        store.db.reset();
        QVERIFY(QFile::setPermissions(store.path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        store.db = std::make_unique<Database>(store.path());
        QVERIFY2(store.db->open(), qPrintable(store.db->errorString()));
    } else {
        // The read-only state is set on the connection itself, and the file stays writable.
        store.sql(QStringLiteral("PRAGMA query_only = 1"));
    }
    const QByteArray before = fileBytes(store.path());

    // Save and replace share this message, delete has its own, and SettingsStore uses the save
    // message.
    const QString readOnly = QStringLiteral("数据库文件只读，无法保存。");
    GroupStore groups(*store.db);
    QVERIFY(!groups.saveGroup(QStringLiteral("h"), recordsOf(oneRowGrid())));
    QCOMPARE(groups.errorString(), readOnly);
    QVERIFY(!groups.replaceGroup(QStringLiteral("g"), {}));
    QCOMPARE(groups.errorString(), readOnly);
    QVERIFY(!groups.deleteGroup(QStringLiteral("g")));
    QCOMPARE(groups.errorString(), QStringLiteral("数据库文件只读，无法删除。"));
    SettingsStore settings(*store.db);
    QVERIFY(!settings.save(Settings{.startWithSystem = true,
                                    .openGroupAtStart = true,
                                    .speakPeriods = true,
                                    .runAtStart = true,
                                    .startGroup = QStringLiteral("g")}));
    QCOMPARE(settings.errorString(), readOnly);

    // Reading still works, and the file is as it was.
    QCOMPARE(groups.listGroups(), QStringList{QStringLiteral("g")});
    BellGrid grid;
    QCOMPARE(loadInto(groups, QStringLiteral("g"), grid), GroupStore::LoadResult::Loaded);
    QCOMPARE(grid.rowCount(), 1);
    // No settings save ever succeeded, so load still gives the defaults.
    QCOMPARE(settings.load(), Settings{});
    QCOMPARE(fileBytes(store.path()), before);
}

void TestDatabase::readOnlyFolder()
{
    if (::geteuid() == 0)
        QSKIP("root writes into read-only folders");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("program"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("program")));
    const QString path = QDir(folder).filePath(Database::fileName());
    {
        Database db(path);
        QVERIFY(db.open());
        GroupStore groups(db);
        QVERIFY(groups.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())));
    }
    // The file itself stays writable and only the folder loses write access. Saving and deleting
    // then fail with folder-specific messages.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    Database db(path);
    QVERIFY2(db.open(), qPrintable(db.errorString()));
    GroupStore groups(db);
    QVERIFY(!groups.saveGroup(QStringLiteral("h"), recordsOf(oneRowGrid())));
    QCOMPARE(groups.errorString(), QStringLiteral("数据库所在文件夹只读，无法保存。"));
    QVERIFY(!groups.deleteGroup(QStringLiteral("g")));
    QCOMPARE(groups.errorString(), QStringLiteral("数据库所在文件夹只读，无法删除。"));
    // Write access is restored so QTemporaryDir can remove the folder.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestDatabase::fullDiskLeavesGroup()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    GroupStore groups(*store.db);
    QVERIFY(groups.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())));
    // The file may not grow: as good as a full disk for SQLite.
    store.sql(QStringLiteral("PRAGMA max_page_count = %1")
                  .arg(store.value(QStringLiteral("PRAGMA page_count")).toInt()));

    BellGrid big;
    big.appendRows(500);
    for (int k = 0; k < big.cellCount(); ++k)
        big.setPeriodText(k, QString(20, QChar(0x8282)), BellGrid::Source::Program);
    // A grid of 500 rows, with 20 characters in each cell, needs more pages than the cap allows,
    // so the replace must fail.
    QVERIFY(!groups.replaceGroup(QStringLiteral("g"), recordsOf(big)));
    QCOMPARE(groups.errorString(), QStringLiteral("磁盘已满，无法保存。"));
    // The old group content is still there, so the failed replace was rolled back as a whole.
    QCOMPARE(store.sql(QStringLiteral("SELECT jieci0 FROM baocun WHERE lingshengzu = 'g'")),
             QVariantList{QStringLiteral("第一节")});
    QCOMPARE(groups.listGroups(), QStringList{QStringLiteral("g")});
    QCOMPARE(store.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

void TestDatabase::lockedFileIsReportedAndChangesNothing()
{
    StoreFixture store;
    store.db->setBusyTimeout(50);
    QVERIFY(store.db->open());
    GroupStore groups(*store.db);
    SettingsStore settings(*store.db);
    QVERIFY(groups.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())));

    const QString name = QStringLiteral("locker");
    {
        // A second connection holds an exclusive transaction for the whole block. Every read and
        // write from the stores fails busy after the 50 ms timeout, and a second Database cannot
        // open.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(store.path());
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        const QByteArray before = fileBytes(store.path());

        const QString busy = QStringLiteral("数据库被占用，请稍后再试。");
        QVERIFY(!groups.saveGroup(QStringLiteral("h"), recordsOf(oneRowGrid())));
        QCOMPARE(groups.errorString(), busy);
        QVERIFY(!groups.deleteGroup(QStringLiteral("g")));
        QCOMPARE(groups.errorString(), busy);
        QCOMPARE(groups.listGroups(), std::nullopt);
        QCOMPARE(groups.errorString(), busy);
        BellGrid grid;
        QCOMPARE(loadInto(groups, QStringLiteral("g"), grid), GroupStore::LoadResult::Failed);
        QCOMPARE(groups.errorString(), busy);
        QVERIFY(grid.isEmpty());
        QVERIFY(!settings.save(Settings{.startWithSystem = true,
                                        .openGroupAtStart = false,
                                        .speakPeriods = false,
                                        .runAtStart = false,
                                        .startGroup = QString()}));
        QCOMPARE(settings.errorString(), busy);

        Database second(store.path());
        second.setBusyTimeout(50);
        QVERIFY(!second.open());
        QCOMPARE(second.errorString(), busy);
        // Nothing written by any refused call reached the file.
        QCOMPARE(fileBytes(store.path()), before);

        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase(name);

    // After ROLLBACK and close, the same stores work again without being rebuilt.
    QVERIFY2(groups.saveGroup(QStringLiteral("h"), recordsOf(oneRowGrid())),
             qPrintable(groups.errorString()));
    QCOMPARE(groups.listGroups(), (QStringList{QStringLiteral("g"), QStringLiteral("h")}));
}

void TestDatabase::brieflyLockedFileIsWaitedFor()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    GroupStore groups(*store.db);

    // The semaphore makes sure the other thread holds its lock before the save starts.
    QSemaphore locked;
    std::unique_ptr<QThread> other(QThread::create([&store, &locked] {
        const QString name = QStringLiteral("brief");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(store.path());
            db.open();
            QSqlQuery lock(db);
            lock.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            locked.release();
            QThread::msleep(200);
            lock.exec(QStringLiteral("COMMIT"));
            lock.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }));
    other->start();
    locked.acquire();
    // Succeeds only if the store's default busy wait outlasts the 200 ms the other thread holds
    // the lock.
    QVERIFY2(groups.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())),
             qPrintable(groups.errorString()));
    QVERIFY(other->wait());
    QCOMPARE(groups.listGroups(), QStringList{QStringLiteral("g")});
}

void TestDatabase::connectionsAreSeparate()
{
    // Each open Database adds its own named connection and removes it when destroyed. The count
    // rises by 2 inside the block and returns to its start afterwards.
    const int before = QSqlDatabase::connectionNames().size();
    {
        StoreFixture store;
        QVERIFY(store.db->open());
        Database second(store.path());
        QVERIFY(second.open());
        QVERIFY(store.db->connection().connectionName() != second.connection().connectionName());
        GroupStore a(*store.db);
        GroupStore b(second);
        QVERIFY(a.saveGroup(QStringLiteral("g"), recordsOf(oneRowGrid())));
        QCOMPARE(b.listGroups(), QStringList{QStringLiteral("g")});
        QCOMPARE(QSqlDatabase::connectionNames().size(), before + 2);
    }
    QCOMPARE(QSqlDatabase::connectionNames().size(), before);
}

void TestDatabase::settingsRoundTrip()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    {
        SettingsStore settings(*store.db);
        QCOMPARE(settings.load(), Settings{});
        // Positional order is startWithSystem, openGroupAtStart, speakPeriods, runAtStart,
        // startGroup, matching the named fields checked below. The group text carries quotes and
        // statement text that must come back unchanged.
        const Settings changed{true, false, true, false, QStringLiteral("初一's \"组\"; --")};
        QVERIFY(settings.save(changed));
        QCOMPARE(store.value(QStringLiteral("SELECT count(*) FROM sz")).toInt(), 1);
    }
    // A fresh Database reads what was written, not a value held by the previous SettingsStore.
    store.db = std::make_unique<Database>(store.path());
    QVERIFY(store.db->open());
    SettingsStore settings(*store.db);
    QCOMPARE(settings.load(), (Settings{.startWithSystem = true,
                                        .openGroupAtStart = false,
                                        .speakPeriods = true,
                                        .runAtStart = false,
                                        .startGroup = QStringLiteral("初一's \"组\"; --")}));
    QVERIFY(settings.save(Settings{.startWithSystem = false,
                                   .openGroupAtStart = true,
                                   .speakPeriods = false,
                                   .runAtStart = true,
                                   .startGroup = QString()}));
    QCOMPARE(settings.load(), (Settings{.startWithSystem = false,
                                        .openGroupAtStart = true,
                                        .speakPeriods = false,
                                        .runAtStart = true,
                                        .startGroup = QString()}));
    // Flags are stored as 0 or 1 in the order qd, dkyn, ld, ks, which gives "0101".
    QCOMPARE(store.value(QStringLiteral("SELECT qd || dkyn || ld || ks FROM sz")).toString(),
             QStringLiteral("0101"));
    // No group is the empty text, never NULL.
    QCOMPARE(store.value(QStringLiteral("SELECT typeof(dkzu) FROM sz")).toString(), QStringLiteral("text"));
}

void TestDatabase::settingsFlags_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("reads");
    // NULL and 0 read as false, and any other number or the text "1" reads as true.
    QTest::newRow("NULL") << QVariant() << false;
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("1") << QVariant(1) << true;
    QTest::newRow("-1") << QVariant(-1) << true;
    QTest::newRow("2") << QVariant(2) << true;
    QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << true;
}

void TestDatabase::settingsFlags()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, reads);
    StoreFixture store;
    QVERIFY(store.db->open());
    // A NULL dkzu reads as an empty startGroup.
    store.sql(QStringLiteral("UPDATE sz SET qd = ?, dkyn = ?, ld = ?, ks = ?, dkzu = NULL"),
              {stored, stored, stored, stored});
    SettingsStore settings(*store.db);
    QCOMPARE(settings.load(), (Settings{.startWithSystem = reads,
                                        .openGroupAtStart = reads,
                                        .speakPeriods = reads,
                                        .runAtStart = reads,
                                        .startGroup = QString()}));
}

void TestDatabase::settingsRecordMissing()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    // With the row gone, load gives the defaults. The first save inserts one row, and the second
    // updates it without adding another.
    store.sql(QStringLiteral("DELETE FROM sz"));
    SettingsStore settings(*store.db);
    QCOMPARE(settings.load(), Settings{});
    const Settings changed{false, true, false, true, QStringLiteral("g")};
    QVERIFY(settings.save(changed));
    QVERIFY(settings.save(changed));
    QCOMPARE(store.value(QStringLiteral("SELECT count(*) FROM sz")).toInt(), 1);
    QCOMPARE(settings.load(), changed);

    // With more than one record, the first is the settings record.
    store.sql(QStringLiteral("INSERT INTO sz (qd, dkyn, ld, ks, dkzu) VALUES (1, 1, 1, 1, 'second')"));
    QCOMPARE(settings.load(), changed);
    QVERIFY(settings.save(Settings{}));
    QCOMPARE(settings.load(), Settings{});
    QCOMPARE(store.value(QStringLiteral("SELECT dkzu FROM sz ORDER BY rowid DESC")).toString(),
             QStringLiteral("second"));
}

void TestDatabase::settingsWithoutStore()
{
    StoreFixture store;
    SettingsStore settings(*store.db);
    // On a database that was never opened, load gives std::nullopt and save fails, both with the
    // unavailable message.
    QCOMPARE(settings.load(), std::nullopt);
    QCOMPARE(settings.errorString(), QStringLiteral("数据库不可用。"));
    QVERIFY(!settings.save(Settings{}));
    QCOMPARE(settings.errorString(), QStringLiteral("数据库不可用。"));
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
