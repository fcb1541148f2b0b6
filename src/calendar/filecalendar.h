#pragma once

#include "calendarsource.h"

namespace Korvale {

class CalendarStore;

// The calendar in this PC's own file. Every completion is called before the call returns,
// so the calendar works exactly as with direct store calls.
class FileCalendar final : public CalendarSource
{
public:
    explicit FileCalendar(CalendarStore &store) : m_store(store) {}
    ~FileCalendar() override = default;
    Q_DISABLE_COPY_MOVE(FileCalendar)

    void load(LoadDone done) override;
    void addEntry(const CalendarEntry &entry, Done done) override;
    void addEntries(const QList<CalendarEntry> &entries, Done done) override;
    void updateEntry(const CalendarEntry &entry, Done done) override;
    void removeEntry(int id, Done done) override;
    void setUsualGroup(const QString &group, Done done) override;

private:
    void answer(bool ok, const Done &done) const;

    CalendarStore &m_store;
};

} // namespace Korvale
