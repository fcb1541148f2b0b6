/*
 * Serves the stored groups from the shared server. Each command runs a GroupStore job against the
 * link's Database on its worker. Its completion, tied to m_context, turns the job's QVariant and
 * the link's error into the GroupSource answer. Results beyond that variant travel in shared
 * objects that the completion reads only once the answer has come. A save whose outcome the link
 * could not learn is kept in m_unknown with its rows. Each time the link becomes available,
 * settle() loads those groups again and reports through m_settled whether the save took effect.
 */
#include "linkgroups.h"

#include "store/database.h"
#include "store/groupstore.h"
#include "store/serverlink.h"

#include <algorithm>
#include <memory>

namespace Korvale {

namespace {

// A store that answered false or nothing without a link error leaves error empty, and the operator
// then gets the generic database message instead.
QString failure(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("铃声组数据库操作失败。") : error;
}

// Rows as loading gives them back: by time, then in the order of saving.
std::vector<RowRecord> inLoadOrder(std::vector<RowRecord> rows)
{
    // Stable, so rows with the same timeValue keep the order of saving: values 2, 1, 2 given as a,
    // b, c come out as b, a, c, the order loadGroup answers with and settle() compares against.
    std::ranges::stable_sort(rows, {}, &RowRecord::timeValue);
    return rows;
}

} // namespace

LinkGroups::LinkGroups(ServerLink &link) : m_link(link)
{
    // Only a change to available starts settle(); losing the link does nothing, so unknown saves
    // wait for its next return.
    QObject::connect(&m_link, &ServerLink::availableChanged, &m_context, [this](bool available) {
        if (available)
            settle();
    });
}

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
            // An invalid QVariant marks a failing store, told apart from an empty list.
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

void LinkGroups::saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, qint64 base,
                           SaveDone done)
{
    // Shared and const so that the completion still holds the rows sent and can remember them when
    // the outcome is unknown.
    auto sent = std::make_shared<const std::vector<RowRecord>>(std::move(rows));
    // Written on the worker; read here only once its answer has come.
    auto answer = std::make_shared<Saved>();
    m_link.run(
        [name, sent, mode, base, answer](Database &database) {
            GroupStore store(database);
            answer->ok =
                mode == SaveMode::New ? store.saveGroup(name, *sent) : store.replaceGroup(name, *sent, base);
            answer->version = store.savedVersion();
            answer->newer = store.newerVersion();
            return QVariant(answer->ok);
        },
        &m_context,
        [this, name, sent, answer, done](const QVariant &result, const QString &error) {
            Saved saved;
            // Saved only when the link reports no error and the store returned true.
            saved.ok = error.isEmpty() && result.toBool();
            if (saved.ok) {
                // A confirmed save settles any earlier unknown outcome for the same name.
                m_unknown.erase(name);
                saved.version = answer->version;
            } else {
                // The save may or may not have committed, so its rows are kept in load order for
                // settle() to compare later with what the server holds.
                if (error == ServerLink::unknownOutcomeMessage())
                    m_unknown[name] = inLoadOrder(*sent);
                // Only an answer of the store itself says who saved since.
                if (result.isValid())
                    saved.newer = answer->newer;
                saved.error = failure(error);
            }
            done(saved);
        });
}

QStringList LinkGroups::unsettled() const
{
    QStringList names;
    for (const auto &[name, rows] : m_unknown)
        names << name;
    return names;
}

void LinkGroups::settle()
{
    // Each remembered name is loaded again; an entry leaves m_unknown only in its own answer.
    for (const auto &[name, rows] : m_unknown) {
        loadGroup(name, [this, name](Loaded loaded) {
            const auto found = m_unknown.find(name);
            // Settled meanwhile, or not readable yet: the next time the link is back.
            if (found == m_unknown.end() || loaded.result == GroupStore::LoadResult::Failed)
                return;
            // The save counts as done only when the group is stored with exactly the rows sent;
            // NotStored or other rows report false.
            const bool saved =
                loaded.result == GroupStore::LoadResult::Loaded && loaded.rows == found->second;
            m_unknown.erase(found);
            if (m_settled)
                m_settled(name, saved);
        });
    }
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
    auto version = std::make_shared<qint64>(GroupStore::UnknownVersion);
    m_link.run(
        [name, rows, storedOrder, version](Database &database) {
            GroupStore store(database);
            // The version first: a save committed between the two reads then makes the
            // next save of these rows refused, never let through over it.
            const std::optional<GroupStore::Version> stored = store.groupVersion(name);
            if (!stored)
                return QVariant(static_cast<int>(GroupStore::LoadResult::Failed));
            *version = stored->number;
            return QVariant(static_cast<int>(store.loadRows(name, *rows, storedOrder.get())));
        },
        &m_context,
        [rows, storedOrder, version, done](const QVariant &result, const QString &error) {
            Loaded loaded;
            const auto answer = result.isValid() ? static_cast<GroupStore::LoadResult>(result.toInt())
                                                 : GroupStore::LoadResult::Failed;
            // Rows count only when the store loaded them and the link reported no error; any other
            // answer carries no rows or version.
            if (answer == GroupStore::LoadResult::Loaded && error.isEmpty()) {
                loaded.result = answer;
                loaded.rows = std::move(*rows);
                loaded.storedOrder = std::move(*storedOrder);
                loaded.version = *version;
            } else {
                // NotStored is passed on as it is; every other outcome, including an invalid
                // variant or a Loaded with a link error, becomes Failed. Both carry a message from
                // failure().
                loaded.result =
                    answer == GroupStore::LoadResult::NotStored ? answer : GroupStore::LoadResult::Failed;
                loaded.error = failure(error);
            }
            done(std::move(loaded));
        });
}

} // namespace Korvale
