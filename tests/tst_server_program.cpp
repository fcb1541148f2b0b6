#include "app/mainwindow.h"
#include "app/program.h"
#include "app/speakerindicator.h"
#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "gridfill.h"
#include "groups/groupcopy.h"
#include "groups/groupsession.h"
#include "groups/linkgroups.h"
#include "groups/sharedgroups.h"
#include "pgtestserver.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/serverlink.h"
#include "store/serversettingsstore.h"
#include "store/settingsstore.h"
#include "storefixture.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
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
struct OtherPc
{
    explicit OtherPc(const ServerConfig &server) : link(server) {}

    QTemporaryDir dir;
    Database database{dir.filePath(Database::fileName())};
    GroupStore store{database};
    GroupCopy copy{database};
    ServerLink link;
    LinkGroups linked{link};
    SharedGroups groups{linked, store, copy};
    Timetable timetable;
    GroupSession session{timetable, groups};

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

    void serverAwayAtStartUpRingsFromTheCopy();
    void groupSavedOnAnotherPcReachesTheProgram();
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
    QVERIFY(program.timetable().isRunning());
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

QTEST_MAIN(TestServerProgram)
#include "tst_server_program.moc"
