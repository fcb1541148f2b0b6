/*
 * Tests that the calendar follower opens the group named by today's plan in the session, or leaves
 * the current group ringing and says why, and that it notes each silent day once. Each test builds
 * a Rig. Its session store holds two saved groups, its calendar keeper runs on a fake clock, and
 * its follower's noted and departureChanged signals are gathered into fields. prepare must succeed
 * before anything else is used, because the keeper and follower are only created there. plan then
 * adds a one-day Timetable entry through the keeper, and that entry drives the follower.
 */
#include "atonce.h"
#include "calendar/calendarfollower.h"
#include "calendar/calendarkeeper.h"
#include "calendar/calendarstore.h"
#include "fakeclock.h"
#include "sessionfixture.h"
#include "store/bellrecord.h"
#include "store/recordentry.h"

#include <QStandardPaths>
#include <QTest>

using namespace Korvale;
using Kind = CalendarEntry::Kind;

namespace {

// Monday 1 June 2026.
const QDate Monday(2026, 6, 1);

// The entry covers first to last inclusive; group defaults to empty, which is what the NoBells
// entries here pass.
CalendarEntry entry(Kind kind, const QDate &first, const QDate &last, const QString &group = {})
{
    CalendarEntry entry;
    entry.kind = kind;
    entry.first = first;
    entry.last = last;
    entry.group = group;
    return entry;
}

// A store file with the groups 早读 and 夏季, its calendar on a fake clock, and the follower
// over the session; what the follower says is kept.
struct Rig
{
    Test::SessionEnv env;
    CalendarStore calendarStore{env.database};
    FakeClock clock;
    // Created in prepare, after the database is open and the groups are saved; declared before
    // follower, so the follower, which is given *keeper, is destroyed first.
    std::unique_ptr<CalendarKeeper> keeper;
    std::unique_ptr<CalendarFollower> follower;
    // Every RecordEntry the follower emitted through noted, in order.
    QList<RecordEntry> noted;
    // The group named by the last departureChanged; empty until one arrives.
    QString ringing;
    // Null before any departure was said.
    std::optional<QString> reason;

    // Only the clock is set here; the keeper and follower wait for prepare.
    explicit Rig(const QDateTime &start) : clock(start) {}

    // Returns false if the temporary folder is invalid, the database does not open, a group is not
    // saved, or the grid is not empty after requestNew, so each name starts from an empty grid.
    bool prepare()
    {
        if (!env.dir.isValid() || !env.database.open())
            return false;
        for (const QString &name : {u"早读"_qs, u"夏季"_qs}) {
            // One row at 07:30 whose period is the group's own name, so grid.cell(0).period shows
            // which group is loaded.
            Test::fillRows(env.grid, {u"07:30 "_qs + name});
            if (!Test::saveAs(env.session, name) || env.session.requestNew() || !env.grid.isEmpty())
                return false;
        }
        keeper = std::make_unique<CalendarKeeper>(calendarStore, clock);
        follower = std::make_unique<CalendarFollower>(*keeper, env.session, clock);
        // The follower is the context object, so these connections end with it; they are made
        // before the reload below, so any signal the reload causes is already collected.
        QObject::connect(follower.get(), &CalendarFollower::noted, follower.get(),
                         [this](const RecordEntry &entry) { noted << entry; });
        QObject::connect(follower.get(), &CalendarFollower::departureChanged, follower.get(),
                         [this](const QString &group, const QString &why) {
                             ringing = group;
                             // Set even when why is empty: an empty string means no departure was
                             // reported, while nullopt means departureChanged never fired.
                             reason = why;
                         });
        return Test::reload(*keeper);
    }
    void plan(const QDate &day, const QString &group)
    {
        CalendarEntry timetable = entry(Kind::Timetable, day, day, group);
        // QVERIFY returns from plan only; the failure is recorded, but the calling test carries
        // on.
        QVERIFY(Test::addEntry(*keeper, timetable));
    }
};

} // namespace

class TestCalendarFollower : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void followsOnlyOnceBegun();
    void planOpensItsGroupOrSaysWhyNot_data();
    void planOpensItsGroupOrSaysWhyNot();
    void refusedSwitchHappensOnceSaved();
    void silentDayIsNotedOncePerDay();
    void tomorrowsGroupIsLoadedAhead_data();
    void tomorrowsGroupIsLoadedAhead();
};

void TestCalendarFollower::followsOnlyOnceBegun()
{
    Rig rig(QDateTime(Monday, QTime(7, 0)));
    QVERIFY(rig.prepare());
    QVERIFY(Test::open(rig.env.session, u"早读"_qs));

    // Before the start-up has chosen, a plan for today changes nothing.
    rig.plan(Monday, u"夏季"_qs);
    // The plan was stored but not acted on, because begin has not been called yet.
    QCOMPARE(rig.env.session.currentGroup(), u"早读"_qs);
    QVERIFY(rig.noted.isEmpty());
    QVERIFY(!rig.reason);

    std::optional<bool> opened;
    // The callback has already run when begin returns, as the next line checks.
    rig.follower->begin([&opened](bool yes) { opened = yes; });
    QCOMPARE(opened, std::optional<bool>(true));
    QCOMPARE(rig.env.session.currentGroup(), u"夏季"_qs);
    QCOMPARE(rig.env.grid.cell(0).period, u"夏季"_qs);
    QCOMPARE(rig.follower->notes(), QStringList{u"校历：打开铃声组“夏季”"_qs});
    QCOMPARE(rig.noted.size(), 1);
    QCOMPARE(rig.noted.first().outcome, BellOutcome::CalendarGroupOpened);
    QCOMPARE(rig.noted.first().group, u"夏季"_qs);
    // The note is stamped with the fake clock's current time.
    QCOMPARE(QDateTime(rig.noted.first().date, rig.noted.first().time), rig.clock.now());
    QCOMPARE(rig.reason, std::optional<QString>(QString()));
}

void TestCalendarFollower::planOpensItsGroupOrSaysWhyNot_data()
{
    // open is the group opened before begin, where empty means a new timetable; edit makes an
    // unsaved change; rings is the expected current group and ringing name; note and reason are
    // empty when nothing is refused.
    QTest::addColumn<QString>("open");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("planned");
    QTest::addColumn<QString>("rings");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("reason");

    QTest::newRow("opened") << u"早读"_qs << false << u"夏季"_qs << u"夏季"_qs << u"校历：打开铃声组“夏季”"_qs
                            << QString();
    QTest::newRow("open already") << u"夏季"_qs << false << u"夏季"_qs << u"夏季"_qs << QString()
                                  << QString();
    QTest::newRow("unsaved changes")
        << u"早读"_qs << true << u"夏季"_qs << u"早读"_qs
        << u"校历：未换作息时间（要求打开“夏季”，当前铃声有未保存的修改，仍按当前铃声响铃）"_qs
        << u"当前铃声有未保存的修改"_qs;
    // With no group open, the session reports the new timetable as 新建, and its unsaved rows block
    // the switch.
    QTest::newRow("new timetable with rows")
        << QString() << true << u"夏季"_qs << u"新建"_qs
        << u"校历：未换作息时间（要求打开“夏季”，当前铃声有未保存的修改，仍按当前铃声响铃）"_qs
        << u"当前铃声有未保存的修改"_qs;
    // 冬季 was never saved in prepare.
    QTest::newRow("group gone") << u"早读"_qs << false << u"冬季"_qs << u"早读"_qs
                                << u"校历：未换作息时间（要求打开“冬季”，该铃声组已不存在）"_qs
                                << u"该铃声组已不存在"_qs;
}

void TestCalendarFollower::planOpensItsGroupOrSaysWhyNot()
{
    QFETCH(QString, open);
    QFETCH(bool, edit);
    QFETCH(QString, planned);
    QFETCH(QString, rings);
    QFETCH(QString, note);
    QFETCH(QString, reason);

    Rig rig(QDateTime(Monday, QTime(7, 0)));
    QVERIFY(rig.prepare());
    if (!open.isEmpty())
        QVERIFY(Test::open(rig.env.session, open));
    // A new timetable gets a fresh row; an opened group has its first period edited as the
    // operator.
    if (edit && open.isEmpty())
        Test::fillRows(rig.env.grid, {u"10:00 新排"_qs});
    else if (edit)
        rig.env.grid.setPeriodText(0, u"改过"_qs, BellGrid::Source::Operator);
    // Kept so that a refused switch can be shown to have neither saved nor discarded rows.
    const int rowsBefore = rig.env.grid.rowCount();
    rig.follower->begin();

    rig.plan(Monday, planned);
    QCOMPARE(rig.env.session.currentGroup(), rings);
    QCOMPARE(rig.follower->notes(), note.isEmpty() ? QStringList() : QStringList{note});
    QCOMPARE(rig.reason, std::optional<QString>(reason));
    QCOMPARE(rig.ringing, rings);
    if (rings != planned) {
        // Nothing saved, nothing discarded.
        QCOMPARE(rig.env.grid.rowCount(), rowsBefore);
        // Only the edited cases may still have changes; the group-gone case must have none.
        QCOMPARE(rig.env.session.hasChanges() || rig.env.session.isNewTimetable(), edit);
    }
}

void TestCalendarFollower::refusedSwitchHappensOnceSaved()
{
    Rig rig(QDateTime(Monday, QTime(7, 0)));
    QVERIFY(rig.prepare());
    QVERIFY(Test::open(rig.env.session, u"早读"_qs));
    rig.follower->begin();
    rig.env.grid.setPeriodText(0, u"改过"_qs, BellGrid::Source::Operator);
    rig.plan(Monday, u"夏季"_qs);
    QCOMPARE(rig.env.session.currentGroup(), u"早读"_qs);

    // Anything but a save leaves the plan waiting.
    rig.reason.reset();
    rig.follower->followAgain(false);
    QCOMPARE(rig.env.session.currentGroup(), u"早读"_qs);
    QCOMPARE(rig.reason, std::optional<QString>(u"当前铃声有未保存的修改"_qs));

    QCOMPARE(Test::save(rig.env.session), GroupSession::SaveOutcome::Saved);
    // Only after a successful save does followAgain(true) open the waiting group.
    rig.follower->followAgain(true);
    QCOMPARE(rig.env.session.currentGroup(), u"夏季"_qs);
    QCOMPARE(rig.reason, std::optional<QString>(QString()));
    QCOMPARE(rig.follower->notes().last(), u"校历：打开铃声组“夏季”"_qs);

    // The operator opens another group: that stands, and the sign says so.
    QCOMPARE(Test::switchTo(rig.env.session, u"早读"_qs), GroupSession::SwitchOutcome::Opened);
    rig.follower->followAgain(false);
    QCOMPARE(rig.env.session.currentGroup(), u"早读"_qs);
    QCOMPARE(rig.reason, std::optional<QString>(u"已打开其他铃声组"_qs));
    QCOMPARE(rig.ringing, u"早读"_qs);

    // The plan's group deleted.
    QVERIFY(Test::deleteGroup(rig.env.session, u"夏季"_qs));
    rig.follower->followAgain(false);
    QCOMPARE(rig.reason, std::optional<QString>(u"该铃声组已不存在"_qs));
    // Only the first refusal and the opening left notes; the two later refusals added none.
    QCOMPARE(rig.follower->notes().size(), 2);
}

void TestCalendarFollower::silentDayIsNotedOncePerDay()
{
    Rig rig(QDateTime(Monday, QTime(7, 0)));
    QVERIFY(rig.prepare());
    BellRecord record(rig.env.database);
    // The lookup hands the follower the record that the noted handler below writes into, so a
    // later follower can find the day's note.
    rig.follower->setRecordLookup([&record] { return &record; });
    QObject::connect(rig.follower.get(), &CalendarFollower::noted, rig.follower.get(),
                     [&record](const RecordEntry &entry) { QVERIFY(record.append({entry})); });
    QVERIFY(Test::open(rig.env.session, u"早读"_qs));
    rig.follower->begin();

    // A two-day holiday, Monday and Tuesday, so crossing midnight gives a second silent day.
    CalendarEntry holiday = entry(Kind::NoBells, Monday, Monday.addDays(1));
    holiday.note = u"运动会"_qs;
    QVERIFY(Test::addEntry(*rig.keeper, holiday));
    const QStringList monday{u"校历：今天放假，不响铃（运动会）"_qs};
    QCOMPARE(rig.follower->notes(), monday);
    QCOMPARE(rig.noted.first().outcome, BellOutcome::CalendarSilenced);
    QCOMPARE(rig.noted.first().group, u"早读"_qs);
    // A change of the same day's plan is no second note.
    holiday.note = u"运动会，全天"_qs;
    // updateEntry keeps the same entry and changes only its note.
    QVERIFY(Test::storedAtOnce([&](auto done) { rig.keeper->updateEntry(holiday, done); }));
    QCOMPARE(rig.follower->notes(), monday);

    // The next silent day has its own.
    rig.clock.advanceTo(QDateTime(Monday.addDays(1), QTime(0, 1)));
    QCOMPARE(rig.keeper->todayPlan().date, Monday.addDays(1));
    // Tuesday's note carries the edited text.
    QCOMPARE(rig.follower->notes(), monday + QStringList{u"校历：今天放假，不响铃（运动会，全天）"_qs});

    // Started again the same day: the record holds the day's note already.
    CalendarFollower again(*rig.keeper, rig.env.session, rig.clock);
    again.setRecordLookup([&record] { return &record; });
    // noteSilentDay finds Tuesday's note already in the record and adds nothing.
    again.noteSilentDay(rig.keeper->todayPlan());
    QVERIFY(again.notes().isEmpty());
    // Without a record it cannot know, and notes it.
    CalendarFollower blind(*rig.keeper, rig.env.session, rig.clock);
    blind.setRecordLookup([] { return nullptr; });
    blind.noteSilentDay(rig.keeper->todayPlan());
    QCOMPARE(blind.notes().size(), 1);
}

// ahead is the group expected to be loaded ahead; nothing is loaded when tomorrow's group is the
// one already open.
void TestCalendarFollower::tomorrowsGroupIsLoadedAhead_data()
{
    QTest::addColumn<QString>("tomorrow");
    QTest::addColumn<QString>("ahead");

    QTest::newRow("another group") << u"夏季"_qs << u"夏季"_qs;
    QTest::newRow("the open group") << u"早读"_qs << QString();
}

void TestCalendarFollower::tomorrowsGroupIsLoadedAhead()
{
    QFETCH(QString, tomorrow);
    QFETCH(QString, ahead);

    // Starts at 23:50, before tomorrow's plan is announced at 23:55.
    Rig rig(QDateTime(Monday, QTime(23, 50)));
    QVERIFY(rig.prepare());
    QVERIFY(Test::open(rig.env.session, u"早读"_qs));
    rig.follower->begin();
    rig.plan(Monday.addDays(1), tomorrow);
    // Adding tomorrow's plan at 23:50 loads nothing yet.
    QVERIFY(rig.env.session.loadedAhead().isEmpty());

    // Ten seconds past 23:55, after tomorrow's announcement.
    rig.clock.advanceTo(QDateTime(Monday, QTime(23, 55, 10)));
    QCOMPARE(rig.env.session.aheadGroup(), ahead);
    QCOMPARE(rig.env.session.loadedAhead(), ahead);
    rig.clock.advanceTo(QDateTime(Monday.addDays(1), QTime(0, 0, 10)));
    // After midnight the session has moved to tomorrow's group, or stayed on 早读.
    QCOMPARE(rig.env.session.currentGroup(), tomorrow);
}

QTEST_GUILESS_MAIN(TestCalendarFollower)
#include "tst_calendarfollower.moc"
