// The entry of the korvale-sound module, which the program loads when it first needs a sound.
#include "linkedsoundlibrary.h"

extern "C" Q_DECL_EXPORT const Korvale::SoundLibrary *korvale_sound_library()
{
    return &Korvale::LinkedSoundLibrary::instance();
}
