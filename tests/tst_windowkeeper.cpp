#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "grid/timetable.h"
#include "patience.h"
#include "widgets/windowkeeper.h"

#include <QMoveEvent>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

using namespace Korvale;

namespace {

// A window manager that answers the first moves to the home place by putting the window
// somewhere else (as one that places a window by its client area, or reports a stale
// position), and honours the moves after that.
class UnrulyWindowManager final : public QObject
{
public:
    UnrulyWindowManager(QWidget *window, QPoint home, QPoint instead, int refusals)
        : QObject(window), m_window(window), m_home(home), m_instead(instead), m_refusals(refusals)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Move && m_refusals > 0 &&
            static_cast<QMoveEvent *>(event)->pos() == m_home) {
            --m_refusals;
            m_window->windowHandle()->setFramePosition(m_instead);
            return true;
        }
        return false;
    }

private:
    QWidget *m_window;
    QPoint m_home;
    QPoint m_instead;
    int m_refusals;
};

// Swallows every move of the window: a window manager that frames a window where it
// stands tells the widget nothing.
class MoveSilencer final : public QObject
{
public:
    explicit MoveSilencer(QWidget *window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Move; }
};

} // namespace

class TestWindowKeeper final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void mainWindowReturnsHomeAfterAWrongAnswer_data()
    {
        QTest::addColumn<QPoint>("instead");
        QTest::addColumn<int>("refusals");
        QTest::newRow("placed by its client area") << QPoint(-1, -21) << 1;
        QTest::newRow("two stale answers") << QPoint(-1, -21) << 2;
        QTest::newRow("answered far away") << QPoint(300, 200) << 1;
    }

    void mainWindowReturnsHomeAfterAWrongAnswer()
    {
        QFETCH(QPoint, instead);
        QFETCH(int, refusals);
        Timetable timetable;
        MainWindow w(timetable);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QPoint home(0, -1);
        QTRY_COMPARE_WITH_TIMEOUT(w.frameGeometry().topLeft(), home, Korvale::Test::Patience);

        // The operator drags the window away; the window manager gets it wrong on the way back.
        new UnrulyWindowManager(&w, home, instead, refusals);
        w.windowHandle()->setFramePosition(QPoint(200, 150));
        QTRY_COMPARE_WITH_TIMEOUT(w.frameGeometry().topLeft(), home, Korvale::Test::Patience);
        QTest::qWait(400);
        QCOMPARE(w.frameGeometry().topLeft(), home);
    }

    // A window manager that starts long after the window was shown frames it with its title
    // bar above the screen, and the widget hears of no move: the window still goes back.
    void windowFramedLateGoesBack()
    {
        QWidget w;
        w.setFixedSize(200, 100);
        new WindowKeeper(&w, QPoint(0, 0));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE_WITH_TIMEOUT(w.windowHandle()->framePosition(), QPoint(0, 0), Korvale::Test::Patience);
        // Past the first seconds, when the keeper only looked after a show or a move.
        QTest::qWait(WindowKeeper::settleSpanMs() + 500);
        new MoveSilencer(&w);
        w.windowHandle()->setFramePosition(QPoint(-1, -21));
        QCOMPARE(w.windowHandle()->framePosition(), QPoint(-1, -21));
        QTRY_COMPARE_WITH_TIMEOUT(w.windowHandle()->framePosition(), QPoint(0, 0), WindowKeeper::WatchMs * 5);
    }

    void dialogTakesItsFixedSizeBack()
    {
        auto *dialog = new AboutDialog;
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QSize fixed = dialog->size();
        // A window manager that ignores the size hints resizes the window itself.
        dialog->windowHandle()->resize(500, 400);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->windowHandle()->size(), fixed, Korvale::Test::Patience);
        QCOMPARE(dialog->size(), fixed);
        dialog->close();
    }

    void givesUpOnAWindowManagerThatNeverHonours()
    {
        QWidget w;
        w.setFixedSize(200, 100);
        new WindowKeeper(&w, QPoint(0, 0));
        new UnrulyWindowManager(&w, QPoint(0, 0), QPoint(40, 40), 1000);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.windowHandle()->setFramePosition(QPoint(10, 10));
        QTest::qWait(2000);
        // Still running, not fighting: the last answer stands.
        QCOMPARE(w.frameGeometry().topLeft(), QPoint(40, 40));
    }
};

QTEST_MAIN(TestWindowKeeper)
#include "tst_windowkeeper.moc"
