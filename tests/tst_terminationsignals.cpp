/*
 * Checks that raising SIGTERM, SIGHUP or SIGINT in the process reaches a live TerminationSignals
 * object as exactly one terminationRequested emission, one signal per data row, and does not end
 * the process.
 */
#include "app/terminationsignals.h"

#include <QSignalSpy>
#include <QTest>
#include <csignal>

using namespace Korvale;

class TestTerminationSignals final : public QObject
{
    Q_OBJECT

private slots:
    void signalAsksToEnd_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM, a shutdown") << int(SIGTERM);
        QTest::newRow("SIGHUP, a logout") << int(SIGHUP);
        QTest::newRow("SIGINT, Ctrl+C") << int(SIGINT);
    }

    void signalAsksToEnd()
    {
        QFETCH(int, signal);
        TerminationSignals termination;
        QSignalSpy requested(&termination, &TerminationSignals::terminationRequested);
        // Without the handler this would end the test process.
        QVERIFY(::raise(signal) == 0);
        // wait runs the event loop for up to ten seconds, so an emission that comes only after
        // raise has returned is still counted.
        QVERIFY(requested.wait(10000));
        QCOMPARE(requested.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
