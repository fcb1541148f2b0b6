/*
 * Tests the settings dialog Form3 against a fresh store for each test function. Every function
 * gets a new Fixture: a temporary program folder with its database, the settings and group stores
 * over it, FileGroups, an Autostart and an owner widget for the dialog. The helpers open the
 * dialog, save settings or groups directly, read back the stored record and the autostart entry's
 * bytes, and find controls by object name. The start-with-system box writes or removes the entry
 * at once, while the stored record changes only on 确定, which also emits settingsChanged and lets
 * the dialog delete itself. Cancelling in any way restores the entry to match the stored record.
 * Store failures show Form3Message. The entry lives under the shared test HOME, so init and
 * cleanup both remove it.
 */
#include "grid/bellgrid.h"
#include "gridrows.h"
#include "groups/filegroups.h"
#include "patience.h"
#include "settings/autostart.h"
#include "settings/settingsdialog.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/settingsstore.h"
#include "widgets/twips.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Korvale::Test::recordsOf;

using namespace Korvale;

namespace Korvale {
// Lets QCOMPARE print a Settings on a mismatch, each field under the short label the row names
// use; it has to be in Korvale to be found for that type.
char *toString(const Settings &s)
{
    return QTest::toString(QStringLiteral("qd %1 dkyn %2 ld %3 ks %4 dkzu \"%5\"")
                               .arg(int(s.startWithSystem))
                               .arg(int(s.openGroupAtStart))
                               .arg(int(s.speakPeriods))
                               .arg(int(s.runAtStart))
                               .arg(s.startGroup));
}
} // namespace Korvale

namespace {

// A fresh program folder with its own lzvt.mdb, and the dialog's owner.
struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<GroupStore> groups;
    std::unique_ptr<FileGroups> fileGroups;
    std::unique_ptr<Autostart> autostart;
    // Members are destroyed in reverse order, so the owner, and with it any dialog still open,
    // goes first; each store goes before the database it was built on; the temporary folder goes
    // last.
    std::unique_ptr<QWidget> owner;
};

} // namespace

class TestSettingsDialog final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void loadFollowsTheStoredRecord_data();
    void loadFollowsTheStoredRecord();
    void comboListsStoredGroupsWithoutTheScratchGroup();
    void startWithSystemBoxWritesAndRemovesAtOnce();
    void okStoresWhatTheBoxesShow_data();
    void okStoresWhatTheBoxesShow();
    void cancelStoresNothingAndRestoresTheEntry_data();
    void cancelStoresNothingAndRestoresTheEntry();
    void uncheckingWithNoEntryChangesNothing();
    void failingStoreKeepsTheDialogUsable();

private:
    SettingsDialog *openDialog();
    void store(const Settings &settings);
    void storeGroups(const QStringList &names);
    Settings storedSettings() const;
    QByteArray entryBytes() const;
    QByteArray expectedEntry() const;
    template <typename T> T *child(const char *name) const;

    // The HOME of the whole run, so autostart entries are written here and nowhere else.
    QTemporaryDir m_home;
    std::unique_ptr<Fixture> m_fixture;
    // Becomes null once the dialog is deleted, which is how the tests see that 确定 or a cancel
    // closed it for good.
    QPointer<SettingsDialog> m_dialog;
};

void TestSettingsDialog::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The autostart folder of test mode lives under HOME: keep it private to this run.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // Test mode sends standard paths to test locations, which together with HOME keeps the entry
    // away from the real user's.
    QStandardPaths::setTestModeEnabled(true);
    // Needed for QSignalSpy to hold a Settings argument and for value<Settings>() to give it back.
    qRegisterMetaType<Settings>();
}

void TestSettingsDialog::init()
{
    // A new fixture each time, so neither records nor groups carry over from an earlier test.
    m_fixture = std::make_unique<Fixture>();
    Fixture &f = *m_fixture;
    QVERIFY(f.folder.isValid());
    f.database = std::make_unique<Database>(f.folder.filePath(Database::fileName()));
    QVERIFY2(f.database->open(), qPrintable(f.database->errorString()));
    f.settings = std::make_unique<SettingsStore>(*f.database);
    f.groups = std::make_unique<GroupStore>(*f.database);
    f.fileGroups = std::make_unique<FileGroups>(*f.groups);
    f.autostart = std::make_unique<Autostart>(f.folder.path());
    f.owner = std::make_unique<QWidget>();
    // An entry left under HOME by an earlier test would otherwise be seen by this one.
    f.autostart->remove();
}

void TestSettingsDialog::cleanup()
{
    // The entry is not inside the temporary folder, so deleting the fixture alone would leave it
    // behind.
    if (m_fixture)
        m_fixture->autostart->remove();
    m_fixture.reset();
}

SettingsDialog *TestSettingsDialog::openDialog()
{
    Fixture &f = *m_fixture;
    // Parented to the owner, so a dialog still open at the end is deleted with the fixture.
    m_dialog = new SettingsDialog(*f.settings, *f.fileGroups, *f.autostart, f.owner.get());
    m_dialog->show();
    return m_dialog;
}

void TestSettingsDialog::store(const Settings &settings)
{
    // On failure QVERIFY2 returns from this helper only; the calling test keeps running with the
    // failure recorded.
    QVERIFY2(m_fixture->settings->save(settings), qPrintable(m_fixture->settings->errorString()));
}

void TestSettingsDialog::storeGroups(const QStringList &names)
{
    // One row is enough for a group to be saved; every name gets the same records.
    BellGrid grid;
    grid.appendRows(1);
    for (const QString &name : names)
        QVERIFY2(m_fixture->groups->saveGroup(name, recordsOf(grid)),
                 qPrintable(m_fixture->groups->errorString()));
}

Settings TestSettingsDialog::storedSettings() const
{
    const std::optional<Settings> settings = m_fixture->settings->load();
    // qFail records the failure but does not stop here; value_or still returns a Settings, with
    // group text "<unreadable>", so the caller's comparison can show the mismatch.
    if (!settings)
        QTest::qFail(qPrintable(m_fixture->settings->errorString()), __FILE__, __LINE__);
    return settings.value_or(Settings{.startWithSystem = false,
                                      .openGroupAtStart = false,
                                      .speakPeriods = false,
                                      .runAtStart = false,
                                      .startGroup = QStringLiteral("<unreadable>")});
}

QByteArray TestSettingsDialog::entryBytes() const
{
    QFile file(m_fixture->autostart->entryPath());
    // An empty array when there is no file, so a comparison with the expected entry fails instead
    // of reading nothing silently.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray TestSettingsDialog::expectedEntry() const
{
    // Built by the same entryText function from the same program path, so the check is for the
    // exact bytes, in UTF-8.
    return Autostart::entryText(m_fixture->autostart->programPath()).toUtf8();
}

template <typename T> T *TestSettingsDialog::child(const char *name) const
{
    // findChild searches all descendants by object name; null once the dialog has been deleted.
    return m_dialog ? m_dialog->findChild<T *>(QLatin1String(name)) : nullptr;
}

void TestSettingsDialog::layout()
{
    SettingsDialog *dialog = openDialog();
    QCOMPARE(dialog->objectName(), QStringLiteral("Form3"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("设置"));
    // Geometry is stated through FixedDialog::clientSize and pxRect, so the expectations follow
    // their conversion rather than fixed pixel counts.
    QCOMPARE(dialog->size(), FixedDialog::clientSize(3000, 3000));
    QVERIFY(!dialog->isModal());

    const struct
    {
        const char *name;
        QString text;
        QRect geometry;
    } controls[] = {
        {"Check1_0", QStringLiteral("随系统启动"), pxRect(240, 180, 1335, 375)},
        {"Check1_1", QStringLiteral("启动打开") + QString(10, u' ') + QStringLiteral("铃声组"),
         pxRect(240, 600, 2475, 375)},
        {"Check1_2", QStringLiteral("机器声朗读节次"), pxRect(240, 960, 1575, 375)},
        {"Check1_3", QStringLiteral("启动后开始运行"), pxRect(240, 1320, 1575, 375)},
        {"Command1_0", QStringLiteral("确定"), pxRect(240, 1800, 1155, 495)},
        {"Command1_1", QStringLiteral("取消"), pxRect(1440, 1800, 1155, 495)},
    };
    for (const auto &control : controls) {
        auto *button = child<QAbstractButton>(control.name);
        QVERIFY2(button, control.name);
        QCOMPARE(button->text(), control.text);
        QCOMPARE(button->geometry(), control.geometry);
    }

    auto *combo = child<QComboBox>("Combo1");
    QVERIFY(combo);
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->geometry(), pxRect(1320, 600, 735, 300));
    // The combo lies over the check box's blanks and must take the click there.
    QWidget *hit = dialog->childAt(combo->geometry().center());
    // childAt can hit the combo's own line edit, so a descendant of the combo counts as a hit.
    QVERIFY(hit == combo || combo->isAncestorOf(hit));
}

// staleEntry writes a foreign entry before opening; entryAfterLoad is whether any entry exists
// once the dialog has loaded.
void TestSettingsDialog::loadFollowsTheStoredRecord_data()
{
    QTest::addColumn<Settings>("stored");
    QTest::addColumn<bool>("staleEntry");
    QTest::addColumn<bool>("entryAfterLoad");

    // With qd set, loading replaces the stale entry with the expected one; dkyn clear leaves the
    // combo disabled.
    QTest::newRow("qd 1 dkyn 0 ld 1 ks 0: entry rewritten, box disabled")
        << Settings{.startWithSystem = true,
                    .openGroupAtStart = false,
                    .speakPeriods = true,
                    .runAtStart = false,
                    .startGroup = QStringLiteral("早操")}
        << true << true;
    // With qd clear, loading leaves an existing entry exactly as it was.
    QTest::newRow("qd 0 dkyn 1 ld 0 ks 1: an entry is left alone")
        << Settings{.startWithSystem = false,
                    .openGroupAtStart = true,
                    .speakPeriods = false,
                    .runAtStart = true,
                    .startGroup = QStringLiteral("早操")}
        << true << true;
    QTest::newRow("qd 0, no entry: none written") << Settings{.startWithSystem = false,
                                                              .openGroupAtStart = false,
                                                              .speakPeriods = false,
                                                              .runAtStart = false,
                                                              .startGroup = QStringLiteral("早操")}
                                                  << false << false;
    // A dkzu naming no stored group is still shown as the combo's text, and qd writes an entry
    // where none was.
    QTest::newRow("all set, a name that is no group") << Settings{.startWithSystem = true,
                                                                  .openGroupAtStart = true,
                                                                  .speakPeriods = true,
                                                                  .runAtStart = true,
                                                                  .startGroup = QStringLiteral("nogroup")}
                                                      << false << true;
    QTest::newRow("empty dkzu") << Settings{.startWithSystem = false,
                                            .openGroupAtStart = true,
                                            .speakPeriods = false,
                                            .runAtStart = false,
                                            .startGroup = QString()}
                                << false << false;
}

void TestSettingsDialog::loadFollowsTheStoredRecord()
{
    QFETCH(Settings, stored);
    QFETCH(bool, staleEntry);
    QFETCH(bool, entryAfterLoad);
    // Groups go in first so the combo has items when the dialog loads.
    storeGroups({QStringLiteral("夏季"), QStringLiteral("早操")});
    store(stored);
    const QByteArray stale = "[Desktop Entry]\nExec=stale\n";
    if (staleEntry) {
        // A fresh HOME may have no autostart folder yet.
        QVERIFY(QDir().mkpath(QFileInfo(m_fixture->autostart->entryPath()).path()));
        QFile file(m_fixture->autostart->entryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stale);
    }

    SettingsDialog *dialog = openDialog();
    QCOMPARE(child<QCheckBox>("Check1_0")->isChecked(), stored.startWithSystem);
    QCOMPARE(child<QCheckBox>("Check1_1")->isChecked(), stored.openGroupAtStart);
    QCOMPARE(child<QCheckBox>("Check1_2")->isChecked(), stored.speakPeriods);
    QCOMPARE(child<QCheckBox>("Check1_3")->isChecked(), stored.runAtStart);
    auto *combo = child<QComboBox>("Combo1");
    QCOMPARE(combo->currentText(), stored.startGroup);
    QCOMPARE(combo->isEnabled(), stored.openGroupAtStart);
    QCOMPARE(dialog->shownSettings(), stored);

    QCOMPARE(m_fixture->autostart->exists(), entryAfterLoad);
    // A set qd means the stale bytes were overwritten; otherwise they must survive unchanged.
    if (stored.startWithSystem)
        QCOMPARE(entryBytes(), expectedEntry());
    else if (staleEntry)
        QCOMPARE(entryBytes(), stale);
    // A load that succeeds shows no message.
    QVERIFY(!child<QMessageBox>("Form3Message"));
}

void TestSettingsDialog::comboListsStoredGroupsWithoutTheScratchGroup()
{
    storeGroups(
        {QStringLiteral("夏季"), GroupStore::scratchName(), QStringLiteral("冬季"), QStringLiteral("Exam")});
    // Positional order matches the fields: startWithSystem, openGroupAtStart, speakPeriods,
    // runAtStart, startGroup.
    store({false, true, false, false, GroupStore::scratchName()});
    openDialog();

    auto *combo = child<QComboBox>("Combo1");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    // The scratch group is left out, and the other names come in the order they were saved.
    QCOMPARE(items, (QStringList{QStringLiteral("夏季"), QStringLiteral("冬季"), QStringLiteral("Exam")}));
    // A stored dkzu is shown as text even when the list cannot offer it.
    QCOMPARE(combo->currentText(), GroupStore::scratchName());
}

void TestSettingsDialog::startWithSystemBoxWritesAndRemovesAtOnce()
{
    openDialog();
    auto *startWithSystem = child<QCheckBox>("Check1_0");
    auto *openGroup = child<QCheckBox>("Check1_1");
    auto *combo = child<QComboBox>("Combo1");
    QVERIFY(!m_fixture->autostart->exists());

    // Written at the first click, without 确定; the second click removes it and the third writes it
    // again.
    QTest::mouseClick(startWithSystem, Qt::LeftButton);
    QCOMPARE(entryBytes(), expectedEntry());
    QTest::mouseClick(startWithSystem, Qt::LeftButton);
    QVERIFY(!m_fixture->autostart->exists());
    QTest::mouseClick(startWithSystem, Qt::LeftButton);
    QCOMPARE(entryBytes(), expectedEntry());

    // The combo is enabled only while the open-group box is checked.
    QVERIFY(!combo->isEnabled());
    QTest::mouseClick(openGroup, Qt::LeftButton);
    QVERIFY(combo->isEnabled());
    QTest::mouseClick(openGroup, Qt::LeftButton);
    QVERIFY(!combo->isEnabled());
    // Nothing is stored until "确定".
    QCOMPARE(storedSettings(), Settings{});
}

// clicks names the boxes to toggle; a null typed leaves the combo alone, while an empty non-null
// one clears it.
void TestSettingsDialog::okStoresWhatTheBoxesShow_data()
{
    QTest::addColumn<Settings>("stored");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Settings>("expected");

    const QString morning = QStringLiteral("早操");
    QTest::newRow("unchanged") << Settings{.startWithSystem = true,
                                           .openGroupAtStart = false,
                                           .speakPeriods = true,
                                           .runAtStart = false,
                                           .startGroup = morning}
                               << QStringList{} << QString()
                               << Settings{.startWithSystem = true,
                                           .openGroupAtStart = false,
                                           .speakPeriods = true,
                                           .runAtStart = false,
                                           .startGroup = morning};
    // Unchecking Check1_1 disables the combo, yet its text is still stored.
    QTest::newRow("disabled combo keeps its text")
        << Settings{.startWithSystem = false,
                    .openGroupAtStart = true,
                    .speakPeriods = false,
                    .runAtStart = false,
                    .startGroup = morning}
        << QStringList{QStringLiteral("Check1_1"), QStringLiteral("Check1_3")} << QString()
        << Settings{.startWithSystem = false,
                    .openGroupAtStart = false,
                    .speakPeriods = false,
                    .runAtStart = true,
                    .startGroup = morning};
    QTest::newRow("typed name that is no group")
        << Settings{.startWithSystem = false,
                    .openGroupAtStart = false,
                    .speakPeriods = false,
                    .runAtStart = false,
                    .startGroup = morning}
        << QStringList{QStringLiteral("Check1_0"), QStringLiteral("Check1_1"), QStringLiteral("Check1_2")}
        << QStringLiteral("Exam 2")
        << Settings{.startWithSystem = true,
                    .openGroupAtStart = true,
                    .speakPeriods = true,
                    .runAtStart = false,
                    .startGroup = QStringLiteral("Exam 2")};
    // The cleared text is stored; QString comparison treats empty and null alike, so it matches
    // QString().
    QTest::newRow("empty text") << Settings{.startWithSystem = true,
                                            .openGroupAtStart = true,
                                            .speakPeriods = true,
                                            .runAtStart = true,
                                            .startGroup = morning}
                                << QStringList{QStringLiteral("Check1_0")} << QStringLiteral("")
                                << Settings{.startWithSystem = false,
                                            .openGroupAtStart = true,
                                            .speakPeriods = true,
                                            .runAtStart = true,
                                            .startGroup = QString()};
}

void TestSettingsDialog::okStoresWhatTheBoxesShow()
{
    QFETCH(Settings, stored);
    QFETCH(QStringList, clicks);
    QFETCH(QString, typed);
    QFETCH(Settings, expected);
    storeGroups({QStringLiteral("早操")});
    store(stored);
    SettingsDialog *dialog = openDialog();
    QSignalSpy changed(dialog, &SettingsDialog::settingsChanged);

    for (const QString &name : clicks)
        QTest::mouseClick(dialog->findChild<QCheckBox *>(name), Qt::LeftButton);
    // isNull tells "type nothing" from "do not touch the combo".
    if (!typed.isNull()) {
        QLineEdit *editor = child<QComboBox>("Combo1")->lineEdit();
        // Selecting and deleting first means the typed text replaces the stored name instead of
        // adding to it.
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, typed);
    }
    QTest::mouseClick(child<QPushButton>("Command1_0"), Qt::LeftButton);

    QCOMPARE(storedSettings(), expected);
    // Exactly one signal, carrying the same values as the stored record.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().value<Settings>(), expected);
    // The entry was already written or removed by the box clicks; 确定 leaves it matching
    // startWithSystem.
    QCOMPARE(m_fixture->autostart->exists(), expected.startWithSystem);
    QTRY_VERIFY_WITH_TIMEOUT(m_dialog.isNull(), Korvale::Test::Patience);
}

void TestSettingsDialog::cancelStoresNothingAndRestoresTheEntry_data()
{
    QTest::addColumn<bool>("storedQd");
    QTest::addColumn<QString>("how");

    // Six rows: each stored qd with each of the three ways to leave.
    for (const bool qd : {false, true}) {
        for (const char *how : {"取消", "close box", "Escape"})
            QTest::addRow("qd %d, %s", int(qd), how) << qd << QString::fromUtf8(how);
    }
}

void TestSettingsDialog::cancelStoresNothingAndRestoresTheEntry()
{
    QFETCH(bool, storedQd);
    QFETCH(QString, how);
    storeGroups({QStringLiteral("早操")});
    const Settings before{storedQd, false, true, false, QStringLiteral("早操")};
    store(before);
    SettingsDialog *dialog = openDialog();
    QSignalSpy changed(dialog, &SettingsDialog::settingsChanged);

    // Every box flips; Check1_0 writes or removes the entry on the spot, hence the check of the
    // opposite state just below.
    for (const char *name : {"Check1_0", "Check1_1", "Check1_2", "Check1_3"})
        QTest::mouseClick(child<QCheckBox>(name), Qt::LeftButton);
    // Typing appends "x" to the group name, a change that must not be stored.
    QTest::keyClicks(child<QComboBox>("Combo1")->lineEdit(), QStringLiteral("x"));
    QCOMPARE(m_fixture->autostart->exists(), !storedQd);

    if (how == QStringLiteral("取消"))
        QTest::mouseClick(child<QPushButton>("Command1_1"), Qt::LeftButton);
    else if (how == QStringLiteral("close box"))
        QVERIFY(dialog->close());
    else
        QTest::keyClick(dialog, Qt::Key_Escape);

    QTRY_VERIFY_WITH_TIMEOUT(m_dialog.isNull(), Korvale::Test::Patience);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(storedSettings(), before);
    // The entry goes back to what the stored qd says; when present it is the exact expected entry,
    // not a stale one.
    QCOMPARE(m_fixture->autostart->exists(), storedQd);
    if (storedQd)
        QCOMPARE(entryBytes(), expectedEntry());
}

void TestSettingsDialog::uncheckingWithNoEntryChangesNothing()
{
    // Opening with qd set writes the entry, which the test then deletes by hand.
    store({true, false, false, false, QString()});
    openDialog();
    const QString folder = QFileInfo(m_fixture->autostart->entryPath()).path();
    QVERIFY(QFile::remove(m_fixture->autostart->entryPath()));

    QTest::mouseClick(child<QCheckBox>("Check1_0"), Qt::LeftButton);
    QVERIFY(!child<QCheckBox>("Check1_0")->isChecked());
    QVERIFY(!m_fixture->autostart->exists());
    // Nothing at all is left in the folder, hidden or system files included.
    QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    QVERIFY(!child<QMessageBox>("Form3Message"));
    // Unchecking without an entry neither closes the dialog nor shows a message.
    QVERIFY(m_dialog->isVisible());
}

void TestSettingsDialog::failingStoreKeepsTheDialogUsable()
{
    storeGroups({QStringLiteral("早操")});
    store({false, true, false, false, QStringLiteral("早操")});
    SettingsDialog *dialog = openDialog();
    // With table sz dropped, the 确定 below fails to store.
    QSqlQuery drop(m_fixture->database->connection());
    QVERIFY(drop.exec(QStringLiteral("drop table sz")));

    QTest::mouseClick(child<QCheckBox>("Check1_2"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("Command1_0"), Qt::LeftButton);
    auto *message = child<QMessageBox>("Form3Message");
    QVERIFY(message);
    // Waited for, since the message may become visible only after the click has returned.
    QTRY_VERIFY_WITH_TIMEOUT(message->isVisible(), Korvale::Test::Patience);
    QVERIFY(message->text().startsWith(QStringLiteral("设置未保存")));
    QVERIFY(dialog->isVisible());
    // The box keeps what the user set, so the values are not lost on a failed save.
    QVERIFY(child<QCheckBox>("Check1_2")->isChecked());
    // With the record unreadable, the qd read at opening decides the entry.
    QTest::mouseClick(child<QCheckBox>("Check1_0"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("Command1_1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_dialog.isNull(), Korvale::Test::Patience);
    // The stored qd was false at opening, so cancelling removes the entry the click had just
    // written.
    QVERIFY(!m_fixture->autostart->exists());

    // A store that cannot be read opens the dialog empty, with a message.
    dialog = openDialog();
    // The second opening finds the record unreadable: empty settings and a read-failure message.
    QCOMPARE(dialog->shownSettings(), Settings{});
    // The groups are still readable, so the combo lists its one saved group.
    QCOMPARE(child<QComboBox>("Combo1")->count(), 1);
    message = child<QMessageBox>("Form3Message");
    QVERIFY(message);
    QVERIFY(message->text().startsWith(QStringLiteral("读取设置失败")));
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
