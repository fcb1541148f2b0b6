/*
 * Keeps a copy in memory of the current source's calendar and of today's plan, and drives two
 * clock timers. One timer fires just after midnight and moves today's plan to the new date; the
 * other fires AheadMs before midnight and announces tomorrow's plan. Each change command goes to
 * the source, and afterChange reads the whole calendar again before calling the caller's done.
 * take is the only place the calendar is replaced; it signals the change, refreshes today's plan
 * and announces tomorrow's again.
 */
#include "calendarkeeper.h"

#include "calendarstore.h"
#include "engine/clock.h"
#include "filecalendar.h"

#include <QTimeZone>
#include <algorithm>
#include <utility>

namespace Korvale {

CalendarKeeper::CalendarKeeper(CalendarStore &store, Clock &clock, QObject *parent)
    : QObject(parent), m_file(std::make_unique<FileCalendar>(store)), m_source(m_file.get()), m_clock(clock),
      m_midnight(clock.createTimer()), m_ahead(clock.createTimer())
{
    connect(m_midnight.get(), &ClockTimer::timeout, this, &CalendarKeeper::onMidnight);
    connect(m_ahead.get(), &ClockTimer::timeout, this, &CalendarKeeper::announceTomorrow);
    // The calendar is still empty here, so today's plan starts as the ordinary one; no planChanged
    // is emitted for it.
    m_today = DayPlan::ordinary(m_clock.now().date());
    armMidnight();
}

CalendarKeeper::~CalendarKeeper() = default;

DayPlan CalendarKeeper::plan(const QDate &date) const
{
    // Today's date is answered from m_today, which changes only through refreshToday, so the plan
    // reported for today is the plan in force.
    return date == m_today.date ? m_today : m_calendar.plan(date);
}

int CalendarKeeper::dayColumn(const QDate &date) const
{
    const DayPlan day = plan(date);
    return day.silent ? -1 : day.weekday;
}

void CalendarKeeper::setSource(CalendarSource *source)
{
    // A null source falls back to the file source this object owns.
    m_source = source ? source : m_file.get();
    if (const std::optional<SchoolCalendar> kept = m_source->cached())
        take(*kept, true);
}

void CalendarKeeper::take(const SchoolCalendar &calendar, bool cached)
{
    m_calendar = calendar;
    // std::exchange hands back the old flag, so cachedChanged fires only when the flag really
    // flips.
    if (std::exchange(m_cached, cached) != cached)
        emit cachedChanged(cached);
    emit calendarChanged();
    refreshToday(false);
    // Earlier in the day this emits nothing, because announceTomorrow stays quiet until AheadMs
    // before midnight.
    announceTomorrow();
}

void CalendarKeeper::reload(Done done)
{
    m_source->load([this, done](CalendarSource::Loaded loaded) {
        // Every answer overwrites the error. When no calendar comes back, m_calendar keeps its old
        // contents.
        m_error = loaded.error;
        const bool ok = loaded.calendar.has_value();
        if (ok)
            take(*loaded.calendar, loaded.cached);
        if (done)
            done(ok, m_error);
    });
}

CalendarKeeper::Done CalendarKeeper::afterChange(Done done)
{
    return [this, done](bool stored, const QString &error) {
        if (!stored) {
            // A refused change reads nothing again; the caller's done still hears of the failure.
            m_error = error;
            if (done)
                done(false, error);
            return;
        }
        // The memory follows what the store now holds, keys included.
        reload(done);
    };
}

void CalendarKeeper::addEntry(const CalendarEntry &entry, Done done)
{
    m_source->addEntry(entry, afterChange(std::move(done)));
}

void CalendarKeeper::updateEntry(const CalendarEntry &entry, Done done)
{
    m_source->updateEntry(entry, afterChange(std::move(done)));
}

void CalendarKeeper::removeEntry(int id, Done done)
{
    m_source->removeEntry(id, afterChange(std::move(done)));
}

void CalendarKeeper::importEntries(const QList<CalendarEntry> &entries, Done done)
{
    m_source->addEntries(entries, afterChange(std::move(done)));
}

void CalendarKeeper::setUsualGroup(const QString &group, Done done)
{
    m_source->setUsualGroup(group, afterChange(std::move(done)));
}

void CalendarKeeper::refreshToday(bool newDay)
{
    const DayPlan today = m_calendar.plan(m_clock.now().date());
    // Unless a new day is being started, an equal plan emits nothing.
    if (!newDay && today == m_today)
        return;
    m_today = today;
    emit planChanged(m_today);
}

void CalendarKeeper::beginDay(const QDate &date)
{
    // The plan moves only once the clock has really reached that date. If the midnight timer fires
    // afterwards, it finds today's plan already current.
    if (date != m_today.date && date == m_clock.now().date())
        refreshToday(true);
}

void CalendarKeeper::armMidnight()
{
    const QDateTime now = m_clock.now();
    // Example: at 23:59:59.500 the wait is 500 + 2 ms. If midnight has already passed, the wait is
    // just the delay. The cap keeps the value within int range.
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0), now.timeZone());
    const qint64 wait = std::max<qint64>(now.msecsTo(midnight), 0) + MidnightDelayMs;
    m_midnight->start(static_cast<int>(std::min<qint64>(wait, 24LL * 3600 * 1000 + MidnightDelayMs)));
    // Example: at 23:50:00 the announcement timer waits 600000 - 300000 = 300000 ms and fires at
    // 23:55. From 23:55 on, the timer is stopped instead.
    const qint64 toAhead = now.msecsTo(midnight) - AheadMs;
    if (toAhead > 0)
        m_ahead->start(static_cast<int>(std::min<qint64>(toAhead, 24LL * 3600 * 1000)));
    else
        m_ahead->stop();
}

void CalendarKeeper::announceTomorrow()
{
    const QDateTime now = m_clock.now();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0), now.timeZone());
    // A timer fired early by a clock set back announces nothing yet.
    if (now.msecsTo(midnight) > AheadMs)
        return;
    emit tomorrowPlanned(m_calendar.plan(now.date().addDays(1)));
}

void CalendarKeeper::onMidnight()
{
    // The timer is re-armed first, so the next midnight is counted from the clock as it is now.
    armMidnight();
    // A clock set back fires this early: the day has not changed and nothing is new.
    refreshToday(m_clock.now().date() != m_today.date);
}

} // namespace Korvale
