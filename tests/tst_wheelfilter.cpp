/*
 * Tests that a WheelFilter on a GridView's scroll bar turns each full notch of the vertical wheel,
 * over any part of the grid, into a one-row step, and that it swallows wheels it does not act on.
 * Fixture builds a timetable with rows, a view in a shown window, and a filter over the view. The
 * wheel helper sends a made-up event straight to one widget and returns what sendEvent returns.
 * The cases cover notch sizes, modifiers and buttons, many targets, uninstalling, children added
 * later, focus from canvas clicks, arrow keys, and main-window combo boxes that take the wheel
 * only when focused.
 */
#include "app/mainwindow.h"
#include "app/program.h"
#include "app/wheelfilter.h"
#include "grid/bellgrid.h"
#include "grid/gridview.h"
#include "grid/soundlist.h"
#include "grid/timetable.h"
#include "patience.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace Korvale;

namespace {

// Members are destroyed in reverse order, so the filter goes first, and the window, which owns the
// view, goes before the timetable the view reads.
struct Fixture
{
    explicit Fixture(int rows)
    {
        grid.appendRows(rows);
        // The view is a child of the window, so the window deletes it and the raw pointer is never
        // freed by hand.
        view = new GridView(timetable, &window);
        // The filter is built on the view's own scroll bar and then installed over the view, so
        // wheels on any child reach it.
        filter = std::make_unique<WheelFilter>(view->scrollBar());
        filter->install(view);
        window.resize(view->size());
        window.show();
        window.activateWindow();
    }

    Timetable timetable;
    // This binds safely because timetable is declared just above and is therefore built first.
    BellGrid &grid = timetable.grid();
    QWidget window;
    GridView *view = nullptr;
    std::unique_ptr<WheelFilter> filter;
};

// Returns whether the event was swallowed on its way.
bool wheel(QWidget *target, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           Qt::MouseButtons buttons = Qt::NoButton, int horizontal = 0)
{
    const QPointF pos = target->rect().center();
    // The pixel delta is empty and the angle delta carries the notch, vertical in y and horizontal
    // in x.
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(horizontal, delta), buttons, modifiers,
                      Qt::NoScrollPhase, false);
    // The event starts out unaccepted, so only a handler that takes it will accept it.
    event.setAccepted(false);
    return QApplication::sendEvent(target, &event);
}

} // namespace

// A parent that records the wheel events that reach it.
class WheelSink final : public QWidget
{
public:
    using QWidget::QWidget;
    // Counts the wheels that get this far; the tests expect zero.
    int wheels = 0;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        ++wheels;
        // Accepting stops the event here instead of passing it on to a parent.
        event->accept();
    }
};

class TestWheelFilter : public QObject
{
    Q_OBJECT

private slots:
    void notches_data();
    void notches();
    void wheelOverAnyPartOfTheGrid();
    void nothingPassesOn();
    void uninstall();
    void widgetsAddedLaterAreWatched();
    void canvasClickFocusesTheBar();
    void arrowKeysMoveOneRow();
    void unfocusedListsLeaveTheWheelToTheGrid();
};

void TestWheelFilter::notches_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("expected");

    // 20 rows: the range is 1 to 15.
    const int none = Qt::NoModifier;
    QTest::newRow("-120 towards the user: down a row") << 5 << -120 << none << 0 << 6;
    QTest::newRow("+120 away: up a row") << 5 << 120 << none << 0 << 4;
    // Only a notch of exactly 120 either way moves the grid; a double notch is ignored.
    QTest::newRow("+240 moves nothing") << 5 << 240 << none << 0 << 5;
    QTest::newRow("-240 moves nothing") << 5 << -240 << none << 0 << 5;
    QTest::newRow("a fine step of -15 moves nothing") << 5 << -15 << none << 0 << 5;
    QTest::newRow("120 with Ctrl moves nothing") << 5 << 120 << int(Qt::ControlModifier) << 0 << 5;
    QTest::newRow("-120 with Shift moves nothing") << 5 << -120 << int(Qt::ShiftModifier) << 0 << 5;
    QTest::newRow("-120 with a button held moves nothing") << 5 << -120 << none << int(Qt::LeftButton) << 5;
    // The bar clamps at its maximum, so 15 stays 15 while moving up from 15 still works.
    QTest::newRow("-120 at the bottom end") << 15 << -120 << none << 0 << 15;
    QTest::newRow("+120 at the top end") << 1 << 120 << none << 0 << 1;
    QTest::newRow("-120 at the top end") << 1 << -120 << none << 0 << 2;
    QTest::newRow("+120 at the bottom end") << 15 << 120 << none << 0 << 14;
}

void TestWheelFilter::notches()
{
    QFETCH(int, start);
    QFETCH(int, delta);
    QFETCH(int, modifiers);
    QFETCH(int, buttons);
    QFETCH(int, expected);

    Fixture f(20);
    QScrollBar *bar = f.view->scrollBar();
    bar->setValue(start);
    // Ignored wheels must also report as handled, so they do not reach the parent.
    QVERIFY(wheel(bar, delta, Qt::KeyboardModifiers(modifiers), Qt::MouseButtons(buttons)));
    QCOMPARE(bar->value(), expected);
    // The view's top row is the bar value minus one, for example value 6 gives top row 5.
    QCOMPARE(f.view->topRow(), expected - 1);
}

void TestWheelFilter::wheelOverAnyPartOfTheGrid()
{
    Fixture f(20);
    QScrollBar *bar = f.view->scrollBar();
    bar->setValue(5);
    // Whichever box has the focus, the wheel acts where the pointer is.
    f.view->periodBox(7 * 6)->setFocus();
    QVERIFY(wheel(f.view->hourBox(5), -120));
    QCOMPARE(bar->value(), 6);
    QVERIFY(wheel(f.view->bellPicture(7 * 7 + 3), -120));
    QCOMPARE(bar->value(), 7);
    QVERIFY(wheel(f.view->canvas(), 120));
    QCOMPARE(bar->value(), 6);
    QVERIFY(wheel(f.view, 120));
    QCOMPARE(bar->value(), 5);
    // A horizontal notch is another wheel: it moves nothing.
    QVERIFY(wheel(f.view->soundBox(7 * 5), 0, Qt::NoModifier, Qt::NoButton, -120));
    QCOMPARE(bar->value(), 5);
}

void TestWheelFilter::nothingPassesOn()
{
    WheelSink sink;
    Timetable timetable;
    timetable.grid().appendRows(20);
    auto *view = new GridView(timetable, &sink);
    WheelFilter filter(view->scrollBar());
    filter.install(view);
    view->scrollBar()->setValue(5);
    // Neither a handled notch nor an ignored wheel reaches the window behind the grid.
    wheel(view->hourBox(5), -120);
    wheel(view->hourBox(6), 240, Qt::ControlModifier);
    QCOMPARE(sink.wheels, 0);
    // Only the first notch counts, so 5 becomes 6, while the Ctrl double notch is dropped.
    QCOMPARE(view->scrollBar()->value(), 6);
}

void TestWheelFilter::uninstall()
{
    Fixture f(20);
    QScrollBar *bar = f.view->scrollBar();
    bar->setValue(5);
    QVERIFY(f.filter->isInstalled());
    f.filter->uninstall();
    QVERIFY(!f.filter->isInstalled());
    // The bar's own wheel handling is back; the box no longer scrolls the grid.
    wheel(f.view->hourBox(5), -120);
    // After uninstall the value stays 5 because the box's wheel no longer drives the bar.
    QCOMPARE(bar->value(), 5);
}

void TestWheelFilter::widgetsAddedLaterAreWatched()
{
    Fixture f(20);
    // The label is created after install as a child of the canvas, yet its wheel still moves the
    // grid from 5 to 6.
    auto *late = new QLabel(f.view->canvas());
    f.view->scrollBar()->setValue(5);
    QVERIFY(wheel(late, -120));
    QCOMPARE(f.view->scrollBar()->value(), 6);
}

void TestWheelFilter::canvasClickFocusesTheBar()
{
    Fixture f(20);
    // Focus changes and key clicks need an active window, so the test waits for it first.
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QLineEdit *box = f.view->hourBox(16);
    box->setFocus();
    QVERIFY(box->hasFocus());
    // A free spot: left of the check boxes.
    QTest::mouseClick(f.view->canvas(), Qt::LeftButton, {},
                      f.view->hourBox(16)->geometry().topLeft() - QPoint(40, 0));
    QVERIFY(f.view->scrollBar()->hasFocus());
    QVERIFY(wheel(f.view->scrollBar(), -120));

    // A click on a picture lying on the canvas is not a click on the canvas.
    box->setFocus();
    // A click on the picture at (3,3) must leave the focus on the hour box.
    QTest::mouseClick(f.view->bellPicture(7 * 16), Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(box->hasFocus());
}

void TestWheelFilter::arrowKeysMoveOneRow()
{
    Fixture f(20);
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QScrollBar *bar = f.view->scrollBar();
    bar->setValue(5);
    bar->setFocus();
    // Down adds one and Up takes one away, so 5 becomes 6, then 4 after two Ups.
    QTest::keyClick(bar, Qt::Key_Down);
    QCOMPARE(bar->value(), 6);
    QTest::keyClick(bar, Qt::Key_Up);
    QTest::keyClick(bar, Qt::Key_Up);
    QCOMPARE(bar->value(), 4);
}

void TestWheelFilter::unfocusedListsLeaveTheWheelToTheGrid()
{
    QTemporaryDir dir;
    Program program(dir.path());
    program.start();
    MainWindow &window = program.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    program.timetable().grid().appendRows(20);
    window.toggleIntervalPanel();
    window.findChild<QComboBox *>(u"Combo1"_qs)->setCurrentIndex(4);
    auto *start = window.findChild<QComboBox *>(u"Combo2"_qs);
    QVERIFY(start && start->isVisible());
    start->setCurrentIndex(2);
    // A selection made by hand after the pick.
    program.timetable().grid().setRowChecked(5, !program.timetable().grid().isRowChecked(5));
    const bool handMade = program.timetable().grid().isRowChecked(5);
    QScrollBar *bar = window.gridView()->scrollBar();
    bar->setValue(bar->minimum());
    const int top = bar->value();

    // The pointer rests on the start list, which lies over the grid, and the wheel turns.
    QVERIFY(!start->hasFocus());
    // Unfocused, the combo keeps index 2 and row 5 keeps its hand-made state, while the bar moves
    // one row.
    wheel(start, -WheelFilter::Notch);
    QCOMPARE(start->currentIndex(), 2);
    QCOMPARE(program.timetable().grid().isRowChecked(5), handMade);
    QCOMPARE(bar->value(), top + 1);
    QVERIFY(!start->hasFocus());

    // Chosen with the keyboard or a click, the list takes the wheel as lists do.
    start->setFocus();
    // Focus may arrive later, so the check retries until the shared timeout.
    QTRY_VERIFY_WITH_TIMEOUT(start->hasFocus(), Korvale::Test::Patience);
    wheel(start, -WheelFilter::Notch);
    // Focused, the notch steps the list from 2 to 3 and the bar stays at top plus one.
    QCOMPARE(start->currentIndex(), 3);
    QCOMPARE(bar->value(), top + 1);
}

// QTEST_MAIN builds the application and runs every private slot as a test.
QTEST_MAIN(TestWheelFilter)
#include "tst_wheelfilter.moc"
