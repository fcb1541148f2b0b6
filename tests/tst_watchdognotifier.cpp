#include "engine/watchdognotifier.h"

#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Korvale;

namespace {

// The service manager's side: a datagram socket that collects what the program sends.
class NotifySocket
{
public:
    // name starting with @: the abstract namespace, as systemd may choose.
    explicit NotifySocket(const QByteArray &name) : m_name(name)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        const bool abstract = name.startsWith('@');
        if (abstract)
            address.sun_path[0] = '\0';
        else
            ::unlink(name.constData());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    }
    ~NotifySocket()
    {
        ::close(m_fd);
        if (!m_name.startsWith('@'))
            ::unlink(m_name.constData());
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isBound() const { return m_bound; }
    // Every message received so far, oldest first.
    QList<QByteArray> received()
    {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            m_messages << QByteArray(buffer, static_cast<qsizetype>(n));
        }
        return m_messages;
    }
    void clear()
    {
        received();
        m_messages.clear();
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    bool m_bound = false;
    QList<QByteArray> m_messages;
};

} // namespace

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

private:
    QTemporaryDir m_dir;
};

void TestWatchdogNotifier::init()
{
    QVERIFY(m_dir.isValid());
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
    qputenv("WATCHDOG_USEC", "300000");

    WatchdogNotifier notifier;
    QCOMPARE(notifier.watchdogIntervalMs(), 300);
    // Stopped bells check nothing; the program is still alive and says so.
    QTRY_VERIFY_WITH_TIMEOUT(manager.received().size() >= 2, 30000);
    QVERIFY(manager.received().contains("WATCHDOG=1"));
    // Running, a program whose checks stop is left to the watchdog.
    notifier.setFedByChecks(true);
    manager.clear();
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
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid() + 1));
    WatchdogNotifier notifier;
    QCOMPARE(notifier.watchdogIntervalMs(), 0);
    notifier.feed();
    notifier.ready();
    QTRY_COMPARE_WITH_TIMEOUT(manager.received(), QList<QByteArray>{"READY=1"}, 30000);
}

QTEST_GUILESS_MAIN(TestWatchdogNotifier)
#include "tst_watchdognotifier.moc"
