/*
 * Drives the four group dialogs (save, save question, open and delete) with real mouse and key
 * events against a session fixture. It checks their window shape, control layout, name rules,
 * store failures and deferred answers. Each test opens a fresh Env and builds a dialog over
 * env->session or env->lateSession. A dialog that must close itself is parented to env->host, so a
 * QPointer can watch WA_DeleteOnClose null it. Store failures come from holding a StoreLock on the
 * database file while a button is clicked. With lateSession, store work waits in env->later until
 * answerNext or answerAll releases it, so a test can inspect the dialog mid-request.
 */
#include "atonce.h"
#include "grid/bellgrid.h"
#include "gridrows.h"
#include "groups/deletedialog.h"
#include "groups/groupsession.h"
#include "groups/opendialog.h"
#include "groups/savedialog.h"
#include "groups/savequestiondialog.h"
#include "patience.h"
#include "sessionfixture.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "storelock.h"
#include "widgets/messagewindow.h"
#include "widgets/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Korvale::Test::recordsOf;

using namespace Korvale;

using Korvale::Test::StoreLock;

namespace {

// The session's fixture and the parent of the dialogs, which goes first so no dialog
// outlives its test.
struct Env : Test::LaterEnv
{
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
};

// Every caller checks the result with QVERIFY before touching its members.
std::unique_ptr<Env> openEnv()
{
    return Test::openEnv<Env>();
}

using Test::fillRows;

// Looks up a descendant by object name, so tests address controls by their form names such as
// Command1; yields null when no child of that type and name exists.
template <typename T> T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

// Sends a real left mouse click, so the dialog's own click handling runs as it would for a user; a
// missing button fails the test here instead of dereferencing null.
void click(QWidget *dialog, const char *button)
{
    auto *b = child<QPushButton>(dialog, button);
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
}

// Clicks the centre of the item's rectangle on the viewport rather than setting the selection in
// code, so the list's mouse-driven selection and the dialog's reaction to it both run. Only an
// exact text match counts, and the entry must end up the sole selection.
void selectEntry(QListWidget *list, const QString &text)
{
    const QList<QListWidgetItem *> items = list->findItems(text, Qt::MatchExactly);
    QVERIFY(!items.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
    QCOMPARE(list->selectedItems().size(), 1);
}

// Collects the item texts in list order, so a whole list can be compared in one QCOMPARE.
QStringList entries(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Picks one of the four dialog types for data-driven rows.
enum class Form { Save, Question, Open, Delete };

// Builds the chosen dialog with no parent, and the caller owns it; a value outside the four cases
// falls out of the switch and yields null.
std::unique_ptr<FixedDialog> makeDialog(Form form, GroupSession &session)
{
    switch (form) {
    case Form::Save:
        return std::make_unique<SaveDialog>(session);
    case Form::Question:
        return std::make_unique<SaveQuestionDialog>(session);
    case Form::Open:
        return std::make_unique<OpenDialog>(session);
    case Form::Delete:
        return std::make_unique<DeleteDialog>(session);
    }
    return nullptr;
}

} // namespace

// Registers Form with the meta-type system, which QTest::addColumn<Form> and QFETCH need to carry
// it in data rows.
Q_DECLARE_METATYPE(Form)

class TestGroupDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at test locations, so anything opened through standard paths
    // stays out of the user's real data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void windows_data();
    void windows();
    void controls_data();
    void controls();
    void saveDialogChecksNamesThenSaves();
    void questionForNamedGroupHidesNameBox();
    void questionYesFailureKeepsDialogOpen();
    void questionNoForOpenAsksForOpenDialog();
    void openDialogIsModalAndLoadsSelection();
    void deleteDialogDeletesOneAtATime();
    void deleteDialogFailureKeepsEntryAndRows();
    void listFailureIsShown_data();
    void listFailureIsShown();
    void storeMessageBlocksNothing();
    void saveDialogWaitsForTheAnswer();
    void closedDialogIsNotTouched_data();
    void closedDialogIsNotTouched();
};

// One row per dialog: object name, window caption, outer size in twips and whether it is
// application modal; only the open dialog is.
void TestGroupDialogs::windows_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<bool>("appModal");
    QTest::newRow("Form4") << Form::Save << QStringLiteral("Form4") << QStringLiteral("保存")
                           << QSize(4110, 2790) << false;
    QTest::newRow("Form6") << Form::Question << QStringLiteral("Form6") << QStringLiteral("新建和打开")
                           << QSize(4800, 3600) << false;
    QTest::newRow("Form7") << Form::Open << QStringLiteral("Form7") << QStringLiteral("打开")
                           << QSize(4800, 3600) << true;
    QTest::newRow("Form5") << Form::Delete << QStringLiteral("Form5") << QStringLiteral("删除")
                           << QSize(4800, 3600) << false;
}

// The expected size goes through FixedDialog::clientSize from the outer twips. Every dialog must
// also delete itself on close, which the QPointer checks in later tests rely on.
void TestGroupDialogs::windows()
{
    QFETCH(Form, form);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QSize, outer);
    QFETCH(bool, appModal);
    auto env = openEnv();
    QVERIFY(env);
    const auto dialog = makeDialog(form, env->session);
    QCOMPARE(dialog->objectName(), name);
    QCOMPARE(dialog->windowTitle(), caption);
    QCOMPARE(dialog->size(), FixedDialog::clientSize(outer.width(), outer.height()));
    QCOMPARE(dialog->windowModality(), appModal ? Qt::ApplicationModal : Qt::NonModal);
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
}

// Each row places one control by object name, with its rectangle in twips and its expected text.
// hidden defaults to false, so only the delete dialog's Text1 passes true: it exists, starts with
// the text Text1 and is not shown.
void TestGroupDialogs::controls_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hidden");

    const auto row = [](const char *tag, Form form, const char *name, QRect twips, const QString &text,
                        bool hidden = false) {
        QTest::newRow(tag) << form << QString::fromLatin1(name) << twips << text << hidden;
    };
    row("4 Label1", Form::Save, "Label1", {120, 480, 1455, 375}, QStringLiteral("请输入铃声组名："));
    row("4 Text1", Form::Save, "Text1", {1560, 480, 2295, 270}, QString());
    row("4 Label2", Form::Save, "Label2", {120, 960, 3615, 255}, QString());
    row("4 Command1", Form::Save, "Command1", {480, 1440, 1095, 375}, QStringLiteral("保存"));
    row("4 Command2", Form::Save, "Command2", {2400, 1440, 1095, 375}, QStringLiteral("取消"));
    row("6 Label1", Form::Question, "Label1", {180, 600, 1935, 315}, QStringLiteral("请输入铃声组名："));
    row("6 Text1", Form::Question, "Text1", {2040, 540, 2475, 315}, QString());
    row("6 Label2", Form::Question, "Label2", {180, 1200, 4335, 375}, QString());
    row("6 Command1", Form::Question, "Command1", {420, 1860, 1515, 555}, QStringLiteral("是"));
    row("6 Command2", Form::Question, "Command2", {2760, 1860, 1575, 555}, QStringLiteral("否"));
    row("7 Label1", Form::Open, "Label1", {420, 120, 3915, 195}, QStringLiteral("请选择要打开的铃声组："));
    row("7 List1", Form::Open, "List1", {413, 300, 3855, 2220}, QString());
    row("7 Command1", Form::Open, "Command1", {600, 2640, 1395, 315}, QStringLiteral("打开"));
    row("7 Command2", Form::Open, "Command2", {2700, 2640, 1455, 315}, QStringLiteral("取消"));
    row("5 Label1", Form::Delete, "Label1", {240, 240, 4215, 255}, QStringLiteral("请选择要删除的铃声组："));
    row("5 List1", Form::Delete, "List1", {240, 480, 4215, 1860}, QString());
    row("5 Text1", Form::Delete, "Text1", {2040, 2520, 735, 375}, QStringLiteral("Text1"), true);
    row("5 Command1", Form::Delete, "Command1", {480, 2520, 1215, 375}, QStringLiteral("删除"));
    row("5 Command2", Form::Delete, "Command2", {3000, 2520, 1215, 375}, QStringLiteral("取消"));
}

void TestGroupDialogs::controls()
{
    QFETCH(Form, form);
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    QFETCH(bool, hidden);
    auto env = openEnv();
    QVERIFY(env);
    const auto dialog = makeDialog(form, env->session);
    auto *control = dialog->findChild<QWidget *>(name);
    QVERIFY(control);
    // The twips rectangle is converted to pixels through pxRect before comparing with the actual
    // geometry.
    QCOMPARE(control->geometry(), pxRect(twips.x(), twips.y(), twips.width(), twips.height()));
    QCOMPARE(control->isHidden(), hidden);
    // Text is compared only for labels, line edits and buttons, so a list row's empty text is
    // never checked.
    if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), text);
    else if (auto *edit = qobject_cast<QLineEdit *>(control))
        QCOMPARE(edit->text(), text);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), text);
}

void TestGroupDialogs::saveDialogChecksNamesThenSaves()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    QPointer<SaveDialog> dialog = new SaveDialog(env->session, env->host.get());
    dialog->setWindowTitle(GroupSession::saveAsCaption());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *name = child<QLineEdit>(dialog, "Text1");
    auto *message = child<QLabel>(dialog, "Label2");

    // An empty name is refused with a message in Label2, and nothing is saved.
    click(dialog, "Command1");
    QCOMPARE(message->text(), QStringLiteral("铃声组名不能为空，请重新命名！！"));
    // The trailing space does not get past the reserved name, because the check trims it. The box
    // still keeps what was typed, and the title stays on 新建.
    name->setText(QStringLiteral("新建 "));
    click(dialog, "Command1");
    QCOMPARE(message->text(), QStringLiteral("铃声组名不能为新建，请重新命名！！"));
    QVERIFY(dialog->isVisible());
    QCOMPARE(name->text(), QStringLiteral("新建 "));
    QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));

    // The box stops at the limit that every name shares, and says so.
    QCOMPARE(name->maxLength(), 200);
    QVERIFY(name->toolTip().contains(QStringLiteral("最多 200 个字")));
    name->setFocus();
    name->clear();
    // Typing 201 characters leaves 200, because maxLength drops the last key.
    QTest::keyClicks(name, QString(201, QLatin1Char('n')));
    QCOMPARE(name->text().size(), 200);
    // Names from elsewhere (an import's table) meet the same rule.
    QCOMPARE(GroupSession::nameError(QString(201, QChar(0x94C3)), {}),
             QStringLiteral("铃声组名不能超过 200 个字，请重新命名！！"));
    // 200 is the boundary: exactly 200 characters pass and 201 fail.
    QVERIFY(GroupSession::nameError(QString(200, QChar(0x94C3)), {}).isEmpty());

    // Surrounding spaces are trimmed, so the group is stored and titled 甲. On success the dialog
    // closes and deletes itself, which nulls the QPointer.
    name->setText(QStringLiteral(" 甲 "));
    click(dialog, "Command1");
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), Korvale::Test::Patience);
    QCOMPARE(env->session.title(), QStringLiteral("甲-Korvale"));
    QCOMPARE(*env->store.listGroups(), QStringList{QStringLiteral("甲")});
}

void TestGroupDialogs::questionForNamedGroupHidesNameBox()
{
    auto env = openEnv();
    QVERIFY(env);
    auto dialog = std::make_unique<SaveQuestionDialog>(env->session);
    // A named group needs no name, so nameBoxVisible false hides both the prompt label and the
    // box; the caption becomes the window title.
    dialog->setQuestion({.command = GroupSession::Command::New,
                         .group = QStringLiteral("甲"),
                         .caption = QStringLiteral("新建前是否保存当前铃声组-甲？"),
                         .nameBoxVisible = false,
                         .message = {}});
    QCOMPARE(dialog->windowTitle(), QStringLiteral("新建前是否保存当前铃声组-甲？"));
    QVERIFY(child<QLabel>(dialog.get(), "Label1")->isHidden());
    QVERIFY(child<QLineEdit>(dialog.get(), "Text1")->isHidden());

    // setQuestion can be called again on the same dialog: the name box comes back and the message
    // lands in Label2.
    dialog->setQuestion({.command = GroupSession::Command::New,
                         .group = QStringLiteral("新建"),
                         .caption = QStringLiteral("新建前是否保存当前铃声组-新建？"),
                         .nameBoxVisible = true,
                         .message = QStringLiteral("数据库不可用。")});
    QVERIFY(!child<QLabel>(dialog.get(), "Label1")->isHidden());
    QVERIFY(!child<QLineEdit>(dialog.get(), "Text1")->isHidden());
    QCOMPARE(child<QLabel>(dialog.get(), "Label2")->text(), QStringLiteral("数据库不可用。"));
}

void TestGroupDialogs::questionYesFailureKeepsDialogOpen()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00"), QStringLiteral("09:00")});
    QVERIFY(Test::saveAs(env->session, QStringLiteral("甲")));
    // Editing a period after the save leaves unsaved changes, so requestNew yields a save
    // question.
    env->grid.setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Operator);
    const auto question = env->session.requestNew();
    QVERIFY(question);

    QPointer<SaveQuestionDialog> dialog = new SaveQuestionDialog(env->session, env->host.get());
    dialog->setQuestion(*question);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    {
        // Holding the file lock makes the Yes save fail; the lock is released when this block
        // ends.
        StoreLock lock(env->database.filePath());
        QVERIFY(lock.isLocked());
        click(dialog, "Command1");
    }
    // The failure leaves everything as it was: the dialog stays open with error text, both rows
    // and the edit are kept, and the title is unchanged.
    QVERIFY(dialog->isVisible());
    QVERIFY(!child<QLabel>(dialog, "Label2")->text().isEmpty());
    QCOMPARE(env->grid.rowCount(), 2);
    QCOMPARE(env->grid.cell(0).period, QStringLiteral("改"));
    QCOMPARE(env->session.title(), QStringLiteral("甲-Korvale"));

    // With the lock gone, the same Yes saves and then carries out New: the grid empties and the
    // title returns to 新建.
    click(dialog, "Command1");
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), Korvale::Test::Patience);
    QVERIFY(env->grid.isEmpty());
    QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));
}

void TestGroupDialogs::questionNoForOpenAsksForOpenDialog()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    const auto question = env->session.requestOpen();
    QVERIFY(question);
    // Counts openDialogRequested, which the session emits to have the open dialog shown.
    QSignalSpy openRequests(&env->session, &GroupSession::openDialogRequested);

    QPointer<SaveQuestionDialog> dialog = new SaveQuestionDialog(env->session, env->host.get());
    dialog->setQuestion(*question);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // No skips the save: the store stays empty, the grid is cleared and the open dialog is
    // requested exactly once.
    click(dialog, "Command2");
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), Korvale::Test::Patience);
    QCOMPARE(openRequests.size(), 1);
    QVERIFY(env->grid.isEmpty());
    QCOMPARE(*env->store.listGroups(), QStringList());
}

void TestGroupDialogs::openDialogIsModalAndLoadsSelection()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("12:00"), QStringLiteral("08:00")});
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    QVERIFY(env->store.saveGroup(QStringLiteral("乙"), recordsOf(env->grid)));
    // 新建 is stored through replaceGroup, yet the list must leave it out and show only 甲 and 乙.
    QVERIFY(env->store.replaceGroup(QStringLiteral("新建"), recordsOf(env->grid)));
    env->grid.emptyGrid();

    QPointer<OpenDialog> dialog = new OpenDialog(env->session, env->host.get());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Application modality makes this the active modal widget while it is shown.
    QCOMPARE(QApplication::activeModalWidget(), dialog.data());
    auto *list = child<QListWidget>(dialog, "List1");
    QCOMPARE(entries(list), QStringList({QStringLiteral("甲"), QStringLiteral("乙")}));

    // "打开" with nothing selected does nothing.
    click(dialog, "Command1");
    QVERIFY(dialog->isVisible());
    QVERIFY(env->grid.isEmpty());
    QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));

    // After loading 乙, row 0 holds 08 although 12:00 was filled first. Once the dialog is gone, no
    // modal widget remains.
    selectEntry(list, QStringLiteral("乙"));
    click(dialog, "Command1");
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), Korvale::Test::Patience);
    QCOMPARE(env->grid.rowCount(), 2);
    QCOMPARE(env->grid.row(0).hour, QStringLiteral("08"));
    QCOMPARE(env->session.title(), QStringLiteral("乙-Korvale"));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestGroupDialogs::deleteDialogDeletesOneAtATime()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    for (const QString &name : {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")})
        QVERIFY(env->store.saveGroup(name, recordsOf(env->grid)));
    env->grid.emptyGrid();
    // 乙 becomes the current group, so deleting it later must reset the window, unlike deleting 甲.
    QVERIFY(Test::open(env->session, QStringLiteral("乙")));

    QPointer<DeleteDialog> dialog = new DeleteDialog(env->session, env->host.get());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *list = child<QListWidget>(dialog, "List1");
    auto *name = child<QLineEdit>(dialog, "Text1");
    QCOMPARE(entries(list), QStringList({QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}));

    // Right after opening nothing is selected: nothing is deleted.
    click(dialog, "Command1");
    QCOMPARE(list->count(), 3);

    // Selecting an entry copies its name into the hidden Text1.
    selectEntry(list, QStringLiteral("甲"));
    QCOMPARE(name->text(), QStringLiteral("甲"));
    // Deleting a group that is not current removes it from the list and the store and clears the
    // selection. The grid and title are left alone.
    click(dialog, "Command1");
    QCOMPARE(entries(list), QStringList({QStringLiteral("乙"), QStringLiteral("丙")}));
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(*env->store.listGroups(), QStringList({QStringLiteral("乙"), QStringLiteral("丙")}));
    QCOMPARE(env->grid.rowCount(), 1);
    QCOMPARE(env->session.title(), QStringLiteral("乙-Korvale"));

    // A second "删除" without a new selection does nothing.
    click(dialog, "Command1");
    QCOMPARE(list->count(), 2);

    // The current group: the grid empties and the window becomes a new timetable.
    selectEntry(list, QStringLiteral("乙"));
    click(dialog, "Command1");
    QCOMPARE(entries(list), QStringList{QStringLiteral("丙")});
    QVERIFY(env->grid.isEmpty());
    QCOMPARE(env->session.title(), QStringLiteral("新建-Korvale"));
    QVERIFY(dialog->isVisible());

    // Only Command2 closes the dialog; deleting keeps it open.
    click(dialog, "Command2");
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), Korvale::Test::Patience);
}

void TestGroupDialogs::deleteDialogFailureKeepsEntryAndRows()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    QVERIFY(Test::saveAs(env->session, QStringLiteral("甲")));

    QPointer<DeleteDialog> dialog = new DeleteDialog(env->session, env->host.get());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *list = child<QListWidget>(dialog, "List1");
    selectEntry(list, QStringLiteral("甲"));
    {
        // The locked file makes the delete fail.
        StoreLock lock(env->database.filePath());
        QVERIFY(lock.isLocked());
        click(dialog, "Command1");
    }
    // On failure nothing changes. The error shows in a QMessageBox named storeMessage, which is a
    // child of the dialog.
    QCOMPARE(entries(list), QStringList{QStringLiteral("甲")});
    QCOMPARE(env->grid.rowCount(), 1);
    QCOMPARE(env->session.title(), QStringLiteral("甲-Korvale"));
    QVERIFY(*env->store.groupExists(QStringLiteral("甲")));
    auto *box = dialog->findChild<QMessageBox *>(QStringLiteral("storeMessage"));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(!box->text().isEmpty());
}

void TestGroupDialogs::listFailureIsShown_data()
{
    QTest::addColumn<Form>("form");
    // Both list-showing dialogs load the group list from the store when shown.
    QTest::newRow("Form7") << Form::Open;
    QTest::newRow("Form5") << Form::Delete;
}

void TestGroupDialogs::listFailureIsShown()
{
    QFETCH(Form, form);
    auto env = openEnv();
    QVERIFY(env);
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    // The lock is taken before the dialog exists, so its first list load fails. The lock is
    // declared before the dialog, so it outlives the dialog's destruction.
    StoreLock lock(env->database.filePath());
    QVERIFY(lock.isLocked());

    const auto dialog = makeDialog(form, env->session);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QCOMPARE(child<QListWidget>(dialog.get(), "List1")->count(), 0);
    // The message may appear only after show returns, hence the retrying wait.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QMessageBox *>(QStringLiteral("storeMessage")),
                             Korvale::Test::Patience);
    QVERIFY(!dialog->findChild<QMessageBox *>(QStringLiteral("storeMessage"))->text().isEmpty());
}

void TestGroupDialogs::storeMessageBlocksNothing()
{
    QWidget parent;
    parent.show();
    MessageWindow messages(&parent);
    QPointer<QMessageBox> box = messages.show(QStringLiteral("数据库被锁定，请稍后再试。"));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("数据库被锁定，请稍后再试。"));
    // The box is non-modal, so a store failure never blocks the window behind it.
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QVERIFY(!QApplication::activeModalWidget());
    // A second failure reuses the window on screen: nothing piles up.
    QCOMPARE(messages.show(QStringLiteral("磁盘已满，无法保存。")), box.data());
    QCOMPARE(box->text(), QStringLiteral("磁盘已满，无法保存。"));
    QCOMPARE(parent.findChildren<QMessageBox *>().size(), 1);
    // Closing deletes the box, so the next show must build a fresh one rather than return the dead
    // pointer.
    box->close();
    QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), Korvale::Test::Patience);
    QVERIFY(messages.show(QStringLiteral("数据库不可用。")));
}

void TestGroupDialogs::saveDialogWaitsForTheAnswer()
{
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    // lateSession holds each store request in env->later until it is answered, so the dialog can
    // be inspected between steps.
    QPointer<SaveDialog> dialog = new SaveDialog(env->lateSession, env->host.get());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    child<QLineEdit>(dialog, "Text1")->setText(QStringLiteral("甲"));
    auto *save = child<QPushButton>(dialog, "Command1");

    click(dialog, "Command1");
    // The name check, then the save: until both answers the dialog stays as it was.
    for (int step = 0; step < 2; ++step) {
        QCOMPARE(env->later.waiting(), 1);
        QVERIFY(dialog->isVisible());
        // The save button stays disabled while a request is pending, so a second click cannot
        // start another.
        QVERIFY(!save->isEnabled());
        QVERIFY(child<QLabel>(dialog, "Label2")->text().isEmpty());
        QCOMPARE(env->lateSession.title(), QStringLiteral("新建-Korvale"));
        // Another command meanwhile is refused at once.
        QVERIFY(!env->lateSession.requestNew());
        QCOMPARE(env->lateSession.errorString(), GroupSession::busyMessage());
        QCOMPARE(env->grid.rowCount(), 1);
        // Releases the pending request. After the first one, the name check has passed and the
        // save request takes its place.
        QVERIFY(env->later.answerNext());
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), Korvale::Test::Patience);
    QCOMPARE(env->lateSession.title(), QStringLiteral("甲-Korvale"));
    QCOMPARE(*env->store.listGroups(), QStringList{QStringLiteral("甲")});
}

void TestGroupDialogs::closedDialogIsNotTouched_data()
{
    QTest::addColumn<Form>("form");
    QTest::newRow("Form4") << Form::Save;
    QTest::newRow("Form6") << Form::Question;
    QTest::newRow("Form7") << Form::Open;
    QTest::newRow("Form5") << Form::Delete;
}

void TestGroupDialogs::closedDialogIsNotTouched()
{
    QFETCH(Form, form);
    auto env = openEnv();
    QVERIFY(env);
    fillRows(env->grid, {QStringLiteral("08:00")});
    QVERIFY(env->store.saveGroup(QStringLiteral("甲"), recordsOf(env->grid)));
    // The open case starts from an empty grid, and later expects 甲's single row to be loaded into
    // it.
    if (form == Form::Open)
        env->grid.emptyGrid();
    GroupSession &session = env->lateSession;
    // release gives up unique ownership, and setParent hands the dialog to host. Passing the
    // current window flags keeps it a separate window, since setParent without flags resets them.
    QPointer<FixedDialog> dialog = makeDialog(form, session).release();
    dialog->setParent(env->host.get(), dialog->windowFlags());
    if (form == Form::Question)
        static_cast<SaveQuestionDialog *>(dialog.data())->setQuestion(*session.requestNew());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // The list arrives.
    env->later.answerAll();
    // The delete dialog's Text1 is filled by the selection, so only the other forms get the name
    // 乙.
    if (auto *name = child<QLineEdit>(dialog, "Text1"); name && form != Form::Delete)
        name->setText(QStringLiteral("乙"));
    if (auto *list = child<QListWidget>(dialog, "List1"))
        selectEntry(list, QStringLiteral("甲"));

    // Exactly one request is left pending when the dialog closes. Its answer then arrives after
    // the dialog no longer exists.
    click(dialog, "Command1");
    QCOMPARE(env->later.waiting(), 1);
    dialog->close();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), Korvale::Test::Patience);
    env->later.answerAll();

    // What was asked is done all the same.
    switch (form) {
    // Each command completes without its dialog. Save-as names the group 乙, Yes saves 乙 and then
    // New empties the grid, Open loads 甲, and Delete removes 甲.
    case Form::Save:
        QCOMPARE(session.title(), QStringLiteral("乙-Korvale"));
        break;
    case Form::Question:
        QVERIFY(env->grid.isEmpty());
        QCOMPARE(*env->store.listGroups(), (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
        break;
    case Form::Open:
        QCOMPARE(env->grid.rowCount(), 1);
        QCOMPARE(session.title(), QStringLiteral("甲-Korvale"));
        break;
    case Form::Delete:
        QCOMPARE(*env->store.listGroups(), QStringList());
        break;
    }
    // The session must leave its busy state even though the dialog that started the command is
    // gone.
    QVERIFY(!session.isBusy());
}

// QTEST_MAIN creates the application object the widget tests need and runs every private slot. The
// moc include is required because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestGroupDialogs)
#include "tst_groupdialogs.moc"
