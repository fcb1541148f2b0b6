#include "app/datalocation.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "app/speakerindicator.h"
#include "calendar/calendarentry.h"
#include "calendar/calendarkeeper.h"
#include "calendar/calendarstore.h"
#include "calendar/linkcalendar.h"
#include "engine/recordwriter.h"
#include "gridfill.h"
#include "pgtestserver.h"
#include "serverpc.h"
#include "store/bellrecord.h"
#include "store/database.h"
#include "store/serverlink.h"
#include "store/serversettingsstore.h"
#include "store/settingsstore.h"
#include "storefixture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace Korvale;
using Korvale::Test::ServerDatabase;

namespace {

// Answers come from the link's worker on a busy machine.
constexpr int Wait = 30000;

// The test server as seen through a socket folder of its own: cutting the way there is, for
// the PCs that use this folder, a server that stopped, and restoring it a server back.
class Relay
{
public:
    Relay() { restore(); }
    ~Relay() { cut(); }
    Q_DISABLE_COPY_MOVE(Relay)

    ServerConfig config(const ServerConfig &server) const
    {
        ServerConfig through = server;
        through.host = m_dir.path();
        return through;
    }
    bool restore() { return QFile::link(target(), socket()); }
    bool cut() { return QFile::remove(socket()); }

private:
    static QString socketName() { return QStringLiteral(".s.PGSQL.%1").arg(Test::testServer().port); }
    static QString target() { return QDir(Test::testServer().host).filePath(socketName()); }
    QString socket() const { return m_dir.filePath(socketName()); }

    QTemporaryDir m_dir;
};

// A program folder that opens 甲 at start-up and runs, from the server of config.
void prepareFolder(const QString &dir, const ServerConfig &config)
{
    Database database(QDir(dir).filePath(Database::fileName()));
    QVERIFY2(database.open(), qPrintable(database.errorString()));
    QVERIFY(SettingsStore(database).save(Settings{.startWithSystem = false,
                                                  .openGroupAtStart = true,
                                                  .speakPeriods = false,
                                                  .runAtStart = true,
                                                  .startGroup = u"甲"_qs}));
    QVERIFY(ServerSettingsStore(database).save(config));
}

// Another bell PC on the same server, which saves 甲 and changes the calendar.
struct OtherPc : Test::ServerPc
{
    using ServerPc::ServerPc;

    CalendarStore cache{database, CalendarStore::Tables::Cache};
    LinkCalendar calendar{link, cache};

    bool save()
    {
        auto saved = std::make_shared<std::optional<bool>>();
        const auto done = [saved](bool ok) { *saved = ok; };
        if (session.isNewTimetable())
            session.saveAs(u"甲"_qs, done);
        else
            session.save([done](GroupSession::SaveOutcome outcome) {
                done(outcome == GroupSession::SaveOutcome::Saved);
            });
        return QTest::qWaitFor([&saved] { return saved->has_value(); }, Wait) && **saved;
    }
    bool addHoliday(const QDate &date, const QString &note)
    {
        CalendarEntry entry;
        entry.kind = CalendarEntry::Kind::NoBells;
        entry.first = entry.last = date;
        entry.note = note;
        auto stored = std::make_shared<std::optional<bool>>();
        calendar.addEntry(entry, [stored](bool ok, const QString &) { *stored = ok; });
        return QTest::qWaitFor([&stored] { return stored->has_value(); }, Wait) && **stored;
    }
};

bool hasNote(const CalendarKeeper &keeper, const QString &note)
{
    const QList<CalendarEntry> &entries = keeper.calendar().entries();
    return std::any_of(entries.begin(), entries.end(),
                       [&note](const CalendarEntry &entry) { return entry.note == note; });
}

} // namespace

class TestServerReconnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (!Test::haveTestServer())
            QSKIP("no test server");
    }

    void changesMissedWhileAwayAreCaughtUp();
};

// B cannot hear A's notifications while its way to the server is cut: once it connects
// again it reads its group and the calendar anew and shows what A saved meanwhile.
void TestServerReconnect::changesMissedWhileAwayAreCaughtUp()
{
    ServerDatabase server;
    QVERIFY(server.isValid());
    OtherPc a(server.config());
    QVERIFY(a.database.open());
    Test::fillRows(a.grid, {u"08:00"_qs});
    QVERIFY(a.save());

    Relay relay;
    QTemporaryDir dir;
    prepareFolder(dir.path(), relay.config(server.config()));
    Program b(dir.path());
    b.start();
    QTRY_COMPARE_WITH_TIMEOUT(Test::gridRows(b.timetable().grid()), QStringList{u"08:00 第08:00"_qs}, Wait);
    ServerLink *link = b.serverLink();
    QVERIFY(link);
    QTRY_VERIFY_WITH_TIMEOUT(link->isAvailable(), Wait);

    // B's server process ends and no new connection can be made: B hears nothing more.
    const int backend = Test::backendOf(*link, Wait);
    QVERIFY(backend > 0);
    QVERIFY(relay.cut());
    QVERIFY(Test::adminExec({QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend)}));
    QTRY_VERIFY_WITH_TIMEOUT(!link->isAvailable(), Wait);

    a.grid.setPeriodText(0, u"改"_qs, BellGrid::Source::Operator);
    QVERIFY(a.save());
    const QDate later = QDate::currentDate().addDays(30);
    QVERIFY(a.addHoliday(later, u"补假"_qs));

    QVERIFY(relay.restore());
    // The link tries the server again at its next clock reading.
    link->setClockInterval(500);
    QTRY_COMPARE_WITH_TIMEOUT(b.timetable().grid().cell(0).period, u"改"_qs, Wait);
    QVERIFY(!b.session().hasChanges());
    QTRY_VERIFY_WITH_TIMEOUT(hasNote(b.calendar(), u"补假"_qs), Wait);

    b.recordWriter().flush();
    const auto entries = b.record()->entries(QDate::currentDate());
    QVERIFY(entries);
    QVERIFY(std::any_of(entries->begin(), entries->end(), [](const RecordEntry &entry) {
        return entry.outcome == BellOutcome::GroupCaughtUp && entry.group == u"甲"_qs;
    }));
    QVERIFY(!b.window().speaker()->hasProblem());
}

QTEST_MAIN(TestServerReconnect)
#include "tst_server_reconnect.moc"
