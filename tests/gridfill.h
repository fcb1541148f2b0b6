#pragma once

#include "grid/bellgrid.h"

#include <QString>
#include <QStringList>

namespace Korvale::Test {

// Appends one row as a program writes it (the time rules run, nothing spreads): hour and
// minute as typed, then period and sound names, Sunday first; a missing name is empty.
inline void addRow(BellGrid &grid, const QString &hour, const QString &minute,
                   const QStringList &periods = {}, const QStringList &sounds = {})
{
    grid.appendRows(1);
    const int r = grid.rowCount() - 1;
    grid.setHourText(r, hour);
    grid.setMinuteText(r, minute);
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        const int k = r * BellGrid::Weekdays + w;
        grid.setPeriodText(k, periods.value(w), BellGrid::Source::Program);
        grid.setSoundText(k, sounds.value(w), BellGrid::Source::Program);
    }
}

// One row per entry, "hh:mm" or "hh:mm name". Every day cell of the row gets the name as
// its period ("第" and the time when the entry names none) and the sound. With
// numberDays, day w's period ends in w, so that cells can be followed through a move.
inline void fillRows(BellGrid &grid, const QStringList &entries, const QString &sound = QStringLiteral("预"),
                     bool numberDays = false)
{
    for (const QString &entry : entries) {
        const QString time = entry.section(QLatin1Char(' '), 0, 0);
        const QString name = entry.contains(QLatin1Char(' ')) ? entry.section(QLatin1Char(' '), 1)
                                                              : QStringLiteral("第") + time;
        QStringList periods;
        for (int w = 0; w < BellGrid::Weekdays; ++w)
            periods << (numberDays ? name + QString::number(w) : name);
        addRow(grid, time.left(2), time.right(2), periods, QStringList(BellGrid::Weekdays, sound));
    }
}

} // namespace Korvale::Test
