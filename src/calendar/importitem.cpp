#include "importitem.h"

#include <QStringList>

namespace Korvale {

namespace {

bool containsAny(const QString &text, const QStringList &marks)
{
    for (const QString &mark : marks) {
        if (text.contains(mark))
            return true;
    }
    return false;
}

} // namespace

ImportItem ImportItem::fromSummary(const QString &summary, const QDate &first, const QDate &last)
{
    ImportItem item;
    item.summary = summary;
    item.first = first;
    item.last = last;
    // Working-day marks first: "春节调休上班" carries 休 too.
    if (containsAny(summary, {QStringLiteral("补班"), QStringLiteral("上班")})) {
        item.kind = CalendarEntry::Kind::RingsAs;
        item.checked = true;
    } else if (containsAny(summary, {QStringLiteral("休"), QStringLiteral("放假"), QStringLiteral("假期")})) {
        item.kind = CalendarEntry::Kind::NoBells;
        item.checked = true;
    }
    return item;
}

ImportItem ImportItem::unreadable(const QString &summary, const QString &problem)
{
    ImportItem item;
    item.summary = summary;
    item.readable = false;
    item.problem = problem;
    return item;
}

bool ImportItem::isComplete() const
{
    return readable && toEntry().isValid();
}

CalendarEntry ImportItem::toEntry() const
{
    CalendarEntry entry;
    entry.kind = kind;
    entry.first = first;
    entry.last = last;
    entry.weekday = weekday;
    entry.note = summary;
    return entry;
}

} // namespace Korvale
