#pragma once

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
class CalendarKeeper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarKeeper)

public:
    // After midnight, so the new day's date is read; a timer never fires early.
    static constexpr int MidnightDelayMs = 2;

    CalendarKeeper(CalendarStore &store, Clock &clock, QObject *parent = nullptr);
    ~CalendarKeeper() override;

    // Reads the store; when it fails the calendar stays as it was (empty at start-up, so
    // every date rings as the grid stands) and errorString() says why.
    bool reload();

    const SchoolCalendar &calendar() const { return m_calendar; }
    DayPlan plan(const QDate &date) const;
    DayPlan todayPlan() const { return m_today; }
    // The grid column that rings on a date (0 Sunday .. 6 Saturday), -1 on a silent day.
    int dayColumn(const QDate &date) const;

    bool addEntry(CalendarEntry &entry);
    bool updateEntry(const CalendarEntry &entry);
    bool removeEntry(int id);
    // The confirmed lines of an import, in one transaction.
    bool importEntries(const QList<CalendarEntry> &entries);
    bool setUsualGroup(const QString &group);

    QString errorString() const { return m_error; }

signals:
    // Entries or the usual group changed.
    void calendarChanged();
    // Today's plan is a new one: a new day began, or a change touched today.
    void planChanged(const Korvale::DayPlan &today);

private:
    bool apply(bool stored);
    void refreshToday(bool newDay);
    void armMidnight();
    void onMidnight();

    CalendarStore &m_store;
    Clock &m_clock;
    std::unique_ptr<ClockTimer> m_midnight;
    SchoolCalendar m_calendar;
    DayPlan m_today;
    QString m_error;
};

} // namespace Korvale
