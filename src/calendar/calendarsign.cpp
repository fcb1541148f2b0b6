/*
 * Draws the day's square and words, and redraws them whenever setPlan or setDeparture changes the
 * plan or the departure. showPlan chooses between the red departure form and the colour of the
 * deciding kind.
 */
#include "calendarsign.h"

#include "calendarcolors.h"

namespace Korvale {

namespace {

// A plan that is not in force stands out from the kinds' colours.
const QColor DepartureColour(0xC0, 0, 0);

} // namespace

CalendarSign::CalendarSign(QWidget *parent) : SignLabel(parent)
{
    setObjectName(QStringLiteral("CalendarSign"));
    setContentsMargins(6, 0, 8, 0);
    // Until a plan is set, the sign shows the ordinary plan for the system's date.
    setPlan(DayPlan::ordinary(QDate::currentDate()));
}

CalendarSign::~CalendarSign() = default;

bool CalendarSign::departs() const
{
    // All four conditions must hold: a reason is given, the day rings, the plan names a group, and
    // another group rings. An empty group name in the plan never departs.
    return !m_reason.isEmpty() && !m_plan.silent && !m_plan.group.isEmpty() && m_ringing != m_plan.group;
}

void CalendarSign::setPlan(const DayPlan &plan)
{
    m_plan = plan;
    showPlan();
}

void CalendarSign::setDeparture(const QString &ringing, const QString &reason)
{
    m_ringing = ringing;
    m_reason = reason;
    showPlan();
}

void CalendarSign::showPlan()
{
    if (departs()) {
        DayPlan ringing = m_plan;
        ringing.group = m_ringing;
        setSign(QStringLiteral("■"), DepartureColour,
                ringing.describe() + QStringLiteral("（校历为%1：%2）").arg(m_plan.group, m_reason));
        return;
    }
    QColor mark = palette().color(QPalette::Mid);
    // The order decides the colour: a silent day wins over a make-up day, which wins over a group
    // set by the calendar. An ordinary day keeps the palette's Mid colour.
    if (m_plan.silent)
        mark = calendarColor(CalendarEntry::Kind::NoBells);
    else if (m_plan.isMakeUpDay())
        mark = calendarColor(CalendarEntry::Kind::RingsAs);
    else if (m_plan.groupBy != 0)
        mark = calendarColor(CalendarEntry::Kind::Timetable);
    setSign(QStringLiteral("■"), mark, m_plan.describe());
}

} // namespace Korvale
