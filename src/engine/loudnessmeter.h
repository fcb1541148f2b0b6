#pragma once

#include <QByteArray>
#include <array>
#include <optional>

namespace Korvale {

// Integrated loudness of signed 16-bit PCM as ITU-R BS.1770-4 measures it and EBU R 128 gates
// it (K-weighting, 400 ms blocks every 100 ms, -70 LUFS absolute and -10 LU relative gate),
// with the sample peak; and the gain that brings a quiet bell up to the target. Sounds from
// different sources differ by 10 dB and more, and a quiet bell is one nobody hears in the
// playground. A bell is never turned down: a loud bell stays as loud as it is.
class LoudnessMeter final
{
public:
    // The level every quieter bell is raised toward, as loud as music services play.
    static constexpr double TargetLufs = -14.0;
    // No sample of a raised sound goes above this, so raising never clips.
    static constexpr double PeakLimitDbfs = -1.0;
    static constexpr double AbsoluteGateLufs = -70.0;
    static constexpr double RelativeGateLu = -10.0;

    // How a sound reaches the speakers. A mono stream is played on both speakers of a
    // stereo output, which makes it 3 dB louder than one speaker alone.
    enum class Playback { AsRecorded, MonoOnBothSpeakers };

    struct Measurement
    {
        // None for silence and for a sound shorter than one 400 ms block.
        std::optional<double> lufs;
        // The largest sample's magnitude, 1.0 being full scale.
        double peak = 0.0;
    };

    // One second-order section: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
    struct Biquad
    {
        double b0 = 1.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
    };

    // The two stages of the K-weighting (the head's shelf, then the RLB high-pass), made for
    // any sample rate from their analogue prototypes.
    static std::array<Biquad, 2> kWeighting(int sampleRate);

    // Interleaved mono or stereo samples; other channel counts are not measured.
    static Measurement measure(const QByteArray &pcm, int sampleRate, int channels,
                               Playback playback = Playback::AsRecorded);
    // 1.0 unless the sound is measured and quieter than the target; then the factor that
    // raises it to the target or until its peak reaches the limit, whichever comes first.
    static double gainFor(const Measurement &measurement);
    // The samples multiplied by gain; the same array when the gain is 1.
    static QByteArray scaled(const QByteArray &pcm, double gain);
    // Measures and scales in one step.
    static QByteArray levelled(const QByteArray &pcm, int sampleRate, int channels,
                               Playback playback = Playback::AsRecorded);
};

} // namespace Korvale
