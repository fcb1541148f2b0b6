// Tests and benchmarks: the sound library is linked in.
#include "linkedsoundlibrary.h"

namespace Korvale {

const SoundLibrary *soundLibrary(QString *)
{
    return &LinkedSoundLibrary::instance();
}

} // namespace Korvale
