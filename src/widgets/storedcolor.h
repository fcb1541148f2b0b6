#pragma once

#include <QColor>
#include <QPalette>

namespace Korvale {

// Colours as the program stores them: &H00BBGGRR, or a Windows system colour (high bit
// set, its index in the low byte) that takes the matching role of the palette.
QPalette::ColorRole systemColorRole(quint32 stored);
QColor storedColor(quint32 stored, const QPalette &palette);

} // namespace Korvale
