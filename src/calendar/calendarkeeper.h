#pragma once

#include "calendarsource.h"
#include "dayplan.h"
#include "schoolcalendar.h"

#include <QObject>
#include <memory>

namespace Korvale {

class CalendarStore;
class Clock;
class ClockTimer;

// Keeps the school calendar in memory, in step with the store and with the date: every
// change goes through here and is stored first, and today's plan is computed again at
// each change and just after midnight, so the engine never reads the store to ring.
// The calendar comes from a source that answers at once (this PC's file) or later (the
// shared server); each command's completion is called when the answer is in memory.
class CalendarKeeper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarKeeper)

public:
    using Done = CalendarSource::Done;

    // After midnight, so the new day's date is read; a timer never fires early.
    static constexpr int MidnightDelayMs = 2;
    // How long before midnight the next day's plan is announced: its group is loaded
    // meanwhile, and a load through the server may take the link's whole deadline.
    static constexpr int AheadMs = 5 * 60 * 1000;

    // The calendar of this PC's file.
    CalendarKeeper(CalendarStore &store, Clock &clock, QObject *parent = nullptr);
    ~CalendarKeeper() override;

    // From now on the calendar comes from source (null: this PC's file again), which must
    // outlive its use here. The copy it keeps on this PC, if any, is followed at once
    // until the first answer.
    void setSource(CalendarSource *source);

    // Reads the source; when it fails the calendar stays as it was (empty at start-up, so
    // every date rings as the grid stands) and errorString() says why. A source that
    // answers with its kept copy counts as read, and isCached() says so.
    void reload(Done done = {});
    // The calendar in memory is the copy kept on this PC: the server could not be reached.
    bool isCached() const { return m_cached; }

    const SchoolCalendar &calendar() const { return m_calendar; }
    DayPlan plan(const QDate &date) const;
    DayPlan todayPlan() const { return m_today; }
    // The grid column that rings on a date (0 Sunday .. 6 Saturday), -1 on a silent day.
    int dayColumn(const QDate &date) const;

    // Each is stored, then the calendar is read again; done learns the outcome.
    void addEntry(const CalendarEntry &entry, Done done = {});
    void updateEntry(const CalendarEntry &entry, Done done = {});
    void removeEntry(int id, Done done = {});
    // The confirmed lines of an import, in one transaction.
    void importEntries(const QList<CalendarEntry> &entries, Done done = {});
    void setUsualGroup(const QString &group, Done done = {});

    QString errorString() const { return m_error; }

    // The bells are about to check the first second of a date: a new day's plan takes
    // effect now, before its first bell, whenever the midnight timer fires.
    void beginDay(const QDate &date);

signals:
    // Entries or the usual group changed.
    void calendarChanged();
    // Today's plan is a new one: a new day began, or a change touched today.
    void planChanged(const Korvale::DayPlan &today);
    void cachedChanged(bool cached);
    // The next day's plan, announced from AheadMs before midnight and again at each change
    // of the calendar until then.
    void tomorrowPlanned(const Korvale::DayPlan &tomorrow);

private:
    // After a change was stored (or refused): the memory follows what the store holds.
    Done afterChange(Done done);
    void take(const SchoolCalendar &calendar, bool cached);
    void refreshToday(bool newDay);
    void armMidnight();
    void onMidnight();
    void announceTomorrow();

    std::unique_ptr<CalendarSource> m_file;
    CalendarSource *m_source = nullptr;
    Clock &m_clock;
    std::unique_ptr<ClockTimer> m_midnight;
    std::unique_ptr<ClockTimer> m_ahead;
    SchoolCalendar m_calendar;
    DayPlan m_today;
    QString m_error;
    bool m_cached = false;
};

} // namespace Korvale
