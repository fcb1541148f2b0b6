#pragma once

#include "soundplayer.h"

class QAudioOutput;
class QMediaDevices;
class QMediaPlayer;

namespace Korvale {

// The ring's player: QMediaPlayer with a QAudioOutput, made on first use (or prepare()) so
// that start-up does not wait for the media back end. A preloaded sound waits in a second,
// loaded player, so that a bell sounding its minute only has to start it; what plays now
// is never touched by that. Both follow the default output when the outputs change.
class QtSoundPlayer final : public SoundPlayer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtSoundPlayer)

public:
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
    // Null until the first setVolume() or play().
    QMediaPlayer *mediaPlayer() const { return m_player; }
    // The loaded player holding the preloaded sound; null when none is loaded.
    QMediaPlayer *preloadedPlayer() const { return m_next; }

private:
    QMediaPlayer *makePlayer();
    void ensurePlayer();
    void renewPlayer();
    void dropPreloaded();
    void onOutputsChanged();

    QMediaDevices *m_devices = nullptr;
    QMediaPlayer *m_player = nullptr;
    QMediaPlayer *m_next = nullptr;
    QString m_nextPath;
    bool m_nextFailed = false;
    int m_volume = 100;
    bool m_playing = false;
};

} // namespace Korvale
