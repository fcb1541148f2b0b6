#pragma once

#include "calendarentry.h"

#include <QDate>
#include <QList>
#include <QString>

namespace Korvale {

// One occurrence of an event read from an .ics file, as the import preview lists it.
struct ImportItem
{
    QString summary;
    QDate first;
    QDate last;
    // An event that could not be read is listed with the reason and never stored.
    bool readable = true;
    QString problem;
    // The kind the summary suggests and whether the item starts checked. A working day
    // (补班) starts checked with no weekday: the file does not say which one it replaces.
    CalendarEntry::Kind kind = CalendarEntry::Kind::NoBells;
    bool checked = false;
    int weekday = -1;
    // What the calendar already holds: this very entry (it starts unchecked), or another
    // entry on some of its dates.
    bool stored = false;
    bool datesTaken = false;

    static ImportItem fromSummary(const QString &summary, const QDate &first, const QDate &last);
    static ImportItem unreadable(const QString &summary, const QString &problem);
    // A checked, readable item with what storing it needs (a weekday for a working day).
    bool isComplete() const;
    CalendarEntry toEntry() const;
    // Marks the item against the entries the calendar holds.
    void compareWith(const QList<CalendarEntry> &entries);
    bool operator==(const ImportItem &) const = default;
};

} // namespace Korvale
