#pragma once

#include "dayplan.h"
#include "widgets/signlabel.h"

namespace Korvale {

// The main window's sign of the day, at the right end of the menu bar: a square in the
// colour of the deciding entry's kind and in words what rings today. When the open group is
// not the one the calendar names (a switch refused, the group deleted) it says so and why,
// with a red square. It sits outside the client area, so no control of the window moves for
// it.
class CalendarSign final : public SignLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarSign)

public:
    explicit CalendarSign(QWidget *parent = nullptr);
    ~CalendarSign() override;

    const DayPlan &plan() const { return m_plan; }
    // The calendar's plan is not in force.
    bool departs() const;

public slots:
    void setPlan(const Korvale::DayPlan &plan);
    // The group that rings instead of the plan's, and why; an empty reason: the plan holds.
    void setDeparture(const QString &ringing, const QString &reason);

private:
    void showPlan();

    DayPlan m_plan;
    QString m_ringing;
    QString m_reason;
};

} // namespace Korvale
