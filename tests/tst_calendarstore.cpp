/*
 * Checks CalendarStore against a database that StoreFixture provides. Entries are added, changed
 * and removed, then read back through load(), which yields a calendar with entries(), usualGroup()
 * and plan() for a given day. The tests cover validation, refusal of duplicates, all-or-nothing
 * batch import, entries that keep their group by name, an unopened database, and migration from
 * schema versions 1 to 4. The migration test also uses the Cache tables, which must stay apart
 * from the PC's own calendar.
 */
#include "calendar/calendarstore.h"
#include "grid/bellgrid.h"
#include "gridfill.h"
#include "gridrows.h"
#include "store/bellrecord.h"
#include "store/groupstore.h"
#include "store/recordentry.h"
#include "storefixture.h"

#include <QStandardPaths>
#include <QTest>

using Korvale::Test::loadInto;
using Korvale::Test::recordsOf;

using namespace Korvale;
using Korvale::Test::fillRows;
using Korvale::Test::StoreFixture;
using Kind = CalendarEntry::Kind;

// Lets QTest::addColumn and QFETCH carry CalendarEntry values in the data-driven tests.
Q_DECLARE_METATYPE(Korvale::CalendarEntry)

namespace {

// A malformed string gives an invalid QDate, not an error, so a typo here shows up only as a
// refused or mismatched entry.
QDate day(const char *iso)
{
    return QDate::fromString(QLatin1String(iso), Qt::ISODate);
}

// Fields not set here keep their defaults; invalidEntriesAreRefused relies on the id being 0 until
// a store assigns one.
CalendarEntry entry(Kind kind, const char *first, const char *last, const QString &note = {})
{
    CalendarEntry entry;
    entry.kind = kind;
    entry.first = day(first);
    entry.last = day(last);
    entry.note = note;
    return entry;
}

// A Timetable entry without a group is refused, so this range always names one.
CalendarEntry summer()
{
    CalendarEntry range = entry(Kind::Timetable, "2026-05-01", "2026-09-30");
    range.group = QStringLiteral("夏季");
    return range;
}

// Member initialisers run before the constructor body, so the store is built on a database that is
// not yet open. The open call in the body comes before any test uses the store. A failed open only
// warns, so the test fails later at its first store call, with that store's own error.
struct CalendarFixture : StoreFixture
{
    CalendarStore store{*db};

    CalendarFixture()
    {
        if (!db->open())
            qWarning("%s", qPrintable(db->errorString()));
    }
};

} // namespace

class TestCalendarStore : public QObject
{
    Q_OBJECT

private slots:
    // Test mode sends QStandardPaths to test locations, so no run touches a user's real data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void roundTrip();
    void changeAndRemove();
    void invalidEntriesAreRefused_data();
    void invalidEntriesAreRefused();
    void importIsAllOrNothing();
    void sameEntryIsStoredOnce();
    void usualGroup();
    void entriesFollowTheirGroupByName();
    void unavailableStore();
    void migratesOlderVersions_data();
    void migratesOlderVersions();
};

// Ids are assigned on add and rise with each new entry. The note holds a quote and statement text
// that must come back verbatim, which shows it is stored as a value.
void TestCalendarStore::roundTrip()
{
    CalendarFixture f;
    CalendarEntry holiday =
        entry(Kind::NoBells, "2026-10-01", "2026-10-07", QStringLiteral("国庆'); DROP TABLE xiaoli;--"));
    CalendarEntry makeUp = entry(Kind::RingsAs, "2026-10-10", "2026-10-10");
    makeUp.weekday = 1;
    CalendarEntry range = summer();
    // addEntry takes the entry by reference and writes the new id back into it, which the
    // following checks read.
    for (CalendarEntry *e : {&holiday, &makeUp, &range})
        QVERIFY2(f.store.addEntry(*e), qPrintable(f.store.errorString()));
    QVERIFY(holiday.id > 0);
    QVERIFY(makeUp.id > holiday.id);
    QVERIFY(range.id > makeUp.id);

    const auto calendar = f.store.load();
    QVERIFY(calendar);
    // Whole-list equality compares every field, id included, in the order the entries were added.
    QCOMPARE(calendar->entries(), (QList<CalendarEntry>{holiday, makeUp, range}));
    // With no usual group set, the calendar reports a null QString.
    QCOMPARE(calendar->usualGroup(), QString());

    // An entry made after a removal is still the latest.
    QVERIFY(f.store.removeEntry(makeUp.id));
    // After makeUp is removed, the new entry's id must still be above range's, the highest id
    // given out before it.
    CalendarEntry again = summer();
    again.note = QStringLiteral("再加一条");
    QVERIFY2(f.store.addEntry(again), qPrintable(f.store.errorString()));
    QVERIFY(again.id > range.id);
}

// updateEntry finds the row by the entry's id and overwrites its dates and note.
void TestCalendarStore::changeAndRemove()
{
    CalendarFixture f;
    CalendarEntry holiday = entry(Kind::NoBells, "2026-10-01", "2026-10-07");
    QVERIFY(f.store.addEntry(holiday));
    holiday.last = day("2026-10-08");
    holiday.note = QStringLiteral("延长一天");
    QVERIFY2(f.store.updateEntry(holiday), qPrintable(f.store.errorString()));
    QCOMPARE(f.store.load()->entries(), QList<CalendarEntry>{holiday});

    QVERIFY(f.store.removeEntry(holiday.id));
    QVERIFY(f.store.load()->entries().isEmpty());
    // Changing an entry that is gone says so and stores nothing.
    QVERIFY(!f.store.updateEntry(holiday));
    QCOMPARE(f.store.errorString(), QStringLiteral("该条目已不存在。"));
    QVERIFY(f.store.load()->entries().isEmpty());
}

// Each row breaks exactly one rule: a range that ends before it starts, a Timetable with no group,
// and a RingsAs day with no weekday.
void TestCalendarStore::invalidEntriesAreRefused_data()
{
    QTest::addColumn<CalendarEntry>("bad");
    CalendarEntry backwards = entry(Kind::NoBells, "2026-10-07", "2026-10-01");
    CalendarEntry noGroup = entry(Kind::Timetable, "2026-05-01", "2026-09-30");
    CalendarEntry noWeekday = entry(Kind::RingsAs, "2026-10-10", "2026-10-10");
    // A weekday of -1 counts as no weekday, which a RingsAs entry may not have.
    noWeekday.weekday = -1;
    QTest::newRow("end before start") << backwards;
    QTest::newRow("timetable without a group") << noGroup;
    QTest::newRow("make-up day without a weekday") << noWeekday;
}

// A refused entry keeps id 0. A batch is refused as a whole: the valid first entry is not kept
// either, so the load afterwards is empty.
void TestCalendarStore::invalidEntriesAreRefused()
{
    QFETCH(CalendarEntry, bad);
    CalendarFixture f;
    QVERIFY(!f.store.addEntry(bad));
    QVERIFY(!f.store.errorString().isEmpty());
    QCOMPARE(bad.id, 0);
    QVERIFY(!f.store.addEntries({entry(Kind::NoBells, "2026-01-01", "2026-01-01"), bad}));
    QVERIFY(f.store.load()->entries().isEmpty());
}

void TestCalendarStore::importIsAllOrNothing()
{
    // The fixture makes the database itself fail an INSERT into xiaoli whose beizhu is 'boom'.
    // beizhu is where the third entry's note lands, so the first two rows are already written when
    // the failure hits.
    CalendarFixture f;
    // The store itself refuses the third line half-way through the import.
    f.injectFailure(QStringLiteral("xiaoli"), QStringLiteral("INSERT"),
                    QStringLiteral("NEW.beizhu = 'boom'"));
    const QList<CalendarEntry> import{
        entry(Kind::NoBells, "2026-01-01", "2026-01-03"), entry(Kind::NoBells, "2026-02-16", "2026-02-22"),
        entry(Kind::NoBells, "2026-04-04", "2026-04-06", QStringLiteral("boom"))};
    QVERIFY(!f.store.addEntries(import));
    QVERIFY(!f.store.errorString().isEmpty());
    // Both earlier inserts of the batch must be rolled back.
    QVERIFY(f.store.load()->entries().isEmpty());

    // Without the failing third entry the same batch succeeds, so the failure above came only from
    // that row.
    QVERIFY(f.store.addEntries(import.first(2)));
    QCOMPARE(f.store.load()->entries().size(), 2);
}

// addEntry refuses an exact duplicate with a message, while addEntries skips duplicates without
// failing. The import has 7 items: holiday is already stored and makeUp appears twice. That leaves
// holiday, otherNote, makeUp, otherDay, summer and winter, 6 in all, and the second import adds
// none.
void TestCalendarStore::sameEntryIsStoredOnce()
{
    CalendarFixture f;
    CalendarEntry holiday = entry(Kind::NoBells, "2026-10-01", "2026-10-07", QStringLiteral("国庆节"));
    QVERIFY(f.store.addEntry(holiday));
    // A second click on 添加: refused and said, nothing written.
    CalendarEntry again = holiday;
    // The id is reset so the copy goes in as a new entry, not as an update.
    again.id = 0;
    // Only the weekday differs, and the weekday is ignored for a NoBells entry, so this still
    // counts as a duplicate.
    again.weekday = 4; // a 放假 entry's weekday means nothing
    QVERIFY(!f.store.addEntry(again));
    QCOMPARE(f.store.errorString(), QStringLiteral("校历中已有相同的条目。"));

    // Another note, another weekday for a make-up day, another group: not the same entry.
    CalendarEntry otherNote = holiday;
    otherNote.note = QStringLiteral("国庆节放假");
    CalendarEntry makeUp = entry(Kind::RingsAs, "2026-10-10", "2026-10-10");
    makeUp.weekday = 1;
    CalendarEntry otherDay = makeUp;
    otherDay.weekday = 2;
    CalendarEntry winter = summer();
    winter.group = QStringLiteral("冬季");
    // The same file imported twice, and one line named twice within it.
    const QList<CalendarEntry> import{holiday, otherNote, makeUp, makeUp, otherDay, summer(), winter};
    QVERIFY2(f.store.addEntries(import), qPrintable(f.store.errorString()));
    QVERIFY(f.store.addEntries(import));
    QCOMPARE(f.store.load()->entries().size(), 6);
}

// A day with no entry falls back to the usual group. Setting an empty string clears it again.
void TestCalendarStore::usualGroup()
{
    CalendarFixture f;
    QVERIFY(f.store.setUsualGroup(QStringLiteral("平时")));
    QCOMPARE(f.store.load()->usualGroup(), QStringLiteral("平时"));
    QCOMPARE(f.store.load()->plan(day("2026-03-02")).group, QStringLiteral("平时"));
    QVERIFY(f.store.setUsualGroup({}));
    QCOMPARE(f.store.load()->usualGroup(), QString());
}

// A calendar entry refers to its group by name, not by row. Replacing the group's rows under the
// same name keeps the link, and deleting the group does not delete the entry.
void TestCalendarStore::entriesFollowTheirGroupByName()
{
    CalendarFixture f;
    GroupStore groups(*f.db);
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节")});
    QVERIFY(groups.saveGroup(QStringLiteral("夏季"), recordsOf(grid)));
    CalendarEntry range = summer();
    QVERIFY(f.store.addEntry(range));

    // Save gives the group new rows under its old name: the range still finds it.
    fillRows(grid, {QStringLiteral("09:00 第二节")});
    QVERIFY(groups.replaceGroup(QStringLiteral("夏季"), recordsOf(grid)));
    QCOMPARE(f.store.load()->plan(day("2026-06-01")).group, QStringLiteral("夏季"));

    // A deleted group's entries stay, for the calendar window to report.
    QVERIFY(groups.deleteGroup(QStringLiteral("夏季")));
    QCOMPARE(f.store.load()->entries(), QList<CalendarEntry>{range});
}

// On a database that was never opened, load() yields nothing, and writes through the same store
// are refused too.
void TestCalendarStore::unavailableStore()
{
    StoreFixture f; // never opened
    CalendarStore store(*f.db);
    QVERIFY(!store.load());
    QCOMPARE(store.errorString(), QStringLiteral("数据库不可用。"));
    CalendarEntry holiday = entry(Kind::NoBells, "2026-10-01", "2026-10-07");
    QVERIFY(!store.addEntry(holiday));
    QVERIFY(!store.setUsualGroup(QStringLiteral("平时")));
}

// One row for each older schema version the store must still open.
void TestCalendarStore::migratesOlderVersions_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("version 1") << 1;
    QTest::newRow("version 2") << 2;
    QTest::newRow("version 3") << 3;
    QTest::newRow("version 4") << 4;
}

// Builds a current database holding a group, plus a record from version 2 on and an entry from
// version 3 on. It then drops the tables that version lacked. For version 2, for example, it drops
// xiaoli_fuben, pingshizuoxi_fuben, fuwuqi, fuben, xiaoli and pingshizuoxi but keeps jilu, so 1
// record and 0 entries are expected after migration.
void TestCalendarStore::migratesOlderVersions()
{
    QFETCH(int, version);
    StoreFixture f;
    QVERIFY(f.db->open());
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 第一节"), QStringLiteral("08:45 第二节")});
    QVERIFY(GroupStore(*f.db).saveGroup(QStringLiteral("冬季"), recordsOf(grid)));
    if (version >= 2) {
        // Appended only where the simulated version already has the record table, so it survives
        // the drops below.
        RecordEntry rang;
        rang.date = day("2026-03-02");
        rang.time = QTime(8, 0);
        rang.minute = 480;
        rang.group = QStringLiteral("冬季");
        QVERIFY(BellRecord(*f.db).append({rang}));
    }
    CalendarEntry own = entry(Kind::NoBells, "2026-10-01", "2026-10-07");
    if (version >= 3)
        QVERIFY(CalendarStore(*f.db).addEntry(own));
    // Back to what an older program left.
    QStringList older{QStringLiteral("xiaoli_fuben"), QStringLiteral("pingshizuoxi_fuben")};
    if (version < 4)
        older << QStringLiteral("fuwuqi") << QStringLiteral("fuben");
    if (version < 3)
        older << QStringLiteral("xiaoli") << QStringLiteral("pingshizuoxi");
    if (version < 2)
        older << QStringLiteral("jilu");
    for (const QString &table : older)
        f.sql(QStringLiteral("DROP TABLE ") + table);
    // The stored version is lowered and the file reopened, so the next open() must run the
    // migration.
    f.setVersion(version);
    f.reopen();

    QVERIFY2(f.db->open(), qPrintable(f.db->errorString()));
    // After open(), the stored version equals the version the code targets.
    QCOMPARE(f.version(), f.db->targetVersion());
    BellGrid loaded;
    GroupStore groups(*f.db);
    QCOMPARE(loadInto(groups, QStringLiteral("冬季"), loaded), GroupStore::LoadResult::Loaded);
    QCOMPARE(Test::gridRows(loaded), Test::gridRows(grid));
    QCOMPARE(BellRecord(*f.db).entries()->size(), version >= 2 ? 1 : 0);
    CalendarStore store(*f.db);
    QCOMPARE(store.load()->entries().size(), version >= 3 ? 1 : 0);
    CalendarEntry range = summer();
    // Tables created by the migration must accept writes and answer plan() queries.
    QVERIFY(store.addEntry(range));
    QVERIFY(store.setUsualGroup(QStringLiteral("冬季")));
    QCOMPARE(store.load()->plan(day("2026-03-02")).group, QStringLiteral("冬季"));

    // The cache of a server's calendar is each PC's own: a server has none.
    if (f.onServer())
        return;
    // The cache of a server's calendar starts empty and keeps the server's keys; the PC's
    // own calendar is not touched by it.
    CalendarStore cache(*f.db, CalendarStore::Tables::Cache);
    QVERIFY(cache.load()->isEmpty());
    CalendarEntry far = entry(Kind::NoBells, "2027-01-01", "2027-01-03");
    far.id = 900;
    // replaceAll swaps the whole cache, usual group included. The check that follows confirms the
    // PC's own usual group is untouched.
    QVERIFY2(cache.replaceAll(SchoolCalendar({far}, QStringLiteral("夏季"))),
             qPrintable(cache.errorString()));
    QCOMPARE(cache.load()->entries(), QList<CalendarEntry>{far});
    QCOMPARE(cache.load()->usualGroup(), QStringLiteral("夏季"));
    QCOMPARE(store.load()->usualGroup(), QStringLiteral("冬季"));
    // Replacing with an empty calendar clears both entries and usual group.
    QVERIFY(cache.replaceAll(SchoolCalendar()));
    QVERIFY(cache.load()->isEmpty());
}

QTEST_GUILESS_MAIN(TestCalendarStore)
#include "tst_calendarstore.moc"
