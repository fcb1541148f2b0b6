/*
 * Drives the school-calendar dialog and its import dialog the way an operator would, finding each
 * widget by object name and checking the keeper's stored entries, the labels, the message line and
 * the month view's day colours. Each test builds its own Fixture, so the store, one saved group, a
 * keeper on a fixed clock and the shown dialog start fresh every time. The import tests write
 * small iCalendar files into the fixture directory and load them into the import dialog. Because
 * reading runs through the event loop, they poll isReading() before checking the preview model's
 * rows, check marks and flags, and then the entries that importChecked() stores.
 */
#include "atonce.h"
#include "calendar/calendardialog.h"
#include "calendar/calendarimportdialog.h"
#include "calendar/calendarimportmodel.h"
#include "calendar/calendarkeeper.h"
#include "calendar/calendarstore.h"
#include "fakeclock.h"
#include "grid/bellgrid.h"
#include "gridfill.h"
#include "gridrows.h"
#include "groups/filegroups.h"
#include "patience.h"
#include "store/groupstore.h"
#include "storefixture.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTextCharFormat>
#include <QTreeWidget>

using Korvale::Test::recordsOf;

using namespace Korvale;
using Kind = CalendarEntry::Kind;

namespace {

// Monday 12 October 2026.
const QDate Today(2026, 10, 12);

// Members are built in declaration order. The stores and the fake clock exist before the
// constructor body runs, while keeper and dialog are made only in the body, after the group is
// saved. Being declared last, dialog is destroyed before keeper, which it holds by reference.
struct Fixture : Test::StoreFixture
{
    CalendarStore store{*db};
    GroupStore groups{*db};
    FileGroups fileGroups{groups};
    // Fixed at 09:00 on Today, so the keeper's "today" is that Monday, which the first LabelToday
    // check relies on.
    FakeClock clock{QDateTime(Today, QTime(9, 0))};
    std::unique_ptr<CalendarKeeper> keeper;
    std::unique_ptr<CalendarDialog> dialog;

    Fixture()
    {
        // A failed open only warns, so a broken database shows up as later comparison failures
        // rather than an abort here.
        if (!db->open())
            qWarning("%s", qPrintable(db->errorString()));
        BellGrid grid;
        // One bell row gives the group content to save. Its name is what Timetable entries pick in
        // ComboGroup and what deletedGroupIsReported deletes.
        Test::fillRows(grid, {u"08:00 第一节"_qs});
        groups.saveGroup(u"夏季"_qs, recordsOf(grid));
        keeper = std::make_unique<CalendarKeeper>(store, clock);
        // Loads the keeper from the store before the dialog first reads its calendar.
        Test::reload(*keeper);
        dialog = std::make_unique<CalendarDialog>(*keeper, fileGroups);
        // Shown so that geometry-based checks such as column positions, visual rects, focus and
        // wheel targets work on real sizes.
        dialog->show();
    }

    // Looks a descendant up by objectName and aborts the run with that name if it is absent, so a
    // renamed widget fails loudly instead of crashing on null.
    template <typename T> T *child(const char *name) const
    {
        T *widget = dialog->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    QString label(const char *name) const { return child<QLabel>(name)->text(); }
    void click(const char *name) const { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    // Selects by item data, not text. If no item carries the data, findData gives -1 and the combo
    // is left with no selection.
    void choose(const char *combo, const QVariant &data) const
    {
        auto *box = child<QComboBox>(combo);
        box->setCurrentIndex(box->findData(data));
    }
    // Unmarked days have no background brush. They map to an invalid QColor, so tests compare
    // against QColor() for "not coloured".
    QColor dayColour(const QDate &date) const
    {
        const QBrush background = child<QCalendarWidget>("MonthView")->dateTextFormat(date).background();
        return background.style() == Qt::NoBrush ? QColor() : background.color();
    }
    QTreeWidget *list() const { return child<QTreeWidget>("ListEntries"); }
    // Wraps the given VEVENT text in a VCALENDAR header and footer with CRLF line ends, writing it
    // into the fixture's directory; returns the path.
    QString writeFile(const char *name, const QByteArray &events) const
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", name);
        file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//ZH\r\n" + events + "END:VCALENDAR\r\n");
        return path;
    }
};

// Opens the cell's drop-down list as the operator does and picks the entry with data.
void chooseInPreview(QTableView *table, int row, int column, const QVariant &data)
{
    // Scrolling first ensures visualRect lies inside the viewport, so the click lands on the cell
    // and opens its editor.
    const QModelIndex index = table->model()->index(row, column);
    table->scrollTo(index);
    const QPoint centre = table->visualRect(index).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre);
    // The editor may be set as the index widget or may simply be a child of the viewport, so both
    // places are searched.
    auto *list = qobject_cast<QComboBox *>(table->indexWidget(index));
    if (!list)
        list = table->viewport()->findChild<QComboBox *>();
    // On failure QVERIFY returns from this helper, and the test fails without touching a null
    // pointer.
    QVERIFY(list);
    list->setCurrentIndex(list->findData(data));
    // setCurrentIndex alone does not emit activated, which QComboBox sends only for user choices.
    // Emitting it makes the pick look like the operator's.
    emit list->activated(list->currentIndex());
}

} // namespace

class TestCalendarDialog : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at test locations, keeping the operator's real data
    // untouched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void entriesThroughTheEditor();
    void monthShowsSevenWeekdays();
    void makeUpDayNeedsAChosenWeekday();
    void entriesSortByDate();
    void typedDateIsTaken();
    void deletedGroupIsReported();
    void importPreview();
    void addingTwiceStoresOnce();
    void importPreviewOfAYearOfLines();
    void importOfAnotherYear();
    void importReadsOffTheWindow();
};

void TestCalendarDialog::entriesThroughTheEditor()
{
    Fixture f;
    QCOMPARE(f.dialog->objectName(), u"FormCalendar"_qs);
    QCOMPARE(f.label("LabelToday"), u"今天：按星期一响铃"_qs);
    // Kept to confirm at the end that adding, changing and removing never resized the dialog.
    const QSize fixed = f.dialog->size();

    // A no-bells entry over Today and the next day, with a note that later shows in LabelToday.
    f.choose("ComboKind", int(Kind::NoBells));
    f.child<QDateEdit>("DateFirst")->setDate(Today);
    f.child<QDateEdit>("DateLast")->setDate(Today.addDays(1));
    f.child<QLineEdit>("TextNote")->setText(u"运动会"_qs);
    f.click("CommandAdd");
    QCOMPARE(f.keeper->calendar().entries().size(), 1);
    QCOMPARE(f.list()->topLevelItemCount(), 1);
    QCOMPARE(f.label("LabelToday"), u"今天：放假，不响铃（运动会）"_qs);
    const QColor holiday = f.dayColour(Today);
    QVERIFY(holiday.isValid());
    // Both days of the range share one colour, and the day after the range (Today+2) stays
    // unmarked.
    QCOMPARE(f.dayColour(Today.addDays(1)), holiday);
    QCOMPARE(f.dayColour(Today.addDays(2)), QColor());

    // Changed into a make-up day: another colour, the plan follows at once.
    f.list()->topLevelItem(0)->setSelected(true);
    // With the entry selected, switching the kind to RingsAs with weekday 3 and pressing change
    // rewrites it. Today's plan and label follow immediately, and the label now reads Wednesday.
    f.choose("ComboKind", int(Kind::RingsAs));
    f.choose("ComboWeekday", 3);
    f.click("CommandChange");
    QCOMPARE(f.keeper->todayPlan().weekday, 3);
    QCOMPARE(f.label("LabelToday"), u"今天：按星期三响铃（运动会）"_qs);
    QVERIFY(f.dayColour(Today) != holiday);

    // A timetable without a group is refused on the message line.
    f.choose("ComboKind", int(Kind::Timetable));
    // Index -1 leaves no group chosen, so the add is refused and the count stays at 1.
    f.child<QComboBox>("ComboGroup")->setCurrentIndex(-1);
    f.click("CommandAdd");
    QCOMPARE(f.keeper->calendar().entries().size(), 1);
    QVERIFY(f.dialog->message().startsWith(u"未添加："_qs));

    // Removing asks first, on the dialog: the second press deletes.
    f.list()->topLevelItem(0)->setSelected(true);
    // The first press only arms the removal: the entry stays, the message asks for a second press,
    // and the button text changes.
    f.click("CommandRemove");
    QCOMPARE(f.keeper->calendar().entries().size(), 1);
    QVERIFY(f.dialog->message().contains(u"再按“确定删除”"_qs));
    QCOMPARE(f.child<QPushButton>("CommandRemove")->text(), u"确定删除"_qs);
    // The second press deletes, restores the button text and clears Today's colour.
    f.click("CommandRemove");
    QVERIFY(f.keeper->calendar().entries().isEmpty());
    QCOMPARE(f.child<QPushButton>("CommandRemove")->text(), u"删除"_qs);
    QCOMPARE(f.dayColour(Today), QColor());
    // With nothing left to select, a third press only prompts for a selection.
    f.click("CommandRemove");
    QCOMPARE(f.dialog->message(), u"请先在列表中选择要删除的条目。"_qs);
    QCOMPARE(f.dialog->size(), fixed);
}

void TestCalendarDialog::monthShowsSevenWeekdays()
{
    Fixture f;
    const QSize fixed = f.dialog->size();
    auto *month = f.child<QCalendarWidget>("MonthView");
    auto *days = month->findChild<QTableView *>();
    QVERIFY(days);
    // True when each of the last seven columns of the calendar's internal table is shown and lies
    // wholly within the viewport width.
    const auto allShown = [days] {
        const int columns = days->model()->columnCount();
        if (columns < 7)
            return false;
        for (int column = columns - 7; column < columns; ++column) {
            const int left = days->columnViewportPosition(column);
            if (days->isColumnHidden(column) || left < 0 ||
                left + days->columnWidth(column) > days->viewport()->width())
                return false;
        }
        return true;
    };
    // Mondays of December 2026, then a Sunday: selecting either keeps the other in view.
    for (const QDate &date : {QDate(2026, 12, 7), QDate(2026, 12, 28), QDate(2026, 12, 13)}) {
        month->setSelectedDate(date);
        QVERIFY2(allShown(), qPrintable(date.toString(Qt::ISODate)));
    }
    QCOMPARE(f.dialog->size(), fixed);
}

// Starts from a single-day no-bells entry on Today, then tries to turn it into a make-up day.
void TestCalendarDialog::makeUpDayNeedsAChosenWeekday()
{
    Fixture f;
    f.choose("ComboKind", int(Kind::NoBells));
    f.child<QDateEdit>("DateFirst")->setDate(Today);
    f.child<QDateEdit>("DateLast")->setDate(Today);
    f.click("CommandAdd");
    QCOMPARE(f.keeper->calendar().entries().size(), 1);

    // A 放假 entry turned into 调休 offers no weekday of its own: 修改 stores nothing yet.
    f.list()->topLevelItem(0)->setSelected(true);
    f.choose("ComboKind", int(Kind::RingsAs));
    // After the kind switch the weekday combo shows its placeholder, so both change and add are
    // refused with a message and the stored entry keeps its kind.
    QCOMPARE(f.child<QComboBox>("ComboWeekday")->currentText(), u"请选择"_qs);
    f.click("CommandChange");
    QCOMPARE(f.dialog->message(), u"未修改：请选择按星期几响铃。"_qs);
    QCOMPARE(f.keeper->calendar().entries().at(0).kind, Kind::NoBells);
    f.click("CommandAdd");
    QCOMPARE(f.dialog->message(), u"未添加：请选择按星期几响铃。"_qs);
    QCOMPARE(f.keeper->calendar().entries().size(), 1);

    // Weekday data 0 yields a Sunday label, just as 3 gave Wednesday and 1 Monday.
    f.choose("ComboWeekday", 0);
    f.click("CommandChange");
    QCOMPARE(f.keeper->calendar().entries().at(0).kind, Kind::RingsAs);
    QCOMPARE(f.keeper->calendar().entries().at(0).weekday, 0);
    QCOMPARE(f.label("LabelToday"), u"今天：按星期日响铃"_qs);
}

void TestCalendarDialog::entriesSortByDate()
{
    Fixture f;
    // Added out of order with the default kind: Today+40 is 2026-11-21 and Today-300 is
    // 2025-12-16.
    for (const QDate &date : {Today.addDays(40), Today, Today.addDays(-300)}) {
        f.child<QDateEdit>("DateFirst")->setDate(date);
        f.child<QDateEdit>("DateLast")->setDate(date);
        f.click("CommandAdd");
    }
    QCOMPARE(f.list()->topLevelItemCount(), 3);
    const auto dates = [&f] {
        QStringList texts;
        // Column 1 holds the date text of each entry.
        for (int i = 0; i < f.list()->topLevelItemCount(); ++i)
            texts << f.list()->topLevelItem(i)->text(1);
        return texts;
    };
    QCOMPARE(dates(), (QStringList{u"2025-12-16"_qs, u"2026-10-12"_qs, u"2026-11-21"_qs}));
    // A click on the heading turns the order round.
    QHeaderView *header = f.list()->header();
    // Clicks 5 px inside header section 1 at half height, landing on the date heading.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    QCOMPARE(dates(), (QStringList{u"2026-11-21"_qs, u"2026-10-12"_qs, u"2025-12-16"_qs}));
}

void TestCalendarDialog::typedDateIsTaken()
{
    Fixture f;
    // Keyboard input needs the window active and the editor focused, so both are waited for before
    // typing.
    QVERIFY(QTest::qWaitForWindowActive(f.dialog.get()));
    auto *first = f.child<QDateEdit>("DateFirst");
    first->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(first->hasFocus(), Korvale::Test::Patience);
    // Everything selected, then a whole date typed over it.
    QTest::keyClick(first, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(first, u"2027-05-01"_qs);
    QCOMPARE(first->date(), QDate(2027, 5, 1));
}

void TestCalendarDialog::deletedGroupIsReported()
{
    Fixture f;
    f.choose("ComboKind", int(Kind::Timetable));
    f.child<QComboBox>("ComboGroup")->setCurrentText(u"夏季"_qs);
    f.child<QDateEdit>("DateFirst")->setDate(Today);
    f.child<QDateEdit>("DateLast")->setDate(Today.addDays(30));
    f.click("CommandAdd");
    QCOMPARE(f.label("LabelToday"), u"今天：作息时间 夏季"_qs);
    QVERIFY(f.label("LabelMissing").isEmpty());

    // The entry survives the group's deletion and reload. The dialog names the group in
    // LabelMissing and marks it in the list's column 2.
    QVERIFY(f.groups.deleteGroup(u"夏季"_qs));
    QVERIFY(Test::reload(*f.keeper));
    QCOMPARE(f.keeper->calendar().entries().size(), 1);
    QVERIFY(f.label("LabelMissing").contains(u"夏季"_qs));
    QCOMPARE(f.list()->topLevelItem(0)->text(2), u"夏季（已不存在）"_qs);
}

void TestCalendarDialog::importPreview()
{
    Fixture f;
    const QString path = f.dir.filePath(u"holidays.ics"_qs);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Four events: a range whose all-day DTEND is exclusive (its last day is 10-07), a one-day
        // make-up day, a one-day event and one with an unreadable DTSTART.
        file.write(
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//ZH\r\n"
            "BEGIN:VEVENT\r\nUID:1\r\nDTSTART;VALUE=DATE:20261001\r\nDTEND;VALUE=DATE:20261008\r\n"
            "SUMMARY:国庆节放假\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:2\r\nDTSTART;VALUE=DATE:20261010\r\nSUMMARY:国庆节补班\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:3\r\nDTSTART;VALUE=DATE:20260910\r\nSUMMARY:教师节\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:4\r\nDTSTART:2026XXXX\r\nSUMMARY:坏事件\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n");
    }
    f.click("CommandImport");
    CalendarImportDialog *import = f.dialog->importDialog();
    QVERIFY(import && import->isVisible());
    import->setYear(2026);
    import->loadFile(path);
    QTRY_VERIFY_WITH_TIMEOUT(!import->isReading(), Korvale::Test::Patience);
    QTableView *table = import->table();
    QCOMPARE(table->objectName(), u"TableEvents"_qs);
    const QAbstractItemModel *model = table->model();
    // Rows come sorted by date, with the unreadable event last: row 0 is 9-10, row 1 the range,
    // row 2 the make-up day, row 3 the bad event.
    QCOMPARE(model->rowCount(), 4);
    const auto cell = [&model](int row, int column, int role = Qt::DisplayRole) {
        return model->index(row, column).data(role);
    };
    const auto checked = [&cell](int row) {
        return cell(row, CalendarImportModel::CheckColumn, Qt::CheckStateRole).toInt() == Qt::Checked;
    };
    QCOMPARE(cell(0, CalendarImportModel::SummaryColumn).toString(), u"教师节"_qs);
    QCOMPARE(cell(1, CalendarImportModel::DateColumn).toString(), u"2026-10-01 至 10-07"_qs);
    QVERIFY(!checked(0));
    QVERIFY(checked(1));
    QVERIFY(checked(2));
    QVERIFY(!checked(3));
    // The unreadable row cannot be checked at all, not merely unchecked.
    QVERIFY(!(model->flags(model->index(3, CalendarImportModel::CheckColumn)) & Qt::ItemIsUserCheckable));

    // The make-up day needs its weekday before anything is stored.
    QVERIFY(!import->importChecked());
    QVERIFY(import->message().contains(u"国庆节补班"_qs));
    QVERIFY(f.keeper->calendar().entries().isEmpty());

    chooseInPreview(table, 2, CalendarImportModel::WeekdayColumn, 1);
    QCOMPARE(cell(2, CalendarImportModel::WeekdayColumn).toString(), u"星期一"_qs);
    QTest::mouseClick(import->findChild<QPushButton *>(u"CommandImport"_qs), Qt::LeftButton);
    // Polled because the dialog may disappear only once the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(!f.dialog->importDialog(), Korvale::Test::Patience);

    const QList<CalendarEntry> stored = f.keeper->calendar().entries();
    // Only the two checked lines are stored; the unchecked row 0 and the unreadable row are not.
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).kind, Kind::NoBells);
    QCOMPARE(stored.at(0).last, QDate(2026, 10, 7));
    QCOMPARE(stored.at(1).kind, Kind::RingsAs);
    QCOMPARE(stored.at(1).weekday, 1);
    QCOMPARE(stored.at(1).note, u"国庆节补班"_qs);
    // The month view shows the confirmed holidays.
    f.child<QCalendarWidget>("MonthView")->setCurrentPage(2026, 10);
    // 10-03 lies inside the holiday range and 10-10 is the make-up day. 10-08 is the exclusive
    // DTEND, so it stays unmarked.
    QVERIFY(f.dayColour(QDate(2026, 10, 3)).isValid());
    QVERIFY(f.dayColour(QDate(2026, 10, 10)).isValid());
    QCOMPARE(f.dayColour(QDate(2026, 10, 8)), QColor());

    // The same file again: its stored lines are marked and start unchecked, and even checked
    // they are not stored twice.
    f.click("CommandImport");
    import = f.dialog->importDialog();
    import->setYear(2026);
    import->loadFile(path);
    QTRY_VERIFY_WITH_TIMEOUT(!import->isReading(), Korvale::Test::Patience);
    // The cell and checked lambdas capture model by reference, so reassigning it points them at
    // the new dialog's model.
    model = import->table()->model();
    QCOMPARE(cell(1, CalendarImportModel::SummaryColumn).toString(), u"国庆节放假（已在校历中）"_qs);
    QVERIFY(!checked(1));
    QCOMPARE(cell(0, CalendarImportModel::SummaryColumn).toString(), u"教师节"_qs);
    QCOMPARE(cell(2, CalendarImportModel::SummaryColumn).toString(), u"国庆节补班（已在校历中）"_qs);
    QCOMPARE(cell(2, CalendarImportModel::WeekdayColumn).toString(), u"星期一"_qs);
    // Forcing both already-stored lines checked still leaves the calendar equal to the earlier
    // snapshot.
    for (int row : {1, 2})
        import->table()->model()->setData(model->index(row, CalendarImportModel::CheckColumn), Qt::Checked,
                                          Qt::CheckStateRole);
    QVERIFY(import->importChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!f.dialog->importDialog(), Korvale::Test::Patience);
    QCOMPARE(f.keeper->calendar().entries(), stored);
}

void TestCalendarDialog::addingTwiceStoresOnce()
{
    Fixture f;
    f.choose("ComboKind", int(Kind::NoBells));
    f.child<QDateEdit>("DateFirst")->setDate(Today);
    // Both presses of a double click.
    f.click("CommandAdd");
    f.click("CommandAdd");
    QCOMPARE(f.keeper->calendar().entries().size(), 1);
    QCOMPARE(f.dialog->message(), u"未添加：校历中已有相同的条目。"_qs);
}

void TestCalendarDialog::importPreviewOfAYearOfLines()
{
    Fixture f;
    // An event every hour is refused before it is expanded; a daily one gives a line a day.
    const QString path =
        f.writeFile("year.ics", "BEGIN:VEVENT\r\nUID:1\r\nDTSTART:20260101T000000\r\nRRULE:FREQ=HOURLY\r\n"
                                "SUMMARY:整点休息\r\nEND:VEVENT\r\n"
                                "BEGIN:VEVENT\r\nUID:2\r\nDTSTART;VALUE=DATE:20260101\r\nRRULE:FREQ=DAILY\r\n"
                                "SUMMARY:每日放假\r\nEND:VEVENT\r\n");
    f.click("CommandImport");
    CalendarImportDialog *import = f.dialog->importDialog();
    import->setYear(2026);
    import->loadFile(path);
    QTRY_VERIFY_WITH_TIMEOUT(!import->isReading(), Korvale::Test::Patience);
    QTableView *table = import->table();
    const QAbstractItemModel *model = table->model();
    // The daily event gives 365 lines for 2026, which is not a leap year, plus one line for the
    // refused hourly event: 366.
    QCOMPARE(model->rowCount(), 366);
    // The refused line sorts last at index 365, shows its summary followed by a bracketed reason
    // and carries no flags, so it cannot be selected, checked or edited.
    const QModelIndex refused = model->index(365, CalendarImportModel::SummaryColumn);
    QVERIFY(refused.data().toString().startsWith(u"整点休息（"_qs));
    QCOMPARE(model->flags(refused), Qt::NoItemFlags);

    // Painted lines: no drop-down list exists until a cell is edited, then only that one.
    QVERIFY(table->findChildren<QComboBox *>().isEmpty());
    chooseInPreview(table, 0, CalendarImportModel::KindColumn, int(Kind::RingsAs));
    QCOMPARE(model->index(0, CalendarImportModel::KindColumn).data().toString(), u"调休"_qs);
    QCOMPARE(model->index(0, CalendarImportModel::WeekdayColumn).data().toString(), u"请选择"_qs);
    QVERIFY(table->findChildren<QComboBox *>().size() <= 1);

    // The wheel over the kind column scrolls the list and changes no line.
    const QList<ImportItem> before = import->items();
    QScrollBar *bar = table->verticalScrollBar();
    const int top = bar->value();
    const QPoint over = table->visualRect(model->index(3, CalendarImportModel::KindColumn)).center();
    // A delta of -120 is one wheel notch downward, sent to whatever widget sits under the point
    // (an open editor, if any) or to the viewport.
    QWheelEvent wheel(over, table->viewport()->mapToGlobal(over), {}, QPoint(0, -120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(
        table->viewport()->childAt(over) ? table->viewport()->childAt(over) : table->viewport(), &wheel);
    QVERIFY(bar->value() > top);
    QCOMPARE(import->items(), before);
}

// The file's dates all fall in 2026 and 2027, plus one unreadable event.
void TestCalendarDialog::importOfAnotherYear()
{
    Fixture f;
    const QString path = f.writeFile(
        "2027.ics", "BEGIN:VEVENT\r\nUID:1\r\nDTSTART;VALUE=DATE:20261231\r\nDTEND;VALUE=DATE:20270103\r\n"
                    "SUMMARY:元旦放假\r\nEND:VEVENT\r\n"
                    "BEGIN:VEVENT\r\nUID:2\r\nDTSTART;VALUE=DATE:20270211\r\nDTEND;VALUE=DATE:20270218\r\n"
                    "SUMMARY:春节放假\r\nEND:VEVENT\r\n"
                    "BEGIN:VEVENT\r\nUID:3\r\nDTSTART:2027XXXX\r\nSUMMARY:坏事件\r\nEND:VEVENT\r\n");
    f.click("CommandImport");
    CalendarImportDialog *import = f.dialog->importDialog();
    import->setYear(2025);
    import->loadFile(path);
    QTRY_VERIFY_WITH_TIMEOUT(!import->isReading(), Korvale::Test::Patience);
    // Only the unreadable event: the file has no date in the year shown, and says so.
    QCOMPARE(import->table()->model()->rowCount(), 1);
    QCOMPARE(import->message(), u"文件中没有2025年的日子，请选择文件所属的年份。"_qs);

    import->setYear(2027);
    QTRY_VERIFY_WITH_TIMEOUT(!import->isReading(), Korvale::Test::Patience);
    QVERIFY(import->message().isEmpty());
    QTableView *table = import->table();
    const QAbstractItemModel *model = table->model();
    QCOMPARE(model->rowCount(), 3);
    // Both ends of each range show in full.
    const QString acrossNewYear = model->index(0, CalendarImportModel::DateColumn).data().toString();
    QCOMPARE(acrossNewYear, u"2026-12-31 至 2027-01-02"_qs);
    QCOMPARE(model->index(1, CalendarImportModel::DateColumn).data().toString(), u"2027-02-11 至 02-17"_qs);
    QVERIFY(table->columnWidth(CalendarImportModel::DateColumn) >
            table->fontMetrics().horizontalAdvance(acrossNewYear));
}

void TestCalendarDialog::importReadsOffTheWindow()
{
    Fixture f;
    const QString year = f.writeFile("year.ics", "BEGIN:VEVENT\r\nUID:1\r\nDTSTART;VALUE=DATE:20260101\r\n"
                                                 "RRULE:FREQ=DAILY\r\nSUMMARY:每日放假\r\nEND:VEVENT\r\n");
    const QString day = f.writeFile("day.ics", "BEGIN:VEVENT\r\nUID:1\r\nDTSTART;VALUE=DATE:20261001\r\n"
                                               "SUMMARY:国庆节\r\nEND:VEVENT\r\n");
    f.click("CommandImport");
    CalendarImportDialog *import = f.dialog->importDialog();
    import->setYear(2026);
    const QAbstractItemModel *model = import->table()->model();
    auto *importButton = import->findChild<QPushButton *>(u"CommandImport"_qs);

    // The result comes back through the event loop: until then the dialog says it is reading.
    import->loadFile(year);
    QVERIFY(import->isReading());
    QCOMPARE(import->message(), u"正在读取……"_qs);
    QCOMPARE(import->cursor().shape(), Qt::BusyCursor);
    QVERIFY(!importButton->isEnabled());
    QVERIFY(!import->importChecked());
    // Once the 365 lines arrive, the reading state is cleared and the button is enabled again.
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 365, Korvale::Test::Patience);
    QVERIFY(!import->isReading());
    QVERIFY(import->message().isEmpty());
    QCOMPARE(import->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(importButton->isEnabled());

    // A file chosen while another is read supersedes it, and a year changed while the file is
    // read applies to it.
    import->setYear(2025);
    import->loadFile(year);
    import->loadFile(day);
    import->setYear(2026);
    QTRY_VERIFY_WITH_TIMEOUT(!import->isReading(), Korvale::Test::Patience);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, CalendarImportModel::SummaryColumn).data().toString(), u"国庆节"_qs);

    // Closed while reading: the result has nowhere to go, and the next import reads as usual.
    import->loadFile(year);
    import->close();
    QTRY_VERIFY_WITH_TIMEOUT(!f.dialog->importDialog(), Korvale::Test::Patience);
    f.click("CommandImport");
    import = f.dialog->importDialog();
    import->setYear(2026);
    import->loadFile(day);
    QTRY_VERIFY_WITH_TIMEOUT(!import->isReading(), Korvale::Test::Patience);
    QCOMPARE(import->table()->model()->rowCount(), 1);
}

// QTEST_MAIN creates the application and runs each private slot in turn. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestCalendarDialog)
#include "tst_calendardialog.moc"
