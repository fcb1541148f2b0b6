#include "app/clocksign.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "app/recorddialog.h"
#include "app/recordmodel.h"
#include "pgtestserver.h"
#include "store/database.h"
#include "store/serverlink.h"
#include "store/serversettingsstore.h"

#include <QComboBox>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;
using Korvale::Test::RawSession;
using Korvale::Test::ServerDatabase;

namespace {

constexpr int Slow = 60000;

} // namespace

// The program of a PC that uses the shared server: its records reach the server with its
// place, its record window shows the server's records, its clock sign follows the link.
class TestServerRecordProgram final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(Korvale::Test::haveTestServer(), "needs the pgserver fixture"); }

    void recordsAndClockOfAProgramOnTheServer()
    {
        ServerDatabase server;
        QVERIFY(server.isValid());
        QTemporaryDir dir;
        {
            Database file(QDir(dir.path()).filePath(Database::fileName()));
            QVERIFY(file.open());
            ServerSettingsStore settings(file);
            ServerConfig config = server.config();
            config.place = QStringLiteral("教学楼B");
            QVERIFY(settings.save(config));
        }
        Program program(dir.path());
        program.start();
        QVERIFY(program.serverLink());

        // The start of the program is the first record; it arrives with the place and
        // this PC's key.
        RawSession watcher(server.name());
        QTRY_VERIFY_WITH_TIMEOUT(
            watcher.value(QStringLiteral("SELECT count(*) FROM jilu WHERE didian = '教学楼B'")).toInt() >= 1,
            Slow);
        QCOMPARE(watcher.value(QStringLiteral("SELECT count(*) FROM jilu WHERE biaoshi IS NULL")).toInt(), 0);

        // Another building's record shows beside this one's in the record window.
        QVERIFY(watcher.exec(
            QStringLiteral("INSERT INTO jilu (riqi, shijian, fenzhong, lingshengzu, hang, xingqi, jieci, "
                           "lingsheng, jieguo, "
                           "yuanyin, didian, biaoshi) VALUES ('2024-06-03', '07:00:00.000', 420, '夏季', 1, "
                           "1, '第一节', "
                           "'上课', 0, '', '教学楼A', 'other:1')")
                .replace(QStringLiteral("2024-06-03"), QDate::currentDate().toString(Qt::ISODate))));
        emit program.window().recordRequested();
        RecordDialog *dialog = program.recordDialog();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isReading(), Slow);
        QCOMPARE(dialog->message(), QString());
        QStringList places;
        for (const RecordEntry &entry : dialog->model()->entries())
            places << entry.place;
        QVERIFY2(places.contains(QStringLiteral("教学楼A")) && places.contains(QStringLiteral("教学楼B")),
                 qPrintable(places.join(u',')));
        QCOMPARE(dialog->placeFilter()->count(), 3);
        // Today first: the whole record of every building is much to fetch.
        QCOMPARE(dialog->dayFilter()->currentData().toDate(), QDate::currentDate());

        ClockSign *sign = program.window().clockSign();
        const MainWindow &window = program.window();
        emit program.serverLink()->clockOffset(-1800);
        QVERIFY(sign->isVisibleTo(&window));
        QCOMPARE(sign->toolTip(), QStringLiteral("本机时钟与服务器相差 1.8 秒（本机快）"));
        emit program.serverLink()->clockOffset(900);
        QVERIFY(!sign->isVisibleTo(&window));
    }
};

QTEST_MAIN(TestServerRecordProgram)
#include "tst_server_recordprogram.moc"
