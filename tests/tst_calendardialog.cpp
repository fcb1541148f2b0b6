#include "atonce.h"
#include "calendar/calendardialog.h"
#include "calendar/calendarimportdialog.h"
#include "calendar/calendarkeeper.h"
#include "calendar/calendarstore.h"
#include "fakeclock.h"
#include "grid/bellgrid.h"
#include "gridfill.h"
#include "groups/filegroups.h"
#include "store/groupstore.h"
#include "storefixture.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTextCharFormat>
#include <QTreeWidget>

using namespace Korvale;
using Kind = CalendarEntry::Kind;

namespace {

// Monday 12 October 2026.
const QDate Today(2026, 10, 12);

struct Fixture : Test::StoreFixture
{
    CalendarStore store{*db};
    GroupStore groups{*db};
    FileGroups fileGroups{groups};
    FakeClock clock{QDateTime(Today, QTime(9, 0))};
    std::unique_ptr<CalendarKeeper> keeper;
    std::unique_ptr<CalendarDialog> dialog;

    Fixture()
    {
        if (!db->open())
            qWarning("%s", qPrintable(db->errorString()));
        BellGrid grid;
        Test::fillRows(grid, {u"08:00 第一节"_qs});
        groups.saveGroup(u"夏季"_qs, grid);
        keeper = std::make_unique<CalendarKeeper>(store, clock);
        Test::reload(*keeper);
        dialog = std::make_unique<CalendarDialog>(*keeper, fileGroups);
        dialog->show();
    }

    template <typename T> T *child(const char *name) const
    {
        T *widget = dialog->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    QString label(const char *name) const { return child<QLabel>(name)->text(); }
    void click(const char *name) const { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    void choose(const char *combo, const QVariant &data) const
    {
        auto *box = child<QComboBox>(combo);
        box->setCurrentIndex(box->findData(data));
    }
    QColor dayColour(const QDate &date) const
    {
        const QBrush background = child<QCalendarWidget>("MonthView")->dateTextFormat(date).background();
        return background.style() == Qt::NoBrush ? QColor() : background.color();
    }
    QTreeWidget *list() const { return child<QTreeWidget>("ListEntries"); }
};

} // namespace

class TestCalendarDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void entriesThroughTheEditor();
    void deletedGroupIsReported();
    void importPreview();
};

void TestCalendarDialog::entriesThroughTheEditor()
{
    Fixture f;
    QCOMPARE(f.dialog->objectName(), u"FormCalendar"_qs);
    QCOMPARE(f.label("LabelToday"), u"今天：按星期一响铃"_qs);
    const QSize fixed = f.dialog->size();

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
    QCOMPARE(f.dayColour(Today.addDays(1)), holiday);
    QCOMPARE(f.dayColour(Today.addDays(2)), QColor());

    // Changed into a make-up day: another colour, the plan follows at once.
    f.list()->topLevelItem(0)->setSelected(true);
    f.choose("ComboKind", int(Kind::RingsAs));
    f.choose("ComboWeekday", 3);
    f.click("CommandChange");
    QCOMPARE(f.keeper->todayPlan().weekday, 3);
    QCOMPARE(f.label("LabelToday"), u"今天：按星期三响铃（运动会）"_qs);
    QVERIFY(f.dayColour(Today) != holiday);

    // A timetable without a group is refused on the message line.
    f.choose("ComboKind", int(Kind::Timetable));
    f.child<QComboBox>("ComboGroup")->setCurrentIndex(-1);
    f.click("CommandAdd");
    QCOMPARE(f.keeper->calendar().entries().size(), 1);
    QVERIFY(f.dialog->message().startsWith(u"未添加："_qs));

    f.list()->topLevelItem(0)->setSelected(true);
    f.click("CommandRemove");
    QVERIFY(f.keeper->calendar().entries().isEmpty());
    QCOMPARE(f.dayColour(Today), QColor());
    f.click("CommandRemove");
    QCOMPARE(f.dialog->message(), u"请先在列表中选择要删除的条目。"_qs);
    QCOMPARE(f.dialog->size(), fixed);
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
    QVERIFY(import->loadFile(path));
    QTableWidget *table = import->table();
    QCOMPARE(table->rowCount(), 4);
    const auto checked = [table](int row) {
        return table->item(row, CalendarImportDialog::CheckColumn)->checkState() == Qt::Checked;
    };
    QCOMPARE(table->item(0, CalendarImportDialog::SummaryColumn)->text(), u"教师节"_qs);
    QVERIFY(!checked(0));
    QVERIFY(checked(1));
    QVERIFY(checked(2));
    QVERIFY(!checked(3));
    QVERIFY(!(table->item(3, CalendarImportDialog::CheckColumn)->flags() & Qt::ItemIsUserCheckable));

    // The make-up day needs its weekday before anything is stored.
    QVERIFY(!import->importChecked());
    QVERIFY(import->message().contains(u"国庆节补班"_qs));
    QVERIFY(f.keeper->calendar().entries().isEmpty());

    auto *weekday = qobject_cast<QComboBox *>(table->cellWidget(2, CalendarImportDialog::WeekdayColumn));
    weekday->setCurrentIndex(weekday->findData(1));
    QTest::mouseClick(import->findChild<QPushButton *>(u"CommandImport"_qs), Qt::LeftButton);
    QTRY_VERIFY(!f.dialog->importDialog());

    const QList<CalendarEntry> stored = f.keeper->calendar().entries();
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).kind, Kind::NoBells);
    QCOMPARE(stored.at(0).last, QDate(2026, 10, 7));
    QCOMPARE(stored.at(1).kind, Kind::RingsAs);
    QCOMPARE(stored.at(1).weekday, 1);
    QCOMPARE(stored.at(1).note, u"国庆节补班"_qs);
    // The month view shows the confirmed holidays.
    f.child<QCalendarWidget>("MonthView")->setCurrentPage(2026, 10);
    QVERIFY(f.dayColour(QDate(2026, 10, 3)).isValid());
    QVERIFY(f.dayColour(QDate(2026, 10, 10)).isValid());
    QCOMPARE(f.dayColour(QDate(2026, 10, 8)), QColor());
}

QTEST_MAIN(TestCalendarDialog)
#include "tst_calendardialog.moc"
