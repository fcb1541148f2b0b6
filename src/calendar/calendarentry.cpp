/*
 * Validates, compares and names calendar entries: isValid checks the date order and the one field
 * the kind needs, sameAs compares two entries while ignoring the key and any field the kind does
 * not use, and two static lookups give display names.
 */
#include "calendarentry.h"

#include <QStringList>

namespace Korvale {

bool CalendarEntry::isValid() const
{
    if (!first.isValid() || !last.isValid() || last < first)
        return false;
    switch (kind) {
    case Kind::NoBells:
        return true;
    case Kind::RingsAs:
        return weekday >= 0 && weekday <= 6;
    case Kind::Timetable:
        return !group.isEmpty();
    }
    return false;
}

bool CalendarEntry::sameAs(const CalendarEntry &other) const
{
    // For example, two 放假 entries with the same dates and note match even if their weekday fields
    // differ, since only 调休 compares weekdays.
    return kind == other.kind && first == other.first && last == other.last && note == other.note &&
           (kind != Kind::RingsAs || weekday == other.weekday) &&
           (kind != Kind::Timetable || group == other.group);
}

QString CalendarEntry::kindName(Kind kind)
{
    switch (kind) {
    case Kind::NoBells:
        return QStringLiteral("放假");
    case Kind::RingsAs:
        return QStringLiteral("调休");
    case Kind::Timetable:
        return QStringLiteral("作息时间");
    }
    return {};
}

QString CalendarEntry::weekdayName(int weekday)
{
    static const QStringList names{QStringLiteral("星期日"), QStringLiteral("星期一"),
                                   QStringLiteral("星期二"), QStringLiteral("星期三"),
                                   QStringLiteral("星期四"), QStringLiteral("星期五"),
                                   QStringLiteral("星期六")};
    // QList::value gives an empty string for any index outside 0 to 6.
    return names.value(weekday);
}

} // namespace Korvale
