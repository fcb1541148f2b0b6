/*
 * Tests ClockSyncWatcher against a fake timedate1 object offered on a private D-Bus. init() gives
 * each test a fresh bus and fake, and cleanup() removes them. The watcher emits
 * unsynchronisedChanged with a reason when the clock is not synchronised and with an empty text
 * once it is. It emits only when the state changes and stays silent without the service or a bus.
 * Checks run asynchronously, so each test waits with QTRY macros for up to 30 seconds.
 */
#include "engine/clocksyncwatcher.h"
#include "privatebus.h"

#include <QSignalSpy>
#include <QTest>

using namespace Korvale;
using Korvale::Test::PrivateBus;

namespace {

// systemd-timedated's properties as far as the watcher reads them.
class FakeTimedated final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.timedate1")
    Q_PROPERTY(bool CanNTP MEMBER canNtp)
    Q_PROPERTY(bool NTP MEMBER ntp)
    Q_PROPERTY(bool NTPSynchronized MEMBER synchronised)
    Q_PROPERTY(QString Timezone MEMBER timezone)

public:
    // The defaults give network time that is available and on but not yet reached. A fresh watcher
    // therefore reports once, and tests change these fields directly before the next check reads
    // them.
    bool canNtp = true;
    bool ntp = true;
    bool synchronised = false;
    QString timezone = QStringLiteral("Asia/Shanghai");
};

} // namespace

class TestClockSyncWatcher final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tellsWhyTheClockIsNotSynchronised_data();
    void tellsWhyTheClockIsNotSynchronised();
    void synchronisingClearsTheReason();
    void nothingWithoutTimedated_data();
    void nothingWithoutTimedated();

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakeTimedated> m_timedated;
};

void TestClockSyncWatcher::init()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY(m_bus->isValid());
    m_timedated = std::make_unique<FakeTimedated>();
    // The fake is exported under the service name and path with all of its properties, which is
    // what the watcher reads.
    QVERIFY(m_bus->offer(QStringLiteral("org.freedesktop.timedate1"),
                         QStringLiteral("/org/freedesktop/timedate1"), m_timedated.get(),
                         QDBusConnection::ExportAllProperties));
}

void TestClockSyncWatcher::cleanup()
{
    // The bus, which was given a raw pointer to the fake, is released before the fake itself.
    m_bus.reset();
    m_timedated.reset();
}

// Each row pairs the CanNTP and NTP values with the cause the reason text must contain.
void TestClockSyncWatcher::tellsWhyTheClockIsNotSynchronised_data()
{
    QTest::addColumn<bool>("canNtp");
    QTest::addColumn<bool>("ntp");
    QTest::addColumn<QString>("why");
    QTest::newRow("network time on, not yet reached") << true << true << QStringLiteral("尚未校准");
    QTest::newRow("network time off") << true << false << QStringLiteral("网络校时未开启");
    QTest::newRow("no network time service") << false << false << QStringLiteral("没有网络校时服务");
}

void TestClockSyncWatcher::tellsWhyTheClockIsNotSynchronised()
{
    QFETCH(bool, canNtp);
    QFETCH(bool, ntp);
    QFETCH(QString, why);
    m_timedated->canNtp = canNtp;
    m_timedated->ntp = ntp;
    // The watcher gets its own connection on the private bus, named "program".
    ClockSyncWatcher watcher(m_bus->connect(QStringLiteral("program")));
    QSignalSpy changed(&watcher, &ClockSyncWatcher::unsynchronisedChanged);
    watcher.start();
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 30000);
    const QString reason = changed.at(0).at(0).toString();
    // The reason is a fixed prefix followed by the cause for the current CanNTP and NTP values.
    QVERIFY2(reason.startsWith(QStringLiteral("本机时钟未与网络时间同步")) && reason.contains(why),
             qPrintable(reason));
    // Asked again, the same state is not told twice.
    watcher.check();
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.isChecking(), 30000);
    QCOMPARE(changed.size(), 1);
}

void TestClockSyncWatcher::synchronisingClearsTheReason()
{
    ClockSyncWatcher watcher(m_bus->connect(QStringLiteral("program")));
    QSignalSpy changed(&watcher, &ClockSyncWatcher::unsynchronisedChanged);
    watcher.start();
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 30000);
    // Starting from the defaults, the first emission is a reason. After this change, the next
    // check must emit an empty text.
    m_timedated->synchronised = true;
    watcher.check();
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 30000);
    QCOMPARE(changed.at(1).at(0).toString(), QString());
}

void TestClockSyncWatcher::nothingWithoutTimedated_data()
{
    QTest::addColumn<bool>("bus");
    QTest::newRow("no timedated") << true;
    QTest::newRow("no system bus") << false;
}

void TestClockSyncWatcher::nothingWithoutTimedated()
{
    QFETCH(bool, bus);
    // Both rows drop the service. The first row keeps a working bus, and the second gives the
    // watcher a connection with no bus behind it.
    m_bus->withdraw(QStringLiteral("org.freedesktop.timedate1"));
    ClockSyncWatcher watcher(bus ? m_bus->connect(QStringLiteral("program"))
                                 : PrivateBus::noBus(QStringLiteral("nobus")));
    QSignalSpy changed(&watcher, &ClockSyncWatcher::unsynchronisedChanged);
    watcher.start();
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.isChecking(), 30000);
    QCOMPARE(changed.size(), 0);
    // Removes the named connection so a later row does not find it left over.
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}

QTEST_GUILESS_MAIN(TestClockSyncWatcher)
#include "tst_clocksyncwatcher.moc"
