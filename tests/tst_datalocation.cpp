/*
 * Tests how the program picks its data and sound folders from where its executable sits, and how
 * sound names resolve across those folders. Each test builds a fresh `Layout` of real folders in a
 * temporary directory. It then passes the executable folder and the user folder to `DataLocation`,
 * or the sound folders to `SoundFolders` and `SoundList`. Results are compared with paths built
 * from the same layout, so every expected value is spelled out from the files the test itself
 * creates.
 */
#include "app/datalocation.h"
#include "engine/soundfolders.h"
#include "grid/soundlist.h"
#include "store/database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;

namespace {

// Creates an empty file, or truncates an existing one, after making any missing parent folders;
// returns false only when the file cannot be opened for writing.
bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// A prefix as `cmake --install` lays it out (bin/ and share/korvale/mp3/), a build folder
// and a user's data folder, side by side in one temporary folder.
struct Layout
{
    // Must stay the first member, because the path members below are initialised in declaration
    // order and all build on `dir`.
    QTemporaryDir dir;
    // Resolved with `canonicalPath` so that paths built here still compare equal when the
    // temporary folder sits behind a symbolic link.
    QString root = QDir(dir.path()).canonicalPath();
    QString prefixBin = root + u"/prefix/bin"_qs;
    QString shippedSounds = root + u"/prefix/share/korvale/mp3"_qs;
    QString buildBin = root + u"/build/bin"_qs;
    QString userData = root + u"/home/.local/share/korvale"_qs;

    Layout()
    {
        QDir().mkpath(prefixBin);
        QDir().mkpath(shippedSounds);
        QDir().mkpath(buildBin + u"/mp3"_qs);
    }
    // Write permission is restored so that `QTemporaryDir` can delete the folder's contents; only
    // `prefixBin` is ever made read-only by these tests.
    ~Layout()
    {
        // The folders a test made read-only must be removable again.
        QFile::setPermissions(prefixBin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Q_DISABLE_COPY_MOVE(Layout)
};

} // namespace

class TestDataLocation : public QObject
{
    Q_OBJECT

private slots:
    void layoutDecidesWhereDataLives_data();
    void layoutDecidesWhereDataLives();
    void soundLookup_data();
    void soundLookup();
    void namesOfBothFoldersOnce();
};

void TestDataLocation::layoutDecidesWhereDataLives_data()
{
    QTest::addColumn<QString>("executableDir"); // "prefix" or "build"
    QTest::addColumn<bool>("databaseBeside");
    QTest::addColumn<bool>("readOnly"); // how an ordinary user sees an installed program
    QTest::addColumn<bool>("installed");

    // Installed is true only for rows where the executable is in the prefix and no database file
    // lies beside it; a database beside the executable makes even the prefix count as not
    // installed. Read-only never changes the outcome.
    QTest::newRow("build folder") << u"build"_qs << false << false << false;
    QTest::newRow("build folder with its database") << u"build"_qs << true << false << false;
    QTest::newRow("installed, root") << u"prefix"_qs << false << false << true;
    QTest::newRow("installed, ordinary user") << u"prefix"_qs << false << true << true;
    QTest::newRow("installed with lzvt.mdb beside, root") << u"prefix"_qs << true << false << false;
    QTest::newRow("installed with lzvt.mdb beside, ordinary user") << u"prefix"_qs << true << true << false;
}

void TestDataLocation::layoutDecidesWhereDataLives()
{
    QFETCH(QString, executableDir);
    QFETCH(bool, databaseBeside);
    QFETCH(bool, readOnly);
    QFETCH(bool, installed);

    Layout layout;
    // Database files and read-only permissions go onto whichever of the two bin folders the row
    // picks.
    const QString exeDir = executableDir == u"prefix"_qs ? layout.prefixBin : layout.buildBin;
    if (databaseBeside)
        QVERIFY(touch(exeDir + u"/"_qs + Database::fileName()));
    if (readOnly)
        QVERIFY(QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));

    const DataLocation location(exeDir, layout.userData);
    QCOMPARE(location.isInstalled(), installed);
    QCOMPARE(location.programDir(), exeDir);
    const QString dataDir = installed ? layout.userData : exeDir;
    QCOMPARE(location.databasePath(), dataDir + u"/lzvt.mdb"_qs);
    // When installed, the user's folder comes before the shipped one; that order makes the user's
    // copy win in the lookup test below.
    const QStringList sounds = installed ? QStringList{layout.userData + u"/mp3"_qs, layout.shippedSounds}
                                         : QStringList{exeDir + u"/mp3"_qs};
    QCOMPARE(location.soundFolders(), sounds);

    location.prepare();
    // `prepare` must create the user's sound folder only in the installed case; the build layout
    // leaves the user data folder untouched.
    QCOMPARE(QFileInfo(layout.userData + u"/mp3"_qs).isDir(), installed);
}

void TestDataLocation::soundLookup_data()
{
    QTest::addColumn<QString>("name");
    // "user" or "shipped" (optionally ":<file>"), "missing" or "outside"
    QTest::addColumn<QString>("expected");

    QTest::newRow("in the user's folder") << u"自定"_qs << u"user"_qs;
    QTest::newRow("in the shipped folder") << u"上课"_qs << u"shipped"_qs;
    QTest::newRow("in both: the user's wins") << u"铃"_qs << u"user"_qs;
    QTest::newRow("in neither") << u"没有"_qs << u"missing"_qs;
    QTest::newRow("listed from a .MP3 file") << u"响"_qs << u"user:响.MP3"_qs;
    // `../x.mp3` exists next to both folders, so the lookup fails because the name leaves the
    // folder, not because the file is missing.
    QTest::newRow("../x beside both folders") << u"../x"_qs << u"outside"_qs;
    // Both links point outside the user folder. For 预 the shipped copy is used instead; 漏 has no
    // shipped copy, so the result is Outside rather than Missing.
    QTest::newRow("user's link leading out: the shipped file plays") << u"预"_qs << u"shipped"_qs;
    QTest::newRow("user's link leading out, nothing shipped") << u"漏"_qs << u"outside"_qs;
}

void TestDataLocation::soundLookup()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);

    Layout layout;
    const QString user = layout.userData + u"/mp3"_qs;
    const QString shipped = layout.shippedSounds;
    for (const QString &file :
         {user + u"/自定.mp3"_qs, user + u"/铃.mp3"_qs, user + u"/响.MP3"_qs, shipped + u"/上课.mp3"_qs,
          shipped + u"/铃.mp3"_qs, shipped + u"/预.mp3"_qs,
          // "../x" from either folder names one of these
          layout.userData + u"/x.mp3"_qs, shipped + u"/../x.mp3"_qs, layout.root + u"/secret.mp3"_qs})
        QVERIFY(touch(file));
    QVERIFY(QFile::link(layout.root + u"/secret.mp3"_qs, user + u"/预.mp3"_qs));
    QVERIFY(QFile::link(layout.root + u"/secret.mp3"_qs, user + u"/漏.mp3"_qs));

    const SoundFolders folders({user, shipped});
    const SoundFolders::Lookup found = folders.find(name);
    if (expected == u"outside"_qs) {
        QCOMPARE(found.status, SoundFolders::Status::Outside);
        QVERIFY(found.filePath.isEmpty());
    } else if (expected == u"missing"_qs) {
        QCOMPARE(found.status, SoundFolders::Status::Missing);
        QVERIFY(found.filePath.isEmpty());
    } else {
        QCOMPARE(found.status, SoundFolders::Status::Found);
        // The text before ':' picks the folder; the text after it, when present, is the exact file
        // name expected (for example `响.MP3` keeps its upper-case extension), otherwise the name
        // plus `.mp3`.
        const QString folder = expected.section(u':', 0, 0) == u"user"_qs ? user : shipped;
        const QString file = expected.contains(u':') ? expected.section(u':', 1) : name + u".mp3"_qs;
        QCOMPARE(found.filePath, folder + u"/"_qs + file);
    }
}

void TestDataLocation::namesOfBothFoldersOnce()
{
    Layout layout;
    const QString user = layout.userData + u"/mp3"_qs;
    for (const QString &file : {user + u"/b.mp3"_qs, user + u"/铃.mp3"_qs, user + u"/notes.txt"_qs,
                                layout.shippedSounds + u"/a.MP3"_qs, layout.shippedSounds + u"/铃.mp3"_qs,
                                layout.shippedSounds + u"/上课.mp3"_qs})
        QVERIFY(touch(file));

    // Expected names have no extension, appear once even when both folders hold them (铃), and
    // leave out `notes.txt`; the third folder does not exist and adds nothing.
    const QStringList names{u"a"_qs, u"b"_qs, u"上课"_qs, u"铃"_qs};
    QCOMPARE(SoundFolders({user, layout.shippedSounds, layout.root + u"/missing"_qs}).names(), names);

    // The space key cycles through them all and starts over.
    SoundList list(QStringList{user, layout.shippedSounds});
    QStringList cycled;
    // Five calls for four names: the fifth must wrap around to the first name, `a`.
    for (int i = 0; i < names.size() + 1; ++i)
        cycled.append(list.next());
    QCOMPARE(cycled, names + QStringList{u"a"_qs});
}

QTEST_GUILESS_MAIN(TestDataLocation)
#include "tst_datalocation.moc"
