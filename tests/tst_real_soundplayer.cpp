#include "engine/qtsoundplayer.h"
#include "soundrecorder.h"
#include "testsupport.h"

#include <QAudioOutput>
#include <QFile>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;
using Korvale::Test::SoundRecorder;

class TestRealSoundPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playerIsMadeOnFirstUse();
    void shippedSoundIsHeard();
    void unplayableFileReportsAnError();

private:
    QTemporaryDir m_dir;
};

void TestRealSoundPlayer::initTestCase()
{
    const QString problem = SoundRecorder::serverProblem();
    if (!problem.isEmpty())
        QFAIL(qPrintable(QStringLiteral("no sound server: ") + problem));
    QVERIFY(m_dir.isValid());
}

void TestRealSoundPlayer::playerIsMadeOnFirstUse()
{
    QtSoundPlayer player;
    QVERIFY(player.mediaPlayer() == nullptr);
    player.setVolume(100);
    QVERIFY(player.mediaPlayer() != nullptr);
    QCOMPARE(player.mediaPlayer()->audioOutput()->volume(), 1.0F);
}

void TestRealSoundPlayer::shippedSoundIsHeard()
{
    const QString sound = Test::sourceDir() + QStringLiteral("/mp3/上课.mp3");
    QVERIFY(QFile::exists(sound));
    const QString wav = m_dir.filePath(QStringLiteral("player.wav"));

    QtSoundPlayer player;
    QSignalSpy playing(&player, &SoundPlayer::playingChanged);
    QSignalSpy errors(&player, &SoundPlayer::errorOccurred);
    SoundRecorder recorder;
    QVERIFY(recorder.start(wav));
    player.setVolume(100);
    player.play(sound);
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 20000);
    QCOMPARE(player.mediaPlayer()->playbackState(), QMediaPlayer::PlayingState);
    // The sound is short: it plays to its end.
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 30000);
    QTest::qWait(300);
    recorder.finish();

    QCOMPARE(errors.count(), 0);
    QCOMPARE(playing.count(), 2);
    const double heard = SoundRecorder::maxAmplitude(wav);
    const double inFile = SoundRecorder::maxAmplitude(sound);
    QVERIFY2(inFile > 0.05, qPrintable(QString::number(inFile)));
    // Volume 100 plays the file at its own loudness.
    QVERIFY2(heard > 0.7 * inFile, qPrintable(QStringLiteral("heard %1, file %2").arg(heard).arg(inFile)));
}

void TestRealSoundPlayer::unplayableFileReportsAnError()
{
    const QString broken = m_dir.filePath(QStringLiteral("broken.mp3"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();

    QtSoundPlayer player;
    QSignalSpy errors(&player, &SoundPlayer::errorOccurred);
    player.setVolume(100);
    player.play(broken);
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 5000);
}

QTEST_GUILESS_MAIN(TestRealSoundPlayer)
#include "tst_real_soundplayer.moc"
