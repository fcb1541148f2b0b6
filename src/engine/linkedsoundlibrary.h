#pragma once

#include "soundlibrary.h"

namespace Korvale {

// The sound library as built: the player and the voice of this build's sound side.
class LinkedSoundLibrary final : public SoundLibrary
{
public:
    std::unique_ptr<SoundPlayer> makePlayer() const override;
    bool startSpeech() const override;
    std::unique_ptr<SpeechVoice> makeVoice() const override;

    static const LinkedSoundLibrary &instance();
};

} // namespace Korvale
