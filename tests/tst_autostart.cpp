#include "settings/autostart.h"

#include <QDir>
#include <QFile>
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

private:
    QString autostartDir() const { return QFileInfo(Autostart(m_program.path()).entryPath()).path(); }
    static QByteArray read(const QString &path);

    // The test-mode config folder lives under HOME; a private HOME keeps parallel tests apart.
    QTemporaryDir m_home;
    QTemporaryDir m_program;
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
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(autostartDir().startsWith(m_home.path()));
}

void TestAutostart::init()
{
    const QString dir = autostartDir();
    QFile::remove(dir);
    QVERIFY(QDir(dir).removeRecursively());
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
    const QByteArray exec = "Exec=\"" + QFile::encodeName(m_program.path()) + "/korvale\"";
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
    QVERIFY(Autostart::entryText(program).split(u'\n').contains(QStringLiteral("Exec=") + exec));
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

    QVERIFY(!autostart.write());
    autostart.remove();
    QVERIFY(!QFileInfo(autostart.entryPath()).isFile());
    QFile::remove(autostartDir());
    QDir(autostartDir()).removeRecursively();
    QVERIFY(autostart.write());
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
