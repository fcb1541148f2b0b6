#pragma once

#include "groupsource.h"

namespace Korvale {

// The stored groups as the group session reaches them, with the scratch group that never
// leaves this PC.
class GroupBackend : public GroupSource
{
public:
    GroupBackend() = default;
    ~GroupBackend() override = default;
    Q_DISABLE_COPY_MOVE(GroupBackend)

    // New and Open keep the rows they judged in the scratch group, at once and on this
    // PC's own file, never on a server. False when the file fails; the rows are stored as
    // their group all the same, so nothing is lost then.
    virtual bool keepScratch(const std::vector<RowRecord> &rows) = 0;
    // The grid now holds rows as group, just loaded or saved: kept where this PC must ring
    // from them when the stored group cannot be reached.
    virtual void keepCopy(const QString &group, const std::vector<RowRecord> &rows)
    {
        Q_UNUSED(group)
        Q_UNUSED(rows)
    }
};

} // namespace Korvale
