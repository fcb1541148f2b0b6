/*
 * Opens the group the keeper's day plan names, once begin has been called. Each plan change goes
 * through follow, which asks the session to switch and turns the outcome into a record note and a
 * departureChanged signal. m_following gates plan changes until begin. m_switchWaitsForSave
 * remembers a switch refused for unsaved changes, so that followAgain can retry it after a save.
 * Tomorrow's group is handed to the session for loading ahead whenever the keeper announces it.
 */
#include "calendarfollower.h"

#include "calendarkeeper.h"
#include "dayplan.h"
#include "engine/clock.h"
#include "groups/groupsession.h"
#include "store/bellrecord.h"
#include "store/recordentry.h"

#include <QPointer>

namespace Korvale {

CalendarFollower::CalendarFollower(CalendarKeeper &calendar, GroupSession &session, Clock &clock,
                                   QObject *parent)
    : QObject(parent), m_calendar(calendar), m_session(session), m_clock(clock)
{
    connect(&m_calendar, &CalendarKeeper::planChanged, this, &CalendarFollower::onPlanChanged);
    // The next day's group is loaded ahead; a group open already needs nothing.
    connect(&m_calendar, &CalendarKeeper::tomorrowPlanned, this, [this](const DayPlan &tomorrow) {
        m_session.loadAhead(tomorrow.group != m_session.currentGroup() ? tomorrow.group : QString());
    });
}

CalendarFollower::~CalendarFollower() = default;

void CalendarFollower::begin(Opened done)
{
    // Set before today's switch is asked for, so a plan change arriving while that switch runs is
    // followed too.
    m_following = true;
    follow(m_calendar.todayPlan().group, std::move(done));
}

void CalendarFollower::onPlanChanged(const DayPlan &plan)
{
    if (!m_following)
        return;
    noteSilentDay(plan);
    follow(plan.group, {});
}

void CalendarFollower::noteSilentDay(const DayPlan &plan)
{
    // m_silenceNoted keeps this to one note per date within a run; the record lookup below covers
    // a restart on the same day.
    if (!plan.silent || m_silenceNoted == plan.date)
        return;
    m_silenceNoted = plan.date;
    // Started again on the same silent day: the record has the day's note already.
    BellRecord *record = m_record ? m_record() : nullptr;
    // With no lookup, no record, or no entries for the date, nothing is found and the note is
    // written.
    if (const auto today = record ? record->entries(plan.date) : std::nullopt) {
        for (const RecordEntry &entry : *today) {
            if (entry.outcome == BellOutcome::CalendarSilenced)
                return;
        }
    }
    note(BellOutcome::CalendarSilenced, plan.silenceNote);
}

void CalendarFollower::follow(const QString &group, Opened done)
{
    // Each new follow clears the wait; only an Unsaved outcome sets it again.
    m_switchWaitsForSave = false;
    // No group planned: the sign is cleared and done hears false, with no switch asked for.
    if (group.isEmpty()) {
        showDeparture({});
        if (done)
            done(false);
        return;
    }
    emit switching();
    // The answer may come later (a server): a follower gone meanwhile hears nothing.
    m_session.switchTo(group, [self = QPointer(this), group, done](GroupSession::SwitchOutcome outcome) {
        if (!self)
            return;
        self->onSwitched(group, outcome);
        if (done)
            done(outcome == GroupSession::SwitchOutcome::Opened);
    });
}

void CalendarFollower::onSwitched(const QString &group, GroupSession::SwitchOutcome outcome)
{
    // Prefix for the notes that name the group the plan asked for; the reason or the session's
    // error follows it.
    const QString asked = QStringLiteral("要求打开“%1”，").arg(group);
    switch (outcome) {
    case GroupSession::SwitchOutcome::Opened:
        note(BellOutcome::CalendarGroupOpened, {});
        showDeparture({});
        break;
    // Nothing to note: the plan already holds.
    case GroupSession::SwitchOutcome::AlreadyOpen:
        showDeparture({});
        break;
    case GroupSession::SwitchOutcome::Unsaved:
        note(BellOutcome::CalendarGroupNotOpened,
             asked + QStringLiteral("当前铃声有未保存的修改，仍按当前铃声响铃"));
        // followAgain retries this switch once a save leaves no changes.
        m_switchWaitsForSave = true;
        showDeparture(QStringLiteral("当前铃声有未保存的修改"));
        break;
    case GroupSession::SwitchOutcome::Missing:
        note(BellOutcome::CalendarGroupNotOpened, asked + QStringLiteral("该铃声组已不存在"));
        showDeparture(QStringLiteral("该铃声组已不存在"));
        break;
    case GroupSession::SwitchOutcome::Failed:
        note(BellOutcome::CalendarGroupNotOpened, asked + m_session.errorString());
        showDeparture(m_session.errorString());
        break;
    }
}

void CalendarFollower::showDeparture(const QString &reason)
{
    emit departureChanged(m_session.currentGroup(), reason);
}

void CalendarFollower::followAgain(bool saved)
{
    const QString planned = m_calendar.todayPlan().group;
    if (!m_following || planned.isEmpty())
        return;
    if (m_session.currentGroup() == planned) {
        m_switchWaitsForSave = false;
        showDeparture({});
        return;
    }
    // Example: the plan names A, B is open, and the switch to A was refused; after a save, when
    // hasChanges answers false, A is followed again. An unknown answer or changes left keep the
    // sign as it was.
    if (m_switchWaitsForSave) {
        const std::optional<bool> changed = m_session.hasChanges();
        if (saved && changed && !*changed) {
            follow(planned, {});
            return;
        }
        if (!changed || *changed) {
            showDeparture(QStringLiteral("当前铃声有未保存的修改"));
            return;
        }
        // The operator opened another group: that choice stands until the plan changes.
        m_switchWaitsForSave = false;
    }
    // Another group became the open one: the plan's was deleted, or opened over by hand.
    m_session.listGroups([self = QPointer(this), planned](const std::optional<QStringList> &names) {
        // The check is made again when the list arrives, because the plan or the open group may
        // have changed in the meantime.
        if (!self || self->m_calendar.todayPlan().group != planned ||
            self->m_session.currentGroup() == planned)
            return;
        // A list that could not be read counts as 已打开其他铃声组, not as a missing group.
        self->showDeparture(names && !names->contains(planned) ? QStringLiteral("该铃声组已不存在")
                                                               : QStringLiteral("已打开其他铃声组"));
    });
}

void CalendarFollower::note(BellOutcome outcome, const QString &detail)
{
    // The note carries the group open at the moment it is written; for Unsaved that is the group
    // still ringing.
    RecordEntry entry = RecordEntry::event(m_clock.now(), outcome, m_session.currentGroup());
    entry.detail = detail;
    // m_notes keeps only the description text, while noted hands on the whole entry.
    m_notes << entry.describe();
    emit noted(entry);
}

} // namespace Korvale
