#include "engine/espeakvoice.h"
#include "engine/loudnessmeter.h"
#include "engine/qtsoundplayer.h"
#include "soundrecorder.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace Korvale;
using Korvale::Test::SoundRecorder;

// What the listener hears: the bells and the spoken name measured on the sound server's
// sink, after everything between the program and the speaker.
class TestRealLoudness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bellOnTheSink_data();
    void bellOnTheSink();
    void spokenNameOnTheSink();

private:
    QTemporaryDir m_dir;
};

namespace {

constexpr int Rate = 48000;
constexpr int Channels = 2;

double ampToDb(double amplitude)
{
    return 20.0 * std::log10(amplitude);
}

// A 1 kHz tone with its peak at peakDbfs, as the program's sounds are: an mp3 file, made by sox.
bool writeSineMp3(const QString &path, double peakDbfs, double seconds, int rate)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
               QString::number(Channels), QStringLiteral("-C"), QStringLiteral("320"), path,
               QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
               QStringLiteral("1000"), QStringLiteral("gain"), QStringLiteral("-n"),
               QString::number(peakDbfs)});
    return sox.waitForFinished(60000) && sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0 &&
           QFile::exists(path);
}

// The recording as 16-bit stereo samples at 48 kHz, whatever format the server recorded in.
QByteArray recordedSamples(const QString &wav)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"), {wav, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                                      QStringLiteral("signed-integer"), QStringLiteral("-b"),
                                      QStringLiteral("16"), QStringLiteral("-c"), QString::number(Channels),
                                      QStringLiteral("-r"), QString::number(Rate), QStringLiteral("-")});
    if (!sox.waitForFinished(60000) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0)
        return {};
    return sox.readAllStandardOutput();
}

} // namespace

void TestRealLoudness::initTestCase()
{
    if (!Test::soundServerAnswers())
        return;
    QVERIFY(m_dir.isValid());
}

// A tone measures the same in LUFS as its peak in dBFS: 12 dB below the target is raised to
// it; one above it is played exactly as it is.
void TestRealLoudness::bellOnTheSink_data()
{
    QTest::addColumn<double>("toneDbfs");
    QTest::addColumn<double>("heardLufs");
    QTest::addColumn<int>("rate");
    QTest::newRow("12 dB below the target")
        << LoudnessMeter::TargetLufs - 12.0 << LoudnessMeter::TargetLufs << Rate;
    QTest::newRow("above the target") << -8.0 << -8.0 << Rate;
    // Resampled to the streams' rate, the tone keeps its loudness.
    QTest::newRow("44.1 kHz, below the target")
        << LoudnessMeter::TargetLufs - 12.0 << LoudnessMeter::TargetLufs << 44100;
}

void TestRealLoudness::bellOnTheSink()
{
    QFETCH(double, toneDbfs);
    QFETCH(double, heardLufs);
    QFETCH(int, rate);
    const QString sound = m_dir.filePath(QStringLiteral("tone%1-%2.mp3").arg(toneDbfs).arg(rate));
    QVERIFY(writeSineMp3(sound, toneDbfs, 5.0, rate));
    QtSoundPlayer player;
    player.prepare();
    player.preload(sound);
    QVERIFY(player.preloaded());
    QTRY_COMPARE_WITH_TIMEOUT(player.preloaded()->state(), PreloadedSound::State::Ready, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(player.preloaded()->isLevelled(), 20000);
    const double gainDb = ampToDb(player.preloaded()->gain());
    if (heardLufs > toneDbfs)
        QVERIFY2(std::abs(gainDb - (heardLufs - toneDbfs)) < 0.2, qPrintable(QString::number(gainDb)));
    else
        QCOMPARE(player.preloaded()->gain(), 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(player.isWaiting(), 5000);

    const QString wav = m_dir.filePath(QStringLiteral("heard%1.wav").arg(toneDbfs));
    SoundRecorder recorder;
    QVERIFY(recorder.start(wav));
    player.setVolume(100);
    player.play(sound);
    QCOMPARE(player.lastStart(), QtSoundPlayer::Start::Preloaded);
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 30000);
    recorder.finishAfterNow();

    const LoudnessMeter::Measurement heard = LoudnessMeter::measure(recordedSamples(wav), Rate, Channels);
    QVERIFY(heard.lufs);
    qInfo("tone at %.1f dBFS raised by %.2f dB, heard at %.2f LUFS, peak %.2f dBFS", toneDbfs, gainDb,
          *heard.lufs, ampToDb(heard.peak));
    QVERIFY2(std::abs(*heard.lufs - heardLufs) <= 1.0, qPrintable(QString::number(*heard.lufs)));
    QVERIFY(ampToDb(heard.peak) <= LoudnessMeter::PeakLimitDbfs + 0.1 || heardLufs == toneDbfs);
}

// The spoken name is brought to the target like a bell, or as near as its peaks allow. It is
// mono and heard on both speakers, as it was measured: the sink hears what was levelled.
void TestRealLoudness::spokenNameOnTheSink()
{
    EspeakVoice voice;
    QVERIFY(voice.isAvailable());
    const QString text = QStringLiteral("第一节 上课 第二节 下课");
    const LoudnessMeter::Measurement made = LoudnessMeter::measure(
        voice.synthesize(text), EspeakVoice::sampleRate(), 1, LoudnessMeter::Playback::MonoOnBothSpeakers);
    QVERIFY(made.lufs);
    const bool atTarget = std::abs(*made.lufs - LoudnessMeter::TargetLufs) <= 0.1;
    const bool atPeakLimit = std::abs(ampToDb(made.peak) - LoudnessMeter::PeakLimitDbfs) <= 0.1;
    QVERIFY2(atTarget || (atPeakLimit && *made.lufs < LoudnessMeter::TargetLufs),
             qPrintable(QStringLiteral("%1 LUFS, peak %2 dBFS").arg(*made.lufs).arg(ampToDb(made.peak))));

    voice.prepare(text);
    const QString wav = m_dir.filePath(QStringLiteral("voice.wav"));
    SoundRecorder recorder;
    QVERIFY(recorder.start(wav));
    QSignalSpy finished(&voice, &SpeechVoice::finished);
    voice.speak(text);
    QVERIFY(finished.wait(60000));
    recorder.finishAfterNow();

    const LoudnessMeter::Measurement heard = LoudnessMeter::measure(recordedSamples(wav), Rate, Channels);
    QVERIFY(heard.lufs);
    qInfo("spoken name made at %.2f LUFS, heard at %.2f LUFS, peak %.2f dBFS", *made.lufs, *heard.lufs,
          ampToDb(heard.peak));
    QVERIFY2(std::abs(*heard.lufs - *made.lufs) <= 1.0, qPrintable(QString::number(*heard.lufs)));
}

QTEST_GUILESS_MAIN(TestRealLoudness)
#include "tst_real_loudness.moc"
