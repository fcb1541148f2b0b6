/*
 * Runs every group command as store work on one StorePlace and turns each StoreAnswer into the
 * GroupSource callback form. A save whose outcome is unknown keeps its rows in m_unknown; when the
 * server link reports it is available again, settle reads each such group, compares it with those
 * rows and reports the result through the settled handler. Loads read the version before the rows,
 * and a successful save of a group clears its unknown entry.
 */
#include "storedgroups.h"

#include "store/database.h"
#include "store/groupstore.h"
#include "store/serverlink.h"

#include <algorithm>
#include <memory>

namespace Korvale {

namespace {

QString failure(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("铃声组数据库操作失败。") : error;
}

// Rows as loading gives them back: by time, then in the order of saving.
std::vector<RowRecord> inLoadOrder(std::vector<RowRecord> rows)
{
    // Stable sort keeps saving order among equal times: rows saved as 8:00 A, 7:30, 8:00 B come
    // back as 7:30, 8:00 A, 8:00 B.
    std::ranges::stable_sort(rows, {}, &RowRecord::timeValue);
    return rows;
}

// The answer of a command that only succeeds or fails.
void answer(const StoreAnswer<bool> &answer, const GroupSource::Done &done)
{
    // A command counts as done only when the store answered and its value is true; a false value
    // is reported as a failure.
    const bool ok = answer.ok() && *answer.value;
    done(ok, ok ? QString() : failure(answer.error));
}

// What a save's work found on the store.
struct SaveReport
{
    bool ok = false;
    qint64 version = GroupStore::UnknownVersion;
    std::optional<GroupStore::Version> newer;
};

// What a load's work found on the store.
struct LoadReport
{
    GroupStore::LoadResult result = GroupStore::LoadResult::Failed;
    std::vector<RowRecord> rows;
    std::vector<RowRecord> storedOrder;
    qint64 version = GroupStore::UnknownVersion;
};

} // namespace

StoredGroups::StoredGroups(const StorePlace &place) : m_place(place)
{
    if (ServerLink *link = m_place.link()) {
        // Only the change to available starts settling; losing the link does nothing.
        QObject::connect(link, &ServerLink::availableChanged, &m_context, [this](bool available) {
            if (available)
                settle();
        });
    }
}

StoredGroups::~StoredGroups() = default;

void StoredGroups::listGroups(ListDone done)
{
    run([](Database &database) { return GroupStore(database).listGroups(); },
        [done = std::move(done)](const StoreAnswer<QStringList> &names) {
            if (names.ok())
                done(*names.value, QString());
            else
                done(std::nullopt, failure(names.error));
        });
}

void StoredGroups::groupExists(const QString &name, ExistsDone done)
{
    run([name](Database &database) { return GroupStore(database).groupExists(name); },
        [done = std::move(done)](const StoreAnswer<bool> &stored) {
            if (stored.ok())
                done(*stored.value, QString());
            else
                done(std::nullopt, failure(stored.error));
        });
}

void StoredGroups::saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, qint64 base,
                             SaveDone done)
{
    // Held by a shared pointer so that the work and its answer both see the same rows: the work
    // saves them and a failed answer keeps them.
    auto sent = std::make_shared<const std::vector<RowRecord>>(std::move(rows));
    run(
        [name, sent, mode, base](Database &database) {
            GroupStore store(database);
            SaveReport report;
            // One PC alone on its file has no other version to save over: the file checks
            // no base.
            report.ok =
                mode == SaveMode::New ? store.saveGroup(name, *sent) : store.replaceGroup(name, *sent, base);
            report.version = store.savedVersion();
            report.newer = store.newerVersion();
            return std::optional<SaveReport>(report);
        },
        [this, name, sent, done = std::move(done)](const StoreAnswer<SaveReport> &answer) {
            Saved saved;
            saved.ok = answer.ok() && answer.value->ok;
            if (saved.ok) {
                // A successful save decides the group's outcome, so any earlier unknown save of it
                // is dropped.
                m_unknown.erase(name);
                saved.version = answer.value->version;
            } else {
                // Rows are kept in load order so that settle can compare them with loaded rows
                // directly.
                if (answer.error == ServerLink::unknownOutcomeMessage())
                    m_unknown[name] = inLoadOrder(*sent);
                // Only an answer of the store itself says who saved since.
                if (answer.value)
                    saved.newer = answer.value->newer;
                saved.error = failure(answer.error);
            }
            done(saved);
        });
}

QStringList StoredGroups::unsettled() const
{
    QStringList names;
    // Names come out in the map's key order, each once.
    for (const auto &[name, rows] : m_unknown)
        names << name;
    return names;
}

void StoredGroups::settle()
{
    for (const auto &[name, rows] : m_unknown) {
        loadGroup(name, [this, name](Loaded loaded) {
            const auto found = m_unknown.find(name);
            // Settled meanwhile, or not readable yet: the next time the store is back.
            if (found == m_unknown.end() || loaded.result == GroupStore::LoadResult::Failed)
                return;
            // Only rows equal to those sent count as saved; a group the store reports as not
            // stored counts as not saved.
            const bool saved =
                loaded.result == GroupStore::LoadResult::Loaded && loaded.rows == found->second;
            // Erased on either outcome, so the handler hears once of each settled save.
            m_unknown.erase(found);
            if (m_settled)
                m_settled(name, saved);
        });
    }
}

void StoredGroups::saveGroups(std::vector<ExchangeGroup> groups, Done done)
{
    auto sent = std::make_shared<const std::vector<ExchangeGroup>>(std::move(groups));
    run([sent](Database &database) { return std::optional<bool>(GroupStore(database).saveGroups(*sent)); },
        [done = std::move(done)](const StoreAnswer<bool> &saved) { answer(saved, done); });
}

void StoredGroups::deleteGroup(const QString &name, Done done)
{
    run([name](Database &database) { return std::optional<bool>(GroupStore(database).deleteGroup(name)); },
        [done = std::move(done)](const StoreAnswer<bool> &deleted) { answer(deleted, done); });
}

void StoredGroups::loadGroup(const QString &name, LoadDone done)
{
    run(
        [name](Database &database) {
            GroupStore store(database);
            LoadReport report;
            // The version first: a save committed between the two reads then makes the
            // next save of these rows refused, never let through over it.
            const std::optional<GroupStore::Version> stored = store.groupVersion(name);
            // The report keeps its defaults: Failed, with an unknown version.
            if (!stored)
                return std::optional<LoadReport>(report);
            report.version = stored->number;
            report.result = store.loadRows(name, report.rows, &report.storedOrder);
            return std::optional<LoadReport>(std::move(report));
        },
        [done = std::move(done)](StoreAnswer<LoadReport> answer) {
            Loaded loaded;
            // With no value from the store the load counts as Failed.
            const GroupStore::LoadResult result =
                answer.value ? answer.value->result : GroupStore::LoadResult::Failed;
            // An error text makes the load a failure even when the rows were read.
            if (result == GroupStore::LoadResult::Loaded && answer.error.isEmpty()) {
                loaded.result = result;
                loaded.rows = std::move(answer.value->rows);
                loaded.storedOrder = std::move(answer.value->storedOrder);
                loaded.version = answer.value->version;
            } else {
                // NotStored is passed on as it is; every other outcome becomes Failed with an
                // error text.
                loaded.result =
                    result == GroupStore::LoadResult::NotStored ? result : GroupStore::LoadResult::Failed;
                loaded.error = failure(answer.error);
            }
            done(std::move(loaded));
        });
}

bool StoredGroups::keepScratch(const std::vector<RowRecord> &rows)
{
    // Returns false without writing anywhere when the place is not this PC's file.
    if (m_place.kind() != StorePlace::Kind::Inline)
        return false;
    return GroupStore(*m_place.file()).replaceGroup(GroupStore::scratchName(), rows);
}

} // namespace Korvale
