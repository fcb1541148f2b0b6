/*
 * Answers each group request of the session from the store on this PC's own file, calling the
 * callback before the method returns. Each method makes one store call and hands on its result,
 * with an empty error on success and the store's error text otherwise. failure() supplies a fixed
 * message when the store leaves its error text empty. Versions play no part here: saves ignore the
 * base they are given, and loads report version 0.
 */
#include "filegroups.h"

#include "store/groupstore.h"

namespace Korvale {

FileGroups::FileGroups(GroupStore &store) : m_store(store) {}

FileGroups::~FileGroups() = default;

QString FileGroups::failure() const
{
    const QString error = m_store.errorString();
    return error.isEmpty() ? QStringLiteral("铃声组数据库操作失败。") : error;
}

void FileGroups::listGroups(ListDone done)
{
    const std::optional<QStringList> names = m_store.listGroups();
    done(names, names ? QString() : failure());
}

void FileGroups::groupExists(const QString &name, ExistsDone done)
{
    const std::optional<bool> stored = m_store.groupExists(name);
    done(stored, stored ? QString() : failure());
}

void FileGroups::saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, qint64 base,
                           SaveDone done)
{
    // One PC alone on its file: there is no other version to save over.
    Q_UNUSED(base)
    Saved saved;
    // New stores the rows through saveGroup. Any other mode replaces the stored rows of name
    // through replaceGroup.
    saved.ok = mode == SaveMode::New ? m_store.saveGroup(name, rows) : m_store.replaceGroup(name, rows);
    if (!saved.ok)
        saved.error = failure();
    saved.version = m_store.savedVersion();
    done(saved);
}

void FileGroups::deleteGroup(const QString &name, Done done)
{
    const bool deleted = m_store.deleteGroup(name);
    done(deleted, deleted ? QString() : failure());
}

void FileGroups::loadGroup(const QString &name, LoadDone done)
{
    Loaded loaded;
    loaded.result = m_store.loadRows(name, loaded.rows, &loaded.storedOrder);
    if (loaded.result != GroupStore::LoadResult::Loaded)
        loaded.error = failure();
    loaded.version = 0;
    done(std::move(loaded));
}

void FileGroups::saveGroups(std::vector<ExchangeGroup> groups, Done done)
{
    const bool saved = m_store.saveGroups(groups);
    done(saved, saved ? QString() : failure());
}

bool FileGroups::keepScratch(const std::vector<RowRecord> &rows)
{
    // Always stored under the store's scratch name, by replacing, whatever rows it held before.
    return m_store.replaceGroup(GroupStore::scratchName(), rows);
}

} // namespace Korvale
