/*
 * Runs the whole Program against a temporary folder's store to check how the calendar reaches the
 * window. It covers the group chosen at start-up, switching to a plan's group or refusing with a
 * note, the calendar sign in the menu bar, the silent-day note across restarts, the question
 * before deleting a group the calendar uses, and the first bell after midnight. prepareStore
 * writes groups, settings and the usual group straight through the store classes before a Program
 * is built on the same folder. Most entries are dated by the current date, while the last test
 * hands Program a FakeClock. Windows and controls are found by object name.
 */
#include "app/mainwindow.h"
#include "app/program.h"
#include "atonce.h"
#include "calendar/calendarkeeper.h"
#include "calendar/calendarsign.h"
#include "calendar/calendarstore.h"
#include "engine/bellengine.h"
#include "fakeclock.h"
#include "grid/bellgrid.h"
#include "gridfill.h"
#include "gridrows.h"
#include "patience.h"
#include "store/bellrecord.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/recordentry.h"
#include "store/settingsstore.h"
#include "storefixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Korvale::Test::recordsOf;

using namespace Korvale;
using Kind = CalendarEntry::Kind;

namespace {

// A program folder whose store holds the groups 早读 and 夏季, a start-up group and,
// when asked, a usual group.
void prepareStore(const QString &dir, const QString &usualGroup, const QString &startGroup = u"早读"_qs)
{
    // The store file the tests then build a Program on.
    Database database(QDir(dir).filePath(Database::fileName()));
    // QVERIFY2 returns from prepareStore only; the calling test carries on after a recorded
    // failure.
    QVERIFY2(database.open(), qPrintable(database.errorString()));
    GroupStore groups(database);
    for (const QString &name : {u"早读"_qs, u"夏季"_qs}) {
        BellGrid grid;
        // Each group's only row is 07:30 with the group's own name as period, so the window title
        // and cell(0).period tell which group is loaded.
        Test::fillRows(grid, {u"07:30 "_qs + name});
        QVERIFY(groups.saveGroup(name, recordsOf(grid)));
    }
    // openGroupAtStart follows startGroup: an empty name leaves a new, empty timetable open after
    // start.
    QVERIFY(SettingsStore(database).save(Settings{.startWithSystem = false,
                                                  .openGroupAtStart = !startGroup.isEmpty(),
                                                  .speakPeriods = false,
                                                  .runAtStart = false,
                                                  .startGroup = startGroup}));
    // Usually empty; 夏季 lets the calendar pick the start-up group, and 冬季 names a group that was
    // never saved.
    QVERIFY(CalendarStore(database).setUsualGroup(usualGroup));
}

// Used to show that no dialog appeared: only the window named Form1 is expected in the list.
QStringList visibleWindows()
{
    QStringList names;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            names << widget->objectName();
    }
    return names;
}

// Dated by QDate::currentDate(), because these Programs are built without a FakeClock.
CalendarEntry today(Kind kind)
{
    CalendarEntry entry;
    entry.kind = kind;
    entry.first = entry.last = QDate::currentDate();
    return entry;
}

} // namespace

class TestCalendarProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void calendarGroupWinsAtStartUp();
    void missingGroupIsNotedAndStartUpGroupOpens();
    void switchFollowsThePlan_data();
    void switchFollowsThePlan();
    void holidayShowsOnTheSign();
    void restartOnAHolidayNotesItOnce();
    void signTellsAPlanNotInForce();
    void signShowsItsWholeTextOrAnEllipsis();
    void deletingACalendarGroupAsksFirst();
    void firstBellOfTheDayRingsTheNewDaysPlan_data();
    void firstBellOfTheDayRingsTheNewDaysPlan();
};

void TestCalendarProgram::calendarGroupWinsAtStartUp()
{
    QTemporaryDir dir;
    prepareStore(dir.path(), u"夏季"_qs);
    Program program(dir.path());
    program.start();
    // The title is "<group>-Korvale", so it shows which group opened.
    QCOMPARE(program.window().title(), u"夏季-Korvale"_qs);
    QCOMPARE(program.window().grid().cell(0).period, u"夏季"_qs);
    // No message at start-up when the calendar's group exists.
    QVERIFY(program.lastMessage().isEmpty());
}

void TestCalendarProgram::missingGroupIsNotedAndStartUpGroupOpens()
{
    QTemporaryDir dir;
    // 冬季 is not among the stored groups, so the start-up group 早读 opens and the refusal is only a
    // note, with no dialog.
    prepareStore(dir.path(), u"冬季"_qs);
    Program program(dir.path());
    program.start();
    QCOMPARE(program.window().title(), u"早读-Korvale"_qs);
    QCOMPARE(program.calendarNotes(),
             QStringList{u"校历：未换作息时间（要求打开“冬季”，该铃声组已不存在）"_qs});
    QCOMPARE(visibleWindows(), QStringList{u"Form1"_qs});
}

void TestCalendarProgram::switchFollowsThePlan_data()
{
    QTest::addColumn<QString>("startGroup");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("opens");

    // The switch happens when nothing unsaved would be lost: an unchanged group, or a new
    // timetable with no rows.
    QTest::newRow("unchanged group") << u"早读"_qs << false << true;
    QTest::newRow("group with unsaved changes") << u"早读"_qs << true << false;
    QTest::newRow("new timetable with rows") << QString() << true << false;
    QTest::newRow("empty new timetable") << QString() << false << true;
}

void TestCalendarProgram::switchFollowsThePlan()
{
    QFETCH(QString, startGroup);
    QFETCH(bool, edit);
    QFETCH(bool, opens);

    QTemporaryDir dir;
    prepareStore(dir.path(), {}, startGroup);
    Program program(dir.path());
    program.start();
    BellGrid &grid = program.window().grid();
    if (edit) {
        // A new timetable gets a fresh row; an opened group has its first period edited.
        if (grid.isEmpty())
            Test::fillRows(grid, {u"10:00 新排"_qs});
        else
            grid.setPeriodText(0, u"改过"_qs, BellGrid::Source::Operator);
    }
    const QString titleBefore = program.window().title();
    const int rowsBefore = grid.rowCount();

    // The operator names a timetable for today in the calendar window.
    CalendarEntry summer = today(Kind::Timetable);
    summer.group = u"夏季"_qs;
    // The entry is added while the program runs, so the switch, or its refusal, happens at once.
    QVERIFY(Test::addEntry(program.calendar(), summer));

    if (opens) {
        QCOMPARE(program.window().title(), u"夏季-Korvale"_qs);
        QCOMPARE(grid.cell(0).period, u"夏季"_qs);
        // Joined into one string so a mismatch prints as readable text.
        QCOMPARE(program.calendarNotes().join(u"|"_qs),
                 QStringList{u"校历：打开铃声组“夏季”"_qs}.join(u"|"_qs));
    } else {
        // Nothing saved, nothing discarded, nothing asked.
        QCOMPARE(program.window().title(), titleBefore);
        QCOMPARE(grid.rowCount(), rowsBefore);
        QCOMPARE(program.calendarNotes(),
                 QStringList{
                     u"校历：未换作息时间（要求打开“夏季”，当前铃声有未保存的修改，仍按当前铃声响铃）"_qs});
        QCOMPARE(visibleWindows(), QStringList{u"Form1"_qs});
    }
}

void TestCalendarProgram::holidayShowsOnTheSign()
{
    QTemporaryDir dir;
    prepareStore(dir.path(), {});
    Program program(dir.path());
    program.start();
    CalendarSign *sign = program.window().calendarSign();
    // Nothing in the calendar yet, so today is not silent.
    QVERIFY(!sign->plan().silent);
    CalendarEntry holiday = today(Kind::NoBells);
    holiday.note = u"运动会"_qs;
    QVERIFY(Test::addEntry(program.calendar(), holiday));
    QVERIFY(sign->plan().silent);
    QVERIFY(sign->text().contains(u"今天：放假，不响铃（运动会）"_qs));
    // The same entry again is not stored twice.
    QVERIFY(!Test::addEntry(program.calendar(), holiday));
    QCOMPARE(program.calendar().calendar().entries().size(), 1);
    // The bell record says the calendar silenced the day, once.
    holiday.note = u"运动会，全天"_qs;
    // A different note makes a new entry, yet the notes still hold only the first silent-day note.
    QVERIFY(Test::addEntry(program.calendar(), holiday));
    QCOMPARE(program.calendarNotes(), QStringList{u"校历：今天放假，不响铃（运动会）"_qs});
    QVERIFY(sign->isVisible());
    // The sign lives in the menu bar: the client area's controls keep their places.
    QVERIFY(program.window().menuBar()->isAncestorOf(sign));
    QVERIFY(!program.window().centralWidget()->isAncestorOf(sign));
}

void TestCalendarProgram::restartOnAHolidayNotesItOnce()
{
    QTemporaryDir dir;
    prepareStore(dir.path(), {});
    {
        Database database(QDir(dir.path()).filePath(Database::fileName()));
        QVERIFY(database.open());
        CalendarEntry holiday = today(Kind::NoBells);
        QVERIFY(CalendarStore(database).addEntry(holiday));
    }
    // Two starts on the same holiday: the first notes it, the second finds the note in the bell
    // record and adds none.
    for (int start = 0; start < 2; ++start) {
        Program program(dir.path());
        program.start();
        QCOMPARE(program.calendarNotes().size(), start == 0 ? 1 : 0);
    }
    Database database(QDir(dir.path()).filePath(Database::fileName()));
    QVERIFY(database.open());
    const std::optional<QList<RecordEntry>> entries = BellRecord(database).entries(QDate::currentDate());
    QVERIFY(entries);
    QList<RecordEntry> silenced;
    for (const RecordEntry &entry : *entries) {
        if (entry.outcome == BellOutcome::CalendarSilenced)
            silenced << entry;
    }
    QCOMPARE(silenced.size(), 1);
    // Noted once the start-up group is open: the record names it.
    QCOMPARE(silenced.first().group, u"早读"_qs);
}

void TestCalendarProgram::signTellsAPlanNotInForce()
{
    QTemporaryDir dir;
    prepareStore(dir.path(), {});
    Program program(dir.path());
    program.start();
    CalendarSign *sign = program.window().calendarSign();
    // An unsaved operator edit that the switch below must not discard.
    program.window().grid().setPeriodText(0, u"改过"_qs, BellGrid::Source::Operator);

    // Refused for the unsaved change: the sign tells what rings and why it is not the plan.
    CalendarEntry summer = today(Kind::Timetable);
    summer.group = u"夏季"_qs;
    QVERIFY(Test::addEntry(program.calendar(), summer));
    QCOMPARE(program.window().title(), u"早读-Korvale"_qs);
    // departs is true while the ringing group differs from the plan's group.
    QVERIFY(sign->departs());
    QCOMPARE(sign->text(), u"今天：作息时间 早读（校历为夏季：当前铃声有未保存的修改）"_qs);
    QCOMPARE(sign->toolTip(), sign->text());

    // Saving the change lets the switch happen.
    emit program.window().saveRequested();
    QCOMPARE(program.window().title(), u"夏季-Korvale"_qs);
    QCOMPARE(program.window().grid().cell(0).period, u"夏季"_qs);
    QVERIFY(!sign->departs());
    QCOMPARE(sign->text(), u"今天：作息时间 夏季"_qs);

    // The plan's group deleted: the grid is empty and the sign no longer claims it rings.
    QVERIFY(Test::deleteGroup(program.session(), u"夏季"_qs));
    // Deleting the open group leaves a new timetable, and the sign reports the plan's group as
    // gone.
    QCOMPARE(program.window().title(), u"新建-Korvale"_qs);
    QVERIFY(sign->departs());
    QCOMPARE(sign->text(), u"今天：作息时间 新建（校历为夏季：该铃声组已不存在）"_qs);
}

void TestCalendarProgram::signShowsItsWholeTextOrAnEllipsis()
{
    QTemporaryDir dir;
    prepareStore(dir.path(), {});
    Program program(dir.path());
    program.start();
    // Waits until the window is shown, so the sign has a real size to lay its text out in.
    QVERIFY(QTest::qWaitForWindowExposed(&program.window()));
    CalendarSign *sign = program.window().calendarSign();
    // A change while running makes the text longer: the menu bar gives it the room it needs.
    CalendarEntry makeUp = today(Kind::RingsAs);
    makeUp.weekday = 1;
    makeUp.note = u"国庆节补班"_qs;
    QVERIFY(Test::addEntry(program.calendar(), makeUp));
    // Polls the event loop until the shown text has caught up with the longer text, within
    // Patience.
    QTRY_COMPARE_WITH_TIMEOUT(sign->shownText(), sign->text(), Korvale::Test::Patience);
    QVERIFY(sign->text().endsWith(u"（国庆节补班）"_qs));

    // Less room than the words need: an ellipsis, and the whole text in the tool tip.
    sign->resize(sign->sizeHint().width() / 2, sign->height());
    QVERIFY(sign->shownText().endsWith(u"…"_qs));
    QVERIFY(sign->shownText().size() < sign->text().size());
    QCOMPARE(sign->toolTip(), sign->text());
}

void TestCalendarProgram::deletingACalendarGroupAsksFirst()
{
    QTemporaryDir dir;
    // The usual group is 夏季, and a two-day Timetable entry below also uses it, so the question
    // must list both uses.
    prepareStore(dir.path(), u"夏季"_qs);
    {
        Database database(QDir(dir.path()).filePath(Database::fileName()));
        QVERIFY(database.open());
        CalendarEntry sportsDays;
        sportsDays.kind = Kind::Timetable;
        sportsDays.first = QDate(2026, 10, 12);
        sportsDays.last = QDate(2026, 10, 13);
        sportsDays.group = u"夏季"_qs;
        sportsDays.note = u"运动会"_qs;
        QVERIFY(CalendarStore(database).addEntry(sportsDays));
    }
    Program program(dir.path());
    program.start();
    // Emitted as the delete command would; the group list opens as the visible Form5, with List1
    // and the Command1 remove button.
    emit program.window().deleteRequested();
    QWidget *form = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"Form5"_qs && widget->isVisible())
            form = widget;
    }
    QVERIFY(form);
    auto *list = form->findChild<QListWidget *>(u"List1"_qs);
    auto *remove = form->findChild<QPushButton *>(u"Command1"_qs);
    // The list fills only after the groups are read, so the count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, Korvale::Test::Patience);
    const auto select = [list](const QString &name) {
        list->setCurrentItem(list->findItems(name, Qt::MatchExactly).value(0));
    };

    // The question names what uses the group; 取消 keeps it.
    select(u"夏季"_qs);
    QTest::mouseClick(remove, Qt::LeftButton);
    auto *question = form->findChild<QMessageBox *>(u"deleteQuestion"_qs);
    QVERIFY(question && question->isVisible());
    QVERIFY(question->text().contains(u"平时作息"_qs));
    QVERIFY(question->text().contains(u"作息时间 2026-10-12 至 2026-10-13 运动会"_qs));
    QCOMPARE(list->count(), 2);
    // The No button carries the 取消 text; the group stays.
    QTest::mouseClick(question->button(QMessageBox::No), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form->findChild<QMessageBox *>(u"deleteQuestion"_qs), Korvale::Test::Patience);
    QCOMPARE(list->count(), 2);

    // A group the calendar does not use goes without a question, and its 删除 replaces a
    // question still open; answered 删除, the asked-for group goes too.
    select(u"夏季"_qs);
    QTest::mouseClick(remove, Qt::LeftButton);
    QVERIFY(form->findChild<QMessageBox *>(u"deleteQuestion"_qs));
    select(u"早读"_qs);
    QTest::mouseClick(remove, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form->findChild<QMessageBox *>(u"deleteQuestion"_qs), Korvale::Test::Patience);
    // 早读 goes without a question, and only 夏季 remains.
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, Korvale::Test::Patience);
    QCOMPARE(list->item(0)->text(), u"夏季"_qs);
    select(u"夏季"_qs);
    QTest::mouseClick(remove, Qt::LeftButton);
    question = form->findChild<QMessageBox *>(u"deleteQuestion"_qs);
    QVERIFY(question);
    // Answered Yes, 夏季 is deleted despite the calendar using it.
    QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 0, Korvale::Test::Patience);
}

void TestCalendarProgram::firstBellOfTheDayRingsTheNewDaysPlan_data()
{
    // kind is passed as int and cast back to Kind when the entry is built.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("rings");
    QTest::addColumn<QString>("group");

    // Tuesday 2 June 2026 is column 2; the 调休 entry makes it ring Friday's column 5.
    QTest::newRow("作息时间 from tomorrow") << int(Kind::Timetable) << u"夏季2"_qs << u"夏季"_qs;
    // Silent tomorrow: no 00:00 bell is expected.
    QTest::newRow("放假 tomorrow") << int(Kind::NoBells) << QString() << QString();
    QTest::newRow("调休 tomorrow") << int(Kind::RingsAs) << u"平时5"_qs << u"平时"_qs;
}

// A bell at 00:00 rings what the new day's plan says, not what the day before rang.
void TestCalendarProgram::firstBellOfTheDayRingsTheNewDaysPlan()
{
    QFETCH(int, kind);
    QFETCH(QString, rings);
    QFETCH(QString, group);

    // Tuesday; the Program starts late on Monday.
    const QDate tomorrow(2026, 6, 2);
    QTemporaryDir dir;
    {
        Database database(QDir(dir.path()).filePath(Database::fileName()));
        QVERIFY2(database.open(), qPrintable(database.errorString()));
        GroupStore groups(database);
        for (const QString &name : {u"平时"_qs, u"夏季"_qs}) {
            BellGrid grid;
            // Each group rings at 00:00 and 23:59; the expected names show the weekday column
            // after the group name, e.g. 平时1 for Monday's 23:59.
            Test::fillRows(grid, {u"00:00 "_qs + name, u"23:59 "_qs + name}, u"预"_qs, true);
            QVERIFY(groups.saveGroup(name, recordsOf(grid)));
        }
        // runAtStart starts the engine and no start-up group is set, so the usual group 平时 opens.
        QVERIFY(SettingsStore(database).save(Settings{.startWithSystem = false,
                                                      .openGroupAtStart = false,
                                                      .speakPeriods = false,
                                                      .runAtStart = true,
                                                      .startGroup = {}}));
        CalendarStore calendar(database);
        QVERIFY(calendar.setUsualGroup(u"平时"_qs));
        CalendarEntry entry;
        entry.kind = static_cast<Kind>(kind);
        entry.first = tomorrow;
        // Only the Timetable entry runs past tomorrow; weekday and group are set on every kind,
        // and the data rows show which one the outcome depends on.
        entry.last = entry.kind == Kind::Timetable ? tomorrow.addDays(30) : tomorrow;
        entry.weekday = 5;
        entry.group = u"夏季"_qs;
        QVERIFY(calendar.addEntry(entry));
    }

    // 23:58:30 on Monday, ninety seconds before midnight; the reference stays usable after the
    // clock is moved into Program.
    auto fake = std::make_unique<FakeClock>(QDateTime(tomorrow.addDays(-1), QTime(23, 58, 30)));
    FakeClock &clock = *fake;
    Program program(DataLocation(dir.path(), QString()), std::move(fake));
    program.start();
    // A synchronised wall clock gains a little on the timers over a day: the calendar's
    // timer armed for midnight fires after the bells' check, which follows the wall clock.
    clock.setNow(clock.now().addMSecs(40));
    QCOMPARE(program.window().title(), u"平时-Korvale"_qs);
    QVERIFY(program.engine().isRunning());
    QStringList rung;
    QList<RecordEntry> bells;
    QStringList notesAtRing;
    BellGrid &grid = program.timetable().grid();
    connect(&program.engine(), &BellEngine::ringStarted, this, [&](int cell) {
        rung << clock.now().toString(u"hh:mm "_qs) + grid.cell(cell).period;
        // A snapshot taken at each ring, so the last one shows which notes existed when the 00:00
        // bell began.
        notesAtRing = program.calendarNotes();
    });
    connect(&program.engine(), &BellEngine::recorded, this, [&](const RecordEntry &entry) {
        // Only entries with a period count as bells here.
        if (!entry.period.isEmpty())
            bells << entry;
    });

    // Crosses the 23:59 bell, midnight and the 00:00 bell.
    clock.advanceTo(QDateTime(tomorrow, QTime(0, 0, 30)));
    QStringList expected{u"23:59 平时1"_qs};
    if (!rings.isEmpty())
        expected << u"00:00 "_qs + rings;
    QCOMPARE(rung, expected);
    QCOMPARE(bells.size(), expected.size());
    // On a silent day the last bell is Monday's 23:59 in 平时; otherwise it is the 00:00 bell in the
    // group the plan opened.
    QCOMPARE(bells.last().group, rings.isEmpty() ? u"平时"_qs : group);
    // The switch is in the record before the bell it brings.
    if (group == u"夏季"_qs)
        QCOMPARE(notesAtRing.last(), u"校历：打开铃声组“夏季”"_qs);
}

QTEST_MAIN(TestCalendarProgram)
#include "tst_calendarprogram.moc"
