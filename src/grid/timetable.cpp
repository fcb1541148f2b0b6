#include "timetable.h"

namespace Korvale {

Timetable::Timetable(QObject *parent) : QObject(parent) {}

Timetable::~Timetable() = default;

void Timetable::setRunning(bool running)
{
    if (m_running != running) {
        m_running = running;
        emit runningChanged(running);
    }
    m_grid.recolorGrid();
}

} // namespace Korvale
