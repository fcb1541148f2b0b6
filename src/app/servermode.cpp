#include "servermode.h"

#include "calendar/calendarkeeper.h"
#include "calendar/servercalendar.h"
#include "engine/clock.h"
#include "groups/groupcopy.h"
#include "groups/groupsession.h"
#include "groups/groupwatch.h"
#include "groups/linkgroups.h"
#include "groups/plannedcopies.h"
#include "groups/sharedgroups.h"
#include "store/recorddelivery.h"
#include "store/recordentry.h"
#include "store/serverlink.h"

namespace Korvale {

ServerMode::ServerMode(const ServerConfig &config, const Local &local, BellRecord *record, QObject *parent)
    : QObject(parent), m_config(config), m_session(local.session), m_fileGroups(local.fileGroups),
      m_calendar(local.calendar), m_clock(local.clock), m_link(std::make_unique<ServerLink>(config)),
      m_linkGroups(std::make_unique<LinkGroups>(*m_link)),
      m_copy(std::make_unique<GroupCopy>(local.database)),
      m_sharedGroups(std::make_unique<SharedGroups>(*m_linkGroups, local.store, *m_copy))
{
    // A save whose answer never came is read again once the server is back; the record
    // says whether it reached the server.
    m_linkGroups->setSettledHandler([this](const QString &group, bool saved) {
        note(saved ? BellOutcome::UnknownSaveFound : BellOutcome::UnknownSaveMissing, group);
    });
    // A PC that cannot reach the server rings from its copy; the record and the speaker's
    // mark say so, no window opens.
    m_sharedGroups->setCopyUsedHandler(
        [this](const QString &group, const QString &why) { note(BellOutcome::LocalCopyOpened, group, why); });
    m_session.setBackend(*m_sharedGroups);
    m_watch = std::make_unique<GroupWatch>(m_session);
    connect(m_link.get(), &ServerLink::notified, m_watch.get(), &GroupWatch::onNotified);
    connect(m_watch.get(), &GroupWatch::kept, this, [this](const QString &group, const QString &reason) {
        note(BellOutcome::GroupChangedElsewhere, group, reason);
    });
    // A day whose timetable switches while the server is away rings from a copy too.
    m_plannedCopies = std::make_unique<PlannedCopies>(*m_linkGroups, *m_copy);
    connect(&m_calendar, &CalendarKeeper::calendarChanged, this, &ServerMode::planCopies);
    connect(&m_calendar, &CalendarKeeper::planChanged, this, &ServerMode::planCopies);
    connect(&m_session, &GroupSession::titleChanged, this, &ServerMode::planCopies);
    connect(m_link.get(), &ServerLink::notified, m_plannedCopies.get(), &PlannedCopies::onNotified);
    connect(m_link.get(), &ServerLink::connected, m_plannedCopies.get(), &PlannedCopies::refresh);
    // Changes made while this PC could not hear of them are looked for at every connection.
    connect(m_link.get(), &ServerLink::connected, m_watch.get(), &GroupWatch::catchUp);
    connect(m_watch.get(), &GroupWatch::caughtUp, this,
            [this](const QString &group) { note(BellOutcome::GroupCaughtUp, group); });
    // Every record is written here first, with this PC's place and a key of its own, and
    // taken to the server later: a bell never waits for the network.
    m_delivery = std::make_unique<RecordDelivery>(record, *m_link);
    // The calendar's copy in this file is followed at once, until the server answers.
    m_serverCalendar = std::make_unique<ServerCalendar>(*m_link, local.database, m_calendar);
}

ServerMode::~ServerMode()
{
    m_session.setBackend(m_fileGroups);
}

void ServerMode::planCopiesFromNowOn()
{
    m_planning = true;
    planCopies();
}

void ServerMode::planCopies()
{
    if (!m_planning)
        return;
    QStringList planned;
    const QDate today = m_clock.now().date();
    for (int day = 0; day <= PlannedCopies::Days; ++day) {
        const QString group = m_calendar.plan(today.addDays(day)).group;
        if (!group.isEmpty() && !planned.contains(group))
            planned << group;
    }
    m_plannedCopies->setPlan(planned, m_session.currentGroup());
}

void ServerMode::note(BellOutcome outcome, const QString &group, const QString &detail)
{
    RecordEntry entry = RecordEntry::event(m_clock.now(), outcome, group);
    entry.detail = detail;
    emit noted(entry);
}

} // namespace Korvale
