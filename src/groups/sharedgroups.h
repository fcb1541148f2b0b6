#pragma once

#include "groupbackend.h"

#include <functional>

namespace Korvale {

class GroupCopy;
class GroupStore;

// The groups of several bell PCs, kept elsewhere (on the shared server), with what is this
// PC's own kept in its file: the scratch group of New and Open, and the copy of the group
// last loaded or saved. When the groups cannot be reached, a group of which this PC keeps
// the copy loads from the copy, so the PC rings on from it.
class SharedGroups final : public GroupBackend
{
public:
    // Called when a group was loaded from this PC's copy; why says why not from the server.
    using CopyUsed = std::function<void(const QString &group, const QString &why)>;

    SharedGroups(GroupSource &shared, GroupStore &local, GroupCopy &copy);
    ~SharedGroups() override;
    Q_DISABLE_COPY_MOVE(SharedGroups)

    void setCopyUsedHandler(CopyUsed handler) { m_copyUsed = std::move(handler); }

    void listGroups(ListDone done) override;
    void groupExists(const QString &name, ExistsDone done) override;
    using GroupSource::saveGroup;
    void saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, qint64 base,
                   SaveDone done) override;
    void deleteGroup(const QString &name, Done done) override;
    void loadGroup(const QString &name, LoadDone done) override;
    void saveGroups(std::vector<ExchangeGroup> groups, Done done) override;
    bool isReachable() const override { return m_shared.isReachable(); }
    bool keepScratch(const std::vector<RowRecord> &rows) override;
    void keepCopy(const QString &group, const std::vector<RowRecord> &rows) override;
    // The copy of name in time order, as loading gives a group; none when there is none.
    std::vector<RowRecord> copyOf(const QString &name);

private:
    GroupSource &m_shared;
    GroupStore &m_local;
    GroupCopy &m_copy;
    CopyUsed m_copyUsed;
};

} // namespace Korvale
