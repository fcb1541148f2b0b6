/*
 * Tests how GroupSession keeps a BellGrid in step with the named groups in a GroupStore: Save and
 * Save As with their name checks, the save-first question before New or Open and its answers, and
 * opening, deleting, switching and refusing work while a store answer is pending. Each test builds
 * a fresh environment with openEnv and fills the grid with fillRows. The Test helpers complete
 * each command at once, while LaterEnv queues store answers until answerNext or answerAll releases
 * them. StoreLock holds the database file from another connection so store calls fail, and the
 * test then checks that the grid, the title and the stored rows are unchanged. rowsOf and
 * storedRows reduce a grid or a stored group to "hh:mm period" strings so the two can be compared
 * directly.
 */
#include "atonce.h"
#include "grid/bellgrid.h"
#include "gridrows.h"
#include "groups/groupsession.h"
#include "sessionfixture.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "storelock.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Korvale::Test::loadInto;
using Korvale::Test::recordsOf;

using namespace Korvale;

using Korvale::Test::StoreLock;

namespace {

// A command tried while another waits for its answer.
enum class Tried { Save, SaveAs, New, Open, Yes, No, OpenGroup, Delete, Switch, Reload };

using Command = GroupSession::Command;
using Answer = GroupSession::Answer;

// Expected from nameError and Save As when the name is empty once trimmed, as in the "empty" and
// "spaces" rows.
const QString EmptyName = QStringLiteral("铃声组名不能为空，请重新命名！！");
// Expected when the trimmed name equals the scratch name that new timetables use, so "新建 " with a
// trailing space is refused too.
const QString ScratchName = QStringLiteral("铃声组名不能为新建，请重新命名！！");
// Expected when a stored group already has the trimmed name. The "case differs" row passes "Abc"
// against a stored "abc", so this match is case-sensitive.
const QString DuplicateName = QStringLiteral("铃声组名重复，请重新命名！！");

using Env = Test::SessionEnv;
using Test::fillRows;
using Test::openEnv;

// Each row as "hh:mm period-of-Sunday".
QStringList rowsOf(const BellGrid &grid)
{
    QStringList rows;
    // Cells are laid out seven per row, so 7 * r is the first cell of row r. For example, row 2
    // reads cell 14. Hour and minute are joined exactly as the grid holds them.
    for (int r = 0; r < grid.rowCount(); ++r)
        rows << grid.row(r).hour + QLatin1Char(':') + grid.row(r).minute + QLatin1Char(' ') +
                    grid.cell(7 * r).period;
    return rows;
}

// The stored rows of a group, read back through a grid of its own.
QStringList storedRows(GroupStore &store, const QString &name)
{
    // A separate grid, so reading a group back never disturbs the session's own grid.
    BellGrid grid;
    // A failed load gives a one-entry marker list, so a comparison shows a readable difference
    // instead of passing or failing on an empty list.
    if (loadInto(store, name, grid) != GroupStore::LoadResult::Loaded)
        return {QStringLiteral("<not loaded>")};
    return rowsOf(grid);
}

} // namespace

// Registers Tried with the meta-type system so QTest can use it as a data column in
// busyRefusesEveryOtherCommand_data. It must stay at global scope.
Q_DECLARE_METATYPE(Tried)

class TestGroupSession : public QObject
{
    Q_OBJECT

private slots:
    // Test mode sends paths resolved through QStandardPaths to test locations, so the database
    // opened by each environment never touches the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each slot ending in _data supplies the rows for the slot of the same name that follows it.
    void nameChecks_data();
    void nameChecks();
    void saveOnNewTimetableAsksForName();
    void saveAsTakesTrimmedNameAndTitle();
    void nameWithHyphenSavesUnderWholeName();
    void saveReplacesCurrentGroupAndMovesItLast();
    void saveFailureStoresNothing();
    void emptyGridAsksNothing_data();
    void emptyGridAsksNothing();
    void changedGridAsks_data();
    void changedGridAsks();
    void unchangedGroupAsksNothing_data();
    void unchangedGroupAsksNothing();
    void answersForEditedGroup_data();
    void answersForEditedGroup();
    void yesOnNewTimetable_data();
    void yesOnNewTimetable();
    void staleCaptionDoesNothing();
    void failedYesKeepsEverything_data();
    void failedYesKeepsEverything();
    void lockedFileChangesNoAnswer_data();
    void lockedFileChangesNoAnswer();
    void openLoadsInTimeOrder();
    void openRefuses_data();
    void openRefuses();
    void deleteOtherGroupKeepsGrid();
    void deleteCurrentGroupStartsNewTimetable();
    void failedDeleteLosesNothing();
    void busyRefusesEveryOtherCommand_data();
    void busyRefusesEveryOtherCommand();
    void switchTakesRowsLoadedOrLoadedAhead_data();
    void switchTakesRowsLoadedOrLoadedAhead();
    void answerForAGoneSessionIsDropped();
};

// Each row pairs a candidate name with the expected message; an empty message means the name is
// accepted. nameChecks stores "甲" and "abc" first, so the trimmed variants show that names are
// trimmed before every check.
void TestGroupSession::nameChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << EmptyName;
    QTest::newRow("spaces") << QStringLiteral("   ") << EmptyName;
    QTest::newRow("scratch") << QStringLiteral("新建") << ScratchName;
    QTest::newRow("scratch trimmed") << QStringLiteral("新建 ") << ScratchName;
    QTest::newRow("duplicate") << QStringLiteral("甲") << DuplicateName;
    QTest::newRow("duplicate trimmed") << QStringLiteral(" 甲 ") << DuplicateName;
    QTest::newRow("free") << QStringLiteral("乙") << QString();
    QTest::newRow("case differs") << QStringLiteral("Abc") << QString();
}

void TestGroupSession::nameChecks()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    auto env = openEnv();
    QVERIFY(env);
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    QVERIFY(env->store.saveGroup(QStringLiteral("abc"), recordsOf(env->grid)));

    // The static check is run against the session's own listing, which omits the scratch group.
    QCOMPARE(GroupSession::nameError(name, *Test::listGroups(env->session)), message);
    // Save As refuses with the same message and stores nothing.
    QCOMPARE(Test::saveAs(env->session, name), message.isEmpty());
    QCOMPARE(env->session.errorString(), message);
    // Two groups are seeded, so a successful Save As makes three and a refused one leaves two.
    QCOMPARE(env->store.listGroups()->size(), message.isEmpty() ? 3 : 2);
}

void TestGroupSession::saveOnNewTimetableAsksForName()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));
    QVERIFY(env->session.isNewTimetable());
    // A new timetable has no name to save under, so Save reports NeedsName instead of storing
    // anything.
    QCOMPARE(Test::save(env->session), GroupSession::SaveOutcome::NeedsName);
    QCOMPARE(*env->store.listGroups(), QStringList());
}

void TestGroupSession::saveAsTakesTrimmedNameAndTitle()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00"), QStringLiteral("07:30")});
    // The spy starts before Save As, so it counts only the title change that Save As causes.
    QSignalSpy titles(&env->session, &GroupSession::titleChanged);

    QVERIFY(Test::saveAs(env->session, QStringLiteral("  夏季 ")));
    QCOMPARE(env->session.currentGroup(), QStringLiteral("夏季"));
    QCOMPARE(env->session.title(), QStringLiteral("夏季-Korvale"));
    // One title change gives exactly one emission, carrying the new title as its first argument.
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles.at(0).at(0).toString(), QStringLiteral("夏季-Korvale"));
    // Saved in grid order; loading sorts.
    QCOMPARE(storedRows(env->store, QStringLiteral("夏季")),
             QStringList({QStringLiteral("07:30 第07:30"), QStringLiteral("08:00 第08:00")}));

    // Save As under another name leaves the first group as it was.
    env->grid.setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Program);
    // Cell 0 is the first grid row, 08:00, because the grid keeps insertion order. Once loading
    // sorts, that row becomes the last row of 冬季, while 夏季 keeps its original first row.
    QVERIFY(Test::saveAs(env->session, QStringLiteral("冬季")));
    QCOMPARE(env->session.title(), QStringLiteral("冬季-Korvale"));
    QCOMPARE(storedRows(env->store, QStringLiteral("夏季")).first(), QStringLiteral("07:30 第07:30"));
    QCOMPARE(storedRows(env->store, QStringLiteral("冬季")).last(), QStringLiteral("08:00 改"));

    // Save As under the current group's own name is a duplicate.
    QVERIFY(!Test::saveAs(env->session, QStringLiteral("冬季")));
    QCOMPARE(env->session.errorString(), DuplicateName);
    QCOMPARE(env->session.title(), QStringLiteral("冬季-Korvale"));
}

void TestGroupSession::nameWithHyphenSavesUnderWholeName()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00 旧08:00")});
    // A group whose name is the part before the hyphen must already exist, so saving under "早-晚"
    // can be shown not to touch it.
    QVERIFY(env->store.saveGroup(QStringLiteral("早"), recordsOf(env->grid)));
    QVERIFY(Test::saveAs(env->session, QStringLiteral("早-晚")));
    QCOMPARE(env->session.title(), QStringLiteral("早-晚-Korvale"));

    env->grid.setPeriodText(0, QStringLiteral("新"), BellGrid::Source::Program);
    // Save writes under the whole current name. Only 早-晚 gets the new text, and 早 keeps "旧08:00".
    QCOMPARE(Test::save(env->session), GroupSession::SaveOutcome::Saved);
    QCOMPARE(storedRows(env->store, QStringLiteral("早-晚")), QStringList{QStringLiteral("08:00 新")});
    QCOMPARE(storedRows(env->store, QStringLiteral("早")), QStringList{QStringLiteral("08:00 旧08:00")});
    // The listing keeps the order in which groups were stored.
    QCOMPARE(*env->store.listGroups(), QStringList({QStringLiteral("早"), QStringLiteral("早-晚")}));
}

void TestGroupSession::saveReplacesCurrentGroupAndMovesItLast()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00"), QStringLiteral("09:00")});
    QVERIFY(Test::saveAs(env->session, QStringLiteral("甲")));
    // Stored straight through the store, so the session's current group stays 甲.
    QVERIFY(env->store.saveGroup(QStringLiteral("乙"), recordsOf(env->grid)));
    QCOMPARE(*env->store.listGroups(), QStringList({QStringLiteral("甲"), QStringLiteral("乙")}));

    // Cell 7 is the first cell of row 1, which is the 09:00 row.
    env->grid.setPeriodText(7, QStringLiteral("改"), BellGrid::Source::Program);
    env->grid.appendRows(1);
    // A box still being edited holds one digit: it is stored padded.
    env->grid.setHourText(2, QStringLiteral("7"));
    QSignalSpy titles(&env->session, &GroupSession::titleChanged);
    QCOMPARE(Test::save(env->session), GroupSession::SaveOutcome::Saved);

    // Save keeps the same name, so no title change is emitted.
    QCOMPARE(titles.size(), 0);
    QCOMPARE(env->session.title(), QStringLiteral("甲-Korvale"));
    // Replacing 甲 moves it after 乙 in the listing order.
    QCOMPARE(*env->store.listGroups(), QStringList({QStringLiteral("乙"), QStringLiteral("甲")}));
    QCOMPARE(storedRows(env->store, QStringLiteral("甲")),
             QStringList({QStringLiteral("07:00 第08:00"), QStringLiteral("08:00 第08:00"),
                          QStringLiteral("09:00 改")}));
}

void TestGroupSession::saveFailureStoresNothing()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    QVERIFY(Test::saveAs(env->session, QStringLiteral("甲")));
    env->grid.setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Program);

    // The lock holds the database file from another connection for as long as it lives, so both
    // Save and Save As below fail.
    StoreLock lock(env->database.filePath());
    QVERIFY(lock.isLocked());
    QCOMPARE(Test::save(env->session), GroupSession::SaveOutcome::Failed);
    QVERIFY(!env->session.errorString().isEmpty());
    QVERIFY(!Test::saveAs(env->session, QStringLiteral("乙")));
    QVERIFY(!env->session.errorString().isEmpty());
    QCOMPARE(env->session.title(), QStringLiteral("甲-Korvale"));
    // Released before reading back, because storedRows goes through the same store.
    lock.release();

    // The failed Save left the stored row with its original text, not "改".
    QCOMPARE(storedRows(env->store, QStringLiteral("甲")), QStringList{QStringLiteral("08:00 第08:00")});
    QCOMPARE(*env->store.listGroups(), QStringList{QStringLiteral("甲")});
}

void TestGroupSession::emptyGridAsksNothing_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("named");
    QTest::newRow("new, new timetable") << false << false;
    QTest::newRow("new, named group") << false << true;
    QTest::newRow("open, new timetable") << true << false;
    QTest::newRow("open, named group") << true << true;
}

void TestGroupSession::emptyGridAsksNothing()
{
    QFETCH(bool, open);
    QFETCH(bool, named);
    auto env = openEnv();
    QVERIFY(env);
    if (named)
        QVERIFY(Test::saveAs(env->session, QStringLiteral("空")));
    const QString title = env->session.title();
    QSignalSpy openRequests(&env->session, &GroupSession::openDialogRequested);

    // With no rows there is nothing to lose, so neither request returns a question. Open asks for
    // the dialog at once, and the title stays as it was, even for a named group.
    QVERIFY(!(open ? env->session.requestOpen() : env->session.requestNew()));
    QCOMPARE(openRequests.size(), open ? 1 : 0);
    QCOMPARE(env->session.title(), title);
    // Nothing extra is stored by either request.
    QCOMPARE(*env->store.listGroups(), named ? QStringList{QStringLiteral("空")} : QStringList());
}

void TestGroupSession::unchangedGroupAsksNothing_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("new") << false;
    QTest::newRow("open") << true;
}

void TestGroupSession::unchangedGroupAsksNothing()
{
    QFETCH(bool, open);
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("07:30"), QStringLiteral("08:00"), QStringLiteral("12:00")});
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    // The grid is emptied first because opening is refused while the grid holds rows (see
    // openRefuses).
    env->grid.emptyGrid();
    QVERIFY(Test::open(env->session, QStringLiteral("甲")));
    QSignalSpy titles(&env->session, &GroupSession::titleChanged);
    QSignalSpy openRequests(&env->session, &GroupSession::openDialogRequested);

    // The loaded group has not changed, so no question is asked. The grid is cleared and the title
    // goes back to the scratch name with one title change.
    QVERIFY(!(open ? env->session.requestOpen() : env->session.requestNew()));
    QVERIFY(env->grid.isEmpty());
    QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));
    QCOMPARE(titles.size(), 1);
    QCOMPARE(openRequests.size(), open ? 1 : 0);
    // The scratch group holds the rows of the test, and no listing shows it.
    QCOMPARE(*env->store.compareGroups(QStringLiteral("甲"), QStringLiteral("新建")),
             GroupStore::Comparison::Same);
    // The session's listing hides the scratch group and shows only 甲.
    QCOMPARE(*Test::listGroups(env->session), QStringList{QStringLiteral("甲")});
}

void TestGroupSession::changedGridAsks_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("named");
    // The caption names the command and the current group. The name box is shown only for a new
    // timetable, which has no name yet.
    QTest::addColumn<QString>("caption");
    // A new timetable is saved under a name typed into the question.
    QTest::newRow("new, new timetable")
        << false << false << QStringLiteral("新建前是否保存当前铃声组-新建？");
    QTest::newRow("open, new timetable")
        << true << false << QStringLiteral("打开前是否保存当前铃声组-新建？");
    // A group stored out of time order is shown sorted: the grid differs from what was stored.
    QTest::newRow("new, group saved out of order")
        << false << true << QStringLiteral("新建前是否保存当前铃声组-甲？");
}

void TestGroupSession::changedGridAsks()
{
    QFETCH(bool, open);
    QFETCH(bool, named);
    QFETCH(QString, caption);
    auto env = openEnv();
    QVERIFY(env);
    // The rows are added out of time order. For the named case they are stored that way, and
    // opening sorts them, so the grid differs from the store without any edit.
    fillRows(env->grid, {QStringLiteral("12:00"), QStringLiteral("08:00")});
    if (named) {
        QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
        env->grid.emptyGrid();
        QVERIFY(Test::open(env->session, QStringLiteral("甲")));
    }
    const QString title = env->session.title();
    QSignalSpy openRequests(&env->session, &GroupSession::openDialogRequested);

    const auto question = open ? env->session.requestOpen() : env->session.requestNew();
    QVERIFY(question);
    QCOMPARE(question->caption, caption);
    QCOMPARE(question->command, open ? Command::Open : Command::New);
    QCOMPARE(question->nameBoxVisible, !named);
    QVERIFY(question->message.isEmpty());
    // Asking changes nothing yet: both rows stay, the title is the same as before, and no open
    // dialog is requested.
    QCOMPARE(env->grid.rowCount(), 2);
    QCOMPARE(env->session.title(), named ? QStringLiteral("甲-Korvale") : QStringLiteral("新建-Korvale"));
    QCOMPARE(env->session.title(), title);
    QCOMPARE(openRequests.size(), 0);
}

void TestGroupSession::answersForEditedGroup_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("yes");
    QTest::newRow("new, yes") << false << true;
    QTest::newRow("new, no") << false << false;
    QTest::newRow("open, yes") << true << true;
    QTest::newRow("open, no") << true << false;
}

void TestGroupSession::answersForEditedGroup()
{
    QFETCH(bool, open);
    QFETCH(bool, yes);
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00"), QStringLiteral("09:00")});
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    QVERIFY(env->store.saveGroup(QStringLiteral("乙"), recordsOf(env->grid)));
    env->grid.emptyGrid();
    QVERIFY(Test::open(env->session, QStringLiteral("甲")));
    // Cell 7 is the 09:00 row, edited as an operator would edit it.
    env->grid.setPeriodText(7, QStringLiteral("改"), BellGrid::Source::Operator);
    QSignalSpy openRequests(&env->session, &GroupSession::openDialogRequested);

    const auto question = open ? env->session.requestOpen() : env->session.requestNew();
    QVERIFY(question);
    QCOMPARE(question->caption, open ? QStringLiteral("打开前是否保存当前铃声组-甲？")
                                     : QStringLiteral("新建前是否保存当前铃声组-甲？"));
    QVERIFY(!question->nameBoxVisible);
    QCOMPARE(openRequests.size(), 0);

    // Yes passes an empty name because the name box is hidden; the group to save comes from the
    // question itself.
    const Answer answer =
        yes ? Test::answerYes(env->session, *question, QString()) : env->session.answerNo(*question);
    QCOMPARE(answer, Answer::Done);
    QVERIFY(env->grid.isEmpty());
    QVERIFY(env->grid.rowTemplate().checked);
    QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));
    QCOMPARE(openRequests.size(), open ? 1 : 0);
    QCOMPARE(storedRows(env->store, QStringLiteral("甲")),
             QStringList({QStringLiteral("08:00 第08:00"),
                          yes ? QStringLiteral("09:00 改") : QStringLiteral("09:00 第09:00")}));
    // Yes replaces 甲 and moves it after 乙, while No leaves the listing order untouched.
    QCOMPARE(*env->store.listGroups(), yes ? QStringList({QStringLiteral("乙"), QStringLiteral("甲")})
                                           : QStringList({QStringLiteral("甲"), QStringLiteral("乙")}));
}

// The typed name goes through the same checks as Save As. Open needs only one refused and one
// accepted row.
void TestGroupSession::yesOnNewTimetable_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("new, empty name") << false << QString() << EmptyName;
    QTest::newRow("new, scratch name") << false << QStringLiteral("新建 ") << ScratchName;
    QTest::newRow("new, duplicate") << false << QStringLiteral("甲") << DuplicateName;
    QTest::newRow("new, free name") << false << QStringLiteral(" 丙 ") << QString();
    QTest::newRow("open, empty name") << true << QString() << EmptyName;
    QTest::newRow("open, free name") << true << QStringLiteral("丙") << QString();
}

void TestGroupSession::yesOnNewTimetable()
{
    QFETCH(bool, open);
    QFETCH(QString, name);
    QFETCH(QString, message);
    auto env = openEnv();
    QVERIFY(env);
    // 甲 is stored while the grid is still empty; it is there only so the duplicate row is refused.
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    fillRows(env->grid, {QStringLiteral("08:00")});
    QSignalSpy openRequests(&env->session, &GroupSession::openDialogRequested);

    const auto question = open ? env->session.requestOpen() : env->session.requestNew();
    QVERIFY(question);
    const Answer answer = Test::answerYes(env->session, *question, name);
    // On a refused name nothing moves: the row stays, no dialog opens, and no group is added.
    if (!message.isEmpty()) {
        QCOMPARE(answer, Answer::Failed);
        QCOMPARE(env->session.errorString(), message);
        QCOMPARE(env->grid.rowCount(), 1);
        QCOMPARE(openRequests.size(), 0);
        QCOMPARE(*Test::listGroups(env->session), QStringList{QStringLiteral("甲")});
        return;
    }
    QCOMPARE(answer, Answer::Done);
    QVERIFY(env->grid.isEmpty());
    QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));
    QCOMPARE(openRequests.size(), open ? 1 : 0);
    // What the open dialog would list: the group just saved, never the scratch group.
    QCOMPARE(*Test::listGroups(env->session), QStringList({QStringLiteral("甲"), QStringLiteral("丙")}));
    QCOMPARE(storedRows(env->store, QStringLiteral("丙")), QStringList{QStringLiteral("08:00 第08:00")});
}

void TestGroupSession::staleCaptionDoesNothing()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    QVERIFY(Test::saveAs(env->session, QStringLiteral("甲")));
    env->grid.setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Program);
    // The caption of this question names 甲.
    const auto question = env->session.requestNew();
    QVERIFY(question);
    // The title changes while the question is open.
    QVERIFY(Test::saveAs(env->session, QStringLiteral("乙")));

    QCOMPARE(Test::answerYes(env->session, *question, QString()), Answer::Ignored);
    QCOMPARE(env->session.answerNo(*question), Answer::Ignored);
    // A handmade question for a group that is not current is ignored in the same way.
    QCOMPARE(env->session.answerNo(GroupSession::Question{.command = GroupSession::Command::Open,
                                                          .group = QStringLiteral("丙"),
                                                          .caption = {},
                                                          .nameBoxVisible = false,
                                                          .message = {}}),
             Answer::Ignored);
    QCOMPARE(env->grid.rowCount(), 1);
    QCOMPARE(env->session.title(), QStringLiteral("乙-Korvale"));
    // The ignored Yes stored nothing, so 甲 keeps its original text.
    QCOMPARE(storedRows(env->store, QStringLiteral("甲")), QStringList{QStringLiteral("08:00 第08:00")});
}

void TestGroupSession::failedYesKeepsEverything_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("new timetable") << false;
    QTest::newRow("named group") << true;
}

void TestGroupSession::failedYesKeepsEverything()
{
    QFETCH(bool, named);
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00"), QStringLiteral("09:00")});
    if (named) {
        QVERIFY(Test::saveAs(env->session, QStringLiteral("甲")));
        env->grid.setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Program);
    }
    // A snapshot of the rows, so the failed answer can be shown to leave the grid as it was.
    const QStringList rows = rowsOf(env->grid);
    const auto question = env->session.requestNew();
    QVERIFY(question);
    QSignalSpy titles(&env->session, &GroupSession::titleChanged);

    StoreLock lock(env->database.filePath());
    QVERIFY(lock.isLocked());
    // The locked store makes Yes fail even with a free name typed in: the grid and title stay, and
    // 丙 is not stored.
    QCOMPARE(Test::answerYes(env->session, *question, QStringLiteral("丙")), Answer::Failed);
    QVERIFY(!env->session.errorString().isEmpty());
    QCOMPARE(rowsOf(env->grid), rows);
    QCOMPARE(titles.size(), 0);
    lock.release();

    // A new timetable stored nothing. A named group keeps its pre-edit rows without "改".
    QCOMPARE(*env->store.listGroups(), named ? QStringList{QStringLiteral("甲")} : QStringList());
    if (named)
        QCOMPARE(storedRows(env->store, QStringLiteral("甲")),
                 QStringList({QStringLiteral("08:00 第08:00"), QStringLiteral("09:00 第09:00")}));
    // Once the store is free again, the same answer goes through.
    QCOMPARE(Test::answerYes(env->session, *question, QStringLiteral("丙")), Answer::Done);
    QVERIFY(env->grid.isEmpty());
}

void TestGroupSession::lockedFileChangesNoAnswer_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("edited");
    QTest::newRow("new, unchanged") << false << false;
    QTest::newRow("open, unchanged") << true << false;
    QTest::newRow("new, edited") << false << true;
    QTest::newRow("open, edited") << true << true;
}

// Whether the grid changed is known without the file: another connection holding it asks
// nothing more and nothing less.
void TestGroupSession::lockedFileChangesNoAnswer()
{
    QFETCH(bool, open);
    QFETCH(bool, edited);
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00"), QStringLiteral("09:00")});
    QVERIFY(Test::saveAs(env->session, QStringLiteral("甲")));
    if (edited)
        env->grid.setPeriodText(7, QStringLiteral("改"), BellGrid::Source::Operator);
    QSignalSpy openRequests(&env->session, &GroupSession::openDialogRequested);

    StoreLock lock(env->database.filePath());
    QVERIFY(lock.isLocked());
    // An unchanged group is settled from the session's own state, so the grid is cleared without
    // touching the locked file and no error is left. An edited group gets its question as usual.
    const auto question = open ? env->session.requestOpen() : env->session.requestNew();
    QCOMPARE(question.has_value(), edited);
    if (edited) {
        QCOMPARE(question->caption, open ? QStringLiteral("打开前是否保存当前铃声组-甲？")
                                         : QStringLiteral("新建前是否保存当前铃声组-甲？"));
        QVERIFY(question->message.isEmpty());
        QCOMPARE(env->grid.rowCount(), 2);
        QCOMPARE(env->session.title(), QStringLiteral("甲-Korvale"));
    } else {
        QVERIFY(env->grid.isEmpty());
        QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));
        QCOMPARE(env->session.errorString(), QString());
    }
    // The open dialog is requested only when Open went through without a question.
    QCOMPARE(openRequests.size(), open && !edited ? 1 : 0);
}

void TestGroupSession::openLoadsInTimeOrder()
{
    auto env = openEnv();
    QVERIFY(env);
    // The second fillRows call appends. Grid order becomes 12:00, 08:00 第, 08:00 后, and that is
    // the order in which the group is stored.
    fillRows(env->grid, {QStringLiteral("12:00"), QStringLiteral("08:00")});
    fillRows(env->grid, {QStringLiteral("08:00 后08:00")});
    QVERIFY(env->store.saveGroup(QStringLiteral("甲-乙"), recordsOf(env->grid)));
    env->grid.emptyGrid();
    QSignalSpy titles(&env->session, &GroupSession::titleChanged);

    QVERIFY(Test::open(env->session, QStringLiteral("甲-乙")));
    // Loading sorts by time, and the two 08:00 rows keep their stored order. The result is 08:00
    // 第, 08:00 后, 12:00, under a name that also holds a hyphen.
    QCOMPARE(rowsOf(env->grid), QStringList({QStringLiteral("08:00 第08:00"), QStringLiteral("08:00 后08:00"),
                                             QStringLiteral("12:00 第12:00")}));
    QCOMPARE(env->session.currentGroup(), QStringLiteral("甲-乙"));
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles.at(0).at(0).toString(), QStringLiteral("甲-乙-Korvale"));
}

void TestGroupSession::openRefuses_data()
{
    QTest::addColumn<QString>("name");
    // When rows is true the grid still holds a row, so even the stored 甲 is refused. The other
    // rows are refused with an empty grid.
    QTest::addColumn<bool>("rows");
    QTest::newRow("grid holds rows") << QStringLiteral("甲") << true;
    QTest::newRow("not stored") << QStringLiteral("丁") << false;
    QTest::newRow("no name") << QString() << false;
    QTest::newRow("scratch group") << QStringLiteral("新建") << false;
}

void TestGroupSession::openRefuses()
{
    QFETCH(QString, name);
    QFETCH(bool, rows);
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    // The scratch group really is stored, so its refusal is not only because it is missing.
    QVERIFY(env->store.replaceGroup(QStringLiteral("新建"), recordsOf(env->grid)));
    if (!rows)
        env->grid.emptyGrid();
    QSignalSpy titles(&env->session, &GroupSession::titleChanged);

    QVERIFY(!Test::open(env->session, name));
    QVERIFY(!env->session.errorString().isEmpty());
    QCOMPARE(env->grid.rowCount(), rows ? 1 : 0);
    QCOMPARE(titles.size(), 0);
    // After any refusal the session is still a new timetable.
    QVERIFY(env->session.isNewTimetable());
}

void TestGroupSession::deleteOtherGroupKeepsGrid()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    QVERIFY(Test::saveAs(env->session, QStringLiteral("乙")));

    // Deleting a group other than the current one leaves the grid, the title and the other group.
    QVERIFY(Test::deleteGroup(env->session, QStringLiteral("甲")));
    QCOMPARE(*Test::listGroups(env->session), QStringList{QStringLiteral("乙")});
    QCOMPARE(env->grid.rowCount(), 1);
    QCOMPARE(env->session.title(), QStringLiteral("乙-Korvale"));
    // A name that is not stored deletes nothing and is no failure.
    QVERIFY(Test::deleteGroup(env->session, QStringLiteral("丁")));
}

void TestGroupSession::deleteCurrentGroupStartsNewTimetable()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00"), QStringLiteral("09:00")});
    QVERIFY(Test::saveAs(env->session, QStringLiteral("甲")));
    env->grid.setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Program);
    QSignalSpy titles(&env->session, &GroupSession::titleChanged);

    // The name is trimmed before it is matched against the current group. Deleting that group
    // drops the unsaved edit, empties the grid and resets the title, with one title change.
    QVERIFY(Test::deleteGroup(env->session, QStringLiteral(" 甲 ")));
    QVERIFY(env->grid.isEmpty());
    QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));
    QCOMPARE(titles.size(), 1);
    QCOMPARE(*Test::listGroups(env->session), QStringList());
    QVERIFY(!*env->store.groupExists(QStringLiteral("甲")));
}

void TestGroupSession::failedDeleteLosesNothing()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    QVERIFY(Test::saveAs(env->session, QStringLiteral("甲")));

    StoreLock lock(env->database.filePath());
    QVERIFY(lock.isLocked());
    // With the file locked, the delete fails, and the grid, the title and the stored group all
    // remain.
    QVERIFY(!Test::deleteGroup(env->session, QStringLiteral("甲")));
    QVERIFY(!env->session.errorString().isEmpty());
    QCOMPARE(env->grid.rowCount(), 1);
    QCOMPARE(env->session.title(), QStringLiteral("甲-Korvale"));
    lock.release();
    QVERIFY(*env->store.groupExists(QStringLiteral("甲")));
}

void TestGroupSession::busyRefusesEveryOtherCommand_data()
{
    QTest::addColumn<Tried>("tried");
    QTest::newRow("save") << Tried::Save;
    QTest::newRow("save as") << Tried::SaveAs;
    QTest::newRow("new") << Tried::New;
    QTest::newRow("open") << Tried::Open;
    QTest::newRow("yes") << Tried::Yes;
    QTest::newRow("no") << Tried::No;
    QTest::newRow("open a group") << Tried::OpenGroup;
    QTest::newRow("delete") << Tried::Delete;
    QTest::newRow("switch") << Tried::Switch;
    QTest::newRow("reload") << Tried::Reload;
}

void TestGroupSession::busyRefusesEveryOtherCommand()
{
    QFETCH(Tried, tried);
    // LaterEnv holds each store answer in a queue until answerNext or answerAll releases it, so
    // work can be left pending on purpose.
    auto env = openEnv<Test::LaterEnv>();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00"), QStringLiteral("09:00")});
    for (const QString &name : {QStringLiteral("甲"), QStringLiteral("乙")})
        QVERIFY(env->store.saveGroup(name, recordsOf(env->grid)));
    env->grid.emptyGrid();
    GroupSession &session = env->lateSession;
    bool opened = false;
    // Opening waits on the store: the grid stays empty until the queued answer is released.
    session.open(QStringLiteral("甲"), [&opened](bool ok) { opened = ok; });
    QVERIFY(env->grid.isEmpty());
    QVERIFY(env->later.answerNext());
    QVERIFY(opened);
    // An edit, so requestNew returns a question that Yes and No can answer below.
    env->grid.setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Operator);
    const auto question = session.requestNew();
    QVERIFY(question);

    std::optional<bool> deleted;
    // The delete goes to the store and stays pending, which leaves the session busy with one
    // answer waiting.
    session.deleteGroup(QStringLiteral("乙"), [&deleted](bool ok) { deleted = ok; });
    QVERIFY(session.isBusy());
    QCOMPARE(env->later.waiting(), 1);
    const QStringList rows = rowsOf(env->grid);
    QSignalSpy titles(&session, &GroupSession::titleChanged);
    QSignalSpy openRequests(&session, &GroupSession::openDialogRequested);

    // Every command is refused with busyMessage without queueing anything or changing the rows,
    // the title or the dialog state.
    switch (tried) {
    case Tried::Save:
        QCOMPARE(Test::save(session), GroupSession::SaveOutcome::Failed);
        break;
    case Tried::SaveAs:
        QVERIFY(!Test::saveAs(session, QStringLiteral("丙")));
        break;
    case Tried::New:
        QVERIFY(!session.requestNew());
        break;
    case Tried::Open:
        QVERIFY(!session.requestOpen());
        break;
    case Tried::Yes:
        QCOMPARE(Test::answerYes(session, *question, QString()), Answer::Failed);
        break;
    case Tried::No:
        QCOMPARE(session.answerNo(*question), Answer::Failed);
        break;
    case Tried::OpenGroup:
        QVERIFY(!Test::open(session, QStringLiteral("乙")));
        break;
    case Tried::Delete:
        QVERIFY(!Test::deleteGroup(session, QStringLiteral("甲")));
        break;
    case Tried::Switch:
        QCOMPARE(Test::switchTo(session, QStringLiteral("乙")), GroupSession::SwitchOutcome::Failed);
        break;
    case Tried::Reload:
        QVERIFY(!Test::atOnce<bool>([&](auto done) { session.reload(done); }));
        break;
    }
    QCOMPARE(session.errorString(), GroupSession::busyMessage());
    QCOMPARE(env->later.waiting(), 1);
    QCOMPARE(rowsOf(env->grid), rows);
    QCOMPARE(titles.size(), 0);
    QCOMPARE(openRequests.size(), 0);
    // The pending delete's callback must not have run yet.
    QVERIFY(!deleted);

    // A listing changes nothing and waits its turn.
    std::optional<QStringList> listed;
    // A listing is queued behind the delete instead of being refused.
    session.listGroups([&listed](const std::optional<QStringList> &names) { listed = names; });
    QCOMPARE(env->later.waiting(), 2);
    // Releasing the queue completes the delete of 乙 first, so the listing then sees only 甲.
    env->later.answerAll();
    QCOMPARE(deleted, std::optional<bool>(true));
    QCOMPARE(listed, std::optional<QStringList>(QStringList{QStringLiteral("甲")}));
    QVERIFY(!session.isBusy());
    // Free again: the next command goes to the store.
    session.save([](GroupSession::SaveOutcome) {});
    QCOMPARE(env->later.waiting(), 1);
}

void TestGroupSession::switchTakesRowsLoadedOrLoadedAhead_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("changedAfter");
    QTest::addColumn<QString>("rows");

    // Each row gives the expected grid row after switching to 乙. The flags choose whether 乙 was
    // loaded ahead, whether the grid was edited, and whether 乙 changed in the store after it was
    // loaded.
    QTest::newRow("loaded on the switch") << false << false << false << QStringLiteral("10:00 第10:00");
    QTest::newRow("loaded ahead") << true << false << false << QStringLiteral("10:00 第10:00");
    QTest::newRow("unsaved edits kept") << true << true << false << QStringLiteral("08:00 改过");
    QTest::newRow("changed after loading") << true << false << true << QStringLiteral("11:00 第11:00");
}

// Rows loaded ahead are switched to at once, by the same rules as a switch that loads;
// one that loads keeps the grid and its group until the rows arrive.
void TestGroupSession::switchTakesRowsLoadedOrLoadedAhead()
{
    QFETCH(bool, ahead);
    QFETCH(bool, edit);
    QFETCH(bool, changedAfter);
    QFETCH(QString, rows);

    auto env = openEnv<Test::LaterEnv>();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("10:00")});
    QVERIFY(env->store.saveGroup(QStringLiteral("乙"), recordsOf(env->grid)));
    env->grid.emptyGrid();
    fillRows(env->grid, {QStringLiteral("08:00")});
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    env->grid.emptyGrid();
    GroupSession &session = env->lateSession;
    session.open(QStringLiteral("甲"), [](bool) {});
    env->later.answerAll();

    if (ahead) {
        // Loading ahead is queued, so nothing counts as loaded until the answer is released.
        session.loadAhead(QStringLiteral("乙"));
        QVERIFY(session.loadedAhead().isEmpty());
        env->later.answerAll();
        QCOMPARE(session.loadedAhead(), QStringLiteral("乙"));
    }
    if (changedAfter) {
        BellGrid other;
        fillRows(other, {QStringLiteral("11:00")});
        // 乙 is replaced behind the session's back with a single 11:00 row.
        QVERIFY(env->store.deleteGroup(QStringLiteral("乙")));
        QVERIFY(env->store.saveGroup(QStringLiteral("乙"), recordsOf(other)));
        // forgetAhead drops the stale rows. The answerAll that follows lets the switch below
        // complete at once with the new 11:00 row.
        session.forgetAhead(QStringLiteral("乙"));
        QVERIFY(session.loadedAhead().isEmpty());
        env->later.answerAll();
    }
    if (edit)
        env->grid.setPeriodText(0, QStringLiteral("改过"), BellGrid::Source::Operator);

    std::optional<GroupSession::SwitchOutcome> outcome;
    session.switchTo(QStringLiteral("乙"), [&outcome](GroupSession::SwitchOutcome o) { outcome = o; });
    // Without rows loaded ahead, the switch waits: the grid and the current group stay 甲 until the
    // load answer is released.
    if (!ahead) {
        QVERIFY(!outcome);
        QCOMPARE(rowsOf(env->grid), QStringList{QStringLiteral("08:00 第08:00")});
        QCOMPARE(session.currentGroup(), QStringLiteral("甲"));
        QVERIFY(env->later.answerNext());
    }
    // An edited grid gives Unsaved and keeps the "改过" row, while an unedited one opens 乙.
    QCOMPARE(outcome, std::optional(edit ? GroupSession::SwitchOutcome::Unsaved
                                         : GroupSession::SwitchOutcome::Opened));
    QCOMPARE(rowsOf(env->grid), QStringList{rows});
    if (!edit)
        QCOMPARE(session.title(), QStringLiteral("乙-Korvale"));
    // Used once: a later switch loads again.
    QVERIFY(session.loadedAhead().isEmpty());
}

void TestGroupSession::answerForAGoneSessionIsDropped()
{
    auto env = openEnv<Test::LaterEnv>();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    // A session built straight on the deferred queue, owned here so it can be destroyed while its
    // work is pending.
    auto session = std::make_unique<GroupSession>(env->timetable, env->later);
    bool answered = false;
    // Only the name check is queued at this point.
    session->saveAs(QStringLiteral("甲"), [&answered](bool) { answered = true; });
    session.reset();
    // The queued answer arrives after the session is gone; it is dropped, and the callback never
    // runs.
    env->later.answerAll();
    QVERIFY(!answered);
    // Only the name check ran: the session that would have saved is gone.
    QCOMPARE(*env->store.listGroups(), QStringList());
}

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TestGroupSession)
#include "tst_groupsession.moc"
