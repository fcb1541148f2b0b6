/*
 * Runs every calendar read and command as store work on one place through StoreWork::run, with
 * m_context receiving each answer. load keeps each successful read in the cache, then lets
 * LocalCopy::answer choose between that read and the cached copy. Every write goes through change,
 * which turns a failed answer or a false result into an error message.
 */
#include "storedcalendar.h"

#include "store/database.h"
#include "store/localcopy.h"
#include "store/serverlink.h"

namespace Korvale {

StoredCalendar::StoredCalendar(const StorePlace &place, CalendarStore::Tables tables, CalendarStore *cache)
    : m_place(place), m_tables(tables), m_cache(cache)
{
}

StoredCalendar::~StoredCalendar() = default;

std::optional<SchoolCalendar> StoredCalendar::cached()
{
    // Without a cache there is never a cached copy.
    if (!m_cache)
        return std::nullopt;
    return m_cache->load();
}

QString StoredCalendar::failure(const QString &error) const
{
    // An empty error from this PC's file stays empty; only the server's gets the general message.
    if (error.isEmpty() && m_place.kind() == StorePlace::Kind::Server)
        return ServerLink::unreachableMessage();
    return error;
}

void StoredCalendar::load(LoadDone done)
{
    StoreWork::run(
        m_place, &m_context,
        [tables = m_tables](Database &database) { return CalendarStore(database, tables).load(); },
        [this, done = std::move(done)](StoreAnswer<SchoolCalendar> answer) {
            std::optional<SchoolCalendar> read;
            QString error;
            if (answer.ok())
                read = std::move(answer.value);
            else
                error = failure(answer.error);
            Loaded loaded;
            // With no cache, the read and error pass through and loaded.cached keeps its default.
            if (!m_cache) {
                loaded.calendar = std::move(read);
                loaded.error = error;
                return done(std::move(loaded));
            }
            // A cache that cannot be written costs only the plan of a later outage.
            if (read)
                m_cache->replaceAll(*read);
            // The cache loader is handed over as a function, with answer.away, so LocalCopy
            // decides when the copy is used; fromCopy reports that it was.
            LocalCopy::Answer<SchoolCalendar> kept =
                LocalCopy::answer(std::move(read), error, answer.away, [this] { return m_cache->load(); });
            loaded.calendar = std::move(kept.value);
            loaded.error = kept.error;
            loaded.cached = kept.fromCopy;
            done(std::move(loaded));
        });
}

void StoredCalendar::change(std::function<bool(CalendarStore &)> work, Done done)
{
    StoreWork::run(
        m_place, &m_context,
        [tables = m_tables, work = std::move(work)](Database &database) {
            CalendarStore store(database, tables);
            return std::optional<bool>(work(store));
        },
        [this, done = std::move(done)](const StoreAnswer<bool> &answer) {
            // answer.value is read only after ok() succeeds, so a failed answer never dereferences
            // an empty value.
            const bool ok = answer.ok() && *answer.value;
            done(ok, ok ? QString() : failure(answer.error));
        });
}

void StoredCalendar::addEntry(const CalendarEntry &entry, Done done)
{
    change(
        [entry](CalendarStore &store) {
            // store.addEntry takes a mutable entry, so it gets a copy; anything it writes there is
            // not passed back.
            CalendarEntry stored = entry;
            return store.addEntry(stored);
        },
        std::move(done));
}

void StoredCalendar::addEntries(const QList<CalendarEntry> &entries, Done done)
{
    change([entries](CalendarStore &store) { return store.addEntries(entries); }, std::move(done));
}

void StoredCalendar::updateEntry(const CalendarEntry &entry, Done done)
{
    change([entry](CalendarStore &store) { return store.updateEntry(entry); }, std::move(done));
}

void StoredCalendar::removeEntry(int id, Done done)
{
    change([id](CalendarStore &store) { return store.removeEntry(id); }, std::move(done));
}

void StoredCalendar::setUsualGroup(const QString &group, Done done)
{
    change([group](CalendarStore &store) { return store.setUsualGroup(group); }, std::move(done));
}

} // namespace Korvale
