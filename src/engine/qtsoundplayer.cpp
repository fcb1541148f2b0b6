#include "qtsoundplayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

namespace Korvale {

QtSoundPlayer::QtSoundPlayer(QObject *parent)
    : SoundPlayer(parent), m_devices(new QMediaDevices(this)), m_waiting(makeOutput()),
      m_current(makeOutput())
{
    connect(m_devices, &QMediaDevices::audioOutputsChanged, this, &QtSoundPlayer::onOutputsChanged);
}

QtSoundPlayer::~QtSoundPlayer() = default;

std::unique_ptr<PcmOutput> QtSoundPlayer::makeOutput()
{
    auto output = std::make_unique<PcmOutput>();
    PcmOutput *raw = output.get();
    output->setVolume(static_cast<float>(m_volume) / 100.0F);
    connect(raw, &PcmOutput::finished, this, [this, raw] { onOutputFinished(raw); });
    connect(raw, &PcmOutput::flowing, this, [this, raw] {
        if (raw == m_current.get())
            reportFlowing(false);
    });
    connect(raw, &PcmOutput::failed, this,
            [this, raw](PcmOutput::Fault fault) { onOutputFailed(raw, fault); });
    return output;
}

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
                m_playerPlaying = state == QMediaPlayer::PlayingState;
                updatePlaying();
            });
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this, player](QMediaPlayer::MediaStatus status) {
                if (player != m_player || status != QMediaPlayer::EndOfMedia)
                    return;
                // A back end that reaches the end within a fraction of the sound's length has not
                // played it (seen at times beside another stream on a busy machine): once more.
                const bool endedEarly =
                    !m_replayed && player->duration() > 0 && m_fileStarted.elapsed() < player->duration() / 2;
                const QString again = endedEarly ? player->source().toLocalFile() : QString();
                const quint64 bell = m_bells;
                // Between bells no pipeline stays behind: a back end that has played (and had its
                // source replaced while playing) keeps waking the thread. The next bell gets a fresh
                // player, made now rather than at its onset. Not from inside the back end's own
                // notification: next.
                QMetaObject::invokeMethod(
                    this,
                    [this, again, bell] {
                        // Nothing is played again over a bell that has begun since.
                        if (!renewPlayer() || again.isEmpty() || bell != m_bells)
                            return;
                        playFromFile(again);
                        m_replayed = true;
                        updatePlaying();
                    },
                    Qt::QueuedConnection);
            });
    // The back end moves the position once its pipeline plays: the nearest sign it gives of
    // samples reaching the output (within its position interval).
    connect(player, &QMediaPlayer::positionChanged, this, [this, player](qint64 position) {
        if (player == m_player && position > 0 && m_lastStart == Start::FromFile)
            reportFlowing(true);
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

bool QtSoundPlayer::renewPlayer()
{
    if (!m_player || m_player->mediaStatus() != QMediaPlayer::EndOfMedia)
        return false;
    m_player->disconnect(this);
    m_player->deleteLater();
    m_player = nullptr;
    m_playerPlaying = false;
    updatePlaying();
    ensurePlayer();
    return true;
}

void QtSoundPlayer::prepare()
{
    ensurePlayer();
}

void QtSoundPlayer::preload(const QString &filePath)
{
    if (filePath.isEmpty()) {
        m_waiting->close();
        m_preloaded.reset();
        return;
    }
    if (m_preloaded && m_preloaded->filePath() == filePath &&
        (m_preloaded->state() == PreloadedSound::State::Decoding || m_preloaded->fits(filePath))) {
        // Decoded already (a bell of the same sound has just rung): only a stream is needed.
        if (m_preloaded->state() == PreloadedSound::State::Ready)
            m_waiting->open(PreloadedSound::format());
        return;
    }
    m_waiting->close();
    m_preloaded = std::make_unique<PreloadedSound>(filePath);
    PreloadedSound *sound = m_preloaded.get();
    connect(sound, &PreloadedSound::ready, this, [this, sound] { onPreloadReady(sound); });
}

void QtSoundPlayer::onPreloadReady(PreloadedSound *sound)
{
    if (sound == m_preloaded.get())
        m_waiting->open(PreloadedSound::format());
}

bool QtSoundPlayer::hasOutputDevice() const
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

void QtSoundPlayer::onOutputsChanged()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // What plays now goes on where it is; the next sound goes to the new default.
    if (m_player && !m_playerPlaying)
        m_player->audioOutput()->setDevice(device);
    // Kept when it is still on the default output, opened there again when not.
    if (m_waiting->isHolding())
        m_waiting->open(PreloadedSound::format());
}

void QtSoundPlayer::setVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 100);
    const float gain = static_cast<float>(m_volume) / 100.0F;
    ensurePlayer();
    m_player->audioOutput()->setVolume(gain);
    m_waiting->setVolume(gain);
    m_current->setVolume(gain);
}

void QtSoundPlayer::reportFlowing(bool fromFile)
{
    if (m_flowReported)
        return;
    m_flowReported = true;
    emit soundFlowing(fromFile);
}

void QtSoundPlayer::play(const QString &filePath)
{
    ++m_bells;
    m_flowReported = false;
    if (playPreloaded(filePath)) {
        m_lastStart = Start::Preloaded;
    } else {
        playFromFile(filePath);
        m_lastStart = Start::FromFile;
    }
    updatePlaying();
}

bool QtSoundPlayer::playPreloaded(const QString &filePath)
{
    if (!m_preloaded || !m_preloaded->fits(filePath))
        return false;
    // The waiting stream takes over; whatever played before is silenced.
    std::swap(m_waiting, m_current);
    m_waiting->close();
    if (!m_current->play(m_preloaded->pcm(), PreloadedSound::format()))
        return false;
    m_currentPath = filePath;
    if (m_player && m_playerPlaying)
        m_player->stop();
    return true;
}

void QtSoundPlayer::playFromFile(const QString &filePath)
{
    // Played as before, with no stream of ours beside it: a stream held open for a sound
    // that did not fit is of no further use.
    m_current->close();
    m_waiting->close();
    ensurePlayer();
    m_fileStarted.start();
    m_replayed = false;
    const QUrl source = QUrl::fromLocalFile(filePath);
    // The same source again starts from the beginning, as a new one would.
    if (m_player->source() == source)
        m_player->stop();
    else
        m_player->setSource(source);
    m_player->play();
}

void QtSoundPlayer::onOutputFinished(PcmOutput *output)
{
    if (output == m_current.get())
        updatePlaying();
}

void QtSoundPlayer::onOutputFailed(PcmOutput *output, PcmOutput::Fault fault)
{
    if (output != m_current.get())
        return;
    // Its end was not seen, but every sample was taken: nothing is to be made up for.
    if (fault == PcmOutput::Fault::Timeout) {
        updatePlaying();
        return;
    }
    // The stream broke or took nothing: the bell is played again from its file, late
    // rather than not heard.
    playFromFile(m_currentPath);
    m_lastStart = Start::FromFile;
    updatePlaying();
}

void QtSoundPlayer::stop()
{
    m_current->close();
    if (m_player)
        m_player->stop();
    updatePlaying();
}

bool QtSoundPlayer::isPlaying() const
{
    return m_playing;
}

void QtSoundPlayer::updatePlaying()
{
    // A media player told to play reports it a moment later; until then the bell counts as
    // playing already.
    const bool playing = m_current->isPlaying() || m_playerPlaying ||
                         (m_player && m_player->playbackState() == QMediaPlayer::PlayingState);
    if (playing == m_playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

} // namespace Korvale
