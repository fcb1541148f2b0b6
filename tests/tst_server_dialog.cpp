/*
 * Tests for the server dialog. Each case builds a Rig, which opens a local store, a settings store
 * over it and a shown dialog, then finds widgets by object name, fills the fields and clicks
 * buttons. The cases check the message line, the configChanged signal, what the settings store
 * holds afterwards and whether the dialog stays open. The copy and connection-test cases also need
 * a real test server, reached through ServerDatabase. A data-driven case checks the static
 * clock-offset text on its own.
 */
#include "app/serverdialog.h"
#include "calendar/calendarstore.h"
#include "gridrows.h"
#include "pgtestserver.h"
#include "store/groupstore.h"
#include "store/rowrecord.h"
#include "store/serversettingsstore.h"
#include "storefixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using Korvale::Test::recordsOf;

using namespace Korvale;
using Korvale::Test::ServerDatabase;
using Korvale::Test::StoreFixture;

namespace {

// Finds a widget by object name. When it is missing, a warning naming it is logged before the
// caller uses the pointer it gets back.
template <typename T> T *child(QWidget *dialog, const char *name)
{
    auto *found = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no %s", name);
    return found;
}

// Timeout in milliseconds for QTRY waits that depend on a real server answering.
constexpr int Slow = 30000;

// The local file with its settings store, and the dialog over it.
struct Rig
{
    // The database is opened before the dialog is built, because the dialog is constructed over
    // the settings store and that same database.
    Rig()
    {
        QVERIFY(store.db->open());
        dialog = new ServerDialog(settings, *store.db);
        dialog->show();
    }
    // The QPointer is null if the dialog was already destroyed on closing. Deleting a null pointer
    // does nothing, so the Rig can end after any test.
    ~Rig() { delete dialog.data(); }

    // Enabled picks Option1_1 and local picks Option1_0. Text1 to Text5 take host, port, database,
    // user and place in that order. The machine field has no widget here, so it is never filled.
    void fill(const ServerConfig &config)
    {
        child<QRadioButton>(dialog, config.enabled ? "Option1_1" : "Option1_0")->setChecked(true);
        child<QLineEdit>(dialog, "Text1")->setText(config.host);
        child<QLineEdit>(dialog, "Text2")->setText(QString::number(config.port));
        child<QLineEdit>(dialog, "Text3")->setText(config.database);
        child<QLineEdit>(dialog, "Text4")->setText(config.user);
        child<QLineEdit>(dialog, "Text5")->setText(config.place);
    }
    // QPushButton::click emits clicked at once, so the dialog's handler starts before this
    // returns.
    void click(const char *button) { child<QPushButton>(dialog, button)->click(); }

    StoreFixture store;
    // Members are built in declaration order, so store exists before settings reads its database.
    ServerSettingsStore settings{*store.db};
    // Becomes null by itself when the dialog is deleted, which later waits test with !rig.dialog.
    QPointer<ServerDialog> dialog;
};

} // namespace

class TestServerDialog final : public QObject
{
    Q_OBJECT

private slots:
    // Registered so that QSignalSpy can record configChanged arguments and they can be read back
    // with value<ServerConfig>().
    void initTestCase() { qRegisterMetaType<ServerConfig>(); }

    // What is stored shows; "确定" stores what is shown, keeps the machine key, says so and
    // closes; the local file choice leaves the server's fields out of reach.
    void okStoresTheShownDetails()
    {
        Rig rig;
        QCOMPARE(rig.dialog->windowTitle(), QStringLiteral("服务器"));
        QCOMPARE(rig.dialog->objectName(), QStringLiteral("ServerDialog"));
        // Defaults of a fresh store: the local choice is checked and the server fields and the
        // test button are disabled. Place stays editable and the port shows 5432.
        QVERIFY(child<QRadioButton>(rig.dialog, "Option1_0")->isChecked());
        QVERIFY(!child<QLineEdit>(rig.dialog, "Text1")->isEnabled());
        QVERIFY(!child<QPushButton>(rig.dialog, "Command1")->isEnabled());
        QVERIFY(child<QLineEdit>(rig.dialog, "Text5")->isEnabled());
        QCOMPARE(child<QLineEdit>(rig.dialog, "Text2")->text(), QStringLiteral("5432"));
        // The machine key is read before saving so the stored result can be shown to keep it even
        // though fill never touches it.
        const QString machine = rig.settings.load()->machine;

        const ServerConfig shown{.enabled = true,
                                 .host = QStringLiteral("db.school.example"),
                                 .port = 6543,
                                 .database = QStringLiteral("bells"),
                                 .user = QStringLiteral("ringer"),
                                 .place = QStringLiteral("教学楼B"),
                                 .machine = {}};
        rig.fill(shown);
        QVERIFY(child<QLineEdit>(rig.dialog, "Text1")->isEnabled());
        // The spy is made after fill, so only the click below can count.
        QSignalSpy changed(rig.dialog.data(), &ServerDialog::configChanged);
        rig.click("Command2");
        QCOMPARE(changed.count(), 1);
        // What gets stored is the shown fields plus the machine key that was already there.
        ServerConfig expected = shown;
        expected.machine = machine;
        QCOMPARE(changed.first().first().value<ServerConfig>(), expected);
        QCOMPARE(*rig.settings.load(), expected);
        // The server is looked at for groups; one out of reach is said, the choice is kept.
        QTRY_VERIFY_WITH_TIMEOUT(rig.dialog->message().startsWith(QStringLiteral("设置已保存。")), Slow);

        // Opened again, it shows what was stored.
        ServerDialog again(rig.settings, *rig.store.db);
        // A second dialog over the same settings reads the saved values back into its widgets.
        QVERIFY(child<QRadioButton>(&again, "Option1_1")->isChecked());
        QCOMPARE(child<QLineEdit>(&again, "Text1")->text(), shown.host);
        QCOMPARE(child<QLineEdit>(&again, "Text2")->text(), QStringLiteral("6543"));
        QCOMPARE(child<QLineEdit>(&again, "Text5")->text(), shown.place);
    }

    // A port that is no port, and a store that fails, are said on the message line; the
    // dialog stays open and nothing changes.
    void failuresStandOnTheMessageLine_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("dropTable");
        QTest::addColumn<QString>("message");
        // Port "0" and an empty port both fail the same 1 to 65535 range check.
        QTest::newRow("port zero") << QStringLiteral("0") << false
                                   << QStringLiteral("端口应为 1 到 65535 之间的整数。");
        QTest::newRow("port empty") << QString() << false
                                    << QStringLiteral("端口应为 1 到 65535 之间的整数。");
        // This row keeps a valid port so that only the dropped table can cause the failure.
        QTest::newRow("store fails") << QStringLiteral("5432") << true
                                     << QStringLiteral("服务器设置未保存：");
    }
    void failuresStandOnTheMessageLine()
    {
        QFETCH(QString, port);
        QFETCH(bool, dropTable);
        QFETCH(QString, message);
        Rig rig;
        ServerConfig config;
        config.enabled = true;
        config.host = QStringLiteral("db.school.example");
        rig.fill(config);
        child<QLineEdit>(rig.dialog, "Text2")->setText(port);
        // With the table fuwuqi gone, the settings store's write fails.
        if (dropTable)
            rig.store.sql(QStringLiteral("DROP TABLE fuwuqi"));
        QSignalSpy changed(rig.dialog.data(), &ServerDialog::configChanged);
        rig.click("Command2");
        // On failure, the actual message line is printed next to the expected prefix.
        QVERIFY2(rig.dialog->message().startsWith(message), qPrintable(rig.dialog->message()));
        QVERIFY(rig.dialog->isVisible());
        QCOMPARE(changed.count(), 0);
        // Skipped when the table was dropped, since load has nothing to read then.
        if (!dropTable)
            QCOMPARE(rig.settings.load()->enabled, false);
    }

    // A server without groups is offered this PC's groups (every row) and calendar, on the
    // dialog itself; confirmed, they are copied once. A server that has groups gets nothing
    // and the dialog closes, this PC's groups untouched in its file.
    void firstConnectionOffersToCopy()
    {
        ServerDatabase server;
        QVERIFY(server.isValid());
        Rig rig;
        GroupStore local(*rig.store.db);
        BellGrid grid;
        // Three rows go into 夏季; the size check of 3 at the end depends on this.
        Test::fillRows(grid, {QStringLiteral("08:00 第一节"), QStringLiteral("08:45 第二节"),
                              QStringLiteral("09:40 第三节")});
        QVERIFY(local.saveGroup(QStringLiteral("夏季"), recordsOf(grid)));
        Test::fillRows(grid, {QStringLiteral("08:30 早读")});
        QVERIFY(local.saveGroup(QStringLiteral("冬季"), recordsOf(grid)));
        CalendarStore calendar(*rig.store.db);
        CalendarEntry holiday;
        holiday.first = QDate(2026, 10, 1);
        holiday.last = QDate(2026, 10, 7);
        holiday.note = QStringLiteral("国庆");
        QVERIFY(calendar.addEntry(holiday));
        QVERIFY(calendar.setUsualGroup(QStringLiteral("冬季")));

        // The real server's details, so the save reaches a server that has no groups yet.
        rig.fill(server.config());
        rig.click("Command2");
        // The copy offer replaces the save button. Command4 confirms, Command5 declines.
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(rig.dialog, "Command4")->isVisible(), Slow);
        QCOMPARE(rig.dialog->message(),
                 QStringLiteral("服务器上还没有铃声组。要把本机的铃声组和校历复制到服务器吗？"));
        QVERIFY(!child<QPushButton>(rig.dialog, "Command2")->isVisible());
        QCOMPARE(child<QPushButton>(rig.dialog, "Command5")->text(), QStringLiteral("不复制"));
        rig.click("Command4");
        QTRY_COMPARE_WITH_TIMEOUT(rig.dialog->message(),
                                  QStringLiteral("已把本机的铃声组和校历复制到服务器。"), Slow);

        // A separate connection reads what reached the server, independent of the dialog.
        Database shared(server.config());
        QVERIFY(shared.open());
        GroupStore sharedGroups(shared);
        QCOMPARE(*sharedGroups.listGroups(), *local.listGroups());
        for (const QString &name : {QStringLiteral("夏季"), QStringLiteral("冬季")})
            QCOMPARE(*sharedGroups.groupRows(name), *local.groupRows(name));
        QCOMPARE(CalendarStore(shared).load()->entries().size(), 1);
        QCOMPARE(CalendarStore(shared).load()->entries().first().note, QStringLiteral("国庆"));
        QCOMPARE(CalendarStore(shared).load()->usualGroup(), QStringLiteral("冬季"));

        // Confirmed again: the server has groups now, nothing is copied twice.
        rig.click("Command2");
        // The dialog may already be deleted, which leaves the QPointer null, or it may only be
        // hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.dialog || !rig.dialog->isVisible(), Slow);
        // Still three rows and one calendar entry, so the second confirm copied nothing.
        QCOMPARE(sharedGroups.groupRows(QStringLiteral("夏季"))->size(), size_t(3));
        QCOMPARE(CalendarStore(shared).load()->entries().size(), 1);
    }

    void serverWithGroupsGetsNothing()
    {
        ServerDatabase server;
        QVERIFY(server.isValid());
        {
            // The group is written inside this scope, so that connection's Database is gone before
            // the Rig is built.
            Database shared(server.config());
            QVERIFY(shared.open());
            BellGrid grid;
            Test::fillRows(grid, {QStringLiteral("07:50 总部")});
            QVERIFY(GroupStore(shared).saveGroup(QStringLiteral("总部"), recordsOf(grid)));
        }
        Rig rig;
        GroupStore local(*rig.store.db);
        BellGrid grid;
        Test::fillRows(grid, {QStringLiteral("08:00 本地")});
        QVERIFY(local.saveGroup(QStringLiteral("本地"), recordsOf(grid)));
        rig.fill(server.config());
        rig.click("Command2");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.dialog || !rig.dialog->isVisible(), Slow);
        Database shared(server.config());
        QVERIFY(shared.open());
        // The server keeps only its own group, and the local 本地 group was not pushed to it.
        QCOMPARE(*GroupStore(shared).listGroups(), QStringList{QStringLiteral("总部")});
        QCOMPARE(*local.listGroups(), QStringList{QStringLiteral("本地")});
    }

    // "测试连接" against the real server: success with the clock difference, and an absent
    // server refused; neither is stored.
    void testButtonTriesTheShownDetails()
    {
        ServerDatabase server;
        QVERIFY(server.isValid());
        Rig rig;
        rig.fill(server.config());
        rig.click("Command1");
        // The waiting message and the disabled button are set at once, before any answer arrives.
        QCOMPARE(rig.dialog->message(), QStringLiteral("正在连接服务器……"));
        QVERIFY(!child<QPushButton>(rig.dialog, "Command1")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(rig.dialog, "Command1")->isEnabled(), Slow);
        QVERIFY2(rig.dialog->message().startsWith(QStringLiteral("连接成功。本机时钟")),
                 qPrintable(rig.dialog->message()));

        ServerConfig absent = server.config();
        // The next port is taken to have no server listening, which gives the refusal path.
        absent.port += 1;
        rig.fill(absent);
        rig.click("Command1");
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(rig.dialog, "Command1")->isEnabled(), Slow);
        QCOMPARE(rig.dialog->message(), QStringLiteral("无法连接服务器。"));
        // A connection test only tries the shown details; the store still holds the default local
        // choice.
        QCOMPARE(rig.settings.load()->enabled, false);
    }

    void clockText_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("text");
        // Offsets are in milliseconds: −40 ms is under 0.1 s and reads as no real difference. A
        // positive 1500 ms means this PC is behind by 1.5 s. −62000 ms means it is ahead, shown
        // with one decimal as 62.0 s.
        QTest::newRow("same") << qint64(-40) << QStringLiteral("本机时钟与服务器相差不到 0.1 秒。");
        QTest::newRow("behind") << qint64(1500) << QStringLiteral("本机时钟比服务器慢 1.5 秒。");
        QTest::newRow("ahead") << qint64(-62000) << QStringLiteral("本机时钟比服务器快 62.0 秒。");
    }
    void clockText()
    {
        QFETCH(qint64, offset);
        QFETCH(QString, text);
        // clockText is static, so it is tested without building a dialog.
        QCOMPARE(ServerDialog::clockText(offset), text);
    }
};

// QTEST_MAIN creates a QApplication here, which the widgets need.
QTEST_MAIN(TestServerDialog)
#include "tst_server_dialog.moc"
