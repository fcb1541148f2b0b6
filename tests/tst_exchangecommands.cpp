/*
 * Drives the 数据 menu's export, import, backup and restore end to end against real program folders
 * in temporary directories. prepareFolder seeds each folder with one stored group, settings naming
 * it as the start group, and one added sound. Most tests start a Program, run a command through
 * ExchangeCommands and wait on its outcome signal, because the work runs on a worker while the
 * window's thread must stay free. Others use BackupArchive directly to stage and apply archives,
 * or build and alter zips by hand to check what a restore refuses. After each refusal or cancel,
 * the tests check that the folder holds no staging leftovers, kept copies or partial files.
 */
#include "app/mainwindow.h"
#include "app/program.h"
#include "app/recordkeeper.h"
#include "atonce.h"
#include "engine/recordwriter.h"
#include "exchange/backuparchive.h"
#include "exchange/exchangecommands.h"
#include "exchange/exportdialog.h"
#include "exchange/importdialog.h"
#include "exchange/timetablefile.h"
#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "gridfill.h"
#include "gridrows.h"
#include "groups/groupsession.h"
#include "patience.h"
#include "settings/autostart.h"
#include "store/bellrecord.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/recordentry.h"
#include "store/settingsstore.h"
#include "storefixture.h"
#include "storelock.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <limits>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <tuple>

using Korvale::Test::recordsOf;

using namespace Korvale;
using namespace Qt::StringLiterals;

namespace {

// A program folder: its store holds "早读" and settings, its mp3 folder one added sound.
void prepareFolder(const QString &dir)
{
    // The store is created under the folder's standard database name, so a Program started on the
    // same folder finds the group and settings written here.
    Database database(QDir(dir).filePath(Database::fileName()));
    QVERIFY(database.open());
    BellGrid grid;
    // Two rows give the group the row count of 2 that the import table and the restore checks
    // expect.
    Test::fillRows(grid, {u"07:30 早读"_s, u"08:00 第一节"_s});
    GroupStore groups(database);
    QVERIFY(groups.saveGroup(u"早读"_s, recordsOf(grid)));
    // startGroup names the one saved group, so a start or a restore opens 早读 as the current group.
    // startWithSystem is off, which the autostart check after a restore relies on.
    QVERIFY(SettingsStore(database).save(Settings{.startWithSystem = false,
                                                  .openGroupAtStart = true,
                                                  .speakPeriods = true,
                                                  .runAtStart = false,
                                                  .startGroup = u"早读"_s}));
    // The sound's bytes are not audio. Tests compare them byte for byte after a restore, so only
    // their identity matters.
    QVERIFY(QDir(dir).mkdir(u"mp3"_s));
    QFile sound(QDir(dir).filePath(u"mp3/自录铃声.mp3"_s));
    QVERIFY(sound.open(QIODevice::WriteOnly));
    sound.write("ID3 not really a sound");
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A zip holding the given entries, made with the same zip library the program reads with.
// An entry named "link:…" is stored as a symbolic link.
void writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    // mdCreate makes a new archive at path. refusedBackups relies on this when it writes the same
    // zip a second time.
    QuaZip zip(path);
    QVERIFY(zip.open(QuaZip::mdCreate));
    for (const auto &[name, bytes] : entries) {
        QuaZipFile file(&zip);
        // The "link:" prefix is five characters long, so mid(5) leaves the name to store. Other
        // names are stored as given.
        QuaZipNewInfo info(name.startsWith(u"link:"_s) ? name.mid(5) : name);
        if (name.startsWith(u"link:"_s))
            info.externalAttr = 0120777u << 16;
        // A failed check returns from this helper only; QTest still records the failure against
        // the running test.
        QVERIFY(file.open(QIODevice::WriteOnly, info));
        file.write(bytes);
        file.close();
    }
    zip.close();
}

// Rewrites the uncompressed size the zip states for entry, in its local and its central
// header, as a forged or damaged file may state it.
void restate(const QString &path, const QString &entry, quint32 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    const QByteArray name = entry.toUtf8();
    int patched = 0;
    // Zip local headers (PK 03 04) hold the uncompressed size at offset 22 and the name at 30.
    // Central headers (PK 01 02) hold the size at 24 and the name at 46.
    for (const auto &[signature, sizeAt, nameAt] :
         {std::tuple{QByteArray("PK\x03\x04"), 22, 30}, std::tuple{QByteArray("PK\x01\x02"), 24, 46}}) {
        // Every occurrence of the signature is tried, resuming four bytes later. A header counts
        // only when the bytes at its name offset begin with entry.
        for (qsizetype at = data.indexOf(signature); at >= 0; at = data.indexOf(signature, at + 4)) {
            if (data.mid(at + nameAt, name.size()) != name)
                continue;
            // The size is written little-endian: for 100 MB + 1 = 0x06400001, the four bytes
            // become 01 00 40 06.
            for (int b = 0; b < 4; ++b)
                data[at + sizeAt + b] = char((size >> (8 * b)) & 0xFF);
            ++patched;
        }
    }
    // Exactly one local and one central header must match; otherwise the zip would not state the
    // size the test means.
    QCOMPARE(patched, 2);
    QVERIFY(file.seek(0));
    // The patched data has the same length, so writing it from offset 0 overwrites the file in
    // place.
    QCOMPARE(file.write(data), data.size());
}

// Runs a command of the menu "数据" that finishes on a worker; the outcome it signals.
template <typename Signal, typename Command>
bool finished(ExchangeCommands &commands, Signal signal, Command run)
{
    // The spy exists before run(), so an outcome emitted during run() itself is caught and the
    // wait below is skipped.
    QSignalSpy outcome(&commands, signal);
    run();
    // Gives up after two minutes, and a missing outcome counts as failure.
    if (outcome.isEmpty() && !outcome.wait(120000))
        return false;
    // The signal's first argument is taken as the success flag.
    return outcome.first().first().toBool();
}

bool backUp(Program &program, const QString &zip)
{
    return finished(program.exchange(), &ExchangeCommands::backupWritten,
                    [&] { program.exchange().backupTo(zip); });
}

bool checkRestore(Program &program, const QString &zip)
{
    return finished(program.exchange(), &ExchangeCommands::restoreChecked,
                    [&] { program.exchange().restoreFrom(zip); });
}

// Agrees to the restore asked about; the files are swapped on a worker.
bool agreeToRestore(Program &program)
{
    // Null when no restore question is pending, for example after a cancelled or refused check.
    QMessageBox *question = program.exchange().restoreQuestion();
    if (!question)
        return false;
    // The spy is set up before the click, as in finished, so a swap that ends before the wait
    // starts is still seen.
    QSignalSpy replaced(&program.exchange(), &ExchangeCommands::storeReplaced);
    question->button(QMessageBox::Yes)->click();
    return !replaced.isEmpty() || replaced.wait(120000);
}

QStringList hiddenEntries(const QString &dir)
{
    // Names containing ".restore", hidden ones included, are staging leftovers. Every restore test
    // expects this list to be empty afterwards.
    return QDir(dir).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).filter(u".restore"_s);
}

} // namespace

// Each slot builds its own temporary folder and program, so no test depends on what another left
// behind.
class TestExchangeCommands : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points the standard locations at test folders, so the tests stay away from the
    // user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void exportShownGroupThenImportUnderAnotherName();
    void backupWhileRunningRestoresIntoFreshFolder();
    void restoreReloadsTheRunningProgram();
    void lockedStoreKeepsTheProgramRunning();
    void refusedBackups_data();
    void refusedBackups();
    void backupLeavesOutLargeSoundsAndRestoreKeepsReplacedOnes();
    void cancelledBackupAndRestoreLeaveNothing();
    void backupWaitsForALockedFileOffTheWindow();
    void restoreSwapsTheFileOnceItsHoldersLetGo();
};

// Exports the shown group, then imports that file. The duplicate name must be refused until the
// operator renames it.
void TestExchangeCommands::exportShownGroupThenImportUnderAnotherName()
{
    QTemporaryDir dir;
    prepareFolder(dir.path());
    Program program(dir.path());
    program.start();
    QCOMPARE(program.session().currentGroup(), u"早读"_s);
    // An unsaved edit goes out with the shown grid.
    program.timetable().grid().setPeriodText(1, u"改过"_s, BellGrid::Source::Program);

    // b1 is the action that opens the export dialog. ExchangeCommands keeps the dialog and hands
    // it back through exportDialog().
    program.window().findChild<QAction *>(u"b1"_s)->trigger();
    ExportDialog *exportDialog = program.exchange().exportDialog();
    QVERIFY(exportDialog);
    auto *list = exportDialog->findChild<QListWidget *>(u"List1"_s);
    // Two entries are offered, and the first is selected without any click.
    QCOMPARE(list->count(), 2);
    QVERIFY(list->item(0)->isSelected());
    const QString file = QDir(dir.path()).filePath(u"导出.xlsx"_s);
    // The spy is made before exportTo, so a quick worker's signal is not missed.
    QSignalSpy exported(exportDialog, &ExportDialog::exported);
    exportDialog->exportTo(file);
    // Written on a worker: the dialog says so meanwhile.
    auto *exportLine = exportDialog->findChild<QLabel *>(u"Label2"_s);
    QVERIFY(exportLine->text().startsWith(u"正在导出"_s));
    QCOMPARE(exportDialog->cursor().shape(), Qt::BusyCursor);
    QVERIFY(exported.wait(120000));
    QVERIFY(exportLine->text().contains(u"已导出"_s));
    QCOMPARE(exportDialog->cursor().shape(), Qt::ArrowCursor);

    QSignalSpy messages(&program.exchange(), &ExchangeCommands::message);
    QSignalSpy read(&program.exchange(), &ExchangeCommands::importRead);
    program.exchange().importFile(file);
    // The file is read on a worker: the window goes on, showing that it is busy.
    QVERIFY(!program.exchange().importDialog());
    QVERIFY(program.exchange().isReadingImport());
    QCOMPARE(program.window().cursor().shape(), Qt::BusyCursor);
    QVERIFY(read.wait(120000));
    QCOMPARE(program.window().cursor().shape(), Qt::ArrowCursor);
    ImportDialog *importDialog = program.exchange().importDialog();
    QVERIFY(importDialog);
    auto *table = importDialog->findChild<QTableWidget *>(u"Table1"_s);
    // Column 0 holds the group name read from the file and column 1 its row count, two as prepared
    // in the folder.
    QCOMPARE(table->item(0, 0)->text(), u"早读"_s);
    QCOMPARE(table->item(0, 1)->text(), u"2"_s);
    auto *import = importDialog->findChild<QPushButton *>(u"Command1"_s);
    import->click();
    QCOMPARE(importDialog->findChild<QLabel *>(u"Label2"_s)->text(),
             u"第 1 个铃声组：铃声组名重复，请重新命名！！"_s);
    QCOMPARE(Test::listGroups(program.session()).value(), QStringList{u"早读"_s});

    // The spaces around the new name are trimmed before storing, as the group list below shows.
    table->item(0, 0)->setText(u" 早读（副本） "_s);
    import->click();
    // The spy was made before the first click. A count of 1 shows that the refused click sent no
    // message and only the successful import did.
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.first().first().toString().contains(u"早读（副本）"_s));
    QCOMPARE(Test::listGroups(program.session()).value(), (QStringList{u"早读"_s, u"早读（副本）"_s}));

    // The imported group opens at once and holds the shown grid, edit included.
    program.timetable().grid().emptyGrid();
    QVERIFY(Test::open(program.session(), u"早读（副本）"_s));
    QCOMPARE(Test::gridRows(program.timetable().grid()), (QStringList{u"07:30 早读"_s, u"08:00 第一节"_s}));
    // Cell 1's period carries the unsaved edit made before the export.
    QCOMPARE(program.timetable().grid().cell(1).period, u"改过"_s);

    // A bad file stores nothing and says why.
    const QString bad = QDir(dir.path()).filePath(u"坏.csv"_s);
    QFile badFile(bad);
    QVERIFY(badFile.open(QIODevice::WriteOnly));
    // The second line holds the hour 25, which the reader refuses and reports by its line number.
    badFile.write("08:00,a\n25:00,b\n");
    badFile.close();
    program.exchange().importFile(bad);
    // read fires again for the failed file; wait() on the same spy looks for a new emission.
    QVERIFY(read.wait(120000));
    QVERIFY(messages.last().first().toString().contains(u"第 2 行"_s));
    // Still the same two groups as before.
    QCOMPARE(Test::listGroups(program.session()).value().size(), 2);
}

// Drives BackupArchive directly: it writes while the store is open, then stages and applies the
// archive into a second, fresh folder.
void TestExchangeCommands::backupWhileRunningRestoresIntoFreshFolder()
{
    QTemporaryDir old;
    prepareFolder(old.path());
    Database database(QDir(old.path()).filePath(Database::fileName()));
    QVERIFY(database.open());
    // Another connection in the middle of a read does not stop the copy.
    Database reader(database.filePath());
    QVERIFY(reader.open());
    QSqlQuery reading(reader.connection());
    // The query is left on its first row, so its read is still open during write().
    QVERIFY(reading.exec(u"SELECT * FROM baocun"_s) && reading.next());

    const QString zip = QDir(old.path()).filePath(BackupArchive::defaultFileName());
    BackupArchive backup;
    QVERIFY2(backup.write(zip, database, QDir(old.path()).filePath(u"mp3"_s)),
             qPrintable(backup.errorString()));
    // The default name ends with today's date in ISO form followed by .zip.
    QVERIFY(zip.endsWith(QDate::currentDate().toString(Qt::ISODate) + u".zip"_s));

    QTemporaryDir fresh;
    const QString freshDatabase = QDir(fresh.path()).filePath(Database::fileName());
    {
        // An empty store, opened once inside its own scope, stands for a fresh install. The scope
        // closes it before the restore replaces the file.
        Database created(freshDatabase);
        QVERIFY(created.open());
    }
    BackupArchive restore;
    // stage unpacks and checks the zip in the target folder without touching the store.
    // stagedSounds lists the sounds it will add.
    QVERIFY2(restore.stage(zip, fresh.path()), qPrintable(restore.errorString()));
    QCOMPARE(restore.stagedSounds(), QStringList{u"自录铃声.mp3"_s});
    // apply swaps the staged store in and keeps the old one as keptCopy, whose name starts with
    // lzvt-.
    QVERIFY2(restore.apply(freshDatabase, QDir(fresh.path()).filePath(u"mp3"_s)),
             qPrintable(restore.errorString()));
    QVERIFY(QFileInfo(restore.keptCopy()).fileName().startsWith(u"lzvt-"_s));
    QVERIFY(QFileInfo::exists(restore.keptCopy()));
    // No staged file remains once apply has succeeded.
    QCOMPARE(hiddenEntries(fresh.path()), QStringList());

    Database restored(freshDatabase);
    QVERIFY(restored.open());
    QCOMPARE(GroupStore(restored).listGroups().value(), QStringList{u"早读"_s});
    QCOMPARE(GroupStore(restored).groupRows(u"早读"_s).value().size(), size_t(2));
    const auto settings = SettingsStore(restored).load();
    QVERIFY(settings && settings->openGroupAtStart && settings->speakPeriods);
    QCOMPARE(settings->startGroup, u"早读"_s);
    QCOMPARE(fileBytes(QDir(fresh.path()).filePath(u"mp3/自录铃声.mp3"_s)),
             QByteArray("ID3 not really a sound"));
}

// Restores over a running program and checks that its session, sound list, autostart entry and
// record all follow the restored file.
void TestExchangeCommands::restoreReloadsTheRunningProgram()
{
    QTemporaryDir dir;
    prepareFolder(dir.path());
    Program program(dir.path());
    program.start();
    const QString zip = QDir(dir.path()).filePath(u"备份.zip"_s);
    QVERIFY(backUp(program, zip));

    // The current group is deleted and a sound removed after the backup.
    QVERIFY(Test::deleteGroup(program.session(), u"早读"_s));
    // Deleting the current group also clears the shown grid.
    QCOMPARE(program.timetable().grid().rowCount(), 0);
    QVERIFY(QFile::remove(QDir(dir.path()).filePath(u"mp3/自录铃声.mp3"_s)));
    QVERIFY(Test::saveAs(program.session(), u"之后"_s));
    // The autostart entry, written since, follows the restored setting, which is off.
    Autostart entry(dir.path());
    // The entry is written now and must be gone after the restore, because the backed-up settings
    // have startWithSystem off.
    QVERIFY(entry.write());

    // checkRestore only stages and asks; its question box stays open for the operator.
    QVERIFY(checkRestore(program, zip));
    QMessageBox *question = program.exchange().restoreQuestion();
    QVERIFY(question && question->isVisible());
    // Nothing changes until the operator agrees.
    QCOMPARE(Test::listGroups(program.session()).value(), QStringList{u"之后"_s});
    QVERIFY(agreeToRestore(program));

    QCOMPARE(Test::listGroups(program.session()).value(), QStringList{u"早读"_s});
    QVERIFY(QFile::exists(QDir(dir.path()).filePath(u"mp3/自录铃声.mp3"_s)));
    // The sound list is reloaded, so the restored sound is offered again without a restart.
    QVERIFY(program.timetable().sounds().names().contains(u"自录铃声"_s));
    // "之后" is not in the backup; the restore goes on as a start with the restored file
    // would, and that opens its start-up group.
    QCOMPARE(program.session().currentGroup(), u"早读"_s);
    QCOMPARE(program.timetable().grid().rowCount(), 2);
    QVERIFY(program.lastMessage().contains(u"已恢复"_s));
    // Exactly one kept copy of the replaced store exists.
    QCOMPARE(QDir(dir.path()).entryList({u"lzvt-*.mdb"_s}).size(), 1);
    QVERIFY(!entry.exists());
    // Success is told as information, not as a warning.
    QMessageBox *shown = program.window().findChild<QMessageBox *>(u"storeMessage"_s);
    QVERIFY(shown && shown->isVisible());
    QCOMPARE(shown->icon(), QMessageBox::Information);

    // The record follows the restored file, not the kept copy.
    QVERIFY(program.record());
    const QDateTime when = QDateTime::currentDateTime().addSecs(3600);
    program.recordKeeper().add(RecordEntry::event(when, BellOutcome::ProgramEnded));
    program.recordKeeper().flush();
    Database restored(QDir(dir.path()).filePath(Database::fileName()));
    QVERIFY(restored.open());
    // Yields -1 when lastEntry fails or the record holds no entry; otherwise it yields the last
    // outcome as an int.
    const auto lastOutcome = [&restored] {
        const auto last = BellRecord(restored).lastEntry();
        return last && *last ? static_cast<int>((*last)->outcome) : -1;
    };
    // Polls for up to 30 s until the flushed entry shows up in the restored file.
    QTRY_COMPARE_WITH_TIMEOUT(lastOutcome(), static_cast<int>(BellOutcome::ProgramEnded), 30000);
}

// While another holder locks the store, import and backup fail with a message and the program
// keeps running. Once the lock is released, both succeed.
void TestExchangeCommands::lockedStoreKeepsTheProgramRunning()
{
    QTemporaryDir dir;
    prepareFolder(dir.path());
    Program program(dir.path());
    program.start();
    const QString file = QDir(dir.path()).filePath(u"乙.csv"_s);
    // The file holds one group, 乙, with no rows.
    QVERIFY(TimetableFile().write(file, {{u"乙"_s, {}}}));
    QSignalSpy read(&program.exchange(), &ExchangeCommands::importRead);
    program.exchange().importFile(file);
    QVERIFY(read.wait(120000));
    ImportDialog *dialog = program.exchange().importDialog();
    QVERIFY(dialog);

    // StoreLock holds a lock on the database file from outside the program until release().
    Test::StoreLock lock(program.database().filePath());
    QVERIFY(lock.isLocked());
    dialog->findChild<QPushButton *>(u"Command1"_s)->click();
    // The dialog stays open and shows the reason, so the operator can retry with the same choice.
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>(u"Label2"_s)->text(), u"数据库被占用，请稍后再试。"_s);
    const QString zip = QDir(dir.path()).filePath(u"备份.zip"_s);
    QVERIFY(!backUp(program, zip));
    QVERIFY(program.lastMessage().contains(u"数据库被占用"_s));
    QVERIFY(!QFile::exists(zip));
    // Hidden files whose names contain ".备份" are the backup's temporaries, and none may remain
    // after the failure.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(u".备份"_s), QStringList());

    QMessageBox *shown = program.window().findChild<QMessageBox *>(u"storeMessage"_s);
    QVERIFY(shown);
    // The shared storeMessage box shows Warning after the failed backup.
    QCOMPARE(shown->icon(), QMessageBox::Warning);

    lock.release();
    dialog->findChild<QPushButton *>(u"Command1"_s)->click();
    QCOMPARE(Test::listGroups(program.session()).value(), (QStringList{u"早读"_s, u"乙"_s}));
    QVERIFY(program.lastMessage().startsWith(u"已导入"_s));
    QCOMPARE(shown->icon(), QMessageBox::Information);
    // A missing folder fails the backup and turns the icon back to Warning. The icon follows each
    // latest outcome, not the worst one so far.
    QVERIFY(!backUp(program, QDir(dir.path()).filePath(u"无此文件夹/备份.zip"_s)));
    QCOMPARE(shown->icon(), QMessageBox::Warning);
    QVERIFY(backUp(program, zip));
    QVERIFY(program.lastMessage().startsWith(u"已备份到"_s));
    QCOMPARE(shown->icon(), QMessageBox::Information);
}

void TestExchangeCommands::refusedBackups_data()
{
    // entry is either an archive path or a key that refusedBackups builds specially: empty,
    // "newer", "stated:…", "many" or "no room". A "link:" entry becomes a symbolic link, and
    // message is a part of the expected error.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // Paths that climb out of the folder, even from inside mp3, and absolute paths are all
    // refused.
    QTest::newRow("leads out") << "../x" << QByteArray("x") << "指向备份以外";
    QTest::newRow("leads out inside mp3") << "mp3/../../x.mp3" << QByteArray("x") << "指向备份以外";
    QTest::newRow("absolute") << "/tmp/x" << QByteArray("x") << "指向备份以外";
    // The zip holds only a sound and no database.
    QTest::newRow("no database") << "mp3/a.mp3" << QByteArray("x") << "不是本程序的备份文件";
    // The database entry holds bytes of a format the program cannot use.
    QTest::newRow("foreign database") << "lzvt.mdb" << QByteArray("Standard Jet DB") << "无法使用";
    QTest::newRow("empty database") << "lzvt.mdb" << QByteArray() << "不是本程序的备份文件";
    // An empty entry stands for a real backup cut short by 200 bytes.
    QTest::newRow("truncated zip") << QString() << QByteArray() << "不是本程序的备份文件";
    // The store's user_version is higher than the program accepts.
    QTest::newRow("newer schema") << "newer" << QByteArray() << "更新版本";
    QTest::newRow("link") << "link:mp3/a.mp3" << QByteArray("/etc/passwd") << "“mp3/a.mp3”是链接";
    // Sizes the zip states are believed only until inflating shows otherwise.
    QTest::newRow("sound stated over 100 MB")
        << "stated:mp3/a.mp3" << QByteArray::number(100 * 1024 * 1024 + 1) << "铃声“a.mp3”超过 100 MB";
    QTest::newRow("database stated over 512 MB")
        << "stated:lzvt.mdb" << QByteArray::number(512 * 1024 * 1024 + 1) << "数据库超过 512 MB";
    // 1000 bytes are stored but only 10 are stated, so inflation overruns the stated size and the
    // restore stops with nothing changed.
    QTest::newRow("sound inflating past its stated size")
        << "stated:mp3/a.mp3" << QByteArray("10") << "未作任何修改";
    // 21 sounds, each stated at exactly 100 MB, pass the per-sound limit. Together they state 21 ×
    // 100 = 2100 MB, which is over 2048 MB.
    QTest::newRow("over 2 GB together") << "many" << QByteArray() << "解压后超过 2048 MB";
    // A normal archive; only the spare space demanded is raised beyond what any disk has.
    QTest::newRow("no room on the disk") << "no room" << QByteArray() << "磁盘空间不够";
}

// Each row builds a bad archive and checks that stage refuses it with the expected text and leaves
// the folder exactly as it was.
void TestExchangeCommands::refusedBackups()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    QTemporaryDir dir;
    prepareFolder(dir.path());
    const QString database = QDir(dir.path()).filePath(Database::fileName());
    // The store's bytes before the attempt, compared again at the end.
    const QByteArray before = fileBytes(database);
    const QString zip = QDir(dir.path()).filePath(u"x.zip"_s);

    if (entry.isEmpty()) {
        Database open(database);
        QVERIFY(open.open());
        QVERIFY(BackupArchive().write(zip, open, QDir(dir.path()).filePath(u"mp3"_s)));
        const QByteArray whole = fileBytes(zip);
        QFile cut(zip);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // Opening WriteOnly truncates the file, so it keeps the zip minus its last 200 bytes,
        // which include the end of the central directory.
        cut.write(whole.left(whole.size() - 200));
    } else if (entry == u"newer"_s) {
        QTemporaryDir other;
        Database newer(QDir(other.path()).filePath(Database::fileName()));
        QVERIFY(newer.open());
        // user_version 999 makes the store newer than the program accepts.
        QSqlQuery(newer.connection()).exec(u"PRAGMA user_version = 999"_s);
        newer.close();
        writeZip(zip, {{Database::fileName(), fileBytes(newer.filePath())}});
    } else if (entry.startsWith(u"stated:"_s)) {
        // A 1000-byte sound beside a real store; restate then changes only the size the zip
        // states.
        writeZip(zip, {{Database::fileName(), before}, {u"mp3/a.mp3"_s, QByteArray(1000, 'a')}});
        // mid(7) drops "stated:", and bytes holds the size as decimal text.
        restate(zip, entry.mid(7), bytes.toUInt());
    } else if (entry == u"many"_s) {
        QList<QPair<QString, QByteArray>> entries{{Database::fileName(), before}};
        // Each sound is a single byte; only the stated sizes are large.
        for (int n = 0; n < 21; ++n)
            entries.append({u"mp3/%1.mp3"_s.arg(n), QByteArray("x")});
        writeZip(zip, entries);
        for (int n = 0; n < 21; ++n)
            restate(zip, u"mp3/%1.mp3"_s.arg(n), 100 * 1024 * 1024);
    } else if (entry == u"no room"_s) {
        writeZip(zip, {{Database::fileName(), before}});
    } else {
        // General case: a real store plus the row's entry.
        writeZip(zip, {{Database::fileName(), before}, {entry, bytes}});
        // For the sound-only and the lzvt rows, the zip is rewritten with that single entry. "no
        // database" thus lacks a store, and the lzvt rows carry the row's bytes as the store.
        if (entry == u"mp3/a.mp3"_s || entry.startsWith(u"lzvt"_s))
            writeZip(zip, {{entry, bytes}});
    }

    BackupArchive::Limits limits;
    // More than any disk has free.
    if (entry == u"no room"_s)
        limits.spareSpace = std::numeric_limits<qint64>::max() / 4;
    BackupArchive restore(limits);
    // Nothing was staged, so the following apply must fail too and change nothing.
    QVERIFY(!restore.stage(zip, dir.path()));
    QVERIFY2(restore.errorString().contains(message), qPrintable(restore.errorString()));
    QVERIFY(!restore.apply(database, QDir(dir.path()).filePath(u"mp3"_s)));
    // The store is unchanged, and no staging entry, kept copy or extracted x or mp3/a.mp3 may be
    // left.
    QCOMPARE(fileBytes(database), before);
    QCOMPARE(hiddenEntries(dir.path()), QStringList());
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(u"x"_s)));
    QCOMPARE(QDir(dir.path()).entryList({u"lzvt-*"_s}), QStringList());
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(u"mp3/a.mp3"_s)));
}

// A backup leaves out sounds over 100 MB and names them. On restore, a same-named sound whose
// bytes differ is kept under a new name.
void TestExchangeCommands::backupLeavesOutLargeSoundsAndRestoreKeepsReplacedOnes()
{
    QTemporaryDir dir;
    prepareFolder(dir.path());
    // A sound of the same name as one that ships with the program, and one past the limit
    // (sparse: it takes no room).
    const QDir sounds(QDir(dir.path()).filePath(u"mp3"_s));
    QFile shipped(sounds.filePath(u"上课.mp3"_s));
    QVERIFY(shipped.open(QIODevice::WriteOnly));
    shipped.write("the school's own bell");
    shipped.close();
    QFile large(sounds.filePath(u"大.mp3"_s));
    QVERIFY(large.open(QIODevice::WriteOnly));
    // One byte over 100 MB; resize extends the file without writing any data.
    QVERIFY(large.resize(100 * 1024 * 1024 + 1));
    large.close();

    Program program(dir.path());
    program.start();
    const QString zip = QDir(dir.path()).filePath(u"备份.zip"_s);
    QVERIFY(backUp(program, zip));
    // The message both confirms the backup and names the sound left out.
    QVERIFY2(program.lastMessage().contains(u"已备份到"_s) &&
                 program.lastMessage().contains(u"未备份：大.mp3"_s),
             qPrintable(program.lastMessage()));
    {
        QuaZip archive(zip);
        QVERIFY(archive.open(QuaZip::mdUnzip));
        // The archive holds the store and both small sounds, but not 大.mp3.
        QCOMPARE(archive.getFileNameList(),
                 (QStringList{u"lzvt.mdb"_s, u"mp3/上课.mp3"_s, u"mp3/自录铃声.mp3"_s}));
    }

    // Since the backup, the shipped sound is back in place; the operator's own is unchanged.
    QVERIFY(shipped.open(QIODevice::WriteOnly));
    shipped.write("the shipped bell");
    shipped.close();
    QVERIFY(checkRestore(program, zip));
    QMessageBox *question = program.exchange().restoreQuestion();
    QVERIFY(question);
    // The question lists 上课.mp3, whose bytes now differ from the backup, but not 自录铃声, whose bytes
    // are the same.
    QVERIFY2(question->text().contains(u"同名的铃声将被替换"_s) && question->text().contains(u"上课.mp3"_s) &&
                 !question->text().contains(u"自录铃声"_s),
             qPrintable(question->text()));
    QVERIFY(agreeToRestore(program));

    // The backed-up bytes are back under the original name.
    QCOMPARE(fileBytes(shipped.fileName()), QByteArray("the school's own bell"));
    // The replaced file is kept exactly once as 上课-….mp3, with its own bytes.
    const QStringList kept = sounds.entryList({u"上课-*.mp3"_s});
    QCOMPARE(kept.size(), 1);
    QCOMPARE(fileBytes(sounds.filePath(kept.first())), QByteArray("the shipped bell"));
    // The unchanged sound gets no extra copy.
    QCOMPARE(sounds.entryList({u"自录铃声*"_s}), QStringList{u"自录铃声.mp3"_s});
    // The message names the kept file, so the operator can find it.
    QVERIFY2(program.lastMessage().contains(u"已恢复"_s) && program.lastMessage().contains(kept.first()),
             qPrintable(program.lastMessage()));
}

// Cancelling from the progress dialog ends a backup or a restore check with a false outcome and
// leaves no files and no changed message.
void TestExchangeCommands::cancelledBackupAndRestoreLeaveNothing()
{
    QTemporaryDir dir;
    prepareFolder(dir.path());
    Program program(dir.path());
    program.start();
    ExchangeCommands &commands = program.exchange();
    const QString zip = QDir(dir.path()).filePath(u"备份.zip"_s);
    // The message before cancelling, which a cancel must leave as it is.
    const QString before = program.lastMessage();

    // The zip is written on a worker: the window's thread is back at once, with a progress
    // dialog and the busy pointer, and 取消 before the outcome leaves no file.
    QSignalSpy written(&commands, &ExchangeCommands::backupWritten);
    commands.backupTo(zip);
    QProgressDialog *progress = commands.progressDialog();
    QVERIFY(progress);
    QVERIFY(progress->labelText().contains(u"正在备份到“备份.zip”"_s));
    QCOMPARE(program.window().cursor().shape(), Qt::BusyCursor);
    // A second command waits for the first.
    commands.restoreFrom(zip);
    // The waiting command opens no dialog of its own; the first command's dialog stays.
    QCOMPARE(commands.progressDialog(), progress);
    // The progress dialog's only push button is its cancel button.
    progress->findChild<QPushButton *>()->click();
    QVERIFY(written.wait(120000));
    QCOMPARE(written.first().first().toBool(), false);
    QVERIFY(!QFile::exists(zip));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(u".备份"_s), QStringList());
    QCOMPARE(program.lastMessage(), before);
    QCOMPARE(program.window().cursor().shape(), Qt::ArrowCursor);
    // The dialog goes away later than the outcome arrives, so this polls until it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!program.window().findChild<QProgressDialog *>(), Korvale::Test::Patience);

    // A completed backup gives the restore check something to read.
    QVERIFY(backUp(program, zip));
    QSignalSpy checked(&commands, &ExchangeCommands::restoreChecked);
    commands.restoreFrom(zip);
    progress = commands.progressDialog();
    QVERIFY(progress && progress->labelText().contains(u"正在检查“备份.zip”"_s));
    progress->findChild<QPushButton *>()->click();
    QVERIFY(checked.wait(120000));
    QCOMPARE(checked.first().first().toBool(), false);
    // A cancelled check asks nothing and leaves nothing staged.
    QVERIFY(!commands.restoreQuestion());
    QCOMPARE(hiddenEntries(dir.path()), QStringList());
    // The message is still the backup's, not one from the restore.
    QVERIFY(program.lastMessage().startsWith(u"已备份到"_s));
}

// A locked store makes the backup's copy wait on the worker without blocking the window's event
// loop.
void TestExchangeCommands::backupWaitsForALockedFileOffTheWindow()
{
    QTemporaryDir dir;
    prepareFolder(dir.path());
    Program program(dir.path());
    program.start();
    ExchangeCommands &commands = program.exchange();
    const QString zip = QDir(dir.path()).filePath(u"备份.zip"_s);

    // The consistent copy waits for the lock on a worker; the window's thread goes on.
    Test::StoreLock lock(program.database().filePath());
    QVERIFY(lock.isLocked());
    QSignalSpy written(&commands, &ExchangeCommands::backupWritten);
    commands.backupTo(zip);
    QVERIFY(written.isEmpty());
    QVERIFY(commands.progressDialog());
    QCOMPARE(program.window().cursor().shape(), Qt::BusyCursor);
    bool ticked = false;
    // A zero-delay timer runs only when the window's thread returns to its event loop, so ticked
    // proves that the waiting copy does not block it.
    QTimer::singleShot(0, &program, [&ticked] { ticked = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ticked, Korvale::Test::Patience);
    // Still no outcome while the lock is held.
    QVERIFY(written.isEmpty());

    lock.release();
    QVERIFY(written.wait(120000));
    QCOMPARE(written.first().first().toBool(), true);
    QVERIFY(program.lastMessage().startsWith(u"已备份到"_s));
    // The archive written after the wait stages cleanly and includes the added sound.
    BackupArchive restore;
    QVERIFY2(restore.stage(zip, dir.path()), qPrintable(restore.errorString()));
    QCOMPARE(restore.stagedSounds(), QStringList{u"自录铃声.mp3"_s});
}

// A restore waits for every holder of the store to let go before swapping files, and the store
// refuses work in the meantime.
void TestExchangeCommands::restoreSwapsTheFileOnceItsHoldersLetGo()
{
    QTemporaryDir dir;
    prepareFolder(dir.path());
    Program program(dir.path());
    program.start();
    ExchangeCommands &commands = program.exchange();
    const QString zip = QDir(dir.path()).filePath(u"备份.zip"_s);
    QVERIFY(backUp(program, zip));
    QVERIFY(Test::saveAs(program.session(), u"之后"_s));
    QVERIFY(checkRestore(program, zip));

    // A holder on another thread has not let go yet: nothing is replaced, the window's
    // thread goes on, and the store refuses work meanwhile rather than taking up the file
    // that is about to go.
    std::function<void()> letGo;
    // The hook receives the callback that continues the restore. Keeping it here instead of
    // calling it holds the restore at that point.
    commands.setStoreRelease([&letGo](std::function<void()> released) { letGo = std::move(released); });
    QSignalSpy replaced(&commands, &ExchangeCommands::storeReplaced);
    QSignalSpy restored(&commands, &ExchangeCommands::restored);
    // The test clicks directly rather than through agreeToRestore, which would wait for the swap.
    commands.restoreQuestion()->button(QMessageBox::Yes)->click();
    QVERIFY(letGo);
    QVERIFY(commands.progressDialog());
    QCOMPARE(program.window().cursor().shape(), Qt::BusyCursor);
    bool ticked = false;
    QTimer::singleShot(0, &program, [&ticked] { ticked = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ticked, Korvale::Test::Patience);
    QVERIFY(replaced.isEmpty());
    // The store is closed while the restore waits, so saving a group fails.
    QVERIFY(!Test::saveAs(program.session(), u"期间"_s));
    QVERIFY(!program.database().isOpen());
    // No kept copy exists yet, because nothing has been swapped.
    QCOMPARE(QDir(dir.path()).entryList({u"lzvt-*.mdb"_s}), QStringList());

    // Once it has, the files are swapped on a worker and the store is taken up again.
    letGo();
    // The swap runs on a worker, so letGo() returns before storeReplaced is emitted.
    QVERIFY(replaced.isEmpty());
    QVERIFY(replaced.wait(120000));
    QCOMPARE(restored.size(), 1);
    QVERIFY(!commands.progressDialog());
    QCOMPARE(program.window().cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(QDir(dir.path()).entryList({u"lzvt-*.mdb"_s}).size(), 1);
    QCOMPARE(Test::listGroups(program.session()).value(), QStringList{u"早读"_s});
    // The kept copy is the store from before the restore and still holds 之后, saved after the
    // backup.
    Database kept(QDir(dir.path()).filePath(QDir(dir.path()).entryList({u"lzvt-*.mdb"_s}).first()));
    QVERIFY(kept.open());
    QVERIFY(GroupStore(kept).listGroups().value().contains(u"之后"_s));
}

// Builds main with a QApplication for the widget checks; the moc include supplies the Q_OBJECT
// code of the class defined here.
QTEST_MAIN(TestExchangeCommands)
#include "tst_exchangecommands.moc"
