/*
 * Runs each calendar command as a job on the server link, building a CalendarStore over the
 * server's database inside the job, and reports the outcome through the callback. Loading copies
 * each calendar read into the local cache. It falls back to that cache when the server gives an
 * error or no calendar.
 */
#include "linkcalendar.h"

#include "calendarstore.h"
#include "store/database.h"
#include "store/serverlink.h"

namespace Korvale {

LinkCalendar::LinkCalendar(ServerLink &link, CalendarStore &cache) : m_link(link), m_cache(cache) {}

LinkCalendar::~LinkCalendar() = default;

std::optional<SchoolCalendar> LinkCalendar::cached()
{
    return m_cache.load();
}

void LinkCalendar::load(LoadDone done)
{
    m_link.run(
        [](Database &database) {
            // A failed load on the server becomes an invalid QVariant, which the answer treats as
            // failure.
            const std::optional<SchoolCalendar> calendar = CalendarStore(database).load();
            return calendar ? QVariant::fromValue(*calendar) : QVariant();
        },
        &m_context,
        [this, done](const QVariant &result, const QString &error) {
            Loaded loaded;
            if (error.isEmpty() && result.isValid()) {
                loaded.calendar = result.value<SchoolCalendar>();
                // A cache that cannot be written costs only the plan of a later outage.
                m_cache.replaceAll(*loaded.calendar);
            } else {
                // An empty error with no result is still reported as unreachable; loaded.calendar
                // stays nullopt if the cache cannot be read either.
                loaded.error = error.isEmpty() ? ServerLink::unreachableMessage() : error;
                loaded.cached = true;
                loaded.calendar = m_cache.load();
            }
            done(std::move(loaded));
        });
}

void LinkCalendar::change(std::function<bool(CalendarStore &)> work, Done done)
{
    m_link.run(
        [work = std::move(work)](Database &database) {
            CalendarStore store(database);
            return QVariant(work(store));
        },
        &m_context,
        [done](const QVariant &result, const QString &error) {
            // A false from the store with no link error is reported with the unreachable message,
            // since only the bool comes back from the job.
            const bool ok = error.isEmpty() && result.toBool();
            done(ok, ok ? QString() : (error.isEmpty() ? ServerLink::unreachableMessage() : error));
        });
}

void LinkCalendar::addEntry(const CalendarEntry &entry, Done done)
{
    change(
        [entry](CalendarStore &store) {
            // The copy receives the new key inside the job; that key is not returned.
            CalendarEntry stored = entry;
            return store.addEntry(stored);
        },
        std::move(done));
}

void LinkCalendar::addEntries(const QList<CalendarEntry> &entries, Done done)
{
    change([entries](CalendarStore &store) { return store.addEntries(entries); }, std::move(done));
}

void LinkCalendar::updateEntry(const CalendarEntry &entry, Done done)
{
    change([entry](CalendarStore &store) { return store.updateEntry(entry); }, std::move(done));
}

void LinkCalendar::removeEntry(int id, Done done)
{
    change([id](CalendarStore &store) { return store.removeEntry(id); }, std::move(done));
}

void LinkCalendar::setUsualGroup(const QString &group, Done done)
{
    change([group](CalendarStore &store) { return store.setUsualGroup(group); }, std::move(done));
}

} // namespace Korvale
