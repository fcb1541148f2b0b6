#pragma once

#include "store/serverconfig.h"

#include <QObject>
#include <QString>
#include <memory>

namespace Korvale {

class BellRecord;
class CalendarKeeper;
class Clock;
class Database;
class GroupBackend;
class GroupCopy;
class GroupSession;
class GroupStore;
class GroupWatch;
class LinkGroups;
class PlannedCopies;
class RecordDelivery;
class ServerCalendar;
class ServerLink;
class SharedGroups;
struct RecordEntry;
enum class BellOutcome : int;

// This PC with the shared server, made only when its fuwuqi row chooses it: the link and
// everything that goes through it. The groups come from the server while this PC keeps
// its scratch group and copies of the groups it may have to ring without the server; other
// PCs' changes are followed; the calendar comes from the server with its cache in this
// file; the bell record is delivered there. What the server did that the operator must
// know is noted for the bell record, never asked. Gone, the session and the calendar are
// back on this PC's file.
class ServerMode final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerMode)

public:
    // What stays on this PC, all of which must outlive the server mode.
    struct Local
    {
        Database &database;
        GroupStore &store;
        // The session's groups without the server, given back at the end.
        GroupBackend &fileGroups;
        GroupSession &session;
        CalendarKeeper &calendar;
        Clock &clock;
    };

    // record may be null while the file cannot be used; delivery() follows its changes.
    ServerMode(const ServerConfig &config, const Local &local, BellRecord *record, QObject *parent = nullptr);
    ~ServerMode() override;

    const ServerConfig &config() const { return m_config; }
    ServerLink &link() { return *m_link; }
    SharedGroups &groups() { return *m_sharedGroups; }
    GroupWatch &watch() { return *m_watch; }
    RecordDelivery &delivery() { return *m_delivery; }

    // The start-up has chosen its group: from now on the groups the calendar names from
    // today on have copies on this PC. Before, the copy it may ring from is not yet open.
    void planCopiesFromNowOn();
    // An entry for the bell record about the server's groups.
    void note(BellOutcome outcome, const QString &group, const QString &detail = {});

signals:
    void noted(const Korvale::RecordEntry &entry);

private:
    void planCopies();

    ServerConfig m_config;
    GroupSession &m_session;
    GroupBackend &m_fileGroups;
    CalendarKeeper &m_calendar;
    Clock &m_clock;
    // Declaration order is teardown order, reversed: the link goes last.
    std::unique_ptr<ServerLink> m_link;
    std::unique_ptr<LinkGroups> m_linkGroups;
    std::unique_ptr<GroupCopy> m_copy;
    std::unique_ptr<SharedGroups> m_sharedGroups;
    std::unique_ptr<PlannedCopies> m_plannedCopies;
    std::unique_ptr<GroupWatch> m_watch;
    std::unique_ptr<RecordDelivery> m_delivery;
    std::unique_ptr<ServerCalendar> m_serverCalendar;
    bool m_planning = false;
};

} // namespace Korvale
