/*
 * Connects the calendar keeper to the shared server. It builds a cache in this PC's file and a
 * link-backed source over that cache, then hands the source to the keeper. The keeper reloads on
 * this calendar's notification and on each connection.
 */
#include "servercalendar.h"

#include "calendarkeeper.h"
#include "calendarstore.h"
#include "linkcalendar.h"
#include "store/serverlink.h"

namespace Korvale {

// m_source is built over *m_cache, which is valid because m_cache is declared first and so
// initialised first.
ServerCalendar::ServerCalendar(ServerLink &link, Database &local, CalendarKeeper &keeper, QObject *parent)
    : QObject(parent), m_keeper(keeper),
      m_cache(std::make_unique<CalendarStore>(local, CalendarStore::Tables::Cache)),
      m_source(std::make_unique<LinkCalendar>(link, *m_cache))
{
    m_keeper.setSource(m_source.get());
    connect(&link, &ServerLink::notified, this, &ServerCalendar::onNotified);
    connect(&link, &ServerLink::connected, this, [this] { m_keeper.reload(); });
}

ServerCalendar::~ServerCalendar()
{
    // The members are destroyed right after, so the keeper must not keep m_source.
    m_keeper.setSource(nullptr);
}

void ServerCalendar::onNotified(const QString &payload)
{
    if (payload == ServerCalendar::payload())
        m_keeper.reload();
}

} // namespace Korvale
