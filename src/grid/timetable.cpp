#include "timetable.h"

namespace Korvale {

Timetable::Timetable(QObject *parent) : QObject(parent)
{
    // Texts and rows change through these two; a recolouring or a check mark does too, and
    // the answer then stays as it was.
    connect(&m_grid, &BellGrid::rowsChanged, this, &Timetable::modifiedChanged);
    connect(&m_grid, &BellGrid::rowCountChanged, this, &Timetable::modifiedChanged);
}

Timetable::~Timetable() = default;

void Timetable::setRunning(bool running)
{
    if (m_running != running) {
        m_running = running;
        emit runningChanged(running);
    }
    m_grid.recolorGrid();
}

std::vector<RowRecord> Timetable::rows() const
{
    std::vector<RowRecord> rows;
    rows.reserve(static_cast<size_t>(m_grid.rowCount()));
    for (int r = 0; r < m_grid.rowCount(); ++r)
        rows.push_back(RowRecord::fromGrid(m_grid, r));
    return rows;
}

void Timetable::setStoredRows(std::vector<RowRecord> rows)
{
    m_storedRows = std::move(rows);
    emit modifiedChanged();
}

bool Timetable::isModified() const
{
    if (static_cast<size_t>(m_grid.rowCount()) != m_storedRows.size())
        return true;
    for (int r = 0; r < m_grid.rowCount(); ++r) {
        if (!(RowRecord::fromGrid(m_grid, r) == m_storedRows[static_cast<size_t>(r)]))
            return true;
    }
    return false;
}

} // namespace Korvale
