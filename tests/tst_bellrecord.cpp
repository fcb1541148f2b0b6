#include "engine/bellengine.h"
#include "engine/recordwriter.h"
#include "fakeclock.h"
#include "grid/timetable.h"
#include "store/bellrecord.h"
#include "storefixture.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Korvale;
using Korvale::Test::StoreFixture;

namespace {

const QDate Monday(2024, 6, 3);

RecordEntry bell(const QDate &date, int minute, BellOutcome outcome = BellOutcome::Rang)
{
    RecordEntry entry;
    entry.date = date;
    entry.time = QTime(minute / 60, minute % 60);
    entry.minute = minute;
    entry.group = QStringLiteral("夏季'; DROP TABLE jilu; --");
    entry.row = 3;
    entry.weekday = date.dayOfWeek() % 7;
    entry.period = QStringLiteral("第一节");
    entry.sound = QStringLiteral("上课");
    entry.outcome = outcome;
    entry.lateMs = outcome == BellOutcome::Rang ? 4 : -1;
    return entry;
}

// Holds the file's write lock from another connection, as another program would.
class Locker
{
public:
    explicit Locker(const QString &path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        m_db.setDatabaseName(path);
        m_db.open();
        QSqlQuery(m_db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~Locker()
    {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }

private:
    QSqlDatabase m_db;
};

} // namespace

class TestBellRecord : public QObject
{
    Q_OBJECT

private slots:
    void migratesAVersion1File();
    void writesAndReads();
    void dropsWhatIsOlderThanItsKeep();
    void placesAndKeys();
    void keysForDelivery();
    void lockedStoreStillRingsAndRetries();
};

void TestBellRecord::migratesAVersion1File()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    // Back to what an older program left: the five tables and version 1.
    for (const char *table : {"jilu", "xiaoli", "pingshizuoxi"})
        store.sql(QStringLiteral("DROP TABLE ") + QLatin1String(table));
    store.sql(QStringLiteral("INSERT INTO lingshengzu (lingshengzu) VALUES ('冬季')"));
    store.setVersion(1);
    store.reopen();

    QVERIFY2(store.db->open(), qPrintable(store.db->errorString()));
    QCOMPARE(store.version(), store.db->targetVersion());
    QCOMPARE(store.value(QStringLiteral("SELECT lingshengzu FROM lingshengzu")).toString(),
             QStringLiteral("冬季"));
    BellRecord record(*store.db);
    QVERIFY(record.append({bell(Monday, 480)}));
    QCOMPARE(record.entries()->size(), 1);
}

void TestBellRecord::writesAndReads()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    const auto none = record.lastEntry();
    QVERIFY(none && !*none);

    const RecordEntry started =
        RecordEntry::event(QDateTime(Monday, QTime(7, 30, 5, 120)), BellOutcome::BellsStarted);
    RecordEntry missed = bell(Monday, 490, BellOutcome::MissedAsleep);
    RecordEntry failed = bell(Monday.addDays(1), 480, BellOutcome::RangNoSoundPlayerError);
    failed.detail = QStringLiteral("cannot decode");
    QVERIFY(record.append({started, bell(Monday, 480), missed}));
    QVERIFY(record.append({failed}));

    const QList<RecordEntry> all = *record.entries();
    QCOMPARE(all.size(), 4);
    // Newest first, every field as written (the hostile group name included).
    QCOMPARE(all.at(0), failed);
    QCOMPARE(all.at(1), missed);
    QCOMPARE(all.at(2), bell(Monday, 480));
    QCOMPARE(all.at(3), started);
    QCOMPARE(*record.entries(Monday), all.mid(1));
    QCOMPARE(*record.days(), (QList<QDate>{Monday.addDays(1), Monday}));
    QCOMPARE(*record.bellMinutes(Monday.addDays(1)),
             QSet<qint64>{RecordEntry::minuteKey(Monday.addDays(1), 480)});
    QCOMPARE(record.bellMinutes(Monday)->size(), 3);
    QCOMPARE(**record.lastEntry(), failed);
}

void TestBellRecord::dropsWhatIsOlderThanItsKeep()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    const QDate today(2025, 7, 1);
    QVERIFY(record.append({bell(today.addDays(-BellRecord::KeepDays - 1), 480),
                           bell(today.addDays(-BellRecord::KeepDays), 480), bell(today, 480)}));
    QVERIFY(record.dropOld(today));
    QCOMPARE(*record.days(), (QList<QDate>{today, today.addDays(-BellRecord::KeepDays)}));
}

void TestBellRecord::placesAndKeys()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    auto at = [](const QString &place, const QString &key, int minute) {
        RecordEntry entry = bell(Monday, minute);
        entry.place = place;
        entry.key = key;
        return entry;
    };
    const RecordEntry a1 = at(QStringLiteral("教学楼A"), QStringLiteral("pc-a:1"), 480);
    const RecordEntry a2 = at(QStringLiteral("教学楼A"), QStringLiteral("pc-a:2"), 525);
    const RecordEntry b1 = at(QStringLiteral("教学楼B'--"), QStringLiteral("pc-b:1"), 480);
    // Records of no place and no key (a PC of its own) stay apart from every place.
    const RecordEntry local = at(QString(), QString(), 490);
    QVERIFY2(record.append({a1, b1, local, at(QString(), QString(), 491)}), qPrintable(record.errorString()));
    // Delivered again after a lost answer, and one new: only the new one is stored.
    QVERIFY(record.append({a1, a2, b1}));

    QCOMPARE(record.entries()->size(), 5);
    QCOMPARE(*record.entries(Monday, QStringLiteral("教学楼A")), (QList<RecordEntry>{a2, a1}));
    QCOMPARE(*record.entries({}, QStringLiteral("教学楼B'--")), QList<RecordEntry>{b1});
    QCOMPARE(record.entries(Monday.addDays(1), QStringLiteral("教学楼A"))->size(), 0);
    QCOMPARE(*record.places(), (QStringList{QStringLiteral("教学楼A"), QStringLiteral("教学楼B'--")}));
}

void TestBellRecord::keysForDelivery()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    QVERIFY(record.append({bell(Monday, 470)}));
    record.setForServer(true);
    RecordEntry keyed = bell(Monday, 480);
    keyed.key = QStringLiteral("0123456789abcdef0123456789abcdef");
    QVERIFY(record.append({bell(Monday, 490), keyed, bell(Monday, 500)}));

    // The entry before keys were on has none; the others get 128 random bits each, which
    // no copy of this file and no restore repeats.
    const QList<RecordEntry> waiting = *record.undelivered(10);
    QCOMPARE(waiting.size(), 3);
    QCOMPARE(waiting.at(0).minute, 490);
    static const QRegularExpression randomKey(QStringLiteral("^[0-9a-f]{32}$"));
    QVERIFY(randomKey.match(waiting.at(0).key).hasMatch());
    QCOMPARE(waiting.at(1).key, keyed.key);
    QVERIFY(randomKey.match(waiting.at(2).key).hasMatch());
    QVERIFY(waiting.at(0).key != waiting.at(2).key);
    QCOMPARE(record.undelivered(2)->size(), 2);

    QVERIFY(record.markDelivered({waiting.at(0).key, waiting.at(1).key}));
    QCOMPARE(*record.undelivered(10), QList<RecordEntry>{waiting.at(2)});
    QCOMPARE(record.entries()->size(), 4);
}

void TestBellRecord::lockedStoreStillRingsAndRetries()
{
    StoreFixture store;
    if (store.onServer())
        QSKIP("the file's own lock");
    store.db->setBusyTimeout(0);
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    FakeClock clock(QDateTime(Monday, QTime(7, 59, 59, 500)));
    Timetable timetable;
    Korvale::Test::addRow(timetable.grid(), QStringLiteral("08"), QStringLiteral("00"),
                          QStringList(7, QStringLiteral("第一节")), QStringList(7, QStringLiteral("上课")));
    BellEngine engine(timetable, clock, nullptr, nullptr, QString());
    RecordWriter writer(&record, clock);
    connect(&engine, &BellEngine::recorded, &writer, &RecordWriter::add);
    QSignalSpy rings(&engine, &BellEngine::ringStarted);
    {
        Locker locker(store.path());
        engine.start();
        clock.advance(1000 + BellEngine::SettleMs + RecordWriter::FlushDelayMs);
        QCOMPARE(rings.count(), 1);
        QCOMPARE(writer.pendingCount(), 2);
        QVERIFY(!writer.errorString().isEmpty());
        QCOMPARE(record.entries()->size(), 0);
    }
    clock.advance(RecordWriter::RetryDelayMs);
    QCOMPARE(writer.pendingCount(), 0);
    const QList<RecordEntry> written = *record.entries();
    QCOMPARE(written.size(), 2);
    QCOMPARE(written.at(0).outcome, BellOutcome::Rang);
    QCOMPARE(written.at(1).outcome, BellOutcome::BellsStarted);
}

QTEST_GUILESS_MAIN(TestBellRecord)
#include "tst_bellrecord.moc"
