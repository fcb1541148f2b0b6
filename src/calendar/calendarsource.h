#pragma once

#include "schoolcalendar.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace Korvale {

// Where the school calendar is kept. Every answer comes through a completion on the
// window's thread: at once from this PC's file, later from a server. A failed answer
// carries a short Chinese message.
class CalendarSource
{
public:
    struct Loaded
    {
        // nullopt when nothing could be read.
        std::optional<SchoolCalendar> calendar;
        QString error;
        // The calendar is the copy last read, kept on this PC, since the source could not
        // be reached (error says why).
        bool cached = false;
    };

    using LoadDone = std::function<void(Loaded loaded)>;
    using Done = std::function<void(bool ok, const QString &error)>;

    CalendarSource() = default;
    virtual ~CalendarSource() = default;
    Q_DISABLE_COPY_MOVE(CalendarSource)

    virtual void load(LoadDone done) = 0;
    virtual void addEntry(const CalendarEntry &entry, Done done) = 0;
    // The confirmed lines of an import: all of them or none.
    virtual void addEntries(const QList<CalendarEntry> &entries, Done done) = 0;
    virtual void updateEntry(const CalendarEntry &entry, Done done) = 0;
    virtual void removeEntry(int id, Done done) = 0;
    virtual void setUsualGroup(const QString &group, Done done) = 0;
    // The copy last read, kept on this PC and read at once; nullopt where the source is
    // this PC's own file or nothing is kept.
    virtual std::optional<SchoolCalendar> cached() { return std::nullopt; }
};

} // namespace Korvale
