#include "calendarsign.h"

#include "calendarcolors.h"

#include <QCoreApplication>
#include <QMenuBar>
#include <QPainter>
#include <QResizeEvent>

namespace Korvale {

namespace {

// A plan that is not in force stands out from the kinds' colours.
const QColor DepartureColour(0xC0, 0, 0);

} // namespace

CalendarSign::CalendarSign(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("CalendarSign"));
    setTextFormat(Qt::PlainText);
    setContentsMargins(6, 0, 8, 0);
    setPlan(DayPlan::ordinary(QDate::currentDate()));
}

CalendarSign::~CalendarSign() = default;

bool CalendarSign::departs() const
{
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
    QString words = m_plan.describe();
    m_markColour = palette().color(QPalette::Mid);
    if (departs()) {
        DayPlan ringing = m_plan;
        ringing.group = m_ringing;
        words = ringing.describe() + QStringLiteral("（校历为%1：%2）").arg(m_plan.group, m_reason);
        m_markColour = DepartureColour;
    } else if (m_plan.silent) {
        m_markColour = calendarColor(CalendarEntry::Kind::NoBells);
    } else if (m_plan.isMakeUpDay()) {
        m_markColour = calendarColor(CalendarEntry::Kind::RingsAs);
    } else if (m_plan.groupBy != 0) {
        m_markColour = calendarColor(CalendarEntry::Kind::Timetable);
    }
    setText(words);
    setToolTip(words);
    // The menu bar places its corner only when its own items change: a longer text after
    // a change while running must make it place the corner again.
    updateGeometry();
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *bar = qobject_cast<QMenuBar *>(up)) {
            QResizeEvent resize(bar->size(), bar->size());
            QCoreApplication::sendEvent(bar, &resize);
            break;
        }
    }
    update();
}

int CalendarSign::textWidth() const
{
    return fontMetrics().horizontalAdvance(mark() + text());
}

QSize CalendarSign::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {textWidth() + margins.left() + margins.right() + 1,
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize CalendarSign::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(mark() + QStringLiteral("…")) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QString CalendarSign::shownText() const
{
    const int room = contentsRect().width() - fontMetrics().horizontalAdvance(mark());
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
}

void CalendarSign::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect room = contentsRect();
    const QString square = mark();
    painter.setPen(m_markColour);
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, square);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(room.adjusted(fontMetrics().horizontalAdvance(square), 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace Korvale
