#include "calendarkeeper.h"

#include "calendarstore.h"
#include "engine/clock.h"

#include <QTimeZone>
#include <algorithm>

namespace Korvale {

CalendarKeeper::CalendarKeeper(CalendarStore &store, Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_clock(clock), m_midnight(clock.createTimer())
{
    connect(m_midnight.get(), &ClockTimer::timeout, this, &CalendarKeeper::onMidnight);
    m_today = DayPlan::ordinary(m_clock.now().date());
    armMidnight();
}

CalendarKeeper::~CalendarKeeper() = default;

DayPlan CalendarKeeper::plan(const QDate &date) const
{
    return date == m_today.date ? m_today : m_calendar.plan(date);
}

int CalendarKeeper::dayColumn(const QDate &date) const
{
    const DayPlan day = plan(date);
    return day.silent ? -1 : day.weekday;
}

bool CalendarKeeper::reload()
{
    m_error.clear();
    std::optional<SchoolCalendar> loaded = m_store.load();
    if (!loaded) {
        m_error = m_store.errorString();
        return false;
    }
    m_calendar = std::move(*loaded);
    emit calendarChanged();
    refreshToday(false);
    return true;
}

bool CalendarKeeper::apply(bool stored)
{
    if (!stored) {
        m_error = m_store.errorString();
        return false;
    }
    // The memory follows what the store now holds, keys included.
    return reload();
}

bool CalendarKeeper::addEntry(CalendarEntry &entry)
{
    return apply(m_store.addEntry(entry));
}

bool CalendarKeeper::updateEntry(const CalendarEntry &entry)
{
    return apply(m_store.updateEntry(entry));
}

bool CalendarKeeper::removeEntry(int id)
{
    return apply(m_store.removeEntry(id));
}

bool CalendarKeeper::importEntries(const QList<CalendarEntry> &entries)
{
    return apply(m_store.addEntries(entries));
}

bool CalendarKeeper::setUsualGroup(const QString &group)
{
    return apply(m_store.setUsualGroup(group));
}

void CalendarKeeper::refreshToday(bool newDay)
{
    const DayPlan today = m_calendar.plan(m_clock.now().date());
    if (!newDay && today == m_today)
        return;
    m_today = today;
    emit planChanged(m_today);
}

void CalendarKeeper::armMidnight()
{
    const QDateTime now = m_clock.now();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0), now.timeZone());
    const qint64 wait = std::max<qint64>(now.msecsTo(midnight), 0) + MidnightDelayMs;
    m_midnight->start(static_cast<int>(std::min<qint64>(wait, 24LL * 3600 * 1000 + MidnightDelayMs)));
}

void CalendarKeeper::onMidnight()
{
    armMidnight();
    // A clock set back fires this early: the day has not changed and nothing is new.
    refreshToday(m_clock.now().date() != m_today.date);
}

} // namespace Korvale
