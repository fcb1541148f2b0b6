#include "sharedgroups.h"

#include "groupcopy.h"
#include "store/groupstore.h"
#include "store/localcopy.h"

#include <algorithm>

namespace Korvale {

namespace {

QString failure(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("铃声组数据库操作失败。") : error;
}

} // namespace

SharedGroups::SharedGroups(GroupSource &shared, GroupStore &local, GroupCopy &copy)
    : m_shared(shared), m_local(local), m_copy(copy)
{
}

SharedGroups::~SharedGroups() = default;

void SharedGroups::listGroups(ListDone done)
{
    m_shared.listGroups(std::move(done));
}

void SharedGroups::groupExists(const QString &name, ExistsDone done)
{
    m_shared.groupExists(name, std::move(done));
}

void SharedGroups::saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, qint64 base,
                             SaveDone done)
{
    m_shared.saveGroup(name, std::move(rows), mode, base, std::move(done));
}

void SharedGroups::deleteGroup(const QString &name, Done done)
{
    m_shared.deleteGroup(name, std::move(done));
}

void SharedGroups::loadGroup(const QString &name, LoadDone done)
{
    // The scratch group is this PC's own: at start-up it may be the group to open.
    if (name == GroupStore::scratchName()) {
        Loaded loaded;
        loaded.result = m_local.loadRows(name, loaded.rows, &loaded.storedOrder);
        if (loaded.result != GroupStore::LoadResult::Loaded)
            loaded.error = failure(m_local.errorString());
        loaded.version = 0;
        return done(std::move(loaded));
    }
    m_shared.loadGroup(name, [this, name, done](Loaded loaded) {
        // A group the server says is not stored is not rung from a copy.
        if (loaded.result != GroupStore::LoadResult::Failed)
            return done(std::move(loaded));
        LocalCopy::Answer<std::vector<RowRecord>> answer = LocalCopy::answer<std::vector<RowRecord>>(
            std::nullopt, loaded.error, !m_shared.isReachable(), [&] {
                std::vector<RowRecord> copy = copyOf(name);
                return copy.empty() ? std::nullopt : std::optional(std::move(copy));
            });
        if (answer.fromCopy) {
            if (m_copyUsed)
                m_copyUsed(name, loaded.error);
            loaded.result = GroupStore::LoadResult::Loaded;
            loaded.rows = std::move(*answer.value);
            loaded.error.clear();
            // The copy says nothing of what other PCs saved since.
            loaded.version = GroupStore::UnknownVersion;
        }
        done(std::move(loaded));
    });
}

void SharedGroups::saveGroups(std::vector<ExchangeGroup> groups, Done done)
{
    m_shared.saveGroups(std::move(groups), std::move(done));
}

std::vector<RowRecord> SharedGroups::copyOf(const QString &name)
{
    std::vector<RowRecord> rows = m_copy.rows(name).value_or(std::vector<RowRecord>());
    // A copy kept at a save is in grid order; a group loads by time.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RowRecord &a, const RowRecord &b) { return a.timeValue < b.timeValue; });
    return rows;
}

bool SharedGroups::keepScratch(const std::vector<RowRecord> &rows)
{
    // The scratch group stays on this PC: another PC's New would overwrite it.
    return m_local.replaceGroup(GroupStore::scratchName(), rows);
}

void SharedGroups::keepCopy(const QString &group, const std::vector<RowRecord> &rows)
{
    // A copy that could not be kept only leaves an older one to ring from when the server
    // cannot be reached at start-up.
    m_copy.keep(group, rows);
}

} // namespace Korvale
