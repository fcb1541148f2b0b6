#pragma once

#include "soundplayer.h"

class QAudioOutput;
class QMediaDevices;
class QMediaPlayer;

namespace Korvale {

// The ring's player: QMediaPlayer with a QAudioOutput, made on first use (or prepare()) so
// that start-up does not wait for the media back end. It follows the default output when
// the outputs change. No sound is preloaded in a second player: on a busy machine a player
// started after waiting loaded, or playing beside one that waits loaded, was at times not
// heard at all, and a silent bell is worse than a late one.
class QtSoundPlayer final : public SoundPlayer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtSoundPlayer)

public:
    explicit QtSoundPlayer(QObject *parent = nullptr);
    ~QtSoundPlayer() override;

    void prepare() override;
    bool hasOutputDevice() const override;
    void setVolume(int volume) override;
    void play(const QString &filePath) override;
    void stop() override;
    bool isPlaying() const override;

    int volume() const { return m_volume; }
    // Null until the first setVolume() or play().
    QMediaPlayer *mediaPlayer() const { return m_player; }

private:
    QMediaPlayer *makePlayer();
    void ensurePlayer();
    void renewPlayer();
    void onOutputsChanged();

    QMediaDevices *m_devices = nullptr;
    QMediaPlayer *m_player = nullptr;
    int m_volume = 100;
    bool m_playing = false;
};

} // namespace Korvale
