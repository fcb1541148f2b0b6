#include "atonce.h"
#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "gridfill.h"
#include "gridrows.h"
#include "groups/filegroups.h"
#include "groups/groupcopy.h"
#include "groups/groupsession.h"
#include "groups/groupwatch.h"
#include "groups/sharedgroups.h"
#include "latergroups.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "storefixture.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Korvale::Test::loadInto;

using namespace Korvale;

namespace {

using Test::fillRows;
using Test::gridRows;

// The groups kept elsewhere, as a server keeps them: a file of their own, answered later.
struct Shared
{
    QTemporaryDir dir;
    Database database{dir.filePath(Database::fileName())};
    GroupStore store{database};
    FileGroups groups{store};
    Test::LaterGroups later{groups};
};

// One bell PC: its own file with the scratch group and the copy, its grid and session.
struct Pc
{
    explicit Pc(Test::LaterGroups &shared) : groups(shared, store, copy) {}

    QTemporaryDir dir;
    Database database{dir.filePath(Database::fileName())};
    GroupStore store{database};
    GroupCopy copy{database};
    SharedGroups groups;
    Timetable timetable;
    BellGrid &grid = timetable.grid();
    GroupSession session{timetable, groups};
    GroupWatch watch{session};
};

struct Env
{
    Shared shared;
    Pc a{shared.later};
    Pc b{shared.later};
};

std::unique_ptr<Env> openEnv()
{
    auto env = std::make_unique<Env>();
    for (Database *database : {&env->shared.database, &env->a.database, &env->b.database}) {
        if (!database->open())
            return nullptr;
    }
    return env;
}

// Both PCs hold group 甲 as A saved it.
bool shareOneGroup(Env &env)
{
    fillRows(env.a.grid, {QStringLiteral("08:00"), QStringLiteral("09:00")});
    bool saved = false;
    env.a.session.saveAs(QStringLiteral("甲"), [&saved](bool ok) { saved = ok; });
    env.shared.later.answerAll();
    bool opened = false;
    env.b.session.open(QStringLiteral("甲"), [&opened](bool ok) { opened = ok; });
    env.shared.later.answerAll();
    return saved && opened && gridRows(env.b.grid) == gridRows(env.a.grid);
}

// A changes 甲 and saves it; B hears of it.
void changeOnA(Env &env)
{
    env.a.grid.setPeriodText(7, QStringLiteral("甲改"), BellGrid::Source::Operator);
    env.a.session.save([](GroupSession::SaveOutcome) {});
    env.shared.later.answerAll();
    env.b.watch.onNotified(GroupStore::changePayload(QStringLiteral("甲")));
    env.shared.later.answerAll();
}

} // namespace

class TestSharedGroups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void saveOnOnePcReloadsTheOther();
    void unsavedChangesAreKept();
    void otherNotificationsChangeNothing_data();
    void otherNotificationsChangeNothing();
    void eachPcKeepsItsOwnScratchGroup();
    void unreachableGroupsOpenTheCopy();
    void busySessionLooksAgainLater();
};

void TestSharedGroups::saveOnOnePcReloadsTheOther()
{
    auto env = openEnv();
    QVERIFY(env);
    QVERIFY(shareOneGroup(*env));
    QSignalSpy reloaded(&env->b.watch, &GroupWatch::reloaded);
    QSignalSpy judging(&env->b.watch, &GroupWatch::judging);

    changeOnA(*env);
    QCOMPARE(reloaded.size(), 1);
    QCOMPARE(judging.size(), 1);
    QCOMPARE(gridRows(env->b.grid),
             (QStringList{QStringLiteral("08:00 第08:00"), QStringLiteral("09:00 甲改")}));
    QCOMPARE(env->b.session.title(), QStringLiteral("甲-Korvale"));
    // What B holds now is its new copy: a second change is taken too.
    changeOnA(*env);
    QCOMPARE(reloaded.size(), 2);
    QVERIFY(!env->b.session.hasChanges());
}

void TestSharedGroups::unsavedChangesAreKept()
{
    auto env = openEnv();
    QVERIFY(env);
    QVERIFY(shareOneGroup(*env));
    env->b.grid.setPeriodText(0, QStringLiteral("乙改"), BellGrid::Source::Operator);
    const QStringList edited = gridRows(env->b.grid);
    QSignalSpy kept(&env->b.watch, &GroupWatch::kept);
    QSignalSpy reloaded(&env->b.watch, &GroupWatch::reloaded);

    changeOnA(*env);
    QCOMPARE(reloaded.size(), 0);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.at(0).at(0).toString(), QStringLiteral("甲"));
    QCOMPARE(kept.at(0).at(1).toString(), QStringLiteral("本机有未保存的修改"));
    QCOMPARE(gridRows(env->b.grid), edited);
    QCOMPARE(env->b.session.title(), QStringLiteral("甲-Korvale"));
    // B's own save still replaces the group: one of the two versions stays.
    QCOMPARE(Test::atOnce<GroupSession::SaveOutcome>([&](auto done) {
                 env->b.session.save(done);
                 env->shared.later.answerAll();
             }),
             GroupSession::SaveOutcome::Saved);
    QCOMPARE(*env->shared.store.listGroups(), QStringList{QStringLiteral("甲")});
}

void TestSharedGroups::otherNotificationsChangeNothing_data()
{
    QTest::addColumn<QString>("payload");
    QTest::newRow("another group") << QStringLiteral("zu:乙");
    QTest::newRow("the calendar") << QStringLiteral("xiaoli");
    QTest::newRow("a prefix only") << QStringLiteral("zu:甲甲");
    QTest::newRow("another group's key") << GroupStore::changePayload(QStringLiteral("乙"));
}

void TestSharedGroups::otherNotificationsChangeNothing()
{
    QFETCH(QString, payload);
    auto env = openEnv();
    QVERIFY(env);
    QVERIFY(shareOneGroup(*env));
    QSignalSpy judging(&env->b.watch, &GroupWatch::judging);
    env->b.watch.onNotified(payload);
    QCOMPARE(env->shared.later.waiting(), 0);
    QCOMPARE(judging.size(), 0);
    QCOMPARE(gridRows(env->b.grid), gridRows(env->a.grid));
}

void TestSharedGroups::eachPcKeepsItsOwnScratchGroup()
{
    auto env = openEnv();
    QVERIFY(env);
    QVERIFY(shareOneGroup(*env));
    env->b.grid.setPeriodText(0, QStringLiteral("乙改"), BellGrid::Source::Operator);

    // New keeps the rows it judged in the scratch group: A's unchanged ones, B's edited.
    const QStringList rowsOfA = gridRows(env->a.grid);
    QVERIFY(!env->a.session.requestNew());
    QVERIFY(env->b.session.requestNew());
    QVERIFY(!*env->shared.store.groupExists(GroupStore::scratchName()));
    BellGrid scratch;
    QCOMPARE(loadInto(env->b.store, GroupStore::scratchName(), scratch), GroupStore::LoadResult::Loaded);
    QCOMPARE(gridRows(scratch), gridRows(env->b.grid));
    scratch.emptyGrid();
    QCOMPARE(loadInto(env->a.store, GroupStore::scratchName(), scratch), GroupStore::LoadResult::Loaded);
    QCOMPARE(gridRows(scratch), rowsOfA);
    // The change test reads nothing from the groups kept elsewhere.
    QCOMPARE(env->shared.later.waiting(), 0);
}

void TestSharedGroups::unreachableGroupsOpenTheCopy()
{
    auto env = openEnv();
    QVERIFY(env);
    QVERIFY(shareOneGroup(*env));
    // B starts again while the groups cannot be reached.
    Timetable timetable;
    GroupSession restarted(timetable, env->b.groups);
    QStringList used;
    env->b.groups.setCopyUsedHandler(
        [&used](const QString &group, const QString &why) { used << group + QLatin1Char(' ') + why; });
    env->shared.later.setUnreachable(true);

    std::optional<bool> opened;
    restarted.openIfStored(QStringLiteral("甲"), [&opened](bool ok) { opened = ok; });
    env->shared.later.answerAll();
    QCOMPARE(opened, std::optional<bool>(true));
    QCOMPARE(gridRows(timetable.grid()), gridRows(env->a.grid));
    QCOMPARE(restarted.title(), QStringLiteral("甲-Korvale"));
    QCOMPARE(used, QStringList{QStringLiteral("甲 无法连接服务器。")});

    // Only the group of the copy: another one fails as the server did.
    timetable.grid().emptyGrid();
    restarted.openIfStored(QStringLiteral("乙"), [&opened](bool ok) { opened = ok; });
    env->shared.later.answerAll();
    QCOMPARE(opened, std::optional<bool>(false));
    QCOMPARE(restarted.errorString(), QStringLiteral("无法连接服务器。"));
    // A save fails and loses nothing.
    fillRows(timetable.grid(), {QStringLiteral("10:00")});
    std::optional<bool> saved;
    restarted.saveAs(QStringLiteral("丙"), [&saved](bool ok) { saved = ok; });
    env->shared.later.answerAll();
    QCOMPARE(saved, std::optional<bool>(false));
    QCOMPARE(timetable.grid().rowCount(), 1);
}

void TestSharedGroups::busySessionLooksAgainLater()
{
    auto env = openEnv();
    QVERIFY(env);
    QVERIFY(shareOneGroup(*env));
    env->a.grid.setPeriodText(7, QStringLiteral("甲改"), BellGrid::Source::Operator);
    env->a.session.save([](GroupSession::SaveOutcome) {});
    env->shared.later.answerAll();
    QSignalSpy reloaded(&env->b.watch, &GroupWatch::reloaded);
    // B waits for a command of its own when the notification comes, in the form older
    // programs send, with the group's name.
    env->b.session.deleteGroup(QStringLiteral("丁"), [](bool) {});
    env->b.watch.onNotified(QStringLiteral("zu:甲"));
    QCOMPARE(env->shared.later.waiting(), 1);
    env->shared.later.answerAll();
    QCOMPARE(reloaded.size(), 0);
    // The link's answers come from the event loop; so does the second look.
    QTRY_COMPARE_WITH_TIMEOUT(env->shared.later.waiting(), 1, GroupWatch::RetryMs * 10);
    env->shared.later.answerAll();
    QCOMPARE(reloaded.size(), 1);
    QCOMPARE(gridRows(env->b.grid), gridRows(env->a.grid));
}

QTEST_GUILESS_MAIN(TestSharedGroups)
#include "tst_sharedgroups.moc"
