#pragma once

#include "exchange/exchangegroup.h"
#include "store/groupstore.h"
#include "store/rowrecord.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace Korvale {

// Where stored groups are kept. Every answer comes through a completion called on the
// window's thread: at once with this PC's file, later from a server. A failed answer
// carries a short Chinese message.
class GroupSource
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
        // The rows in the order of saving where that is not the order of rows, else empty:
        // what the grid is judged against for changes.
        std::vector<RowRecord> storedOrder;
        QString error;
        // The group's version as loaded: what a save of these rows is based on.
        qint64 version = GroupStore::UnknownVersion;
    };

    struct Saved
    {
        bool ok = false;
        QString error;
        // The version the save left: what the next save of these rows is based on.
        qint64 version = GroupStore::UnknownVersion;
        // Refused because another PC saved or deleted the group since the save's base.
        std::optional<GroupStore::Version> newer;
    };

    using Done = std::function<void(bool ok, const QString &error)>;
    using ListDone = std::function<void(const std::optional<QStringList> &names, const QString &error)>;
    using ExistsDone = std::function<void(std::optional<bool> stored, const QString &error)>;
    using LoadDone = std::function<void(Loaded loaded)>;
    using SaveDone = std::function<void(const Saved &saved)>;

    GroupSource() = default;
    virtual ~GroupSource() = default;
    Q_DISABLE_COPY_MOVE(GroupSource)

    // Stored order, never the scratch group.
    virtual void listGroups(ListDone done) = 0;
    virtual void groupExists(const QString &name, ExistsDone done) = 0;
    // A Replace is refused (Saved::newer) when the stored group is no longer at version
    // base (GroupStore::AnyVersion saves over it). A save to the file checks nothing.
    virtual void saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, qint64 base,
                           SaveDone done) = 0;
    // As above, over whatever is stored.
    void saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, Done done)
    {
        saveGroup(name, std::move(rows), mode, GroupStore::AnyVersion,
                  [done = std::move(done)](const Saved &saved) { done(saved.ok, saved.error); });
    }
    // A name that is not stored deletes nothing and succeeds.
    virtual void deleteGroup(const QString &name, Done done) = 0;
    virtual void loadGroup(const QString &name, LoadDone done) = 0;
    // Imported groups, all of them or none; a name stored already is refused.
    virtual void saveGroups(std::vector<ExchangeGroup> groups, Done done) = 0;
    // Whether the last answer came from the groups themselves, not from a way to them
    // that failed.
    virtual bool isReachable() const { return true; }
};

} // namespace Korvale
