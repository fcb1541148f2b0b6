#pragma once

#include "calendarentry.h"
#include "dayplan.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Korvale {

// The school calendar in memory: the entries and the usual group (平时作息), and the
// rules that turn them into the plan of a date. Reading it never touches the store.
class SchoolCalendar final
{
public:
    SchoolCalendar() = default;
    SchoolCalendar(QList<CalendarEntry> entries, QString usualGroup)
        : m_entries(std::move(entries)), m_usualGroup(std::move(usualGroup))
    {
    }

    const QList<CalendarEntry> &entries() const { return m_entries; }
    QString usualGroup() const { return m_usualGroup; }
    bool isEmpty() const { return m_entries.isEmpty() && m_usualGroup.isEmpty(); }

    // silent: a "no bells" entry covers the date. weekday: the covering "rings as" entry,
    // else the date's own. group: the covering timetable range that starts latest, else
    // the usual group, else none. Among entries of one kind that tie, the shorter range
    // wins, then the one entered last.
    DayPlan plan(const QDate &date) const;

    // The entries covering any date of the month, for the month view.
    QList<CalendarEntry> entriesIn(int year, int month) const;
    // The entry of the given kind that decides the date, or nullptr.
    const CalendarEntry *deciding(CalendarEntry::Kind kind, const QDate &date) const;

    // What of the calendar names the group, one line each ("平时作息", then the timetable
    // entries as "作息时间 2026-10-12 至 2026-10-13 运动会"); empty when nothing does.
    QStringList usesOfGroup(const QString &group) const;

    bool operator==(const SchoolCalendar &) const = default;

private:
    QList<CalendarEntry> m_entries;
    QString m_usualGroup;
};

} // namespace Korvale
