#include "settings/autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;

class TestAutostart final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void writeCreatesTheFolderAndAValidEntry();
    void rewritingLeavesOneIdenticalFile();
    void removeDeletesAndToleratesAMissingFile();
    void execValueEscaping_data();
    void execValueEscaping();
    void unwritableLocationReturnsFalse_data();
    void unwritableLocationReturnsFalse();
    void withUserManagerAServiceStartsItAndTheEntryDefers();
    void withoutUserManagerTheEntryAloneStartsIt();
    void serviceExecStart_data();
    void serviceExecStart();

private:
    // The user manager's private socket tells the program that the session has one.
    void setUserManager(bool present);
    QString programWith(const QString &folderName);
    QString autostartDir() const { return QFileInfo(Autostart(m_program.path()).entryPath()).path(); }
    static QByteArray read(const QString &path);

    // The test-mode config folder lives under HOME; a private HOME keeps parallel tests apart.
    QTemporaryDir m_home;
    QTemporaryDir m_program;
    QTemporaryDir m_runtime;
};

// Raw literals keep the escaping table readable; moc cannot take them inside a macro.
static QString raw(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray TestAutostart::read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestAutostart::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_program.isValid());
    QVERIFY(m_runtime.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    // The real session's user manager is never asked to reload.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(autostartDir().startsWith(m_home.path()));
    QVERIFY(Autostart(m_program.path()).userService().unitPath().startsWith(m_home.path()));
}

void TestAutostart::init()
{
    const QString dir = autostartDir();
    QFile::remove(dir);
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(QDir(QFileInfo(UserService(m_program.path()).unitPath()).path()).removeRecursively());
    setUserManager(false);
}

void TestAutostart::setUserManager(bool present)
{
    const QString socket = m_runtime.filePath(u"systemd/private"_qs);
    if (!present) {
        QFile::remove(socket);
        return;
    }
    QDir().mkpath(m_runtime.filePath(u"systemd"_qs));
    QFile file(socket);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

QString TestAutostart::programWith(const QString &folderName)
{
    // An executable korvale, so that systemd's own check of the unit finds it.
    const QString folder = m_program.filePath(folderName);
    QDir().mkpath(folder);
    const QString program = QDir(folder).filePath(u"korvale"_qs);
    QFile::remove(program);
    QFile::copy(u"/bin/true"_qs, program);
    return folder;
}

void TestAutostart::writeCreatesTheFolderAndAValidEntry()
{
    Autostart autostart(m_program.path());
    QVERIFY(!QFileInfo::exists(autostartDir()));
    QCOMPARE(QFileInfo(autostart.entryPath()).fileName(), QStringLiteral("Korvale.desktop"));

    QVERIFY(autostart.write());
    QVERIFY(autostart.exists());
    const QByteArray text = read(autostart.entryPath());
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.first(), QByteArray("[Desktop Entry]"));
    for (const char *line :
         {"Type=Application", "Name=Korvale", "X-GNOME-Autostart-enabled=true", "Terminal=false"})
        QVERIFY2(lines.contains(QByteArray(line)), line);
    // The argument lets the program hand itself to the user service where there is one.
    const QByteArray exec = "Exec=\"" + QFile::encodeName(m_program.path()) + "/korvale\" --autostart";
    QVERIFY2(lines.contains(exec), text.constData());
    // Without TryExec a removed program is still started at every login.
    const QByteArray tryExec = "TryExec=" + QFile::encodeName(m_program.path()) + "/korvale";
    QVERIFY2(lines.contains(tryExec), text.constData());
    // No desktop reads a hot key from an autostart entry, so none is written.
    QCOMPARE(text.count('='), 6);
}

void TestAutostart::rewritingLeavesOneIdenticalFile()
{
    Autostart autostart(m_program.path());
    QVERIFY(autostart.write());
    const QByteArray first = read(autostart.entryPath());
    QVERIFY(autostart.write());
    QCOMPARE(read(autostart.entryPath()), first);
    QCOMPARE(QDir(autostartDir()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("Korvale.desktop")});
}

void TestAutostart::removeDeletesAndToleratesAMissingFile()
{
    Autostart autostart(m_program.path());
    autostart.remove(); // neither folder nor file exists yet
    QVERIFY(!autostart.exists());

    QVERIFY(autostart.write());
    autostart.remove();
    QVERIFY(!autostart.exists());
    autostart.remove();
    QVERIFY(!autostart.exists());
    QVERIFY(QFileInfo(autostartDir()).isDir());

    QVERIFY(autostart.write());
    QVERIFY(autostart.exists());
}

void TestAutostart::execValueEscaping_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("tryExec");

    // Expected texts are raw file contents: inside the quotes ", `, $ and \ take a
    // backslash, then every backslash is doubled for the string type and % becomes %%.
    // TryExec is a path, not a command line: only the string type's escapes apply.
    QTest::newRow("plain") << QStringLiteral("/opt/korvale/korvale") << raw(R"("/opt/korvale/korvale")")
                           << raw(R"(/opt/korvale/korvale)");
    QTest::newRow("space") << QStringLiteral("/opt/my bells/korvale") << raw(R"("/opt/my bells/korvale")")
                           << raw(R"(/opt/my bells/korvale)");
    QTest::newRow("double quote") << raw(R"(/opt/a"b/korvale)") << raw(R"("/opt/a\\"b/korvale")")
                                  << raw(R"(/opt/a"b/korvale)");
    QTest::newRow("backtick") << QStringLiteral("/opt/a`b/korvale") << raw(R"("/opt/a\\`b/korvale")")
                              << raw(R"(/opt/a`b/korvale)");
    QTest::newRow("dollar") << QStringLiteral("/opt/$HOME/korvale") << raw(R"("/opt/\\$HOME/korvale")")
                            << raw(R"(/opt/$HOME/korvale)");
    QTest::newRow("backslash") << raw(R"(/opt/a\b/korvale)") << raw(R"("/opt/a\\\\b/korvale")")
                               << raw(R"(/opt/a\\b/korvale)");
    QTest::newRow("percent") << QStringLiteral("/opt/100%u/korvale") << raw(R"("/opt/100%%u/korvale")")
                             << raw(R"(/opt/100%u/korvale)");
    QTest::newRow("all together") << raw(R"(/a b/"`$\%/korvale)") << raw(R"("/a b/\\"\\`\\$\\\\%%/korvale")")
                                  << raw(R"(/a b/"`$\\%/korvale)");
    QTest::newRow("single quote and semicolon")
        << QStringLiteral("/o'k;x/korvale") << raw(R"("/o'k;x/korvale")") << raw(R"(/o'k;x/korvale)");
    QTest::newRow("newline and tab") << QStringLiteral("/a\nb\tc/korvale") << raw(R"("/a\nb\tc/korvale")")
                                     << raw(R"(/a\nb\tc/korvale)");
    QTest::newRow("chinese") << QStringLiteral("/home/学校/铃声/korvale")
                             << raw(R"("/home/学校/铃声/korvale")") << raw(R"(/home/学校/铃声/korvale)");
}

void TestAutostart::execValueEscaping()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QFETCH(QString, tryExec);
    QCOMPARE(Autostart::execValue(program), exec);
    QCOMPARE(Autostart::tryExecValue(program), tryExec);
    QVERIFY(Autostart::entryText(program).split(u'\n').contains(QStringLiteral("TryExec=") + tryExec));
    QVERIFY(Autostart::entryText(program).split(u'\n').contains(QStringLiteral("Exec=") + exec +
                                                                QStringLiteral(" --autostart")));
}

void TestAutostart::unwritableLocationReturnsFalse_data()
{
    QTest::addColumn<bool>("folderIsAFile");
    QTest::newRow("autostart folder is a file") << true;
    QTest::newRow("entry path is a folder") << false;
}

void TestAutostart::unwritableLocationReturnsFalse()
{
    QFETCH(bool, folderIsAFile);
    Autostart autostart(m_program.path());
    // Permissions do not stop root, so the location is blocked by the kind of file in the way.
    if (folderIsAFile) {
        QVERIFY(QDir().mkpath(QFileInfo(autostartDir()).path()));
        QFile blocker(autostartDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(autostart.entryPath()));
    }

    // Neither the entry nor a service alone.
    setUserManager(true);
    QVERIFY(!autostart.write());
    QVERIFY(!autostart.userService().isInstalled());
    QVERIFY(!QFileInfo::exists(autostart.userService().unitPath()));
    autostart.remove();
    QVERIFY(!QFileInfo(autostart.entryPath()).isFile());
    QFile::remove(autostartDir());
    QDir(autostartDir()).removeRecursively();
    QVERIFY(autostart.write());
}

void TestAutostart::withUserManagerAServiceStartsItAndTheEntryDefers()
{
    setUserManager(true);
    const QString folder = programWith(u"铃声 bells"_qs);
    Autostart autostart(folder);
    const UserService &service = autostart.userService();
    QVERIFY(autostart.write());
    QVERIFY(autostart.write());

    // Sessions run by systemd leave the start to the service; other sessions start the entry.
    const QList<QByteArray> entry = read(autostart.entryPath()).split('\n');
    QVERIFY(entry.contains("X-systemd-skip=true"));
    QVERIFY(entry.contains("TryExec=" + QFile::encodeName(folder) + "/korvale"));

    QVERIFY(service.isInstalled());
    const QList<QByteArray> unit = read(service.unitPath()).split('\n');
    for (const char *line : {"Type=notify", "Restart=on-failure", "WatchdogSec=30", "RestartSec=3",
                             "PartOf=graphical-session.target", "WantedBy=graphical-session.target"})
        QVERIFY2(unit.contains(QByteArray(line)), line);
    QVERIFY(unit.contains("ExecStart=\"" + QFile::encodeName(folder) + "/korvale\""));
    // Enabled as `systemctl --user enable` does it: the session's target wants the unit.
    QCOMPARE(QFileInfo(service.wantsPath()).symLinkTarget(),
             QFileInfo(service.unitPath()).absoluteFilePath());
    QCOMPARE(QDir(QFileInfo(service.unitPath()).path()).entryList(QDir::Files),
             QStringList{u"korvale.service"_qs});

    // systemd's own reading of the unit finds nothing wrong with it.
    const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_qs);
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.start(analyze, {u"verify"_qs, u"--man=no"_qs, service.unitPath()});
        QVERIFY(verify.waitForFinished(60000));
        QVERIFY2(verify.exitCode() == 0, verify.readAllStandardError().constData());
    }

    autostart.remove();
    QVERIFY(!autostart.exists());
    QVERIFY(!QFileInfo::exists(service.unitPath()));
    QVERIFY(!QFileInfo(service.wantsPath()).isSymLink());
}

void TestAutostart::withoutUserManagerTheEntryAloneStartsIt()
{
    setUserManager(true);
    Autostart autostart(programWith(u"bells"_qs));
    QVERIFY(autostart.write());
    QVERIFY(autostart.userService().isInstalled());

    // A service left from a session that had a manager would start a second copy.
    setUserManager(false);
    QVERIFY(autostart.write());
    QVERIFY(!QFileInfo::exists(autostart.userService().unitPath()));
    QVERIFY(!QFileInfo(autostart.userService().wantsPath()).isSymLink());
    QVERIFY(!read(autostart.entryPath()).contains("X-systemd-skip"));

    // A path systemd would not start: the entry alone, as without a manager.
    setUserManager(true);
    Autostart quoted(programWith(u"it's"_qs));
    QVERIFY(quoted.write());
    QVERIFY(!quoted.userService().isInstalled());
    QVERIFY(!read(quoted.entryPath()).contains("X-systemd-skip"));
}

void TestAutostart::serviceExecStart_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("canStart");
    QTest::addColumn<QString>("execStart");
    QTest::newRow("plain") << u"/usr/bin/korvale"_qs << true << raw(R"("/usr/bin/korvale")");
    QTest::newRow("space") << u"/opt/my bells/korvale"_qs << true << raw(R"("/opt/my bells/korvale")");
    // % starts a systemd substitution and is doubled; $ is taken as it stands in the program's path.
    QTest::newRow("percent and dollar")
        << u"/opt/100%u$HOME/korvale"_qs << true << raw(R"("/opt/100%%u$HOME/korvale")");
    QTest::newRow("chinese") << u"/home/学校/铃声/korvale"_qs << true << raw(R"("/home/学校/铃声/korvale")");
    QTest::newRow("double quote") << raw(R"(/opt/a"b/korvale)") << false << QString();
    QTest::newRow("single quote") << u"/opt/it's/korvale"_qs << false << QString();
    QTest::newRow("backslash") << raw(R"(/opt/a\b/korvale)") << false << QString();
    QTest::newRow("newline") << u"/opt/a\nb/korvale"_qs << false << QString();
}

void TestAutostart::serviceExecStart()
{
    QFETCH(QString, program);
    QFETCH(bool, canStart);
    QFETCH(QString, execStart);
    QCOMPARE(UserService::canStart(program), canStart);
    if (canStart)
        QCOMPARE(UserService::execStartValue(program), execStart);
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
