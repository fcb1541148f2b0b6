#pragma once

#include "calendarentry.h"

#include <QColor>

namespace Korvale {

// One colour per kind of entry, shared by the month view, its legend and the main
// window's sign, so the operator learns them once.
inline QColor calendarColor(CalendarEntry::Kind kind)
{
    switch (kind) {
    case CalendarEntry::Kind::NoBells:
        return QColor(0xF2, 0xA0, 0xA0);
    case CalendarEntry::Kind::RingsAs:
        return QColor(0x9C, 0xC4, 0xF2);
    case CalendarEntry::Kind::Timetable:
        return QColor(0xB4, 0xE0, 0xA8);
    }
    return {};
}

} // namespace Korvale
