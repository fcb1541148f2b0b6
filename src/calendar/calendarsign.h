#pragma once

#include "dayplan.h"
#include "widgets/signlabel.h"

namespace Korvale {

// The main window's sign of the day, at the right end of the menu bar: a square in the
// colour of the deciding entry's kind and today's plan in words. It sits outside the
// client area, so no control of the window moves for it.
class CalendarSign final : public SignLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarSign)

public:
    explicit CalendarSign(QWidget *parent = nullptr);
    ~CalendarSign() override;

    const DayPlan &plan() const { return m_plan; }

public slots:
    void setPlan(const Korvale::DayPlan &plan);

private:
    DayPlan m_plan;
};

} // namespace Korvale
