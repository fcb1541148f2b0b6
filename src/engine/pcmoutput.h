#pragma once

#include "soundserver.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <memory>

namespace Korvale {

// Plays 16-bit samples from memory through a stream of our own to the sound server. The
// stream names no output: it plays on the server's default output of the moment and follows
// it when the operator picks another. It can be opened ahead with nothing queued, so that
// play() only hands it the samples: the stream's set-up with the server is over before the
// moment that counts. Nothing here waits for the server: a stream is asked for and reported
// back; one that is not ready by a deadline, or a server that takes no samples, is a fault,
// never a hang.
class PcmOutput final : public QObject, private SoundServer::Watcher
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PcmOutput)

public:
    enum class Fault {
        NoDevice,   // there is no output to open
        OpenFailed, // the stream could not be opened
        Broken,     // the stream failed while it played
        Stalled,    // the server took no sample after play()
        Timeout,    // the end of the samples was never reached
    };
    Q_ENUM(Fault)

    // Requested length of the stream's buffer; the server may grant less.
    static constexpr int BufferMs = 200;
    // A stream opened ahead and never played is closed after this long.
    static constexpr int HoldLimitMs = 20000;
    // A server that has asked for no more samples this long after the first is not playing.
    static constexpr int StallMs = 750;
    // A stream not ready this long after play() is not coming.
    static constexpr int OpenLimitMs = 2000;

    explicit PcmOutput(QObject *parent = nullptr);
    ~PcmOutput() override;

    // Asks for a stream on the default output in this format with nothing queued; a held or
    // coming stream in the same format is kept as it is. False when the sound server is away
    // (the stream is asked for again when it comes back, until HoldLimitMs) or the format is
    // not 16-bit.
    bool open(const QAudioFormat &format);
    // Open, ready and not playing: play() needs no set-up.
    bool isHolding() const { return m_ready && !m_playing; }
    // Starts the samples, on the held stream when it fits, else on one asked for now. False
    // (with fault()) when none can be had; finished() or failed() follows otherwise, unless
    // close() comes first.
    bool play(const QByteArray &pcm, const QAudioFormat &format);
    bool isPlaying() const { return m_playing; }
    // Silences at once and closes; reports nothing.
    void close();
    // 0.0 to 1.0, applied to the samples as they are handed over.
    void setVolume(float volume);
    Fault fault() const { return m_fault; }

signals:
    // The first of the samples of play() have gone to the server.
    void flowing();
    // The server has played the last of them.
    void finished();
    void failed(PcmOutput::Fault fault);

private:
    // What the stream plays, shared with libpulse's thread under the main loop's lock.
    struct Feed;
    // libpulse's callbacks, on the main loop's thread.
    struct Callbacks;
    enum class StreamEvent { Ready, Flowing, Drained, Failed };

    void soundServerReady() override;
    bool requestStream();
    void onStreamEvent(quint64 serial, StreamEvent event, int error);
    void onStreamFailed(int error);
    void onFirstSamples();
    void onStallCheck();
    void fail(Fault fault);
    void dropStream();
    void release();
    int msFor(qint64 bytes) const;

    std::shared_ptr<SoundServer> m_server;
    std::unique_ptr<Feed> m_feed;
    quint64 m_serial = 0;
    QAudioFormat m_format;
    float m_volume = 1.0F;
    // The stream is ready, as last heard on this thread.
    bool m_ready = false;
    bool m_playing = false;
    Fault m_fault = Fault::NoDevice;
    QTimer m_holdLimit;
    QTimer m_openDeadline;
    QTimer m_stallCheck;
    // A server that never reports the end must not keep the owner waiting.
    QTimer m_guard;
};

} // namespace Korvale
