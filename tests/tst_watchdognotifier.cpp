/*
 * Tests WatchdogNotifier against a NotifySocket that stands in as the service manager. The
 * notifier reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID when it is constructed, then sends
 * READY=1 and WATCHDOG=1 datagrams. When it is not fed by checks, its own timer feeds the
 * watchdog. When fed by checks, only feed() sends, and a starved notifier sends no feed at all.
 * BellWatch, driven by a FakeClock, reports a stall of the bells' thread once after StallMs
 * without a tick, and reports its end on the next tick. init and cleanup clear the three variables
 * so that each test sets only its own.
 */
#include "engine/bellwatch.h"
#include "engine/watchdognotifier.h"
#include "fakeclock.h"
#include "notifysocket.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace Korvale;
using Korvale::Test::NotifySocket;

class TestWatchdogNotifier final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readyAndFedWhileTheBellsRun_data();
    void readyAndFedWhileTheBellsRun();
    void aTimerFeedsWhileTheBellsAreStopped();
    void silentWhenNotStartedAsAService();
    void watchdogMeantForAnotherProcess();
    void starvedWhileTheBellsStandStill();
    void bellWatchSeesAStallAndItsEnd();
    void bellWatchForgivesAPauseOfTheWholeProgram();

private:
    QTemporaryDir m_dir;
};

void TestWatchdogNotifier::init()
{
    QVERIFY(m_dir.isValid());
    // The notifier reads these variables at construction, so each test must set them before it
    // builds one.
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
}

void TestWatchdogNotifier::cleanup()
{
    init();
}

void TestWatchdogNotifier::readyAndFedWhileTheBellsRun_data()
{
    QTest::addColumn<bool>("abstract");
    QTest::newRow("socket file") << false;
    QTest::newRow("abstract socket") << true;
}

void TestWatchdogNotifier::readyAndFedWhileTheBellsRun()
{
    QFETCH(bool, abstract);
    // An abstract socket name starts with '@'; the process id keeps concurrent test runs apart.
    const QByteArray name = abstract ? "@korvale-test-" + QByteArray::number(::getpid())
                                     : QFile::encodeName(m_dir.filePath(u"notify"_qs));
    NotifySocket manager(name);
    QVERIFY(manager.isBound());
    qputenv("NOTIFY_SOCKET", name);
    // A long interval: only the checks may feed it within the test.
    qputenv("WATCHDOG_USEC", "600000000");
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));

    WatchdogNotifier notifier;
    QVERIFY(notifier.isActive());
    QCOMPARE(notifier.watchdogIntervalMs(), 600000);
    notifier.setFedByChecks(true);
    notifier.ready();
    // Only READY=1 has arrived, which shows that no feed went out before it.
    QTRY_COMPARE_WITH_TIMEOUT(manager.received(), QList<QByteArray>{"READY=1"}, 30000);
    manager.clear();
    for (int check = 0; check < 3; ++check)
        notifier.feed();
    QTRY_COMPARE_WITH_TIMEOUT(manager.received().size(), 3, 30000);
    QCOMPARE(manager.received(), (QList<QByteArray>{"WATCHDOG=1", "WATCHDOG=1", "WATCHDOG=1"}));
}

void TestWatchdogNotifier::aTimerFeedsWhileTheBellsAreStopped()
{
    const QByteArray name = QFile::encodeName(m_dir.filePath(u"notify"_qs));
    NotifySocket manager(name);
    QVERIFY(manager.isBound());
    qputenv("NOTIFY_SOCKET", name);
    // 300000 µs gives 300 ms, so the notifier's own timer sends several feeds within a second.
    qputenv("WATCHDOG_USEC", "300000");

    WatchdogNotifier notifier;
    QCOMPARE(notifier.watchdogIntervalMs(), 300);
    // Stopped bells check nothing; the program is still alive and says so.
    QTRY_VERIFY_WITH_TIMEOUT(manager.received().size() >= 2, 30000);
    QVERIFY(manager.received().contains("WATCHDOG=1"));
    // Running, a program whose checks stop is left to the watchdog.
    notifier.setFedByChecks(true);
    manager.clear();
    // One second is over three intervals of 300 ms; no datagram shows that the timer stops while
    // the checks feed the watchdog.
    QTest::qWait(1000);
    QCOMPARE(manager.received(), QList<QByteArray>{});
    notifier.setFedByChecks(false);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.received().isEmpty(), 30000);
}

void TestWatchdogNotifier::silentWhenNotStartedAsAService()
{
    WatchdogNotifier notifier;
    QVERIFY(!notifier.isActive());
    QCOMPARE(notifier.watchdogIntervalMs(), 0);
    notifier.ready();
    notifier.feed();
    notifier.setFedByChecks(false);
}

void TestWatchdogNotifier::watchdogMeantForAnotherProcess()
{
    const QByteArray name = QFile::encodeName(m_dir.filePath(u"notify"_qs));
    NotifySocket manager(name);
    qputenv("NOTIFY_SOCKET", name);
    qputenv("WATCHDOG_USEC", "300000");
    // A watchdog meant for another process id gives an interval of 0, and feed sends nothing;
    // READY=1 still goes to the socket.
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid() + 1));
    WatchdogNotifier notifier;
    QCOMPARE(notifier.watchdogIntervalMs(), 0);
    notifier.feed();
    notifier.ready();
    QTRY_COMPARE_WITH_TIMEOUT(manager.received(), QList<QByteArray>{"READY=1"}, 30000);
}

// A watch that saw the bells' thread stand still starves the watchdog: the service manager
// ends the program and starts it again.
void TestWatchdogNotifier::starvedWhileTheBellsStandStill()
{
    const QByteArray name = QFile::encodeName(m_dir.filePath(u"notify"_qs));
    NotifySocket manager(name);
    QVERIFY(manager.isBound());
    qputenv("NOTIFY_SOCKET", name);
    qputenv("WATCHDOG_USEC", "600000000");
    WatchdogNotifier notifier;
    notifier.setFedByChecks(true);
    // While starved, feed sends nothing even though the checks are the ones feeding.
    notifier.setStarved(true);
    notifier.feed();
    notifier.feed();
    notifier.ready();
    // Datagrams arrive in order: had a feed gone out, it would come before READY=1.
    QTRY_COMPARE_WITH_TIMEOUT(manager.received(), QList<QByteArray>{"READY=1"}, 30000);
    notifier.setStarved(false);
    notifier.feed();
    QTRY_COMPARE_WITH_TIMEOUT(manager.received(), (QList<QByteArray>{"READY=1", "WATCHDOG=1"}), 30000);
}

void TestWatchdogNotifier::bellWatchSeesAStallAndItsEnd()
{
    FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(8, 0)));
    BellWatch watch(clock);
    QSignalSpy stalled(&watch, &BellWatch::stalled);
    QSignalSpy resumed(&watch, &BellWatch::resumed);
    // Ticking every second: nothing to say.
    for (int second = 0; second < 30; ++second) {
        clock.advance(1000);
        watch.tick();
        watch.look();
    }
    QCOMPARE(stalled.count(), 0);
    // The thread stands still; the watch goes on looking every second.
    for (int second = 1; second < BellWatch::StallMs / 1000; ++second) {
        clock.advance(1000);
        watch.look();
    }
    QCOMPARE(stalled.count(), 0);
    clock.advance(1000);
    watch.look();
    QCOMPARE(stalled.count(), 1);
    QCOMPARE(stalled.at(0).at(0).toLongLong(), BellWatch::StallMs);
    QVERIFY(watch.isStalled());
    // Said once, however long it lasts.
    for (int second = 0; second < 20; ++second) {
        clock.advance(1000);
        watch.look();
    }
    QCOMPARE(stalled.count(), 1);
    QCOMPARE(resumed.count(), 0);
    watch.tick();
    watch.look();
    QCOMPARE(resumed.count(), 1);
    // The stall lasted StallMs plus the 20 s of looks that followed it.
    QCOMPARE(resumed.at(0).at(0).toLongLong(), BellWatch::StallMs + 20000);
    QVERIFY(!watch.isStalled());
}

// Stopped or asleep, the watch's own looks stop too: that is no stall of the bells' thread.
void TestWatchdogNotifier::bellWatchForgivesAPauseOfTheWholeProgram()
{
    FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(8, 0)));
    BellWatch watch(clock);
    QSignalSpy stalled(&watch, &BellWatch::stalled);
    clock.advance(1000);
    watch.tick();
    watch.look();
    // A 45 s gap in which neither ticks nor looks happened raises no stall, and neither does the
    // tick after it.
    clock.freeze(45000);
    watch.look();
    QCOMPARE(stalled.count(), 0);
    clock.advance(1000);
    watch.tick();
    watch.look();
    QCOMPARE(stalled.count(), 0);
}

QTEST_GUILESS_MAIN(TestWatchdogNotifier)
#include "tst_watchdognotifier.moc"
