#include "wheelguard.h"

#include "wheelfilter.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QWheelEvent>

namespace Korvale {

namespace {

bool takesWheelSteps(const QWidget *widget)
{
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget);
}

// The list or spin box that a widget is part of (its own line edit, say); null if none.
QWidget *stepBoxOf(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (takesWheelSteps(w))
            return w;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

} // namespace

WheelGuard::WheelGuard(WheelFilter &gridWheel, QObject *parent) : QObject(parent), m_gridWheel(gridWheel)
{
    QCoreApplication::instance()->installEventFilter(this);
}

WheelGuard::~WheelGuard() = default;

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (event->type() == QEvent::Polish && takesWheelSteps(widget)) {
        // The wheel must not hand such a box the focus on its way past.
        if (widget->focusPolicy() & Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (event->type() != QEvent::Wheel)
        return false;
    QWidget *box = stepBoxOf(widget);
    if (!box || box->hasFocus())
        return false;
    const auto &wheel = *static_cast<QWheelEvent *>(event);
    if (m_gridWheel.covers(wheel.globalPosition().toPoint()))
        m_gridWheel.turn(wheel);
    return true;
}

} // namespace Korvale
