/*
 * Checks how IcsReader turns iCalendar text into ImportItem entries for one year, read in a given
 * time zone. Each test wraps VEVENT blocks with calendar(), calls read() with the year, then
 * inspects items(). Items carry first and last dates, a kind, whether they start checked, whether
 * they were readable and, when not, a problem text. The cases cover date order, multi-day ranges,
 * time zone shifts, repeat rules with exceptions, limits on how many repeats are read, and
 * refusing input that is not a calendar.
 */
#include "calendar/icsreader.h"

#include <QTest>

using namespace Korvale;
using Kind = CalendarEntry::Kind;

namespace {

QDate day(const char *iso)
{
    return QDate::fromString(QLatin1String(iso), Qt::ISODate);
}

// Adds the VCALENDAR header and footer. The first replace turns every LF into CRLF, which doubles
// the header's own CRLFs into CR CR LF, so the second collapses those back. For example "X\r\n"
// becomes "X\r\r\n", then "X\r\n", while "Y\n" becomes "Y\r\n". Tests can therefore write events
// with plain "\n".
QByteArray calendar(const QByteArray &events)
{
    QByteArray text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Korvale tests//ZH\r\n" + events + "END:VCALENDAR\r\n";
    return text.replace("\n", "\r\n").replace("\r\r\n", "\r\n");
}

// One of each thing a published holiday calendar holds.
const QByteArray Holidays = calendar(R"(BEGIN:VEVENT
UID:national-day
DTSTART;VALUE=DATE:20261001
DTEND;VALUE=DATE:20261008
SUMMARY:国庆节放假
END:VEVENT
BEGIN:VEVENT
UID:make-up
DTSTART;VALUE=DATE:20261010
DTEND;VALUE=DATE:20261011
SUMMARY:国庆节补班
END:VEVENT
BEGIN:VEVENT
UID:teachers-day
DTSTART;VALUE=DATE:20200910
RRULE:FREQ=YEARLY
SUMMARY:教师节
END:VEVENT
BEGIN:VEVENT
UID:zoned
DTSTART;TZID=America/New_York:20261011T200000
DTEND;TZID=America/New_York:20261011T220000
SUMMARY:运动会休息
END:VEVENT
BEGIN:VEVENT
UID:broken
DTSTART:20261301T250000
SUMMARY:坏日期
END:VEVENT
)");

} // namespace

class TestIcsReader : public QObject
{
    Q_OBJECT

private slots:
    void holidayCalendar();
    void repeatingEvents_data();
    void repeatingEvents();
    void boundedRepeats_data();
    void boundedRepeats();
    void notACalendar();
};

void TestIcsReader::holidayCalendar()
{
    IcsReader reader(QTimeZone("Asia/Shanghai"));
    QVERIFY(reader.read(Holidays, 2026));
    const QList<ImportItem> items = reader.items();
    // All five events give an item, the unreadable one included.
    QCOMPARE(items.size(), 5);

    // In date order, the unreadable event last.
    const ImportItem &teachers = items.at(0);
    QCOMPARE(teachers.summary, QStringLiteral("教师节"));
    // A yearly rule from 2020 read for 2026 gives its 2026 occurrence.
    QCOMPARE(teachers.first, day("2026-09-10"));
    QCOMPARE(teachers.last, day("2026-09-10"));
    QVERIFY2(!teachers.checked, "an observance is a school day");

    const ImportItem &national = items.at(1);
    QCOMPARE(national.first, day("2026-10-01"));
    // DTEND of a date value is exclusive: the end 2026-10-08 makes the last day 10-07.
    QCOMPARE(national.last, day("2026-10-07"));
    QCOMPARE(national.kind, Kind::NoBells);
    QVERIFY(national.checked);
    QVERIFY(national.isComplete());

    const ImportItem &makeUp = items.at(2);
    QCOMPARE(makeUp.first, day("2026-10-10"));
    QCOMPARE(makeUp.last, day("2026-10-10"));
    QCOMPARE(makeUp.kind, Kind::RingsAs);
    QVERIFY(makeUp.checked);
    QCOMPARE(makeUp.weekday, -1);
    QVERIFY2(!makeUp.isComplete(), "the weekday is the operator's choice");

    // 20:00 in New York is 08:00 of the next day in Shanghai.
    const ImportItem &zoned = items.at(3);
    // New York is at UTC-4 on that date, so 20:00 there is 00:00 UTC on the 12th, and +8 hours
    // gives 08:00 in Shanghai.
    QCOMPARE(zoned.first, day("2026-10-12"));
    QCOMPARE(zoned.last, day("2026-10-12"));
    QVERIFY(zoned.checked);

    const ImportItem &broken = items.at(4);
    QVERIFY(!broken.readable);
    QCOMPARE(broken.summary, QStringLiteral("坏日期"));
    QVERIFY(!broken.problem.isEmpty());
    QVERIFY(!broken.isComplete());
}

void TestIcsReader::repeatingEvents_data()
{
    QTest::addColumn<QByteArray>("events");
    QTest::addColumn<int>("year");
    QTest::addColumn<QList<QDate>>("firsts");

    // A rule that begins in 2030 has no occurrence in 2026.
    QTest::newRow("yearly, before its first year")
        << QByteArray("BEGIN:VEVENT\nUID:a\nDTSTART;VALUE=DATE:20300101\nRRULE:FREQ=YEARLY\nSUMMARY:"
                      "元旦放假\nEND:VEVENT\n")
        << 2026 << QList<QDate>{};
    // 2028 is a leap year, so the 29 February rule lands on its own date.
    QTest::newRow("yearly on 29 February")
        << QByteArray("BEGIN:VEVENT\nUID:a\nDTSTART;VALUE=DATE:20240229\nRRULE:FREQ=YEARLY\nSUMMARY:"
                      "闰日休\nEND:VEVENT\n")
        << 2028 << QList<QDate>{day("2028-02-29")};
    // COUNT=3 gives 1, 8 and 15 June, and the EXDATE removes the 8th, leaving two items.
    QTest::newRow("weekly with an exception")
        << QByteArray("BEGIN:VEVENT\nUID:a\nDTSTART;VALUE=DATE:20260601\nRRULE:FREQ=WEEKLY;COUNT=3\n"
                      "EXDATE;VALUE=DATE:20260608\nSUMMARY:考试放假\nEND:VEVENT\n")
        << 2026 << QList<QDate>{day("2026-06-01"), day("2026-06-15")};
    // The exclusive end makes the range 2026-12-31 to 2027-01-03; read for 2027, its first date
    // stays in 2026.
    QTest::newRow("a range across new year belongs to both years")
        << QByteArray("BEGIN:VEVENT\nUID:a\nDTSTART;VALUE=DATE:20261231\nDTEND;VALUE=DATE:20270104\n"
                      "SUMMARY:元旦放假\nEND:VEVENT\n")
        << 2027 << QList<QDate>{day("2026-12-31")};
    // 17:00 UTC is 01:00 on 1 January at UTC+8.
    QTest::newRow("UTC evening is the next local day")
        << QByteArray("BEGIN:VEVENT\nUID:a\nDTSTART:20261231T170000Z\nDTEND:20261231T180000Z\n"
                      "SUMMARY:元旦放假\nEND:VEVENT\n")
        << 2027 << QList<QDate>{day("2027-01-01")};
}

void TestIcsReader::repeatingEvents()
{
    QFETCH(QByteArray, events);
    QFETCH(int, year);
    QFETCH(QList<QDate>, firsts);

    IcsReader reader(QTimeZone("Asia/Shanghai"));
    QVERIFY(reader.read(calendar(events), year));
    QList<QDate> read;
    for (const ImportItem &item : reader.items()) {
        QVERIFY2(item.readable, qPrintable(item.problem));
        read << item.first;
    }
    QCOMPARE(read, firsts);
}

void TestIcsReader::boundedRepeats_data()
{
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<int>("dates");
    QTest::addColumn<bool>("refused");

    // More often than daily: refused without a single date read.
    QTest::newRow("secondly") << QByteArray("FREQ=SECONDLY") << QByteArray() << 0 << true;
    QTest::newRow("minutely") << QByteArray("FREQ=MINUTELY;COUNT=10") << QByteArray() << 0 << true;
    QTest::newRow("hourly, 8760 times a year") << QByteArray("FREQ=HOURLY") << QByteArray() << 0 << true;
    // 2026 is not a leap year, so a whole year of daily repeats gives 365 dates.
    QTest::newRow("daily, the whole year") << QByteArray("FREQ=DAILY") << QByteArray() << 365 << false;
    QTest::newRow("daily at every hour is one date a day")
        << QByteArray("FREQ=DAILY;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23")
        << QByteArray() << 365 << false;
    // Three-day events from 30 December: two of them reach into the year before its own 365.
    QTest::newRow("daily, more than 366 dates touch the year")
        << QByteArray("FREQ=DAILY") << QByteArray("DTEND;VALUE=DATE:20260102\n") << 366 << true;
    // Each day has 24 × 60 = 1440 occurrences; only 14 dates are read before the rule is refused.
    QTest::newRow("daily at every minute stops at its step bound")
        << QByteArray("FREQ=DAILY;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23;"
                      "BYMINUTE=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,"
                      "28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,"
                      "56,57,58,59")
        << QByteArray() << 14 << true;
}

void TestIcsReader::boundedRepeats()
{
    QFETCH(QByteArray, rule);
    QFETCH(QByteArray, end);
    QFETCH(int, dates);
    QFETCH(bool, refused);

    // The event starts on 30 December 2025; with the DTEND row it spans three days.
    QByteArray event = "BEGIN:VEVENT\nUID:a\nDTSTART;VALUE=DATE:20251230\n" + end + "RRULE:" + rule +
                       "\nSUMMARY:考试放假\nEND:VEVENT\n";
    // Without an end, the start moves to midnight on 1 January 2026, so a daily rule gives one
    // date for each day of 2026.
    if (end.isEmpty())
        event.replace("DTSTART;VALUE=DATE:20251230", "DTSTART:20260101T000000");
    IcsReader reader(QTimeZone("Asia/Shanghai"));
    QVERIFY(reader.read(calendar(event), 2026));
    const QList<ImportItem> items = reader.items();
    // A refused rule adds exactly one unreadable item, and it comes last, after any dates read.
    const auto readable =
        std::count_if(items.begin(), items.end(), [](const ImportItem &item) { return item.readable; });
    QCOMPARE(readable, dates);
    QCOMPARE(items.size() - readable, refused ? 1 : 0);
    if (refused)
        QVERIFY(!items.constLast().problem.isEmpty());
    for (const ImportItem &item : items) {
        if (item.readable)
            QCOMPARE(item.first.year() <= 2026 && item.last.year() >= 2026, true);
    }
}

void TestIcsReader::notACalendar()
{
    // Built with no time zone given; the input is refused before any zone matters.
    IcsReader reader;
    // read() returns false, sets an error text and leaves no items.
    QVERIFY(!reader.read(QByteArray("PK\x03\x04 not a calendar"), 2026));
    QVERIFY(!reader.errorString().isEmpty());
    QVERIFY(reader.items().isEmpty());
}

QTEST_GUILESS_MAIN(TestIcsReader)
#include "tst_icsreader.moc"
