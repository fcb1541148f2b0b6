#pragma once

#include "calendar/schoolcalendar.h"
#include "exchange/exchangegroup.h"

#include <QString>
#include <optional>
#include <vector>

namespace Korvale {

class Database;

// What a PC offers a server that holds no groups yet: its own groups with all their rows,
// and its own calendar.
class ServerCopy final
{
public:
    enum class Outcome { Copied, ServerHasGroups, Failed };

    // Reads this PC's file; nullopt (and error) when it fails.
    static std::optional<ServerCopy> read(Database &local, QString &error);
    // For a job on the server: whether it holds any group; nullopt when it fails.
    static std::optional<bool> serverHasGroups(Database &server);

    // For a job on the server, in one transaction: the groups, and the calendar unless the
    // server has one already. A server that holds a group by then gets nothing; two PCs
    // copying at once take turns.
    Outcome copyTo(Database &server) const;

    const std::vector<ExchangeGroup> &groups() const { return m_groups; }

private:
    std::vector<ExchangeGroup> m_groups;
    SchoolCalendar m_calendar;
};

} // namespace Korvale
