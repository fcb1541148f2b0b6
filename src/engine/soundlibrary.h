#pragma once

#include "soundplayer.h"
#include "speechvoice.h"

#include <QString>
#include <memory>

namespace Korvale {

// The bells' player and the speech voice, with what they need: media decoding, the sound
// server's client and the speech library. The program loads all of it from a module of its
// own when a bell or a sound first needs it, so none of it is mapped before the first frame
// or while nothing rings; tests and benchmarks link it in.
class SoundLibrary
{
    Q_DISABLE_COPY_MOVE(SoundLibrary)

public:
    SoundLibrary() = default;
    virtual ~SoundLibrary() = default;

    virtual std::unique_ptr<SoundPlayer> makePlayer() const = 0;
    // The speech library's start, before any voice is made. It looks for a sound server and
    // waits up to 30 s for one that does not answer: never on the bells' thread.
    virtual bool startSpeech() const = 0;
    // Made and used on one thread: the speech library's state is global.
    virtual std::unique_ptr<SpeechVoice> makeVoice() const = 0;
};

// The sound library, loaded on the first call from any thread; nullptr when it cannot be,
// with the reason in problem.
const SoundLibrary *soundLibrary(QString *problem = nullptr);

} // namespace Korvale
