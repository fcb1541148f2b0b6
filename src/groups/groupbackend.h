#pragma once

#include "groupsource.h"

namespace Korvale {

// The stored groups as the group session reaches them, with the change test that never
// leaves this PC.
class GroupBackend : public GroupSource
{
public:
    GroupBackend() = default;
    ~GroupBackend() override = default;
    Q_DISABLE_COPY_MOVE(GroupBackend)

    // The change test, at once and on this PC's own file, never on a server: rows replace
    // the scratch group, which is compared with what this PC last knew of group. True when
    // they differ; nullopt (and error) when the file fails.
    virtual std::optional<bool> differs(const QString &group, const std::vector<RowRecord> &rows,
                                        QString &error) = 0;
    // The grid now holds rows as group, just loaded or saved: what the next change test
    // compares with, where the stored group is not on this PC.
    virtual void keepCopy(const QString &group, const std::vector<RowRecord> &rows)
    {
        Q_UNUSED(group)
        Q_UNUSED(rows)
    }
};

} // namespace Korvale
