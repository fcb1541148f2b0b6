#pragma once

#include <QFont>
#include <QStringList>

namespace Korvale {

// 宋体 where it is installed, else a CJK face, so that digits and Chinese come from one
// font. The monospaced face comes first among the stand-ins: its blanks are half a
// character wide, as 宋体's are, which captions laid out around blanks rely on.
// The installed faces come first, in that order: a face that is not installed costs Qt a
// search of every font on the system before it tries the next, at each size.
const QStringList &songFamilies();

// Sizes are in points as laid out, fixed to pixels at 96 dpi like every position
// (twips.h), whatever the screen's dpi.
inline QFont songFont(int points, bool bold = false)
{
    QFont font;
    font.setFamilies(songFamilies());
    font.setPixelSize(points * 96 / 72);
    font.setBold(bold);
    return font;
}

} // namespace Korvale
