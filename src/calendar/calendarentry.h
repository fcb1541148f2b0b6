#pragma once

#include <QDate>
#include <QString>

namespace Korvale {

// One line of the school calendar: a kind, one date or an inclusive range of dates, and
// an optional note.
struct CalendarEntry
{
    enum class Kind {
        NoBells = 0,   // 放假: nothing rings
        RingsAs = 1,   // 调休: the cells of another weekday ring
        Timetable = 2, // 作息时间: a stored group is the day's timetable
    };

    // The store's key; a later entry has a higher one. 0 before it is stored.
    int id = 0;
    Kind kind = Kind::NoBells;
    QDate first;
    QDate last;
    // RingsAs: the weekday column, 0 Sunday to 6 Saturday.
    int weekday = 1;
    // Timetable: the group's name.
    QString group;
    QString note;

    bool covers(const QDate &date) const { return first <= date && date <= last; }
    qint64 days() const { return first.daysTo(last) + 1; }
    // Dates in order, a weekday in range, a group for a timetable.
    bool isValid() const;

    bool operator==(const CalendarEntry &) const = default;
    // The same entry whatever its key: a weekday counts for 调休 only, a group for 作息时间 only.
    bool sameAs(const CalendarEntry &other) const;

    static QString kindName(Kind kind);
    // "星期日" to "星期六", as the main window's weekday boxes read.
    static QString weekdayName(int weekday);
};

} // namespace Korvale
