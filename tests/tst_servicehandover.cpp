/*
 * Tests the hand-over of the bells from an autostart-entry start to the systemd user service.
 * FakeManager is exported at the manager's object path, either on a private bus or behind a peer
 * socket at systemd/private in the temporary runtime folder. It records each call and answers
 * StartUnit with a job path and JobRemoved signals chosen by its Answer. init makes the runtime
 * folder and a fresh manager for every row, and cleanup closes the named peer connection and
 * removes the socket file. wanted() is tested on its own, as a pure decision from the arguments,
 * the environment, whether the unit is installed and whether the socket file exists.
 */
#include "privatebus.h"
#include "settings/servicehandover.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Korvale;
using Korvale::Test::PrivateBus;
using Korvale::Test::PrivatePeer;

namespace {

// How the fake manager takes the hand-over.
enum class Answer {
    Up,             // the service says it is up
    UpBeforeAnswer, // the job ends before the answer to StartUnit arrives
    Fails,          // the service does not start
    RefusesStart,   // StartUnit is refused
    // SetEnvironment is answered with an error, so the expected calls for this row stop there and
    // StartUnit never comes.
    RefusesEnvironment,
    NeverEnds, // the job is taken but never ends
};

// The systemd user manager as far as the hand-over uses it.
class FakeManager final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    // Set by each row before the hand-over starts; Up is what keeptWithoutAManager and the wanted
    // rows leave untouched.
    Answer answer = Answer::Up;
    // Slot names in the order they arrived, compared whole with the row's list, so an extra,
    // missing or reordered call fails the row.
    QStringList calls;
    // Stays empty when the environment is refused, which is why the test skips its environment
    // check for that row.
    QStringList environment;
    // Filled before the refusal check, so a refused start still shows which unit and mode were
    // asked for.
    QStringList started;

public slots:
    // Only recorded: the fake sends JobRemoved whether anyone subscribed or not.
    void Subscribe() { calls << QStringLiteral("Subscribe"); }

    void SetEnvironment(const QStringList &assignments)
    {
        calls << QStringLiteral("SetEnvironment");
        if (answer == Answer::RefusesEnvironment) {
            // The caller sees this D-Bus error instead of the empty reply the slot would otherwise
            // give.
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                           QStringLiteral("denied"));
            return;
        }
        environment = assignments;
    }

    // The job is always /org/freedesktop/systemd1/job/42, so only a JobRemoved for id 42 and that
    // path says anything about this start.
    QDBusObjectPath StartUnit(const QString &name, const QString &mode)
    {
        calls << QStringLiteral("StartUnit");
        started = {name, mode};
        if (answer == Answer::RefusesStart) {
            sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"), QStringLiteral("no unit"));
            // This empty path is not what the caller sees, since an error reply was already sent.
            return {};
        }
        const QString job = QStringLiteral("/org/freedesktop/systemd1/job/42");
        // The connection the call came on, so the signals reach the program over the same peer or
        // bus.
        QDBusConnection bus = connection();
        // Other units' jobs end meanwhile; they say nothing about ours.
        bus.send(jobRemoved(41, QStringLiteral("/org/freedesktop/systemd1/job/41"),
                            QStringLiteral("other.service"), QStringLiteral("failed")));
        // Only Fails reports "failed"; NeverEnds also gets "done", but no signal carrying it is
        // ever sent.
        const QString result = answer == Answer::Fails ? QStringLiteral("failed") : QStringLiteral("done");
        // Sent before the method returns, so the signal reaches the caller ahead of the reply; the
        // row still expects a hand-over, so the job has to be matched even before its path is
        // known.
        if (answer == Answer::UpBeforeAnswer)
            bus.send(jobRemoved(42, job, name, result));
        else if (answer != Answer::NeverEnds)
            QTimer::singleShot(
                0, this, [bus, job, name, result]() mutable { bus.send(jobRemoved(42, job, name, result)); });
        return QDBusObjectPath(job);
    }

private:
    // Arguments follow systemd's JobRemoved: numeric id, job path, unit name, result.
    static QDBusMessage jobRemoved(uint id, const QString &job, const QString &unit, const QString &result)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/systemd1"),
                                                         QStringLiteral("org.freedesktop.systemd1.Manager"),
                                                         QStringLiteral("JobRemoved"));
        signal << id << QDBusObjectPath(job) << unit << result;
        return signal;
    }
};

} // namespace

// Lets Answer be a column type in the data table.
Q_DECLARE_METATYPE(Answer)

// A start from the autostart entry hands the bells to the user service, and keeps them
// whenever the service does not take them.
class TestServiceHandOver final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wantedOnlyForAnEntryStartOutsideTheService_data();
    void wantedOnlyForAnEntryStartOutsideTheService();
    void handedOverOnlyOnceTheServiceIsUp_data();
    void handedOverOnlyOnceTheServiceIsUp();
    void keptWithoutAManager();

private:
    QProcessEnvironment sessionEnvironment() const;

    // Serves as XDG_RUNTIME_DIR for every row; its systemd/private file is the manager socket that
    // the code under test is pointed at.
    QTemporaryDir m_runtime;
    // Made new in each init, so calls recorded by one row never show in the next.
    std::unique_ptr<FakeManager> m_manager;
};

void TestServiceHandOver::init()
{
    QVERIFY(m_runtime.isValid());
    // The socket file, whether an empty one or a listening PrivatePeer, can only be made inside an
    // existing folder.
    QVERIFY(QDir().mkpath(m_runtime.filePath(u"systemd"_qs)));
    m_manager = std::make_unique<FakeManager>();
}

void TestServiceHandOver::cleanup()
{
    // The peer connection registered under this name is closed before the manager behind it is
    // destroyed.
    QDBusConnection::disconnectFromPeer(u"korvale-user-manager"_qs);
    m_manager.reset();
    // Each row starts without the file; the wanted rows make it themselves only when their socket
    // column is true.
    QFile::remove(m_runtime.filePath(u"systemd/private"_qs));
}

QProcessEnvironment TestServiceHandOver::sessionEnvironment() const
{
    // An openbox session as the desktop starts the entry.
    QProcessEnvironment environment;
    environment.insert(u"XDG_RUNTIME_DIR"_qs, m_runtime.path());
    environment.insert(u"DISPLAY"_qs, u":0"_qs);
    environment.insert(u"XAUTHORITY"_qs, u"/home/铃声/.Xauthority"_qs);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, u"unix:path=/run/user/1000/bus"_qs);
    // HOME is set but is not among the assignments the manager is expected to receive, so
    // displayEnvironment passes on only DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR and
    // DBUS_SESSION_BUS_ADDRESS, in that order.
    environment.insert(u"HOME"_qs, u"/home/铃声"_qs);
    return environment;
}

void TestServiceHandOver::wantedOnlyForAnEntryStartOutsideTheService_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("socket");
    QTest::addColumn<bool>("wanted");
    const QStringList entry{u"korvale"_qs, u"--autostart"_qs};
    QTest::newRow("from the entry") << entry << QStringList() << QStringList() << true << true << true;
    // Without DISPLAY but with WAYLAND_DISPLAY the start is still wanted, unlike "no display",
    // where neither is set.
    QTest::newRow("on wayland") << entry << QStringList{u"WAYLAND_DISPLAY=wayland-0"_qs}
                                << QStringList{u"DISPLAY"_qs} << true << true << true;
    QTest::newRow("started by hand") << QStringList{u"korvale"_qs} << QStringList() << QStringList() << true
                                     << true << false;
    // The manager's own start of the service: the copy it started is the end of a hand-over.
    QTest::newRow("under the service")
        << entry << QStringList{u"INVOCATION_ID=0123abcd"_qs} << QStringList() << true << true << false;
    QTest::newRow("told to notify") << entry << QStringList{u"NOTIFY_SOCKET=/run/user/1000/systemd/notify"_qs}
                                    << QStringList() << true << true << false;
    QTest::newRow("no service installed")
        << entry << QStringList() << QStringList() << false << true << false;
    QTest::newRow("no user manager") << entry << QStringList() << QStringList() << true << false << false;
    QTest::newRow("no runtime folder")
        << entry << QStringList() << QStringList{u"XDG_RUNTIME_DIR"_qs} << true << true << false;
    QTest::newRow("no display") << entry << QStringList() << QStringList{u"DISPLAY"_qs} << true << true
                                << false;
}

void TestServiceHandOver::wantedOnlyForAnEntryStartOutsideTheService()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, set);
    QFETCH(QStringList, unset);
    QFETCH(bool, installed);
    QFETCH(bool, socket);
    QFETCH(bool, wanted);
    // Only an empty file is made and nobody listens; the rows that expect true show that wanted()
    // does not need a live manager.
    if (socket) {
        QFile file(m_runtime.filePath(u"systemd/private"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment environment = sessionEnvironment();
    // section splits at the first '=': "NOTIFY_SOCKET=/run/user/1000/systemd/notify" gives the
    // name NOTIFY_SOCKET and the rest as value.
    for (const QString &assignment : std::as_const(set))
        environment.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    // Removals come after insertions, so "on wayland" ends with WAYLAND_DISPLAY set and DISPLAY
    // gone.
    for (const QString &name : std::as_const(unset))
        environment.remove(name);
    QCOMPARE(ServiceHandOver::wanted(arguments, environment, installed), wanted);
}

void TestServiceHandOver::handedOverOnlyOnceTheServiceIsUp_data()
{
    QTest::addColumn<bool>("onBus");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<QStringList>("calls");
    const QStringList all{u"Subscribe"_qs, u"SetEnvironment"_qs, u"StartUnit"_qs};
    QTest::newRow("up, on the manager's socket") << false << Answer::Up << true << all;
    QTest::newRow("up, on a session bus") << true << Answer::Up << true << all;
    QTest::newRow("up before the answer") << false << Answer::UpBeforeAnswer << true << all;
    QTest::newRow("service fails") << false << Answer::Fails << false << all;
    QTest::newRow("start refused") << false << Answer::RefusesStart << false << all;
    QTest::newRow("start refused, on a session bus") << true << Answer::RefusesStart << false << all;
    // Started without the display, the service could show no window.
    QTest::newRow("environment refused")
        << false << Answer::RefusesEnvironment << false << QStringList{u"Subscribe"_qs, u"SetEnvironment"_qs};
    // Taking the job is not enough: only a service that said it is up runs the bells.
    QTest::newRow("never up") << false << Answer::NeverEnds << false << all;
}

void TestServiceHandOver::handedOverOnlyOnceTheServiceIsUp()
{
    QFETCH(bool, onBus);
    QFETCH(Answer, answer);
    QFETCH(bool, handedOver);
    QFETCH(QStringList, calls);
    m_manager->answer = answer;
    const QString path = u"/org/freedesktop/systemd1"_qs;
    const QProcessEnvironment environment = sessionEnvironment();

    PrivateBus bus;
    std::unique_ptr<PrivatePeer> socket;
    // Holds no connection until one of the two branches assigns the real one.
    QDBusConnection connection(QString{});
    if (onBus) {
        QVERIFY(bus.isValid());
        QVERIFY(bus.offer(u"org.freedesktop.systemd1"_qs, path, m_manager.get(),
                          QDBusConnection::ExportAllSlots));
        connection = bus.connect(u"program"_qs);
    } else {
        socket = std::make_unique<PrivatePeer>(m_runtime.filePath(u"systemd/private"_qs), path,
                                               m_manager.get(), QDBusConnection::ExportAllSlots);
        QVERIFY(socket->isValid());
        // Found through the XDG_RUNTIME_DIR of the session environment, the same systemd/private
        // path the PrivatePeer listens on.
        connection = ServiceHandOver::connectToUserManager(environment);
        QVERIFY(connection.isConnected());
        // Waits until the peer has served this connection, so the manager is reachable before
        // start() calls it.
        QTRY_COMPARE_WITH_TIMEOUT(socket->servedCount(), 1, 30000);
    }

    // Generous, except where running out of time is the point.
    const int timeLimitMs = answer == Answer::NeverEnds ? 500 : 60000;
    // The output of displayEnvironment is what SetEnvironment must receive, as checked at the end.
    ServiceHandOver handOver(connection, ServiceHandOver::displayEnvironment(environment),
                             u"korvale.service"_qs, timeLimitMs);
    QSignalSpy finished(&handOver, &ServiceHandOver::finished);
    handOver.start();
    // finished carries one bool: true only when the service took the bells.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(finished.at(0).at(0).toBool(), handedOver);
    QCOMPARE(m_manager->calls, calls);
    if (calls.contains(u"StartUnit"_qs))
        QCOMPARE(m_manager->started, (QStringList{u"korvale.service"_qs, u"replace"_qs}));
    if (answer != Answer::RefusesEnvironment)
        QCOMPARE(m_manager->environment,
                 (QStringList{u"DISPLAY=:0"_qs, u"XAUTHORITY=/home/铃声/.Xauthority"_qs,
                              u"XDG_RUNTIME_DIR="_qs + m_runtime.path(),
                              u"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"_qs}));
}

void TestServiceHandOver::keptWithoutAManager()
{
    // The socket is named but nobody listens: the bells stay here at once.
    QProcessEnvironment environment = sessionEnvironment();
    ServiceHandOver handOver(ServiceHandOver::connectToUserManager(environment),
                             ServiceHandOver::displayEnvironment(environment), u"korvale.service"_qs);
    QSignalSpy finished(&handOver, &ServiceHandOver::finished);
    handOver.start();
    // Compared without waiting: finished has to be emitted from within start() when no manager
    // answers.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(m_manager->calls.isEmpty());
}

QTEST_GUILESS_MAIN(TestServiceHandOver)
#include "tst_servicehandover.moc"
