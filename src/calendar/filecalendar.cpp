/*
 * Answers each calendar command by calling the file's CalendarStore directly and invoking the
 * callback before returning, with the store's error text passed only when the call fails.
 */
#include "filecalendar.h"

#include "calendarstore.h"

namespace Korvale {

void FileCalendar::answer(bool ok, const Done &done) const
{
    done(ok, ok ? QString() : m_store.errorString());
}

void FileCalendar::load(LoadDone done)
{
    Loaded loaded;
    loaded.calendar = m_store.load();
    if (!loaded.calendar)
        loaded.error = m_store.errorString();
    done(std::move(loaded));
}

void FileCalendar::addEntry(const CalendarEntry &entry, Done done)
{
    // addEntry writes the new key into its argument, so a local copy takes it; that key is not
    // handed on to done.
    CalendarEntry stored = entry;
    answer(m_store.addEntry(stored), done);
}

void FileCalendar::addEntries(const QList<CalendarEntry> &entries, Done done)
{
    answer(m_store.addEntries(entries), done);
}

void FileCalendar::updateEntry(const CalendarEntry &entry, Done done)
{
    answer(m_store.updateEntry(entry), done);
}

void FileCalendar::removeEntry(int id, Done done)
{
    answer(m_store.removeEntry(id), done);
}

void FileCalendar::setUsualGroup(const QString &group, Done done)
{
    answer(m_store.setUsualGroup(group), done);
}

} // namespace Korvale
