#pragma once

#include "pcmoutput.h"
#include "preloadedsound.h"
#include "soundplayer.h"

#include <memory>

namespace Korvale {

// The ring's player. Every bell plays as decoded samples through an audio stream: nothing
// on its path waits for a decoder or the sound server. The next bell's file is decoded into memory
// ahead of its minute and a stream is opened for it with nothing queued; at the minute the
// samples go to that stream, so the bell is heard as soon as the sound server plays them. A
// bell that was not prepared, or whose file changed, is decoded at the bell (on a thread of
// its own, with a deadline) and played the same way, late rather than never; one that cannot
// be decoded in time is reported as an error. A stream that breaks or takes nothing is opened
// once more; the streams follow the server's default output when the operator changes it, and
// a sound server that comes back, after however long, is used again from the next bell on.
class QtSoundPlayer final : public SoundPlayer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtSoundPlayer)

public:
    // How the last play() began: from samples decoded ahead, or decoded at the bell.
    enum class Start { None, Preloaded, FromFile };

    explicit QtSoundPlayer(QObject *parent = nullptr);
    ~QtSoundPlayer() override;

    void preload(const QString &filePath) override;
    bool hasOutputDevice() const override;
    void setVolume(int volume) override;
    void play(const QString &filePath) override;
    void stop() override;
    bool isPlaying() const override;
    void restart() override;

    int volume() const { return m_volume; }
    // The sound given to preload() or being decoded for a bell, if any.
    const PreloadedSound *preloaded() const { return m_preloaded.get(); }
    // A stream is open and waits for the preloaded sound.
    bool isWaiting() const { return m_waiting->isHolding(); }
    Start lastStart() const { return m_lastStart; }

private:
    void connectServer();
    PreloadedSound *decode(const QString &filePath);
    void onDecoded(PreloadedSound *sound);
    void onDecodingRefused(PreloadedSound *sound, const QString &problem);
    void startSamples();
    void onOutputFinished(PcmOutput *output);
    void reportFlowing();
    void onOutputFailed(PcmOutput *output, PcmOutput::Fault fault);
    void reportFault(PcmOutput::Fault fault);
    std::unique_ptr<PcmOutput> makeOutput();
    void updatePlaying();

    // Held from the first sound on.
    std::shared_ptr<SoundServer> m_server;
    std::unique_ptr<PreloadedSound> m_preloaded;
    // The stream that waits for the preloaded sound and the one that plays: at a bell they
    // change places.
    std::unique_ptr<PcmOutput> m_waiting;
    std::unique_ptr<PcmOutput> m_current;
    QString m_currentPath;
    // The last play() waits for its file to be decoded.
    bool m_awaitingSamples = false;
    // The stream of the last play() has been opened again once after it broke.
    bool m_reopened = false;
    int m_volume = 100;
    bool m_playing = false;
    // soundFlowing() has been sent for the last play().
    bool m_flowReported = false;
    Start m_lastStart = Start::None;
};

} // namespace Korvale
