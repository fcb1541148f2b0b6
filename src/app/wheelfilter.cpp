#include "wheelfilter.h"

#include <QChildEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace Korvale {

WheelFilter::WheelFilter(QScrollBar *scrollBar, QObject *parent) : QObject(parent), m_scrollBar(scrollBar) {}

WheelFilter::~WheelFilter()
{
    uninstall();
}

void WheelFilter::install(QWidget *root)
{
    m_root = root;
    if (root)
        watch(root);
}

bool WheelFilter::covers(const QPoint &globalPos) const
{
    return isInstalled() && m_root && m_root->isVisible() &&
           m_root->rect().contains(m_root->mapFromGlobal(globalPos));
}

void WheelFilter::turn(const QWheelEvent &wheel)
{
    const QPoint delta = wheel.angleDelta();
    const bool plain =
        wheel.modifiers() == Qt::NoModifier && wheel.buttons() == Qt::NoButton && delta.x() == 0;
    if (!m_scrollBar || !plain)
        return;
    // Towards the user (a negative delta) shows the rows further down. At either end of the
    // range the bar keeps its value.
    if (delta.y() == -Notch)
        m_scrollBar->setValue(m_scrollBar->value() + 1);
    else if (delta.y() == Notch)
        m_scrollBar->setValue(m_scrollBar->value() - 1);
}

void WheelFilter::uninstall()
{
    for (const QPointer<QObject> &object : std::as_const(m_watched)) {
        if (object)
            object->removeEventFilter(this);
    }
    m_watched.clear();
    m_root.clear();
}

void WheelFilter::watch(QObject *object)
{
    if (!object->isWidgetType() || m_watched.contains(object))
        return;
    object->installEventFilter(this);
    m_watched.append(object);
    for (QObject *child : object->children())
        watch(child);
}

void WheelFilter::unwatch(QObject *object)
{
    if (!m_watched.removeOne(object))
        return;
    object->removeEventFilter(this);
    for (QObject *child : object->children())
        unwatch(child);
}

bool WheelFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Wheel:
        turn(*static_cast<QWheelEvent *>(event));
        // Handled or not, no wheel event goes on: not to the box, nor to the scroll bar's
        // own wheel handling, nor up to the window.
        return true;
    case QEvent::ChildAdded:
        // A widget created inside the grid later answers the wheel too.
        watch(static_cast<QChildEvent *>(event)->child());
        break;
    case QEvent::ChildRemoved:
        unwatch(static_cast<QChildEvent *>(event)->child());
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Korvale
