#include "app/datalocation.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "app/speakerindicator.h"
#include "calendar/calendarentry.h"
#include "calendar/calendarkeeper.h"
#include "engine/bellengine.h"
#include "engine/recordwriter.h"
#include "fakeclock.h"
#include "gapwatch.h"
#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "gridfill.h"
#include "groups/groupcopy.h"
#include "groups/groupsession.h"
#include "groups/linkgroups.h"
#include "groups/sharedgroups.h"
#include "pgtestserver.h"
#include "serverpc.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/serverlink.h"
#include "store/serversettingsstore.h"
#include "store/settingsstore.h"
#include "storefixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>

using namespace Korvale;
using Korvale::Test::ServerDatabase;

namespace {

// Answers come from the link's worker on a busy machine.
constexpr int Wait = 30000;

// A program folder that opens 甲 at start-up from the server, with this PC's copy of 甲.
void prepareFolder(const QString &dir, const ServerConfig &server, const QStringList &copyRows)
{
    Database database(QDir(dir).filePath(Database::fileName()));
    QVERIFY2(database.open(), qPrintable(database.errorString()));
    QVERIFY(SettingsStore(database).save(Settings{.startWithSystem = false,
                                                  .openGroupAtStart = true,
                                                  .speakPeriods = false,
                                                  .runAtStart = true,
                                                  .startGroup = u"甲"_qs}));
    QVERIFY(ServerSettingsStore(database).save(server));
    BellGrid grid;
    Test::fillRows(grid, copyRows);
    QVERIFY(GroupCopy(database).keep(u"甲"_qs, GroupSession::rowsOf(grid)));
}

QStringList visibleWindows()
{
    QStringList names;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            names << widget->objectName();
    }
    return names;
}

// Another bell PC on the same server.
struct OtherPc : Test::ServerPc
{
    using ServerPc::ServerPc;

    bool save()
    {
        auto saved = std::make_shared<std::optional<bool>>();
        const auto done = [saved](bool ok) { *saved = ok; };
        if (session.isNewTimetable())
            session.saveAs(u"甲"_qs, done);
        else
            session.save([done](GroupSession::SaveOutcome outcome) {
                done(outcome == GroupSession::SaveOutcome::Saved);
            });
        return QTest::qWaitFor([&saved] { return saved->has_value(); }, Wait) && **saved;
    }
};

} // namespace

class TestServerProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (!Test::haveTestServer())
            QSKIP("no test server");
    }

    // Whatever a case froze runs again, so that a failure never leaves the server stopped.
    void cleanup()
    {
        if (m_frozen > 0)
            ::kill(m_frozen, SIGCONT);
        m_frozen = 0;
    }

    void serverAwayAtStartUpRingsFromTheCopy();
    void groupSavedOnAnotherPcReachesTheProgram();
    void frozenServerHoldsNoBell();
    void silentServerAtStartUpRingsTheCopyAtOnce();
    void nextDaysGroupIsLoadedBeforeMidnight();

private:
    int m_frozen = 0;
};

void TestServerProgram::serverAwayAtStartUpRingsFromTheCopy()
{
    QTemporaryDir dir;
    ServerConfig nowhere = Test::testServer();
    nowhere.host = QDir(dir.path()).filePath(u"no-server"_qs);
    prepareFolder(dir.path(), nowhere, {u"12:00"_qs, u"08:00"_qs});
    Program program(dir.path());
    program.start();

    QTRY_COMPARE_WITH_TIMEOUT(program.window().title(), u"甲-Korvale"_qs, Wait);
    QCOMPARE(Test::gridRows(program.timetable().grid()),
             (QStringList{u"08:00 第08:00"_qs, u"12:00 第12:00"_qs}));
    QTRY_VERIFY_WITH_TIMEOUT(program.timetable().isRunning(), Wait);
    // Said by the speaker's mark and the record, never by a window.
    QTRY_VERIFY_WITH_TIMEOUT(program.window().speaker()->hasProblem(), Wait);
    QVERIFY(program.window().speaker()->problem().contains(u"服务器不可用，使用本机副本"_qs));
    QVERIFY(program.lastMessage().isEmpty());
    QCOMPARE(visibleWindows(), QStringList{u"Form1"_qs});
}

void TestServerProgram::groupSavedOnAnotherPcReachesTheProgram()
{
    ServerDatabase server;
    QVERIFY(server.isValid());
    OtherPc other(server.config());
    QVERIFY(other.database.open());
    Test::fillRows(other.timetable.grid(), {u"08:00"_qs});
    QVERIFY(other.save());

    QTemporaryDir dir;
    prepareFolder(dir.path(), server.config(), {u"06:00 旧"_qs});
    Program program(dir.path());
    program.start();
    // The server's 甲, not the older copy.
    QTRY_COMPARE_WITH_TIMEOUT(Test::gridRows(program.timetable().grid()), QStringList{u"08:00 第08:00"_qs},
                              Wait);
    QCOMPARE(program.window().title(), u"甲-Korvale"_qs);

    other.timetable.grid().setPeriodText(0, u"改"_qs, BellGrid::Source::Operator);
    QVERIFY(other.save());
    QTRY_COMPARE_WITH_TIMEOUT(program.timetable().grid().cell(0).period, u"改"_qs, Wait);
    QVERIFY(!program.window().speaker()->hasProblem());

    // Unsaved changes here stay; the record and the speaker's mark say why.
    program.timetable().grid().setPeriodText(0, u"本机"_qs, BellGrid::Source::Operator);
    other.timetable.grid().setPeriodText(0, u"再改"_qs, BellGrid::Source::Operator);
    QVERIFY(other.save());
    QTRY_VERIFY_WITH_TIMEOUT(program.window().speaker()->hasProblem(), Wait);
    QVERIFY(program.window().speaker()->problem().contains(u"已在其他电脑上修改"_qs));
    QCOMPARE(program.timetable().grid().cell(0).period, u"本机"_qs);
    QCOMPARE(visibleWindows(), QStringList{u"Form1"_qs});
}

// A school morning while the server is frozen: every bell rings at its minute, the window's
// thread goes on, and once the server runs again each bell's record reaches it exactly once.
void TestServerProgram::frozenServerHoldsNoBell()
{
    ServerDatabase server;
    QVERIFY(server.isValid());
    OtherPc other(server.config());
    QVERIFY(other.database.open());
    const QStringList minutes{u"08:00"_qs, u"08:01"_qs, u"08:02"_qs, u"08:03"_qs};
    Test::fillRows(other.timetable.grid(), minutes);
    QVERIFY(other.save());

    QTemporaryDir dir;
    prepareFolder(dir.path(), server.config(), {});
    auto fake = std::make_unique<FakeClock>(QDateTime(QDate(2024, 9, 2), QTime(7, 59, 30)));
    FakeClock &clock = *fake;
    Program program(DataLocation(dir.path(), QString()), std::move(fake));
    program.start();
    QTRY_COMPARE_WITH_TIMEOUT(program.timetable().grid().rowCount(), 4, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(program.timetable().isRunning(), Wait);
    ServerLink *link = program.serverLink();
    QVERIFY(link);
    // Waiting for the frozen server would take the window's thread a whole deadline.
    const int deadline = 5000;
    link->setDeadline(deadline);
    m_frozen = Test::backendOf(*link, Wait);
    QVERIFY(m_frozen > 0);

    QCOMPARE(::kill(m_frozen, SIGSTOP), 0);
    Test::GapWatch gaps;
    QSignalSpy rings(&program.engine(), &BellEngine::ringStarted);
    QSignalSpy availability(link, &ServerLink::availableChanged);
    const auto gaveUp = [&availability] {
        return std::any_of(availability.begin(), availability.end(),
                           [](const QList<QVariant> &args) { return !args.first().toBool(); });
    };
    for (int minute = 0; minute < minutes.size(); ++minute) {
        clock.advance(60000);
        QCOMPARE(rings.count(), minute + 1);
        // The first bell's record goes to the frozen server at once: the second bell rings
        // while the link waits for its answer, the others once it has given up on it.
        if (minute == 0)
            program.recordWriter().flush();
        if (minute == 1)
            QTRY_VERIFY_WITH_TIMEOUT(gaveUp(), Wait);
    }
    program.recordWriter().flush();
    QVERIFY2(gaps.longest() < deadline, qPrintable(QString::number(gaps.longest())));

    QCOMPARE(::kill(m_frozen, SIGCONT), 0);
    m_frozen = 0;
    Test::RawSession watcher(server.name());
    const auto count = [&watcher](const QString &what) {
        return watcher.value(u"SELECT count("_qs + what + u") FROM jilu WHERE fenzhong >= 0"_qs).toInt();
    };
    QTRY_COMPARE_WITH_TIMEOUT(count(u"*"_qs), 4, Wait);
    QCOMPARE(count(u"DISTINCT fenzhong"_qs), 4);
    QCOMPARE(count(u"DISTINCT biaoshi"_qs), 4);
    // On the fake clock a bell starts within the engine's tick of its minute.
    QVERIFY(watcher.value(u"SELECT max(yanchi) FROM jilu WHERE fenzhong >= 0"_qs).toInt() <= 20);
    // Nothing more arrives later: each record went once.
    QTest::qWait(2000);
    QCOMPARE(count(u"*"_qs), 4);
}

// A server that takes the connection and never answers, as a frozen one does: the start-up
// group rings from this PC's copy at once, not only once the link has given up on it.
void TestServerProgram::silentServerAtStartUpRingsTheCopyAtOnce()
{
    QTemporaryDir dir;
    ServerConfig silent = Test::testServer();
    silent.host = dir.path();
    silent.port = 55431;
    QLocalServer listener;
    QVERIFY(listener.listen(QDir(dir.path()).filePath(u".s.PGSQL.55431"_qs)));
    prepareFolder(dir.path(), silent, {u"08:00 早读"_qs, u"08:10"_qs});
    Program program(dir.path());
    program.start();

    const QStringList copy{u"08:00 早读"_qs, u"08:10 第08:10"_qs};
    QTRY_COMPARE_WITH_TIMEOUT(Test::gridRows(program.timetable().grid()), copy, Wait);
    // Taken before the server could fail: the mark that says the copy is used comes later.
    QVERIFY(!program.window().speaker()->hasProblem());
    QCOMPARE(program.window().title(), u"甲-Korvale"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(program.timetable().isRunning(), Wait);

    QTRY_VERIFY_WITH_TIMEOUT(program.window().speaker()->hasProblem(), Wait);
    QCOMPARE(Test::gridRows(program.timetable().grid()), copy);
    QCOMPARE(visibleWindows(), QStringList{u"Form1"_qs});
}

// The group the calendar names for tomorrow is loaded at 23:55: its bell at 00:00 rings
// from it although the server stops answering before midnight.
void TestServerProgram::nextDaysGroupIsLoadedBeforeMidnight()
{
    ServerDatabase server;
    QVERIFY(server.isValid());
    for (const QString &name : {u"甲"_qs, u"乙"_qs}) {
        OtherPc other(server.config());
        QVERIFY(other.database.open());
        Test::fillRows(other.grid, {u"00:00 "_qs + name, u"23:59 "_qs + name}, u"预"_qs, true);
        auto saved = std::make_shared<std::optional<bool>>();
        other.session.saveAs(name, [saved](bool ok) { *saved = ok; });
        QVERIFY(QTest::qWaitFor([&saved] { return saved->has_value(); }, Wait) && **saved);
    }

    QTemporaryDir dir;
    prepareFolder(dir.path(), server.config(), {});
    const QDate monday(2024, 9, 2);
    auto fake = std::make_unique<FakeClock>(QDateTime(monday, QTime(23, 54, 30)));
    FakeClock &clock = *fake;
    Program program(DataLocation(dir.path(), QString()), std::move(fake));
    program.start();
    QTRY_COMPARE_WITH_TIMEOUT(program.window().title(), u"甲-Korvale"_qs, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(program.timetable().grid().rowCount(), 2, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(program.timetable().isRunning(), Wait);

    CalendarEntry summer;
    summer.kind = CalendarEntry::Kind::Timetable;
    summer.first = summer.last = monday.addDays(1);
    summer.group = u"乙"_qs;
    auto stored = std::make_shared<std::optional<bool>>();
    program.calendar().addEntry(summer, [stored](bool ok, const QString &) { *stored = ok; });
    QVERIFY(QTest::qWaitFor([&stored] { return stored->has_value(); }, Wait) && **stored);
    QVERIFY(program.session().loadedAhead().isEmpty());

    clock.advanceTo(QDateTime(monday, QTime(23, 55, 10)));
    QTRY_COMPARE_WITH_TIMEOUT(program.session().loadedAhead(), u"乙"_qs, Wait);

    ServerLink *link = program.serverLink();
    QVERIFY(link);
    link->setDeadline(1500);
    m_frozen = Test::backendOf(*link, Wait);
    QVERIFY(m_frozen > 0);
    QCOMPARE(::kill(m_frozen, SIGSTOP), 0);

    QStringList rung;
    BellGrid &grid = program.timetable().grid();
    connect(&program.engine(), &BellEngine::ringStarted, this,
            [&](int cell) { rung << clock.now().toString(u"hh:mm "_qs) + grid.cell(cell).period; });
    clock.advanceTo(QDateTime(monday.addDays(1), QTime(0, 0, 30)));
    QCOMPARE(rung, (QStringList{u"23:59 甲1"_qs, u"00:00 乙2"_qs}));
    QCOMPARE(program.window().title(), u"乙-Korvale"_qs);
}

QTEST_MAIN(TestServerProgram)
#include "tst_server_program.moc"
