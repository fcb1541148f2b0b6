#pragma once

#include <QString>

namespace Korvale::Test {

// The shipped sounds, as the build copied them beside the executable.
inline QString programDir()
{
    return QStringLiteral(KORVALE_PROGRAM_DIR);
}

inline QString sourceDir()
{
    return QStringLiteral(KORVALE_SOURCE_DIR);
}

} // namespace Korvale::Test
