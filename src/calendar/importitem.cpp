/*
 * Builds the rows of the import preview. It guesses an item's kind and checked state from words in
 * its summary, and converts an item to a calendar entry. It also marks each item against what the
 * calendar already holds, so entries already stored start unchecked.
 */
#include "importitem.h"

#include <QStringList>
#include <algorithm>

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
    // A summary with none of the marks keeps the default NoBells kind but starts unchecked.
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
    // The summary becomes the entry's note, which the day plan shows beside silence or the ringing
    // weekday.
    entry.note = summary;
    return entry;
}

void ImportItem::compareWith(const QList<CalendarEntry> &entries)
{
    if (!readable)
        return;
    // A file's working day names no weekday: the one stored for it is the operator's choice.
    if (kind == CalendarEntry::Kind::RingsAs && weekday < 0) {
        // Each stored entry's weekday is tried in turn, and the first that makes this item the
        // same as a stored entry is adopted, so a working day imported again is recognised as
        // stored.
        for (const CalendarEntry &held : entries) {
            CalendarEntry chosen = toEntry();
            chosen.weekday = held.weekday;
            if (held.sameAs(chosen)) {
                weekday = held.weekday;
                break;
            }
        }
    }
    const CalendarEntry entry = toEntry();
    stored = std::any_of(entries.begin(), entries.end(),
                         [&entry](const CalendarEntry &held) { return held.sameAs(entry); });
    // Ranges overlap when each starts on or before the other ends; 1–7 Oct and 7–9 Oct share 7
    // Oct.
    datesTaken = std::any_of(entries.begin(), entries.end(), [this](const CalendarEntry &held) {
        return held.first <= last && first <= held.last;
    });
    if (stored)
        checked = false;
}

} // namespace Korvale
