#pragma once

#include "store/groupstore.h"
#include "store/rowrecord.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace Korvale {

// Where the stored groups live, as the group session reaches them. Every answer comes
// through a completion called on the window's thread: at once with this PC's file, later
// when the groups live on a server. A failed answer carries a short Chinese message.
class GroupBackend
{
public:
    enum class SaveMode {
        New,     // SaveGroup: a name already stored is refused
        Replace, // DeleteGroup then SaveGroup, as one action
    };

    struct Loaded
    {
        GroupStore::LoadResult result = GroupStore::LoadResult::Failed;
        // By time, then by the order of saving; empty unless result is Loaded.
        std::vector<RowRecord> rows;
        QString error;
    };

    using Done = std::function<void(bool ok, const QString &error)>;
    using ListDone = std::function<void(const std::optional<QStringList> &names, const QString &error)>;
    using ExistsDone = std::function<void(std::optional<bool> stored, const QString &error)>;
    using LoadDone = std::function<void(Loaded loaded)>;

    GroupBackend() = default;
    virtual ~GroupBackend() = default;
    Q_DISABLE_COPY_MOVE(GroupBackend)

    // Stored order, never the scratch group.
    virtual void listGroups(ListDone done) = 0;
    virtual void groupExists(const QString &name, ExistsDone done) = 0;
    virtual void saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, Done done) = 0;
    // A name that is not stored deletes nothing and succeeds.
    virtual void deleteGroup(const QString &name, Done done) = 0;
    virtual void loadGroup(const QString &name, LoadDone done) = 0;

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
