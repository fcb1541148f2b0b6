#pragma once

#include "calendarsource.h"
#include "calendarstore.h"
#include "store/storework.h"

#include <QObject>
#include <functional>

namespace Korvale {

// The school calendar wherever it is kept, every command written once as a piece of store
// work on one place: this PC's file (answered before the call returns, so the calendar
// works exactly as with direct store calls) or the shared server (answered later on the
// window's thread). With a cache, every calendar read is kept in it, and a read that cannot
// reach the store answers with that copy. No answer arrives once this object is gone.
class StoredCalendar : public CalendarSource
{
public:
    // tables: which of the store's calendars; cache: the cache tables of this PC's file, or
    // null for none.
    StoredCalendar(const StorePlace &place, CalendarStore::Tables tables, CalendarStore *cache);
    ~StoredCalendar() override;
    Q_DISABLE_COPY_MOVE(StoredCalendar)

    void load(LoadDone done) override;
    void addEntry(const CalendarEntry &entry, Done done) override;
    void addEntries(const QList<CalendarEntry> &entries, Done done) override;
    void updateEntry(const CalendarEntry &entry, Done done) override;
    void removeEntry(int id, Done done) override;
    void setUsualGroup(const QString &group, Done done) override;
    std::optional<SchoolCalendar> cached() override;

private:
    void change(std::function<bool(CalendarStore &)> work, Done done);
    // The store's message; on the server, a general one when it gave none.
    QString failure(const QString &error) const;

    StorePlace m_place;
    CalendarStore::Tables m_tables;
    CalendarStore *m_cache = nullptr;
    // The receiver of every answer.
    QObject m_context;
};

} // namespace Korvale
