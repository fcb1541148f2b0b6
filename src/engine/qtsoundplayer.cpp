#include "qtsoundplayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace Korvale {

QtSoundPlayer::QtSoundPlayer(QObject *parent) : SoundPlayer(parent) {}

QtSoundPlayer::~QtSoundPlayer() = default;

void QtSoundPlayer::ensurePlayer()
{
    if (m_player)
        return;
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(m_player);
    m_output->setVolume(static_cast<float>(m_volume) / 100.0F);
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        const bool playing = state == QMediaPlayer::PlayingState;
        if (playing != m_playing) {
            m_playing = playing;
            emit playingChanged(playing);
        }
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // Between bells no pipeline stays behind: a back end that has played (and had its
        // source replaced while playing) keeps waking the thread. The next bell gets a fresh
        // player, made now rather than at its onset. Not from inside the back end's own
        // notification: next.
        if (status == QMediaPlayer::EndOfMedia)
            QMetaObject::invokeMethod(this, &QtSoundPlayer::renewPlayer, Qt::QueuedConnection);
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &message) {
                // The back end may stay in its playing state over a file it cannot decode.
                m_player->stop();
                emit errorOccurred(message);
            });
}

void QtSoundPlayer::renewPlayer()
{
    if (!m_player || m_player->mediaStatus() != QMediaPlayer::EndOfMedia)
        return;
    m_player->disconnect(this);
    m_player->deleteLater();
    m_player = nullptr;
    m_output = nullptr;
    if (m_playing) {
        m_playing = false;
        emit playingChanged(false);
    }
    ensurePlayer();
}

void QtSoundPlayer::prepare()
{
    ensurePlayer();
}

void QtSoundPlayer::setVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 100);
    ensurePlayer();
    m_output->setVolume(static_cast<float>(m_volume) / 100.0F);
}

void QtSoundPlayer::play(const QString &filePath)
{
    ensurePlayer();
    const QUrl source = QUrl::fromLocalFile(filePath);
    // The same source again starts from the beginning, as a new one would.
    if (m_player->source() == source)
        m_player->stop();
    else
        m_player->setSource(source);
    m_player->play();
}

void QtSoundPlayer::stop()
{
    if (m_player)
        m_player->stop();
}

bool QtSoundPlayer::isPlaying() const
{
    return m_playing;
}

} // namespace Korvale
