#include "app/singleinstance.h"
#include "patience.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;

class TestSingleInstance final : public QObject
{
    Q_OBJECT

private slots:
    // A second start on the same folder finds the first, which is asked to show itself.
    void secondCopyShowsTheFirst()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QVERIFY(first.claim());
        QVERIFY(QFile::exists(QDir(dir.path()).filePath(SingleInstance::lockFileName())));
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        SingleInstance second(dir.path() + u"/."_qs);
        QVERIFY(!second.claim());
        std::optional<bool> heard;
        second.askFirstToShow([&heard](bool answer) { heard = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() == 1, Korvale::Test::Patience);
        QTRY_VERIFY_WITH_TIMEOUT(heard.has_value(), Korvale::Test::Patience);
        QVERIFY(*heard);

        // Another folder is another store.
        QTemporaryDir other;
        SingleInstance elsewhere(other.path());
        QVERIFY(elsewhere.claim());
    }

    // The first copy's end frees the folder for the next start.
    void lockGoesWithTheCopy()
    {
        QTemporaryDir dir;
        {
            SingleInstance first(dir.path());
            QVERIFY(first.claim());
        }
        SingleInstance next(dir.path());
        QVERIFY(next.claim());
    }

    // A copy that crashed left its lock file and socket: the next start takes both over.
    void staleLockIsTakenOver()
    {
        QTemporaryDir dir;
        QProcess gone;
        gone.start(u"true"_qs);
        QVERIFY(gone.waitForStarted());
        const qint64 pid = gone.processId();
        QVERIFY(gone.waitForFinished());
        QFile lock(QDir(dir.path()).filePath(SingleInstance::lockFileName()));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(pid) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n' +
                   QSysInfo::machineHostName().toUtf8() + '\n');
        lock.close();

        SingleInstance next(dir.path());
        QVERIFY(next.claim());
        QSignalSpy shown(&next, &SingleInstance::showRequested);
        SingleInstance later(dir.path());
        QVERIFY(!later.claim());
        later.askFirstToShow([](bool) {});
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, Korvale::Test::Patience);
    }

    // Nobody answers (the lock is held, the first copy does not listen): the later copy
    // hears so instead of waiting for ever.
    void unansweredRequestEnds()
    {
        QTemporaryDir dir;
        QLockFile held(QDir(dir.path()).filePath(SingleInstance::lockFileName()));
        QVERIFY(held.tryLock(0));
        SingleInstance later(dir.path());
        QVERIFY(!later.claim());
        std::optional<bool> heard;
        later.askFirstToShow([&heard](bool answer) { heard = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(heard.has_value(), SingleInstance::AnswerTimeoutMs * 3);
        QVERIFY(!*heard);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
