#pragma once

#include "calendarsource.h"

#include <QObject>

namespace Korvale {

class CalendarStore;
class ServerLink;

// The calendar on the shared server, each command a job of the link's worker thread, each
// answer later on the window's thread. Every calendar read from the server is kept in
// this PC's cache; when the server cannot be reached, loading answers with that copy.
// No answer arrives once this object is gone.
class LinkCalendar final : public CalendarSource
{
public:
    // cache: the cache tables of this PC's file.
    LinkCalendar(ServerLink &link, CalendarStore &cache);
    ~LinkCalendar() override;
    Q_DISABLE_COPY_MOVE(LinkCalendar)

    void load(LoadDone done) override;
    void addEntry(const CalendarEntry &entry, Done done) override;
    void addEntries(const QList<CalendarEntry> &entries, Done done) override;
    void updateEntry(const CalendarEntry &entry, Done done) override;
    void removeEntry(int id, Done done) override;
    void setUsualGroup(const QString &group, Done done) override;
    std::optional<SchoolCalendar> cached() override;

private:
    void change(std::function<bool(CalendarStore &)> work, Done done);

    ServerLink &m_link;
    CalendarStore &m_cache;
    // The context of every answer.
    QObject m_context;
};

} // namespace Korvale

Q_DECLARE_METATYPE(Korvale::SchoolCalendar)
