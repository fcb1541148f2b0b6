#include "app/program.h"
#include "engine/bellengine.h"
#include "fakeclock.h"
#include "notifysocket.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace Korvale;
using Korvale::Test::NotifySocket;

// The program as the user service starts it: it says when it is up, and while the bells
// run their checks are what keeps systemd's watchdog from ending it.
class TestServiceWatch final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void readyAtStartAndFedByTheBellChecks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray socket = QFile::encodeName(dir.filePath(u"notify"_qs));
        NotifySocket manager(socket);
        QVERIFY(manager.isBound());
        qputenv("NOTIFY_SOCKET", socket);
        // Ten minutes: within the test only the checks feed it.
        qputenv("WATCHDOG_USEC", "600000000");
        qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));

        auto fake = std::make_unique<FakeClock>(QDateTime(QDate(2026, 12, 14), QTime(7, 0)));
        FakeClock *clock = fake.get();
        Program program(DataLocation(dir.path(), QString()), std::move(fake));
        program.start();
        QTRY_VERIFY_WITH_TIMEOUT(manager.received().contains("READY=1"), 30000);
        manager.clear();

        // Stopped bells check nothing.
        clock->advance(3000);
        QCOMPARE(manager.received(), QList<QByteArray>{});

        program.engine().start();
        clock->advance(3000);
        // One check a second, just after each whole second.
        QTRY_COMPARE_WITH_TIMEOUT(manager.received(), (QList<QByteArray>{"WATCHDOG=1", "WATCHDOG=1"}), 30000);

        program.engine().stop();
        manager.clear();
        clock->advance(3000);
        QCOMPARE(manager.received(), QList<QByteArray>{});
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
        qunsetenv("WATCHDOG_PID");
    }
};

QTEST_MAIN(TestServiceWatch)
#include "tst_servicewatch.moc"
