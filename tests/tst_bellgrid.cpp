/*
 * Exercises BellGrid, a grid of bell rows in which each row has an hour, a minute and seven
 * weekday cells, so cell k belongs to row k / 7 and weekday k % 7. The tests build a grid, or take
 * the one a Timetable owns, and edit it through setters that take a Source. They then read back
 * texts, accepted values, checks, background colours and signal counts. Row 0 and cell 0 act as
 * templates: rows appended later copy them, and they outlive an emptied grid. GridLayout's scroll
 * rule, SoundList's file cycling and Timetable's modified flag are checked alongside.
 */
#include "grid/bellgrid.h"
#include "grid/gridlayout.h"
#include "grid/soundlist.h"
#include "grid/timetable.h"
#include "gridfill.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;
using Korvale::Test::fillRows;

namespace {

// Joins the raw box texts, not the accepted values, so "08" and "00" give "08:00", the form the
// step and sort tables use.
QString timeOf(const BellGrid &grid, int r)
{
    return grid.row(r).hour + QLatin1Char(':') + grid.row(r).minute;
}

// Collects the one-based numbers of the checked rows, to match the one-based starts and expected
// lists in the interval table.
QList<int> checkedRows(const BellGrid &grid)
{
    QList<int> rows;
    for (int r = 0; r < grid.rowCount(); ++r) {
        if (grid.isRowChecked(r))
            rows.append(r + 1);
    }
    return rows;
}

} // namespace

class TestBellGrid : public QObject
{
    Q_OBJECT

private slots:
    void newRowsCopyElementZero();
    void emptiedGridKeepsElementZero();
    void appendingIsCutAtTheLimit();
    void scrollRangeRule_data();
    void scrollRangeRule();
    void timeRules_data();
    void timeRules();
    void padding_data();
    void padding();
    void stepButtons_data();
    void stepButtons();
    void copyFromAboveAndMissingRows();
    void intervalSelection_data();
    void intervalSelection();
    void toggleCaptionsDriftAfterInvert();
    void recolorColours();
    void starTimeBoxChangesNoColour();
    void selectionRecoloursOnce();
    void spreadingReachesSelectedBoxesOnly();
    void programWritesNeverSpread();
    void removeCheckedRows();
    void removeEveryRowKeepsElementZeroChecked();
    void sortRows();
    void sortWhileCellsSelectedKeepsEachRowsTexts();
    void sortIsStableForEqualTimes();
    void emptyGridLeavesToggleCleared();
    void rowMinutes();
    void soundListCycles();
    void timetableKnowsWhatChanged_data();
    void timetableKnowsWhatChanged();
};

void TestBellGrid::newRowsCopyElementZero()
{
    BellGrid grid;
    QSignalSpy counts(&grid, &BellGrid::rowCountChanged);
    QCOMPARE(grid.appendRows(1), 1);
    // One row gives seven cells, one per weekday, so cell 6 is the last weekday of row 0.
    QCOMPARE(grid.cellCount(), 7);
    QCOMPARE(grid.row(0).hour, QStringLiteral("00"));
    QCOMPARE(grid.cell(6).sound, QStringLiteral("预"));
    QCOMPARE(grid.cell(6).period, QStringLiteral("第一节"));

    grid.setHourText(0, QStringLiteral("08"));
    grid.setPeriodText(0, QStringLiteral("早读"), BellGrid::Source::Operator);
    // Only row 0 and cell 0 were edited, so anything rows 1 to 3 hold afterwards was copied from
    // element zero.
    grid.appendRows(3);
    QCOMPARE(grid.rowCount(), 4);
    for (int r = 1; r < 4; ++r)
        QCOMPARE(grid.row(r).hour, QStringLiteral("08"));
    // Every new cell copies cell 0, whatever its weekday.
    QCOMPARE(grid.cell(7 * 3 + 5).period, QStringLiteral("早读"));
    // The copy includes the accepted hour as well as the box text.
    QCOMPARE(grid.row(3).hourAccepted, QStringLiteral("08"));
    // One rowCountChanged per appendRows call, not one per row: the call that adds three rows
    // still counts once.
    QCOMPARE(counts.count(), 2);
}

void TestBellGrid::emptiedGridKeepsElementZero()
{
    BellGrid grid;
    grid.appendRows(2);
    grid.setMinuteText(0, QStringLiteral("45"));
    grid.setSoundText(0, QStringLiteral("铃"), BellGrid::Source::Program);
    // emptyGrid removes every row but keeps row 0 and cell 0 as templates, and the next appendRows
    // copies them, as cell 3 of the fresh row shows.
    grid.emptyGrid();
    QVERIFY(grid.isEmpty());
    QCOMPARE(grid.rowTemplate().minute, QStringLiteral("45"));
    QCOMPARE(grid.cellTemplate().sound, QStringLiteral("铃"));
    grid.appendRows(1);
    QCOMPARE(grid.row(0).minute, QStringLiteral("45"));
    QCOMPARE(grid.cell(3).sound, QStringLiteral("铃"));
}

void TestBellGrid::appendingIsCutAtTheLimit()
{
    BellGrid grid;
    // The cap is on cells: 4681 rows of 7 make 32767. The first call fits whole. The second is cut
    // from 100 to 81 (4600 + 81 = 4681), and the return value is the number of rows actually
    // added.
    QCOMPARE(grid.appendRows(4600), 4600);
    QCOMPARE(grid.appendRows(100), 81);
    QCOMPARE(grid.cellCount(), 32767);
    // At the cap, and for a negative count, nothing is added and 0 is returned.
    QCOMPARE(grid.appendRows(1), 0);
    QCOMPARE(grid.appendRows(-5), 0);
    QCOMPARE(grid.rowCount(), 4681);
}

void TestBellGrid::scrollRangeRule_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("canvasTop");
    QTest::addColumn<int>("canvasHeight");
    // The maximum is rows - 5 but never below 1: 0 and 6 rows give 1, 7 rows give 2, and 4681 rows
    // give 4676.
    QTest::newRow("empty") << 0 << 1 << 0 << 9615;
    QTest::newRow("six") << 6 << 1 << 0 << 9615;
    // Each step past 1 moves the canvas up by 1600 and makes it 1600 taller, so value 2 gives top
    // -1600 and height 9615 + 1600 = 11215.
    QTest::newRow("seven") << 7 << 2 << -1600 << 11215;
    QTest::newRow("limit") << 4681 << 4676 << -1600 * 4675 << 1600 * 4675 + 9615;
}

void TestBellGrid::scrollRangeRule()
{
    QFETCH(int, rows);
    QFETCH(int, maximum);
    QFETCH(int, canvasTop);
    QFETCH(int, canvasHeight);
    const GridLayout::ScrollRange range = GridLayout::scrollRange(rows);
    QCOMPARE(range.minimum, 1);
    QCOMPARE(range.maximum, maximum);
    // The scroll value starts at the maximum, and that value is what canvasTop and canvasHeight
    // are given.
    QCOMPARE(range.value, maximum);
    QCOMPARE(GridLayout::canvasTop(range.value), canvasTop);
    QCOMPARE(GridLayout::canvasHeight(range.value), canvasHeight);
}

void TestBellGrid::timeRules_data()
{
    QTest::addColumn<bool>("hour");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("accepted");
    // The writes run in order on row 0. text is what the box shows afterwards, and accepted is the
    // last value that passed the range check. "25" is no hour, so the box falls back to the
    // earlier "2".
    QTest::newRow("hour 25 falls back") << true << QStringList{u"2"_qs, u"25"_qs} << u"2"_qs << u"2"_qs;
    QTest::newRow("hour 23 kept") << true << QStringList{u"2"_qs, u"23"_qs} << u"23"_qs << u"23"_qs;
    QTest::newRow("minute 60 falls back") << false << QStringList{u"6"_qs, u"60"_qs} << u"6"_qs << u"6"_qs;
    // An empty write shows as empty but does not replace the accepted "12".
    QTest::newRow("empty keeps accepted") << true << QStringList{u"12"_qs, u""_qs} << u""_qs << u"12"_qs;
    // With no earlier accepted value, a refused "99" leaves both the box and the accepted value
    // empty.
    QTest::newRow("no accepted yet") << true << QStringList{u"99"_qs} << u""_qs << u""_qs;
    // Non-digit text and a minus sign are refused like out-of-range numbers, which restores "30".
    QTest::newRow("pasted letters refused")
        << false << QStringList{u"30"_qs, u"a5"_qs} << u"30"_qs << u"30"_qs;
    QTest::newRow("minus refused") << false << QStringList{u"30"_qs, u"-5"_qs} << u"30"_qs << u"30"_qs;
}

void TestBellGrid::timeRules()
{
    QFETCH(bool, hour);
    QFETCH(QStringList, writes);
    QFETCH(QString, text);
    QFETCH(QString, accepted);
    BellGrid grid;
    grid.appendRows(1);
    for (const QString &write : writes) {
        if (hour)
            grid.setHourText(0, write);
        else
            grid.setMinuteText(0, write);
    }
    QCOMPARE(hour ? grid.row(0).hour : grid.row(0).minute, text);
    QCOMPARE(hour ? grid.row(0).hourAccepted : grid.row(0).minuteAccepted, accepted);
}

void TestBellGrid::padding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("padded");
    QTest::newRow("one digit") << u"7"_qs << u"07"_qs;
    QTest::newRow("empty") << u""_qs << u"00"_qs;
    QTest::newRow("two digits") << u"12"_qs << u"12"_qs;
}

void TestBellGrid::padding()
{
    QFETCH(QString, text);
    QFETCH(QString, padded);
    BellGrid grid;
    grid.appendRows(1);
    grid.setHourText(0, text);
    grid.setMinuteText(0, text);
    // Padding turns one digit into two and an empty box into "00", and it updates the accepted
    // minute as well.
    grid.padHour(0);
    grid.padMinute(0);
    QCOMPARE(grid.row(0).hour, padded);
    QCOMPARE(grid.row(0).minute, padded);
    QCOMPARE(grid.row(0).minuteAccepted, padded);
}

void TestBellGrid::stepButtons_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QString>("after");
    // Steps add or subtract minutes modulo a day: 23:50 + 10 reaches 24:00 and wraps to 00:00, and
    // 00:05 - 10 wraps back to 23:55.
    QTest::newRow("23:50 +10") << u"23:50"_qs << 10 << true << u"00:00"_qs;
    QTest::newRow("08:15 +45") << u"08:15"_qs << 45 << true << u"09:00"_qs;
    // No rounding to the step: 08:10 + 45 gives 08:55, and 08:03 - 45 below gives 07:18.
    QTest::newRow("08:10 +45") << u"08:10"_qs << 45 << true << u"08:55"_qs;
    QTest::newRow("00:05 -10") << u"00:05"_qs << 10 << false << u"23:55"_qs;
    QTest::newRow("08:03 -45") << u"08:03"_qs << 45 << false << u"07:18"_qs;
    QTest::newRow("08:45 -45") << u"08:45"_qs << 45 << false << u"08:00"_qs;
    // Minutes carry into the hour: 58 + 5 = 63, which becomes 10:03.
    QTest::newRow("09:58 +5") << u"09:58"_qs << 5 << true << u"10:03"_qs;
}

void TestBellGrid::stepButtons()
{
    QFETCH(QString, before);
    QFETCH(int, step);
    QFETCH(bool, forward);
    QFETCH(QString, after);
    BellGrid grid;
    fillRows(grid, {before}, QStringLiteral("预"), true);
    grid.stepTime(0, step, forward);
    QCOMPARE(timeOf(grid, 0), after);
}

void TestBellGrid::copyFromAboveAndMissingRows()
{
    BellGrid grid;
    fillRows(grid, {u"07:40"_qs, u"08:00"_qs, u"09:00"_qs, u"10:00"_qs}, QStringLiteral("预"), true);
    // Row 0 has no row above it, so its time stays 07:40.
    grid.copyTimeFromAbove(0);
    QCOMPARE(timeOf(grid, 0), u"07:40"_qs);
    // Row 3 takes row 2's 09:00 in place of its own 10:00.
    grid.copyTimeFromAbove(3);
    QCOMPARE(timeOf(grid, 3), u"09:00"_qs);
    // A row that no longer exists: nothing happens.
    grid.copyTimeFromAbove(7);
    grid.stepTime(7, 5, true);
    grid.stepTime(-1, 5, true);
    QCOMPARE(timeOf(grid, 2), u"09:00"_qs);
}

void TestBellGrid::intervalSelection_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("checked");
    // The interval counts rows skipped between checked ones. Interval 2 from row 1 checks every
    // third row (1, 4, 7, 10), and interval 0 checks every row from the start onward.
    QTest::newRow("interval 2 start 1") << 10 << 2 << 1 << QList<int>{1, 4, 7, 10};
    QTest::newRow("interval 2 start 3") << 10 << 2 << 3 << QList<int>{3, 6, 9};
    QTest::newRow("interval 0 every row") << 3 << 0 << 1 << QList<int>{1, 2, 3};
    QTest::newRow("interval 0 one row") << 1 << 0 << 1 << QList<int>{1};
    QTest::newRow("start equals rows") << 4 << 3 << 4 << QList<int>{4};
    // A start past the last row checks nothing, yet it still clears the rows that were checked
    // before.
    QTest::newRow("start beyond rows") << 3 << 4 << 5 << QList<int>{};
    QTest::newRow("interval 0 ten rows") << 10 << 0 << 1 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QTest::newRow("empty grid") << 0 << 2 << 1 << QList<int>{};
}

void TestBellGrid::intervalSelection()
{
    QFETCH(int, rows);
    QFETCH(int, interval);
    QFETCH(int, start);
    QFETCH(QList<int>, checked);
    BellGrid grid;
    grid.appendRows(rows);
    // Cleared by the selection unless picked.
    if (rows > 0)
        grid.setRowChecked(1 % rows, true);
    // For 10 rows the pre-checked index 1 is row 2, which neither 10-row list contains, so its
    // absence shows the selection cleared it.
    grid.selectInterval(interval, start);
    QCOMPARE(checkedRows(grid), checked);
}

void TestBellGrid::toggleCaptionsDriftAfterInvert()
{
    BellGrid grid;
    grid.appendRows(4);
    // The first click checks every row and flips the toggle so that the next click clears.
    grid.clickRowToggle();
    QVERIFY(!grid.rowToggleChecks());
    QCOMPARE(checkedRows(grid), (QList<int>{1, 2, 3, 4}));
    // invertRows flips each row's check but leaves the toggle state where it was.
    grid.invertRows();
    QCOMPARE(checkedRows(grid), QList<int>{});
    QVERIFY(!grid.rowToggleChecks()); // still "全清"
    // This click clears rows that are already clear, so no row changes, and it flips the toggle
    // back to checking.
    grid.clickRowToggle();
    QVERIFY(grid.rowToggleChecks());
    QCOMPARE(checkedRows(grid), QList<int>{});

    grid.setWeekdayChecked(2, true);
    // Inverting weekdays also leaves weekdayToggleChecks alone: it was true before any click and
    // stays true, now with weekday 0 checked.
    grid.invertWeekdays();
    QVERIFY(!grid.isWeekdayChecked(2));
    QVERIFY(grid.isWeekdayChecked(0));
    QVERIFY(grid.weekdayToggleChecks());
}

void TestBellGrid::recolorColours()
{
    Timetable timetable;
    BellGrid &grid = timetable.grid();
    grid.appendRows(4);
    // Cell 10 is row 1, weekday 3. Once emptied, its period box is White in every later colouring
    // of this test.
    grid.setPeriodText(7 + 3, QString(), BellGrid::Source::Program);
    grid.setRowChecked(0, true);
    grid.setRowChecked(2, true);
    // Rows 1 and 3 checked, no weekday: only their time boxes are dark grey.
    QCOMPARE(grid.row(0).hourBackground, GridColor::Selected);
    QCOMPARE(grid.row(0).minuteBackground, GridColor::Selected);
    QCOMPARE(grid.row(1).colonBackground, GridColor::White);
    // A cell with text that is not selected is Stopped while the bells are not running.
    QCOMPARE(grid.cell(0).periodBackground, GridColor::Stopped);
    QCOMPARE(grid.cell(7 + 3).periodBackground, GridColor::White);

    // With every weekday checked, all cells of the checked rows 0 and 2 (cells 0 to 6 and 14 to
    // 20) turn Selected. Row 1 stays Stopped except for its empty cell.
    grid.clickWeekdayToggle();
    for (int w = 0; w < 7; ++w) {
        QCOMPARE(grid.cell(w).periodBackground, GridColor::Selected);
        QCOMPARE(grid.cell(14 + w).soundBackground, GridColor::Selected);
        QCOMPARE(grid.cell(7 + w).periodBackground, w == 3 ? GridColor::White : GridColor::Stopped);
    }
    grid.clickWeekdayToggle();
    QCOMPARE(grid.cell(0).periodBackground, GridColor::Stopped);

    // Running replaces Stopped with Running on filled cells, and the empty cell stays White.
    timetable.setRunning(true);
    QCOMPARE(grid.cell(0).periodBackground, GridColor::Running);
    QCOMPARE(grid.cell(0).soundBackground, GridColor::Running);
    QCOMPARE(grid.cell(7 + 3).periodBackground, GridColor::White);
    timetable.setRunning(false);
    QCOMPARE(grid.cell(0).periodBackground, GridColor::Stopped);

    // Editing does not recolour: a cell emptied stays red until the next recolouring.
    grid.setPeriodText(8, QString(), BellGrid::Source::Operator);
    QCOMPARE(grid.cell(8).periodBackground, GridColor::Stopped);
}

void TestBellGrid::starTimeBoxChangesNoColour()
{
    BellGrid grid;
    grid.appendRows(2);
    grid.setRowChecked(1, true);
    QSignalSpy changes(&grid, &BellGrid::rowsChanged);
    // The star box is checked like a weekday but selects no cell: row 1 is checked, yet its cell 7
    // stays Stopped and unselected.
    grid.setWeekdayChecked(BellGrid::StarTimeBox, true);
    QVERIFY(changes.count() > 0); // it recolours
    QCOMPARE(grid.cell(7).periodBackground, GridColor::Stopped);
    QVERIFY(!grid.isCellSelected(7));
}

void TestBellGrid::selectionRecoloursOnce()
{
    BellGrid grid;
    grid.appendRows(50);
    QSignalSpy changes(&grid, &BellGrid::rowsChanged);
    // Checking all 50 rows emits rowsChanged once, not once per row.
    grid.clickRowToggle();
    QCOMPARE(changes.count(), 1);
    // Nothing changes, nothing is recoloured.
    grid.clickRowToggle();
    // After two more clicks all 50 rows are checked again, so the next selection has checks to
    // clear.
    grid.clickRowToggle();
    changes.clear();
    // Start 60 lies past the 50 rows, so this clears every check in a single change. The repeat
    // finds nothing to change and emits nothing.
    grid.selectInterval(0, 60);
    QCOMPARE(changes.count(), 1);
    changes.clear();
    grid.selectInterval(0, 60);
    QCOMPARE(changes.count(), 0);
}

void TestBellGrid::spreadingReachesSelectedBoxesOnly()
{
    BellGrid grid;
    grid.appendRows(3);
    grid.setRowChecked(0, true);
    grid.setRowChecked(2, true);
    // Rows 0 and 2 with weekdays 1 and 5 select cells 1, 5, 15 and 19.
    grid.setWeekdayChecked(1, true);
    grid.setWeekdayChecked(5, true);
    // An operator write into selected cell 1 is copied to every selected cell, and the loop checks
    // that no unselected cell changed.
    grid.setPeriodText(1, u"第三节"_qs, BellGrid::Source::Operator);
    for (int k = 0; k < grid.cellCount(); ++k)
        QCOMPARE(grid.cell(k).period, grid.isCellSelected(k) ? u"第三节"_qs : u"第一节"_qs);

    // Cell 15 (row 2, weekday 1) is selected, so its sound spreads to cells 1 and 19. Cell 2 is
    // outside the selection and keeps "预".
    grid.setSoundText(15, u"铃"_qs, BellGrid::Source::Operator);
    QCOMPARE(grid.cell(1).sound, u"铃"_qs);
    QCOMPARE(grid.cell(19).sound, u"铃"_qs);
    QCOMPARE(grid.cell(2).sound, u"预"_qs);

    // A box that does not show the selected colour changes alone.
    grid.setPeriodText(2, u"午休"_qs, BellGrid::Source::Operator);
    QCOMPARE(grid.cell(2).period, u"午休"_qs);
    QCOMPARE(grid.cell(1).period, u"第三节"_qs);
}

void TestBellGrid::programWritesNeverSpread()
{
    BellGrid grid;
    grid.appendRows(2);
    grid.clickRowToggle();
    grid.clickWeekdayToggle();
    // Every cell is selected here, yet a Program write changes cell 3 alone.
    grid.setPeriodText(3, u"升旗"_qs, BellGrid::Source::Program);
    QCOMPARE(grid.cell(3).period, u"升旗"_qs);
    QCOMPARE(grid.cell(4).period, u"第一节"_qs);
}

void TestBellGrid::removeCheckedRows()
{
    BellGrid grid;
    // The period checks below show that fillRows writes each period as "第", then the row's time,
    // then the weekday number.
    fillRows(grid, {u"08:00"_qs, u"09:00"_qs, u"10:00"_qs, u"11:00"_qs, u"12:00"_qs}, QStringLiteral("预"),
             true);
    grid.setRowChecked(1, true);
    grid.setRowChecked(3, true);
    QSignalSpy counts(&grid, &BellGrid::rowCountChanged);
    // Indices 1 and 3 are removed, leaving 08:00, 10:00 and 12:00: 3 rows of 7 make 21 cells.
    grid.removeCheckedRows();
    QCOMPARE(counts.count(), 1);
    QCOMPARE(grid.cellCount(), 21);
    QCOMPARE(timeOf(grid, 0), u"08:00"_qs);
    QCOMPARE(timeOf(grid, 1), u"10:00"_qs);
    QCOMPARE(timeOf(grid, 2), u"12:00"_qs);
    // Cell 20 is row 2, weekday 6, and it holds the 12:00 row's own text, so the cells moved with
    // their rows.
    QCOMPARE(grid.cell(7 * 2 + 6).period, u"第12:006"_qs);
    // Removal also clears the checks of the rows that remain.
    QCOMPARE(checkedRows(grid), QList<int>{});
    // Colours came from one recolouring before the texts moved: none after.
    QCOMPARE(grid.row(1).hourBackground, GridColor::White);
}

void TestBellGrid::removeEveryRowKeepsElementZeroChecked()
{
    BellGrid grid;
    fillRows(grid, {u"08:00"_qs, u"09:00"_qs}, QStringLiteral("预"), true);
    // With every row checked, removal empties the grid. The template keeps row 0's check and hour,
    // so the next appended row starts checked.
    grid.clickRowToggle();
    grid.removeCheckedRows();
    QCOMPARE(grid.cellCount(), 0);
    QVERIFY(grid.rowTemplate().checked);
    QCOMPARE(grid.rowTemplate().hour, u"08"_qs);
    grid.appendRows(1);
    QVERIFY(grid.isRowChecked(0));

    // With nothing checked nothing goes, but the range rule still runs.
    BellGrid other;
    other.appendRows(8);
    QSignalSpy counts(&other, &BellGrid::rowCountChanged);
    // Nothing is checked, so rowCount stays 8, yet rowCountChanged still fires once.
    other.removeCheckedRows();
    QCOMPARE(other.rowCount(), 8);
    QCOMPARE(counts.count(), 1);
}

void TestBellGrid::sortRows()
{
    BellGrid grid;
    fillRows(grid, {u"08:00"_qs, u"07:30"_qs, u"12:00"_qs}, QStringLiteral("预"), true);
    // Cell 7 is row 1, the 07:30 row.
    grid.setSoundText(7, u"铃"_qs, BellGrid::Source::Program);
    grid.setRowChecked(0, true);
    grid.sortRows();
    QCOMPARE(timeOf(grid, 0), u"07:30"_qs);
    QCOMPARE(timeOf(grid, 1), u"08:00"_qs);
    QCOMPARE(timeOf(grid, 2), u"12:00"_qs);
    // After sorting, 07:30 is row 0, and its sound and period came with it.
    QCOMPARE(grid.cell(0).sound, u"铃"_qs);
    QCOMPARE(grid.cell(0).period, u"第07:300"_qs);
    QCOMPARE(grid.cell(8).period, u"第08:001"_qs);
    // Checks stay by position.
    QCOMPARE(checkedRows(grid), QList<int>{1});
}

void TestBellGrid::sortWhileCellsSelectedKeepsEachRowsTexts()
{
    BellGrid grid;
    fillRows(grid, {u"10:00"_qs, u"09:00"_qs, u"08:00"_qs}, QStringLiteral("预"), true);
    grid.clickRowToggle();
    grid.clickWeekdayToggle();
    // Sorting is not an operator write: even with every cell selected, each cell ends up holding
    // its own row's text.
    grid.sortRows();
    for (int r = 0; r < 3; ++r) {
        for (int w = 0; w < 7; ++w)
            QCOMPARE(grid.cell(7 * r + w).period,
                     QStringLiteral("第") + timeOf(grid, r) + QString::number(w));
    }
}

void TestBellGrid::sortIsStableForEqualTimes()
{
    BellGrid grid;
    // Row r gets sound r, so the order of the sounds after sorting shows where each row went.
    fillRows(grid, {u"09:00"_qs, u"08:00"_qs, u"09:00"_qs, u"08:00"_qs}, QStringLiteral("预"), true);
    for (int r = 0; r < 4; ++r)
        grid.setSoundText(7 * r, QString::number(r), BellGrid::Source::Program);
    grid.sortRows();
    // The 08:00 rows 1 and 3 come first, then the 09:00 rows 0 and 2, with each pair in its old
    // order.
    QCOMPARE(grid.cell(0).sound, u"1"_qs);
    QCOMPARE(grid.cell(7).sound, u"3"_qs);
    QCOMPARE(grid.cell(14).sound, u"0"_qs);
    QCOMPARE(grid.cell(21).sound, u"2"_qs);
}

void TestBellGrid::emptyGridLeavesToggleCleared()
{
    BellGrid grid;
    grid.appendRows(3);
    grid.clickRowToggle(); // caption "全清"
    grid.clickRowToggle(); // caption "全选", rows clear
    // emptyGrid sets rowToggleChecks back to false, although the second click had left it true.
    grid.emptyGrid();
    QVERIFY(grid.isEmpty());
    QVERIFY(!grid.rowToggleChecks());
}

void TestBellGrid::rowMinutes()
{
    BellGrid grid;
    fillRows(grid, {u"08:05"_qs, u"23:59"_qs}, QStringLiteral("预"), true);
    // Minutes since midnight: 8 * 60 + 5 = 485, and 23 * 60 + 59 = 1439.
    QCOMPARE(grid.rowMinutes(0), std::optional<int>(485));
    QCOMPARE(grid.rowMinutes(1), std::optional<int>(1439));
    grid.setHourText(0, QString());
    grid.setMinuteText(0, QString());
    // An empty hour and minute count as zero, giving 0 rather than an empty optional.
    QCOMPARE(grid.rowMinutes(0), std::optional<int>(0));
}

void TestBellGrid::soundListCycles()
{
    QTemporaryDir dir;
    // Only names ending in .mp3 count, in any letter case, so "notes.txt" and "x.mp3.bak" are
    // skipped.
    for (const char *name : {"one.mp3", "three.mp3", "two.MP3", "notes.txt", "x.mp3.bak"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SoundList sounds(dir.path());
    // Names are listed without their extension, in name order.
    QCOMPARE(sounds.names(), (QStringList{u"one"_qs, u"three"_qs, u"two"_qs}));
    QCOMPARE(sounds.next(), u"one"_qs);
    QCOMPARE(sounds.next(), u"three"_qs);
    QCOMPARE(sounds.next(), u"two"_qs);
    // next() wraps from the last name to the first, and four calls on three names leave the cursor
    // at 4 mod 3 = 1.
    QCOMPARE(sounds.next(), u"one"_qs);
    QCOMPARE(sounds.cursor(), 1);
    // A missing folder and a default-constructed list both hold no names, and next() on an empty
    // list returns an empty string.
    QCOMPARE(SoundList(dir.filePath(u"missing"_qs)).count(), 0);
    SoundList empty;
    QCOMPARE(empty.next(), QString());
}

void TestBellGrid::timetableKnowsWhatChanged_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("modified");
    QTest::newRow("nothing") << QStringLiteral("nothing") << false;
    QTest::newRow("bells started") << QStringLiteral("run") << false;
    QTest::newRow("row box checked") << QStringLiteral("check row") << false;
    QTest::newRow("weekday checked") << QStringLiteral("check weekday") << false;
    QTest::newRow("hour typed without its zero") << QStringLiteral("short hour") << false;
    QTest::newRow("period edited and put back") << QStringLiteral("edit back") << false;
    QTest::newRow("period edited") << QStringLiteral("period") << true;
    QTest::newRow("letter case of a period") << QStringLiteral("case") << true;
    QTest::newRow("sound edited") << QStringLiteral("sound") << true;
    QTest::newRow("minute edited") << QStringLiteral("minute") << true;
    QTest::newRow("rows sorted") << QStringLiteral("sort") << true;
    QTest::newRow("row added") << QStringLiteral("add") << true;
    QTest::newRow("row removed") << QStringLiteral("remove") << true;
}

// Whether the grid differs from the rows it was loaded or saved with: the stored fields,
// row by row, in order; what only shows on screen is no change.
void TestBellGrid::timetableKnowsWhatChanged()
{
    QFETCH(QString, action);
    QFETCH(bool, modified);
    Timetable timetable;
    BellGrid &grid = timetable.grid();
    // Row 0 is 09:00 and row 1 is 08:00. The edit-back case shows that cell 2 holds the period
    // "abc".
    fillRows(grid, {QStringLiteral("09:00 abc"), QStringLiteral("08:00")});
    // A new timetable with rows has never been stored.
    QVERIFY(timetable.isModified());
    // Storing the current rows makes them the baseline for every later comparison.
    timetable.setStoredRows(timetable.rows());
    QVERIFY(!timetable.isModified());
    QSignalSpy changes(&timetable, &Timetable::modifiedChanged);

    if (action == QStringLiteral("run")) {
        timetable.setRunning(true);
    } else if (action == QStringLiteral("check row")) {
        grid.setRowChecked(1, true);
    } else if (action == QStringLiteral("check weekday")) {
        grid.setWeekdayChecked(3, true);
    } else if (action == QStringLiteral("short hour")) {
        // "8" against the stored "08" counts as no change.
        grid.setHourText(1, QStringLiteral("8"));
    } else if (action == QStringLiteral("edit back")) {
        grid.setPeriodText(2, QStringLiteral("改"), BellGrid::Source::Operator);
        grid.setPeriodText(2, QStringLiteral("abc"), BellGrid::Source::Operator);
    } else if (action == QStringLiteral("period")) {
        grid.setPeriodText(2, QStringLiteral("改"), BellGrid::Source::Operator);
    } else if (action == QStringLiteral("case")) {
        // Letter case matters: "ABC" differs from the stored "abc".
        grid.setPeriodText(2, QStringLiteral("ABC"), BellGrid::Source::Operator);
    } else if (action == QStringLiteral("sound")) {
        // Cell 13 is row 1, weekday 6.
        grid.setSoundText(13, QStringLiteral("铃"), BellGrid::Source::Operator);
    } else if (action == QStringLiteral("minute")) {
        grid.setMinuteText(1, QStringLiteral("05"));
    } else if (action == QStringLiteral("sort")) {
        // The rows were 09:00 then 08:00, so sorting swaps them and the order differs from what
        // was stored.
        grid.sortRows();
    } else if (action == QStringLiteral("add")) {
        grid.appendRows(1);
    } else if (action == QStringLiteral("remove")) {
        grid.setRowChecked(0, true);
        // Index 0 is the only checked row, so exactly one row goes.
        grid.removeCheckedRows();
    }
    QCOMPARE(timetable.isModified(), modified);
    if (modified)
        QVERIFY(!changes.isEmpty());

    // Stored again: what is stored now is what the grid holds.
    changes.clear();
    timetable.setStoredRows(timetable.rows());
    // setStoredRows emits modifiedChanged exactly once, even in the cases where the flag was
    // already false.
    QCOMPARE(changes.size(), 1);
    QVERIFY(!timetable.isModified());
}

QTEST_GUILESS_MAIN(TestBellGrid)
#include "tst_bellgrid.moc"
