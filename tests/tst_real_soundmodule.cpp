// The sound module as the program loads it: from beside the binary, bound to what the
// binary exports, playing and speaking through the real sound server.
#include "engine/soundlibrary.h"
#include "soundrecorder.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;
using Korvale::Test::SoundRecorder;

class TestRealSoundModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playerIsHeard();
    void voiceSpeaks();

private:
    QTemporaryDir m_dir;
    const SoundLibrary *m_library = nullptr;
};

void TestRealSoundModule::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString problem;
    m_library = soundLibrary(&problem);
    QVERIFY2(m_library, qPrintable(problem));
    if (!Test::soundServerAnswers())
        return;
}

void TestRealSoundModule::playerIsHeard()
{
    const QString sound = Test::sourceDir() + QStringLiteral("/mp3/上课.mp3");
    const QString wav = m_dir.filePath(QStringLiteral("module.wav"));
    const std::unique_ptr<SoundPlayer> player = m_library->makePlayer();
    QSignalSpy flowing(player.get(), &SoundPlayer::soundFlowing);
    QSignalSpy errors(player.get(), &SoundPlayer::errorOccurred);
    SoundRecorder recorder;
    QVERIFY(recorder.start(wav));
    player->setVolume(100);
    player->play(sound);
    QTRY_COMPARE_WITH_TIMEOUT(flowing.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 30000);
    recorder.finishAfterNow();
    QCOMPARE(errors.count(), 0);
    const double heard = SoundRecorder::maxAmplitude(wav);
    const double inFile = SoundRecorder::maxAmplitude(sound);
    QVERIFY2(heard > 0.7 * inFile, qPrintable(QStringLiteral("heard %1, file %2").arg(heard).arg(inFile)));
}

void TestRealSoundModule::voiceSpeaks()
{
    QVERIFY(m_library->startSpeech());
    const std::unique_ptr<SpeechVoice> voice = m_library->makeVoice();
    QVERIFY(voice->isAvailable());
    QVERIFY(!voice->voices().isEmpty());
    QSignalSpy finished(voice.get(), &SpeechVoice::finished);
    QSignalSpy failed(voice.get(), &SpeechVoice::failed);
    const QString wav = m_dir.filePath(QStringLiteral("voice.wav"));
    SoundRecorder recorder;
    QVERIFY(recorder.start(wav));
    voice->speak(QStringLiteral("第一节"));
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() + failed.count() > 0, 30000);
    recorder.finishAfterNow();
    QCOMPARE(failed.count(), 0);
    QVERIFY(SoundRecorder::maxAmplitude(wav) > 0.05);
}

QTEST_MAIN(TestRealSoundModule)
#include "tst_real_soundmodule.moc"
