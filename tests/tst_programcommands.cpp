// The glue between the window and the rest: each test triggers the real button or menu
// entry of the program's main window, then reads what reached lzvt.mdb or the screen.
#include "app/datalocation.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "app/recorddialog.h"
#include "app/recordmodel.h"
#include "app/serverdialog.h"
#include "app/speakerindicator.h"
#include "atonce.h"
#include "engine/bellengine.h"
#include "engine/recordwriter.h"
#include "exchange/exchangecommands.h"
#include "fakeclock.h"
#include "grid/bellgrid.h"
#include "grid/gridview.h"
#include "grid/timetable.h"
#include "gridrows.h"
#include "groups/groupsession.h"
#include "patience.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/serversettingsstore.h"
#include "store/settingsstore.h"
#include "widgets/twips.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Korvale::Test::recordsOf;

using namespace Korvale;

namespace {

// What the file holds, read on a connection of its own.
QStringList column(const QString &file, const QString &sql)
{
    QStringList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql)) {
                while (query.next())
                    values << query.value(0).toString();
            }
        }
    }
    // Called after the inner scope has destroyed db and query, since removing a connection while a
    // handle to it exists leaves it in use. Removing it each time lets the next call add "reader"
    // again.
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return values;
}

// Looks up a descendant by type and object name. qFatal ends the whole test run when there is
// none, so callers use the pointer without a null check.
template <typename T = QWidget> T *child(const QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Returns the named dialog only while it is visible, so a hidden dialog or a missing one both
// count as not shown.
QDialog *shownDialog(const MainWindow &window, const char *name)
{
    auto *dialog = window.findChild<QDialog *>(QString::fromLatin1(name));
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// A started program over a fresh program folder; the bells follow a fake clock.
struct Rig
{
    // The default start is 07:00 on 2 September 2024, a Monday. The raw clock pointer is taken
    // before the FakeClock moves into the Program, which then owns it; it is valid as long as
    // program.
    explicit Rig(const QDateTime &start = QDateTime(QDate(2024, 9, 2), QTime(7, 0)))
    {
        auto fake = std::make_unique<FakeClock>(start);
        clock = fake.get();
        program = std::make_unique<Program>(DataLocation(dir.path(), QString()), std::move(fake));
        program->start();
    }

    QString file() const { return QDir(dir.path()).filePath(Database::fileName()); }
    MainWindow &window() { return program->window(); }
    BellGrid &grid() { return program->timetable().grid(); }
    // Both go through child, so a wrong object name ends the run rather than crashing on null.
    void trigger(const char *action) { child<QAction>(&window(), action)->trigger(); }
    void click(const char *button) { child<QAbstractButton>(&window(), button)->click(); }

    // One row, 08:00, "第一节" in every cell, stored as the group name and made current.
    void saveGroup(const QString &name)
    {
        grid().appendRows(1);
        grid().setHourText(0, QStringLiteral("08"));
        grid().setMinuteText(0, QStringLiteral("00"));
        QVERIFY(Test::saveAs(program->session(), name));
    }

    // dir is declared before program, so it is destroyed after the program that uses the folder.
    QTemporaryDir dir;
    FakeClock *clock = nullptr;
    std::unique_ptr<Program> program;
};

} // namespace

class TestProgramCommands final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void saveOnNewTimetableAsksForTheName()
    {
        Rig rig;
        // Command4_0 opens Form2; typing 2 and clicking Command1_1 adds two rows.
        rig.click("Command4_0");
        QDialog *addRows = shownDialog(rig.window(), "Form2");
        QVERIFY(addRows);
        child<QLineEdit>(addRows, "Text1")->setText(QStringLiteral("2"));
        child<QAbstractButton>(addRows, "Command1_1")->click();
        QCOMPARE(rig.grid().rowCount(), 2);

        // On the scratch timetable, Command4_2 asks for a name in Form4, titled 保存, before
        // anything is written.
        rig.click("Command4_2");
        QDialog *save = shownDialog(rig.window(), "Form4");
        QVERIFY(save);
        QCOMPARE(save->windowTitle(), QStringLiteral("保存"));
        child<QLineEdit>(save, "Text1")->setText(QStringLiteral("早读"));
        child<QAbstractButton>(save, "Command1")->click();

        // One name row in lingshengzu, and one baocun row per grid row: 2 here.
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT lingshengzu FROM lingshengzu")),
                 QStringList{QStringLiteral("早读")});
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT count(*) FROM baocun WHERE lingshengzu = '早读'")),
                 QStringList{QStringLiteral("2")});
        QCOMPARE(rig.window().windowTitle(), QStringLiteral("早读-Korvale"));
        // The dialog's closing is polled, since it may close after the click returns.
        QTRY_VERIFY_WITH_TIMEOUT(!shownDialog(rig.window(), "Form4"), Korvale::Test::Patience);
    }

    void newAndOpenAskFirst_data()
    {
        // Actions z1 and z2, each with either answer; the caption names the current group 甲.
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("caption");
        const QString newCaption = QStringLiteral("新建前是否保存当前铃声组-甲？");
        const QString openCaption = QStringLiteral("打开前是否保存当前铃声组-甲？");
        QTest::newRow("新建, 是") << QByteArray("z1") << true << newCaption;
        QTest::newRow("新建, 否") << QByteArray("z1") << false << newCaption;
        QTest::newRow("打开, 是") << QByteArray("z2") << true << openCaption;
        QTest::newRow("打开, 否") << QByteArray("z2") << false << openCaption;
    }

    void newAndOpenAskFirst()
    {
        QFETCH(QByteArray, action);
        QFETCH(bool, yes);
        QFETCH(QString, caption);
        Rig rig;
        rig.saveGroup(QStringLiteral("甲"));
        // A change after saving makes the grid differ from the stored group, so the question is
        // asked.
        rig.grid().setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Operator);

        rig.trigger(action.constData());
        QDialog *question = shownDialog(rig.window(), "Form6");
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), caption);
        // Command1 answers yes and Command2 no.
        child<QAbstractButton>(question, yes ? "Command1" : "Command2")->click();

        // Yes writes the change into jieci0 of 甲, and no keeps the stored value. Either way the
        // grid is emptied under the scratch title, and only z2 goes on to show Form7.
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT jieci0 FROM baocun WHERE lingshengzu = '甲'")),
                 QStringList{yes ? QStringLiteral("改") : QStringLiteral("第一节")});
        QVERIFY(rig.grid().isEmpty());
        QCOMPARE(rig.window().windowTitle(), QStringLiteral("新建-Korvale"));
        QCOMPARE(shownDialog(rig.window(), "Form7") != nullptr, action == "z2");
    }

    // A question left open while the current group changes does nothing on either answer.
    void staleQuestionDoesNothing()
    {
        Rig rig;
        rig.saveGroup(QStringLiteral("甲"));
        rig.grid().setPeriodText(0, QStringLiteral("改"), BellGrid::Source::Operator);
        rig.trigger("z1");
        // QPointer lets the last check see whether the dialog still exists.
        QPointer<QDialog> question = shownDialog(rig.window(), "Form6");
        QVERIFY(question);
        // Saving as 乙 changes the current group while the question is still up.
        QVERIFY(Test::saveAs(rig.program->session(), QStringLiteral("乙")));

        // Both answers are clicked. Neither closes the question, clears the one row, or rewrites
        // 甲.
        child<QAbstractButton>(question, "Command1")->click();
        child<QAbstractButton>(question, "Command2")->click();
        QVERIFY(question && question->isVisible());
        QCOMPARE(rig.grid().rowCount(), 1);
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT jieci0 FROM baocun WHERE lingshengzu = '甲'")),
                 QStringList{QStringLiteral("第一节")});
    }

    void deleteTheCurrentGroup()
    {
        Rig rig;
        rig.saveGroup(QStringLiteral("甲"));
        // z5 opens Form5 listing the one stored group; selecting it and clicking Command1 deletes
        // it.
        rig.trigger("z5");
        QDialog *dialog = shownDialog(rig.window(), "Form5");
        QVERIFY(dialog);
        auto *list = child<QListWidget>(dialog, "List1");
        QCOMPARE(list->count(), 1);
        list->setCurrentRow(0);
        child<QAbstractButton>(dialog, "Command1")->click();

        // Deleting the current group empties both tables and the list, and clears the grid under
        // the scratch title.
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT lingshengzu FROM lingshengzu")), QStringList());
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT count(*) FROM baocun")),
                 QStringList{QStringLiteral("0")});
        QCOMPARE(list->count(), 0);
        QVERIFY(rig.grid().isEmpty());
        QCOMPARE(rig.window().windowTitle(), QStringLiteral("新建-Korvale"));
    }

    // The engine's ring reaches the cell on screen: it shakes by 30 twips every 50 ms.
    void ringShakesTheCellOnScreen()
    {
        // A Monday: day cell 1 of the row rings.
        Rig rig(QDateTime(QDate(2024, 9, 2), QTime(7, 59, 59, 500)));
        // One row at 08:00, set up 500 ms before that minute.
        rig.grid().appendRows(1);
        rig.grid().setHourText(0, QStringLiteral("08"));
        rig.grid().setMinuteText(0, QStringLiteral("00"));
        // No such sound: nothing plays, the ring goes on.
        rig.grid().setSoundText(1, QStringLiteral("无声"), BellGrid::Source::Program);
        // periodBox(1) is the period box of cell 1, the Monday cell of row 0, which the ring
        // shakes.
        QLineEdit *period = rig.window().gridView()->periodBox(1);
        QVERIFY(period);
        const int restX = period->x();

        rig.click("Command4_3");
        QCOMPARE(child<QAbstractButton>(&rig.window(), "Command4_3")->text(), QStringLiteral("停止运行"));
        // The check runs 2 ms after the second: the ring starts at 08:00:00.002.
        rig.clock->advance(510);
        // 07:59:59.500 + 510 ms = 08:00:00.010, 8 ms after the ring starts and inside its first 50
        // ms, so the box is moved by px(30), the 30 twips in pixels; each further 50 ms moves it
        // back or out again.
        QCOMPARE(period->x(), restX + px(30));
        rig.clock->advance(50);
        QCOMPARE(period->x(), restX);
        rig.clock->advance(50);
        QCOMPARE(period->x(), restX + px(30));
        // The ring holds 20 s from its sound, then the cell rests.
        rig.clock->advance(20000);
        QCOMPARE(period->x(), restX);
    }

    // A ring's problem goes to the record and the speaker's mark, never into a window; the
    // record window shows it and takes the mark away.
    void ringProblemIsRecordedAndMarked()
    {
        Rig rig(QDateTime(QDate(2024, 9, 2), QTime(7, 59, 59, 500)));
        rig.grid().appendRows(1);
        rig.grid().setHourText(0, QStringLiteral("08"));
        rig.grid().setMinuteText(0, QStringLiteral("00"));
        rig.grid().setSoundText(1, QStringLiteral("无声"), BellGrid::Source::Program);
        rig.click("Command4_3");
        // 3000 ms reaches 08:00:02.500, past the 08:00 ring.
        rig.clock->advance(3000);

        auto *speaker = child<SpeakerIndicator>(&rig.window(), "WindowsMediaPlayer1");
        QVERIFY(speaker->hasProblem());
        QVERIFY(speaker->toolTip().contains(QStringLiteral("找不到铃声文件")));
        QVERIFY(rig.program->lastMessage().isEmpty());
        // fenzhong 480 = 8 * 60 + 0, the 08:00 bell; its jieguo reads "1".
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT jieguo FROM jilu WHERE fenzhong = 480")),
                 QStringList{QStringLiteral("1")});

        // b5 opens Form9, and opening it clears the speaker's mark.
        rig.trigger("b5");
        QDialog *record = shownDialog(rig.window(), "Form9");
        QVERIFY(record);
        QVERIFY(!speaker->hasProblem());
        // The entries are read only once the dialog has finished reading.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.program->recordDialog()->isReading(), Korvale::Test::Patience);
        const QList<RecordEntry> &shown = rig.program->recordDialog()->model()->entries();
        QVERIFY(!shown.isEmpty());
        // Newest first: the ring's problem heads the list and the program's start ends it.
        QCOMPARE(shown.first().outcome, BellOutcome::RangNoSoundFileMissing);
        QCOMPARE(shown.last().outcome, BellOutcome::ProgramStarted);
        // With the file only, the window is as it always was: no places, no key to deliver.
        QVERIFY(!rig.program->recordDialog()->placeFilter()->isVisibleTo(record));
        QVERIFY(!rig.program->serverLink());
        // No record row carries a biaoshi.
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT count(*) FROM jilu WHERE biaoshi IS NOT NULL")),
                 QStringList{QStringLiteral("0")});
    }

    // The scratch group's bells are recorded under its name, as the start of the bells is.
    void scratchGroupBellsCarryItsName()
    {
        Rig rig;
        rig.grid().appendRows(1);
        rig.grid().setHourText(0, QStringLiteral("07"));
        rig.grid().setMinuteText(0, QStringLiteral("01"));
        // 2 September 2024 is a Monday.
        rig.grid().setPeriodText(1, QStringLiteral("早读"), BellGrid::Source::Program);
        QSignalSpy rings(&rig.program->engine(), &BellEngine::ringStarted);
        rig.click("Command4_3");
        // From 07:00:00, 65000 ms reaches 07:01:05, past the 07:01 bell: exactly one ring.
        rig.clock->advance(65000);
        QCOMPARE(rings.count(), 1);
        QVERIFY(rig.program->recordWriter().flush());
        // fenzhong 421 = 7 * 60 + 1, the 07:01 bell.
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT lingshengzu FROM jilu WHERE fenzhong = 421")),
                 QStringList{QStringLiteral("新建")});
        QCOMPARE(column(rig.file(), QStringLiteral("SELECT lingshengzu FROM jilu WHERE jieguo = 20")),
                 QStringList{QStringLiteral("新建")});
    }

    // 恢复 goes on as a start with the restored file would: its start-up group opens and the
    // bells start; over rows that are not stored it does neither.
    void restoreContinuesAsAStart_data()
    {
        QTest::addColumn<bool>("unsaved");
        QTest::newRow("fresh program") << false;
        QTest::newRow("unsaved rows") << true;
    }

    void restoreContinuesAsAStart()
    {
        QFETCH(bool, unsaved);
        // One file per row: arg(false) gives "0" and arg(true) gives "1". Any file left by an
        // earlier run is removed first.
        const QString zip =
            QDir(QDir::tempPath()).filePath(QStringLiteral("korvale-restore-%1.zip").arg(unsaved));
        QFile::remove(zip);
        {
            // The source rig has a scope of its own, so its program and folder are gone before the
            // restore.
            Rig source;
            source.saveGroup(QStringLiteral("早课"));
            QVERIFY(SettingsStore(source.program->database())
                        .save(Settings{.startWithSystem = false,
                                       .openGroupAtStart = true,
                                       .speakPeriods = false,
                                       .runAtStart = true,
                                       .startGroup = QStringLiteral("早课")}));
            // The zip is written on a worker; its outcome is signalled.
            QSignalSpy written(&source.program->exchange(), &ExchangeCommands::backupWritten);
            source.program->exchange().backupTo(zip);
            // count() == 1 is checked first because the signal may already have fired during
            // backupTo, and wait() would then wait for a second one.
            QVERIFY(written.count() == 1 || written.wait(120000));
            QVERIFY(written.first().first().toBool());
        }
        Rig rig;
        if (unsaved)
            rig.grid().appendRows(1);
        QSignalSpy checked(&rig.program->exchange(), &ExchangeCommands::restoreChecked);
        rig.program->exchange().restoreFrom(zip);
        QVERIFY(checked.count() == 1 || checked.wait(120000));
        QVERIFY(checked.first().first().toBool());
        QSignalSpy replaced(&rig.program->exchange(), &ExchangeCommands::storeReplaced);
        // Answering yes replaces the store; storeReplaced then signals the end.
        rig.program->exchange().restoreQuestion()->button(QMessageBox::Yes)->click();
        QVERIFY(replaced.wait(120000));
        QFile::remove(zip);
        QVERIFY(rig.program->lastMessage().contains(QStringLiteral("已恢复")));
        // Over unsaved rows the scratch title stays and the bells stay stopped; otherwise 早课 opens
        // with its one row and runs.
        QCOMPARE(rig.window().windowTitle(),
                 unsaved ? QStringLiteral("新建-Korvale") : QStringLiteral("早课-Korvale"));
        if (!unsaved)
            QCOMPARE(rig.grid().rowCount(), 1);
        QCOMPARE(rig.program->engine().isRunning(), !unsaved);
    }

    // A run that ended without its end recorded: the next start says so, and a bell of the
    // present minute that already rang does not ring again.
    void restartAfterACrashInsideABellsMinute()
    {
        const QDateTime ringAt(QDate(2024, 9, 2), QTime(7, 59, 59, 500));
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath(Database::fileName());
        // Builds a program over the same folder, with the fake clock at start and one unsaved
        // 08:00 row.
        auto runAt = [&dir](const QDateTime &start) {
            auto program = std::make_unique<Program>(DataLocation(dir.path(), QString()),
                                                     std::make_unique<FakeClock>(start));
            program->start();
            BellGrid &grid = program->timetable().grid();
            grid.appendRows(1);
            grid.setHourText(0, QStringLiteral("08"));
            grid.setMinuteText(0, QStringLiteral("00"));
            return program;
        };
        {
            auto program = runAt(ringAt);
            QSignalSpy rings(&program->engine(), &BellEngine::ringStarted);
            // The engine is started directly; 3000 ms from 07:59:59.500 passes 08:00, giving one
            // ring.
            program->engine().start();
            // The cast holds because the program was given a FakeClock.
            static_cast<FakeClock &>(program->clock()).advance(3000);
            QCOMPARE(rings.count(), 1);
        }
        // What a power cut leaves: no record of the end.
        column(file, QStringLiteral("DELETE FROM jilu WHERE jieguo = 23"));

        // Restarts at 08:00:29.500, still inside the 08:00 minute that already rang; 60000 ms
        // later, at 08:01:29.500, no ring has happened.
        auto program = runAt(ringAt.addSecs(30));
        QSignalSpy rings(&program->engine(), &BellEngine::ringStarted);
        program->engine().start();
        static_cast<FakeClock &>(program->clock()).advance(60000);
        QCOMPARE(rings.count(), 0);
        program->recordWriter().flush();
        // The row with jieguo 24 names 2024-09-02 08:00:00 in yuanyin.
        QCOMPARE(column(file, QStringLiteral("SELECT yuanyin FROM jilu WHERE jieguo = 24")),
                 QStringList{QStringLiteral("2024-09-02 08:00:00")});
    }

    // A file from before the schema carried a version is brought up to date, and its
    // group opens at start-up.
    void fileOfVersionZeroIsMigrated()
    {
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath(Database::fileName());
        {
            Database database(file);
            QVERIFY(database.open());
            BellGrid grid;
            grid.appendRows(2);
            QVERIFY(GroupStore(database).saveGroup(QStringLiteral("早读"), recordsOf(grid)));
            QVERIFY(SettingsStore(database).save(Settings{.startWithSystem = false,
                                                          .openGroupAtStart = true,
                                                          .speakPeriods = false,
                                                          .runAtStart = false,
                                                          .startGroup = QStringLiteral("早读")}));
        }
        // The version is set back to 0 on a separate connection after the current code has written
        // the store.
        column(file, QStringLiteral("PRAGMA user_version = 0"));
        QCOMPARE(column(file, QStringLiteral("PRAGMA user_version")), QStringList{QStringLiteral("0")});

        Program program(dir.path());
        program.start();
        // Start-up raises user_version to SchemaVersion and still opens the group with its two
        // rows.
        QCOMPARE(column(file, QStringLiteral("PRAGMA user_version")),
                 QStringList{QString::number(Database::SchemaVersion)});
        QCOMPARE(program.timetable().grid().rowCount(), 2);
        QCOMPARE(program.window().windowTitle(), QStringLiteral("早读-Korvale"));
        QVERIFY(program.lastMessage().isEmpty());
    }

    // Closing through the frame closes the add-rows dialog the program opened.
    void closingClosesTheAddRowsDialog()
    {
        Rig rig;
        rig.click("Command4_0");
        // QPointer becomes null when the dialog is deleted, which closing the window has to bring
        // about.
        QPointer<QDialog> addRows = shownDialog(rig.window(), "Form2");
        QVERIFY(addRows);
        rig.window().close();
        QTRY_VERIFY_WITH_TIMEOUT(addRows.isNull(), Korvale::Test::Patience);
    }

    // "数据" → "服务器" opens one dialog over the program's own file, however often chosen.
    void serverMenuOpensOneDialog()
    {
        Rig rig;
        // Choosing b6 a second time brings up no second ServerDialog; the program's pointer is
        // that same dialog.
        rig.trigger("b6");
        QPointer<QDialog> server = shownDialog(rig.window(), "ServerDialog");
        QVERIFY(server);
        QCOMPARE(server->windowTitle(), QStringLiteral("服务器"));
        rig.trigger("b6");
        QCOMPARE(rig.window().findChildren<ServerDialog *>().size(), 1);
        QCOMPARE(rig.program->serverDialog(), server.data());
        // Text5 takes the place, and Command2 stores it and closes the dialog.
        child<QLineEdit>(server, "Text5")->setText(QStringLiteral("教学楼C"));
        child<QAbstractButton>(server, "Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(server.isNull(), Korvale::Test::Patience);
        // load() is read through operator->, so it must return a value here.
        QCOMPARE(ServerSettingsStore(rig.program->database()).load()->place, QStringLiteral("教学楼C"));
    }
};

QTEST_MAIN(TestProgramCommands)
#include "tst_programcommands.moc"
