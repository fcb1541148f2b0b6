#pragma once

#include "grid/bellgrid.h"
#include "store/groupstore.h"
#include "store/rowrecord.h"

#include <vector>

namespace Korvale::Test {

// The rows a grid would be saved as, in the grid's order.
inline std::vector<RowRecord> recordsOf(const BellGrid &grid)
{
    std::vector<RowRecord> rows;
    rows.reserve(static_cast<size_t>(grid.rowCount()));
    for (int r = 0; r < grid.rowCount(); ++r)
        rows.push_back(RowRecord::fromGrid(grid, r));
    return rows;
}

// Loads a stored group into an empty grid, as opening it does.
inline GroupStore::LoadResult loadInto(GroupStore &store, const QString &name, BellGrid &grid)
{
    std::vector<RowRecord> rows;
    const GroupStore::LoadResult result = store.loadRows(name, rows);
    if (result != GroupStore::LoadResult::Loaded)
        return result;
    const int count = grid.appendRows(static_cast<int>(rows.size()));
    for (int r = 0; r < count; ++r)
        rows[static_cast<size_t>(r)].toGrid(grid, r);
    return result;
}

} // namespace Korvale::Test
