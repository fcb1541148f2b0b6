#include "qtsoundplayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

namespace Korvale {

QtSoundPlayer::QtSoundPlayer(QObject *parent) : SoundPlayer(parent), m_devices(new QMediaDevices(this))
{
    connect(m_devices, &QMediaDevices::audioOutputsChanged, this, &QtSoundPlayer::onOutputsChanged);
}

QtSoundPlayer::~QtSoundPlayer() = default;

QMediaPlayer *QtSoundPlayer::makePlayer()
{
    auto *player = new QMediaPlayer(this);
    auto *output = new QAudioOutput(QMediaDevices::defaultAudioOutput(), player);
    output->setVolume(static_cast<float>(m_volume) / 100.0F);
    player->setAudioOutput(output);
    // Only the player that is the current one speaks for this object.
    connect(player, &QMediaPlayer::playbackStateChanged, this,
            [this, player](QMediaPlayer::PlaybackState state) {
                if (player != m_player)
                    return;
                const bool playing = state == QMediaPlayer::PlayingState;
                if (playing != m_playing) {
                    m_playing = playing;
                    emit playingChanged(playing);
                }
            });
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this, player](QMediaPlayer::MediaStatus status) {
                // Between bells no pipeline stays behind: a back end that has played (and had its
                // source replaced while playing) keeps waking the thread. The next bell gets a fresh
                // player, made now rather than at its onset. Not from inside the back end's own
                // notification: next.
                if (player == m_player && status == QMediaPlayer::EndOfMedia)
                    QMetaObject::invokeMethod(this, &QtSoundPlayer::renewPlayer, Qt::QueuedConnection);
            });
    connect(player, &QMediaPlayer::errorOccurred, this,
            [this, player](QMediaPlayer::Error, const QString &message) {
                if (player != m_player)
                    return;
                // The back end may stay in its playing state over a file it cannot decode.
                player->stop();
                emit errorOccurred(message);
            });
    return player;
}

void QtSoundPlayer::ensurePlayer()
{
    if (!m_player)
        m_player = makePlayer();
}

void QtSoundPlayer::renewPlayer()
{
    if (!m_player || m_player->mediaStatus() != QMediaPlayer::EndOfMedia)
        return;
    m_player->disconnect(this);
    m_player->deleteLater();
    m_player = nullptr;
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

bool QtSoundPlayer::hasOutputDevice() const
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

void QtSoundPlayer::onOutputsChanged()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // What plays now goes on where it is; the next sound goes to the new default.
    if (m_player && !m_playing)
        m_player->audioOutput()->setDevice(device);
}

void QtSoundPlayer::setVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 100);
    ensurePlayer();
    m_player->audioOutput()->setVolume(static_cast<float>(m_volume) / 100.0F);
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
