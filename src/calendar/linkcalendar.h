#pragma once

#include "storedcalendar.h"

namespace Korvale {

// The calendar on the shared server, each command a job of the link's worker thread, each
// answer later on the window's thread. Every calendar read from the server is kept in this
// PC's cache; when the server cannot be reached, loading answers with that copy.
class LinkCalendar final : public StoredCalendar
{
public:
    // cache: the cache tables of this PC's file.
    LinkCalendar(ServerLink &link, CalendarStore &cache)
        : StoredCalendar(StorePlace::server(link), CalendarStore::Tables::Own, &cache)
    {
    }
    ~LinkCalendar() override = default;
    Q_DISABLE_COPY_MOVE(LinkCalendar)
};

} // namespace Korvale
