#pragma once

#include "storedcalendar.h"

namespace Korvale {

// The calendar in this PC's own file, answered before each call returns.
class FileCalendar final : public StoredCalendar
{
public:
    explicit FileCalendar(CalendarStore &store)
        : StoredCalendar(StorePlace::inlineOn(store.database()), store.tables(), nullptr)
    {
    }
    ~FileCalendar() override = default;
    Q_DISABLE_COPY_MOVE(FileCalendar)
};

} // namespace Korvale
