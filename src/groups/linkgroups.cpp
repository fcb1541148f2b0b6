#include "linkgroups.h"

#include "store/database.h"
#include "store/groupstore.h"
#include "store/serverlink.h"

#include <memory>

namespace Korvale {

namespace {

QString failure(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("铃声组数据库操作失败。") : error;
}

} // namespace

LinkGroups::LinkGroups(ServerLink &link) : m_link(link) {}

LinkGroups::~LinkGroups() = default;

bool LinkGroups::isReachable() const
{
    return m_link.isAvailable();
}

void LinkGroups::listGroups(ListDone done)
{
    m_link.run(
        [](Database &database) {
            GroupStore store(database);
            const std::optional<QStringList> names = store.listGroups();
            return names ? QVariant(*names) : QVariant();
        },
        &m_context,
        [done](const QVariant &names, const QString &error) {
            if (error.isEmpty() && names.isValid())
                done(names.toStringList(), QString());
            else
                done(std::nullopt, failure(error));
        });
}

void LinkGroups::groupExists(const QString &name, ExistsDone done)
{
    m_link.run(
        [name](Database &database) {
            GroupStore store(database);
            const std::optional<bool> stored = store.groupExists(name);
            return stored ? QVariant(*stored) : QVariant();
        },
        &m_context,
        [done](const QVariant &stored, const QString &error) {
            if (error.isEmpty() && stored.isValid())
                done(stored.toBool(), QString());
            else
                done(std::nullopt, failure(error));
        });
}

void LinkGroups::saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, Done done)
{
    m_link.run(
        [name, rows = std::move(rows), mode](Database &database) {
            GroupStore store(database);
            return QVariant(mode == SaveMode::New ? store.saveGroup(name, rows)
                                                  : store.replaceGroup(name, rows));
        },
        &m_context,
        [done](const QVariant &saved, const QString &error) {
            const bool ok = error.isEmpty() && saved.toBool();
            done(ok, ok ? QString() : failure(error));
        });
}

void LinkGroups::saveGroups(std::vector<ExchangeGroup> groups, Done done)
{
    m_link.run(
        [groups = std::move(groups)](Database &database) {
            GroupStore store(database);
            return QVariant(store.saveGroups(groups));
        },
        &m_context,
        [done](const QVariant &saved, const QString &error) {
            const bool ok = error.isEmpty() && saved.toBool();
            done(ok, ok ? QString() : failure(error));
        });
}

void LinkGroups::deleteGroup(const QString &name, Done done)
{
    m_link.run(
        [name](Database &database) {
            GroupStore store(database);
            return QVariant(store.deleteGroup(name));
        },
        &m_context,
        [done](const QVariant &deleted, const QString &error) {
            const bool ok = error.isEmpty() && deleted.toBool();
            done(ok, ok ? QString() : failure(error));
        });
}

void LinkGroups::loadGroup(const QString &name, LoadDone done)
{
    // Written on the worker; read here only once its answer has come, never after a
    // deadline, when the worker may still be writing.
    auto rows = std::make_shared<std::vector<RowRecord>>();
    auto storedOrder = std::make_shared<std::vector<RowRecord>>();
    m_link.run(
        [name, rows, storedOrder](Database &database) {
            GroupStore store(database);
            return QVariant(static_cast<int>(store.loadRows(name, *rows, storedOrder.get())));
        },
        &m_context,
        [rows, storedOrder, done](const QVariant &result, const QString &error) {
            Loaded loaded;
            const auto answer = result.isValid() ? static_cast<GroupStore::LoadResult>(result.toInt())
                                                 : GroupStore::LoadResult::Failed;
            if (answer == GroupStore::LoadResult::Loaded && error.isEmpty()) {
                loaded.result = answer;
                loaded.rows = std::move(*rows);
                loaded.storedOrder = std::move(*storedOrder);
            } else {
                loaded.result =
                    answer == GroupStore::LoadResult::NotStored ? answer : GroupStore::LoadResult::Failed;
                loaded.error = failure(error);
            }
            done(std::move(loaded));
        });
}

} // namespace Korvale
