#include "engine/loudnesscache.h"
#include "engine/loudnessleveller.h"
#include "engine/loudnessmeter.h"

#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <numbers>

using namespace Korvale;

// A run of a 1 kHz sine: its peak in dBFS (on every channel) and its length in seconds.
using Tone = QPair<double, double>;
using Tones = QList<Tone>;

class TestLoudnessMeter : public QObject
{
    Q_OBJECT

private slots:
    void kWeightingAt48kHz();
    void measuresLoudness_data();
    void measuresLoudness();
    void gain_data();
    void gain();
    void cacheKnowsAFileByPathSizeAndTime();
    void levellerRemembersWhatItMeasured();
};

namespace {

constexpr double NoLoudness = std::numeric_limits<double>::quiet_NaN();

double dbToAmplitude(double db)
{
    return std::pow(10.0, db / 20.0);
}

double ampToDb(double amplitude)
{
    return 20.0 * std::log10(amplitude);
}

// Interleaved 16-bit samples of the tones one after the other, the phase running on.
QByteArray sineTones(const Tones &tones, int sampleRate, int channels)
{
    QByteArray pcm;
    qint64 n = 0;
    for (const Tone &tone : tones) {
        const double amplitude = dbToAmplitude(tone.first) * 32768.0;
        const qint64 frames = std::llround(tone.second * sampleRate);
        for (qint64 i = 0; i < frames; ++i, ++n) {
            const auto sample = static_cast<qint16>(
                std::lround(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * n / sampleRate)));
            for (int c = 0; c < channels; ++c)
                pcm.append(reinterpret_cast<const char *>(&sample), sizeof sample);
        }
    }
    return pcm;
}

} // namespace

// The coefficients BS.1770-4 gives for 48 kHz; other rates come from the same prototypes.
void TestLoudnessMeter::kWeightingAt48kHz()
{
    const auto [shelf, highPass] = LoudnessMeter::kWeighting(48000);
    const double tolerance = 1e-8;
    QVERIFY(std::abs(shelf.b0 - 1.53512485958697) < tolerance);
    QVERIFY(std::abs(shelf.b1 - -2.69169618940638) < tolerance);
    QVERIFY(std::abs(shelf.b2 - 1.19839281085285) < tolerance);
    QVERIFY(std::abs(shelf.a1 - -1.69065929318241) < tolerance);
    QVERIFY(std::abs(shelf.a2 - 0.73248077421585) < tolerance);
    QCOMPARE(highPass.b0, 1.0);
    QCOMPARE(highPass.b1, -2.0);
    QCOMPARE(highPass.b2, 1.0);
    QVERIFY(std::abs(highPass.a1 - -1.99004745483398) < tolerance);
    QVERIFY(std::abs(highPass.a2 - 0.99007225036621) < tolerance);
}

// The first five cases of EBU Tech 3341 (stereo, 48 kHz, within 0.1 LU), then other rates,
// mono and what has no loudness at all.
void TestLoudnessMeter::measuresLoudness_data()
{
    QTest::addColumn<Tones>("tones");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<LoudnessMeter::Playback>("playback");
    QTest::addColumn<double>("lufs");
    const auto asRecorded = LoudnessMeter::Playback::AsRecorded;
    QTest::newRow("3341 case 1") << Tones{{-23, 20}} << 48000 << 2 << asRecorded << -23.0;
    QTest::newRow("3341 case 2") << Tones{{-33, 20}} << 48000 << 2 << asRecorded << -33.0;
    QTest::newRow("3341 case 3: relative gate")
        << Tones{{-36, 10}, {-23, 60}, {-36, 10}} << 48000 << 2 << asRecorded << -23.0;
    QTest::newRow("3341 case 4: both gates")
        << Tones{{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}} << 48000 << 2 << asRecorded << -23.0;
    QTest::newRow("3341 case 5: nothing gated")
        << Tones{{-26, 20}, {-20, 20.1}, {-26, 20}} << 48000 << 2 << asRecorded << -23.0;
    QTest::newRow("44.1 kHz") << Tones{{-23, 5}} << 44100 << 2 << asRecorded << -23.0;
    // One channel carries half the energy of two.
    QTest::newRow("mono, 22.05 kHz") << Tones{{-23, 5}} << 22050 << 1 << asRecorded << -26.01;
    QTest::newRow("mono on both speakers")
        << Tones{{-23, 5}} << 22050 << 1 << LoudnessMeter::Playback::MonoOnBothSpeakers << -23.0;
    QTest::newRow("silence") << Tones{{-200, 5}} << 48000 << 2 << asRecorded << NoLoudness;
    QTest::newRow("below the absolute gate") << Tones{{-75, 5}} << 48000 << 2 << asRecorded << NoLoudness;
    QTest::newRow("shorter than a block") << Tones{{-10, 0.35}} << 48000 << 2 << asRecorded << NoLoudness;
}

void TestLoudnessMeter::measuresLoudness()
{
    QFETCH(Tones, tones);
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(LoudnessMeter::Playback, playback);
    QFETCH(double, lufs);
    const LoudnessMeter::Measurement measured =
        LoudnessMeter::measure(sineTones(tones, sampleRate, channels), sampleRate, channels, playback);
    if (std::isnan(lufs)) {
        QVERIFY(!measured.lufs);
        QCOMPARE(LoudnessMeter::gainFor(measured), 1.0);
        return;
    }
    QVERIFY(measured.lufs);
    QVERIFY2(std::abs(*measured.lufs - lufs) <= 0.1, qPrintable(QString::number(*measured.lufs)));
}

// What the gain does to a sound, measured again afterwards: raised to the target, or as far
// as the peak limit allows, and a sound at or above the target left exactly as it is.
void TestLoudnessMeter::gain_data()
{
    QTest::addColumn<double>("toneDbfs");
    // A single sample added in the middle, as a click or a drum's strike; 0 for none.
    QTest::addColumn<double>("clickDbfs");
    QTest::addColumn<double>("gainDb");
    QTest::addColumn<double>("lufsAfter");
    QTest::newRow("12 dB below the target") << -26.0 << 0.0 << 12.0 << -14.0;
    QTest::newRow("a little below") << -15.0 << 0.0 << 1.0 << -14.0;
    QTest::newRow("a loud peak limits the gain") << -26.0 << -6.0 << 5.0 << -21.0;
    QTest::newRow("peak already at full scale") << -26.0 << -0.01 << 0.0 << -26.0;
    QTest::newRow("at the target") << -14.0 << 0.0 << 0.0 << -14.0;
    QTest::newRow("above the target") << -8.0 << 0.0 << 0.0 << -8.0;
}

void TestLoudnessMeter::gain()
{
    QFETCH(double, toneDbfs);
    QFETCH(double, clickDbfs);
    QFETCH(double, gainDb);
    QFETCH(double, lufsAfter);
    constexpr int Rate = 48000;
    QByteArray pcm = sineTones({{toneDbfs, 5}}, Rate, 2);
    if (clickDbfs < 0.0) {
        const auto click = static_cast<qint16>(std::lround(dbToAmplitude(clickDbfs) * 32768.0));
        auto *samples = reinterpret_cast<qint16 *>(pcm.data());
        samples[pcm.size() / 4] = click;
    }
    const LoudnessMeter::Measurement before = LoudnessMeter::measure(pcm, Rate, 2);
    const double gain = LoudnessMeter::gainFor(before);
    if (gainDb == 0.0) {
        QCOMPARE(gain, 1.0);
        // Not a sample changed.
        QVERIFY(LoudnessMeter::levelled(pcm, Rate, 2) == pcm);
        return;
    }
    QVERIFY2(std::abs(ampToDb(gain) - gainDb) < 0.1, qPrintable(QString::number(ampToDb(gain))));
    const QByteArray raised = LoudnessMeter::levelled(pcm, Rate, 2);
    const LoudnessMeter::Measurement after = LoudnessMeter::measure(raised, Rate, 2);
    QVERIFY(after.lufs);
    QVERIFY2(std::abs(*after.lufs - lufsAfter) < 0.1, qPrintable(QString::number(*after.lufs)));
    QVERIFY2(ampToDb(after.peak) <= LoudnessMeter::PeakLimitDbfs + 0.01,
             qPrintable(QString::number(after.peak)));
}

void TestLoudnessMeter::cacheKnowsAFileByPathSizeAndTime()
{
    LoudnessCache cache;
    const QDateTime time = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    const LoudnessCache::Key key{QStringLiteral("/sounds/a.mp3"), 1000, time};
    cache.insert(key, {-30.0, 0.1});
    QVERIFY(cache.find(key));
    QCOMPARE(*cache.find(key)->lufs, -30.0);
    QVERIFY(!cache.find({QStringLiteral("/sounds/b.mp3"), 1000, time}));
    QVERIFY(!cache.find({key.path, 1001, time}));
    QVERIFY(!cache.find({key.path, 1000, time.addSecs(1)}));
    // The file changed: what it measures now replaces what it measured before.
    const LoudnessCache::Key changed{key.path, 2000, time.addSecs(60)};
    cache.insert(changed, {-10.0, 0.5});
    QVERIFY(!cache.find(key));
    QCOMPARE(*cache.find(changed)->lufs, -10.0);
    QCOMPARE(cache.size(), 1);
}

// The samples come back scaled, and a file measured before is not measured again: the
// silence given the second time is scaled by what the file measured the first time.
void TestLoudnessMeter::levellerRemembersWhatItMeasured()
{
    constexpr int Rate = 48000;
    const QByteArray quiet = sineTones({{-26, 3}}, Rate, 2);
    const QByteArray silence(quiet.size(), '\0');
    const LoudnessCache::Key file{QStringLiteral("/nonexistent/quiet.wav"), quiet.size(),
                                  QDateTime::fromSecsSinceEpoch(1'800'000'000)};
    LoudnessLeveller leveller;
    QSignalSpy levelled(&leveller, &LoudnessLeveller::levelled);
    leveller.start(file, quiet, Rate, 2);
    QVERIFY(leveller.isRunning());
    QVERIFY(levelled.wait(30000));
    QVERIFY(!leveller.isRunning());
    QVERIFY(std::abs(ampToDb(levelled.at(0).at(1).toDouble()) - 12.0) < 0.1);
    const auto raised = levelled.at(0).at(0).toByteArray();
    QVERIFY(std::abs(*LoudnessMeter::measure(raised, Rate, 2).lufs - LoudnessMeter::TargetLufs) < 0.1);
    QVERIFY(LoudnessCache::shared().find(file));

    leveller.start(file, silence, Rate, 2);
    QVERIFY(levelled.wait(30000));
    QVERIFY(std::abs(ampToDb(levelled.at(1).at(1).toDouble()) - 12.0) < 0.1);
    // Another file of silence is measured, and left alone.
    leveller.start({QStringLiteral("/nonexistent/silent.wav"), silence.size(), file.modified}, silence, Rate,
                   2);
    QVERIFY(levelled.wait(30000));
    QCOMPARE(levelled.at(2).at(1).toDouble(), 1.0);
    QVERIFY(levelled.at(2).at(0).toByteArray() == silence);
}

QTEST_GUILESS_MAIN(TestLoudnessMeter)
#include "tst_loudnessmeter.moc"
