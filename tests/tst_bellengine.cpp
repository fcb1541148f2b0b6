/*
 * Tests the bell engine against a fake clock, so that hours of schedule run in milliseconds and
 * every timing is exact. Each test builds a Rig: a timetable grid, a temporary folder of empty mp3
 * files, a FakePlayer and a FakeVoice, and the engine wired to them. The fakes finish, fail or
 * report flowing only through timers made by the same clock, so nothing happens until a test
 * advances that clock. The test then reads what the fakes saw, such as played paths with their
 * times and spoken texts, and the RecordEntry values the engine emitted through recorded. One test
 * runs the engine on a thread of its own, and every other test runs on the test thread.
 */
#include "engine/bellengine.h"
#include "engine/deferredsoundplayer.h"
#include "fakeclock.h"
#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "gridfill.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <ctime>

using namespace Korvale;

namespace {

// Monday 3 June 2024: weekday column 1.
const QDate Monday(2024, 6, 3);

// Builds a local date-time. Tests use it both for start times and for expected wall times:
// at(Monday, 8, 0, 0, 2) is the check that runs 2 ms after the minute.
QDateTime at(QDate date, int hour, int minute, int second = 0, int msec = 0)
{
    // The zone comes from the process's TZ, which initTestCase and repeatedDaylightSavingHour set.
    return QDateTime(date, QTime(hour, minute, second, msec));
}

// One call to play() or preload() as the fake saw it. Both the clock's elapsed milliseconds and
// its wall time are kept, so a test can compare a delay from the ring's start or an absolute
// moment.
struct Played
{
    // The full path handed over by the engine. In the rig it is canonical, so tests build the
    // expected path from the folder's canonicalPath().
    QString path;
    // Milliseconds on the fake clock's monotonic count; a sleep or a freeze still moves it
    // forward.
    qint64 elapsed = 0;
    // Wall time, which setNow() can move back or forward without touching elapsed.
    QDateTime wall;
};

// Its samples flow m_flowAfterMs after play() (never for a negative time or a failure),
// and it fails m_failAfterMs after play() when that is not negative.
class FakePlayer final : public SoundPlayer
{
public:
    // Both timers come from the fake clock, so they fire only while a test advances it. The flow
    // timer reports m_fromFile with soundFlowing, and the ringRecordFollowsTheSound rows expect
    // the record's source to be File when it is true and Prepared when it is false.
    explicit FakePlayer(FakeClock &clock)
        : m_clock(clock), m_flowTimer(clock.createTimer()), m_failTimer(clock.createTimer())
    {
        // The value is read when the timer fires, not when play() ran, so a test must set
        // m_fromFile before the clock reaches the flow.
        connect(m_flowTimer.get(), &ClockTimer::timeout, this, [this] { emit soundFlowing(m_fromFile); });
        // A loss of the stream after play(). Whether it changes the record depends on whether the
        // sound was already heard and on the settle time.
        connect(m_failTimer.get(), &ClockTimer::timeout, this,
                [this] { emit errorOccurred(QStringLiteral("stream lost")); });
    }

    // Counted so that ringStartsJustAfterTheMinute can see the player was readied once, by the
    // first tick, ahead of the bell.
    void prepare() override { ++m_prepared; }
    // An empty path here is the engine dropping its prepared bell, as nextBellIsPrepared expects
    // after a stop.
    void preload(const QString &filePath) override
    {
        m_preloads.append(Played{filePath, m_clock.elapsed(), m_clock.now()});
    }
    // When false, ringOutcomes expects the bell to be recorded as RangNoSoundNoDevice with no
    // delay.
    bool hasOutputDevice() const override { return m_hasDevice; }
    // Starts at -1, so a later value of 100 or BellEngine::Volume proves the engine set it before
    // playing.
    void setVolume(int volume) override { m_volume = volume; }
    // The call is logged first, so even a failing play counts in m_played. A failure is reported
    // inside the call and starts no timers, so such a sound never flows. A negative delay leaves
    // its timer off: a flow delay of -1 makes a player that never says the sound is heard.
    void play(const QString &filePath) override
    {
        m_played.append(Played{filePath, m_clock.elapsed(), m_clock.now()});
        // Released before any failure is emitted. The blocked test thread therefore learns of
        // every play, including one that fails.
        if (m_onPlay)
            m_onPlay->release();
        // Synchronous: the engine receives errorOccurred while still inside its own call to
        // play().
        if (m_failPlaying) {
            emit errorOccurred(QStringLiteral("cannot decode"));
            return;
        }
        // With the default of 20 ms, and the engine's check 2 ms after the minute, a bell's lateMs
        // comes out as 22.
        if (m_flowAfterMs >= 0)
            m_flowTimer->start(m_flowAfterMs);
        // Runs beside the flow timer. With a flow at 20 ms and a fault at 1000 ms, the sound is
        // first heard and then lost.
        if (m_failAfterMs >= 0)
            m_failTimer->start(m_failAfterMs);
    }
    // Only counted: soundOutsideTheFolderIsNotPlayed expects one stop when the bell has no file to
    // play.
    void stop() override { ++m_stops; }
    // Always false, so the engine cannot lean on the player's own state to know a ring is over.
    bool isPlaying() const override { return false; }

    // A reference: the Rig's clock or the thread test's clock must outlive the player.
    FakeClock &m_clock;
    QList<Played> m_played;
    QList<Played> m_preloads;
    // -1 until setVolume() is called.
    int m_volume = -1;
    bool m_hasDevice = true;
    int m_prepared = 0;
    int m_stops = 0;
    // Makes play() fail at once with a decoding error, giving RangNoSoundPlayerError in
    // ringOutcomes.
    bool m_failPlaying = false;
    // Milliseconds after play() until the samples flow. Negative means never.
    int m_flowAfterMs = 20;
    // Milliseconds after play() until the stream is lost. Negative means never.
    int m_failAfterMs = -1;
    // Chooses the source the flow reports. Tests set it before the ring.
    bool m_fromFile = false;
    // Released by every play(), from the thread the player lives on.
    QSemaphore *m_onPlay = nullptr;
    // Declared after m_clock, so the clock reference is already bound when the constructor makes
    // both timers from it.
    std::unique_ptr<ClockTimer> m_flowTimer;
    std::unique_ptr<ClockTimer> m_failTimer;
};

// A speech voice whose end, failure and first audible moment are all timers on the fake clock. A
// test can therefore place the spoken name's flow, end or failure at any millisecond.
class FakeVoice final : public SpeechVoice
{
public:
    // Ends after m_speakingMs (fails instead when m_fails); a negative time never ends,
    // and m_failsAtOnce fails inside speak().
    explicit FakeVoice(FakeClock &clock)
        : m_timer(clock.createTimer()), m_flowTimer(clock.createTimer()), m_clock(clock)
    {
        // flowing marks when the name is first heard. ringRecordBeginsWithTheName expects the
        // bell's record to be written at that moment.
        connect(m_flowTimer.get(), &ClockTimer::timeout, this, &SpeechVoice::flowing);
        // Speaking is cleared before the signal, so a handler that asks isSpeaking() already sees
        // the voice idle.
        connect(m_timer.get(), &ClockTimer::timeout, this, [this] {
            m_speaking = false;
            if (m_fails)
                emit failed(QStringLiteral("fake failure"));
            else
                emit finished();
        });
    }

    // Fixed voices and a fixed current index. Selecting a voice changes nothing.
    QStringList voices() const override { return {QStringLiteral("A"), QStringLiteral("B")}; }
    int currentVoice() const override { return 1; }
    void selectVoice(int) override {}
    // When false, the "no voice" row expects no speech and the sound to start at the ring.
    bool isAvailable() const override { return m_available; }
    bool isSpeaking() const override { return m_speaking; }
    // Text and time are logged before any failure, so m_spoken counts attempts. A failure at once
    // is emitted inside speak() and leaves m_speaking false. A negative m_speakingMs never ends:
    // the engine must bound it itself, after 30000 ms in speechThenSound, and stop the voice.
    void speak(const QString &text) override
    {
        m_spoken.append(text);
        m_speakAt.append(m_clock.elapsed());
        if (m_failsAtOnce) {
            emit failed(QStringLiteral("no device"));
            return;
        }
        m_speaking = true;
        // The default of 0 starts the end timer with no delay, so the speech ends on the clock's
        // next timer run and the sound follows at once.
        if (m_speakingMs >= 0)
            m_timer->start(m_speakingMs);
        // The name is heard only if that happens before the speech ends. With a flow at 30 ms and
        // speech of 1500 ms it is heard; with a flow of -1 it never is. An endless speech accepts
        // any non-negative flow.
        if (m_flowAfterMs >= 0 && (m_speakingMs < 0 || m_flowAfterMs < m_speakingMs))
            m_flowTimer->start(m_flowAfterMs);
    }
    // Cancels both timers, so no finished, failed or flowing arrives after a stop.
    // engineDestroyedMidRing relies on this to find no active timers left.
    void stop() override
    {
        ++m_stops;
        m_speaking = false;
        m_timer->stop();
        m_flowTimer->stop();
    }
    // Logged so nextBellIsPrepared can see the next bell's period name handed over before its
    // minute.
    void prepare(const QString &text) override { m_prepared.append(text); }

    // Ends or fails the speech.
    std::unique_ptr<ClockTimer> m_timer;
    // Reports that the name is heard.
    std::unique_ptr<ClockTimer> m_flowTimer;
    FakeClock &m_clock;
    QStringList m_spoken;
    QStringList m_prepared;
    // Clock elapsed time at each speak(), the reference from which ringRecordBeginsWithTheName
    // measures when the record was written.
    QList<qint64> m_speakAt;
    int m_speakingMs = 0;
    // The name is heard this long after speak(); never when negative or after it ends.
    int m_flowAfterMs = -1;
    int m_stops = 0;
    bool m_available = true;
    // Fails when the speech would have ended, instead of finishing.
    bool m_fails = false;
    // Fails inside speak() itself, before any timer starts.
    bool m_failsAtOnce = false;
    bool m_speaking = false;
};

// A grid, a fake clock, fake player and voice, a folder of sounds and the engine on them.
struct Rig
{
    // dir is the first member, so the temporary folder exists before the body writes the three
    // empty sound files into it. A failure to create one aborts the run. The records connection
    // has the engine as context and captures this, so it lasts as long as the engine and collects
    // every entry, bell or event, in emission order.
    explicit Rig(const QDateTime &start) : clock(start), player(clock), voice(clock)
    {
        for (const char *name : {"上课", "下课", "预"}) {
            QFile file(folder() + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral(".mp3"));
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write a sound file");
        }
        engine = std::make_unique<BellEngine>(timetable, clock, &player, &voice, folder());
        QObject::connect(engine.get(), &BellEngine::recorded, engine.get(),
                         [this](const RecordEntry &entry) { records.append(entry); });
    }

    // As the store keeps them: an amendment replaces its bell's record.
    QList<RecordEntry> bellRecords() const
    {
        // Replays the emitted entries the way the record keeps them: non-bell events are dropped,
        // and an amendment overwrites the previous bell when date and minute match.
        QList<RecordEntry> bells;
        for (const RecordEntry &entry : records) {
            if (!entry.isBell())
                continue;
            // An amendment that matches nothing kept is appended as a bell of its own. The match
            // is made only against the last bell, so amendments must follow their bell with no
            // other bell between.
            if (entry.amends && !bells.isEmpty() && bells.last().date == entry.date &&
                bells.last().minute == entry.minute) {
                bells.last() = entry;
                // Cleared so that a kept amendment compares like a first write. For example, Rang
                // at 22 ms followed by an amendment to RangNoSoundPlayerError gives one entry, the
                // failure, with amends false.
                bells.last().amends = false;
            } else {
                bells.append(entry);
            }
        }
        return bells;
    }

    QString folder() const { return dir.path(); }

    // Starts the engine before the 08:00 bell and runs past its ring: when, on the clock,
    // each of its bell records was written.
    QList<qint64> ringAndNoteRecords()
    {
        // Bell entries only. Events such as BellsStarted do not count.
        QList<qint64> recordedAt;
        // The lambda captures a local by reference. It is disconnected before returning, or the
        // clock's later advances in the test would write into a dead list.
        const QMetaObject::Connection noting = QObject::connect(engine.get(), &BellEngine::recorded,
                                                                engine.get(), [&](const RecordEntry &entry) {
                                                                    if (entry.isBell())
                                                                        recordedAt.append(clock.elapsed());
                                                                });
        engine->start();
        // From the rig's usual start at 07:59:59.500, the first second reaches the 08:00 check,
        // 20000 ms covers the sound, and one more second catches late amendments.
        clock.advance(1000 + 20000 + 1000);
        QObject::disconnect(noting);
        return recordedAt;
    }

    // One bell kept in the record, as described.
    void compareTheOneBellKept(int outcome, int lateMs, int source) const
    {
        // Uses the merged view, so a bell written and then amended still counts as one.
        const QList<RecordEntry> bells = bellRecords();
        QCOMPARE(bells.size(), 1);
        QCOMPARE(int(bells.first().outcome), outcome);
        QCOMPARE(bells.first().lateMs, lateMs);
        QCOMPARE(int(bells.first().source), source);
    }

    // Rows "HH:MM"; every cell gets the period "第一节" and the sound "上课".
    void addRows(const QStringList &times)
    {
        // Only times are given. Test::fillRows fills the rest, and the grid has 7 weekday cells
        // per row, so Monday's cell of row r is 7*r + 1.
        QStringList entries;
        for (const QString &time : times)
            entries << time + QStringLiteral(" 第一节");
        Test::fillRows(grid, entries, QStringLiteral("上课"));
    }

    // Ticks the box and removes every ticked row, so it assumes no other row is ticked.
    void removeRow(int r)
    {
        grid.setRowChecked(r, true);
        grid.removeCheckedRows();
    }

    // The first member: it is destroyed last, after the engine that plays from it.
    QTemporaryDir dir;
    Timetable timetable;
    // A reference into timetable, which is declared just above and so is already built.
    BellGrid &grid = timetable.grid();
    FakeClock clock;
    FakePlayer player;
    FakeVoice voice;
    // Held by pointer so it can be built after the fakes, and so a test can destroy it in the
    // middle of a ring.
    std::unique_ptr<BellEngine> engine;
    // Every entry the engine emitted, in order, amendments included.
    QList<RecordEntry> records;
};

} // namespace

// Each slot builds its own Rig or engine, so no state carries over from one test to the next.
// Data-driven slots take their rows from the matching _data slot.
class TestBellEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bellRingsWhileTheGridsThreadIsBlocked();
    void startStopToggles();
    void emptyGridDoesNothing();
    void ringStartsJustAfterTheMinute();
    void matching_data();
    void matching();
    void stopAndStartWithinTheMinute_data();
    void stopAndStartWithinTheMinute();
    void clockJumps();
    void ringsOnceADayForAMonth();
    void midnightRingsTheNewDaysCell();
    void speechThenSound_data();
    void speechThenSound();
    void shakeRunsForTheWholeRingAndRestores();
    void voiceArrivesLateOrDuringSpeech();
    void checksDuringARingAreSkipped();
    void stoppingDuringARingLetsItEnd();
    void textsAreReadWhenUsed();
    void ringingRowRemovedMidRing();
    void soundFilePath_data();
    void soundFilePath();
    void soundOutsideTheFolderIsNotPlayed();
    void ringOutcomes_data();
    void ringOutcomes();
    void soundLibraryIsLoadedWhenFirstNeeded_data();
    void soundLibraryIsLoadedWhenFirstNeeded();
    void nextBellIsPrepared();
    void ringRecordFollowsTheSound_data();
    void ringRecordFollowsTheSound();
    void ringRecordBeginsWithTheName_data();
    void ringRecordBeginsWithTheName();
    void missedBells_data();
    void missedBells();
    void gapAcrossABell_data();
    void gapAcrossABell();
    void nothingMissedBeforeTheStart();
    void rememberedMinutesDoNotRing();
    void clockSetBackRingsEachBellOnce();
    void repeatedDaylightSavingHour();
    void stoppedMissedAndEventsInOrder();
    void engineDestroyedMidRing();
    void bellRungByHand();
    void scheduledBellRingsOverABellRungByHand_data();
    void scheduledBellRingsOverABellRungByHand();
    void previewPlaysWithoutARecord();
};

// Set only when TZ is empty, so a zone chosen by whoever runs the tests is kept.
void TestBellEngine::initTestCase()
{
    // The same zone, named explicitly: the C library then stops looking at the zone
    // file on every conversion, which a simulated month does millions of times.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

// toggle() flips between running and stopped. The timetable's running flag and runningChanged must
// follow it: exactly two changes, true and then false.
void TestBellEngine::startStopToggles()
{
    Rig rig(at(Monday, 7, 0));
    QSignalSpy running(&rig.timetable, &Timetable::runningChanged);
    QVERIFY(!rig.engine->isRunning());
    QVERIFY(!rig.engine->isCheckTimerActive());

    rig.engine->toggle();
    QVERIFY(rig.engine->isRunning());
    QVERIFY(rig.engine->isCheckTimerActive());
    QVERIFY(rig.timetable.isRunning());
    // Checks keep being scheduled: the check timer is still active after five simulated seconds of
    // ticks.
    rig.clock.advance(5000);
    QVERIFY(rig.engine->isCheckTimerActive());

    rig.engine->toggle();
    QVERIFY(!rig.engine->isRunning());
    QVERIFY(!rig.engine->isCheckTimerActive());
    QVERIFY(!rig.timetable.isRunning());
    QCOMPARE(running.count(), 2);
    QCOMPARE(running.at(0).at(0).toBool(), true);
    QCOMPARE(running.at(1).at(0).toBool(), false);
}

// A whole simulated day with no rows never rings. lastRow stays -1, meaning no row was ever
// matched.
void TestBellEngine::emptyGridDoesNothing()
{
    Rig rig(at(Monday, 0, 0));
    QSignalSpy rings(rig.engine.get(), &BellEngine::ringStarted);
    rig.engine->start();
    rig.clock.advance(24LL * 3600 * 1000);
    QCOMPARE(rings.count(), 0);
    QCOMPARE(rig.engine->lastRow(), -1);
}

// Started 1.7 s before the minute: checks fall on the whole second plus 2 ms, so the bell plays at
// 08:00:00.002 rather than one second after the start.
void TestBellEngine::ringStartsJustAfterTheMinute()
{
    Rig rig(at(Monday, 7, 59, 58, 300));
    rig.addRows({QStringLiteral("08:00")});
    rig.engine->start();
    rig.clock.advance(3000);
    QCOMPARE(rig.player.m_played.size(), 1);
    const Played &played = rig.player.m_played.first();
    QCOMPARE(played.wall, at(Monday, 8, 0, 0, 2));
    // The engine plays from the canonical folder path, with the cell's sound name and ".mp3"
    // appended.
    QCOMPARE(played.path, QDir(rig.folder()).canonicalPath() + QStringLiteral("/上课.mp3"));
    QCOMPARE(rig.player.m_volume, 100);
    // Cell 1 is row 0's Monday column.
    QCOMPARE(rig.engine->ringCell(), 1);
    // The player was made ready by the first tick, ahead of the bell.
    QCOMPARE(rig.player.m_prepared, 1);
}

// Each string is a row's time, then "=", then Monday's period. An empty period means that row has
// no bell today.
void TestBellEngine::matching_data()
{
    // Rows as "HH:MM=today's period"; today is Monday 08:00.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("ringRow");
    QTest::addColumn<int>("lastRow");

    QTest::newRow("one row") << QStringList{QStringLiteral("08:00=第一节")} << 0 << 0;
    QTest::newRow("later row has the time")
        << QStringList{QStringLiteral("07:00=A"), QStringLiteral("08:00=B")} << 1 << 1;
    QTest::newRow("two rows, same time: the first")
        << QStringList{QStringLiteral("08:00=A"), QStringLiteral("08:00=B")} << 0 << 0;
    QTest::newRow("first has no bell today: the second")
        << QStringList{QStringLiteral("08:00="), QStringLiteral("08:00=B")} << 1 << 1;
    // The 08:00 rows have no bell, so nothing rings. lastRow is still 1, the first row at that
    // time: a match is kept even when it rings nothing. The 09:00 row is row 0.
    QTest::newRow("no bell today: nothing rings, first row matched")
        << QStringList{QStringLiteral("09:00=A"), QStringLiteral("08:00="), QStringLiteral("08:00=")} << -1
        << 1;
    QTest::newRow("no row at this time") << QStringList{QStringLiteral("09:00=A")} << -1 << -1;
}

// Rows are added one at a time so the newest row's Monday cell is 7*(rowCount-1)+1. For "08:00=B",
// left(5) is "08:00" and mid(6) is "B"; for "08:00=", mid(6) is empty.
void TestBellEngine::matching()
{
    QFETCH(QStringList, rows);
    QFETCH(int, ringRow);
    QFETCH(int, lastRow);

    Rig rig(at(Monday, 7, 59, 59, 500));
    for (const QString &row : rows) {
        rig.addRows({row.left(5)});
        rig.grid.setPeriodText(7 * (rig.grid.rowCount() - 1) + 1, row.mid(6), BellGrid::Source::Program);
    }
    QSignalSpy rings(rig.engine.get(), &BellEngine::ringStarted);
    QSignalSpy shakes(rig.engine.get(), &BellEngine::shakeChanged);
    rig.engine->start();
    // The row stays matched for the whole minute and a while after.
    rig.clock.advanceTo(at(Monday, 8, 1, 30));

    // The ring's cell is the Monday column of the expected row: 7 * ringRow + 1.
    QCOMPARE(rings.count(), ringRow < 0 ? 0 : 1);
    if (ringRow >= 0) {
        QCOMPARE(rings.first().at(0).toInt(), 7 * ringRow + 1);
    } else {
        QCOMPARE(shakes.count(), 0);
        QVERIFY(rig.player.m_played.isEmpty());
    }
    QCOMPARE(rig.engine->lastRow(), lastRow);
    if (lastRow >= 0) {
        // lastMatch holds the date and the minute of day: 8 * 60 = 480.
        QCOMPARE(rig.engine->lastMatch().date, Monday);
        QCOMPARE(rig.engine->lastMatch().minute, 8 * 60);
    }
}

// Both cases stop and restart the engine inside the 08:00 minute: once while the ring is sounding,
// once after it ended.
void TestBellEngine::stopAndStartWithinTheMinute_data()
{
    QTest::addColumn<int>("stopAtSecond");
    QTest::addColumn<int>("startAtSecond");

    QTest::newRow("during the ring") << 5 << 10;
    QTest::newRow("after the ring") << 25 << 40;
}

// A restart inside a minute that has already rung must not ring it again. Exactly one ring is
// expected up to 08:02.
void TestBellEngine::stopAndStartWithinTheMinute()
{
    QFETCH(int, stopAtSecond);
    QFETCH(int, startAtSecond);

    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    QSignalSpy rings(rig.engine.get(), &BellEngine::ringStarted);
    rig.engine->start();
    rig.clock.advanceTo(at(Monday, 8, 0, stopAtSecond));
    rig.engine->stop();
    rig.clock.advanceTo(at(Monday, 8, 0, startAtSecond));
    rig.engine->start();
    rig.clock.advanceTo(at(Monday, 8, 2));
    QCOMPARE(rings.count(), 1);
    QCOMPARE(rig.engine->lastRow(), 0);
}

// The check timer runs on elapsed time while setNow() moves only the wall clock. That lets the
// test jump the wall clock forward into the bell's minute and back.
void TestBellEngine::clockJumps()
{
    Rig rig(at(Monday, 7, 0, 0, 500));
    rig.addRows({QStringLiteral("08:00")});
    QSignalSpy rings(rig.engine.get(), &BellEngine::ringStarted);
    rig.engine->start();

    // Forward into the row's first seconds: the next tick sees it.
    rig.clock.setNow(at(Monday, 8, 0, 3, 700));
    // From 08:00:03.700, the next check lands at second 4, which is still inside the minute's
    // early seconds, so the bell rings.
    rig.clock.advance(1000);
    QCOMPARE(rings.count(), 1);
    QCOMPARE(rig.player.m_played.first().wall.time().second(), 4);

    // Back by seconds within the same minute, after the ring: no second ring.
    rig.clock.advanceTo(at(Monday, 8, 0, 55));
    // Back 50 seconds within the same minute, after the ring: the minute is already rung.
    rig.clock.setNow(at(Monday, 8, 0, 5));
    rig.clock.advanceTo(at(Monday, 8, 1, 10));
    QCOMPARE(rings.count(), 1);

    // Back by an hour: the same minute of the same day does not ring twice either.
    rig.clock.setNow(at(Monday, 7, 59, 50));
    rig.clock.advanceTo(at(Monday, 8, 1));
    QCOMPARE(rings.count(), 1);

    // Each step back is an event of the record; the step forward shows in the bells.
    QStringList setBack;
    // Only set-backs are collected. The forward step shows as the late bell, not as an event.
    for (const RecordEntry &entry : rig.records) {
        if (entry.outcome == BellOutcome::ClockSetBack) {
            QVERIFY(!entry.isProblem());
            setBack << entry.describe();
        }
    }
    // Each set-back is described with the times before and after, to the second. The second one
    // starts from 08:01:10, where the clock stood when it was moved.
    QCOMPARE(setBack, (QStringList{QStringLiteral("系统时间被调回（从 08:00:55 调回到 08:00:05）"),
                                   QStringLiteral("系统时间被调回（从 08:01:10 调回到 07:59:50）")}));
}

// From 1 June 00:00 to 1 July 00:00 is 30 days. The row fills every weekday cell, so every day
// rings once, each at 08:00:00.002. soundStarted is counted here, not the play calls.
void TestBellEngine::ringsOnceADayForAMonth()
{
    const QDate first(2024, 6, 1);
    Rig rig(at(first, 0, 0));
    rig.addRows({QStringLiteral("08:00")});
    QList<QDateTime> onsets;
    connect(rig.engine.get(), &BellEngine::soundStarted, rig.engine.get(),
            [&rig, &onsets] { onsets.append(rig.clock.now()); });
    rig.engine->start();
    rig.clock.advanceTo(at(first.addDays(30), 0, 0));

    QCOMPARE(onsets.size(), 30);
    for (int day = 0; day < 30; ++day)
        QCOMPARE(onsets.at(day), at(first.addDays(day), 8, 0, 0, 2));
}

// The check at 00:00 must use the new day's date. Sunday is cell 0 and Saturday is cell 6, so the
// spoken period shows which column was read.
void TestBellEngine::midnightRingsTheNewDaysCell()
{
    // Saturday 8 June, just before midnight; the Sunday cell has its own period.
    const QDate saturday(2024, 6, 8);
    Rig rig(at(saturday, 23, 59, 59, 500));
    rig.addRows({QStringLiteral("00:00")});
    rig.grid.setPeriodText(0, QStringLiteral("周日"), BellGrid::Source::Program);
    rig.grid.setPeriodText(6, QStringLiteral("周六"), BellGrid::Source::Program);
    // Speaking is on, so the chosen cell's period is what the voice says.
    rig.engine->setSpeakFlag(true);
    QSignalSpy rings(rig.engine.get(), &BellEngine::ringStarted);
    rig.engine->start();
    rig.clock.advance(2000);
    QCOMPARE(rings.count(), 1);
    QCOMPARE(rings.first().at(0).toInt(), 0);
    QCOMPARE(rig.voice.m_spoken, QStringList{QStringLiteral("周日")});
}

// soundAfterMs is the delay from ring to play: the speech length, the 30000 ms bound when the
// speech never ends, or 0 when nothing is spoken or the speech fails inside speak().
void TestBellEngine::speechThenSound_data()
{
    QTest::addColumn<bool>("speakFlag");
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("speakingMs");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("failsAtOnce");
    QTest::addColumn<int>("soundAfterMs");
    QTest::addColumn<bool>("spoken");

    // Speech that ends normally after 3000 ms: the sound follows then.
    QTest::newRow("speech ends") << true << true << 3000 << false << false << 3000 << true;
    QTest::newRow("speech fails") << true << true << 1000 << true << false << 1000 << true;
    // Speech that never ends: the engine cuts it off after 30000 ms and plays the sound.
    QTest::newRow("speech never ends: bound") << true << true << -1 << false << false << 30000 << true;
    QTest::newRow("speech fails inside speak") << true << true << 0 << false << true << 0 << true;
    // No voice available: nothing is spoken, even with speaking turned on.
    QTest::newRow("no voice") << true << false << 3000 << false << false << 0 << false;
    QTest::newRow("speaking off") << false << true << 3000 << false << false << 0 << false;
}

void TestBellEngine::speechThenSound()
{
    QFETCH(bool, speakFlag);
    QFETCH(bool, available);
    QFETCH(int, speakingMs);
    QFETCH(bool, fails);
    QFETCH(bool, failsAtOnce);
    QFETCH(int, soundAfterMs);
    QFETCH(bool, spoken);

    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    rig.engine->setSpeakFlag(speakFlag);
    rig.voice.m_available = available;
    rig.voice.m_speakingMs = speakingMs;
    rig.voice.m_fails = fails;
    rig.voice.m_failsAtOnce = failsAtOnce;
    // Times are kept from the engine's own signals on the clock's elapsed count, so the gaps
    // between them are exact in milliseconds.
    qint64 ringAt = -1;
    qint64 finishedAt = -1;
    int shakesBeforeSound = -1;
    int shakes = 0;
    connect(rig.engine.get(), &BellEngine::ringStarted, rig.engine.get(),
            [&] { ringAt = rig.clock.elapsed(); });
    connect(rig.engine.get(), &BellEngine::shakeChanged, rig.engine.get(), [&] { ++shakes; });
    connect(rig.engine.get(), &BellEngine::soundStarted, rig.engine.get(),
            [&] { shakesBeforeSound = shakes; });
    connect(rig.engine.get(), &BellEngine::ringFinished, rig.engine.get(),
            [&] { finishedAt = rig.clock.elapsed(); });
    QList<RecordEntry> records;
    connect(rig.engine.get(), &BellEngine::recorded, rig.engine.get(), [&records](const RecordEntry &entry) {
        if (entry.isBell())
            records.append(entry);
    });

    rig.engine->start();
    // The 08:00 check falls inside this second, so the ring and any speech have begun.
    rig.clock.advance(1000);
    QVERIFY(ringAt >= 0);
    QCOMPARE(rig.voice.m_spoken.size(), spoken ? 1 : 0);
    // Long enough for the longest case: the 30 s speech bound, 20 s of sound and a second's
    // margin.
    rig.clock.advance(30000 + 20000 + 1000);

    QCOMPARE(rig.player.m_played.size(), 1);
    const qint64 soundAt = rig.player.m_played.first().elapsed;
    QCOMPARE(soundAt - ringAt, soundAfterMs);
    // A ring ends 20000 ms after its sound starts, whatever came before.
    QCOMPARE(finishedAt - soundAt, 20000);
    // The cell shakes while the name is spoken.
    QCOMPARE(shakesBeforeSound, std::max(1, soundAfterMs / 50));
    QCOMPARE(records.size(), 1);
    // A speech failure, an immediate failure or the 30 s bound all count as failed speech. A
    // missing voice or speaking turned off does not.
    const bool speechFailed = spoken && (fails || failsAtOnce || speakingMs < 0);
    QCOMPARE(records.first().outcome, speechFailed ? BellOutcome::RangSpeechFailed : BellOutcome::Rang);
    // The voice is stopped only when the engine had to cut an endless speech short.
    QCOMPARE(rig.voice.m_stops, speakingMs < 0 ? 1 : 0);
    QCOMPARE(rig.engine->lastRow(), 0);
    QVERIFY(!rig.engine->isRinging());
}

// The voice is set up after the first frame: until then rings go straight to their
// sound; a voice handed over during speech stops the old one, and the ring goes on.
void TestBellEngine::voiceArrivesLateOrDuringSpeech()
{
    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00"), QStringLiteral("08:01"), QStringLiteral("08:02")});
    rig.engine->setSpeakFlag(true);
    // With no voice, the 08:00 ring goes straight to its sound although speaking is on.
    rig.engine->setVoice(nullptr);
    rig.voice.m_speakingMs = -1;
    rig.engine->start();

    rig.clock.advanceTo(at(Monday, 8, 0, 1));
    QVERIFY(rig.voice.m_spoken.isEmpty());
    QCOMPARE(rig.player.m_played.size(), 1);
    QCOMPARE(rig.player.m_played.at(0).wall, at(Monday, 8, 0, 0, 2));

    rig.engine->setVoice(&rig.voice);
    rig.clock.advanceTo(at(Monday, 8, 1, 5));
    // The 08:01 ring now speaks, and never ends.
    QCOMPARE(rig.voice.m_spoken, QStringList{QStringLiteral("第一节")});
    QCOMPARE(rig.engine->phase(), BellEngine::Phase::Speaking);
    QCOMPARE(rig.player.m_played.size(), 1);

    FakeVoice later(rig.clock);
    later.m_speakingMs = 1000;
    // Replacing the voice mid-speech stops the old one. The waiting sound plays at once, at
    // 08:01:05, with no check delay.
    rig.engine->setVoice(&later);
    QCOMPARE(rig.voice.m_stops, 1);
    QCOMPARE(rig.player.m_played.size(), 2);
    QCOMPARE(rig.player.m_played.at(1).wall, at(Monday, 8, 1, 5));

    rig.clock.advanceTo(at(Monday, 8, 2, 1, 500));
    QCOMPARE(later.m_spoken, QStringList{QStringLiteral("第一节")});
    QCOMPARE(rig.voice.m_spoken.size(), 1);
    QCOMPARE(rig.player.m_played.size(), 3);
    // The new voice speaks the 08:02 ring for 1000 ms, so its sound plays at 08:02:00.002 + 1000
    // ms.
    QCOMPARE(rig.player.m_played.at(2).wall, at(Monday, 8, 2, 1, 2));
}

// With no speech the ring is 20 s of sound. Shaking covers exactly that and ends on offset 0;
// nothing more arrives in the next 10 s.
void TestBellEngine::shakeRunsForTheWholeRingAndRestores()
{
    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    QList<QPair<qint64, int>> offsets;
    connect(rig.engine.get(), &BellEngine::shakeChanged, rig.engine.get(), [&](int cell, int offset) {
        QCOMPARE(cell, 1);
        offsets.append({rig.clock.elapsed(), offset});
    });
    rig.engine->start();
    // 500 ms to the check plus the 20000 ms ring brings the clock to the moment the ring ends.
    rig.clock.advance(1000 + 20000);
    const int countAtEnd = static_cast<int>(offsets.size());
    rig.clock.advance(10000);
    QCOMPARE(offsets.size(), countAtEnd);

    QCOMPARE(offsets.first().second, 30);
    QCOMPARE(offsets.last().second, 0);
    QCOMPARE(offsets.last().first - offsets.first().first, 20000);
    // Right and back every 50 ms, without a pause.
    for (int i = 1; i + 1 < offsets.size(); ++i) {
        QCOMPARE(offsets.at(i).first - offsets.at(i - 1).first, 50);
        QCOMPARE(offsets.at(i).second, i % 2 == 0 ? 30 : 0);
    }
}

void TestBellEngine::checksDuringARingAreSkipped()
{
    // A ring that begins at 08:00:30 with a voice that never ends lasts until 08:01:20;
    // the 08:01 row rings once, at the first check after that (the check due at the
    // same moment runs after the ring has ended).
    Rig rig(at(Monday, 8, 0, 29, 500));
    // Started at 08:00:29.5, inside the minute, so 08:00 still rings at 08:00:30.002. It then
    // lasts the 30 s speech bound plus 20 s of sound. The second ring is cell 8, which is row 1
    // Monday.
    rig.addRows({QStringLiteral("08:00"), QStringLiteral("08:01")});
    rig.engine->setSpeakFlag(true);
    rig.voice.m_speakingMs = -1;
    QList<QPair<int, QDateTime>> rings;
    connect(rig.engine.get(), &BellEngine::ringStarted, rig.engine.get(), [&](int cell) {
        rings.append({cell, rig.clock.now()});
    });
    rig.engine->start();
    rig.clock.advanceTo(at(Monday, 8, 3));

    QCOMPARE(rings.size(), 2);
    QCOMPARE(rings.at(0).first, 1);
    QCOMPARE(rings.at(1).first, 8);
    QCOMPARE(rings.at(1).second, at(Monday, 8, 1, 20, 2));
}

// stop() ends the checks at once but lets the ring already sounding play out its 20 s and finish.
void TestBellEngine::stoppingDuringARingLetsItEnd()
{
    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    QSignalSpy finished(rig.engine.get(), &BellEngine::ringFinished);
    rig.engine->start();
    rig.clock.advance(5000);
    rig.engine->stop();
    QVERIFY(!rig.engine->isCheckTimerActive());
    QVERIFY(rig.engine->isRinging());
    rig.clock.advance(20000);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(rig.engine->lastRow(), 0);
    QVERIFY(!rig.engine->isCheckTimerActive());
}

// The sound text is changed while the 2000 ms speech runs. The new sound plays, so the engine
// reads the cell's sound when the sound starts, not when the ring begins.
void TestBellEngine::textsAreReadWhenUsed()
{
    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    rig.engine->setSpeakFlag(true);
    rig.voice.m_speakingMs = 2000;
    rig.engine->start();
    rig.clock.advance(1000);
    QCOMPARE(rig.voice.m_spoken, QStringList{QStringLiteral("第一节")});
    rig.grid.setSoundText(1, QStringLiteral("下课"), BellGrid::Source::Program);
    rig.clock.advance(3000);
    QCOMPARE(rig.player.m_played.size(), 1);
    QVERIFY(rig.player.m_played.first().path.endsWith(QStringLiteral("/下课.mp3")));
}

// The ringing row is removed while its name is spoken, so by the time the sound is due the cell
// has no texts.
void TestBellEngine::ringingRowRemovedMidRing()
{
    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    rig.engine->setSpeakFlag(true);
    rig.voice.m_speakingMs = 2000;
    QSignalSpy finished(rig.engine.get(), &BellEngine::ringFinished);
    QSignalSpy shakes(rig.engine.get(), &BellEngine::shakeChanged);
    rig.engine->start();
    rig.clock.advance(1000);
    QVERIFY(rig.engine->isRinging());
    rig.removeRow(0);
    QCOMPARE(rig.grid.cellCount(), 0);
    rig.clock.advance(20000 + 5000);

    // The cell's texts are gone: nothing plays, the ring still holds and ends.
    QVERIFY(rig.player.m_played.isEmpty());
    QCOMPARE(finished.count(), 1);
    // The last shake restores offset 0 even though the cell is gone.
    QCOMPARE(shakes.last().at(1).toInt(), 0);
    QCOMPARE(rig.engine->lastRow(), 0);
}

// Names resolve inside the mp3 folder. Any path that ends up outside it, through ".." or a
// symbolic link, gives an empty path. A missing file inside the folder still gives its path.
void TestBellEngine::soundFilePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // relative to the mp3 folder; "-" for none

    QTest::newRow("plain") << QStringLiteral("上课") << QStringLiteral("上课.mp3");
    QTest::newRow("two dots inside a name") << QStringLiteral("a..b") << QStringLiteral("a..b.mp3");
    QTest::newRow("parent folder") << QStringLiteral("../x") << QStringLiteral("-");
    QTest::newRow("parent of a missing file") << QStringLiteral("../../nothing") << QStringLiteral("-");
    QTest::newRow("out and back in") << QStringLiteral("../mp3/上课") << QStringLiteral("上课.mp3");
    QTest::newRow("subfolder") << QStringLiteral("sub/in") << QStringLiteral("sub/in.mp3");
    QTest::newRow("link leading out") << QStringLiteral("link") << QStringLiteral("-");
    // A leading slash does not escape the folder: "/x" is read as mp3/x.mp3, not as a file at the
    // root.
    QTest::newRow("absolute name stays inside") << QStringLiteral("/x") << QStringLiteral("x.mp3");
    QTest::newRow("missing file") << QStringLiteral("nothing") << QStringLiteral("nothing.mp3");
    // An empty name still gets the extension, giving a path that names no sound.
    QTest::newRow("empty name") << QString() << QStringLiteral(".mp3");
}

void TestBellEngine::soundFilePath()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    // Canonical, so paths compare equal even when the temporary folder sits under a symbolic link.
    const QString base = QDir(dir.path()).canonicalPath();
    const QString mp3 = base + QStringLiteral("/mp3");
    QVERIFY(QDir().mkpath(mp3 + QStringLiteral("/sub")));
    // x.mp3 exists both inside and outside the folder. That way "../x" fails because of where it
    // leads, not because the file is missing.
    for (const QString &file : {mp3 + QStringLiteral("/上课.mp3"), mp3 + QStringLiteral("/a..b.mp3"),
                                mp3 + QStringLiteral("/sub/in.mp3"), mp3 + QStringLiteral("/x.mp3"),
                                base + QStringLiteral("/x.mp3")}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // link.mp3 is inside the folder but points to the outside x.mp3, so following links must also
    // keep the result inside.
    QVERIFY(QFile::link(base + QStringLiteral("/x.mp3"), mp3 + QStringLiteral("/link.mp3")));

    const QString path = BellEngine::soundFilePath(mp3, name);
    // The mp3 argument is already canonical, so expected paths are built by plain concatenation.
    QCOMPARE(path, expected == QStringLiteral("-") ? QString() : mp3 + QLatin1Char('/') + expected);
}

// A sound name leading out of the folder plays nothing. The engine still stops the player, reports
// soundStarted with an empty path, records the file as missing and holds the ring for its full
// time.
void TestBellEngine::soundOutsideTheFolderIsNotPlayed()
{
    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    rig.grid.setSoundText(1, QStringLiteral("../上课"), BellGrid::Source::Program);
    QSignalSpy sounds(rig.engine.get(), &BellEngine::soundStarted);
    QSignalSpy records(rig.engine.get(), &BellEngine::recorded);
    QSignalSpy finished(rig.engine.get(), &BellEngine::ringFinished);
    rig.engine->start();
    rig.clock.advance(1000 + 20000);

    QVERIFY(rig.player.m_played.isEmpty());
    QCOMPARE(rig.player.m_stops, 1);
    QCOMPARE(sounds.count(), 1);
    QCOMPARE(sounds.first().at(1).toString(), QString());
    QCOMPARE(records.last().at(0).value<RecordEntry>().outcome, BellOutcome::RangNoSoundFileMissing);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(rig.engine->lastRow(), 0);
}

// lateMs is measured from the start of the minute to when the sound flows. A bell that was never
// heard records -1.
void TestBellEngine::ringOutcomes_data()
{
    QTest::addColumn<QString>("sound");
    QTest::addColumn<bool>("playerFails");
    QTest::addColumn<bool>("hasDevice");
    QTest::addColumn<bool>("voiceFails");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("lateMs");

    // The delay is when the samples began to flow: the first check of the minute (2 ms), the
    // name spoken (700 ms) and the player's start (20 ms). A bell that was not heard has none.
    QTest::newRow("rang") << QStringLiteral("上课") << false << true << false << int(BellOutcome::Rang)
                          << 722;
    QTest::newRow("file missing") << QStringLiteral("没有") << false << true << false
                                  << int(BellOutcome::RangNoSoundFileMissing) << -1;
    QTest::newRow("player error") << QStringLiteral("上课") << true << true << false
                                  << int(BellOutcome::RangNoSoundPlayerError) << -1;
    QTest::newRow("no sound device") << QStringLiteral("上课") << false << false << false
                                     << int(BellOutcome::RangNoSoundNoDevice) << -1;
    QTest::newRow("voice failed") << QStringLiteral("上课") << false << true << true
                                  << int(BellOutcome::RangSpeechFailed) << 722;
    // The sound's fault is what the operator must hear about first.
    QTest::newRow("voice failed and file missing")
        << QStringLiteral("没有") << false << true << true << int(BellOutcome::RangNoSoundFileMissing) << -1;
}

// The record carries the ring's context: date, minute of day (480), row, weekday column, group
// name, period and the sound name as written in the cell.
void TestBellEngine::ringOutcomes()
{
    QFETCH(QString, sound);
    QFETCH(bool, playerFails);
    QFETCH(bool, hasDevice);
    QFETCH(bool, voiceFails);
    QFETCH(int, outcome);
    QFETCH(int, lateMs);

    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    rig.grid.setSoundText(1, sound, BellGrid::Source::Program);
    rig.engine->setGroupName(QStringLiteral("夏季"));
    rig.engine->setSpeakFlag(true);
    rig.voice.m_speakingMs = 700;
    rig.voice.m_fails = voiceFails;
    rig.player.m_failPlaying = playerFails;
    rig.player.m_hasDevice = hasDevice;
    QSignalSpy finished(rig.engine.get(), &BellEngine::ringFinished);
    rig.engine->start();
    rig.clock.advance(2000 + 20000);

    QCOMPARE(finished.count(), 1);
    const QList<RecordEntry> bells = rig.bellRecords();
    QCOMPARE(bells.size(), 1);
    const RecordEntry &entry = bells.first();
    QCOMPARE(int(entry.outcome), outcome);
    QCOMPARE(entry.date, Monday);
    QCOMPARE(entry.minute, 8 * 60);
    QCOMPARE(entry.row, 0);
    QCOMPARE(entry.weekday, 1);
    QCOMPARE(entry.group, QStringLiteral("夏季"));
    QCOMPARE(entry.period, QStringLiteral("第一节"));
    QCOMPARE(entry.sound, sound);
    QCOMPARE(entry.lateMs, lateMs);
    // The source is Prepared whenever the sound was heard, because the fake player reports
    // m_fromFile false by default.
    QCOMPARE(entry.source, lateMs >= 0 ? SoundSource::Prepared : SoundSource::None);
    QCOMPARE(entry.isProblem(), outcome != int(BellOutcome::Rang));
    // Each bell is recorded once, as soon as its outcome is known.
    QCOMPARE(rig.records.size(), 2);
}

// A sound module that cannot be loaded turns into a player error recorded on the bell.
void TestBellEngine::soundLibraryIsLoadedWhenFirstNeeded_data()
{
    QTest::addColumn<bool>("loads");
    QTest::newRow("loaded") << true;
    QTest::newRow("cannot be loaded") << false;
}

// A second engine on the rig's timetable uses a DeferredSoundPlayer whose factory builds the real
// player only on request. The rig's own engine is never started, so it rings nothing.
void TestBellEngine::soundLibraryIsLoadedWhenFirstNeeded()
{
    QFETCH(bool, loads);
    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    int asked = 0;
    FakePlayer *made = nullptr;
    // The factory counts its calls. On failure it writes the reason through problem and returns
    // null; that reason must reach the bell's detail.
    DeferredSoundPlayer deferred([&](QString *problem) -> std::unique_ptr<SoundPlayer> {
        ++asked;
        if (!loads) {
            *problem = QStringLiteral("无法载入声音模块：找不到 korvale-sound.so");
            return nullptr;
        }
        auto player = std::make_unique<FakePlayer>(rig.clock);
        // Kept as a raw pointer for the test. The unique_ptr hands ownership to the deferred
        // player.
        made = player.get();
        return player;
    });
    BellEngine engine(rig.timetable, rig.clock, &deferred, nullptr, rig.folder());
    QList<RecordEntry> records;
    connect(&engine, &BellEngine::recorded, &engine,
            [&records](const RecordEntry &entry) { records << entry; });
    // Made and stopped, the bells have needed no sound yet.
    engine.start();
    engine.stop();
    rig.clock.advance(100);
    QCOMPARE(asked, 0);

    engine.start();
    rig.clock.advance(2000 + 20000);
    // Asked exactly once, for the first bell that needs sound.
    QCOMPARE(asked, 1);
    const auto bell =
        std::find_if(records.begin(), records.end(), [](const RecordEntry &entry) { return entry.isBell(); });
    QVERIFY(bell != records.end());
    if (loads) {
        QCOMPARE(made->m_played.size(), 1);
        QCOMPARE(bell->outcome, BellOutcome::Rang);
    } else {
        QCOMPARE(bell->outcome, BellOutcome::RangNoSoundPlayerError);
        QCOMPARE(bell->detail, QStringLiteral("无法载入声音模块：找不到 korvale-sound.so"));
    }
}

// Started at 07:58:00.500. The 08:00 row's Monday cell plays 预 and the 08:01 row keeps 上课, so the
// preloaded file shows which bell is prepared.
void TestBellEngine::nextBellIsPrepared()
{
    Rig rig(at(Monday, 7, 58, 0, 500));
    rig.addRows({QStringLiteral("08:00"), QStringLiteral("08:01")});
    rig.grid.setSoundText(1, QStringLiteral("预"), BellGrid::Source::Program);
    rig.engine->setSpeakFlag(true);
    rig.engine->start();
    const QString folder = QDir(rig.folder()).canonicalPath();

    // Loaded before the minute, then played from the same file at the minute.
    rig.clock.advanceTo(at(Monday, 7, 59, 59));
    QCOMPARE(rig.player.m_preloads.size(), 1);
    const Played &loaded = rig.player.m_preloads.first();
    QCOMPARE(loaded.path, folder + QStringLiteral("/预.mp3"));
    // Preloaded no earlier than 8 s before its minute.
    QVERIFY(loaded.wall >= at(Monday, 7, 59, 52));
    QCOMPARE(rig.voice.m_prepared, QStringList{QStringLiteral("第一节")});
    QVERIFY(rig.engine->preparedBell());
    QCOMPARE(rig.engine->preparedBell()->row, 0);
    rig.clock.advanceTo(at(Monday, 8, 0, 1));
    QCOMPARE(rig.player.m_played.size(), 1);
    QCOMPARE(rig.player.m_played.first().path, loaded.path);

    // An edit of the next bell's row is prepared again before its minute.
    rig.clock.advanceTo(at(Monday, 8, 0, 55));
    QCOMPARE(rig.player.m_preloads.last().path, folder + QStringLiteral("/上课.mp3"));
    // Cell 8 is the 08:01 row's Monday cell. The edit is prepared again within a second.
    rig.grid.setSoundText(8, QStringLiteral("下课"), BellGrid::Source::Program);
    rig.clock.advance(1000);
    QCOMPARE(rig.player.m_preloads.last().path, folder + QStringLiteral("/下课.mp3"));

    // Stopping drops it; starting prepares it again.
    rig.engine->stop();
    QCOMPARE(rig.player.m_preloads.last().path, QString());
    QVERIFY(!rig.engine->preparedBell());
    rig.engine->start();
    rig.clock.advance(1100);
    QCOMPARE(rig.player.m_preloads.last().path, folder + QStringLiteral("/下课.mp3"));

    // A clock set back prepares again; a bell that will not ring is dropped.
    const int before = static_cast<int>(rig.player.m_preloads.size());
    // The clock is set back so that 08:00 is next again. The engine prepares once more, but with
    // an empty path, because 08:00 has already rung today.
    rig.clock.setNow(at(Monday, 7, 59, 56));
    rig.clock.advance(1000);
    QCOMPARE(rig.player.m_preloads.size(), before + 1);
    // 08:00 has rung today: nothing to prepare for it.
    QCOMPARE(rig.player.m_preloads.last().path, QString());
}

namespace {

// When a ring's record is first written, how often, and what it keeps.
void addRecordWrittenColumns()
{
    // These columns are added after each caller's own columns, and the QTest rows list values in
    // that column order.
    QTest::addColumn<int>("firstRecordAfterMs");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("source");
}

} // namespace

// Times are measured from play(). The settle time is how long the engine waits to hear from the
// player before writing the record without it; news that comes later amends the record. lateMs
// adds the 2 ms check delay to the flow time.
void TestBellEngine::ringRecordFollowsTheSound_data()
{
    QTest::addColumn<int>("flowAfterMs");
    QTest::addColumn<int>("failAfterMs");
    QTest::addColumn<bool>("fromFile");
    addRecordWrittenColumns();

    const int rang = int(BellOutcome::Rang);
    const int failed = int(BellOutcome::RangNoSoundPlayerError);
    const int prepared = int(SoundSource::Prepared);
    const int file = int(SoundSource::File);
    const int none = int(SoundSource::None);
    QTest::newRow("prepared, flows at 20 ms") << 20 << -1 << false << 20 << 1 << rang << 22 << prepared;
    QTest::newRow("from its file, flows at 300 ms") << 300 << -1 << true << 300 << 1 << rang << 302 << file;
    // Written when it was heard, then amended: never held back for the settle time.
    QTest::newRow("fails 1 s after it flows") << 20 << 1000 << false << 20 << 2 << failed << 22 << prepared;
    // A failure before any flow writes the record at the failure: nothing was heard, so there is
    // no delay and no source.
    QTest::newRow("fails before it flows") << -1 << 400 << false << 400 << 1 << failed << -1 << none;
    // The player never reports anything, so the record is written at the settle time as Rang with
    // no delay.
    QTest::newRow("the player never says")
        << -1 << -1 << false << BellEngine::SettleMs << 1 << rang << -1 << none;
    QTest::newRow("flows after the settle time")
        << 2000 << -1 << true << BellEngine::SettleMs << 2 << rang << 2002 << file;
    // A fault after the settle time ends a sound that was heard.
    QTest::newRow("fails after the settle time") << 20 << 3000 << false << 20 << 1 << rang << 22 << prepared;
    // A sound decoded at the bell that missed its deadline was never heard: the record says so.
    QTest::newRow("fails after the settle time, never heard")
        << -1 << 5000 << true << BellEngine::SettleMs << 2 << failed << -1 << none;
}

// The engine on a thread of its own rings from the plan the grid's thread posted, while that
// thread is blocked: here it waits on a semaphore that only the player's play() releases, and
// the clock is moved on the engine's thread. What the grid's thread shows follows afterwards.
void TestBellEngine::bellRingsWhileTheGridsThreadIsBlocked()
{
    // The grid lives on the test thread. Clock, player and engine are made on bellThread through
    // the anchor object, so their timers and event handling belong to that thread. onBellThread
    // runs a piece of work there and waits for it to finish.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile sound(dir.filePath(QStringLiteral("上课.mp3")));
    QVERIFY(sound.open(QIODevice::WriteOnly));
    sound.close();
    Timetable timetable;
    Test::fillRows(timetable.grid(), {QStringLiteral("08:00 第一节"), QStringLiteral("08:01 第二节")},
                   QStringLiteral("上课"));

    QThread bellThread;
    bellThread.start();
    QObject anchor;
    anchor.moveToThread(&bellThread);
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakePlayer> player;
    std::unique_ptr<BellEngine> engine;
    QSemaphore played;
    auto onBellThread = [&anchor](auto work) {
        QMetaObject::invokeMethod(&anchor, work, Qt::BlockingQueuedConnection);
    };
    onBellThread([&] {
        clock = std::make_unique<FakeClock>(at(Monday, 7, 59, 50));
        player = std::make_unique<FakePlayer>(*clock);
        player->m_onPlay = &played;
        engine = std::make_unique<BellEngine>(timetable, *clock, player.get(), nullptr, dir.path());
    });
    int started = 0;
    // The timetable as context makes the counter run on the test thread, through queued delivery.
    connect(engine.get(), &BellEngine::ringStarted, &timetable, [&started] { ++started; });

    // The grid's thread edits the second bell; the plan goes to the engine's thread.
    timetable.grid().setPeriodText(BellGrid::Weekdays * 1 + 1, QStringLiteral("第三节"),
                                   BellGrid::Source::Program);
    const auto secondPeriod = [&] {
        QString period;
        onBellThread([&] { period = engine->plan()->rows.at(1).periods.at(1); });
        return period;
    };
    QTRY_COMPARE_WITH_TIMEOUT(secondPeriod(), QStringLiteral("第三节"), 30000);
    QList<RecordEntry> records;
    connect(engine.get(), &BellEngine::recorded, &timetable,
            [&records](const RecordEntry &entry) { records << entry; });
    // Commands from the grid's thread are posted to the engine's, in order.
    engine->setGroupName(QStringLiteral("早课"));
    engine->start();
    // Not blocking: the clock moves on the bell thread while the test thread waits on the
    // semaphore. The ring therefore happens with the grid's thread blocked.
    QMetaObject::invokeMethod(&anchor, [&] { clock->advanceTo(at(Monday, 8, 0, 1)); });
    QVERIFY(played.tryAcquire(1, 60000));
    QMetaObject::invokeMethod(&anchor, [&] { clock->advanceTo(at(Monday, 8, 1, 1)); });
    QVERIFY(played.tryAcquire(1, 60000));

    // Only now does the grid's thread hear of the rings and the running flag.
    QVERIFY(!timetable.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(timetable.isRunning(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(started, 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(records.cbegin(), records.cend(),
                                           [](const RecordEntry &entry) {
                                               return entry.isBell() && entry.group == QStringLiteral("早课");
                                           }) >= 2,
                             30000);
    QList<Played> rung;
    QString period;
    // Teardown on the owning thread. The engine goes before the player and the clock it uses, and
    // copies are taken out first.
    onBellThread([&] {
        rung = player->m_played;
        period = engine->plan()->rows.at(1).periods.at(1);
        engine.reset();
        player.reset();
        clock.reset();
    });
    bellThread.quit();
    QVERIFY(bellThread.wait(60000));
    QCOMPARE(rung.size(), 2);
    QCOMPARE(rung.at(0).wall, at(Monday, 8, 0, 0, BellEngine::TickDelayMs));
    QCOMPARE(rung.at(1).wall, at(Monday, 8, 1, 0, BellEngine::TickDelayMs));
    QCOMPARE(period, QStringLiteral("第三节"));
}

// Measures when the bell's first record is written relative to play(), how many bell records there
// are, and what the merged record keeps.
void TestBellEngine::ringRecordFollowsTheSound()
{
    QFETCH(int, flowAfterMs);
    QFETCH(int, failAfterMs);
    QFETCH(bool, fromFile);
    QFETCH(int, firstRecordAfterMs);
    QFETCH(int, records);
    QFETCH(int, outcome);
    QFETCH(int, lateMs);
    QFETCH(int, source);

    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    rig.player.m_flowAfterMs = flowAfterMs;
    rig.player.m_failAfterMs = failAfterMs;
    rig.player.m_fromFile = fromFile;
    const QList<qint64> recordedAt = rig.ringAndNoteRecords();

    QCOMPARE(rig.player.m_played.size(), 1);
    QCOMPARE(recordedAt.size(), records);
    QCOMPARE(recordedAt.first() - rig.player.m_played.first().elapsed, firstRecordAfterMs);
    rig.compareTheOneBellKept(outcome, lateMs, source);
}

// Times are measured from speak(). The speech lasts 1500 ms, and lateMs adds the 2 ms check delay
// to the name's flow.
void TestBellEngine::ringRecordBeginsWithTheName_data()
{
    QTest::addColumn<int>("nameFlowsAfterMs");
    QTest::addColumn<bool>("nameFails");
    QTest::addColumn<QString>("sound");
    QTest::addColumn<int>("soundFlowsAfterMs");
    addRecordWrittenColumns();

    const int rang = int(BellOutcome::Rang);
    const int prepared = int(SoundSource::Prepared);
    const int none = int(SoundSource::None);
    const QString bell = QStringLiteral("上课");
    // Spoken for 1.5 s: the row is written when the name is heard, amended by the sound.
    QTest::newRow("name heard, then its sound")
        << 30 << false << bell << 20 << 30 << 2 << rang << 32 << prepared;
    // Nothing new once the name was heard: the row stays as written.
    QTest::newRow("name heard, the player never says")
        << 30 << false << bell << -1 << 30 << 1 << rang << 32 << none;
    // The file is missing, so no sound plays. The record, written when the name was heard, is
    // amended with the sound's outcome but keeps the name's delay of 32 ms.
    QTest::newRow("name heard, the sound's file missing")
        << 30 << false << QStringLiteral("无此铃") << -1 << 30 << 2
        << int(BellOutcome::RangNoSoundFileMissing) << 32 << none;
    QTest::newRow("name heard, then its speech fails")
        << 30 << true << bell << 20 << 30 << 2 << int(BellOutcome::RangSpeechFailed) << 32 << prepared;
    // Never heard: the delay is the sound's.
    QTest::newRow("name never heard") << -1 << false << bell << 20 << 1520 << 1 << rang << 1522 << prepared;
}

// A spoken name is the first of the ring that is heard: its row is written then, before the
// name ends, so that a crash while it is spoken does not ring the bell again after a restart.
void TestBellEngine::ringRecordBeginsWithTheName()
{
    QFETCH(int, nameFlowsAfterMs);
    QFETCH(bool, nameFails);
    QFETCH(QString, sound);
    QFETCH(int, soundFlowsAfterMs);
    QFETCH(int, firstRecordAfterMs);
    QFETCH(int, records);
    QFETCH(int, outcome);
    QFETCH(int, lateMs);
    QFETCH(int, source);

    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    // Every weekday cell of the row gets the sound, not just Monday's.
    for (int cell = 0; cell < BellGrid::Weekdays; ++cell)
        rig.grid.setSoundText(cell, sound, BellGrid::Source::Program);
    rig.engine->setSpeakFlag(true);
    rig.voice.m_speakingMs = 1500;
    rig.voice.m_flowAfterMs = nameFlowsAfterMs;
    rig.voice.m_fails = nameFails;
    rig.player.m_flowAfterMs = soundFlowsAfterMs;
    const QList<qint64> recordedAt = rig.ringAndNoteRecords();

    QCOMPARE(rig.voice.m_speakAt.size(), 1);
    QCOMPARE(recordedAt.size(), records);
    QCOMPARE(recordedAt.first() - rig.voice.m_speakAt.first(), firstRecordAfterMs);
    rig.compareTheOneBellKept(outcome, lateMs, source);
}

void TestBellEngine::missedBells_data()
{
    QTest::addColumn<bool>("sleep");
    QTest::addColumn<int>("reason");

    QTest::newRow("asleep") << true << int(BellOutcome::MissedAsleep);
    QTest::newRow("clock jumped") << false << int(BellOutcome::MissedClockJumped);
}

// The engine stands still from 07:59:40 for 743 s, either asleep or by a wall-clock jump. The
// three bells passed in between are each recorded with the gap's cause and no delay.
void TestBellEngine::missedBells()
{
    QFETCH(bool, sleep);
    QFETCH(int, reason);

    Rig rig(at(Monday, 7, 59, 30));
    rig.addRows(
        {QStringLiteral("08:00"), QStringLiteral("08:05"), QStringLiteral("08:10"), QStringLiteral("08:12")});
    rig.engine->start();
    rig.clock.advance(10000);
    // 12 min 23 s, which takes 07:59:40 to 08:12:03.
    const qint64 gapMs = (12 * 60 + 23) * 1000;
    if (sleep)
        rig.clock.sleep(gapMs);
    else
        rig.clock.setNow(rig.clock.now().addMSecs(gapMs));
    // Awake at 08:12:03, in the first seconds of the 08:12 bell's minute: that one still rings.
    rig.clock.advance(1000);

    const QList<RecordEntry> bells = rig.bellRecords();
    QCOMPARE(bells.size(), 4);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(int(bells.at(i).outcome), reason);
        QCOMPARE(bells.at(i).minute, 8 * 60 + i * 5);
        QCOMPARE(bells.at(i).lateMs, -1);
    }
    // Never rung late: only the present minute's bell plays.
    QCOMPARE(rig.player.m_played.size(), 1);
    QCOMPARE(rig.engine->ringCell(), 7 * 3 + 1);
    QCOMPARE(bells.last().outcome, BellOutcome::Rang);
    // 3000 ms into the minute, plus the 2 ms check delay and the 20 ms flow.
    QCOMPARE(bells.last().lateMs, 3022);
}

namespace {

// How the watch over the 08:00 bell is interrupted: the program frozen, the wall clock stepped,
// the machine asleep, a start inside the minute, or a start followed by a freeze.
enum class Gap { Freeze, ClockStep, Sleep, StartInside, StartThenFreeze };

} // namespace

// Each row gives the interruption's start and length and the outcome of the 08:00 bell. A freeze
// ending 4 s into the minute still rings; one ending 6 s in is recorded as missed.
void TestBellEngine::gapAcrossABell_data()
{
    QTest::addColumn<int>("gap");
    QTest::addColumn<QTime>("from");
    QTest::addColumn<int>("lengthMs");
    QTest::addColumn<int>("outcome");

    const int rang = int(BellOutcome::Rang);
    QTest::newRow("frozen from 45 s before to 45 s after")
        << int(Gap::Freeze) << QTime(7, 59, 15) << 90000 << int(BellOutcome::MissedNotRunning);
    QTest::newRow("frozen, seen 4 s into the minute") << int(Gap::Freeze) << QTime(7, 59, 58) << 6000 << rang;
    QTest::newRow("frozen, seen 6 s into the minute")
        << int(Gap::Freeze) << QTime(7, 59, 58) << 8000 << int(BellOutcome::MissedNotRunning);
    QTest::newRow("clock stepped 60 s, 30 s into the minute")
        << int(Gap::ClockStep) << QTime(7, 59, 30) << 60000 << int(BellOutcome::MissedClockJumped);
    QTest::newRow("clock stepped 5 s, 3 s into the minute")
        << int(Gap::ClockStep) << QTime(7, 59, 58) << 5000 << rang;
    QTest::newRow("asleep across the minute")
        << int(Gap::Sleep) << QTime(7, 59, 15) << 90000 << int(BellOutcome::MissedAsleep);
    // The operator's own start inside the minute rings it, however late.
    QTest::newRow("started 30 s into the minute") << int(Gap::StartInside) << QTime(8, 0, 30) << 0 << rang;
    QTest::newRow("started 50 s into the minute after a stop")
        << int(Gap::StartInside) << QTime(8, 0, 50) << 60000 << rang;
    // As at start-up, when the window's thread is busy before the first check.
    QTest::newRow("started 10 s into the minute, held up 10 s")
        << int(Gap::StartThenFreeze) << QTime(8, 0, 10) << 10000 << rang;
    // The engine starts at 08:30 and 5 s later the clock is set back 29 min 30 s, to 08:00:35. The
    // 08:00 bell never rang, yet it is recorded as missed because the clock jumped, not rung.
    QTest::newRow("clock set back 30 s into the minute of a bell not rung yet")
        << int(Gap::ClockStep) << QTime(8, 30, 0) << -(29 * 60 + 30) * 1000
        << int(BellOutcome::MissedClockJumped);
}

void TestBellEngine::gapAcrossABell()
{
    QFETCH(int, gap);
    QFETCH(QTime, from);
    QFETCH(int, lengthMs);
    QFETCH(int, outcome);

    // Started at 07:58:00.500, two minutes before the bell, except in the cases that start the
    // engine inside the minute.
    Rig rig(at(Monday, 7, 58, 0, 500));
    rig.addRows({QStringLiteral("08:00"), QStringLiteral("08:05")});
    if (Gap(gap) == Gap::StartThenFreeze) {
        rig.clock.advanceTo(QDateTime(Monday, from));
        rig.engine->start();
        rig.clock.freeze(lengthMs);
    } else if (Gap(gap) == Gap::ClockStep && lengthMs < 0) {
        // The bells start after the minute, so it has not rung when the clock goes back to it.
        rig.clock.advanceTo(QDateTime(Monday, from));
        rig.engine->start();
        rig.clock.advance(5000);
        rig.clock.setNow(rig.clock.now().addMSecs(lengthMs));
    } else if (Gap(gap) == Gap::StartInside) {
        if (lengthMs > 0) {
            rig.engine->start();
            // Running until 07:59:50, then stopped across the minute's start; the start inside the
            // minute must still ring.
            rig.clock.advanceTo(QDateTime(Monday, from).addMSecs(-lengthMs));
            rig.engine->stop();
        }
        rig.clock.advanceTo(QDateTime(Monday, from));
        rig.engine->start();
    } else {
        rig.engine->start();
        rig.clock.advanceTo(QDateTime(Monday, from));
        switch (Gap(gap)) {
        case Gap::Freeze:
            rig.clock.freeze(lengthMs);
            break;
        case Gap::ClockStep:
            rig.clock.setNow(rig.clock.now().addMSecs(lengthMs));
            break;
        case Gap::Sleep:
            rig.clock.sleep(lengthMs);
            break;
        case Gap::StartInside:
        case Gap::StartThenFreeze:
            break;
        }
    }
    // Past the minute, so the 08:00 bell's outcome is settled.
    rig.clock.advanceTo(at(Monday, 8, 1, 30));

    QList<RecordEntry> bells = rig.bellRecords();
    QCOMPARE(bells.size(), 1);
    QCOMPARE(bells.first().minute, 8 * 60);
    QCOMPARE(int(bells.first().outcome), outcome);
    QCOMPARE(rig.player.m_played.size(), outcome == int(BellOutcome::Rang) ? 1 : 0);
    if (outcome != int(BellOutcome::Rang)) {
        // Missed bells mark the speaker, and a freeze says how long the program stood.
        QVERIFY(bells.first().isProblem());
        QCOMPARE(bells.first().lateMs, -1);
        // Only a freeze's detail says how long the program stood still.
        QCOMPARE(bells.first().detail.startsWith(QStringLiteral("程序停顿")),
                 outcome == int(BellOutcome::MissedNotRunning));
    }
    // The watch goes on as before: the next bell rings on time.
    rig.clock.advanceTo(at(Monday, 8, 5, 30));
    // Whatever happened at 08:00, the engine is running again and the 08:05 bell plays on time.
    QCOMPARE(rig.player.m_played.last().wall, at(Monday, 8, 5, 0, BellEngine::TickDelayMs));
}

// Bells before the start are not recorded as missed. Bells that fall due while the engine is
// stopped are recorded as missed.
void TestBellEngine::nothingMissedBeforeTheStart()
{
    // Started in the middle of the day: the morning's bells are not anybody's miss.
    Rig rig(at(Monday, 10, 30, 0));
    rig.addRows({QStringLiteral("08:00"), QStringLiteral("09:00"), QStringLiteral("10:31")});
    QSignalSpy records(rig.engine.get(), &BellEngine::recorded);
    rig.engine->start();
    rig.clock.advanceTo(at(Monday, 10, 31, 30));
    // The first entry is the start event, before any bell.
    QCOMPARE(records.first().at(0).value<RecordEntry>().outcome, BellOutcome::BellsStarted);
    const QList<RecordEntry> bells = rig.bellRecords();
    QCOMPARE(bells.size(), 1);
    QCOMPARE(bells.first().minute, 10 * 60 + 31);

    // While the bells were stopped, the program was watching: those bells were missed.
    rig.engine->stop();
    rig.clock.advanceTo(at(Monday, 12, 0, 30));
    // Row 0 is moved to 11:00, a time that fell while the engine was stopped. The missed entry is
    // written as soon as the engine starts again.
    rig.grid.setHourText(0, QStringLiteral("11"));
    rig.engine->start();
    const RecordEntry missed = rig.bellRecords().last();
    QCOMPARE(missed.outcome, BellOutcome::MissedNotRunning);
    QCOMPARE(missed.minute, 11 * 60);
}

void TestBellEngine::rememberedMinutesDoNotRing()
{
    // A restart inside the minute of a bell that the last run rang.
    Rig rig(at(Monday, 8, 0, 20));
    rig.addRows({QStringLiteral("08:00")});
    // The minute keys the last run rang, given before start(). 08:00 on Monday counts as rung
    // although this run started inside that minute.
    rig.engine->remember({RecordEntry::minuteKey(Monday, 8 * 60)});
    rig.engine->start();
    rig.clock.advanceTo(at(Monday, 8, 2));
    QVERIFY(rig.player.m_played.isEmpty());
    // The same minute of the next day rings.
    rig.clock.advanceTo(at(Monday.addDays(1), 8, 1));
    QCOMPARE(rig.player.m_played.size(), 1);
}

void TestBellEngine::clockSetBackRingsEachBellOnce()
{
    // Both bells ring, then the clock goes back to 02:05:40 and runs 5 min past both minutes
    // again. Neither rings or records a second time.
    Rig rig(at(Monday, 2, 5, 50));
    rig.addRows({QStringLiteral("02:06"), QStringLiteral("02:07")});
    QSignalSpy rings(rig.engine.get(), &BellEngine::ringStarted);
    rig.engine->start();
    rig.clock.advanceTo(at(Monday, 2, 7, 40));
    QCOMPARE(rings.count(), 2);
    rig.clock.setNow(at(Monday, 2, 5, 40));
    rig.clock.advance(5 * 60 * 1000);
    QCOMPARE(rings.count(), 2);
    QCOMPARE(rig.bellRecords().size(), 2);
}

// The zone switch needs tzset() so the C library rereads TZ. The rig lives in its own scope, so it
// is destroyed before the zone is put back.
void TestBellEngine::repeatedDaylightSavingHour()
{
    // In Berlin, 27 October 2024 03:00 summer time turns back to 02:00 winter time.
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QDate sunday(2024, 10, 27);
    {
        Rig rig(at(sunday, 1, 55));
        rig.addRows({QStringLiteral("02:10"), QStringLiteral("02:40")});
        QSignalSpy rings(rig.engine.get(), &BellEngine::ringStarted);
        rig.engine->start();
        // Two hours of wall time: 01:55 summer time to 02:55 winter time.
        rig.clock.advance(2LL * 3600 * 1000);
        QCOMPARE(rig.clock.now().time().hour(), 2);
        QCOMPARE(rings.count(), 2);
        QCOMPARE(rig.bellRecords().size(), 2);
    }
    // initTestCase has already set TZ, so oldZone holds a real zone to put back.
    qputenv("TZ", oldZone);
    tzset();
}

// Events and bells share one record, in the order they happened.
void TestBellEngine::stoppedMissedAndEventsInOrder()
{
    Rig rig(at(Monday, 7, 59, 30));
    rig.addRows({QStringLiteral("08:00")});
    QList<BellOutcome> outcomes;
    connect(rig.engine.get(), &BellEngine::recorded, rig.engine.get(),
            [&outcomes](const RecordEntry &entry) { outcomes.append(entry.outcome); });
    rig.engine->start();
    rig.clock.advanceTo(at(Monday, 8, 0, 30));
    rig.engine->stop();
    QCOMPARE(outcomes,
             (QList<BellOutcome>{BellOutcome::BellsStarted, BellOutcome::Rang, BellOutcome::BellsStopped}));
}

// Destroying the engine while its name is spoken stops the voice once, and leaves no timer on the
// clock that could fire into the destroyed engine.
void TestBellEngine::engineDestroyedMidRing()
{
    Rig rig(at(Monday, 7, 59, 59, 500));
    rig.addRows({QStringLiteral("08:00")});
    rig.engine->setSpeakFlag(true);
    rig.voice.m_speakingMs = -1;
    rig.engine->start();
    rig.clock.advance(1000);
    QVERIFY(rig.voice.isSpeaking());
    rig.engine.reset();
    QCOMPARE(rig.voice.m_stops, 1);
    rig.clock.advance(60000);
    QCOMPARE(rig.clock.activeTimerCount(), 0);
}

// At 09:10:05 no row matches. ringNow() plays the named sound at once at BellEngine::Volume, with
// no spoken name and no shaking, whether the bells are running or not. The third argument of
// playedByHand is false for a ring by hand.
void TestBellEngine::bellRungByHand()
{
    Rig rig(at(Monday, 9, 10, 5));
    rig.addRows({QStringLiteral("08:00")});
    const QString folder = QDir(rig.folder()).canonicalPath();
    QSignalSpy played(rig.engine.get(), &BellEngine::playedByHand);

    // Stopped or running alike; no period name is spoken, no cell shakes.
    rig.engine->setSpeakFlag(true);
    rig.engine->ringNow(QStringLiteral("下课"));
    QCOMPARE(rig.player.m_played.size(), 1);
    QCOMPARE(rig.player.m_played.last().path, folder + QStringLiteral("/下课.mp3"));
    QCOMPARE(rig.player.m_volume, BellEngine::Volume);
    QVERIFY(rig.voice.m_spoken.isEmpty());
    QCOMPARE(rig.engine->phase(), BellEngine::Phase::Idle);
    QCOMPARE(played.count(), 1);
    QCOMPARE(played.last().at(2).toBool(), false);

    // A second one replaces it; a missing sound says why nothing played.
    rig.clock.advance(3000);
    rig.engine->ringNow(QStringLiteral("预"));
    // It follows 预 at once. Both are recorded as rings by hand, but only 预 plays, because 无此铃声 has
    // no file.
    rig.engine->ringNow(QStringLiteral("无此铃声"));
    QCOMPARE(rig.player.m_played.size(), 2);
    QCOMPARE(rig.records.size(), 3);
    for (const RecordEntry &entry : std::as_const(rig.records)) {
        QCOMPARE(entry.outcome, BellOutcome::ManualRing);
        QCOMPARE(entry.minute, -1);
        // Rings by hand have no minute (-1) and are neither bells nor problems, even when their
        // file is missing.
        QVERIFY(!entry.isBell() && !entry.isProblem());
    }
    QCOMPARE(rig.records.at(0).sound, QStringLiteral("下课"));
    QCOMPARE(rig.records.at(0).time, QTime(9, 10, 5));
    QCOMPARE(rig.records.at(1).time, QTime(9, 10, 8));
    QCOMPARE(rig.records.at(2).describe(), QStringLiteral("手动响铃（找不到铃声文件无此铃声.mp3）"));
    QCOMPARE(played.last().at(1).toString(), QString());
    // The player's word about the sound rung by hand is no bell's.
    rig.clock.advance(1000);
    // The 20 ms flow of the sound rung by hand writes no record.
    QCOMPARE(rig.records.size(), 3);
}

// A ring by hand may come before or inside a scheduled minute. The bell must still ring, and its
// record must never take the other sound's news.
void TestBellEngine::scheduledBellRingsOverABellRungByHand_data()
{
    QTest::addColumn<int>("byHandAtMs");
    QTest::addColumn<int>("flowAfterMs");

    // Rung by hand just before the bell, its sound still playing at the minute.
    QTest::newRow("just before") << -400 << 20;
    // Rung by hand while the bell's sound has not yet been heard of: the bell's record is
    // written as it stands, and never amended by the other sound.
    QTest::newRow("during the bell") << 300 << -1;
}

// At 400 ms before 08:00 the hand-rung sound is still playing when the bell comes. At 300 ms
// after, it replaces a bell sound whose flow never comes.
void TestBellEngine::scheduledBellRingsOverABellRungByHand()
{
    QFETCH(int, byHandAtMs);
    QFETCH(int, flowAfterMs);
    Rig rig(at(Monday, 7, 59, 50));
    rig.addRows({QStringLiteral("08:00"), QStringLiteral("08:01")});
    rig.player.m_flowAfterMs = flowAfterMs;
    rig.engine->start();
    const QString folder = QDir(rig.folder()).canonicalPath();

    rig.clock.advanceTo(at(Monday, 8, 0).addMSecs(byHandAtMs));
    rig.engine->ringNow(QStringLiteral("下课"));
    rig.clock.advanceTo(at(Monday, 8, 1, 30));

    QStringList paths;
    for (const Played &played : std::as_const(rig.player.m_played))
        paths << played.path;
    const QString bell = folder + QStringLiteral("/上课.mp3");
    const QString byHand = folder + QStringLiteral("/下课.mp3");
    // Both bells ring at their minutes, whatever was rung by hand.
    if (byHandAtMs < 0)
        QCOMPARE(paths, (QStringList{byHand, bell, bell}));
    else
        QCOMPARE(paths, (QStringList{bell, byHand, bell}));
    QCOMPARE(rig.player.m_played.at(byHandAtMs < 0 ? 1 : 0).wall,
             at(Monday, 8, 0, 0, BellEngine::TickDelayMs));
    const QList<RecordEntry> bells = rig.bellRecords();
    QCOMPARE(bells.size(), 2);
    QCOMPARE(bells.first().minute, 480);
    QCOMPARE(bells.first().outcome, BellOutcome::Rang);
    QCOMPARE(bells.first().sound, QStringLiteral("上课"));
    // With a flow, the delay is the 2 ms check delay plus 20 ms. Without one, the bell's record
    // keeps -1.
    QCOMPARE(bells.first().lateMs, flowAfterMs < 0 ? -1 : BellEngine::TickDelayMs + flowAfterMs);
    int byHandRecords = 0;
    for (const RecordEntry &entry : std::as_const(rig.records)) {
        if (entry.outcome == BellOutcome::ManualRing)
            ++byHandRecords;
        // An amendment can only come from the bell's own flow. When the bell's sound never flows,
        // no entry may amend.
        QVERIFY(!entry.amends || flowAfterMs >= 0);
    }
    QCOMPARE(byHandRecords, 1);
}

// preview() plays a sound without any record. Its playedByHand carries true as the third argument,
// and it is ignored while a bell is ringing.
void TestBellEngine::previewPlaysWithoutARecord()
{
    Rig rig(at(Monday, 7, 59, 0));
    rig.addRows({QStringLiteral("08:00")});
    rig.engine->start();
    const int events = static_cast<int>(rig.records.size());
    QSignalSpy played(rig.engine.get(), &BellEngine::playedByHand);
    rig.engine->preview(QStringLiteral("下课"));
    QCOMPARE(rig.player.m_played.size(), 1);
    QCOMPARE(played.count(), 1);
    QCOMPARE(played.last().at(2).toBool(), true);
    // A ringing bell is never cut short for a preview.
    rig.clock.advanceTo(at(Monday, 8, 0, 5));
    QVERIFY(rig.engine->isRinging());
    // During the ring nothing plays for the preview and no signal is sent. The second play logged
    // is the bell's own.
    rig.engine->preview(QStringLiteral("下课"));
    QCOMPARE(rig.player.m_played.size(), 2);
    QCOMPARE(rig.player.m_played.last().path,
             QDir(rig.folder()).canonicalPath() + QStringLiteral("/上课.mp3"));
    QCOMPARE(played.count(), 1);
    rig.clock.advanceTo(at(Monday, 8, 0, 30));
    // Every entry since the preview is a bell entry, so the preview wrote no event.
    for (const RecordEntry &entry : rig.records.mid(events))
        QVERIFY(entry.isBell());
}

// Runs the tests without a GUI application. The moc include that follows is needed because the
// test class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestBellEngine)
#include "tst_bellengine.moc"
