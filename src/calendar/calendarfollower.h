#pragma once

#include "groups/groupsession.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace Korvale {

class BellRecord;
class CalendarKeeper;
class Clock;
struct DayPlan;
struct RecordEntry;
enum class BellOutcome : int;

// Keeps the open group the one the school calendar names for today. A new plan opens its
// group as "打开" would, but never asks: the machine may be unattended. What stands in the
// way (unsaved changes, a group that is gone, a failing store) is noted for the bell record
// and said on the day's sign. Nothing is followed until the start-up has made its own
// choice; the next day's group is loaded ahead from the first announcement on.
class CalendarFollower final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarFollower)

public:
    using Opened = std::function<void(bool opened)>;
    // The record as it stands now (it is replaced by a restore); null while there is none.
    using RecordLookup = std::function<BellRecord *()>;

    CalendarFollower(CalendarKeeper &calendar, GroupSession &session, Clock &clock,
                     QObject *parent = nullptr);
    ~CalendarFollower() override;

    // Where a day's notes already written are looked for, so that a restart does not note
    // them twice.
    void setRecordLookup(RecordLookup record) { m_record = std::move(record); }

    // The start-up has chosen: from now on the plan is followed, beginning with today's
    // group; done learns whether that opened.
    void begin(Opened done = {});
    bool isFollowing() const { return m_following; }
    // After a save or a change of the open group: a switch refused for unsaved changes is
    // tried again once they are saved; a plan's group that is not open is said on the sign.
    void followAgain(bool saved);
    // A silent day is noted once, also across restarts on the same day.
    void noteSilentDay(const DayPlan &plan);
    // What the calendar did that the bell record keeps, oldest first.
    QStringList notes() const { return m_notes; }

signals:
    // An entry for the bell record.
    void noted(const Korvale::RecordEntry &entry);
    // The group that rings instead of the plan's, and why; an empty reason: the plan holds.
    void departureChanged(const QString &ringing, const QString &reason);
    // A switch is about to replace the grid: an edit under way must be finished first.
    void switching();

private:
    void onPlanChanged(const DayPlan &plan);
    void follow(const QString &group, Opened done);
    void onSwitched(const QString &group, GroupSession::SwitchOutcome outcome);
    void showDeparture(const QString &reason);
    void note(BellOutcome outcome, const QString &detail);

    CalendarKeeper &m_calendar;
    GroupSession &m_session;
    Clock &m_clock;
    RecordLookup m_record;
    QStringList m_notes;
    bool m_following = false;
    // Today's switch was refused for unsaved changes: a save lets it happen.
    bool m_switchWaitsForSave = false;
    QDate m_silenceNoted;
};

} // namespace Korvale
