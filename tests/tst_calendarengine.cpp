#include "atonce.h"
#include "calendar/calendarkeeper.h"
#include "calendar/calendarstore.h"
#include "engine/bellengine.h"
#include "fakeclock.h"
#include "grid/timetable.h"
#include "gridfill.h"
#include "storefixture.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Korvale;
using Kind = CalendarEntry::Kind;

namespace {

// Monday 1 June 2026.
const QDate TermStart(2026, 6, 1);

CalendarEntry entry(Kind kind, const QDate &first, const QDate &last)
{
    CalendarEntry entry;
    entry.kind = kind;
    entry.first = first;
    entry.last = last;
    return entry;
}

// A store, a grid with a bell at 08:00 and 09:00 whose period names tell the weekday
// column ("1-08" is Monday's 08:00), the calendar and the engine over a fake clock.
struct Term
{
    Test::StoreFixture store;
    CalendarStore calendarStore{*store.db};
    FakeClock clock{QDateTime(TermStart, QTime(0, 0))};
    Timetable timetable;
    BellGrid &grid = timetable.grid();
    CalendarKeeper keeper{calendarStore, clock};
    BellEngine engine{timetable, clock, nullptr, nullptr, QString()};
    // "2026-06-06 1-08": the date and the period name of each ring.
    QStringList rung;
    QList<RecordEntry> records;

    Term()
    {
        if (!store.db->open())
            qWarning("%s", qPrintable(store.db->errorString()));
        for (const char *hour : {"08", "09"}) {
            QStringList periods;
            for (int w = 0; w < BellGrid::Weekdays; ++w)
                periods << QStringLiteral("%1-%2").arg(w).arg(QLatin1String(hour));
            // Saturday and Sunday have no bells of their own.
            periods[0].clear();
            periods[6].clear();
            Test::addRow(grid, QLatin1String(hour), QStringLiteral("00"), periods);
        }
        Test::reload(keeper);
        engine.setDayColumn([this](const QDate &date) { return keeper.dayColumn(date); });
        // As in the program: a change of the calendar makes the engine a new plan.
        QObject::connect(&keeper, &CalendarKeeper::calendarChanged, &engine, &BellEngine::refreshPlan);
        QObject::connect(&keeper, &CalendarKeeper::planChanged, &engine, &BellEngine::refreshPlan);
        QObject::connect(&engine, &BellEngine::ringStarted, &engine, [this](int cell) {
            rung << clock.now().date().toString(Qt::ISODate) + QLatin1Char(' ') + grid.cell(cell).period;
        });
        QObject::connect(&engine, &BellEngine::recorded, &engine,
                         [this](const RecordEntry &entry) { records << entry; });
        engine.start();
    }

    QStringList rungOn(const QDate &date) const { return rung.filter(date.toString(Qt::ISODate)); }
};

QStringList bells(const QDate &date, int weekday)
{
    const QString day = date.toString(Qt::ISODate) + QLatin1Char(' ');
    return {day + QStringLiteral("%1-08").arg(weekday), day + QStringLiteral("%1-09").arg(weekday)};
}

} // namespace

class TestCalendarEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void aTermOfHolidaysAndMakeUpDays();
    void todaysEditTakesEffectAtTheNextBell();
    void newGroupIsAskedForAtMidnight();
    void storeFailureKeepsTheOldPlan();
    void tomorrowIsAnnouncedBeforeMidnight();
};

void TestCalendarEngine::aTermOfHolidaysAndMakeUpDays()
{
    Term t;
    const QDate holiday = TermStart.addDays(2); // Wednesday
    const QDate saturday = TermStart.addDays(5);
    CalendarEntry off = entry(Kind::NoBells, holiday, holiday);
    CalendarEntry makeUp = entry(Kind::RingsAs, saturday, saturday);
    makeUp.weekday = 1;
    QVERIFY(Test::addEntry(t.keeper, off));
    QVERIFY(Test::addEntry(t.keeper, makeUp));

    // The make-up day's first bell is prepared from Monday's column.
    t.clock.advanceTo(QDateTime(saturday, QTime(7, 59, 57)));
    QVERIFY(t.engine.preparedBell());
    QCOMPARE(t.engine.preparedBell()->period, QStringLiteral("1-08"));
    t.clock.advanceTo(QDateTime(TermStart.addDays(14), QTime(0, 0)));

    QCOMPARE(t.rungOn(TermStart), bells(TermStart, 1));
    QCOMPARE(t.rungOn(TermStart.addDays(1)), bells(TermStart.addDays(1), 2));
    QCOMPARE(t.rungOn(holiday), QStringList());
    QCOMPARE(t.rungOn(TermStart.addDays(3)), bells(TermStart.addDays(3), 4));
    // The make-up Saturday rings Monday's cells, each exactly once.
    QCOMPARE(t.rungOn(saturday), bells(saturday, 1));
    QCOMPARE(t.rungOn(saturday.addDays(1)), QStringList());
    // A week later all is as the grid stands.
    QCOMPARE(t.rungOn(saturday.addDays(7)), QStringList());
    QCOMPARE(t.rungOn(holiday.addDays(7)), bells(holiday.addDays(7), 3));
    // Ten school days of two bells: nine weekdays and the make-up Saturday.
    QCOMPARE(t.rung.size(), 2 * 10);

    // The holiday's bells are not missed bells, and the record says what the Saturday rang as.
    QStringList saturdayRecords;
    for (const RecordEntry &entry : std::as_const(t.records)) {
        QVERIFY2(!entry.isMissed(), qPrintable(entry.describe()));
        if (entry.isBell() && entry.date == saturday)
            saturdayRecords << entry.period + QLatin1Char(' ') + entry.describe();
    }
    QCOMPARE(saturdayRecords, (QStringList{QStringLiteral("1-08 已响铃，校历调休按星期一"),
                                           QStringLiteral("1-09 已响铃，校历调休按星期一")}));
}

void TestCalendarEngine::todaysEditTakesEffectAtTheNextBell()
{
    Term t;
    t.clock.advanceTo(QDateTime(TermStart, QTime(8, 30)));
    QCOMPARE(t.rung, QStringList{bells(TermStart, 1).first()});

    CalendarEntry off = entry(Kind::NoBells, TermStart, TermStart);
    QSignalSpy planChanged(&t.keeper, &CalendarKeeper::planChanged);
    QVERIFY(Test::addEntry(t.keeper, off));
    QCOMPARE(planChanged.size(), 1);
    QVERIFY(planChanged.at(0).at(0).value<DayPlan>().silent);
    t.clock.advanceTo(QDateTime(TermStart, QTime(9, 30)));
    QCOMPARE(t.rung.size(), 1);

    // Removing it again lets the next day ring, and today's 09:00 stays missed.
    QVERIFY(Test::removeEntry(t.keeper, off.id));
    QCOMPARE(planChanged.size(), 2);
    t.clock.advanceTo(QDateTime(TermStart.addDays(1), QTime(10, 0)));
    QCOMPARE(t.rung, QStringList{bells(TermStart, 1).first()} + bells(TermStart.addDays(1), 2));
}

void TestCalendarEngine::newGroupIsAskedForAtMidnight()
{
    Term t;
    CalendarEntry summer = entry(Kind::Timetable, TermStart.addDays(3), TermStart.addDays(60));
    summer.group = QStringLiteral("夏季");
    QSignalSpy planChanged(&t.keeper, &CalendarKeeper::planChanged);
    QVERIFY(Test::addEntry(t.keeper, summer));
    QCOMPARE(planChanged.size(), 0); // today is not touched

    t.clock.advanceTo(QDateTime(TermStart.addDays(3), QTime(0, 0, 1)));
    // One new plan per midnight: the days before the range name no group.
    QCOMPARE(planChanged.size(), 3);
    const DayPlan first = planChanged.last().at(0).value<DayPlan>();
    QCOMPARE(first.date, TermStart.addDays(3));
    QCOMPARE(first.group, QStringLiteral("夏季"));
    QCOMPARE(planChanged.at(1).at(0).value<DayPlan>().group, QString());
    QCOMPARE(t.keeper.todayPlan(), first);

    // A clock set back an hour does not announce the day again.
    t.clock.setNow(QDateTime(TermStart.addDays(2), QTime(23, 30)));
    t.clock.advance(3600 * 1000);
    QCOMPARE(planChanged.size(), 3);
}

void TestCalendarEngine::storeFailureKeepsTheOldPlan()
{
    Term t;
    CalendarEntry off = entry(Kind::NoBells, TermStart, TermStart);
    QVERIFY(Test::addEntry(t.keeper, off));
    t.store.sql(QStringLiteral("DROP TABLE xiaoli"));
    CalendarEntry other = entry(Kind::NoBells, TermStart.addDays(1), TermStart.addDays(1));
    QVERIFY(!Test::addEntry(t.keeper, other));
    QVERIFY(!t.keeper.errorString().isEmpty());
    QVERIFY(!Test::reload(t.keeper));
    QVERIFY(t.keeper.todayPlan().silent);
    QCOMPARE(t.keeper.calendar().entries().size(), 1);
}

// The next day's plan is announced from five minutes before midnight, and again at each
// change until then, so its group can be loaded before the day begins.
void TestCalendarEngine::tomorrowIsAnnouncedBeforeMidnight()
{
    Test::StoreFixture store;
    QVERIFY(store.db->open());
    CalendarStore calendarStore{*store.db};
    FakeClock clock{QDateTime(TermStart, QTime(23, 50))};
    CalendarKeeper keeper{calendarStore, clock};
    QVERIFY(Test::reload(keeper));
    QSignalSpy announced(&keeper, &CalendarKeeper::tomorrowPlanned);
    const QDate tomorrow = TermStart.addDays(1);
    CalendarEntry summer = entry(Kind::Timetable, tomorrow, tomorrow.addDays(9));
    summer.group = QStringLiteral("夏季");
    QVERIFY(Test::addEntry(keeper, summer));
    QCOMPARE(announced.count(), 0);

    clock.advanceTo(QDateTime(TermStart, QTime(23, 55)));
    QCOMPARE(announced.count(), 1);
    auto last = [&announced] { return announced.last().first().value<DayPlan>(); };
    QCOMPARE(last().date, tomorrow);
    QCOMPARE(last().group, QStringLiteral("夏季"));

    clock.advanceTo(QDateTime(TermStart, QTime(23, 58)));
    QVERIFY(Test::removeEntry(keeper, summer.id));
    QCOMPARE(announced.count(), 2);
    QVERIFY(last().group.isEmpty());

    // The next announcement is the next day's, at its own 23:55.
    clock.advanceTo(QDateTime(tomorrow, QTime(23, 54, 59)));
    QCOMPARE(announced.count(), 2);
    clock.advanceTo(QDateTime(tomorrow, QTime(23, 55)));
    QCOMPARE(announced.count(), 3);
    QCOMPARE(last().date, tomorrow.addDays(1));
}

QTEST_GUILESS_MAIN(TestCalendarEngine)
#include "tst_calendarengine.moc"
