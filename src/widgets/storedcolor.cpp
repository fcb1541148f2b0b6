#include "storedcolor.h"

namespace Korvale {

namespace {
constexpr quint32 SystemBit = 0x80000000;
} // namespace

QPalette::ColorRole systemColorRole(quint32 stored)
{
    switch (stored & 0xFF) {
    case 4:  // menu
    case 15: // button face
        return QPalette::Button;
    case 5: // window
    case 9: // caption text, white on the system the timetables were laid out on
        return QPalette::Base;
    case 8: // window text
        return QPalette::Text;
    case 18: // button text
        return QPalette::ButtonText;
    default:
        return QPalette::Window;
    }
}

QColor storedColor(quint32 stored, const QPalette &palette)
{
    if (stored & SystemBit)
        return palette.color(systemColorRole(stored));
    return QColor(static_cast<int>(stored & 0xFF), static_cast<int>((stored >> 8) & 0xFF),
                  static_cast<int>((stored >> 16) & 0xFF));
}

} // namespace Korvale
