#pragma once

#include "soundplayer.h"

class QAudioOutput;
class QMediaPlayer;

namespace Korvale {

// The ring's player: QMediaPlayer with a QAudioOutput, made on first use (or prepare()) so
// that start-up does not wait for the media back end.
class QtSoundPlayer final : public SoundPlayer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtSoundPlayer)

public:
    explicit QtSoundPlayer(QObject *parent = nullptr);
    ~QtSoundPlayer() override;

    void prepare() override;
    void setVolume(int volume) override;
    void play(const QString &filePath) override;
    void stop() override;
    bool isPlaying() const override;

    int volume() const { return m_volume; }
    // Null until the first setVolume() or play().
    QMediaPlayer *mediaPlayer() const { return m_player; }

private:
    void ensurePlayer();
    void renewPlayer();

    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
    int m_volume = 100;
    bool m_playing = false;
};

} // namespace Korvale
