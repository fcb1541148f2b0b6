#pragma once

#include "pcmsource.h"

#include <QAudio>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QTimer>

class QAudioSink;

namespace Korvale {

// Plays samples from memory through a QAudioSink on the default output. The stream can be
// opened ahead with nothing queued, so that play() only hands it the samples: the expensive
// part (the stream's set-up with the sound server) is over before the moment that counts.
// A sink is only ever deleted later and never asked to drain (see PcmSource).
class PcmOutput final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PcmOutput)

public:
    enum class Fault {
        NoDevice,   // there is no output to open
        OpenFailed, // the stream could not be opened
        Broken,     // the stream failed while it played
        Stalled,    // the sink took no sample after play()
        Timeout,    // the end of the samples was never reached
    };
    Q_ENUM(Fault)

    // Requested length of the stream's buffer; the server may grant less.
    static constexpr int BufferMs = 200;
    // A stream opened ahead and never played is closed after this long.
    static constexpr int HoldLimitMs = 20000;
    // A sink that has taken nothing this long after play() is not playing.
    static constexpr int StallMs = 750;

    explicit PcmOutput(QObject *parent = nullptr);
    ~PcmOutput() override;

    // Opens a stream on the default output in this format with nothing queued; a held
    // stream on the same output and format is kept as it is. False when it cannot be opened.
    bool open(const QAudioFormat &format);
    // Open and not playing: play() needs no set-up.
    bool isHolding() const { return m_sink && !m_playing; }
    // Starts the samples, from the held stream when it fits, else from a newly opened one.
    // False (with fault()) when nothing could be opened; finished() or failed() follows
    // otherwise, unless close() comes first.
    bool play(const QByteArray &pcm, const QAudioFormat &format);
    bool isPlaying() const { return m_playing; }
    // Silences at once and closes; reports nothing.
    void close();
    // 0.0 to 1.0.
    void setVolume(float volume);
    Fault fault() const { return m_fault; }
    // Bytes of the samples the sink has taken since play().
    qint64 samplesTaken() const { return m_source.position(); }

signals:
    // The sink has begun to take the samples of play().
    void flowing();
    void finished();
    void failed(PcmOutput::Fault fault);

private:
    void onSinkStateChanged(QAudioSink *sink, QAudio::State state);
    void onLastSampleRead();
    void onStallCheck();
    void fail(Fault fault);
    void release();
    int msFor(qint64 bytes) const;

    QAudioSink *m_sink = nullptr;
    QByteArray m_deviceId;
    QAudioFormat m_format;
    PcmSource m_source;
    float m_volume = 1.0F;
    bool m_playing = false;
    Fault m_fault = Fault::NoDevice;
    QTimer m_holdLimit;
    // The last sample read by the sink is not yet played: at most its buffer is still to come.
    QTimer m_playOut;
    QTimer m_stallCheck;
    // A sink that never reports its end must not keep its owner waiting.
    QTimer m_guard;
};

} // namespace Korvale
