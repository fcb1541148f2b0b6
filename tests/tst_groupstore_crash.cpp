// A Save killed half-way: the test runs itself again as a child that saves a large group
// over and over, kills it with SIGKILL inside a save's transaction, and checks the file.

#include "grid/bellgrid.h"
#include "gridrows.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "storefixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <csignal>
#include <cstdio>

using Korvale::Test::recordsOf;

using namespace Korvale;

namespace {

const char *const ChildArgument = "--save-until-killed";
const QString GroupName = QStringLiteral("A");

// Every row of a version carries its marker, so a mix of two versions shows.
void markRows(BellGrid &grid, const QString &marker)
{
    if (grid.isEmpty()) {
        grid.appendRows(BellGrid::MaxRows);
        for (int r = 0; r < grid.rowCount(); ++r) {
            grid.setHourText(r, QString::number(r / 60 % 24));
            grid.setMinuteText(r, QString::number(r % 60));
        }
    }
    for (int r = 0; r < grid.rowCount(); ++r)
        grid.setPeriodText(r * BellGrid::Weekdays, marker, BellGrid::Source::Program);
}

// Whether the process has reached the stopped state.
bool waitUntilStopped(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // "pid (name) state ...": the state follows the name's closing parenthesis.
        const QByteArray line = stat.readAll();
        stat.close();
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'T')
            return true;
        QThread::msleep(1);
    }
    return false;
}

int saveUntilKilled(const QString &path, const QString &prefix)
{
    Database db(path);
    if (!db.open())
        return 2;
    GroupStore groups(db);
    BellGrid grid;
    for (int i = 0;; ++i) {
        const QString marker = prefix + QString::number(i);
        markRows(grid, marker);
        std::printf("saving %s\n", qPrintable(marker));
        std::fflush(stdout);
        if (!groups.replaceGroup(GroupName, recordsOf(grid)))
            return 3;
        std::printf("saved %s\n", qPrintable(marker));
        std::fflush(stdout);
    }
}

// Stops the child and looks at its journal: a journal beside the file exists exactly
// while a write transaction is open, and a stopped child cannot close it. Outside one, the
// child goes on for a moment and is looked at again.
bool killInsideTransaction(QProcess &child, const QString &journal)
{
    const auto pid = static_cast<pid_t>(child.processId());
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && child.state() == QProcess::Running) {
        if (::kill(pid, SIGSTOP) != 0)
            return false;
        // Stopped only once the kernel says so; until then the child may still commit.
        if (!waitUntilStopped(pid))
            return false;
        if (QFile::exists(journal)) {
            child.kill();
            return true;
        }
        ::kill(pid, SIGCONT);
        QThread::msleep(1);
    }
    return false;
}

} // namespace

class TestGroupStoreCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void killedSaveLeavesOldOrNewGroup();
};

void TestGroupStoreCrash::killedSaveLeavesOldOrNewGroup()
{
    Korvale::Test::StoreFixture store;
    QVERIFY(store.db->open());
    qint64 saveMs = 0;
    {
        GroupStore groups(*store.db);
        BellGrid grid;
        markRows(grid, QStringLiteral("init"));
        QVERIFY(groups.saveGroup(GroupName, recordsOf(grid)));
        // How long one save lasts here, so the kills can fall anywhere inside one.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(groups.replaceGroup(GroupName, recordsOf(grid)));
        saveMs = std::max<qint64>(1, timer.elapsed());
    }
    store.db.reset();

    QString stored = QStringLiteral("init");
    const int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QString prefix = QStringLiteral("a%1-").arg(attempt);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(ChildArgument), store.path(), prefix});
        QVERIFY(child.waitForStarted());

        // Let a few saves finish on some attempts, then kill during the next one.
        const int savesFirst = attempt % 3;
        QString output;
        const QString awaited = QStringLiteral("saving %1%2\n").arg(prefix).arg(savesFirst);
        while (!output.contains(awaited)) {
            QVERIFY2(child.waitForReadyRead(60000), "the child stopped saving");
            output += QString::fromUtf8(child.readAllStandardOutput());
        }
        // Some way into the save, the child is held still; it is killed only while its
        // journal shows it inside the save's transaction, so every kill lands in one.
        QThread::msleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(saveMs)));
        QVERIFY2(killInsideTransaction(child, store.path() + QStringLiteral("-journal")),
                 "the child never was inside a save's transaction");
        QVERIFY(child.waitForFinished());
        output += QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFile::exists(store.path() + QStringLiteral("-journal")));

        // The last save begun may or may not have committed; nothing else is acceptable.
        QStringList acceptable{stored};
        for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString marker = line.section(QLatin1Char(' '), 1);
            if (line.startsWith(QLatin1String("saving ")))
                acceptable << marker;
            else if (line.startsWith(QLatin1String("saved ")))
                acceptable = QStringList{marker};
        }

        // Opening runs the journal back, as the program's next start would.
        store.db = std::make_unique<Database>(store.path());
        QVERIFY2(store.db->open(), qPrintable(store.db->errorString()));
        QCOMPARE(store.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        QCOMPARE(
            store.value(QStringLiteral("SELECT count(*) FROM lingshengzu WHERE lingshengzu = ?"), {GroupName})
                .toInt(),
            1);
        const QVariantList markers = store.sql(
            QStringLiteral("SELECT DISTINCT jieci0 FROM baocun WHERE lingshengzu = ?"), {GroupName});
        QCOMPARE(markers.size(), 1);
        stored = markers.first().toString();
        QVERIFY2(acceptable.contains(stored),
                 qPrintable(stored + QStringLiteral(" not in ") + acceptable.join(u',')));
        QCOMPARE(store.value(QStringLiteral("SELECT count(*) FROM baocun")).toInt(), 4681);
        store.db.reset();
    }
    qInfo("one save: %lld ms", saveMs);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], ChildArgument) == 0)
        return saveUntilKilled(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestGroupStoreCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_groupstore_crash.moc"
