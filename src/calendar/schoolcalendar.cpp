/*
 * Answers questions about the in-memory calendar by scanning its entries. It finds which entry of
 * each kind decides a date and builds the resulting day plan. It also lists the entries
 * overlapping a month and the places that name a timetable group.
 */
#include "schoolcalendar.h"

namespace Korvale {

namespace {

// True when a decides the date rather than b (both of one kind, both covering it).
bool wins(const CalendarEntry &a, const CalendarEntry &b)
{
    // Ranges of timetables nest (a summer inside a school year): the one that started
    // last is the one in force.
    if (a.kind == CalendarEntry::Kind::Timetable && a.first != b.first)
        return a.first > b.first;
    // Otherwise the shorter range wins, and at equal length the larger key; a one-day no-bells
    // entry on 1 Oct beats a week-long one covering it.
    if (a.days() != b.days())
        return a.days() < b.days();
    return a.id > b.id;
}

} // namespace

const CalendarEntry *SchoolCalendar::deciding(CalendarEntry::Kind kind, const QDate &date) const
{
    const CalendarEntry *best = nullptr;
    for (const CalendarEntry &entry : m_entries) {
        if (entry.kind != kind || !entry.covers(date))
            continue;
        // On a full tie, with the same days and the same key, the entry found first stays.
        if (!best || wins(entry, *best))
            best = &entry;
    }
    return best;
}

DayPlan SchoolCalendar::plan(const QDate &date) const
{
    // Each kind is decided on its own, so a silent date still reports a ringing weekday and a
    // group.
    DayPlan plan = DayPlan::ordinary(date);
    if (const CalendarEntry *entry = deciding(CalendarEntry::Kind::NoBells, date)) {
        plan.silent = true;
        plan.silencedBy = entry->id;
        plan.silenceNote = entry->note;
    }
    if (const CalendarEntry *entry = deciding(CalendarEntry::Kind::RingsAs, date)) {
        plan.weekday = entry->weekday;
        plan.ringsAsBy = entry->id;
        plan.ringsAsNote = entry->note;
    }
    if (const CalendarEntry *entry = deciding(CalendarEntry::Kind::Timetable, date)) {
        plan.group = entry->group;
        plan.groupBy = entry->id;
    } else {
        // With no timetable entry the usual group applies, which may be empty; groupBy stays 0.
        plan.group = m_usualGroup;
    }
    return plan;
}

QList<CalendarEntry> SchoolCalendar::entriesIn(int year, int month) const
{
    const QDate start(year, month, 1);
    // The month's last day is found by going one month forward and one day back; 2024-02 gives 1
    // to 29 February.
    const QDate end = start.addMonths(1).addDays(-1);
    QList<CalendarEntry> found;
    for (const CalendarEntry &entry : m_entries) {
        if (entry.first <= end && entry.last >= start)
            found << entry;
    }
    return found;
}

QStringList SchoolCalendar::usesOfGroup(const QString &group) const
{
    QStringList uses;
    if (group.isEmpty())
        return uses;
    if (m_usualGroup == group)
        uses << QStringLiteral("平时作息");
    const auto dateText = [](const QDate &date) { return date.toString(QStringLiteral("yyyy-MM-dd")); };
    for (const CalendarEntry &entry : m_entries) {
        if (entry.kind != CalendarEntry::Kind::Timetable || entry.group != group)
            continue;
        QString line = CalendarEntry::kindName(entry.kind) + QLatin1Char(' ') + dateText(entry.first);
        if (entry.last != entry.first)
            line += QStringLiteral(" 至 ") + dateText(entry.last);
        if (!entry.note.isEmpty())
            line += QLatin1Char(' ') + entry.note;
        uses << line;
    }
    return uses;
}

} // namespace Korvale
