#include "calendarsign.h"

#include "calendarcolors.h"

namespace Korvale {

CalendarSign::CalendarSign(QWidget *parent) : SignLabel(parent)
{
    setObjectName(QStringLiteral("CalendarSign"));
    setContentsMargins(6, 0, 8, 0);
    setPlan(DayPlan::ordinary(QDate::currentDate()));
}

CalendarSign::~CalendarSign() = default;

void CalendarSign::setPlan(const DayPlan &plan)
{
    m_plan = plan;
    QColor mark = palette().color(QPalette::Mid);
    if (plan.silent)
        mark = calendarColor(CalendarEntry::Kind::NoBells);
    else if (plan.isMakeUpDay())
        mark = calendarColor(CalendarEntry::Kind::RingsAs);
    else if (plan.groupBy != 0)
        mark = calendarColor(CalendarEntry::Kind::Timetable);
    setSign(QStringLiteral("■"), mark, plan.describe());
}

} // namespace Korvale
