/*
 * Gathers this PC's groups, each with its rows, and its calendar from the local file, then writes
 * them to a server in one transaction, but only while the server holds no group. read() fills a
 * copy and copyTo() sends it. The check for groups runs only after lockSchema() succeeds, so a
 * second PC copying at the same moment sees the first one's groups and gets nothing.
 */
#include "servercopy.h"

#include "calendar/calendarstore.h"
#include "database.h"
#include "groupstore.h"

namespace Korvale {

std::optional<ServerCopy> ServerCopy::read(Database &local, QString &error)
{
    GroupStore groups(local);
    const std::optional<QStringList> names = groups.listGroups();
    if (!names) {
        error = groups.errorString();
        return std::nullopt;
    }
    ServerCopy copy;
    // A single group whose rows cannot be read fails the whole read, so a copy never holds only
    // some of the groups.
    for (const QString &name : *names) {
        std::optional<std::vector<RowRecord>> rows = groups.groupRows(name);
        if (!rows) {
            error = groups.errorString();
            return std::nullopt;
        }
        copy.m_groups.push_back({name, std::move(*rows)});
    }
    CalendarStore calendar(local);
    std::optional<SchoolCalendar> own = calendar.load();
    if (!own) {
        error = calendar.errorString();
        return std::nullopt;
    }
    copy.m_calendar = std::move(*own);
    return copy;
}

std::optional<bool> ServerCopy::serverHasGroups(Database &server)
{
    const std::optional<QStringList> names = GroupStore(server).listGroups();
    if (!names)
        return std::nullopt;
    return !names->isEmpty();
}

ServerCopy::Outcome ServerCopy::copyTo(Database &server) const
{
    bool hasGroups = false;
    const bool copied = server.inTransaction([&] {
        if (!server.lockSchema())
            return false;
        const std::optional<bool> present = serverHasGroups(server);
        if (!present)
            return false;
        // Returning false rolls the transaction back. hasGroups tells this case apart from a real
        // failure once the transaction has ended.
        if (*present) {
            hasGroups = true;
            return false;
        }
        if (!GroupStore(server).saveGroups(m_groups))
            return false;
        CalendarStore calendar(server);
        const std::optional<SchoolCalendar> stored = calendar.load();
        if (!stored)
            return false;
        // A calendar kept on the server already is the school's: it is not doubled.
        if (!stored->isEmpty())
            return true;
        return calendar.addEntries(m_calendar.entries()) && calendar.setUsualGroup(m_calendar.usualGroup());
    });
    // Finding groups is no store failure, so the Database's error is cleared and the outcome alone
    // tells the caller.
    if (hasGroups) {
        server.clearError();
        return Outcome::ServerHasGroups;
    }
    return copied ? Outcome::Copied : Outcome::Failed;
}

} // namespace Korvale
