/*
 * Tests BellRecord, the store of bell outcomes kept in a Database that StoreFixture opens either
 * as a local file or on a server. RecordWriter is tested with it: it buffers the entries
 * BellEngine emits and writes them later. A FakeClock drives time, so the timers of the engine,
 * the writer and FlowingPlayer fire only when the clock is advanced. Entries are read back newest
 * first and compared field by field, covering delivery keys, amendments, repeated appends, ageing,
 * a locked file and a full buffer. The engine tests also show that a restarted engine given the
 * stored bell minutes does not ring a bell twice.
 */
#include "engine/bellengine.h"
#include "engine/recordwriter.h"
#include "fakeclock.h"
#include "grid/timetable.h"
#include "store/bellrecord.h"
#include "storefixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace Korvale;
using Korvale::Test::StoreFixture;

namespace {

const QDate Monday(2024, 6, 3);

RecordEntry bell(const QDate &date, int minute, BellOutcome outcome = BellOutcome::Rang)
{
    RecordEntry entry;
    entry.date = date;
    // The minute of the day sets the time: 480 gives 08:00, and 1439 gives 23:59.
    entry.time = QTime(minute / 60, minute % 60);
    entry.minute = minute;
    // A quote and SQL text in the group name must come back unchanged, which shows the name is
    // stored as a value.
    entry.group = QStringLiteral("夏季'; DROP TABLE jilu; --");
    entry.row = 3;
    // QDate numbers Monday 1 to Sunday 7, so % 7 puts Sunday at 0 and Monday at 1.
    entry.weekday = date.dayOfWeek() % 7;
    entry.period = QStringLiteral("第一节");
    entry.sound = QStringLiteral("上课");
    entry.outcome = outcome;
    // Only a Rang entry carries a lateness; every other outcome holds -1.
    entry.lateMs = outcome == BellOutcome::Rang ? 4 : -1;
    return entry;
}

// Holds the file's write lock from another connection, as another program would.
class Locker
{
public:
    explicit Locker(const QString &path)
    {
        // The connection gets its own name so it does not replace the test store's connection.
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        m_db.setDatabaseName(path);
        m_db.open();
        // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it until the destructor's
        // ROLLBACK, so writes from other connections find the file busy.
        QSqlQuery(m_db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~Locker()
    {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        m_db.close();
        // The handle is dropped before removeDatabase, because Qt complains when a QSqlDatabase
        // still refers to the connection being removed.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }

private:
    QSqlDatabase m_db;
};

// A player whose samples flow 20 ms after play() and that fails failAfterMs after it.
class FlowingPlayer final : public SoundPlayer
{
public:
    FlowingPlayer(FakeClock &clock, int failAfterMs)
        : m_flow(clock.createTimer()), m_fail(clock.createTimer())
    {
        m_failAfterMs = failAfterMs;
        // FlowMs after each play the player reports soundFlowing, the moment the tests treat as
        // the start of the sound.
        connect(m_flow.get(), &ClockTimer::timeout, this, [this] { emit soundFlowing(false); });
        connect(m_fail.get(), &ClockTimer::timeout, this,
                [this] { emit errorOccurred(QStringLiteral("stream lost")); });
    }
    void setVolume(int) override {}
    void play(const QString &) override
    {
        ++m_plays;
        m_flow->start(FlowMs);
        // A negative failAfterMs means the player never fails.
        if (m_failAfterMs >= 0)
            m_fail->start(m_failAfterMs);
    }
    void stop() override {}
    bool isPlaying() const override { return false; }

    static constexpr int FlowMs = 20;
    std::unique_ptr<ClockTimer> m_flow;
    std::unique_ptr<ClockTimer> m_fail;
    int m_failAfterMs = -1;
    // Counts play() calls, which is how the tests tell how often a bell rang.
    int m_plays = 0;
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
    void amendingABell();
    void amendedWhileOnTheWayGoesAgain_data();
    void amendedWhileOnTheWayGoesAgain();
    void crashAfterABellRingsItOnce_data();
    void crashAfterABellRingsItOnce();
    void bellRungByHandLeavesTheMinuteToTheBell();
    void lockedStoreStillRingsAndRetries();
    void writerKeepsTheNewestWhenFull_data();
    void writerKeepsTheNewestWhenFull();
};

void TestBellRecord::migratesAVersion1File()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    // Back to what an older program left: the five tables and version 1.
    for (const char *table : {"jilu", "xiaoli", "pingshizuoxi"})
        store.sql(QStringLiteral("DROP TABLE ") + QLatin1String(table));
    // A group row written before the upgrade must survive it.
    store.sql(QStringLiteral("INSERT INTO lingshengzu (lingshengzu) VALUES ('冬季')"));
    store.setVersion(1);
    store.reopen();

    QVERIFY2(store.db->open(), qPrintable(store.db->errorString()));
    // Opening the old file upgrades it to the current version and recreates the dropped tables, so
    // the record can be appended to straight away.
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
    // With nothing stored the read still succeeds: the outer value is set and the inner one is
    // empty.
    QVERIFY(none && !*none);

    const RecordEntry started =
        RecordEntry::event(QDateTime(Monday, QTime(7, 30, 5, 120)), BellOutcome::BellsStarted);
    RecordEntry missed = bell(Monday, 490, BellOutcome::MissedAsleep);
    RecordEntry failed = bell(Monday.addDays(1), 480, BellOutcome::RangNoSoundPlayerError);
    failed.detail = QStringLiteral("cannot decode");
    // Entries are appended in two batches, and the later batch holds the newest entry.
    QVERIFY(record.append({started, bell(Monday, 480), missed}));
    QVERIFY(record.append({failed}));

    const QList<RecordEntry> all = *record.entries();
    QCOMPARE(all.size(), 4);
    // Newest first, every field as written (the hostile group name included).
    QCOMPARE(all.at(0), failed);
    QCOMPARE(all.at(1), missed);
    QCOMPARE(all.at(2), bell(Monday, 480));
    QCOMPARE(all.at(3), started);
    // Filtering by day leaves out the next day's failure and keeps the others in the same order.
    QCOMPARE(*record.entries(Monday), all.mid(1));
    QCOMPARE(*record.days(), (QList<QDate>{Monday.addDays(1), Monday}));
    // Bell minutes are keys built from date and minute, so 08:00 on two different days gives two
    // different keys.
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
    // An entry exactly KeepDays old is kept, and one a day older is dropped.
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
    // Entries with no place and no key are stored every time, so both local rows are kept.
    QVERIFY2(record.append({a1, b1, local, at(QString(), QString(), 491)}), qPrintable(record.errorString()));
    // Delivered again after a lost answer, and one new: only the new one is stored.
    QVERIFY(record.append({a1, a2, b1}));

    // Of the second batch only a2 is new, because a1 and b1 were already stored under the same
    // keys: 4 + 1 = 5.
    QCOMPARE(record.entries()->size(), 5);
    QCOMPARE(*record.entries(Monday, QStringLiteral("教学楼A")), (QList<RecordEntry>{a2, a1}));
    // An empty date filters by place alone.
    QCOMPARE(*record.entries({}, QStringLiteral("教学楼B'--")), QList<RecordEntry>{b1});
    QCOMPARE(record.entries(Monday.addDays(1), QStringLiteral("教学楼A"))->size(), 0);
    // Only named places are listed; the local entries add none.
    QCOMPARE(*record.places(), (QStringList{QStringLiteral("教学楼A"), QStringLiteral("教学楼B'--")}));
}

void TestBellRecord::keysForDelivery()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    // Appended before setForServer, this entry gets no key and never waits for delivery.
    QVERIFY(record.append({bell(Monday, 470)}));
    record.setForServer(true);
    RecordEntry keyed = bell(Monday, 480);
    keyed.key = QStringLiteral("0123456789abcdef0123456789abcdef");
    // A key the caller supplies is kept as it is.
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
    // The argument caps how many waiting entries are returned.
    QCOMPARE(record.undelivered(2)->size(), 2);

    // Delivered entries leave the waiting list but stay in the record, which still holds 4.
    QVERIFY(record.markDelivered({waiting.at(0).key, waiting.at(1).key}));
    QCOMPARE(*record.undelivered(10), QList<RecordEntry>{waiting.at(2)});
    QCOMPARE(record.entries()->size(), 4);
}

void TestBellRecord::amendingABell()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    RecordEntry rang = bell(Monday, 480);
    rang.source = SoundSource::File;
    RecordEntry failed = rang;
    failed.outcome = BellOutcome::RangNoSoundPlayerError;
    failed.detail = QStringLiteral("stream lost");
    // The amendment replaces the stored row of the same date and minute instead of adding one, so
    // 3 rows remain of the 4 appended.
    failed.amends = true;
    // The first record of 08:05 never reached the file: its amendment stands for it.
    RecordEntry lone = bell(Monday, 485, BellOutcome::RangNoSoundPlayerError);
    lone.amends = true;
    QVERIFY2(record.append({bell(Monday.addDays(-1), 480), rang}), qPrintable(record.errorString()));
    QVERIFY2(record.append({failed, lone}), qPrintable(record.errorString()));

    const QList<RecordEntry> all = *record.entries();
    QCOMPARE(all.size(), 3);
    // amends is cleared on the way in, so the rows read back compare equal only with it set to
    // false.
    failed.amends = false;
    lone.amends = false;
    // Only the file keeps how the sound reached the output.
    if (store.db->kind() == Database::Kind::Server)
        failed.source = SoundSource::None;
    QCOMPARE(all.at(0), lone);
    QCOMPARE(all.at(1), failed);
    QCOMPARE(all.at(2), bell(Monday.addDays(-1), 480));
}

void TestBellRecord::amendedWhileOnTheWayGoesAgain_data()
{
    QTest::addColumn<bool>("otherConnection");
    QTest::newRow("amended over the same connection") << false;
    // The writer has a connection of its own, on its own thread, beside the delivery's.
    QTest::newRow("amended by the writer's connection") << true;
}

void TestBellRecord::amendedWhileOnTheWayGoesAgain()
{
    QFETCH(bool, otherConnection);
    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    record.setForServer(true);
    QVERIFY(record.append({bell(Monday, 480)}));
    // This list is what a delivery would send, taken before the amendment.
    const QList<RecordEntry> sent = *record.undelivered(10);
    QCOMPARE(sent.size(), 1);
    RecordEntry failed = bell(Monday, 480, BellOutcome::RangNoSoundPlayerError);
    failed.amends = true;
    if (otherConnection) {
        // The second Database is built from the server config or the file path, so it reaches the
        // same store through a connection of its own.
        const auto writers = store.onServer() ? std::make_unique<Database>(store.server->config())
                                              : std::make_unique<Database>(store.path());
        QVERIFY(writers->open());
        QVERIFY(BellRecord(*writers).append({failed}));
    } else {
        QVERIFY(record.append({failed}));
    }
    // The answer for the older state does not count: the amended one goes again.
    QVERIFY(record.markDelivered({sent.first().key}));
    // The amended entry is back on the waiting list under the same key, so the receiver can match
    // it to the copy it already holds.
    const QList<RecordEntry> again = *record.undelivered(10);
    QCOMPARE(again.size(), 1);
    QCOMPARE(again.first().key, sent.first().key);
    QCOMPARE(again.first().outcome, BellOutcome::RangNoSoundPlayerError);

    // The receiving store keeps one row per key, with the latest outcome.
    StoreFixture server;
    QVERIFY(server.db->open());
    BellRecord received(*server.db);
    // A separate fixture acts as the receiving store. The amended entry arrives twice, and the
    // store still ends up with one row.
    QVERIFY2(received.append(sent), qPrintable(received.errorString()));
    QVERIFY(received.append(again));
    QVERIFY(received.append(again));
    const QList<RecordEntry> kept = *received.entries();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().outcome, BellOutcome::RangNoSoundPlayerError);

    QVERIFY(record.markDelivered({again.first().key}));
    QCOMPARE(record.undelivered(10)->size(), 0);
}

void TestBellRecord::crashAfterABellRingsItOnce_data()
{
    QTest::addColumn<int>("failAfterMs");
    QTest::addColumn<int>("outcome");

    // -1 keeps the player working. 800 makes it fail within the second before the program stops.
    QTest::newRow("heard") << -1 << int(BellOutcome::Rang);
    QTest::newRow("the player failed after 800 ms") << 800 << int(BellOutcome::RangNoSoundPlayerError);
}

void TestBellRecord::crashAfterABellRingsItOnce()
{
    QFETCH(int, failAfterMs);
    QFETCH(int, outcome);

    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    QTemporaryDir sounds;
    QFile sound(sounds.filePath(QStringLiteral("上课.mp3")));
    QVERIFY(sound.open(QIODevice::WriteOnly));
    sound.close();
    // Half a second before 08:00, so the first tick after start falls on the bell.
    FakeClock clock(QDateTime(Monday, QTime(7, 59, 59, 500)));
    Timetable timetable;
    Korvale::Test::addRow(timetable.grid(), QStringLiteral("08"), QStringLiteral("00"),
                          QStringList(7, QStringLiteral("第一节")), QStringList(7, QStringLiteral("上课")));
    {
        FlowingPlayer player(clock, failAfterMs);
        BellEngine engine(timetable, clock, &player, nullptr, sounds.path());
        RecordWriter writer(&record, clock);
        connect(&engine, &BellEngine::recorded, &writer, &RecordWriter::add);
        engine.start();
        // 500 ms reaches 08:00, and TickDelayMs more lets the engine's tick fire and play.
        clock.advance(500 + BellEngine::TickDelayMs);
        QCOMPARE(player.m_plays, 1);
        // Within 100 ms of the sound's start the bell is in the file, and not before.
        clock.advance(FlowingPlayer::FlowMs - 1);
        // 19 ms after play the samples have not flowed yet (FlowMs is 20), so nothing is in the
        // file.
        QCOMPARE(record.bellMinutes(Monday)->size(), 0);
        // By 119 ms after play the flow has been reported and the entry written.
        clock.advance(100);
        QCOMPARE(record.bellMinutes(Monday)->size(), 1);
        // A fault after it amends that row; the program is killed 1 s after the bell.
        clock.advance(900);
    }
    // Leaving the block destroys the player, engine and writer, which stands in for the kill. At
    // 1019 ms after play, the 800 ms failure has already amended the row.
    const QList<RecordEntry> bells = *record.entries(Monday);
    // Two entries, not three: the failure amended the bell's row rather than adding another.
    QCOMPARE(bells.size(), 2);
    QCOMPARE(int(bells.first().outcome), outcome);
    // Lateness runs up to when the samples flowed, FlowMs after play, which gives 22 ms.
    QCOMPARE(bells.first().lateMs, 2 + FlowingPlayer::FlowMs);
    // Only the file keeps how the sound reached the output.
    if (store.db->kind() == Database::Kind::File)
        QCOMPARE(bells.first().source, SoundSource::Prepared);

    // Started again within the minute, it remembers the bell from the file.
    FlowingPlayer player(clock, -1);
    BellEngine engine(timetable, clock, &player, nullptr, sounds.path());
    // Given the stored bell minutes, the new engine skips 08:00 for the rest of the minute: 60 s
    // pass without a play.
    engine.remember(*record.bellMinutes(Monday.addDays(-1)));
    engine.start();
    clock.advance(60000);
    QCOMPARE(player.m_plays, 0);
}

void TestBellRecord::bellRungByHandLeavesTheMinuteToTheBell()
{
    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    QTemporaryDir sounds;
    for (const QString &name : {QStringLiteral("上课"), QStringLiteral("集合")}) {
        QFile sound(sounds.filePath(name + QStringLiteral(".mp3")));
        QVERIFY(sound.open(QIODevice::WriteOnly));
    }
    // Ten seconds into the bell's minute.
    FakeClock clock(QDateTime(Monday, QTime(8, 0, 10)));
    Timetable timetable;
    Korvale::Test::addRow(timetable.grid(), QStringLiteral("08"), QStringLiteral("00"),
                          QStringList(7, QStringLiteral("第一节")), QStringList(7, QStringLiteral("上课")));
    {
        // The bells do not run; the operator rings by hand in the bell's minute.
        FlowingPlayer player(clock, -1);
        BellEngine engine(timetable, clock, &player, nullptr, sounds.path());
        RecordWriter writer(&record, clock);
        connect(&engine, &BellEngine::recorded, &writer, &RecordWriter::add);
        // ringNow plays at once, without start().
        engine.ringNow(QStringLiteral("集合"));
        clock.advance(1000);
        // flush writes immediately instead of waiting for the writer's timer.
        writer.flush();
        QCOMPARE(player.m_plays, 1);
    }
    const QList<RecordEntry> kept = *record.entries(Monday);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().outcome, BellOutcome::ManualRing);
    QCOMPARE(kept.first().sound, QStringLiteral("集合"));
    QCOMPARE(kept.first().time, QTime(8, 0, 10));
    // The manual ring is recorded as an entry that is not a bell, so it does not use up the
    // minute's bell.
    QVERIFY(!kept.first().isBell());
    QCOMPARE(kept.first().describe(), QStringLiteral("手动响铃"));

    // Started with the bells within the minute, the bell of 08:00 still rings.
    FlowingPlayer player(clock, -1);
    BellEngine engine(timetable, clock, &player, nullptr, sounds.path());
    engine.remember(*record.bellMinutes(Monday.addDays(-1)));
    engine.start();
    clock.advance(2000);
    // Even though a sound played at 08:00:10, the scheduled bell still rings once within two
    // seconds of start.
    QCOMPARE(player.m_plays, 1);
}

void TestBellRecord::lockedStoreStillRingsAndRetries()
{
    StoreFixture store;
    if (store.onServer())
        QSKIP("the file's own lock");
    // With no busy wait, writes to the locked file fail at once instead of blocking the test.
    store.db->setBusyTimeout(0);
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    FakeClock clock(QDateTime(Monday, QTime(7, 59, 59, 500)));
    Timetable timetable;
    Korvale::Test::addRow(timetable.grid(), QStringLiteral("08"), QStringLiteral("00"),
                          QStringList(7, QStringLiteral("第一节")), QStringList(7, QStringLiteral("上课")));
    // Even with a null player and an empty sound folder, the engine still reports the ring.
    BellEngine engine(timetable, clock, nullptr, nullptr, QString());
    RecordWriter writer(&record, clock);
    connect(&engine, &BellEngine::recorded, &writer, &RecordWriter::add);
    QSignalSpy rings(&engine, &BellEngine::ringStarted);
    {
        Locker locker(store.path());
        engine.start();
        // This is enough time for the bell, the engine's settling and the writer's first flush,
        // which the lock refuses.
        clock.advance(1000 + BellEngine::SettleMs + RecordWriter::FlushDelayMs);
        QCOMPARE(rings.count(), 1);
        // The start event and the bell both wait in memory, and the error string records why.
        QCOMPARE(writer.pendingCount(), 2);
        QVERIFY(!writer.errorString().isEmpty());
        QCOMPARE(record.entries()->size(), 0);
    }
    // The locker was destroyed at the end of the block, so one retry delay later both entries are
    // written.
    clock.advance(RecordWriter::RetryDelayMs);
    QCOMPARE(writer.pendingCount(), 0);
    const QList<RecordEntry> written = *record.entries();
    QCOMPARE(written.size(), 2);
    QCOMPARE(written.at(0).outcome, BellOutcome::Rang);
    QCOMPARE(written.at(1).outcome, BellOutcome::BellsStarted);
}

void TestBellRecord::writerKeepsTheNewestWhenFull_data()
{
    QTest::addColumn<int>("added");
    // These rows sit on either side of MaxPending to test the edge of the cap.
    QTest::newRow("one short of full") << RecordWriter::MaxPending - 1;
    QTest::newRow("full") << RecordWriter::MaxPending;
    QTest::newRow("one more") << RecordWriter::MaxPending + 1;
    QTest::newRow("many more") << RecordWriter::MaxPending + 250;
}

// While nothing can be written, entries wait in memory up to the cap; beyond it the oldest
// give way, and what is written at last is the newest, in order.
void TestBellRecord::writerKeepsTheNewestWhenFull()
{
    QFETCH(int, added);
    StoreFixture store;
    QVERIFY(store.db->open());
    BellRecord record(*store.db);
    FakeClock clock(QDateTime(Monday, QTime(6, 0)));
    // With no record set, add can only buffer.
    RecordWriter writer(nullptr, clock);
    // Bell i rings at minute i from the Monday on: every entry is told apart by its moment.
    const auto nth = [](int i) { return bell(Monday.addDays(i / 1440), i % 1440); };
    for (int i = 0; i < added; ++i)
        writer.add(nth(i));
    // For example, MaxPending + 1 adds keep MaxPending entries, and nth(0) is the one dropped.
    const int kept = std::min(added, RecordWriter::MaxPending);
    QCOMPARE(writer.pendingCount(), kept);

    writer.setRecord(&record);
    // flush writes every buffered entry in one go once a record is set.
    QVERIFY(writer.flush());
    QCOMPARE(writer.pendingCount(), 0);
    const QList<RecordEntry> written = *record.entries();
    QCOMPARE(written.size(), kept);
    // Newest first.
    QCOMPARE(written.first().date, nth(added - 1).date);
    QCOMPARE(written.first().minute, nth(added - 1).minute);
    // The oldest kept entry is nth(added - kept): with MaxPending + 250 added, the first 250 are
    // gone.
    QCOMPARE(written.last().date, nth(added - kept).date);
    QCOMPARE(written.last().minute, nth(added - kept).minute);
}

QTEST_GUILESS_MAIN(TestBellRecord)
#include "tst_bellrecord.moc"
