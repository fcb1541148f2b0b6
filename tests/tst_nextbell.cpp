#include "engine/nextbell.h"
#include "fakeclock.h"
#include "grid/timetable.h"
#include "gridfill.h"
#include "patience.h"

#include <QSignalSpy>
#include <QTest>

using namespace Korvale;

namespace {

// Monday 3 June 2024: weekday column 1.
const QDate Monday(2024, 6, 3);

QDateTime at(int hour, int minute, int second = 0, int msec = 0, QDate date = Monday)
{
    return QDateTime(date, QTime(hour, minute, second, msec));
}

// A running timetable of a morning, the clock at 07:00 and the next bell on them.
struct Rig
{
    explicit Rig(const QDateTime &start = at(7, 0)) : clock(start)
    {
        Test::fillRows(timetable.grid(), {QStringLiteral("08:00 第一节"), QStringLiteral("08:45 第二节"),
                                          QStringLiteral("12:00 午休")});
        timetable.setRunning(true);
        next = std::make_unique<NextBell>(timetable, clock);
    }

    Timetable timetable;
    FakeClock clock;
    std::unique_ptr<NextBell> next;
};

} // namespace

class TestNextBell : public QObject
{
    Q_OBJECT

private slots:
    void waitText_data();
    void waitText();
    void acrossADay_data();
    void acrossADay();
    void changesOnlyWhenTheWordsDo();
    void followsStartStopAndEdits();
    void silentDayAndMakeUpDay();
    void followsAClockJump();
};

void TestNextBell::waitText_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("text");
    QTest::newRow("last ms") << qint64(1) << QStringLiteral("1 秒后");
    QTest::newRow("59 s") << qint64(59000) << QStringLiteral("59 秒后");
    QTest::newRow("a minute") << qint64(60000) << QStringLiteral("1 分钟后");
    QTest::newRow("just over") << qint64(60001) << QStringLiteral("2 分钟后");
    QTest::newRow("12 min") << qint64(12 * 60000) << QStringLiteral("12 分钟后");
    QTest::newRow("an hour") << qint64(60 * 60000) << QStringLiteral("1 小时后");
    QTest::newRow("95 min") << qint64(95 * 60000) << QStringLiteral("1 小时 35 分钟后");
}

void TestNextBell::waitText()
{
    QFETCH(qint64, msecs);
    QFETCH(QString, text);
    QCOMPARE(NextBell::waitText(msecs), text);
}

void TestNextBell::acrossADay_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");
    QTest::newRow("early") << at(6, 30, 0, 10) << QStringLiteral("下一次：08:00 第一节（1 小时 30 分钟后）");
    QTest::newRow("12 min before") << at(8, 33, 0, 10) << QStringLiteral("下一次：08:45 第二节（12 分钟后）");
    QTest::newRow("into a minute") << at(8, 33, 20) << QStringLiteral("下一次：08:45 第二节（12 分钟后）");
    QTest::newRow("last minute") << at(8, 44, 25, 10) << QStringLiteral("下一次：08:45 第二节（35 秒后）");
    // The bell of the minute under way has rung: the next one is shown.
    QTest::newRow("at the bell") << at(8, 45, 0, 5)
                                 << QStringLiteral("下一次：12:00 午休（3 小时 15 分钟后）");
    QTest::newRow("after the last") << at(12, 0, 30) << QStringLiteral("今天没有更多铃声");
    QTest::newRow("late evening") << at(23, 59, 59) << QStringLiteral("今天没有更多铃声");
}

void TestNextBell::acrossADay()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    // Reached by the ticks alone, from the night before.
    Rig rig(at(20, 0, 0, 0, Monday.addDays(-1)));
    rig.clock.advanceTo(when);
    QCOMPARE(rig.next->text(), text);
    QCOMPARE(rig.next->state(),
             text.startsWith(QStringLiteral("下一次")) ? NextBell::State::Coming : NextBell::State::DayDone);
}

void TestNextBell::changesOnlyWhenTheWordsDo()
{
    Rig rig(at(8, 30, 0, 500));
    QSignalSpy changed(rig.next.get(), &NextBell::textChanged);
    // 08:30:00.5 to 08:43:59.5: one change per whole minute.
    rig.clock.advanceTo(at(8, 43, 59, 500));
    QCOMPARE(changed.count(), 13);
    QCOMPARE(rig.next->text(), QStringLiteral("下一次：08:45 第二节（2 分钟后）"));
    // "1 分钟后", then the last minute counts its seconds, then the next bell is shown.
    changed.clear();
    rig.clock.advanceTo(at(8, 45, 0, 500));
    QCOMPARE(changed.count(), 61);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("下一次：08:45 第二节（1 分钟后）"));
    QCOMPARE(changed.at(59).at(0).toString(), QStringLiteral("下一次：08:45 第二节（1 秒后）"));
    QCOMPARE(rig.next->text(), QStringLiteral("下一次：12:00 午休（3 小时 15 分钟后）"));
    // Idle, it wakes once a minute.
    QCOMPARE(rig.clock.activeTimerCount(), 1);
}

void TestNextBell::followsStartStopAndEdits()
{
    Rig rig(at(8, 33));
    QSignalSpy changed(rig.next.get(), &NextBell::textChanged);
    rig.timetable.setRunning(false);
    QCOMPARE(rig.next->text(), QStringLiteral("已停止运行"));
    QCOMPARE(rig.next->state(), NextBell::State::Stopped);
    // Stopped, nothing ticks.
    QCOMPARE(rig.clock.activeTimerCount(), 0);
    rig.clock.advance(3600 * 1000);
    QCOMPARE(changed.count(), 1);
    // Started again at 09:33.
    rig.timetable.setRunning(true);
    QCOMPARE(rig.next->text(), QStringLiteral("下一次：12:00 午休（2 小时 27 分钟后）"));
    // A row edited in the grid, a row added, and its cells emptied of their periods.
    BellGrid &grid = rig.timetable.grid();
    grid.setMinuteText(2, QStringLiteral("50"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.next->text(), QStringLiteral("下一次：12:50 午休（3 小时 17 分钟后）"),
                              Korvale::Test::Patience);
    Test::addRow(grid, QStringLiteral("09"), QStringLiteral("40"), QStringList(7, QStringLiteral("大课间")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.next->text(), QStringLiteral("下一次：09:40 大课间（7 分钟后）"),
                              Korvale::Test::Patience);
    for (int w = 0; w < BellGrid::Weekdays; ++w)
        grid.setPeriodText(BellGrid::Weekdays * 3 + w, {}, BellGrid::Source::Program);
    QTRY_COMPARE_WITH_TIMEOUT(rig.next->text(), QStringLiteral("下一次：12:50 午休（3 小时 17 分钟后）"),
                              Korvale::Test::Patience);
}

void TestNextBell::silentDayAndMakeUpDay()
{
    Rig rig(at(7, 0));
    // The calendar: Monday silent, Tuesday rings Saturday's cells (only the noon row has one).
    rig.timetable.grid().setPeriodText(BellGrid::Weekdays * 0 + 6, {}, BellGrid::Source::Program);
    rig.timetable.grid().setPeriodText(BellGrid::Weekdays * 1 + 6, {}, BellGrid::Source::Program);
    rig.next->setDayColumn([](const QDate &date) { return date == Monday ? -1 : 6; });
    QCOMPARE(rig.next->text(), QStringLiteral("今天不响铃"));
    QCOMPARE(rig.next->state(), NextBell::State::SilentDay);
    // Midnight brings the next day's cells.
    rig.clock.advanceTo(at(0, 0, 1, 0, Monday.addDays(1)));
    QCOMPARE(rig.next->text(), QStringLiteral("下一次：12:00 午休（12 小时后）"));
}

void TestNextBell::followsAClockJump()
{
    Rig rig(at(7, 59, 50));
    QCOMPARE(rig.next->text(), QStringLiteral("下一次：08:00 第一节（10 秒后）"));
    // Set forward an hour: the next tick, a second later at most, sees it.
    rig.clock.setNow(at(8, 59, 59, 900));
    rig.clock.advance(1100);
    QCOMPARE(rig.next->text(), QStringLiteral("下一次：12:00 午休（3 小时后）"));
    // Set back to the early morning: within the minute the words follow.
    rig.clock.setNow(at(6, 0, 30));
    rig.clock.advance(60 * 1000);
    QCOMPARE(rig.next->text(), QStringLiteral("下一次：08:00 第一节（1 小时 59 分钟后）"));
}

QTEST_GUILESS_MAIN(TestNextBell)
#include "tst_nextbell.moc"
