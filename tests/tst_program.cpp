/*
 * Starts whole programs over temporary program folders and checks what start-up does with the
 * stored settings, groups and record. The helpers in the anonymous namespace write a store before
 * a Program is built, copy the shipped sounds in, or read the record back afterwards. Each test
 * builds a Program over its folder, calls start(), then inspects the window, the engine, the
 * record and the file. The engine lives on a thread of its own, so its state is read by posting
 * calls onto that thread, and the window's view of it is awaited with QTRY macros. Tests given a
 * FakeClock move time themselves with advance and advanceTo; the others run on the real clock.
 */
#include "app/datalocation.h"
#include "app/mainwindow.h"
#include "app/nextbellsign.h"
#include "app/program.h"
#include "app/recordkeeper.h"
#include "app/ringnowmenu.h"
#include "atonce.h"
#include "engine/bellengine.h"
#include "engine/recordwriter.h"
#include "fakeclock.h"
#include "grid/bellgrid.h"
#include "grid/gridview.h"
#include "grid/timetable.h"
#include "gridrows.h"
#include "groups/groupsession.h"
#include "lastrecord.h"
#include "patience.h"
#include "store/bellrecord.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/settingsstore.h"
#include "storelock.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

using Korvale::Test::recordsOf;

using namespace Korvale;

namespace {

// A program folder with a store holding the given settings and one group "早读" whose
// rows were saved out of time order.
void prepareStore(const QString &dir, const Settings &settings)
{
    // A failing QVERIFY only returns from this void helper and marks the test failed; the calling
    // test carries on after it.
    Database database(QDir(dir).filePath(Database::fileName()));
    QVERIFY(database.open());
    BellGrid grid;
    grid.appendRows(3);
    // Saved in the order 09:00, 07:30, 08:15 so that opening the group has to sort them:
    // startUpFollowsSettings expects 07:30 in row 0 and hour 09 in row 2. Each text splits into
    // hour left(2) and minute right(2), e.g. "07:30" gives "07" and "30".
    const QStringList times{u"09:00"_qs, u"07:30"_qs, u"08:15"_qs};
    for (int r = 0; r < 3; ++r) {
        grid.setHourText(r, times.at(r).left(2));
        grid.setMinuteText(r, times.at(r).right(2));
    }
    GroupStore groups(database);
    QVERIFY(groups.saveGroup(u"早读"_qs, recordsOf(grid)));
    SettingsStore store(database);
    QVERIFY(store.save(settings));
}

// The group "早课": bells at 07:30 (第一节) and 07:40 (第二节) every day, opened and run at
// start-up. No mp3 folder: a ring is recorded without sound, no player is started.
void prepareMorningBells(const QString &file)
{
    Database database(file);
    QVERIFY(database.open());
    BellGrid grid;
    grid.appendRows(2);
    const QStringList minutes{u"30"_qs, u"40"_qs};
    const QStringList periods{u"第一节"_qs, u"第二节"_qs};
    for (int r = 0; r < 2; ++r) {
        grid.setHourText(r, u"07"_qs);
        grid.setMinuteText(r, minutes.at(r));
        // Cell index BellGrid::Weekdays * r + w walks the day cells of row r, so every day of that
        // row gets the row's period.
        for (int w = 0; w < BellGrid::Weekdays; ++w)
            grid.setPeriodText(BellGrid::Weekdays * r + w, periods.at(r), BellGrid::Source::Program);
    }
    QVERIFY(GroupStore(database).saveGroup(u"早课"_qs, recordsOf(grid)));
    QVERIFY(SettingsStore(database).save(Settings{.startWithSystem = false,
                                                  .openGroupAtStart = true,
                                                  .speakPeriods = false,
                                                  .runAtStart = true,
                                                  .startGroup = u"早课"_qs}));
}

// Reads one day's record on a connection of its own. A file that does not open and an absent
// result from entries() both give an empty list, the same as a day with no entries.
QList<RecordEntry> recordOf(const QString &file, const QDate &day)
{
    Database database(file);
    if (!database.open())
        return {};
    return BellRecord(database).entries(day).value_or(QList<RecordEntry>());
}

// Returns the first entry with the outcome and, when minute is 0 or more, that minute too; -1
// matches any minute, and 7 * 60 + 30 = 450 picks the 07:30 entry. The pointer points into
// entries, so that list must outlive it, as the callers' const locals do.
const RecordEntry *findEntry(const QList<RecordEntry> &entries, BellOutcome outcome, int minute = -1)
{
    for (const RecordEntry &entry : entries) {
        if (entry.outcome == outcome && (minute < 0 || entry.minute == minute))
            return &entry;
    }
    return nullptr;
}

// Copies every file of the source tree's mp3 folder into dir/mp3, making that folder first; tests
// call it before building the Program.
void copySounds(const QString &dir)
{
    QDir(dir).mkdir(u"mp3"_qs);
    const QDir shipped(Test::sourceDir() + u"/mp3"_qs);
    for (const QString &name : shipped.entryList(QDir::Files))
        QVERIFY(QFile::copy(shipped.filePath(name), QDir(dir).filePath(u"mp3/"_qs + name)));
}

// True when any top-level widget named Form7 is visible.
bool openDialogShown()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"Form7"_qs && widget->isVisible())
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs private slots in the order they are declared, which is why
// soundServerThatNeverAnswersHoldsNoBell stands first.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // First: the speech library starts once per process, with the first program's voice.
    void soundServerThatNeverAnswersHoldsNoBell();
    void startUpFollowsSettings_data();
    void startUpFollowsSettings();
    void missingGroupLeavesEmptyGrid();
    void scratchGroupAsStartGroup();
    void storeLockedAtStartIsUsableOnceReleased();
    void startUpSteps();
    void missingDatabaseIsCreated();
    void unusableDatabaseIsLeftUntouched();
    void savedGroupOpensAfterRestart();
    void installedProgramKeepsDataInUserFolder();
    void startUpNotesAnUncleanEnd_data();
    void startUpNotesAnUncleanEnd();
    void bellRungByHandFromTheMenu();
};

void TestProgram::initTestCase()
{
    // Test mode makes QStandardPaths return test locations, so any lookup of a user folder stays
    // away from the real one.
    QStandardPaths::setTestModeEnabled(true);
}

// The columns feed openGroupAtStart (dkyn), runAtStart (ks) and speakPeriods (ld). ld is true only
// in the row where ks is false, so the speaking check shows that it follows ld and not ks.
void TestProgram::startUpFollowsSettings_data()
{
    QTest::addColumn<bool>("dkyn");
    QTest::addColumn<bool>("ks");
    QTest::addColumn<bool>("ld");
    QTest::newRow("nothing") << false << false << false;
    QTest::newRow("run only") << false << true << false;
    QTest::newRow("open only, speak") << true << false << true;
    QTest::newRow("open and run") << true << true << false;
}

void TestProgram::startUpFollowsSettings()
{
    QFETCH(bool, dkyn);
    QFETCH(bool, ks);
    QFETCH(bool, ld);
    QTemporaryDir dir;
    copySounds(dir.path());
    prepareStore(dir.path(), Settings{.startWithSystem = false,
                                      .openGroupAtStart = dkyn,
                                      .speakPeriods = ld,
                                      .runAtStart = ks,
                                      .startGroup = u"早读"_qs});

    Program program(dir.path());
    program.start();
    MainWindow &window = program.window();
    QVERIFY(window.isVisible());
    QVERIFY(!openDialogShown());
    // With dkyn the stored group opens with its three rows sorted by time; without it the grid
    // stays empty under the scratch title.
    QCOMPARE(window.grid().rowCount(), dkyn ? 3 : 0);
    QCOMPARE(window.title(), dkyn ? u"早读-Korvale"_qs : u"新建-Korvale"_qs);
    if (dkyn) {
        QCOMPARE(window.grid().row(0).hour + window.grid().row(0).minute, u"0730"_qs);
        QCOMPARE(window.grid().row(2).hour, u"09"_qs);
    }
    // The bells have a thread of their own: the window hears of their start a moment later.
    QVERIFY(program.bellThread());
    // The button text reaches the window from the bell thread after a delay, hence polling for up
    // to 30 s rather than one comparison.
    QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QPushButton *>(u"Command4_3"_qs)->text(),
                              ks ? u"停止运行"_qs : u"开始运行"_qs, 30000);
    bool running = false;
    bool checking = false;
    bool speaking = false;
    // BlockingQueuedConnection runs the lambda on the engine's thread and waits for it, so the
    // three flags are read where the engine lives and are set before the comparisons; it would
    // deadlock if the engine lived on this thread.
    QMetaObject::invokeMethod(
        &program.engine(),
        [&] {
            running = program.engine().isRunning();
            checking = program.engine().isCheckTimerActive();
            speaking = program.engine().speakFlag();
        },
        Qt::BlockingQueuedConnection);
    QCOMPARE(running, ks);
    QCOMPARE(checking, ks);
    // Speaking follows the setting that says so, not "start running".
    QCOMPARE(speaking, ld);
    // Only with a group open and the bells running is there a row whose period cell can take the
    // Running colour.
    if (dkyn && ks)
        QCOMPARE(window.grid().cell(0).periodBackground, GridColor::Running);
    QVERIFY(program.lastMessage().isEmpty());
}

void TestProgram::missingGroupLeavesEmptyGrid()
{
    QTemporaryDir dir;
    prepareStore(dir.path(), Settings{.startWithSystem = false,
                                      .openGroupAtStart = true,
                                      .speakPeriods = false,
                                      .runAtStart = false,
                                      .startGroup = u"没有这个组"_qs});
    Program program(dir.path());
    program.start();
    // A start group missing from the store is not an error: no message and no dialog, just an
    // empty grid under the scratch title.
    QVERIFY(program.window().grid().isEmpty());
    QCOMPARE(program.window().title(), u"新建-Korvale"_qs);
    QVERIFY(!openDialogShown());
    QVERIFY(program.lastMessage().isEmpty());
}

void TestProgram::scratchGroupAsStartGroup()
{
    QTemporaryDir dir;
    prepareStore(dir.path(), Settings{.startWithSystem = false,
                                      .openGroupAtStart = true,
                                      .speakPeriods = false,
                                      .runAtStart = false,
                                      .startGroup = u"新建"_qs});
    {
        // What the change test of an earlier run left as the scratch group.
        Database database(QDir(dir.path()).filePath(Database::fileName()));
        QVERIFY(database.open());
        BellGrid grid;
        grid.appendRows(2);
        // Cell 9 gets a period so that the rows restored at start can be told apart from an empty
        // grid.
        grid.setPeriodText(9, u"午休"_qs, BellGrid::Source::Program);
        // The rows are stored under scratchName() while the settings name 新建 as the start group.
        // Two rows with cell 9 coming back show that this start group opens the stored scratch
        // rows.
        QVERIFY(GroupStore(database).replaceGroup(GroupStore::scratchName(), recordsOf(grid)));
    }
    Program program(dir.path());
    program.start();
    QCOMPARE(program.window().grid().rowCount(), 2);
    QCOMPARE(program.window().grid().cell(9).period, u"午休"_qs);
    QCOMPARE(program.window().title(), u"新建-Korvale"_qs);
    QVERIFY(program.lastMessage().isEmpty());
}

void TestProgram::storeLockedAtStartIsUsableOnceReleased()
{
    QTemporaryDir dir;
    // prepareMorningBells takes a path, and StoreLock must hold that very file.
    const QString file = dir.filePath(u"lzvt.mdb"_qs);
    prepareMorningBells(file);
    const QDate monday(2026, 12, 14);
    // Kept on the heap so that lock.reset() can release the file partway through the test.
    auto lock = std::make_unique<Test::StoreLock>(file);
    QVERIFY(lock->isLocked());
    auto fake = std::make_unique<FakeClock>(QDateTime(monday, QTime(7, 29, 0)));
    FakeClock &clock = *fake;
    // The program takes ownership of the fake clock, and clock stays a reference into it, valid
    // while program lives.
    Program program(DataLocation(dir.path(), QString()), std::move(fake));
    program.start();

    // Only the sign tells the operator: no window on an unattended machine.
    auto *sign = program.window().findChild<QWidget *>(u"StoreWaitSign"_qs);
    QVERIFY(sign);
    QVERIFY(sign->isVisible());
    QVERIFY(sign->toolTip().contains(u"数据库被占用"_qs));
    QVERIFY(program.lastMessage().isEmpty());
    QCOMPARE(program.startUp().state(), StartUpSequence::State::WaitingForStore);
    QVERIFY(!program.engine().isRunning());
    QVERIFY(program.window().grid().isEmpty());

    // Still locked when the first bell falls due: the start-up keeps trying.
    clock.advanceTo(QDateTime(monday, QTime(7, 30, 20)));
    QCOMPARE(program.startUp().state(), StartUpSequence::State::WaitingForStore);
    QVERIFY(!program.engine().isRunning());

    lock.reset();
    QSignalSpy rings(&program.engine(), &BellEngine::ringStarted);
    // One retry interval after the release is enough: the next try after 07:30:20 finds the store
    // free, so start-up finishes, opens 早课 and starts the bells.
    clock.advance(StartUpSequence::RetryMs);
    QCOMPARE(program.startUp().state(), StartUpSequence::State::Done);
    QVERIFY(!sign->isVisible());
    // The other signs take back the room the sign had.
    const QWidget *corner = program.window().menuBar()->cornerWidget(Qt::TopRightCorner);
    // Once the wait sign hides, the corner widget is back to its size hint.
    QCOMPARE(corner->width(), corner->sizeHint().width());
    QCOMPARE(program.window().title(), u"早课-Korvale"_qs);
    QVERIFY(program.engine().isRunning());
    QVERIFY(program.lastMessage().isEmpty());

    // The 07:30 bell is not rung late; the 07:40 one rings at its minute.
    clock.advanceTo(QDateTime(monday, QTime(7, 40, 5)));
    // Only one ring between the release and 07:40:05. Its index BellGrid::Weekdays * 1 + 1 is row
    // 1 (the 07:40 bell) at day cell 1, the Monday cell of that row.
    QCOMPARE(rings.count(), 1);
    QCOMPARE(rings.at(0).at(0).toInt(), BellGrid::Weekdays * 1 + 1);
    // flush writes pending record entries into the file before recordOf reads it on another
    // connection.
    QVERIFY(program.recordWriter().flush());

    // Expected: the start at 07:29:00 from the fake clock, the 07:30 bell (minute 450) missed with
    // the lock named in its detail, the start of the bells, and the 07:40 bell (minute 460) rung
    // without sound. The two bells are the only entries for which isBell holds.
    const QList<RecordEntry> record = recordOf(file, monday);
    const RecordEntry *started = findEntry(record, BellOutcome::ProgramStarted);
    QVERIFY(started);
    QCOMPARE(started->time, QTime(7, 29, 0));
    const RecordEntry *missed = findEntry(record, BellOutcome::MissedNotRunning, 7 * 60 + 30);
    QVERIFY(missed);
    QCOMPARE(missed->group, u"早课"_qs);
    QVERIFY(missed->detail.contains(u"数据库被占用"_qs));
    QVERIFY(findEntry(record, BellOutcome::BellsStarted));
    const RecordEntry *rang = findEntry(record, BellOutcome::RangNoSoundFileMissing, 7 * 60 + 40);
    QVERIFY(rang);
    QCOMPARE(
        std::count_if(record.begin(), record.end(), [](const RecordEntry &entry) { return entry.isBell(); }),
        2);
    // Silent for want of its file, at its minute.
    QVERIFY(rang->time < QTime(7, 40, 1));
    QCOMPARE(rang->group, u"早课"_qs);

    // Saving works as ever.
    program.window().grid().appendRows(1);
    // A row is added so there is something to save; QVERIFY2 prints the session's error string if
    // saving fails.
    QVERIFY2(Test::saveAs(program.session(), u"午间"_qs), qPrintable(program.session().errorString()));
    Database database(file);
    QVERIFY(database.open());
    QCOMPARE(GroupStore(database).listGroups(), (QStringList{u"早课"_qs, u"午间"_qs}));
}

void TestProgram::startUpSteps()
{
    QTemporaryDir dir;
    copySounds(dir.path());
    Program program(dir.path());
    program.start();
    MainWindow &window = program.window();
    auto *intervals = window.findChild<QComboBox *>(u"Combo1"_qs);
    // The interval combo Combo1 holds ten items, the first "0".
    QCOMPARE(intervals->count(), 10);
    QCOMPARE(intervals->itemText(0), u"0"_qs);
    // One sound per file in the copied mp3 folder, with the cursor on the first.
    QCOMPARE(program.timetable().sounds().count(),
             QDir(dir.filePath(u"mp3"_qs)).entryList(QDir::Files).size());
    QCOMPARE(program.timetable().sounds().cursor(), 0);
    // While nothing rings, the sound side waits after the first frame too.
    QComboBox *voices = window.voiceCombo();
    QVERIFY(!voices->isVisible());
    // Start-up is awaited as finished before checking the sound side: finishing start-up does not
    // start it, while running the bells does.
    QTRY_VERIFY_WITH_TIMEOUT(program.isStartUpFinished(), Korvale::Test::Patience);
    QVERIFY(!program.isSoundStarted());
    QCOMPARE(voices->count(), 0);
    // Once the bells run, the voices are listed in the hidden selector, the Mandarin one
    // chosen when present.
    window.clickRunButton();
    QTRY_VERIFY_WITH_TIMEOUT(program.timetable().isRunning(), Korvale::Test::Patience);
    QVERIFY(program.isSoundStarted());
    QTRY_VERIFY_WITH_TIMEOUT(voices->count() > 0, Korvale::Test::Patience);
    QVERIFY(voices->currentIndex() >= 0);
}

void TestProgram::missingDatabaseIsCreated()
{
    QTemporaryDir dir;
    Program program(dir.path());
    program.start();
    // A folder with no store gets a new file at start, with no message shown.
    QVERIFY(QFile::exists(dir.filePath(u"lzvt.mdb"_qs)));
    QVERIFY(program.lastMessage().isEmpty());
    QCOMPARE(program.timetable().sounds().count(), 0); // no mp3 folder
    QVERIFY(!program.engine().isRunning());
}

void TestProgram::unusableDatabaseIsLeftUntouched()
{
    QTemporaryDir dir;
    // The length 27 is passed explicitly so the embedded zero bytes are kept; the file is compared
    // byte for byte at the end.
    const QByteArray bytes("Standard Jet DB\0\0\0 not ours", 27);
    {
        QFile file(dir.filePath(u"lzvt.mdb"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The inner scope closes the QFile so the bytes are written before the Program opens the
        // path.
        file.write(bytes);
    }
    Program program(dir.path());
    program.start();
    QVERIFY(program.window().isVisible());
    // lastMessage is filled during start(), while the box holding it shows only later.
    QVERIFY(!program.lastMessage().isEmpty());
    QVERIFY(program.window().grid().isEmpty());
    // Told after the first frame, so that it is not stacked below the main window.
    auto shownBox = [&program] {
        auto *box = program.window().findChild<QMessageBox *>(u"storeMessage"_qs);
        return box && box->isVisible() ? box : nullptr;
    };
    // Right after start() the box is not yet visible; it appears once the event loop runs, and its
    // text equals lastMessage.
    QVERIFY(!shownBox());
    QTRY_VERIFY_WITH_TIMEOUT(shownBox(), Korvale::Test::Patience);
    QCOMPARE(shownBox()->text(), program.lastMessage());

    // Store commands report the store unavailable; nothing is written.
    program.window().grid().appendRows(1);
    // With no usable store the save fails, and the file keeps its original bytes.
    QVERIFY(!Test::saveAs(program.session(), u"新组"_qs));
    QFile file(dir.filePath(u"lzvt.mdb"_qs));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestProgram::savedGroupOpensAfterRestart()
{
    QTemporaryDir dir;
    {
        Program program(dir.path());
        program.start();
        BellGrid &grid = program.window().grid();
        grid.appendRows(2);
        // The hour typed as "7" comes back as "07" after the restart, and row 0's hour, never set,
        // comes back as "00".
        grid.setHourText(1, u"7"_qs); // still being typed when the command saves
        grid.setPeriodText(8, u"升旗"_qs, BellGrid::Source::Operator);
        QVERIFY(Test::saveAs(program.session(), u"周一-升旗"_qs));
        QCOMPARE(program.window().title(), u"周一-升旗-Korvale"_qs);
        // The settings go in through a second connection while the first program still holds the
        // file, so the next start opens this group.
        Database database(dir.filePath(u"lzvt.mdb"_qs));
        QVERIFY(database.open());
        SettingsStore settings(database);
        QVERIFY(settings.save(Settings{.startWithSystem = false,
                                       .openGroupAtStart = true,
                                       .speakPeriods = false,
                                       .runAtStart = false,
                                       .startGroup = u"周一-升旗"_qs}));
    }
    // The first program ended with its scope; this one starts over the same folder.
    Program program(dir.path());
    program.start();
    const BellGrid &grid = program.window().grid();
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.row(0).hour, u"00"_qs);
    QCOMPARE(grid.row(1).hour, u"07"_qs);
    QCOMPARE(grid.cell(8).period, u"升旗"_qs);
    // A group name containing '-' is kept whole in the title.
    QCOMPARE(program.window().title(), u"周一-升旗-Korvale"_qs);
}

void TestProgram::installedProgramKeepsDataInUserFolder()
{
    QTemporaryDir dir;
    // bin and share/korvale sit side by side under usr, with a separate user folder; DataLocation
    // is given bin and the user folder.
    const QString bin = dir.filePath(u"usr/bin"_qs);
    const QString shipped = dir.filePath(u"usr/share/korvale"_qs);
    const QString user = dir.filePath(u"home/.local/share/korvale"_qs);
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QDir().mkpath(shipped));
    copySounds(shipped);
    QVERIFY(QDir().mkpath(user + u"/mp3"_qs));
    // Opening for writing creates an empty 自定.mp3 in the user's mp3 folder.
    QFile own(user + u"/mp3/自定.mp3"_qs);
    QVERIFY(own.open(QIODevice::WriteOnly));

    {
        Program program{DataLocation(bin, user)};
        program.start();
        QVERIFY(program.lastMessage().isEmpty());
        QCOMPARE(program.window().title(), u"新建-Korvale"_qs);
        // The store is made in the user folder and never beside the binary.
        QVERIFY(QFile::exists(user + u"/lzvt.mdb"_qs));
        QVERIFY(!QFile::exists(bin + u"/lzvt.mdb"_qs));
        // Sounds come from both folders, listed without the .mp3 ending: 自定 from the user's
        // folder, 上课 from the shipped copy.
        const QStringList names = program.timetable().sounds().names();
        QVERIFY(names.contains(u"自定"_qs));
        QVERIFY(names.contains(u"上课"_qs));
        program.window().grid().appendRows(1);
        QVERIFY(Test::saveAs(program.session(), u"早读"_qs));
    }
    // The next start finds the group in the same place.
    Program program{DataLocation(bin, user)};
    program.start();
    // The group saved by the first program opens from the user folder with its one row.
    QVERIFY(Test::open(program.session(), u"早读"_qs));
    QCOMPARE(program.window().grid().rowCount(), 1);
}

void TestProgram::startUpNotesAnUncleanEnd_data()
{
    // The last record before the start, as its outcome; -1 for an empty record.
    QTest::addColumn<int>("last");
    // What the note of an unclean end names; none is written when empty.
    QTest::addColumn<QString>("named");
    // One row has an empty record, one ends with the program's own end and gets no note, and two
    // end otherwise, each naming the time of its last record.
    QTest::newRow("no record") << -1 << QString();
    QTest::newRow("program ended") << static_cast<int>(BellOutcome::ProgramEnded) << QString();
    QTest::newRow("a bell at 10:05") << static_cast<int>(BellOutcome::Rang) << u"2024-09-02 10:05:00"_qs;
    QTest::newRow("bells stopped") << static_cast<int>(BellOutcome::BellsStopped)
                                   << u"2024-09-02 10:20:00"_qs;
}

// A start after anything but the program's own end says when the last record was written:
// the program ended without writing its end (a crash, a power cut).
void TestProgram::startUpNotesAnUncleanEnd()
{
    QFETCH(int, last);
    QFETCH(QString, named);
    QTemporaryDir dir;
    // recordBefore gives the record for the row's outcome, empty for -1. Only a non-empty one is
    // written, so the "no record" row starts over a folder with no store.
    const QList<RecordEntry> before = Test::recordBefore(last);
    if (!before.isEmpty()) {
        Database database(QDir(dir.path()).filePath(Database::fileName()));
        QVERIFY(database.open());
        QVERIFY(BellRecord(database).append(before));
    }

    // The clock stays at noon on LastRecordDay; nothing advances it.
    const QDateTime now(Test::LastRecordDay, QTime(12, 0));
    Program program(DataLocation(dir.path(), QString()), std::make_unique<FakeClock>(now));
    program.start();
    // program.record() may still be null right after start(), hence the wait; flush then writes
    // pending entries, the note among them, before they are read.
    QTRY_VERIFY_WITH_TIMEOUT(program.record(), Korvale::Test::Patience);
    QVERIFY(program.recordWriter().flush());
    const QList<RecordEntry> entries = *program.record()->entries();

    const QList<RecordEntry> expected = Test::recordAfterStart(now, named, before);
    // Only outcome, date, time and detail are compared, entry by entry in order.
    QCOMPARE(entries.size(), expected.size());
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(entries.at(i).outcome, expected.at(i).outcome);
        QCOMPARE(entries.at(i).date, expected.at(i).date);
        QCOMPARE(entries.at(i).time, expected.at(i).time);
        QCOMPARE(entries.at(i).detail, expected.at(i).detail);
    }
}

void TestProgram::bellRungByHandFromTheMenu()
{
    QTemporaryDir dir;
    copySounds(dir.path());
    // The bells run at start with no group opened, so they run over an empty grid.
    prepareStore(dir.path(), Settings{.startWithSystem = false,
                                      .openGroupAtStart = false,
                                      .speakPeriods = false,
                                      .runAtStart = true,
                                      .startGroup = {}});
    Program program(dir.path());
    program.start();
    // The sign at the right of the menu bar: running, with nothing in the grid. The bells'
    // thread passes its running flag back to the window a moment later.
    auto *sign = program.window().findChild<NextBellSign *>();
    QVERIFY(sign);
    QTRY_COMPARE_WITH_TIMEOUT(sign->text(), u"今天没有更多铃声"_qs, Korvale::Test::Patience);
    // Clicking the run button stops the bells, which the sign shows once the bell thread reports
    // back.
    program.window().findChild<QPushButton *>(u"Command4_3"_qs)->click();
    QTRY_COMPARE_WITH_TIMEOUT(sign->text(), u"已停止运行"_qs, Korvale::Test::Patience);

    // 立即响铃 stands last in 铃声组 and lists the shipped sounds.
    auto *menu = program.window().findChild<RingNowMenu *>();
    QVERIFY(menu);
    // The RingNowMenu is the submenu of the last action of the menu named z.
    QCOMPARE(program.window().findChild<QMenu *>(u"z"_qs)->actions().last()->menu(), menu);
    // fill() is called directly to list the sounds without opening the menu.
    menu->fill();
    QAction *sound = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == u"上课"_qs)
            sound = action;
    }
    QVERIFY(sound);
    sound->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(program.record(), Korvale::Test::Patience);
    // This program runs on the real clock, so the manual ring is looked up under today's date.
    const QDate today = QDate::currentDate();
    // Each try flushes the record keeper before reading, since the ring's entry is written later;
    // the lambda is called at once, giving one bool per try, with a 10 s limit.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            program.recordKeeper().flush();
            const auto entries = program.record()->entries(today);
            return entries && !entries->isEmpty() && entries->first().outcome == BellOutcome::ManualRing;
        }(),
        10000);
    const RecordEntry rung = program.record()->entries(today)->first();
    QCOMPARE(rung.sound, u"上课"_qs);
    // A manual ring belongs to no bell minute: its minute is -1, and today's bell minutes stay
    // empty.
    QCOMPARE(rung.minute, -1);
    QVERIFY(program.record()->bellMinutes(today)->isEmpty());
}

void TestProgram::soundServerThatNeverAnswersHoldsNoBell()
{
    // A sound server that takes connections and never answers them: the speech library's
    // start waits for it (up to 30 s).
    QTemporaryDir socketDir;
    // A local server on a temporary socket path accepts every connection and keeps each socket in
    // held, so none is closed and none gets a reply.
    QLocalServer silent;
    QVERIFY(silent.listen(socketDir.filePath(u"native"_qs)));
    QList<QLocalSocket *> held;
    connect(&silent, &QLocalServer::newConnection, &silent, [&] {
        while (QLocalSocket *socket = silent.nextPendingConnection())
            held.append(socket);
    });
    const QByteArray previous = qgetenv("PULSE_SERVER");
    // PULSE_SERVER points at that socket. The guard restores the earlier value, or unsets it when
    // there was none, on any exit, a failed check included.
    qputenv("PULSE_SERVER", "unix:" + socketDir.filePath(u"native"_qs).toLocal8Bit());
    const auto restore = qScopeGuard([&previous] {
        if (previous.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", previous);
    });

    QTemporaryDir dir;
    prepareStore(dir.path(), Settings{.startWithSystem = false,
                                      .openGroupAtStart = false,
                                      .speakPeriods = true,
                                      .runAtStart = true,
                                      .startGroup = {}});
    Program program(dir.path());
    program.start();
    // A held connection shows that the speech library's start has reached the silent server.
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 20000);
    // While the library waits, the bells' thread goes on: it answers well before the 30 s
    // the wait lasts, and the connection is still unanswered then.
    std::atomic_bool answered = false;
    bool running = false;
    // The default connection queues the lambda on the engine's thread without waiting. answered is
    // atomic because it is set there and polled here, and it is set after running, so running is
    // read only once answered is seen.
    QMetaObject::invokeMethod(&program.engine(), [&] {
        running = program.engine().isRunning();
        answered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
    QVERIFY(running);
    // The socket is still connected, so the engine answered while the library was still waiting.
    QCOMPARE(held.first()->state(), QLocalSocket::ConnectedState);
    auto *voices = program.window().findChild<QComboBox *>(u"Comboyy"_qs);
    QVERIFY(voices);
    QCOMPARE(voices->count(), 0);
    // Once the server is gone, the library starts without it and the voice is offered.
    qDeleteAll(held);
    silent.close();
    QTRY_VERIFY_WITH_TIMEOUT(voices->count() > 0, 30000);
}

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
