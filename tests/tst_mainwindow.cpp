/*
 * Drives the main window through Qt Test. Each private slot builds its own Timetable and
 * MainWindow, then works its buttons, actions and model calls and checks geometry, captions,
 * emitted signals and child widgets. Widgets are looked up by object name through the child
 * helper, which ends the whole run with qFatal when a name is missing instead of failing one test.
 * Tests that check geometry or visibility first show the window and, where it matters, wait for it
 * to be exposed. The close and exit tests hand control to the real application event loop through
 * runUntilExit, where a watchdog exit code of 99 tells a hang apart from a normal end with 0.
 */
#include "app/aboutdialog.h"
#include "app/bellicon.h"
#include "app/clocksign.h"
#include "app/mainwindow.h"
#include "app/menucorner.h"
#include "app/speakerindicator.h"
#include "calendar/calendarsign.h"
#include "grid/bellgrid.h"
#include "grid/gridview.h"
#include "grid/timetable.h"
#include "patience.h"
#include "widgets/twips.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Korvale;

namespace {

// Looks up a descendant by object name with findChild, which searches recursively by default; T
// defaults to QWidget, so child(w, "Picture2") returns a plain QWidget. A miss calls qFatal, which
// ends the process, so a renamed widget stops the run instead of handing a null pointer to the
// caller.
template <typename T = QWidget> T *child(const QWidget &parent, const char *name)
{
    T *found = parent.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Shorthand for finding a QAction among the window's descendants by names such as z1 or b3, with
// the same fatal stop on a missing name.
QAction *action(const QWidget &window, const char *name)
{
    return child<QAction>(window, name);
}

// Collects action texts in menu order; a separator adds its empty text, which is why the expected
// list for the b menu holds QString() at the separator positions.
QStringList captions(const QList<QAction *> &actions)
{
    QStringList texts;
    for (const QAction *a : actions)
        texts.append(a->text());
    return texts;
}

// Reports checked rows counted from one, not zero, so expectations match the numbers the start
// list offers: three checked rows give {1, 2, 3} and none gives an empty list.
QList<int> checkedRows(const BellGrid &grid)
{
    QList<int> rows;
    for (int r = 0; r < grid.rowCount(); ++r) {
        if (grid.isRowChecked(r))
            rows.append(r + 1);
    }
    return rows;
}

// Runs the application's event loop until something ends it; the program ending is what
// these tests look for. A loop that nothing ends fails after a generous wait.
int runUntilExit(QObject *context, const std::function<void()> &trigger)
{
    // The trigger is queued with a zero delay so that it runs only once exec has started the loop;
    // calling close or the exit action before exec would leave nothing running for it to end.
    QTimer::singleShot(0, context, trigger);
    // Watchdog: exit code 99 marks a loop that nothing else ended, distinct from the 0 the tests
    // expect. Both timers are parented to context, so they are dropped if that object is destroyed
    // first.
    QTimer::singleShot(30000, context, [] { QCoreApplication::exit(99); });
    // Returns the code the loop ended with, so a caller comparing it with 0 separates a normal end
    // from the watchdog.
    return QCoreApplication::exec();
}

} // namespace

// QTEST_MAIN runs each private slot in declaration order; a slot ending in _data supplies rows for
// the slot of the same name, which then runs once per row.
class TestMainWindow final : public QObject
{
    Q_OBJECT

private slots:
    // Points standard locations at test directories before any test builds a window, so anything
    // the window reads or writes there stays apart from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The icon must list each of these sizes itself, and at each size the centre pixel must be
    // fully opaque and the top-left pixel fully transparent; at size 16 those are pixels (8, 8)
    // and (0, 0).
    void bellIconAtEverySize()
    {
        const QIcon icon = BellIcon::icon();
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
            // Drawn, not an empty square: the middle is the bell, the corner is clear.
            const QImage image = icon.pixmap(size).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            QVERIFY(qAlpha(image.pixel(size / 2, size / 2)) == 255);
            QVERIFY(qAlpha(image.pixel(0, 0)) == 0);
        }
    }

    // Pins the fixed layout: a 1016 by 678 client area directly under the menu bar, equal minimum
    // and maximum sizes, a minimize button but no maximize button, and the window placed at (0,
    // -1).
    void geometry()
    {
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.objectName(), QStringLiteral("Form1"));
        QCOMPARE(w.windowTitle(), QStringLiteral("新建-Korvale"));
        QCOMPARE(w.centralWidget()->size(), QSize(1016, 678));
        QCOMPARE(w.centralWidget()->y(), w.menuBar()->height());
        QCOMPARE(w.minimumSize(), w.maximumSize());
        // The outer size is the client area plus the menu bar height; with a 20-pixel menu bar,
        // for instance, that is 1016 by 698.
        QCOMPARE(w.size(), QSize(1016, 678 + w.menuBar()->height()));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        // Placement can land only after the window system reacts, so the position is polled for up
        // to Patience instead of being read once.
        QTRY_COMPARE_WITH_TIMEOUT(w.pos(), QPoint(0, -1), Korvale::Test::Patience);

        const QSize fixed = w.size();
        // A resize request must be undone: the window returns to its fixed size and the central
        // widget keeps 1016 by 678.
        w.resize(1200, 900);
        QTRY_COMPARE_WITH_TIMEOUT(w.size(), fixed, Korvale::Test::Patience);
        QCOMPARE(w.centralWidget()->size(), QSize(1016, 678));

        // Both a move and setGeometry are pulled back to (0, -1); setGeometry also asks for a
        // smaller size, which must not stick either.
        w.move(200, 150);
        QTRY_COMPARE_WITH_TIMEOUT(w.pos(), QPoint(0, -1), Korvale::Test::Patience);
        w.setGeometry(QRect(30, 40, 500, 400));
        QTRY_COMPARE_WITH_TIMEOUT(w.geometry().size(), fixed, Korvale::Test::Patience);
        QTRY_COMPARE_WITH_TIMEOUT(w.pos(), QPoint(0, -1), Korvale::Test::Patience);

        // setTitle and title are checked as a pair; before this call windowTitle holds the caption
        // for a new file.
        w.setTitle(QStringLiteral("早读-Korvale"));
        QCOMPARE(w.title(), QStringLiteral("早读-Korvale"));
    }

    // Each row gives a control's object name, its expected caption, its rectangle in twips as x,
    // y, width and height, and whether it is visible once the window is shown; Comboyy and
    // Picture2 start hidden.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("twips");
        QTest::addColumn<bool>("shown");
        auto row = [](const char *name, const QString &caption, QRect twips, bool shown = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << caption << twips << shown;
        };
        row("Command4_0", QStringLiteral("添加铃声"), {120, 120, 915, 495});
        row("Command4_1", QStringLiteral("删除铃声"), {120, 720, 915, 495});
        row("Command4_2", QStringLiteral("保存入组"), {120, 1320, 915, 495});
        row("Command4_3", QStringLiteral("开始运行"), {120, 1920, 915, 495});
        row("WindowsMediaPlayer1", {}, {300, 2520, 555, 495});
        row("Comboyy", {}, {60, 2580, 990, 300}, false);
        row("WebBrowser1", {}, {0, 3180, 1455, 6915});
        row("Command2_3", QStringLiteral("全选"), {1140, 0, 375, 495});
        row("Check1_7", QStringLiteral("星时间"), {1260, 120, 1335, 375});
        row("Command2_1", QStringLiteral("反选"), {1500, 0, 375, 495});
        row("Command2_2", QStringLiteral("升序"), {2450, 0, 375, 495});
        const char *weekdays[] = {"Check1_0", "Check1_1", "Check1_2", "Check1_3",
                                  "Check1_4", "Check1_5", "Check1_6"};
        const QStringList names = {QStringLiteral("星期日"), QStringLiteral("星期一"),
                                   QStringLiteral("星期二"), QStringLiteral("星期三"),
                                   QStringLiteral("星期四"), QStringLiteral("星期五"),
                                   QStringLiteral("星期六")};
        // The seven weekday boxes are 1620 twips apart starting at x 2880, so Check1_6 (w = 6) is
        // expected at 2880 + 9720 = 12600.
        for (int w = 0; w < 7; ++w)
            row(weekdays[w], names.at(w), {2880 + 1620 * w, 120, 1335, 375});
        row("Command1_0", QStringLiteral("全选"), {14160, 0, 495, 495});
        row("Command1_1", QStringLiteral("反选"), {14640, 0, 495, 495});
        row("Picture2", {}, {1200, 480, 2955, 735}, false);
        row("Picture3", {}, {1140, 480, 14115, 9615});
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, twips);
        QFETCH(bool, shown);
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        auto *control = w.findChild<QWidget *>(name);
        QVERIFY(control);
        // The comparison is exact after pxRect turns the twips rectangle into pixels, so any
        // change to a control's placement shows up here.
        QCOMPARE(control->geometry(), pxRect(twips.x(), twips.y(), twips.width(), twips.height()));
        // Visibility is read after show(), so the controls marked hidden read false and the rest
        // read true.
        QCOMPARE(control->isVisible(), shown);
        // Only controls that are QAbstractButton have their caption checked; rows with an empty
        // caption rely on not being buttons.
        if (auto *button = qobject_cast<QAbstractButton *>(control))
            QCOMPARE(button->text(), caption);
        // The seven day boxes must use a 20-pixel font; Check1_7 is left out of this check.
        if (name.startsWith(QLatin1String("Check1_")) && name != QLatin1String("Check1_7"))
            QCOMPARE(control->font().pixelSize(), 20); // 15 points
    }

    // Checks the seven top-level captions in order, then the items of the menus named z and b; the
    // loop over names confirms that every action the other tests trigger by name exists.
    void menus()
    {
        Timetable timetable;
        MainWindow w(timetable);
        QCOMPARE(captions(w.menuBar()->actions()),
                 QStringList({QStringLiteral("铃声组"), QStringLiteral("数据"), QStringLiteral("时间选框"),
                              QStringLiteral("设置"), QStringLiteral("校历"), QStringLiteral("关于"),
                              QStringLiteral("退出")}));
        QCOMPARE(captions(child<QMenu>(w, "z")->actions()),
                 QStringList({QStringLiteral("新建"), QStringLiteral("打开"), QStringLiteral("保存"),
                              QStringLiteral("另存为"), QStringLiteral("删除")}));
        QCOMPARE(captions(child<QMenu>(w, "b")->actions()),
                 QStringList({QStringLiteral("导出"), QStringLiteral("导入"), QString(),
                              QStringLiteral("备份"), QStringLiteral("恢复"), QString(),
                              QStringLiteral("铃声记录"), QStringLiteral("服务器")}));
        // The two empty texts in the b menu must be real separators, at positions 2 and 5, not
        // actions with blank captions.
        QVERIFY(child<QMenu>(w, "b")->actions().at(2)->isSeparator());
        QVERIFY(child<QMenu>(w, "b")->actions().at(5)->isSeparator());
        const char *names[] = {"z1", "z2", "z3", "z4", "z5", "b1", "b2", "b3",
                               "b4", "b5", "b6", "s",  "c",  "g",  "d"};
        for (const char *name : names)
            QVERIFY2(w.findChild<QAction *>(QString::fromLatin1(name)), name);
    }

    // Every command the rest of the program carries out leaves the window as a signal.
    void commandsAreForwarded()
    {
        // One spy per request signal; their order in the list all fixes the position each count
        // takes in counts().
        Timetable timetable;
        MainWindow w(timetable);
        QSignalSpy add(&w, &MainWindow::addRowsRequested);
        QSignalSpy remove(&w, &MainWindow::removeRowsRequested);
        QSignalSpy save(&w, &MainWindow::saveRequested);
        QSignalSpy startStop(&w, &MainWindow::startStopRequested);
        QSignalSpy created(&w, &MainWindow::newRequested);
        QSignalSpy opened(&w, &MainWindow::openRequested);
        QSignalSpy savedAs(&w, &MainWindow::saveAsRequested);
        QSignalSpy deleted(&w, &MainWindow::deleteRequested);
        QSignalSpy settings(&w, &MainWindow::settingsRequested);
        QSignalSpy exported(&w, &MainWindow::exportRequested);
        QSignalSpy imported(&w, &MainWindow::importRequested);
        QSignalSpy backedUp(&w, &MainWindow::backupRequested);
        QSignalSpy restored(&w, &MainWindow::restoreRequested);
        QSignalSpy record(&w, &MainWindow::recordRequested);
        QSignalSpy server(&w, &MainWindow::serverRequested);
        const QList<QSignalSpy *> all = {&add,      &remove,   &save,     &startStop, &created,
                                         &opened,   &savedAs,  &deleted,  &settings,  &exported,
                                         &imported, &backedUp, &restored, &record,    &server};
        // Takes a snapshot of each spy's count in the order of all, narrowed to int so it compares
        // with QList<int>.
        auto counts = [&all] {
            QList<int> n;
            for (const QSignalSpy *spy : all)
                n.append(static_cast<int>(spy->count()));
            return n;
        };

        // The four buttons map one to one onto add, remove, save and start-stop, which is why only
        // the first four counts read 1.
        child<QAbstractButton>(w, "Command4_0")->click();
        child<QAbstractButton>(w, "Command4_1")->click();
        child<QAbstractButton>(w, "Command4_2")->click();
        child<QAbstractButton>(w, "Command4_3")->click();
        QCOMPARE(counts(), QList<int>({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        // These twelve actions bring every remaining spy to 1, and save to 2: one of them also
        // emits saveRequested, as the expected list shows.
        for (const char *name : {"z1", "z2", "z3", "z4", "z5", "c", "b1", "b2", "b3", "b4", "b5", "b6"})
            action(w, name)->trigger();
        QCOMPARE(counts(), QList<int>({1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
        // The window only forwards requests: with nothing connected to carry them out, the grid
        // stays empty and the title keeps its caption for a new file.
        QCOMPARE(w.grid().rowCount(), 0);
        QCOMPARE(w.windowTitle(), QStringLiteral("新建-Korvale"));
    }

    // The run button's caption must follow both setRunningCaption and the timetable's own running
    // state, so the window has to react to the timetable it was built with.
    void runningCaptionAndSpeaker()
    {
        Timetable timetable;
        MainWindow w(timetable);
        auto *run = child<QAbstractButton>(w, "Command4_3");
        w.setRunningCaption(true);
        QCOMPARE(run->text(), QStringLiteral("停止运行"));
        w.setRunningCaption(false);
        QCOMPARE(run->text(), QStringLiteral("开始运行"));
        timetable.setRunning(true);
        QCOMPARE(run->text(), QStringLiteral("停止运行"));
        timetable.setRunning(false);
        QCOMPARE(run->text(), QStringLiteral("开始运行"));

        // setPlaying sets the speaker indicator's playing state in both directions.
        w.setPlaying(true);
        QVERIFY(w.speaker()->isPlaying());
        w.setPlaying(false);
        QVERIFY(!w.speaker()->isPlaying());
    }

    // Action s shows and hides Picture2 and marks its own caption with a trailing √ while the
    // panel is shown.
    void intervalMenuTogglesPanel()
    {
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        QAction *s = action(w, "s");
        auto *panel = child(w, "Picture2");
        QVERIFY(!panel->isVisible());
        s->trigger();
        QCOMPARE(s->text(), QStringLiteral("时间选框√"));
        QVERIFY(panel->isVisible());
        // The panel lies over the grid, which would otherwise hide it.
        QWidget *top = panel->parentWidget()->childAt(panel->geometry().center());
        // childAt returns the topmost widget under the panel's centre, which may be a widget
        // inside the panel, hence the isAncestorOf alternative.
        QVERIFY(top == panel || panel->isAncestorOf(top));
        s->trigger();
        QCOMPARE(s->text(), QStringLiteral("时间选框"));
        QVERIFY(!panel->isVisible());
    }

    // The drift itself is the model's (tst_bellgrid); here the buttons reach it and the
    // caption shows it.
    void rowToggleCaptionDriftsAfterInvert()
    {
        Timetable timetable;
        MainWindow w(timetable);
        w.grid().appendRows(3);
        auto *toggle = child<QAbstractButton>(w, "Command2_3");
        auto *invert = child<QAbstractButton>(w, "Command2_1");
        // With three rows, the toggle checks them all and its caption turns to 全清.
        toggle->click();
        QCOMPARE(toggle->text(), QStringLiteral("全清"));
        QCOMPARE(checkedRows(w.grid()), QList<int>({1, 2, 3}));
        // Invert clears all three rows, yet the toggle caption stays 全清: it is not worked out
        // again from the rows after an invert.
        invert->click();
        QCOMPARE(checkedRows(w.grid()), QList<int>());
        QCOMPARE(toggle->text(), QStringLiteral("全清"));
    }

    void weekdayBoxesFollowTheGrid()
    {
        Timetable timetable;
        MainWindow w(timetable);
        auto *toggle = child<QAbstractButton>(w, "Command1_0");
        auto *invert = child<QAbstractButton>(w, "Command1_1");
        // Reads Check1_0 to Check1_7 in order: the seven weekday boxes, then the star-time box
        // last at index 7.
        auto boxes = [&w] {
            QList<bool> states;
            for (int i = 0; i <= 7; ++i)
                states.append(
                    child<QCheckBox>(w, qPrintable(QStringLiteral("Check1_%1").arg(i)))->isChecked());
            return states;
        };
        // The toggle checks the seven weekdays but leaves the star-time box unchecked.
        toggle->click();
        QCOMPARE(toggle->text(), QStringLiteral("全清"));
        QCOMPARE(boxes(), QList<bool>({true, true, true, true, true, true, true, false}));
        // Invert clears the seven weekdays and leaves the star-time box unchecked; as with rows,
        // the toggle caption stays 全清.
        invert->click();
        QCOMPARE(boxes(), QList<bool>(8, false));
        QCOMPARE(toggle->text(), QStringLiteral("全清"));

        // A click on a box reaches the grid's weekday state, with Check1_7 mapping to
        // BellGrid::StarTimeBox, and a change made in the grid unchecks the box, so the binding
        // works both ways.
        child<QCheckBox>(w, "Check1_3")->click();
        QVERIFY(w.grid().isWeekdayChecked(3));
        child<QCheckBox>(w, "Check1_7")->click();
        QVERIFY(w.grid().isWeekdayChecked(BellGrid::StarTimeBox));
        w.grid().setWeekdayChecked(3, false);
        QVERIFY(!child<QCheckBox>(w, "Check1_3")->isChecked());

        // The toggle reads 全清, so this click clears: all seven weekdays end off, the caption goes
        // back to 全选, and the star-time box set by hand stays checked.
        toggle->click();
        QCOMPARE(toggle->text(), QStringLiteral("全选"));
        QCOMPARE(boxes(), QList<bool>({false, false, false, false, false, false, false, true}));
    }

    void sortButtonSortsRows()
    {
        Timetable timetable;
        MainWindow w(timetable);
        BellGrid &grid = w.grid();
        // Hours are set out of order, 09, 07 and 08; the 升序 button must put the rows in ascending
        // order of hour text.
        grid.appendRows(3);
        grid.setHourText(0, QStringLiteral("09"));
        grid.setHourText(1, QStringLiteral("07"));
        grid.setHourText(2, QStringLiteral("08"));
        child<QAbstractButton>(w, "Command2_2")->click();
        QCOMPARE(grid.row(0).hour, QStringLiteral("07"));
        QCOMPARE(grid.row(1).hour, QStringLiteral("08"));
        QCOMPARE(grid.row(2).hour, QStringLiteral("09"));
    }

    // For interval n the start list offers 1 to n + 1: interval 0 gives only 1, interval 4 gives
    // five starts and interval 9 gives ten.
    void intervalAndStartLists_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QStringList>("starts");
        QTest::newRow("0") << 0 << QStringList({QStringLiteral("1")});
        QTest::newRow("4") << 4
                           << QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                           QStringLiteral("4"), QStringLiteral("5")});
        QStringList ten;
        for (int i = 1; i <= 10; ++i)
            ten.append(QString::number(i));
        QTest::newRow("9") << 9 << ten;
    }

    void intervalAndStartLists()
    {
        QFETCH(int, interval);
        QFETCH(QStringList, starts);
        Timetable timetable;
        MainWindow w(timetable);
        auto *intervalBox = child<QComboBox>(w, "Combo1");
        auto *startBox = child<QComboBox>(w, "Combo2");
        QCOMPARE(intervalBox->count(), 0);
        // The interval list stays empty until setUpIntervalList fills it with 0 to 9; the start
        // list stays empty until an interval is chosen.
        w.setUpIntervalList();
        QCOMPARE(intervalBox->count(), 10);
        QCOMPARE(intervalBox->itemText(0), QStringLiteral("0"));
        QCOMPARE(intervalBox->itemText(9), QStringLiteral("9"));
        QCOMPARE(startBox->count(), 0);
        QVERIFY(!intervalBox->isEditable() && !startBox->isEditable());

        // With four rows and row 3 checked, choosing an interval fills the start list but selects
        // no start and leaves the checked rows alone. The list length follows the interval, not
        // the row count: interval 9 still offers ten starts.
        w.grid().appendRows(4);
        w.grid().setRowChecked(2, true);
        intervalBox->setCurrentIndex(interval);
        QStringList items;
        for (int i = 0; i < startBox->count(); ++i)
            items.append(startBox->itemText(i));
        QCOMPARE(items, starts);
        QCOMPARE(startBox->currentIndex(), -1);
        QCOMPARE(checkedRows(w.grid()), QList<int>({3}));
    }

    // The cases are the model's (tst_bellgrid); one row shows the lists reach it.
    void intervalSelection_data()
    {
        // Ten rows, interval 2, starting at row 3 checks rows 3, 6 and 9: each pick skips two
        // rows, a step of interval + 1.
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("checked");
        QTest::newRow("10 rows, 2, from 3") << 10 << 2 << 3 << QList<int>({3, 6, 9});
    }

    void intervalSelection()
    {
        QFETCH(int, rows);
        QFETCH(int, interval);
        QFETCH(int, start);
        QFETCH(QList<int>, checked);
        Timetable timetable;
        MainWindow w(timetable);
        w.setUpIntervalList();
        w.grid().appendRows(rows);
        if (rows > 1)
            w.grid().setRowChecked(1, true); // cleared by the selection unless picked
        auto *toggle = child<QAbstractButton>(w, "Command2_3");
        child<QComboBox>(w, "Combo1")->setCurrentIndex(interval);
        // The start box is indexed from zero, so start 3 is index 2.
        child<QComboBox>(w, "Combo2")->setCurrentIndex(start - 1);
        QCOMPARE(checkedRows(w.grid()), checked);
        // After a selection the row toggle reads 全选.
        QCOMPARE(toggle->text(), QStringLiteral("全选"));
    }

    // Each row pairs a control of the about dialog with the text it should show; Label1_5 and
    // Label1_6 both show AboutDialog::homePage().
    void aboutDialog_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Frame1") << QStringLiteral("Frame1") << QStringLiteral("作者");
        QTest::newRow("Frame2") << QStringLiteral("Frame2") << QStringLiteral("软件");
        QTest::newRow("Label1_0") << QStringLiteral("Label1_0") << QStringLiteral("姓名：Korvale 开发组");
        QTest::newRow("Label1_1") << QStringLiteral("Label1_1") << QStringLiteral("单位：Korvale 开源项目");
        QTest::newRow("Label1_2") << QStringLiteral("Label1_2") << QStringLiteral("主页：");
        QTest::newRow("Label1_6") << QStringLiteral("Label1_6") << AboutDialog::homePage();
        QTest::newRow("Label1_4") << QStringLiteral("Label1_4") << QStringLiteral("版本：1.00");
        QTest::newRow("Label1_3") << QStringLiteral("Label1_3") << QStringLiteral("更新：");
        QTest::newRow("Label1_5") << QStringLiteral("Label1_5") << AboutDialog::homePage();
        QTest::newRow("Label1_7") << QStringLiteral("Label1_7")
                                  << QStringLiteral("环境：Debian 12 下测试通过");
        QTest::newRow("Command1") << QStringLiteral("Command1") << QStringLiteral("关闭");
    }

    void aboutDialog()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        Timetable timetable;
        MainWindow w(timetable);
        action(w, "g")->trigger();
        // aboutDialog() returns the dialog that action g opened; the window is not shown, since
        // only texts and sizes are checked.
        AboutDialog *about = w.aboutDialog();
        QVERIFY(about);
        QCOMPARE(about->objectName(), QStringLiteral("Form8"));
        QCOMPARE(about->windowTitle(), QStringLiteral("关于"));
        QVERIFY(!about->isModal());
        auto *control = about->findChild<QWidget *>(name);
        QVERIFY(control);
        // Labels and buttons show their text; any other control, such as the two frames, is read
        // through its title property.
        QString shown;
        if (auto *label = qobject_cast<QLabel *>(control))
            shown = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(control))
            shown = button->text();
        else
            shown = control->property("title").toString();
        QCOMPARE(shown, text);
        // Only the two home-page labels are required to be underlined.
        if (name == QLatin1String("Label1_5") || name == QLatin1String("Label1_6"))
            QVERIFY(control->font().underline());
        // No text is cut by the frame of its label.
        if (auto *label = qobject_cast<QLabel *>(control)) {
            // Height must reach the font's line height and width the text's advance less two
            // pixels, so a label cut short by its fixed size fails.
            QVERIFY(label->height() >= label->fontMetrics().height());
            QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text) - 2);
        }
    }

    void dialogOpensOnce()
    {
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        action(w, "g")->trigger();
        QPointer<AboutDialog> first = w.aboutDialog();
        QVERIFY(first && first->isVisible());
        // A second trigger of g must return the same dialog instead of opening another: the window
        // keeps exactly one AboutDialog child.
        action(w, "g")->trigger();
        QCOMPARE(w.aboutDialog(), first.data());
        QCOMPARE(w.findChildren<AboutDialog *>().size(), 1);
        // The main window stays usable beside it.
        QVERIFY(!first->isModal());

        // The close button must delete the dialog, not just hide it: the QPointer goes null, and a
        // later g builds a new one, still only one child.
        child<QAbstractButton>(*first, "Command1")->click();
        // Deletion may be deferred to the event loop, so the null pointer is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), Korvale::Test::Patience);
        action(w, "g")->trigger();
        QVERIFY(w.aboutDialog());
        QCOMPARE(w.findChildren<AboutDialog *>().size(), 1);
    }

    // Closing through the frame runs the unload sequence (the program closes its dialogs
    // and the wheel handling on closing) and the program ends.
    void closeRunsUnloadSequence()
    {
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        // closing must be emitted exactly once when the frame's close runs its unload sequence,
        // and the loop then ends with 0, not the watchdog's 99.
        QSignalSpy closing(&w, &MainWindow::closing);
        QCOMPARE(runUntilExit(&w, [&w] { w.close(); }), 0);
        QCOMPARE(closing.count(), 1);
    }

    // "退出" ends at once: no unload sequence, even with a dialog open and the bells running.
    void clockMarkTellsWhyTheBellsMayBeOff()
    {
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        ClockSign *sign = w.clockSign();
        // The clock sign starts hidden while neither an offset nor a reason has been set.
        QVERIFY(!sign->isVisibleTo(&w));

        // Without a server: the system clock is not synchronised.
        const QString unsynchronised = u"本机时钟未与网络时间同步，铃声可能不准：网络校时未开启。"_qs;
        // A non-empty unsynchronised reason alone is enough to show the sign, with the reason as
        // its tool tip.
        sign->setUnsynchronised(unsynchronised);
        QVERIFY(sign->isVisibleTo(&w));
        QCOMPARE(sign->toolTip(), unsynchronised);
        // Both reasons at once are both told.
        sign->setOffset(-1800);
        // An offset of -1800 ms reads as 1.8 seconds with the local clock ahead, and that line
        // comes before the unsynchronised reason.
        QCOMPARE(sign->toolTip(), u"本机时钟与服务器相差 1.8 秒（本机快）\n"_qs + unsynchronised);
        // Clearing the reason keeps the sign shown for the offset alone.
        sign->setUnsynchronised({});
        QVERIFY(sign->isVisibleTo(&w));
        QCOMPARE(sign->toolTip(), u"本机时钟与服务器相差 1.8 秒（本机快）"_qs);
        // An offset of 900 ms with no reason set hides the sign again, so an offset that small is
        // not counted as a reason.
        sign->setOffset(900);
        QVERIFY(!sign->isVisibleTo(&w));
    }

    // Lengths from 2 to 200 characters, used for both the calendar group name and the clock's
    // reason.
    void menusStayInSightWhateverTheSignsSay_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("short") << 2;
        QTest::newRow("40 characters") << 40;
        QTest::newRow("200 characters") << 200;
    }

    void menusStayInSightWhateverTheSignsSay()
    {
        QFETCH(int, length);
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QMenuBar *bar = w.menuBar();

        DayPlan plan = DayPlan::ordinary(QDate(2026, 12, 14));
        // The group name is length copies of one character, so the calendar sign's text grows with
        // the row.
        plan.group = QString(length, u'冬');
        plan.groupBy = 1;
        w.calendarSign()->setPlan(plan);
        const QString reason = u"本机时钟未与网络时间同步："_qs + QString(length, u'慢');
        w.clockSign()->setUnsynchronised(reason);
        QVERIFY(w.clockSign()->isVisibleTo(&w));

        // Both captions of the interval menu, the longer one last.
        for (int round = 0; round < 2; ++round) {
            if (round == 1)
                w.toggleIntervalPanel();
            // The corner lays itself out again after the change, so the test waits until the
            // calendar sign ends inside the corner's width.
            QTRY_VERIFY_WITH_TIMEOUT(w.calendarSign()->geometry().right() < w.menuCorner()->width(),
                                     Korvale::Test::Patience);
            const QRect corner = w.menuCorner()->geometry();
            // Every top-level menu must have a non-empty place lying wholly inside the bar and
            // clear of the corner.
            for (QAction *a : bar->actions()) {
                const QRect g = bar->actionGeometry(a);
                QVERIFY2(!g.isEmpty() && bar->rect().contains(g) && !g.intersects(corner),
                         qPrintable(a->text()));
            }
            // qt_menubar_ext_button is the menu bar's overflow button; it must be absent or
            // hidden, so no menu has been pushed out of sight.
            const auto *overflow = bar->findChild<QToolButton *>(u"qt_menubar_ext_button"_qs);
            QVERIFY(!overflow || !overflow->isVisible());
            // The corner takes the room there is; it never widens the window.
            QCOMPARE(w.width(), w.centralWidget()->width());
        }

        // The clock's mark comes first; the calendar's sign takes what is left and, cut
        // short, ends in an ellipsis with the whole text in its tool tip.
        QCOMPARE(w.clockSign()->shownText(), u"时钟"_qs);
        QCOMPARE(w.clockSign()->toolTip(), reason);
        CalendarSign *sign = w.calendarSign();
        // The sign keeps the full plan.describe() text as its text and tool tip; only shownText is
        // shortened.
        QCOMPARE(sign->text(), plan.describe());
        QCOMPARE(sign->toolTip(), plan.describe());
        // However long the text, the sign's width must stay within
        // MainWindow::CalendarSignBudgetPx.
        QVERIFY(sign->width() <= MainWindow::CalendarSignBudgetPx);
        // At 200 characters the shown text must be cut and end in an ellipsis; at 2 it must appear
        // whole; at 40 only the layout is checked.
        if (length == 200) {
            QTRY_VERIFY2(sign->shownText().endsWith(u'…'), qPrintable(sign->shownText()));
            QVERIFY(sign->shownText().size() < plan.describe().size());
        } else if (length == 2) {
            QTRY_COMPARE_WITH_TIMEOUT(sign->shownText(), plan.describe(), Korvale::Test::Patience);
        }
    }

    void lowerPriorityGivesWayFirst()
    {
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Two more signs, as later ones are added: their budgets together exceed the room.
        auto *server = new SignLabel;
        server->setSign(u"●"_qs, Qt::darkGreen, u"服务器："_qs + QString(100, u'连'));
        // Both new signs ask for 400 pixels; the test expects next, added with 10, to give way
        // before server, added with 25.
        w.menuCorner()->addSign(server, 400, 25);
        auto *next = new SignLabel;
        next->setSign(u"●"_qs, Qt::blue, u"下一铃："_qs + QString(100, u'铃'));
        w.menuCorner()->addSign(next, 400, 10);
        DayPlan plan = DayPlan::ordinary(QDate(2026, 12, 14));
        plan.group = QString(100, u'冬');
        plan.groupBy = 1;
        w.calendarSign()->setPlan(plan);

        // room() is the width the corner can hand out, and the three sign widths must add up to no
        // more than it.
        const int room = w.menuCorner()->room();
        // The next bell gives way first, then the calendar; the server's sign keeps its budget
        // while the others are narrowed.
        QTRY_VERIFY2(next->width() <= next->minimumSizeHint().width() && server->width() == 400,
                     qPrintable(u"%1 %2 %3 of %4"_qs.arg(server->width())
                                    .arg(w.calendarSign()->width())
                                    .arg(next->width())
                                    .arg(room)));
        // The calendar is narrowed below its own budget while server keeps its full 400.
        QVERIFY(w.calendarSign()->width() < MainWindow::CalendarSignBudgetPx);
        QVERIFY(server->width() + w.calendarSign()->width() + next->width() <= room);
        // In the order added, against the right end, none over another.
        QVERIFY(w.calendarSign()->geometry().right() < server->x());
        // next may be squeezed to zero width, in which case its position is not checked.
        QVERIFY(next->width() == 0 || server->geometry().right() < next->x());
    }

    void exitEndsAtOnce()
    {
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        // The running caption is set and a dialog opened to show that neither holds the exit back.
        w.setRunningCaption(true);
        action(w, "g")->trigger();
        QPointer<AboutDialog> about = w.aboutDialog();
        QSignalSpy closing(&w, &MainWindow::closing);
        // Action d ends the loop with 0 without emitting closing, and the about dialog opened
        // earlier is still alive and visible when exec returns.
        QCOMPARE(runUntilExit(&w, [&w] { action(w, "d")->trigger(); }), 0);
        QCOMPARE(closing.count(), 0);
        QVERIFY(about && about->isVisible());
    }

    void destroyedWithOpenDialogs()
    {
        Timetable timetable;
        auto w = std::make_unique<MainWindow>(timetable);
        w->grid().appendRows(2);
        w->show();
        action(*w, "g")->trigger();
        QPointer<AboutDialog> about = w->aboutDialog();
        // Destroying the window also destroys its open about dialog, so the QPointer reads null;
        // rows in the grid do not get in the way of teardown.
        w.reset();
        QVERIFY(about.isNull());
    }
};

// QTEST_MAIN creates the application object these widget tests need and runs every private slot of
// TestMainWindow.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
