#include "groupstore.h"

#include "database.h"
#include "exchange/exchangegroup.h"
#include "grid/bellgrid.h"
#include "rowrecord.h"

#include <QCryptographicHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <array>
#include <numeric>
#include <utility>
#include <vector>

namespace Korvale {

QString GroupStore::changePayload(const QString &name)
{
    // 128 bits of the name's hash: no two names of a school meet by chance.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("zu:") + QString::fromLatin1(hash.left(16).toHex());
}

bool GroupStore::announces(const QString &payload, const QString &name)
{
    const QString prefix = QStringLiteral("zu:");
    if (name.isEmpty() || !payload.startsWith(prefix))
        return false;
    return payload == changePayload(name) || QStringView(payload).mid(prefix.size()) == name;
}

namespace {

QString contentFields()
{
    return RowRecord::fieldNames().join(QStringLiteral(", "));
}

// The values of one baocun row: the group's name, then the record's fields in the order of
// RowRecord::fieldNames(). The list is refilled in place, row after row.
void setRowValues(QVariantList &values, const QString &name, const RowRecord &record)
{
    values.clear();
    values << name << record.time << record.timeValue;
    for (const QString &period : record.periods)
        values << period;
    for (const QString &sound : record.sounds)
        values << sound;
}

// A timetable repeats a handful of texts thousands of times ("第一节", "铃"): each is kept
// once and shared by every cell that holds it, which saves the memory and, at the end of
// the program, the freeing of tens of thousands of copies.
class SharedTexts
{
public:
    QString share(const QString &text)
    {
        // A row mostly repeats the texts of the cells just read: those few are compared
        // first, which is much quicker than hashing every text.
        for (const QString &recent : m_recent) {
            if (recent == text)
                return recent;
        }
        const auto found = m_texts.constFind(text);
        const QString shared = found != m_texts.cend() ? *found : *m_texts.insert(text);
        m_recent[m_next] = shared;
        m_next = (m_next + 1) % m_recent.size();
        return shared;
    }

private:
    QSet<QString> m_texts;
    std::array<QString, 8> m_recent;
    size_t m_next = 0;
};

RowRecord readRecord(const QSqlQuery &query, SharedTexts &texts)
{
    RowRecord record;
    record.time = texts.share(query.value(0).toString());
    record.timeValue = query.value(1).toDouble();
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        record.periods[static_cast<size_t>(w)] = texts.share(query.value(2 + w).toString());
        record.sounds[static_cast<size_t>(w)] =
            texts.share(query.value(2 + BellGrid::Weekdays + w).toString());
    }
    return record;
}

// next() also returns false when stepping failed half-way (a busy or damaged file).
bool steppedToEnd(Database &database, const QSqlQuery &query)
{
    if (query.lastError().type() == QSqlError::NoError)
        return true;
    database.setError(query.lastError());
    return false;
}

// Rows in the order given by orderBy; at most limit rows when limit >= 0. ids, when given,
// receives each row's key, which keeps the order of saving.
std::optional<std::vector<RowRecord>> readGroup(Database &database, const QString &name,
                                                const QString &orderBy, int limit = -1,
                                                std::vector<qint64> *ids = nullptr)
{
    QSqlQuery query(database.connection());
    query.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT ") + contentFields() + (ids ? QStringLiteral(", id") : QString()) +
                  QStringLiteral(" FROM baocun WHERE lingshengzu = ? ORDER BY ") + orderBy;
    QVariantList values{name};
    if (limit >= 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << limit;
    }
    if (!database.exec(query, sql, values))
        return std::nullopt;
    std::vector<RowRecord> records;
    // Address space only: pages a small group never fills are never touched.
    if (limit > 0)
        records.reserve(static_cast<size_t>(limit));
    SharedTexts texts;
    const int idColumn = 2 + 2 * BellGrid::Weekdays;
    while (query.next()) {
        records.push_back(readRecord(query, texts));
        if (ids)
            ids->push_back(query.value(idColumn).toLongLong());
    }
    if (!steppedToEnd(database, query))
        return std::nullopt;
    return records;
}

std::optional<bool> nameStored(Database &database, const QString &name)
{
    QSqlQuery query(database.connection());
    query.setForwardOnly(true);
    if (!database.exec(query, QStringLiteral("SELECT 1 FROM lingshengzu WHERE lingshengzu = ? LIMIT 1"),
                       {name}))
        return std::nullopt;
    const bool found = query.next();
    if (!steppedToEnd(database, query))
        return std::nullopt;
    return found;
}

// Inside a transaction: count rows in order, then the name.
void appendJsonText(QString &json, const QString &text)
{
    json += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            json += QLatin1Char('\\');
            json += c;
        } else if (c.unicode() < 0x20) {
            json += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            json += c;
        }
    }
    json += QLatin1Char('"');
}

// The rows as one JSON text, an array of arrays of the record's fields in the order of
// RowRecord::fieldNames(). Written here rather than through QJsonDocument, which takes
// longer than the server needs to store the rows.
template <typename RecordAt> QString jsonRows(int count, RecordAt recordAt)
{
    QString json;
    json.reserve(count * 128);
    json += QLatin1Char('[');
    for (int r = 0; r < count; ++r) {
        const RowRecord &record = recordAt(r);
        json += r == 0 ? QLatin1String("[") : QLatin1String(",[");
        appendJsonText(json, record.time);
        json += QLatin1Char(',') + QString::number(record.timeValue, 'g', 17);
        for (const QString &period : record.periods) {
            json += QLatin1Char(',');
            appendJsonText(json, period);
        }
        for (const QString &sound : record.sounds) {
            json += QLatin1Char(',');
            appendJsonText(json, sound);
        }
        json += QLatin1Char(']');
    }
    json += QLatin1Char(']');
    return json;
}

template <typename RecordAt>
bool writeRows(Database &database, const QString &name, int count, RecordAt recordAt)
{
    // Where a statement costs a trip over the network, all rows go in one.
    const QString bulk =
        database.dialect().insertJsonRows(QStringLiteral("baocun"), QStringLiteral("lingshengzu"),
                                          RowRecord::fieldNames(), {QStringLiteral("shijianshu")});
    if (!bulk.isEmpty() && count > 0) {
        QSqlQuery rows(database.connection());
        if (!database.exec(rows, bulk, {name, jsonRows(count, recordAt)}))
            return false;
        count = 0;
    }
    QString placeholders = QStringLiteral("?");
    for (int i = 0; i < RowRecord::fieldNames().size(); ++i)
        placeholders += QStringLiteral(", ?");
    const QString insertRow = QStringLiteral("INSERT INTO baocun (lingshengzu, ") + contentFields() +
                              QStringLiteral(") VALUES (") + placeholders + QLatin1Char(')');
    QSqlQuery rows(database.connection());
    QVariantList values;
    values.reserve(1 + RowRecord::fieldNames().size());
    for (int r = 0; r < count; ++r) {
        setRowValues(values, name, recordAt(r));
        if (!database.exec(rows, insertRow, values))
            return false;
    }
    QSqlQuery group(database.connection());
    return database.exec(group, QStringLiteral("INSERT INTO lingshengzu (lingshengzu) VALUES (?)"), {name});
}

bool writeGroup(Database &database, const QString &name, const std::vector<RowRecord> &records)
{
    return writeRows(database, name, static_cast<int>(records.size()),
                     [&records](int r) -> const RowRecord & { return records[static_cast<size_t>(r)]; });
}

// Inside a transaction: the group's rows, then its name.
bool removeGroup(Database &database, const QString &name)
{
    QSqlQuery query(database.connection());
    return database.exec(query, QStringLiteral("DELETE FROM baocun WHERE lingshengzu = ?"), {name}) &&
           database.exec(query, QStringLiteral("DELETE FROM lingshengzu WHERE lingshengzu = ?"), {name});
}

} // namespace

GroupStore::GroupStore(Database &database) : m_database(database) {}

GroupStore::~GroupStore() = default;

QString GroupStore::errorString() const
{
    return m_database.errorString();
}

bool GroupStore::beginChange(const QString &name)
{
    // Each PC has a scratch group of its own: one on the server would be overwritten by the
    // New and Open of every other PC.
    if (m_database.kind() == Database::Kind::Server && name == scratchName()) {
        m_database.setError(QStringLiteral("临时铃声组“新建”只保存在本机，不能写入服务器。"));
        return false;
    }
    // Two PCs changing one group take turns, so that the check of the name and the rows
    // written are those of one and the same moment. The others hear of it on commit.
    return m_database.lockGroup(name) && m_database.notify(changePayload(name));
}

QString GroupStore::newerMessage(const Version &version)
{
    const QString who = version.place.isEmpty() ? QStringLiteral("另一台电脑") : version.place;
    const QString when = version.when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return version.deleted ? QStringLiteral("%1 已于 %2 删除了这个铃声组。").arg(who, when)
                           : QStringLiteral("%1 已于 %2 保存过这个铃声组。").arg(who, when);
}

std::optional<GroupStore::Version> GroupStore::groupVersion(const QString &name)
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    if (m_database.kind() == Database::Kind::File)
        return Version{};
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    if (!m_database.exec(query,
                         QStringLiteral("SELECT banben, didian, extract(epoch FROM shijian) * 1000, shanchu "
                                        "FROM lingshengzu_banben WHERE lingshengzu = ?"),
                         {name}))
        return std::nullopt;
    Version version;
    if (query.next()) {
        version.number = query.value(0).toLongLong();
        version.place = query.value(1).toString();
        version.when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(query.value(2).toDouble()));
        version.deleted = query.value(3).toInt() != 0;
    }
    if (!steppedToEnd(m_database, query))
        return std::nullopt;
    return version;
}

bool GroupStore::checkBase(const QString &name, qint64 base)
{
    m_newer.reset();
    if (m_database.kind() == Database::Kind::File || base == AnyVersion)
        return true;
    // Read under the group's lock: no other PC's save can come between this and the write.
    const std::optional<Version> stored = groupVersion(name);
    if (!stored)
        return false;
    if (stored->number == base || (base == UnknownVersion && stored->number == 0))
        return true;
    m_newer = stored;
    m_database.setError(newerMessage(*stored));
    return false;
}

bool GroupStore::raiseVersion(const QString &name, bool deleted)
{
    if (m_database.kind() == Database::Kind::File) {
        m_saved = 0;
        return true;
    }
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    if (!m_database.exec(
            query,
            QStringLiteral("INSERT INTO lingshengzu_banben (lingshengzu, banben, didian, shijian, "
                           "shanchu) VALUES (?, 1, ?, now(), ?) ON CONFLICT (lingshengzu) DO UPDATE "
                           "SET banben = lingshengzu_banben.banben + 1, didian = excluded.didian, "
                           "shijian = excluded.shijian, shanchu = excluded.shanchu RETURNING banben"),
            {name, m_database.server().place, deleted ? 1 : 0}))
        return false;
    if (!query.next()) {
        steppedToEnd(m_database, query);
        return false;
    }
    m_saved = query.value(0).toLongLong();
    query.finish();
    return true;
}

bool GroupStore::nameFree(const QString &name)
{
    // Two groups under one name would merge their rows for good.
    const auto stored = nameStored(m_database, name);
    if (!stored)
        return false;
    if (*stored) {
        m_database.setError(QStringLiteral("铃声组“%1”已存在，未保存。").arg(name));
        return false;
    }
    return true;
}

bool GroupStore::saveGroups(const std::vector<ExchangeGroup> &groups)
{
    // Locks in the order of names, so that two imports never wait for each other.
    QStringList names;
    for (const ExchangeGroup &group : groups)
        names << group.name;
    names.sort();
    names.removeDuplicates();
    return m_database.inTransaction([&] {
        for (const QString &name : std::as_const(names)) {
            if (!beginChange(name))
                return false;
        }
        for (const ExchangeGroup &group : groups) {
            if (!nameFree(group.name) ||
                !writeRows(
                    m_database, group.name, static_cast<int>(group.rows.size()),
                    [&group](int r) -> const RowRecord & { return group.rows[static_cast<size_t>(r)]; }) ||
                !raiseVersion(group.name, false))
                return false;
        }
        return true;
    });
}

std::optional<std::vector<RowRecord>> GroupStore::groupRows(const QString &name)
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    const auto stored = nameStored(m_database, name);
    if (!stored)
        return std::nullopt;
    if (!*stored) {
        m_database.setError(QStringLiteral("铃声组“%1”不存在。").arg(name));
        return std::nullopt;
    }
    return readGroup(m_database, name, QStringLiteral("shijianshu, id"));
}

bool GroupStore::saveGroup(const QString &name, const std::vector<RowRecord> &rows)
{
    return m_database.inTransaction([&] {
        return beginChange(name) && nameFree(name) && writeGroup(m_database, name, rows) &&
               raiseVersion(name, false);
    });
}

bool GroupStore::replaceGroup(const QString &name, const std::vector<RowRecord> &rows)
{
    return replaceGroup(name, rows, AnyVersion);
}

bool GroupStore::replaceGroup(const QString &name, const std::vector<RowRecord> &rows, qint64 base)
{
    m_newer.reset();
    return m_database.inTransaction([&] {
        return beginChange(name) && checkBase(name, base) && removeGroup(m_database, name) &&
               writeGroup(m_database, name, rows) && raiseVersion(name, false);
    });
}

bool GroupStore::deleteGroup(const QString &name)
{
    return m_database.inTransaction(
        [&] { return beginChange(name) && removeGroup(m_database, name) && raiseVersion(name, true); },
        Database::Action::Delete);
}

std::optional<GroupStore::Comparison> GroupStore::compareGroups(const QString &a, const QString &b)
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    // The key keeps the order of adding: grid order at the time of saving.
    const QString byKey = QStringLiteral("id");
    const auto rowsA = readGroup(m_database, a, byKey);
    if (!rowsA)
        return std::nullopt;
    const auto rowsB = readGroup(m_database, b, byKey);
    if (!rowsB)
        return std::nullopt;
    return *rowsA == *rowsB ? Comparison::Same : Comparison::Different;
}

std::optional<QStringList> GroupStore::listGroups()
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    if (!m_database.exec(query, QStringLiteral("SELECT lingshengzu FROM lingshengzu ORDER BY id")))
        return std::nullopt;
    QStringList names;
    while (query.next()) {
        const QString name = query.value(0).toString();
        if (name != scratchName())
            names << name;
    }
    if (!steppedToEnd(m_database, query))
        return std::nullopt;
    return names;
}

std::optional<bool> GroupStore::groupExists(const QString &name)
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    return nameStored(m_database, name);
}

GroupStore::LoadResult GroupStore::loadRows(const QString &name, std::vector<RowRecord> &rows,
                                            std::vector<RowRecord> *storedOrder)
{
    rows.clear();
    if (storedOrder)
        storedOrder->clear();
    if (!m_database.checkAvailable())
        return LoadResult::Failed;
    const auto stored = nameStored(m_database, name);
    if (!stored)
        return LoadResult::Failed;
    if (!*stored) {
        m_database.setError(QStringLiteral("铃声组“%1”不存在。").arg(name));
        return LoadResult::NotStored;
    }
    // Rows of equal time load in the order they were saved. One row more than a grid holds
    // shows a group that is larger.
    std::vector<qint64> ids;
    auto records = readGroup(m_database, name, QStringLiteral("shijianshu, id"), BellGrid::MaxRows + 1,
                             storedOrder ? &ids : nullptr);
    if (!records)
        return LoadResult::Failed;
    // The order of saving is what the grid is judged against for changes. It is the order
    // of loading unless the group was saved out of time order; a group larger than a grid
    // never equals it.
    const bool larger = records->size() > static_cast<size_t>(BellGrid::MaxRows);
    if (storedOrder && (larger || !std::is_sorted(ids.begin(), ids.end()))) {
        std::vector<size_t> bySaving(records->size());
        std::iota(bySaving.begin(), bySaving.end(), size_t{0});
        std::sort(bySaving.begin(), bySaving.end(), [&ids](size_t a, size_t b) { return ids[a] < ids[b]; });
        storedOrder->reserve(bySaving.size());
        for (const size_t index : bySaving)
            storedOrder->push_back((*records)[index]);
    }
    // Past the limit the rows of the latest times stay out.
    if (larger)
        records->resize(static_cast<size_t>(BellGrid::MaxRows));
    // The pages of a large group would stay cached for the rest of the run, and be freed one
    // by one when the program ends; the rows are in memory now.
    m_database.releaseMemory();
    rows = *std::move(records);
    return LoadResult::Loaded;
}

} // namespace Korvale
