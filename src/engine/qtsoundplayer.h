#pragma once

#include "pcmoutput.h"
#include "preloadedsound.h"
#include "soundplayer.h"

#include <QElapsedTimer>
#include <memory>

class QMediaDevices;
class QMediaPlayer;

namespace Korvale {

// The ring's player. The next bell's file is decoded into memory ahead of its minute and a
// stream is opened for it with nothing queued; at the minute the samples go to that stream,
// so the bell is heard as soon as the sound server plays them. Whatever was not preloaded,
// could not be, or is no longer the file on disk is played as a file by a QMediaPlayer
// (made on first use or by prepare(), so start-up does not wait for the media back end);
// so is a preloaded sound whose stream breaks or takes nothing: late, never silent.
// No second QMediaPlayer waits loaded: on a busy machine such a player was at times not
// heard at all. Both ways follow the default output when the outputs change.
class QtSoundPlayer final : public SoundPlayer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtSoundPlayer)

public:
    // How the last play() began.
    enum class Start { None, Preloaded, FromFile };

    explicit QtSoundPlayer(QObject *parent = nullptr);
    ~QtSoundPlayer() override;

    void prepare() override;
    void preload(const QString &filePath) override;
    bool hasOutputDevice() const override;
    void setVolume(int volume) override;
    void play(const QString &filePath) override;
    void stop() override;
    bool isPlaying() const override;

    int volume() const { return m_volume; }
    // Null until the first setVolume(), prepare() or play() from a file.
    QMediaPlayer *mediaPlayer() const { return m_player; }
    // The sound given to preload(), if any.
    const PreloadedSound *preloaded() const { return m_preloaded.get(); }
    // A stream is open and waits for the preloaded sound.
    bool isWaiting() const { return m_waiting->isHolding(); }
    Start lastStart() const { return m_lastStart; }

private:
    QMediaPlayer *makePlayer();
    void ensurePlayer();
    bool renewPlayer();
    void onOutputsChanged();
    void onPreloadReady(PreloadedSound *sound);
    bool playPreloaded(const QString &filePath);
    void playFromFile(const QString &filePath);
    void onOutputFinished(PcmOutput *output);
    void reportFlowing(bool fromFile);
    void onOutputFailed(PcmOutput *output, PcmOutput::Fault fault);
    std::unique_ptr<PcmOutput> makeOutput();
    void updatePlaying();

    QMediaDevices *m_devices = nullptr;
    QMediaPlayer *m_player = nullptr;
    std::unique_ptr<PreloadedSound> m_preloaded;
    // The stream that waits for the preloaded sound and the one that plays: at a bell they
    // change places.
    std::unique_ptr<PcmOutput> m_waiting;
    std::unique_ptr<PcmOutput> m_current;
    QString m_currentPath;
    QElapsedTimer m_fileStarted;
    bool m_replayed = false;
    // Counts play(): a sound is played again only while no newer one has been asked for.
    quint64 m_bells = 0;
    int m_volume = 100;
    bool m_playerPlaying = false;
    bool m_playing = false;
    // soundFlowing() has been sent for the last play().
    bool m_flowReported = false;
    Start m_lastStart = Start::None;
};

} // namespace Korvale
