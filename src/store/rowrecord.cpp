/*
 * Converts one time row of the bell grid to and from the stored field form, whose column order
 * fieldNames gives. fromGrid reads a row's padded time and its seven period and sound cells;
 * toGrid writes them back through the grid's setters.
 */
#include "rowrecord.h"

#include "grid/bellgrid.h"

namespace Korvale {

const QStringList &RowRecord::fieldNames()
{
    // Built once, on the first call; later calls return the same list.
    static const QStringList names = [] {
        QStringList list{QStringLiteral("shijian"), QStringLiteral("shijianshu")};
        for (int w = 0; w < BellGrid::Weekdays; ++w)
            list << QStringLiteral("jieci%1").arg(w);
        for (int w = 0; w < BellGrid::Weekdays; ++w)
            list << QStringLiteral("lingsheng%1").arg(w);
        return list;
    }();
    return names;
}

RowRecord RowRecord::fromGrid(const BellGrid &grid, int r)
{
    const GridRow &row = grid.row(r);
    const QString hour = BellGrid::padded(row.hour);
    const QString minute = BellGrid::padded(row.minute);
    RowRecord record;
    record.time = hour + QLatin1Char(':') + minute;
    // The time rules keep both boxes numeric; anything else counts as 0.
    record.timeValue = 60.0 * hour.toInt() + minute.toInt();
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        // Cells are stored row by row, seven per time row: row 2, weekday 3 is cell 2 * 7 + 3 =
        // 17.
        const GridCell &cell = grid.cell(r * BellGrid::Weekdays + w);
        record.periods[static_cast<size_t>(w)] = cell.period;
        record.sounds[static_cast<size_t>(w)] = cell.sound;
    }
    return record;
}

void RowRecord::toGrid(BellGrid &grid, int r) const
{
    // Relies on the five-character "hh:mm" that fromGrid writes.
    grid.setHourText(r, time.left(2));
    grid.setMinuteText(r, time.right(2));
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        const int k = r * BellGrid::Weekdays + w;
        grid.setPeriodText(k, periods[static_cast<size_t>(w)], BellGrid::Source::Program);
        grid.setSoundText(k, sounds[static_cast<size_t>(w)], BellGrid::Source::Program);
    }
}

} // namespace Korvale
