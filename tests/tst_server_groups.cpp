#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "gridfill.h"
#include "groups/groupcopy.h"
#include "groups/groupsession.h"
#include "groups/groupwatch.h"
#include "groups/linkgroups.h"
#include "groups/sharedgroups.h"
#include "pgtestserver.h"
#include "serverpc.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/serverlink.h"
#include "storefixture.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Korvale;
using Korvale::Test::fillRows;
using Korvale::Test::gridRows;
using Korvale::Test::RawSession;
using Korvale::Test::ServerDatabase;

namespace {

// Answers come from the link's worker on a busy machine.
constexpr int Wait = 30000;

using Pc = Korvale::Test::ServerPc;

struct Env
{
    ServerDatabase server;
    std::unique_ptr<Pc> a;
    std::unique_ptr<Pc> b;
};

std::unique_ptr<Env> openEnv()
{
    auto env = std::make_unique<Env>();
    if (!env->server.isValid())
        return nullptr;
    for (std::unique_ptr<Pc> *pc : {&env->a, &env->b}) {
        *pc = std::make_unique<Pc>(env->server.config());
        if (!(*pc)->database.open())
            return nullptr;
        QObject::connect(&(*pc)->link, &ServerLink::notified, &(*pc)->watch, &GroupWatch::onNotified);
    }
    return env;
}

// Runs a command of a session and waits for its answer.
template <typename R, typename Command> std::optional<R> answer(Command command)
{
    auto result = std::make_shared<std::optional<R>>();
    command([result](R value) { *result = std::move(value); });
    if (!QTest::qWaitFor([&result] { return result->has_value(); }, Wait))
        return std::nullopt;
    return *result;
}

} // namespace

class TestServerGroups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (!Test::haveTestServer())
            QSKIP("no test server");
    }

    void saveOnOnePcReloadsTheOther();
    void unsavedChangesAreKept();
    void eachPcKeepsItsOwnScratchGroup();
    void unreachableServerOpensTheCopy();
};

void TestServerGroups::saveOnOnePcReloadsTheOther()
{
    auto env = openEnv();
    QVERIFY(env);
    Pc &a = *env->a;
    Pc &b = *env->b;
    fillRows(a.grid, {QStringLiteral("08:00"), QStringLiteral("09:00")});
    QCOMPARE(answer<bool>([&](auto done) { a.session.saveAs(QStringLiteral("甲"), done); }), true);
    // The group saved on A is what B's open dialog lists.
    QCOMPARE(answer<std::optional<QStringList>>([&](auto done) { b.session.listGroups(done); }),
             std::optional(std::optional(QStringList{QStringLiteral("甲")})));
    QCOMPARE(answer<bool>([&](auto done) { b.session.open(QStringLiteral("甲"), done); }), true);
    QCOMPARE(gridRows(b.grid), gridRows(a.grid));
    QSignalSpy reloaded(&b.watch, &GroupWatch::reloaded);

    a.grid.setPeriodText(7, QStringLiteral("改"), BellGrid::Source::Operator);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { a.session.save(done); }),
             GroupSession::SaveOutcome::Saved);
    QTRY_COMPARE_WITH_TIMEOUT(reloaded.size(), 1, Wait);
    QCOMPARE(gridRows(b.grid), (QStringList{QStringLiteral("08:00 第08:00"), QStringLiteral("09:00 改")}));
    QCOMPARE(b.session.title(), QStringLiteral("甲-Korvale"));
    QVERIFY(!b.session.hasChanges());
    // A hears nothing of its own save.
    QSignalSpy aReloaded(&a.watch, &GroupWatch::reloaded);
    QVERIFY(!QTest::qWaitFor([&] { return !aReloaded.isEmpty(); }, 500));
}

void TestServerGroups::unsavedChangesAreKept()
{
    auto env = openEnv();
    QVERIFY(env);
    Pc &a = *env->a;
    Pc &b = *env->b;
    fillRows(a.grid, {QStringLiteral("08:00")});
    QCOMPARE(answer<bool>([&](auto done) { a.session.saveAs(QStringLiteral("甲"), done); }), true);
    QCOMPARE(answer<bool>([&](auto done) { b.session.open(QStringLiteral("甲"), done); }), true);
    b.grid.setPeriodText(0, QStringLiteral("乙改"), BellGrid::Source::Operator);
    const QStringList edited = gridRows(b.grid);
    QSignalSpy kept(&b.watch, &GroupWatch::kept);

    a.grid.setPeriodText(0, QStringLiteral("甲改"), BellGrid::Source::Operator);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { a.session.save(done); }),
             GroupSession::SaveOutcome::Saved);
    QTRY_COMPARE_WITH_TIMEOUT(kept.size(), 1, Wait);
    QCOMPARE(kept.at(0).at(1).toString(), QStringLiteral("本机有未保存的修改"));
    QCOMPARE(gridRows(b.grid), edited);
}

void TestServerGroups::eachPcKeepsItsOwnScratchGroup()
{
    auto env = openEnv();
    QVERIFY(env);
    Pc &a = *env->a;
    Pc &b = *env->b;
    fillRows(a.grid, {QStringLiteral("08:00")});
    QCOMPARE(answer<bool>([&](auto done) { a.session.saveAs(QStringLiteral("甲"), done); }), true);
    QCOMPARE(answer<bool>([&](auto done) { b.session.open(QStringLiteral("甲"), done); }), true);
    b.grid.setPeriodText(0, QStringLiteral("乙改"), BellGrid::Source::Operator);

    // New keeps the rows it judged in the scratch group: A's unchanged ones, B's edited.
    const QStringList judged[] = {gridRows(a.grid), gridRows(b.grid)};
    QVERIFY(!a.session.requestNew());
    QVERIFY(b.session.requestNew());
    for (int pc = 0; pc < 2; ++pc) {
        BellGrid scratch;
        QCOMPARE((pc == 0 ? a : b).store.loadGroup(GroupStore::scratchName(), scratch),
                 GroupStore::LoadResult::Loaded);
        QCOMPARE(gridRows(scratch), judged[pc]);
    }
    RawSession raw(env->server.name());
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM lingshengzu WHERE lingshengzu = '新建'")).toInt(),
             0);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM baocun WHERE lingshengzu = '新建'")).toInt(), 0);
}

void TestServerGroups::unreachableServerOpensTheCopy()
{
    auto env = openEnv();
    QVERIFY(env);
    Pc &a = *env->a;
    fillRows(a.grid, {QStringLiteral("12:00"), QStringLiteral("08:00")});
    QCOMPARE(answer<bool>([&](auto done) { a.session.saveAs(QStringLiteral("甲"), done); }), true);

    // A starts again with its file, and no server where it looks for one.
    ServerConfig nowhere = env->server.config();
    nowhere.host = a.dir.filePath(QStringLiteral("no-server"));
    ServerLink link(nowhere);
    LinkGroups linked(link);
    SharedGroups groups(linked, a.store, a.copy);
    QStringList used;
    groups.setCopyUsedHandler([&used](const QString &group, const QString &) { used << group; });
    Timetable timetable;
    GroupSession session(timetable, groups);

    QCOMPARE(answer<bool>([&](auto done) { session.openIfStored(QStringLiteral("甲"), done); }), true);
    QCOMPARE(used, QStringList{QStringLiteral("甲")});
    // As loading gives them: by time.
    QCOMPARE(gridRows(timetable.grid()),
             (QStringList{QStringLiteral("08:00 第08:00"), QStringLiteral("12:00 第12:00")}));
    QCOMPARE(session.title(), QStringLiteral("甲-Korvale"));
    // Commands fail with a short message and lose nothing.
    timetable.grid().setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Operator);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { session.save(done); }),
             GroupSession::SaveOutcome::Failed);
    QCOMPARE(session.errorString(), ServerLink::unreachableMessage());
    QCOMPARE(timetable.grid().cell(0).period, QStringLiteral("改"));
}

QTEST_GUILESS_MAIN(TestServerGroups)
#include "tst_server_groups.moc"
