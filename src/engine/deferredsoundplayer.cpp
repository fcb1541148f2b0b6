/*
 * Makes the real player only on the first call that needs one. m_asked caches the outcome, so a
 * maker that fails is called once and its problem is kept for every later play(). A volume set
 * before the player exists is stored and applied when it is made, and the real player's signals
 * are forwarded as this object's own. stop(), restart(), isPlaying() and hasOutputDevice() never
 * make the player; without one they do nothing or answer false.
 */
#include "deferredsoundplayer.h"

namespace Korvale {

DeferredSoundPlayer::DeferredSoundPlayer(Maker maker, QObject *parent)
    : SoundPlayer(parent), m_maker(std::move(maker))
{
}

DeferredSoundPlayer::~DeferredSoundPlayer() = default;

SoundPlayer *DeferredSoundPlayer::player()
{
    if (m_asked)
        return m_player.get();
    m_asked = true;
    m_player = m_maker(&m_problem);
    if (!m_player)
        return nullptr;
    m_player->setVolume(m_volume);
    // Forwarding the signals lets callers connect to this object once, before the real player
    // exists.
    connect(m_player.get(), &SoundPlayer::playingChanged, this, &SoundPlayer::playingChanged);
    connect(m_player.get(), &SoundPlayer::soundFlowing, this, &SoundPlayer::soundFlowing);
    connect(m_player.get(), &SoundPlayer::errorOccurred, this, &SoundPlayer::errorOccurred);
    return m_player.get();
}

void DeferredSoundPlayer::prepare()
{
    if (SoundPlayer *real = player())
        real->prepare();
}

void DeferredSoundPlayer::preload(const QString &filePath)
{
    // Dropping what was loaded needs no library.
    if (filePath.isEmpty() && !m_player)
        return;
    if (SoundPlayer *real = player())
        real->preload(filePath);
}

bool DeferredSoundPlayer::hasOutputDevice() const
{
    // Asked before a sound is played: a library not loaded yet is no missing device.
    return !m_player || m_player->hasOutputDevice();
}

void DeferredSoundPlayer::setVolume(int volume)
{
    m_volume = volume;
    if (m_player)
        m_player->setVolume(volume);
}

void DeferredSoundPlayer::play(const QString &filePath)
{
    if (SoundPlayer *real = player()) {
        real->play(filePath);
        return;
    }
    // Emitted synchronously, inside play(), with the reason the maker gave; the same happens on
    // every play() after the failure.
    emit errorOccurred(m_problem);
}

void DeferredSoundPlayer::stop()
{
    if (m_player)
        m_player->stop();
}

bool DeferredSoundPlayer::isPlaying() const
{
    return m_player && m_player->isPlaying();
}

void DeferredSoundPlayer::restart()
{
    if (m_player)
        m_player->restart();
}

} // namespace Korvale
