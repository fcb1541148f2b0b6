#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "gridfill.h"
#include "gridrows.h"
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
#include <csignal>
#include <memory>
#include <utility>

using Korvale::Test::loadInto;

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
        ServerConfig config = env->server.config();
        config.place = pc == &env->a ? QStringLiteral("教学楼A") : QStringLiteral("教学楼B");
        *pc = std::make_unique<Pc>(config);
        if (!(*pc)->database.open())
            return nullptr;
        QObject::connect(&(*pc)->link, &ServerLink::notified, &(*pc)->watch, &GroupWatch::onNotified);
    }
    return env;
}

// Runs a command of a session and waits for its answer.
// A server process stopped by a test runs on again whatever the test's end.
struct Frozen
{
    explicit Frozen(int pid) : pid(pid) { stopped = pid > 0 && ::kill(pid, SIGSTOP) == 0; }
    ~Frozen() { thaw(); }
    Q_DISABLE_COPY_MOVE(Frozen)
    void thaw()
    {
        if (std::exchange(stopped, false))
            ::kill(pid, SIGCONT);
    }
    int pid = 0;
    bool stopped = false;
};

std::vector<RowRecord> rowsOf(const QStringList &lines)
{
    BellGrid grid;
    fillRows(grid, lines);
    std::vector<RowRecord> rows;
    for (int r = 0; r < grid.rowCount(); ++r)
        rows.push_back(RowRecord::fromGrid(grid, r));
    return rows;
}

// Saves through a PC's link and gives the error ("" when saved).
std::optional<QString> saveThrough(Korvale::Test::ServerPc &pc, const QString &name,
                                   std::vector<RowRecord> rows, GroupSource::SaveMode mode)
{
    auto result = std::make_shared<std::optional<QString>>();
    pc.linked.saveGroup(name, std::move(rows), mode,
                        [result](bool ok, const QString &error) { *result = ok ? QString() : error; });
    if (!QTest::qWaitFor([&result] { return result->has_value(); }, Wait))
        return std::nullopt;
    return *result;
}

std::vector<RowRecord> loadedThrough(Korvale::Test::ServerPc &pc, const QString &name)
{
    auto result = std::make_shared<std::optional<GroupSource::Loaded>>();
    pc.linked.loadGroup(name, [result](GroupSource::Loaded loaded) { *result = std::move(loaded); });
    if (!QTest::qWaitFor([&result] { return result->has_value(); }, Wait))
        return {};
    return (*result)->rows;
}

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
    void failedSaveNeverCommitsLater();
    void saveOfUnknownOutcomeIsSettled();
    void saveOverAnotherPcsSaveIsChosen();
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
        QCOMPARE(loadInto((pc == 0 ? a : b).store, GroupStore::scratchName(), scratch),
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

// A's server process freezes under a save: A says the save failed, B saves another version,
// A goes on saving other groups over a new connection, and when the process thaws A's
// failed save does not commit over B's: the link dropped that connection before its COMMIT
// went.
void TestServerGroups::failedSaveNeverCommitsLater()
{
    auto env = openEnv();
    QVERIFY(env);
    Pc &a = *env->a;
    Pc &b = *env->b;
    const QString name = QStringLiteral("甲");
    QCOMPARE(saveThrough(a, name, rowsOf({QStringLiteral("08:00")}), GroupSource::SaveMode::New), QString());
    a.link.setDeadline(2000);
    Frozen frozen(Test::backendOf(a.link, Wait));
    QVERIFY(frozen.stopped);

    QCOMPARE(saveThrough(a, name, rowsOf({QStringLiteral("08:00 甲改")}), GroupSource::SaveMode::Replace),
             ServerLink::noAnswerMessage());
    const std::vector<RowRecord> fromB = rowsOf({QStringLiteral("09:00 乙改")});
    QCOMPARE(saveThrough(b, name, fromB, GroupSource::SaveMode::Replace), QString());
    // A saves another group on a new connection while its old process is still stopped.
    QTRY_COMPARE_WITH_TIMEOUT(saveThrough(a, QStringLiteral("乙"), rowsOf({QStringLiteral("10:00")}),
                                          GroupSource::SaveMode::Replace),
                              std::optional<QString>(QString()), 60000);
    QVERIFY(frozen.stopped);

    frozen.thaw();
    // A works again, on a new connection; its old process, thawed, has nothing to commit.
    QTRY_VERIFY_WITH_TIMEOUT(Test::backendOf(a.link, 1000) > 0, Wait);
    QCOMPARE(a.linked.unsettled(), QStringList());
    QCOMPARE(loadedThrough(a, name), fromB);
    QCOMPARE(loadedThrough(b, name), fromB);
}

// A save whose COMMIT goes out and gets no answer says that its outcome is unknown, not that
// it failed; once the link is back the group is read again, and the handler says which it
// was.
void TestServerGroups::saveOfUnknownOutcomeIsSettled()
{
    auto env = openEnv();
    QVERIFY(env);
    Pc &a = *env->a;
    const QString name = QStringLiteral("甲");
    const std::vector<RowRecord> first = rowsOf({QStringLiteral("08:00")});
    QCOMPARE(saveThrough(a, name, first, GroupSource::SaveMode::New), QString());
    QStringList settled;
    a.linked.setSettledHandler([&settled](const QString &group, bool saved) {
        settled << group + (saved ? QStringLiteral(":saved") : QStringLiteral(":not saved"));
    });
    // The COMMIT of the next save waits on the server far past the link's deadline.
    RawSession admin(env->server.name());
    QVERIFY(admin.exec(QStringLiteral("CREATE FUNCTION slow_commit() RETURNS trigger AS $$ BEGIN "
                                      "PERFORM pg_sleep(60); RETURN NULL; END $$ LANGUAGE plpgsql")));
    QVERIFY(admin.exec(
        QStringLiteral("CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON baocun "
                       "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()")));
    a.link.setDeadline(2000);
    QCOMPARE(saveThrough(a, name, rowsOf({QStringLiteral("09:00 改")}), GroupSource::SaveMode::Replace),
             ServerLink::unknownOutcomeMessage());
    QCOMPARE(a.linked.unsettled(), QStringList{name});

    // The next call connects again, ends the old process (which has not committed) and
    // reads the group again.
    QTRY_VERIFY_WITH_TIMEOUT(Test::backendOf(a.link, 1000) > 0, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(settled, QStringList{name + QStringLiteral(":not saved")}, Wait);
    QCOMPARE(a.linked.unsettled(), QStringList());
    QCOMPARE(loadedThrough(a, name), first);
}

// A and B edit one group at once. B saves first: A's save is refused, in the transaction that
// would have written it, and says who saved when; A then keeps B's version or saves over it.
// Loading, saving and a reload after another PC's save each set what the next save is
// based on.
void TestServerGroups::saveOverAnotherPcsSaveIsChosen()
{
    auto env = openEnv();
    QVERIFY(env);
    Pc &a = *env->a;
    Pc &b = *env->b;
    const QString name = QStringLiteral("甲");
    fillRows(a.grid, {QStringLiteral("08:00")});
    QCOMPARE(answer<bool>([&](auto done) { a.session.saveAs(name, done); }), true);
    QCOMPARE(answer<bool>([&](auto done) { b.session.open(name, done); }), true);
    QSignalSpy aKept(&a.watch, &GroupWatch::kept);
    a.grid.setPeriodText(0, QStringLiteral("甲改"), BellGrid::Source::Operator);
    b.grid.setPeriodText(0, QStringLiteral("乙改"), BellGrid::Source::Operator);
    const QStringList fromB = gridRows(b.grid);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { b.session.save(done); }),
             GroupSession::SaveOutcome::Saved);
    // A has unsaved changes: it keeps them, and its next save is based on what it loaded.
    QTRY_COMPARE_WITH_TIMEOUT(aKept.size(), 1, Wait);

    const QStringList fromA = gridRows(a.grid);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { a.session.save(done); }),
             GroupSession::SaveOutcome::Newer);
    const QString refused = a.session.errorString();
    QVERIFY2(refused.startsWith(QStringLiteral("教学楼B 已于 ")) &&
                 refused.endsWith(QStringLiteral(" 保存过这个铃声组。")),
             qPrintable(refused));
    QVERIFY(QDateTime::fromString(refused.mid(8, 16), QStringLiteral("yyyy-MM-dd HH:mm")).isValid());
    QCOMPARE(gridRows(a.grid), fromA);
    QVERIFY(a.session.hasChanges());
    QCOMPARE(loadedThrough(b, name), GroupSession::rowsOf(b.grid));

    // Kept: A's grid takes B's version, with nothing left unsaved.
    QCOMPARE(answer<bool>([&](auto done) { a.session.keepStored(done); }), true);
    QCOMPARE(gridRows(a.grid), fromB);
    QVERIFY(!a.session.hasChanges());
    QCOMPARE(a.session.title(), QStringLiteral("甲-Korvale"));

    // Refused again after B's next save, then saved over it.
    a.grid.setPeriodText(0, QStringLiteral("甲再改"), BellGrid::Source::Operator);
    b.grid.setPeriodText(0, QStringLiteral("乙再改"), BellGrid::Source::Operator);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { b.session.save(done); }),
             GroupSession::SaveOutcome::Saved);
    QTRY_COMPARE_WITH_TIMEOUT(aKept.size(), 2, Wait);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { a.session.save(done); }),
             GroupSession::SaveOutcome::Newer);
    QSignalSpy bReloaded(&b.watch, &GroupWatch::reloaded);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { a.session.saveOver(done); }),
             GroupSession::SaveOutcome::Saved);
    QCOMPARE(loadedThrough(b, name), GroupSession::rowsOf(a.grid));

    // B, without unsaved changes, reloaded A's version and saves on it; A, unchanged since
    // its own save, reloads B's.
    QTRY_COMPARE_WITH_TIMEOUT(bReloaded.size(), 1, Wait);
    QCOMPARE(gridRows(b.grid), gridRows(a.grid));
    QSignalSpy aReloaded(&a.watch, &GroupWatch::reloaded);
    b.grid.setPeriodText(0, QStringLiteral("乙三改"), BellGrid::Source::Operator);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { b.session.save(done); }),
             GroupSession::SaveOutcome::Saved);
    QTRY_COMPARE_WITH_TIMEOUT(aReloaded.size(), 1, Wait);
    a.grid.setPeriodText(0, QStringLiteral("甲三改"), BellGrid::Source::Operator);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { a.session.save(done); }),
             GroupSession::SaveOutcome::Saved);

    // A deletion counts as a version too.
    QTRY_COMPARE_WITH_TIMEOUT(bReloaded.size(), 2, Wait);
    QCOMPARE(answer<bool>([&](auto done) { b.session.deleteGroup(name, done); }), true);
    QTRY_COMPARE_WITH_TIMEOUT(aKept.size(), 3, Wait);
    a.grid.setPeriodText(0, QStringLiteral("甲四改"), BellGrid::Source::Operator);
    QCOMPARE(answer<GroupSession::SaveOutcome>([&](auto done) { a.session.save(done); }),
             GroupSession::SaveOutcome::Newer);
    QVERIFY2(a.session.errorString().endsWith(QStringLiteral(" 删除了这个铃声组。")),
             qPrintable(a.session.errorString()));
}

QTEST_GUILESS_MAIN(TestServerGroups)
#include "tst_server_groups.moc"
