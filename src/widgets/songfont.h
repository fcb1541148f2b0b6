#pragma once

#include <QFont>
#include <QStringList>

namespace Korvale {

// 宋体 where it is installed, else a CJK face, so that digits and Chinese come from one
// font. Sizes are in pixels: the layout is fixed in pixels, whatever the screen's dpi.
inline QFont songFont(int pixelSize, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace Korvale
