/*
 * Builds the default plan of a date and turns any plan into the single line shown to the operator,
 * mentioning silence, the ringing weekday or the timetable group as the plan requires.
 */
#include "dayplan.h"

#include "calendarentry.h"

namespace Korvale {

DayPlan DayPlan::ordinary(const QDate &date)
{
    DayPlan plan;
    plan.date = date;
    // QDate numbers Monday 1 to Sunday 7, so the remainder maps Sunday to column 0 and Saturday
    // stays 6.
    plan.weekday = date.dayOfWeek() % 7;
    return plan;
}

QString DayPlan::describe(const QString &dayWord) const
{
    const QString head = dayWord + QStringLiteral("：");
    const auto withNote = [](const QString &text, const QString &note) {
        return note.isEmpty() ? text : text + QStringLiteral("（") + note + QStringLiteral("）");
    };
    if (silent)
        return head + withNote(QStringLiteral("放假，不响铃"), silenceNote);
    const QString ringsAs = withNote(
        QStringLiteral("按") + CalendarEntry::weekdayName(weekday) + QStringLiteral("响铃"), ringsAsNote);
    const QString timetable = QStringLiteral("作息时间 ") + group;
    if (group.isEmpty())
        return head + ringsAs;
    // The weekday is worth saying only when it is not the date's own.
    if (!isMakeUpDay())
        return head + timetable;
    return head + ringsAs + QStringLiteral("，") + timetable;
}

} // namespace Korvale
