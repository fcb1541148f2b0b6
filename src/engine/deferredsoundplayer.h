#pragma once

#include "soundplayer.h"

#include <QString>
#include <functional>
#include <memory>

namespace Korvale {

// Stands in for the sound library's player until a bell or a sound first needs one: only
// then is the library loaded and its player made, on this object's thread. Every call and
// signal passes through. A library that cannot be loaded makes every play() fail with the
// reason, as a player error.
class DeferredSoundPlayer final : public SoundPlayer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeferredSoundPlayer)

public:
    // Makes the real player; an empty pointer, with the reason in problem, when it cannot.
    using Maker = std::function<std::unique_ptr<SoundPlayer>(QString *problem)>;

    explicit DeferredSoundPlayer(Maker maker, QObject *parent = nullptr);
    ~DeferredSoundPlayer() override;

    void prepare() override;
    void preload(const QString &filePath) override;
    bool hasOutputDevice() const override;
    void setVolume(int volume) override;
    void play(const QString &filePath) override;
    void stop() override;
    bool isPlaying() const override;
    void restart() override;

private:
    SoundPlayer *player();

    Maker m_maker;
    std::unique_ptr<SoundPlayer> m_player;
    // The real player has been asked for: made, or refused for good.
    bool m_asked = false;
    QString m_problem;
    int m_volume = 100;
};

} // namespace Korvale
